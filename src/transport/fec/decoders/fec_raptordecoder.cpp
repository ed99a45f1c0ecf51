#include "transport/fec/decoders/fec_raptordecoder.h"

namespace fdc::fec {

using readiness = raptor_block_decoder::readiness;

raptor_decoder::raptor_decoder(const raptor_code& code,
                               csw::base::shared_ptr<common::memory_allocator_interface> allocator)
    : _code(code), _allocator(std::move(allocator))
{}

raptor_decoder::~raptor_decoder()
{
    finalize_decoder();
}

bool raptor_decoder::initialize_decoder(const el_id& element, const ozu::datagram_buffer& fdcp, std::uint32_t offset)
{
    _el_id = element;
    trace("initialize_decoder");
    fec_parameter_record parameters;
    return read_field(fdcp, offset + fdcp_offset::transfer_length, parameters.transfer_length) &&
           read_field(fdcp, offset + fdcp_offset::symbol_length, parameters.symbol_length) &&
           read_field(fdcp, offset + fdcp_offset::source_blocks, parameters.source_blocks) &&
           read_field(fdcp, offset + fdcp_offset::sub_blocks, parameters.sub_blocks) &&
           read_field(fdcp, offset + fdcp_offset::alignment, parameters.alignment) && set_up(parameters);
}

bool raptor_decoder::initialize_decoder(const el_id& element,
                                        const csw::base::shared_ptr<fec_parameter_record>& parameters)
{
    _el_id = element;
    trace("initialize_decoder");
    return parameters && set_up(*parameters);
}

bool raptor_decoder::set_up(const fec_parameter_record& parameters)
{
    const std::uint16_t T = parameters.symbol_length;
    const std::uint16_t Z = parameters.source_blocks;
    OZU_ELEMENT_LOG(debug, " fileSize = << ", parameters.transfer_length, ", esLen = ", T, ", numsrcblocks = ", Z,
                    ", numsubblocks = ", parameters.sub_blocks, ", al = ", parameters.alignment);
    const std::uint32_t Kt = ceil_div(parameters.transfer_length, T);
    if (!can_hold(parameters.transfer_length, T, Kt, Z) || Z == 0)
        return false;

    const partitioning layout = partition(Kt, Z);
    OZU_ELEMENT_LOG(debug, " Kt = ", Kt, ", Kl = ", layout.IL, ", Ks = ", layout.IS, ", Zl = ", layout.JL,
                    ", Zs = ", layout.JS);
    if (!create_blocks(layout, [this, T] {
            return std::make_unique<raptor_block_decoder>(_el_id, _logger, _code, _allocator, T);
        }))
        return false;
    _collectingBlocks = _unreadyBlocks = Z;
    _readyBlocks.assign(Z, false);
    return true;
}

bool raptor_decoder::finalize_decoder()
{
    trace("finalize_decoder");
    finalize_blocks();
    return true;
}

bool raptor_decoder::add_fdp_header(const ozu::datagram_buffer& fdp, std::uint32_t offset, bool& discarded,
                                    bool& complete, bool& decodable)
{
    trace("add_fdp_header");
    discarded = true;
    complete = decodable = false;
    std::uint16_t sbn = 0;
    std::uint32_t esi = 0;
    if (!read_field(fdp, offset + fdp_offset::sbn, sbn) || !read_field(fdp, offset + fdp_offset::esi, esi))
        return false;
    OZU_ELEMENT_LOG(debug, " srcBlock = ", sbn, ", esi = ", esi);
    return accepts_block(sbn) && add_symbol_info(sbn, esi, discarded, complete, decodable);
}

bool raptor_decoder::add_symbols_info(const sbn_esi_list& symbols, bool& discarded, bool& complete, bool& decodable)
{
    trace("add_symbols_info");
    complete = decodable = false;
    for (const auto& [sbn, esis] : symbols) {
        if (!accepts_block(sbn))
            continue;
        for (const std::uint32_t esi : esis) {
            if (_code.traces_details) {
                trace("add_symbol_info");
                OZU_ELEMENT_LOG(debug, " srcBlock = ", sbn, ", esi = ", esi);
            }
            add_symbol_info(sbn, esi, discarded, complete, decodable);
            if (complete)
                return true;
        }
    }
    return true;
}

bool raptor_decoder::accepts_block(std::uint16_t sbn) const
{
    if (!has_block(sbn))
        OZU_ELEMENT_LOG(error, " srcBlock greater than maximum");
    return has_block(sbn);
}

/// Leaves `complete` and `decodable` alone unless the symbol makes its block decodable or done.
bool raptor_decoder::add_symbol_info(std::uint16_t sbn, std::uint32_t esi, bool& discarded, bool& complete,
                                     bool& decodable)
{
    raptor_block_decoder& block = this->block(sbn);
    if (!block.add_symbol(esi, discarded)) {
        OZU_ELEMENT_LOG(info, " add_fdp_header failed!: ", esi);
        return false;
    }
    if (discarded) {
        OZU_ELEMENT_LOG(info, " discarding symbol: ", esi);
        return true;
    }
    const readiness now = block.get_readiness();
    if (now == readiness::waiting)
        return true;

    if (now == readiness::done)
        --_collectingBlocks;
    if (!_readyBlocks[sbn])
        --_unreadyBlocks;
    _readyBlocks[sbn] = true;
    complete = _collectingBlocks == 0;
    decodable = _unreadyBlocks == 0;
    return true;
}

void raptor_decoder::get_object_state(bool& complete, bool& decodable) const
{
    readiness least = readiness::done;
    for (std::uint16_t sbn = 0; has_block(sbn); ++sbn)
        least = std::min(least, view(sbn).get_readiness());
    complete = least == readiness::done;
    decodable = least != readiness::waiting;
}

bool raptor_decoder::get_missing_symbols(sbn_esi_list& missing) const
{
    return list_missing_symbols(missing,
                                [this](std::uint16_t sbn) { OZU_ELEMENT_LOG(error, _code.nothing_missing_text, sbn); });
}

bool raptor_decoder::resolve(std::uint16_t sbn, std::uint32_t step, std::uint32_t& remaining)
{
    trace("resolve");
    return has_block(sbn) && block(sbn).resolve(step, remaining);
}

bool raptor_decoder::get_decoder_max_memory_size(std::uint16_t sbn, std::uint32_t symbol_size,
                                                 std::uint32_t& persistent, std::uint32_t& scratch,
                                                 std::uint32_t& receiver)
{
    trace("get_decoder_max_memory_size");
    return has_block(sbn) && probe(sbn).get_decoder_max_memory_size(symbol_size, persistent, scratch, receiver);
}

bool raptor_decoder::get_block_memory_sizes(std::uint16_t sbn, std::uint32_t symbol_size,
                                            std::vector<std::uint32_t>& sizes)
{
    trace("get_block_memory_sizes");
    return has_block(sbn) && block(sbn).get_block_memory_sizes(symbol_size, sizes);
}

bool raptor_decoder::get_receiver_block_locations(std::uint16_t sbn, std::vector<std::uint8_t*>& locations) const
{
    trace("get_receiver_block_locations");
    if (!has_block(sbn))
        return false;
    const auto& both = view(sbn).blockLocations();
    locations.assign(both.begin(), both.end());
    return true;
}

bool raptor_decoder::initialize_code_block(std::uint16_t sbn, const std::vector<std::uint8_t*>& buffers,
                                           std::uint32_t symbol_size)
{
    trace("initialize_code_block");
    if (!has_block(sbn)) {
        OZU_ELEMENT_LOG(error, " ICB: invalid blkNumber");
        return false;
    }
    return block(sbn).initialize_code_block(buffers, symbol_size);
}

bool raptor_decoder::decode_block(std::uint16_t sbn, std::uint32_t step, std::uint32_t& remaining)
{
    trace("decode_block");
    return has_block(sbn) && block(sbn).decode_block(step, remaining);
}

bool raptor_decoder::clear_block(std::uint16_t sbn)
{
    trace("clear_block");
    if (!has_block(sbn))
        return false;
    block(sbn).finalize_decoder();
    return true;
}

bool raptor_decoder::get_unique_systematic_symbols_stats(std::uint64_t& min, std::uint64_t& max,
                                                         std::uint64_t& mean) const
{
    return statistic([](const auto& block) { return block.sourceReceived(); }, min, max, mean);
}

bool raptor_decoder::get_unique_repair_symbols_stats(std::uint64_t& min, std::uint64_t& max, std::uint64_t& mean) const
{
    return statistic([](const auto& block) { return block.repairReceived(); }, min, max, mean);
}

bool raptor_decoder::get_total_received_symbols_stats(std::uint64_t& min, std::uint64_t& max, std::uint64_t& mean) const
{
    return statistic([](const auto& block) { return block.received(); }, min, max, mean);
}

bool raptor_decoder::get_symbols_used_for_decoding_stats(std::uint64_t& min, std::uint64_t& max,
                                                         std::uint64_t& mean) const
{
    return statistic([](const auto& block) { return block.K(); }, min, max, mean);
}

bool raptor_decoder::get_total_systematic_symbols_stats(std::uint64_t& min, std::uint64_t& max,
                                                        std::uint64_t& mean) const
{
    return statistic([](const auto& block) { return block.sourceReceived() + block.discarded(); }, min, max, mean);
}

std::uint32_t raptor_decoder::get_total_max_symbols() const
{
    std::uint32_t total = 0;
    for (std::uint16_t sbn = 0; has_block(sbn); ++sbn)
        total += view(sbn).maxSymbols();
    return total;
}

} // namespace fdc::fec
