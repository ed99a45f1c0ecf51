/*
 * Builds the diagnostic record of one object's reception in two forms at once, a readable text and
 * a binary payload. The constructor does all the work: it appends the header, the source address,
 * the object's parameters, the decoder's symbol statistics and the times to the same field list,
 * and the order of those calls is the layout of the record. Afterwards to_string and pack only
 * hand out what was gathered, so they need neither the decoder nor the element.
 */
#include "transport/fec/storage/object_reception_log_event.h"

#include <array>
#include <ostream>

namespace fdc::fec {

namespace {

constexpr std::uint16_t object_reception_packet = 1;
constexpr std::uint32_t md5_field_width = 26;

// One row of the statistics: its label, the decoder getter that fills it, and the three results.
// They start at zero and stay so when there is no decoder to ask.
struct statistic
{
    const char* name;
    bool (DecoderInterface::*get)(std::uint64_t&, std::uint64_t&, std::uint64_t&) const;
    std::uint64_t min = 0;
    std::uint64_t max = 0;
    std::uint64_t mean = 0;
};

} // namespace

fec_agent_object_reception_log_event::fec_agent_object_reception_log_event(csw::base::time_spec now,
                                                                           const el_id& element,
                                                                           const object_reception& object,
                                                                           const DecoderInterface* decoder)
    : _handle(element._handle), _has_decoder(decoder != nullptr)
{
    // The identifiers belong to the base event and must be set before the field list below reads
    // them.
    _packetID = object_reception_packet;
    _subPacketID = 0;
    _version = 1;
    _fields.print({"[OBJECT_RECEPTION_EVENT]", "Packet ID: <", _packetID, "> "})
        .u8("Version: <", _version)
        .u8("Sub packet ID: <", _subPacketID)
        .u64("Time stamp: <", now.seconds, " secs> ")
        .u64("Time stamp fragment <", now.nanoseconds, " nsecs>");
    // Moving or adding one of these calls shifts whatever follows it in the payload, so a reader
    // of the record has to change with it.
    add_source(element);
    add_object(element, object);
    add_statistics(decoder);
    add_time("Start of object reception OTA: <", object.reception_start);
    add_time("End of object reception OTA: <", object.reception_end);
    add_time("Object decoding start time: <", object.decoding_start);
    add_time("Object decoding end time: <", object.decoding_end);
    _fields.u16("Failure code: <", object.failure_code)
        .print({"Mount point length: <", object.mount_point.size(), " >"})
        .text("Mount point: ", object.mount_point, "");
}

void fec_agent_object_reception_log_event::add_source(const el_id& element)
{
    const ipaddress& source = element._session_address.get_ipaddress();
    // Relies on the order of the address type values: any type up to IPV4 is treated as IPv4, any
    // above it as IPv6. The 4 or 6 written first tells a reader which form of address comes next.
    const bool is_ipv4 = source.get_type() <= ipaddress::IPV4;
    _fields.u16("IP address type: <", is_ipv4 ? 4 : 6).print({"Source IP: <", source.to_string(), "> "});
    // The printed address above is for the text alone. The payload takes an IPv4 address as one
    // 64-bit value and an IPv6 address byte by byte.
    if (is_ipv4)
        _fields.payload().u64(source.get_ipv4());
    else
        _fields.payload().each(source.get_ipv6(), &csw::base::record_writer::u8);
    _fields.u16("TSI: <", element._tsi).u16("TOI: <", element.first_toi());
}

void fec_agent_object_reception_log_event::add_object(const el_id& element, const object_reception& object)
{
    _fields.sized_text("Object URL length: <", "Object URL: <", object.url);
    _fields.print({"MD5 present: <True> ", "MD5: <", object.md5, "> "});
    // The MD5 is padded to a set width and so carries no length, unlike the URL, which is written
    // with its size before it.
    _fields.payload().u16(true).padded(object.md5, md5_field_width);
    _fields.u64("First FDT reception time: <", element._arrival_time.seconds, " secs> ")
        .u64("Last FDT expiry: <", element._expiry_time.seconds, " secs> ")
        .u64("Object size: <", object.size)
        .u16("FEC Encoding ID: <", static_cast<std::int32_t>(object.fec_encoding_id))
        .u16("Symbol alignment parameter: <", object.alignment)
        .u16("Symbol size: <", object.symbol_size)
        .u16("No of source blocks: <", object.source_blocks)
        .u16("No of sub-blocks per block: <", object.sub_blocks)
        .u16("Max. symbols per packet: <", object.max_symbols_per_packet)
        .u16("No of successful blocks: <", object.successful_blocks);
}

/// The text goes statistic by statistic; the payload has all minima first, then the maxima, then the means.
void fec_agent_object_reception_log_event::add_statistics(const DecoderInterface* decoder)
{
    // The order of the rows is also the order of the values within each payload group.
    std::array<statistic, 6> rows{{
        {"Received unique systematic symbols: ", &DecoderInterface::get_unique_systematic_symbols_stats},
        {"Received unique repair symbols: ", &DecoderInterface::get_unique_repair_symbols_stats},
        {"Total received symbols: ", &DecoderInterface::get_total_received_symbols_stats},
        {"Discarded duplicate symbols: ", &DecoderInterface::get_discarded_duplicate_symbols_stats},
        {"Symbols used for decoding: ", &DecoderInterface::get_symbols_used_for_decoding_stats},
        {"Total systematic symbols: ", &DecoderInterface::get_total_systematic_symbols_stats},
    }};
    for (statistic& row : rows) {
        // Without a decoder the rows are still printed and packed, as zeros, so the record keeps
        // the same layout.
        if (decoder)
            (decoder->*row.get)(row.min, row.max, row.mean);
        _fields.print({row.name, "Min:< ", row.min, "> Max:< ", row.max, "> Mean:< ", row.mean, "> "});
    }
    // Walks the table by column through pointers to data members. Six rows and three columns give
    // 18 values: counted from 0, the minimum of the first row is value 0, its maximum is value 6,
    // and the mean of the third row is value 12 + 2 = 14.
    for (const auto column : {&statistic::min, &statistic::max, &statistic::mean}) {
        for (const statistic& row : rows)
            _fields.payload().u64(row.*column);
    }
}

void fec_agent_object_reception_log_event::add_time(std::string_view name, csw::base::time_spec time)
{
    // Seconds and nanoseconds are two separate 64-bit fields. The second has an empty name, so
    // that in the text it continues the bracket that the caller's name opened.
    _fields.u64(name, time.seconds, " secs ").u64("", time.nanoseconds, " nsecs> ");
}

std::ostream& fec_agent_object_reception_log_event::to_string(std::ostream& out) const
{
    // The flag serves only this debug line; the text was completed in the constructor and is the
    // same at each call.
    if (!_has_decoder)
        OZU_DEBUG(_logger, " FECAgentObjectReceptionLogEvent::to_string() : _the_decoder is NULL ");
    return out << _fields.printed();
}

std::string fec_agent_object_reception_log_event::pack() const
{
    if (!_has_decoder)
        OZU_DEBUG(_logger, " FECAgentObjectReceptionLogEvent::pack() : _the_decoder is NULL ");
    OZU_DEBUG(_logger, " FECAgentObjectReceptionLogEvent::pack() ");
    OZU_DEBUG(_logger, " FECAgentObjectReceptionLogEvent:: binary blob length", _fields.packed().size());
    return _fields.packed();
}

std::string fec_agent_object_reception_log_event::label() const
{
    // Uses the handle copied at construction, as the element itself is not kept.
    return csw::base::concat("OBJECT_RECEPTION_EVENT: el_id: ", _handle);
}

} // namespace fdc::fec
