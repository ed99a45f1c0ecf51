#include "foundation/common/csw/logging/log_events.h"
#include "transport/fec/agent/fec_agent.h"
#include "transport/fec/decoders/decoder_factories.h"
#include "transport/fec/storage/fec_rod_format.h"
#include "transport/flute_client/interface/fdc_log_events.h"
#include "transport/flute_client/interface/fec_arithmetic.h"

#include <algorithm>

namespace fdc::fec {

namespace {

/// The most table entries that an object may have: block numbers have 16 bits.
constexpr std::uint64_t max_blocks_times_sub_blocks = 65535;
constexpr std::size_t no_code_record_size = 12;

constexpr std::size_t raptor_record_size = 15;

// What an object's layout costs is judged beside its bytes: each source symbol, block and sub-block has bookkeeping
// of its own, in memory and in the symbol file, so a layout cut finer than any sender needs is refused rather than
// paid for. Past a small object, symbols must be 256 bytes long on average, and the pages that the symbol file holds
// in memory, one for each sub-block and one for the ESIs of each block that has begun, must not pass 2 MiB or a
// quarter of the object. Every layout derived the standard way passes: Raptor's at any working memory costs at most
// 3/16 of its object and a little more (its sub-blocks are never shorter than the alignment nor more than 255, so an
// object past the floor has three blocks or more, and these hold on average two thirds of the 8,192 symbols a block
// may hold or more), RaptorQ's about a page for
// each working memory's worth of the object, so less than a quarter from a working memory of 32 KiB on, and a no-code
// object's blocks may hold as little as 32 KiB, as 23 symbols of 1,428 bytes do. The floor lets any object have 256
// blocks, or a block of 511 sub-blocks.
constexpr std::uint32_t symbols_of_any_length = 1U << 16;
constexpr std::uint32_t least_mean_symbol_length = 256;
constexpr std::uint64_t page_memory_of_any_object = 2U << 20;
constexpr std::uint64_t object_share_of_page_memory = 4;

/// Whether an object of `F` bytes in `Kt` symbols and `Z` blocks of `N` sub-blocks costs about what its bytes do.
bool is_worth_its_cost(std::uint32_t F, std::uint32_t Kt, std::uint32_t Z, std::uint32_t N)
{
    const std::uint64_t page_memory = std::uint64_t{Z} * (N + 1) * rod_page_size;
    return Kt <= std::max(symbols_of_any_length, ceil_div(F, least_mean_symbol_length)) &&
           page_memory <= std::max(page_memory_of_any_object, F / object_share_of_page_memory);
}

template <class Value>
Value field(const ozu::datagram_buffer& packet, std::uint32_t offset, std::size_t at)
{
    Value value{};
    read_packet_bytes(packet, &value, sizeof value, std::size_t{offset} + at);
    return value;
}

} // namespace

/// The ERROR texts of a configuration's checks, whole so that a line read in a log can be found here.
struct refusal_texts
{
    const char* es_len;
    const char* max_block_length;
    const char* blocks;
    const char* sub_blocks;
    const char* alignment;
    const char* unaligned;
    const char* too_many_sub_blocks;
    const char* too_many_blocks;
    const char* too_costly;
};

namespace {

constexpr refusal_texts no_code_fdcp_texts{
    " process fdcp: Compact NO CODE FDCP es_len is invalid",
    " process fdcp: Compact NO CODE FDCP maxsbLen is invalid",
    " process fdcp: Compact NO CODE FDCP numsrcblocks is invalid",
    " process fdcp: Compact NO CODE FDCP numsubblocks is invalid",
    " process fdcp: Compact NO CODE FDCP alignment is invalid",
    " process fdcp: Compact NO CODE FDCP es_len is no multiple of the alignment",
    " process fdcp: Compact NO CODE FDCP more sub-blocks than the symbol has alignment units",
    " process fdcp: Compact NO CODE FDCP too many source blocks",
    " process fdcp: Compact NO CODE FDCP symbols or blocks too short for the object"};
constexpr refusal_texts raptor_fdcp_texts{
    " process fdcp: RAPTOR 11 FDCP es_len is invalid",
    " process fdcp: RAPTOR 11 FDCP maxsbLen is invalid",
    " process fdcp: RAPTOR 11 FDCP numsrcblocks is invalid",
    " process fdcp: RAPTOR 11 FDCP numsubblocks is invalid",
    " process fdcp: RAPTOR 11 FDCP alignment is invalid",
    " process fdcp: RAPTOR 11 FDCP es_len is no multiple of the alignment",
    " process fdcp: RAPTOR 11 FDCP more sub-blocks than the symbol has alignment units",
    " process fdcp: RAPTOR 11 FDCP too many source blocks and sub-blocks",
    " process fdcp: RAPTOR 11 FDCP symbols, blocks or sub-blocks too short for the object"};
constexpr refusal_texts raptor_q_fdcp_texts{
    " process fdcp: RAPTOR Q FDCP es_len is invalid",
    " process fdcp: RAPTOR Q FDCP maxsbLen is invalid",
    " process fdcp: RAPTOR Q FDCP numsrcblocks is invalid",
    " process fdcp: RAPTOR Q FDCP numsubblocks is invalid",
    " process fdcp: RAPTOR Q FDCP alignment is invalid",
    " process fdcp: RAPTOR Q FDCP es_len is no multiple of the alignment",
    " process fdcp: RAPTOR Q FDCP more sub-blocks than the symbol has alignment units",
    " process fdcp: RAPTOR Q FDCP too many source blocks and sub-blocks",
    " process fdcp: RAPTOR Q FDCP symbols, blocks or sub-blocks too short for the object"};
constexpr refusal_texts loaded_texts{" es_len is invalid",
                                     " maxsbLen is invalid",
                                     " numsrcblocks is invalid",
                                     " numsubblocks is invalid",
                                     " alignment is invalid",
                                     " es_len is no multiple of the alignment",
                                     " more sub-blocks than the symbol has alignment units",
                                     " too many source blocks and sub-blocks",
                                     " symbols, blocks or sub-blocks too short for the object"};

} // namespace

bool Agent::process_compact_no_code_fdcp(const ozu::datagram_buffer& packet, std::uint32_t offset)
{
    if (std::uint64_t{offset} + no_code_record_size > packet->size()) {
        OZU_AGENT_LOG(error, " process fdcp: Compact NO CODE FDCP message size is invalid");
        return false;
    }
    layout object;
    object.fec_type = COMPACT_NO_CODE;
    object.transfer_length = _transfer_length;
    object.symbol_length = field<std::uint16_t>(packet, offset, fdcp_offset::symbol_length);
    object.max_block_length = field<std::uint16_t>(packet, offset, fdcp_offset::max_block_length);
    object.alignment = 1;
    return configure(object, true, no_code_fdcp_texts);
}

bool Agent::process_raptor_fdcp(const ozu::datagram_buffer& packet, std::uint32_t offset, bool raptor_q)
{
    if (std::uint64_t{offset} + raptor_record_size > packet->size()) {
        OZU_AGENT_LOG(error, raptor_q ? " process fdcp: RAPTOR Q FDCP message size is invalid"
                                      : " process fdcp: RAPTOR 10 FDCP message size is invalid");
        return false;
    }
    layout object;
    object.fec_type = raptor_q ? RAPTOR_Q : RAPTOR;
    object.transfer_length = _transfer_length;
    object.symbol_length = field<std::uint16_t>(packet, offset, fdcp_offset::symbol_length);
    object.blocks = field<std::uint16_t>(packet, offset, fdcp_offset::source_blocks);
    object.sub_blocks = field<std::uint16_t>(packet, offset, fdcp_offset::sub_blocks);
    object.alignment = field<std::uint8_t>(packet, offset, fdcp_offset::alignment);
    return configure(object, true, raptor_q ? raptor_q_fdcp_texts : raptor_fdcp_texts);
}

bool Agent::load_agent_compact_no_code_fec_configuration(const FECConfiguration& configuration)
{
    layout object;
    object.fec_type = COMPACT_NO_CODE;
    object.transfer_length = configuration.transfer_length;
    object.symbol_length = configuration.symbol_length;
    object.blocks = configuration.source_blocks;
    object.alignment = 1;
    return configure(object, false, loaded_texts);
}

bool Agent::load_agent_raptor_fec_configuration(const FECConfiguration& configuration, std::uint8_t encoding_id)
{
    layout object;
    if (encoding_id == RAPTOR) {
        object.fec_type = RAPTOR;
    } else if (encoding_id == RAPTOR_Q || encoding_id == 128) {
        object.fec_type = RAPTOR_Q;
    } else {
        OZU_AGENT_LOG(error, " Incorrect encoding sent to load_agent_raptor_fec_configuration");
        return false;
    }
    object.transfer_length = configuration.transfer_length;
    object.symbol_length = configuration.symbol_length;
    object.blocks = configuration.source_blocks;
    object.sub_blocks = configuration.sub_blocks;
    object.alignment = configuration.alignment;
    return configure(object, false, loaded_texts);
}

/// Checks the parameters and derives the block and sub-block tables. Nothing is filled unless all is well: a symbol
/// length that is no multiple of the alignment, more sub-blocks than alignment units or more than 65535 (block,
/// sub-block) pairs could never be stored or decoded whole.
bool Agent::configure(const layout& object, bool from_fdcp, const refusal_texts& texts)
{
    layout completed = object;
    const std::uint32_t F = completed.transfer_length;
    const std::uint32_t T = completed.symbol_length;
    const bool no_code = completed.fec_type == COMPACT_NO_CODE;
    if (!no_code)
        OZU_AGENT_LOG(info, "FDCP processed fileSize:", F, " esLen:", T, " numBlocks:", completed.blocks,
                      " numsubblocks:", completed.sub_blocks, " alignment:", completed.alignment);
    const auto refuse = [&](const char* what) {
        OZU_AGENT_LOG(error, what);
        return false;
    };
    if (T == 0)
        return refuse(texts.es_len);
    if (no_code && from_fdcp && completed.max_block_length == 0)
        return refuse(texts.max_block_length);
    if (no_code && !from_fdcp && completed.blocks == 0)
        return refuse(texts.blocks);
    if (!no_code) {
        if (completed.blocks == 0)
            return refuse(texts.blocks);
        if (completed.sub_blocks == 0)
            return refuse(texts.sub_blocks);
        if (completed.alignment == 0)
            return refuse(texts.alignment);
        if (T % completed.alignment != 0)
            return refuse(texts.unaligned);
        if (completed.sub_blocks > T / completed.alignment)
            return refuse(texts.too_many_sub_blocks);
    }

    std::vector<std::uint32_t> source_symbols;
    std::uint32_t large_source_blocks = 0;
    if (no_code) {
        const std::uint32_t symbols = ceil_div(F, T);
        if (from_fdcp)
            completed.blocks = ceil_div(symbols, completed.max_block_length);
        completed.sub_blocks = 1;
        if (std::uint64_t{completed.blocks} > max_blocks_times_sub_blocks)
            return refuse(texts.too_many_blocks);
        const std::uint32_t small = floor_div(symbols, completed.blocks);
        const std::uint32_t large = ceil_div(symbols, completed.blocks);
        if (!is_worth_its_cost(F, symbols, completed.blocks, 1))
            return refuse(texts.too_costly);
        const std::uint32_t large_blocks = symbols - small * completed.blocks;
        OZU_AGENT_LOG(info, " numBlocks ", completed.blocks, " num large blocks ", large_blocks, " a_large ", large,
                      " a_small ", small);
        for (std::uint32_t b = 0; b < completed.blocks; ++b)
            source_symbols.push_back(b < large_blocks ? large : small);
        completed.extra = 0;
        if (from_fdcp)
            csw::logging::log_events::get_instance()->log_event(common::fec_decode_param_no_code_event(
                _el_id, F, static_cast<std::uint16_t>(T), static_cast<std::uint16_t>(completed.max_block_length)));
    } else {
        if (std::uint64_t{completed.blocks} * completed.sub_blocks > max_blocks_times_sub_blocks)
            return refuse(texts.too_many_blocks);
        const std::uint32_t Kt = ceil_div(F, T);
        const auto [KL, KS, ZL, ZS] = partition(Kt, completed.blocks);
        if (!is_worth_its_cost(F, Kt, completed.blocks, completed.sub_blocks))
            return refuse(texts.too_costly);
        OZU_AGENT_LOG(debug, " Kt = ", Kt, " Z = ", completed.blocks, " Kl = ", KL, " Ks = ", KS, " Zl = ", ZL,
                      " Zs = ", ZS);
        for (std::uint32_t b = 0; b < completed.blocks; ++b)
            source_symbols.push_back(b < ZL ? KL : KS);
        large_source_blocks = ZL;
        if (completed.fec_type == RAPTOR_Q)
            completed.extra = 2;
        else if (from_fdcp)
            completed.extra = KL > 999 ? KL / 25 : 40;
        else
            completed.extra = Kt > 999 ? Kt / 10 : 100;
        csw::logging::log_events::get_instance()->log_event(common::fec_decode_param_raptor_event(
            _el_id, F, static_cast<std::uint16_t>(T), static_cast<std::uint16_t>(completed.blocks),
            static_cast<std::uint16_t>(completed.sub_blocks), completed.alignment));
    }

    // Sub-symbols: the same for every block.
    std::vector<std::uint32_t> sizes;
    if (no_code) {
        sizes.push_back(T);
    } else {
        const std::uint32_t units = T / completed.alignment;
        const auto [TL, TS, NL, NS] = partition(units, completed.sub_blocks);
        // Told for each block. A Raptor FDCP tells it at DEBUG; RaptorQ and a loaded file tell the small blocks at
        // INFO.
        const bool raptor_fdcp = from_fdcp && completed.fec_type == RAPTOR;
        for (std::uint32_t b = 0; b < completed.blocks; ++b)
            OZU_LOG(_logger,
                    raptor_fdcp || b < large_source_blocks ? csw::logging::level::debug : csw::logging::level::info,
                    "el_id: ", _el_id, " T/Al = ", units, " N = ", completed.sub_blocks, " Tl = ", TL, " Ts = ", TS,
                    " Nl = ", NL, " Ns = ", NS);
        for (std::uint32_t j = 0; j < completed.sub_blocks; ++j)
            sizes.push_back((j < NL ? TL : TS) * completed.alignment);
    }

    const std::lock_guard lock(_shared_mutex);
    _fec_type = completed.fec_type;
    _transfer_length = F;
    _encoding_symbol_length = static_cast<std::uint16_t>(T);
    _alignment = completed.alignment;
    _extra = completed.extra;
    _num_source_blocks = completed.blocks;
    _source_symbols_per_block = source_symbols;
    _symbol_size_per_block.assign(completed.blocks, T);
    _bytes_per_block.resize(completed.blocks);
    _sub_blocks_per_block.assign(completed.blocks, completed.sub_blocks);
    for (std::uint32_t b = 0; b < completed.blocks; ++b)
        _bytes_per_block[b] = source_symbols[b] * T;
    _sub_symbol_sizes = sizes;
    _sub_symbol_offsets.clear();
    std::uint32_t offset = 0;
    for (const std::uint32_t size : sizes) {
        _sub_symbol_offsets.push_back(offset);
        offset += size;
    }
    return true;
}

void Agent::calculate_flush_frequency()
{
    std::uint32_t page_size = 0;
    if (_file_access_manager)
        _file_access_manager->get_page_size(page_size);
    const std::uint32_t sub_blocks = _sub_blocks_per_block.empty() ? 0 : _sub_blocks_per_block[0];
    const std::uint32_t product = page_size * _num_source_blocks * sub_blocks;
    _flush_frequency = 2 * ceil_div(product, _encoding_symbol_length);
    OZU_AGENT_LOG(info, "Calculated Flush frequency ", _flush_frequency);
    _flush_frequency = std::max<std::uint32_t>(_flush_frequency, 100);
    OZU_AGENT_LOG(info, "Flush frequency ", _flush_frequency);
    OZU_AGENT_LOG(debug, "Flush frequency Number of source blocks ", _num_source_blocks);
    OZU_AGENT_LOG(debug, "Flush frequency Page size ", page_size);
    OZU_AGENT_LOG(debug, "Flush frequency Encoding symbol length ", _encoding_symbol_length.load());
    OZU_AGENT_LOG(debug, "Flush frequency Number of subblocks per block ", sub_blocks);
}

/// Looks the factory of the FEC type up and makes the decoder, whose pool is the agent's. False, after the failure
/// has been requested with `failure_if_missing`, when there is none.
bool Agent::create_decoder(std::uint32_t failure_if_missing)
{
    const DecoderFactoryInterface* const factory = find_decoder_factory(_fec_type);
    if (!factory) {
        OZU_AGENT_LOG(error, " did not find a registered factory for fec type");
        if (_state == OperationalStateEnum::LOADING)
            post_loading_to_failed(failure_if_missing);
        else
            post_wfdcp_to_failed(failure_if_missing);
        return false;
    }
    raptor_fec::FECRaptorDecoderFactory::allocator = _handles.memory_allocator;
    raptor_q_fec::FECRaptorQDecoderFactory::allocator = _handles.memory_allocator;
    csw::base::shared_ptr<DecoderInterface> decoder = factory->create();
    const std::lock_guard lock(_shared_mutex);
    _decoder = std::move(decoder);
    return true;
}

source_block_list Agent::block_records() const
{
    source_block_list blocks(_num_source_blocks);
    for (std::uint32_t b = 0; b < _num_source_blocks; ++b) {
        blocks[b].source_symbols = _source_symbols_per_block[b];
        for (std::uint32_t j = 0; j < _sub_blocks_per_block[b]; ++j)
            blocks[b].sub_symbol_sizes.push_back(j < _sub_symbol_sizes.size() ? _sub_symbol_sizes[j] : 0);
    }
    return blocks;
}

/// The blocks before `b` hold K and K + 1 source symbols, the longer ones first, so their bytes are counted at once.
std::uint64_t Agent::block_offset(std::uint32_t b) const
{
    b = std::min<std::uint32_t>(b, static_cast<std::uint32_t>(_source_symbols_per_block.size()));
    if (b == 0)
        return 0;
    const std::uint64_t large = _source_symbols_per_block.front();
    const std::uint64_t small = _source_symbols_per_block[b - 1];
    const auto large_blocks = static_cast<std::uint64_t>(
        std::partition_point(_source_symbols_per_block.begin(), _source_symbols_per_block.begin() + b,
                             [large](std::uint32_t K) { return K == large; }) -
        _source_symbols_per_block.begin());
    return (large_blocks * large + (b - large_blocks) * small) * _encoding_symbol_length;
}

/// The packet memory of the object: what its largest block needs to decode, at least 32 KiB a block and at most
/// 1 MiB in all.
std::uint32_t Agent::memory_needed(const source_block_list& blocks) const
{
    if (blocks.empty())
        return 0;
    std::uint32_t most = 0;
    for (std::uint32_t b = 0; b < blocks.size(); ++b) {
        const auto& sizes = blocks[b].sub_symbol_sizes;
        const std::uint32_t largest = sizes.empty() ? 0 : *std::max_element(sizes.begin(), sizes.end());
        std::uint32_t persistent = 0, scratch = 0, receiver = 0;
        if (_decoder && _decoder->get_decoder_max_memory_size(static_cast<std::uint16_t>(b), largest, persistent,
                                                              scratch, receiver)) {
            most = std::max(most, persistent + std::max(scratch, receiver));
            OZU_AGENT_LOG(debug, " blk: ", b, " persistent: ", persistent, " scratch: ", scratch,
                          " receiver: ", receiver);
        }
    }
    const std::uint64_t least = std::uint64_t{32768} * blocks.size();
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(most, least), 1048576));
}

std::uint16_t Agent::fdp_header_size() const
{
    switch (_fec_type.load()) {
    case COMPACT_NO_CODE:
        return 7;
    case RAPTOR:
    case RAPTOR_Q:
        return 9;
    default:
        return 0;
    }
}

} // namespace fdc::fec
