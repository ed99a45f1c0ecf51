#include "transport/flute_client/receiver/fdc_defragment_fdt.h"

#include "control/modem_link/interface/coordinated_time_service.h"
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
    if (packet.payload_size() < fec_payload_id_size) {
        OZU_ERROR(_logger, "FDT packet too short for a FEC payload ID : ", packet.payload_size());
        return bad_symbols;
    }
    if (announced->fragment_count > 1)
        return collect_symbols(packet, *announced);

    OZU_DEBUG(_logger, "Received a complete fdt");
    deliver(packet, packet.payload_begin + fec_payload_id_size, packet.packet_end);
    return taken;
}

std::optional<fdt_defragmenter::layout> fdt_defragmenter::parse_fdt_ext_fti(const alc_header& packet) const
{
    const std::optional<ext_fti> fti = read_ext_fti(packet);
    if (!fti)
        return std::nullopt;
    if (fti->fti_hel != ext_fti::expected_hel) {
        OZU_ERROR(_logger, "not a valid extension FTI header size : ", fti->fti_hel);
        return std::nullopt;
    }
    if (fti->transfer_length > max_instance_size) {
        OZU_ERROR(_logger, "FDT instance too large : ", fti->transfer_length);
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

    fdt_instance_buffer* const instance = find_fdt_instance(*id, announced);
    if (!instance)
        return bad_header;
    if (instance->fec_instance_id != 0 || instance->fec_encoding_id != compact_no_code) {
        OZU_ERROR(_logger, "fec encoding not supported for FDT ", instance->fec_instance_id);
        return bad_symbols;
    }
    if (!copy_fdt_fragment(packet, *instance)) {
        OZU_ERROR(_logger, "error extracting the fdt fragments");
        return bad_symbols;
    }

    const std::size_t received = instance->received_esis.size();
    OZU_DEBUG(_logger, "esi list size : ", received, "max number of fragments: ", instance->fragment_count);
    if (received < instance->fragment_count) {
        OZU_DEBUG(_logger, "Received Fragments :  ", received, "Expected Fragments : ", instance->fragment_count);
        return taken;
    }
    const std::vector<std::uint8_t> document = std::move(instance->buffer);
    _instances.erase(*id);
    deliver(packet, document.data(), document.data() + document.size());
    return taken;
}

/// Opens the instance if need be. Null when the packet contradicts it.
fdt_defragmenter::fdt_instance_buffer* fdt_defragmenter::find_fdt_instance(std::uint32_t id, const layout& announced)
{
    const auto entry = _instances.find(id);
    if (entry == _instances.end()) {
        if (_instances.size() >= max_open_instances)
            evict_oldest_instance();
        return &add_fdt_instance(id, announced);
    }

    fdt_instance_buffer& instance = entry->second;
    if (announced.transfer_length != instance.transfer_length) {
        OZU_ERROR(_logger, announced.transfer_length,
                  " transfer length present in the map is not equal : ", instance.transfer_length);
        return nullptr;
    }
    const bool starts_afresh = announced.encoding_symbol_length > instance.encoding_symbol_length;
    return starts_afresh ? &add_fdt_instance(id, announced) : &instance;
}

fdt_defragmenter::fdt_instance_buffer& fdt_defragmenter::add_fdt_instance(std::uint32_t id, const layout& announced)
{
    return _instances[id] = {
               announced, {}, std::vector<std::uint8_t>(announced.transfer_length), ozu::CoordinatedTimeService::now()};
}

/// Of equally old ones, that with the greatest ID goes. One from the future, after the clock was set back, stays.
void fdt_defragmenter::evict_oldest_instance()
{
    csw::base::time_spec earliest = ozu::CoordinatedTimeService::now();
    std::optional<std::uint32_t> oldest;
    for (const auto& [id, instance] : _instances) {
        if (!(earliest < instance.created_at)) {
            earliest = instance.created_at;
            oldest = id;
        }
    }
    if (!oldest)
        return;
    _instances.erase(*oldest);
    OZU_DEBUG(_logger, "Incomplete FDT taken out from the buffer : ", *oldest);
}

/// The symbols before a bad one stay placed.
bool fdt_defragmenter::copy_fdt_fragment(const alc_header& packet, fdt_instance_buffer& instance) const
{
    const std::uint8_t* const symbols = packet.payload_begin + fec_payload_id_size;
    const std::uint64_t data_size = packet.payload_size() - fec_payload_id_size;
    const std::uint64_t symbol_length = instance.encoding_symbol_length;
    const std::uint64_t count = count_symbols(data_size, symbol_length);
    OZU_DEBUG(_logger, "data size : ", data_size);
    OZU_DEBUG(_logger, "es_len : ", symbol_length);
    OZU_DEBUG(_logger, "tot_sym : ", instance.fragment_count);
    OZU_DEBUG(_logger, "num_sym : ", count);
    if (count == 0) {
        OZU_ERROR(_logger, " invalid number of symbols per packet!: ", count, " , ", data_size, " , ", symbol_length);
        return false;
    }

    const auto first_esi = read_big_endian<std::uint16_t>(packet.payload_begin + esi_offset);
    OZU_INFO(_logger, " the starting esi is: ", first_esi, " , num_symbols is: ", count);
    for (std::uint64_t index = 0; index < count; ++index) {
        const std::uint64_t esi = first_esi + index;
        if (instance.received_esis.count(esi) != 0) {
            OZU_DEBUG(_logger, " ignoring the duplicate esi");
            continue;
        }
        if (esi >= instance.fragment_count) {
            OZU_ERROR(_logger, "Not a valid esi", esi);
            return false;
        }
        const std::uint64_t from = index * symbol_length;
        const std::uint64_t to = esi * symbol_length;
        const std::uint64_t size = std::min(symbol_length, instance.transfer_length - to);
        if (size > data_size - from) {
            OZU_ERROR(_logger, "Invalid data size : ", data_size);
            return false;
        }
        std::copy_n(symbols + from, size, instance.buffer.data() + to);
        instance.received_esis.insert(esi);
    }
    OZU_DEBUG(_logger, "copied the fragment to destination ptr : ", instance.buffer.size());
    return true;
}

void fdt_defragmenter::deliver(alc_header packet, const std::uint8_t* begin, const std::uint8_t* end)
{
    packet.payload_begin = begin;
    packet.packet_end = end;
    _owner.process_fdt_fragments(packet);
}

} // namespace fdc::flute
