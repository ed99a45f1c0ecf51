/*
 * Turns a session into FLUTE packets. For each object a `packetiser` builds one header, with the
 * extensions it needs, and then sends out copies of it, block by block, with a payload ID and
 * encoded symbols behind each. The packets go to a sink: those of the FDT straight into a list,
 * those of the objects through one `lossy_channel` that they share.
 */
#include "tools/broadcaster/flute/session.h"

#include "tools/broadcaster/flute/symbol_encoder.h"
#include "tools/broadcaster/flute/wire.h"
#include "transport/raptor/constants.h"

#include <algorithm>

namespace ozu::broadcaster {

namespace {

constexpr unsigned lct_version = 1;
constexpr unsigned flute_version = 1;
constexpr unsigned het_fti = 64;
constexpr unsigned het_fdt = 192;
constexpr unsigned word = 4;

bool fits(std::uint64_t value, unsigned bytes)
{
    return value >> 8 * bytes == 0;
}

/// With the shortest TSI and TOI fields that hold the values. The half-word flag lengthens both by two bytes.
std::string lct_header(std::uint64_t tsi, std::uint64_t toi, fec_scheme codepoint, const std::string& extensions)
{
    const bool both_short = fits(tsi, 2) && fits(toi, 2);
    const unsigned H = both_short || !fits(tsi, word) ? 1 : 0;
    const unsigned S = both_short ? 0 : 1;
    const unsigned O = both_short ? 0 : fits(toi, word + 2 * H) ? 1 : 2;
    // Two words are fixed, and with H set the two half-words add one more. TSI 1 and TOI 1 need 2
    // + 1 = 3 words, whereas TSI 70000 with TOI 1 sets S and O instead, which makes 4.
    const unsigned length_in_words = 2 + S + O + H + extensions.size() / word;

    std::string header;
    put(header, lct_version << 4, 1);
    put(header, S << 7 | O << 5 | H << 4, 1);
    put(header, length_in_words, 1);
    put(header, static_cast<unsigned>(codepoint), 1);
    put(header, 0, word); // no congestion control
    put(header, tsi, word * S + 2 * H);
    // The TOI field can be longer than 64 bits, so the two bytes that H adds are written apart. At
    // O = 2 they are 0, as a shift by 64 would be undefined.
    put(header, O == 2 ? 0 : toi >> 8 * word * O, 2 * H);
    put(header, toi, word * O);
    return header + extensions;
}

std::string ext_fti(const object_layout& layout)
{
    constexpr unsigned length_in_words = 4;
    const bool is_raptorq = layout.scheme == fec_scheme::raptorq;
    std::string extension;
    put(extension, het_fti, 1);
    put(extension, length_in_words, 1);
    put(extension, layout.F, is_raptorq ? 5 : 6);
    put(extension, 0, is_raptorq ? 1 : 2); // reserved
    put(extension, layout.T, 2);
    if (layout.scheme == fec_scheme::no_code)
        put(extension, layout.B, word);
    extension += layout.scheme_specific_info();
    // RaptorQ's fields fill 2 + 6 + 2 + 4 = 14 bytes, so two zero bytes make up the last word;
    // those of the other schemes come to exactly 16.
    extension.resize(length_in_words * word);
    return extension;
}

std::string ext_fdt(std::uint32_t instance_id)
{
    std::string extension;
    put(extension, het_fdt, 1);
    put(extension, flute_version << 20 | (instance_id & 0xFFFFF), 3);
    return extension;
}

std::uint32_t repair_symbol_count(const object& sent, const object_layout& layout, std::uint32_t sbn)
{
    if (layout.scheme == fec_scheme::no_code)
        return 0;
    const std::uint64_t K = layout.K(sbn);
    // A block of 25 at 10 percent gets (250 + 99) / 100 = 3, plus the extra ones.
    const std::uint64_t count = (K * sent.fec.repair_percent + 99) / 100 + sent.fec.extra_repair_symbols;
    const std::uint64_t limit =
        layout.scheme == fec_scheme::raptor ? tu::r10::symbol_id_limit : tu::rq::symbol_id_limit;
    return std::min(count, limit - K);
}

class packetiser
{
public:
    packetiser(std::uint64_t tsi, const object& sent, std::string extensions, const packet_sink& sink)
        : _sent(sent), _encoder(sent), _sink(sink)
    {
        // Takes the encoder's layout rather than the options, as a small object may have fallen
        // back to no code.
        if (sent.in_band_fti)
            extensions += ext_fti(_encoder.layout());
        _header = lct_header(tsi, sent.toi, _encoder.layout().scheme, extensions);
    }

    void emit_all()
    {
        const object_layout& layout = _encoder.layout();
        for (std::uint32_t sbn = 0; sbn < layout.Z; ++sbn) {
            const std::uint32_t K = layout.K(sbn);
            emit(sbn, 0, K);
            // Source and repair symbols never share a packet: with K = 5 and 2 per packet, source
            // packets start at 0, 2 and 4, the last with one symbol, and repair begins at 5.
            emit(sbn, K, K + repair_symbol_count(_sent, layout, sbn));
        }
    }

private:
    void emit(std::uint32_t sbn, std::uint32_t first, std::uint32_t end)
    {
        const unsigned esi_bits = _encoder.layout().scheme == fec_scheme::raptorq ? 24 : 16;
        const std::uint32_t per_packet = _sent.fec.symbols_per_packet;
        for (; first < end; first += per_packet) {
            if (_sent.withheld && _sent.withheld(sbn, first))
                continue;
            _packet = _header;
            put(_packet, sbn << esi_bits | first, word);
            for (std::uint32_t esi = first; esi < std::min(first + per_packet, end); ++esi)
                _encoder.append_symbol(sbn, esi, _packet);
            _sink(_packet);
        }
    }

    const object& _sent;
    symbol_encoder _encoder;
    const packet_sink& _sink;
    std::string _header;
    std::string _packet;
};

packet_sink appender(packet_list& packets)
{
    return [&packets](std::string_view packet) { packets.emplace_back(packet); };
}

} // namespace

packet_list fdt_packets(const flute_session& session)
{
    return fdt_packets(session, fdt_document(session.fdt, session.objects));
}

packet_list fdt_packets(const flute_session& session, const std::string& document)
{
    // Receivers take an FDT only as one source block with no code.
    object instance{0, "the FDT", document, {fec_scheme::no_code, session.fdt.symbol_length, UINT16_MAX}};
    // The FDT lists the other objects but not itself, so its own packets must carry its FEC
    // parameters.
    instance.in_band_fti = true;
    packet_list packets;
    packetiser(session.tsi, instance, ext_fdt(session.fdt.instance_id), appender(packets)).emit_all();
    return packets;
}

void emit_objects(const flute_session& session, const packet_sink& sink)
{
    lossy_channel channel(session.air, sink);
    // By reference, so that all objects go through the same window and random sequence; a copy
    // would hold packets that the flush below never sees.
    for (const object& sent : session.objects)
        packetiser(session.tsi, sent, "", std::ref(channel)).emit_all();
    channel.flush();
}

packet_list object_packets(const flute_session& session)
{
    packet_list packets;
    emit_objects(session, appender(packets));
    return packets;
}

} // namespace ozu::broadcaster
