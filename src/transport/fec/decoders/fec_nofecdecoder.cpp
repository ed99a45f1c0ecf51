/*
 * Splits an object into source blocks and passes each call on to the block that its number names.
 * Both forms of initialize_decoder() end in set_up(), which works out the layout and creates the
 * blocks. Symbols come in singly from packets or in bulk from a list, and both ways lead through
 * add_symbol_info(), where _incompleteBlocks is counted down until the object is complete. From
 * then on the caller works block by block: resolve, hand over a buffer, decode, clear.
 */
#include "transport/fec/decoders/fec_nofecdecoder.h"

namespace fdc::fec::compact_no_fec {

namespace {

/// A statistic for which this scheme has no counter.
bool zeros(std::uint64_t& min, std::uint64_t& max, std::uint64_t& mean)
{
    min = max = mean = 0;
    return true;
}

} // namespace

NoFECDecoder::NoFECDecoder()
{
    OZU_DEBUG(_logger, "NoFECDecoder::NoFECDecoder");
}

NoFECDecoder::~NoFECDecoder()
{
    OZU_ELEMENT_LOG(debug, " NoFECDecoder::~NoFECDecoder");
    // The class is final, so this virtual call from the destructor runs the version below.
    finalize_decoder();
}

bool NoFECDecoder::initialize_decoder(const el_id& element, const ozu::datagram_buffer& fdcp, std::uint32_t offset)
{
    // The blocks refer to this member and hold no copy, so the events they log carry whatever it
    // contains at that time.
    _el_id = element;
    OZU_ELEMENT_LOG(debug, " NoFECDecoder::initialize_decoder");
    std::uint32_t F = 0;
    std::uint16_t T = 0;
    std::uint16_t B = 0;
    if (!read_field(fdcp, offset + fdcp_offset::transfer_length, F) ||
        !read_field(fdcp, offset + fdcp_offset::symbol_length, T) ||
        !read_field(fdcp, offset + fdcp_offset::max_block_length, B))
        return false;
    OZU_ELEMENT_LOG(debug, " fileSize = << ", F, ", esLen = ", T, ", maxsbLen = ", B);
    // B is tested first because it is a divisor. F = 10000, T = 1000 and B = 4 give 10 symbols and
    // thus 3 blocks.
    return B > 0 && set_up(F, T, ceil_div(ceil_div(F, T), B));
}

bool NoFECDecoder::initialize_decoder(const el_id& element,
                                      const csw::base::shared_ptr<fec_parameter_record>& parameters)
{
    _el_id = element;
    OZU_ELEMENT_LOG(debug, " NoFECDecoder::initialize_decoder");
    if (!parameters)
        return false;
    OZU_ELEMENT_LOG(debug, " fileSize = << ", parameters->transfer_length, ", esLen = ", parameters->symbol_length,
                    ", numSrcBlocks = ", parameters->source_blocks);
    // The number of blocks is given here, so it need not be derived from a maximum block length.
    return set_up(parameters->transfer_length, parameters->symbol_length, parameters->source_blocks);
}

bool NoFECDecoder::set_up(std::uint32_t F, std::uint32_t T, std::uint32_t Z)
{
    const std::uint32_t Kt = ceil_div(F, T);
    if (!can_hold(F, T, Kt, Z))
        return false;
    const partitioning layout = partition(Kt, Z);
    OZU_ELEMENT_LOG(debug, " n = ", Z, ", numLarge = ", layout.JL, ", numSmall = ", layout.JS,
                    ", a_large = ", layout.IL, ", a_small = ", layout.IS);
    if (!create_blocks(layout, [this] { return std::make_unique<NoFECBlockDecoder>(_el_id, _logger); }))
        return false;
    // Set only once the blocks exist; a failed set-up leaves the old count.
    _incompleteBlocks = Z;
    return true;
}

bool NoFECDecoder::finalize_decoder()
{
    OZU_ELEMENT_LOG(debug, " NoFECDecoder::finalize_decoder");
    finalize_blocks();
    return true;
}

bool NoFECDecoder::add_fdp_header(const ozu::datagram_buffer& fdp, std::uint32_t offset, bool& discarded,
                                  bool& complete, bool& decodable)
{
    OZU_ELEMENT_LOG(debug, " NoFECDecoder::add_fdp_header");
    discarded = true;
    // Cleared first, because add_symbol_info() writes complete only when a block has been filled.
    // Thus complete is true just for the symbol that ends the last block, and a later call reports
    // false again; get_object_state() gives the standing answer.
    complete = decodable = false;
    std::uint16_t sbn = 0;
    std::uint16_t esi = 0;
    if (!read_field(fdp, offset + fdp_offset::sbn, sbn) || !read_field(fdp, offset + fdp_offset::esi, esi))
        return false;
    OZU_ELEMENT_LOG(debug, " srcBlock = ", sbn, ", esi = ", esi);
    if (!accepts_block(sbn) || !add_symbol_info(sbn, esi, discarded, complete))
        return false;
    // With no repair symbols, nothing can stand in for a missing source symbol, so the object is
    // decodable only when it is complete.
    decodable = complete;
    return true;
}

bool NoFECDecoder::add_symbols_info(const sbn_esi_list& symbols, bool& discarded, bool& complete, bool& decodable)
{
    OZU_ELEMENT_LOG(debug, " NoFECDecoder::add_symbols_info");
    complete = decodable = false;
    for (const auto& [sbn, esis] : symbols) {
        // Neither an unknown block nor a refused symbol stops the rest of the list. The discarded
        // flag tells of the last symbol tried, and keeps the caller's value if none was.
        if (!accepts_block(sbn))
            continue;
        for (const std::uint16_t esi : esis) {
            OZU_ELEMENT_LOG(debug, " NoFECDecoder::add_symbol_info");
            OZU_ELEMENT_LOG(debug, " srcBlock = ", sbn, ", esi = ", esi);
            add_symbol_info(sbn, esi, discarded, complete);
            decodable = complete;
            if (complete)
                return true;
        }
    }
    return true;
}

bool NoFECDecoder::accepts_block(std::uint16_t sbn) const
{
    if (!has_block(sbn))
        OZU_ELEMENT_LOG(error, " NoFECDecoder received srcBlock out of range");
    return has_block(sbn);
}

bool NoFECDecoder::add_symbol_info(std::uint16_t sbn, std::uint16_t esi, bool& discarded, bool& complete)
{
    NoFECBlockDecoder& block = this->block(sbn);
    if (!block.add_fdp_header(esi, discarded)) {
        OZU_ELEMENT_LOG(debug, " NoFECDecoder add fdp header failed!: ", sbn); // the agent tells of it
        return false;
    }
    // A block is counted down exactly once: only an accepted symbol can fill it, and a full block
    // refuses all further ones. With two blocks, the first to fill leaves 1 and the second 0,
    // which sets complete.
    if (discarded)
        OZU_ELEMENT_LOG(debug, " duplicate symbol received: discarding");
    else if (block.is_complete())
        complete = --_incompleteBlocks == 0;
    return true;
}

void NoFECDecoder::get_object_state(bool& complete, bool& decodable) const
{
    complete = true;
    // is_complete() no longer holds after resolve(), so this answer is meant for the time before
    // the first block is resolved. The loop stops at the first block that fails the test.
    for (std::uint16_t sbn = 0; complete && has_block(sbn); ++sbn)
        complete = view(sbn).is_complete();
    decodable = complete;
}

bool NoFECDecoder::get_missing_symbols(sbn_esi_list& missing) const
{
    return list_missing_symbols(missing, [this](std::uint16_t sbn) {
        OZU_ERROR(_logger, " sbnEsiList.second.size() == 0 - Skipping source block number", sbn);
    });
}

bool NoFECDecoder::resolve(std::uint16_t sbn, std::uint32_t /*step*/, std::uint32_t& remaining)
{
    OZU_ELEMENT_LOG(debug, " NoFECDecoder::resolve");
    if (!has_block(sbn))
        return false;
    // The exchanges are planned in one go, whatever the step, so no work remains. Success is told
    // by the return value alone.
    remaining = 0;
    return block(sbn).resolve();
}

bool NoFECDecoder::get_decoder_max_memory_size(std::uint16_t sbn, std::uint32_t symbol_size, std::uint32_t& persistent,
                                               std::uint32_t& scratch, std::uint32_t& receiver)
{
    OZU_ELEMENT_LOG(debug, " NoFECDecoder::get_decoder_total_memory");
    // To be asked before the block has its last symbol, as the block refuses once it has stopped
    // collecting.
    return has_block(sbn) && view(sbn).get_decoder_total_memory(symbol_size, persistent, scratch, receiver);
}

bool NoFECDecoder::get_block_memory_sizes(std::uint16_t sbn, std::uint32_t symbol_size,
                                          std::vector<std::uint32_t>& sizes)
{
    OZU_ELEMENT_LOG(debug, " NoFECDecoder::get_block_memory_sizes");
    return has_block(sbn) && view(sbn).get_block_memory_sizes(symbol_size, sizes);
}

bool NoFECDecoder::get_receiver_block_locations(std::uint16_t sbn, std::vector<std::uint8_t*>& locations) const
{
    OZU_ELEMENT_LOG(debug, " NoFECDecoder::get_receiver_block_locations");
    return has_block(sbn) && view(sbn).get_receiver_block_locations(locations);
}

bool NoFECDecoder::initialize_code_block(std::uint16_t sbn, const std::vector<std::uint8_t*>& buffers,
                                         std::uint32_t symbol_size)
{
    OZU_ELEMENT_LOG(debug, " NoFECDecoder::initialize_receiver_block");
    // Needs a resolved block. The buffer stays the caller's and must live until the block is
    // decoded.
    return has_block(sbn) && block(sbn).initialize_receiver_block(buffers, symbol_size);
}

bool NoFECDecoder::decode_block(std::uint16_t sbn, std::uint32_t step, std::uint32_t& remaining)
{
    OZU_ELEMENT_LOG(debug, " NoFECDecoder::decode_receiver_block");
    // For an unknown block, remaining is left untouched, so the result must be looked at first.
    return has_block(sbn) && block(sbn).decode_receiver_block(step, remaining);
}

bool NoFECDecoder::clear_block(std::uint16_t sbn)
{
    if (!has_block(sbn))
        return false;
    // The block stays in place, in a state that takes no more symbols, so its number remains
    // valid. The count of incomplete blocks does not change.
    block(sbn).finalize_decoder();
    return true;
}

bool NoFECDecoder::get_unique_systematic_symbols_stats(std::uint64_t& min, std::uint64_t& max,
                                                       std::uint64_t& mean) const
{
    return zeros(min, max, mean);
}

bool NoFECDecoder::get_unique_repair_symbols_stats(std::uint64_t& min, std::uint64_t& max, std::uint64_t& mean) const
{
    return zeros(min, max, mean);
}

bool NoFECDecoder::get_total_received_symbols_stats(std::uint64_t& min, std::uint64_t& max, std::uint64_t& mean) const
{
    // Duplicates count here while a block is collecting: 10 accepted symbols and 3 repeats make
    // 13. Symbols that the block refused, or had no memory for, are left out.
    return statistic([](const auto& block) { return block.received() + block.discarded(); }, min, max, mean);
}

bool NoFECDecoder::get_symbols_used_for_decoding_stats(std::uint64_t& min, std::uint64_t& max,
                                                       std::uint64_t& mean) const
{
    // Every accepted symbol has its own place in the block, so all of them are used.
    return statistic([](const auto& block) { return block.received(); }, min, max, mean);
}

bool NoFECDecoder::get_total_systematic_symbols_stats(std::uint64_t& min, std::uint64_t& max, std::uint64_t& mean) const
{
    return zeros(min, max, mean);
}

} // namespace fdc::fec::compact_no_fec
