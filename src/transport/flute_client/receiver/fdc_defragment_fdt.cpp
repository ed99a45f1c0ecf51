/*
 * Puts FDT instances together from packets. A packet's FEC parameters are checked first; an
 * instance of one symbol goes straight to the owner, and one of several is gathered in a buffer
 * per instance ID until it has as many distinct symbols as announced, when the buffer is closed
 * and the joined bytes are delivered. Storing, closing and eviction share one count of held bytes,
 * which must change with every symbol added or removed.
 */
#include "transport/flute_client/receiver/fdc_defragment_fdt.h"

#include "transport/flute_client/receiver/big_endian.h"

#include <algorithm>

namespace fdc::flute {
namespace {

constexpr std::size_t max_open_instances = 3;
constexpr std::uint32_t compact_no_code = 0;

/// The ESI follows the source block number, which is not read.
constexpr std::size_t esi_offset = 2;

/// Without a symbol length, all the bytes are one symbol.
std::uint64_t count_symbols(std::uint64_t bytes, std::uint64_t symbol_length)
{
    // Rounds up: 1000 bytes in symbols of 300 make 4. No bytes make no symbol.
    return symbol_length == 0 ? std::min<std::uint64_t>(bytes, 1) : (bytes + symbol_length - 1) / symbol_length;
}

} // namespace

fdt_defragmenter::result fdt_defragmenter::collect_fdt_fragments(const alc_header& packet)
{
    const std::optional<layout> announced = parse_fdt_ext_fti(packet);
    if (!announced) {
        OZU_DEBUG(_logger, "unable to parse the EXT FTI :  ", bad_header);
        return bad_header;
    }
    // read_symbols subtracts the size of the ID from the payload's in unsigned numbers, which
    // would wrap for a shorter payload.
    if (packet.payload_size() < fec_payload_id_size) {
        OZU_SOME_LOG(_lines[short_payload], _logger, error,
                     "FDT packet too short for a FEC payload ID : ", packet.payload_size());
        return bad_symbols;
    }
    // With one symbol or none there is nothing to gather, so the packet's own bytes are passed on
    // and no buffer is opened.
    if (announced->fragment_count > 1)
        return collect_symbols(packet, *announced);

    OZU_DEBUG(_logger, "Received a complete fdt");
    deliver(packet, packet.payload_begin + fec_payload_id_size, packet.packet_end);
    return taken;
}

std::optional<fdt_defragmenter::layout> fdt_defragmenter::parse_fdt_ext_fti(const alc_header& packet)
{
    const std::optional<ext_fti> fti = read_ext_fti(packet);
    if (!fti)
        return std::nullopt;
    // The reader lets a longer extension through; here the length must match exactly.
    if (fti->fti_hel != ext_fti::expected_hel) {
        OZU_SOME_LOG(_lines[fti_length], _logger, error, "not a valid extension FTI header size : ", fti->fti_hel);
        return std::nullopt;
    }
    if (fti->transfer_length > max_instance_size) {
        OZU_SOME_LOG(_lines[too_large], _logger, error, "FDT instance too large : ", fti->transfer_length);
        return std::nullopt;
    }
    const layout announced{*fti, count_symbols(fti->transfer_length, fti->encoding_symbol_length), packet.codepoint};
    OZU_DEBUG(_logger, "fec type : ", announced.fec_encoding_id);
    OZU_DEBUG(_logger, "Number of fdt fragments : ", announced.fragment_count);
    return announced;
}

fdt_defragmenter::result fdt_defragmenter::collect_symbols(const alc_header& packet, const layout& announced)
{
    const std::optional<std::uint32_t> id = read_ext_fdt(packet);
    if (!id)
        return bad_header;
    OZU_DEBUG(_logger, "FDT Instance ID :  ", *id);
    if (announced.fec_instance_id != 0 || announced.fec_encoding_id != compact_no_code) {
        OZU_SOME_LOG(_lines[fec_scheme], _logger, error, "fec encoding not supported for FDT ",
                     announced.fec_instance_id);
        return bad_symbols;
    }
    if (announced.fragment_count > max_symbols) {
        OZU_SOME_LOG(_lines[too_many_symbols], _logger, error,
                     "FDT instance of more symbols than an ESI can count : ", announced.fragment_count);
        return bad_header;
    }

    auto entry = _instances.find(*id);
    if (entry != _instances.end() && announced.transfer_length != entry->second.transfer_length) {
        OZU_SOME_LOG(_lines[other_length], _logger, error, announced.transfer_length,
                     " transfer length present in the map is not equal : ", entry->second.transfer_length);
        return bad_header;
    }
    // Longer symbols start the instance afresh; shorter ones are placed as the instance has them.
    const bool starts_afresh =
        entry != _instances.end() && announced.encoding_symbol_length > entry->second.encoding_symbol_length;
    const bool opens = entry == _instances.end() || starts_afresh;
    // Asked before any symbol is read or stored, and before an instance that would start afresh is
    // closed, so a refusal leaves the buffers untouched.
    if (opens && !_owner.admits_new_instance(packet.arrived))
        return not_admitted;
    const layout& kept = opens ? announced : entry->second;
    fault bad;
    const std::vector<symbol> symbols = read_symbols(packet, kept, bad);
    if (bad.reason)
        OZU_SOME_LOG(_lines[bad_symbols_of_packet], _logger, error, "error extracting the fdt fragments: ", bad.reason,
                     " : ", bad.value);
    // Good symbols ahead of a bad one are still used. A packet with no good symbol ends here,
    // before it could open an instance or close the one that it would replace.
    if (symbols.empty())
        return bad_symbols;
    if (starts_afresh)
        close_fdt_instance(entry);
    fdt_instance_buffer& instance = opens ? open_fdt_instance(*id, announced) : entry->second;
    for (const symbol& taken : symbols) {
        // The first copy of a symbol wins. try_emplace makes no vector for an ESI that is there
        // already, and the held bytes grow only with a new one.
        const auto [placed, is_new] = instance.symbols.try_emplace(taken.esi, taken.bytes, taken.bytes + taken.size);
        if (is_new)
            _held_bytes += taken.size + symbol_overhead;
        else
            OZU_DEBUG(_logger, " ignoring the duplicate esi");
    }
    // Spares the instance just filled, so the reference to it stays valid, and ends when no other
    // is left.
    while (_held_bytes > max_held_bytes && evict_oldest_instance(*id)) {
    }
    // The good symbols stay in the buffer, but only a packet without a fault goes on to complete
    // the instance.
    if (bad.reason)
        return bad_symbols;

    const std::size_t received = instance.symbols.size();
    OZU_DEBUG(_logger, "esi list size : ", received, "max number of fragments: ", instance.fragment_count);
    // The keys are distinct and below fragment_count, so an equal count means that no symbol is
    // lacking.
    if (received < instance.fragment_count) {
        OZU_DEBUG(_logger, "Received Fragments :  ", received, "Expected Fragments : ", instance.fragment_count);
        return taken;
    }
    std::vector<std::uint8_t> document;
    document.reserve(instance.transfer_length);
    // The map runs in order of ESI, which puts symbols that came in any order back in their
    // places.
    for (const auto& [esi, bytes] : instance.symbols)
        document.insert(document.end(), bytes.begin(), bytes.end());
    // Looked up anew, since entry does not point to an instance that this packet opened. The
    // document is a copy, so the buffer can go before the owner is called.
    close_fdt_instance(_instances.find(*id));
    deliver(packet, document.data(), document.data() + document.size());
    return taken;
}

std::vector<fdt_defragmenter::symbol> fdt_defragmenter::read_symbols(const alc_header& packet, const layout& instance,
                                                                     fault& bad) const
{
    const std::uint8_t* const bytes = packet.payload_begin + fec_payload_id_size;
    const std::uint64_t data_size = packet.payload_size() - fec_payload_id_size;
    const std::uint64_t symbol_length = instance.encoding_symbol_length;
    const std::uint64_t count = count_symbols(data_size, symbol_length);
    OZU_DEBUG(_logger, "data size : ", data_size);
    OZU_DEBUG(_logger, "es_len : ", symbol_length);
    OZU_DEBUG(_logger, "tot_sym : ", instance.fragment_count);
    OZU_DEBUG(_logger, "num_sym : ", count);
    std::vector<symbol> symbols;
    if (count == 0) {
        bad = {"invalid number of symbols per packet!", data_size};
        return symbols;
    }

    const auto first_esi = read_big_endian<std::uint16_t>(packet.payload_begin + esi_offset);
    OZU_DEBUG(_logger, " the starting esi is: ", first_esi, " , num_symbols is: ", count);
    for (std::uint64_t index = 0; index < count; ++index) {
        // Counted in 64 bits, so a run that starts at 65535 goes on to 65536 and is refused below
        // instead of wrapping to 0.
        const std::uint64_t esi = first_esi + index;
        if (esi >= instance.fragment_count) {
            bad = {"Not a valid esi", esi};
            return symbols;
        }
        const std::uint64_t from = index * symbol_length;
        // The last symbol is cut to what the instance has left: of 1000 bytes in symbols of 300,
        // ESI 3 takes 1000 - 900 = 100, and padding after it is not kept. The ESI check above
        // keeps the subtraction from going below 0.
        const std::uint64_t size = std::min(symbol_length, instance.transfer_length - esi * symbol_length);
        // Only the last symbol of a packet can fall short; it is refused instead of being stored
        // in part.
        if (size > data_size - from) {
            bad = {"Invalid data size", data_size};
            return symbols;
        }
        symbols.push_back({esi, bytes + from, static_cast<std::size_t>(size)});
    }
    return symbols;
}

/// Evicts first, so that no more than three are ever open.
fdt_defragmenter::fdt_instance_buffer& fdt_defragmenter::open_fdt_instance(std::uint32_t id, const layout& announced)
{
    while (_instances.size() >= max_open_instances && evict_oldest_instance(id)) {
    }
    fdt_instance_buffer& instance = _instances[id];
    static_cast<layout&>(instance) = announced;
    instance.opened = ++_opened;
    return instance;
}

void fdt_defragmenter::close_fdt_instance(std::map<std::uint32_t, fdt_instance_buffer>::iterator instance)
{
    // Takes back exactly what was added when each symbol was stored.
    for (const auto& [esi, bytes] : instance->second.symbols)
        _held_bytes -= bytes.size() + symbol_overhead;
    _instances.erase(instance);
}

/// By the order of opening, which no step of the clock can change. False when there is none but `kept`.
bool fdt_defragmenter::evict_oldest_instance(std::uint32_t kept)
{
    auto oldest = _instances.end();
    for (auto instance = _instances.begin(); instance != _instances.end(); ++instance) {
        if (instance->first != kept && (oldest == _instances.end() || instance->second.opened < oldest->second.opened))
            oldest = instance;
    }
    if (oldest == _instances.end())
        return false;
    OZU_DEBUG(_logger, "Incomplete FDT taken out from the buffer : ", oldest->first);
    close_fdt_instance(oldest);
    return true;
}

void fdt_defragmenter::deliver(alc_header packet, const std::uint8_t* begin, const std::uint8_t* end)
{
    // The header is this function's own copy, so the caller's packet keeps its payload. The other
    // fields, such as the arrival time, remain those of the completing packet.
    packet.payload_begin = begin;
    packet.packet_end = end;
    _owner.process_fdt_fragments(packet);
}

} // namespace fdc::flute
