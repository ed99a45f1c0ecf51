#include "transport/fec/decoders/fec_raptorblockdecoder.h"

#include "foundation/common/csw/logging/base_event.h"
#include "transport/flute_client/interface/fdc_log_events.h"

#include <cstring>

namespace fdc::fec {

namespace {

/// Neither the decoder state nor its schedule depends on the symbol size.
constexpr int any_symbol_size = 1;

/// The least distance of a piece of memory from the start of its allocation.
constexpr std::uint64_t lead = 8;

/// What to allocate for a piece that must be aligned. 0 for a piece that is not needed.
std::uint64_t with_slack(std::uint64_t size, const memory_requirement& sizes)
{
    return size == 0 ? 0 : size + lead + sizes.alignment;
}

std::uint8_t* aligned_within(std::uint8_t* allocation, const memory_requirement& sizes)
{
    const std::uintptr_t excess = (reinterpret_cast<std::uintptr_t>(allocation) + lead) % sizes.alignment;
    return allocation + lead - excess + sizes.alignment;
}

std::uint8_t* wipe_and_align(std::uint8_t* buffer, std::uint64_t size, const memory_requirement& sizes)
{
    if (!buffer)
        return nullptr;
    std::memset(buffer, 0, with_slack(size, sizes));
    return aligned_within(buffer, sizes);
}

std::uint64_t receiver_size(const memory_requirement& sizes)
{
    return with_slack(sizes.blockSize, sizes) + with_slack(sizes.secondBlockSize, sizes);
}

/// The scratch area has gone by the time that the receiver buffers come.
std::uint64_t peak_size(const memory_requirement& sizes)
{
    return with_slack(sizes.decoderSizeWithoutScratch, sizes) +
           std::max(receiver_size(sizes), with_slack(sizes.scratchSize, sizes));
}

} // namespace

raptor_block_decoder::raptor_block_decoder(const el_id& element, const csw::logging::logger_iface* logger,
                                           const raptor_code& code,
                                           csw::base::shared_ptr<common::memory_allocator_interface> allocator,
                                           std::uint16_t esLen)
    : _el_id(element), _logger(logger), _code(code), _allocator(std::move(allocator)), _esLen(esLen)
{}

bool raptor_block_decoder::initialize_decoder(std::uint16_t sbn, std::uint32_t K)
{
    if (_state != state::created)
        return false;
    _sbn = sbn;
    _k = K;
    if (!choose_memory_mode()) {
        OZU_ELEMENT_LOG(debug, " DecMemRequest failed!");
        return false;
    }
    // The library has accepted K, and its largest leaves room for the surplus in 16 bits.
    _esis.set_limit(_allocator, static_cast<std::uint16_t>(maxSymbols()));
    _state = state::collecting;
    return true;
}

void raptor_block_decoder::set_up_like(const raptor_block_decoder& first, std::uint16_t sbn)
{
    if (_state != state::created || first._state != state::collecting)
        return;
    _sbn = sbn;
    _k = first._k;
    _memoryMode = first._memoryMode;
    _esis.set_limit(_allocator, static_cast<std::uint16_t>(maxSymbols()));
    _state = state::collecting;
}

/// The high speed mode is taken whenever it costs no more memory.
bool raptor_block_decoder::choose_memory_mode()
{
    memory_requirement standard{};
    memory_requirement high_speed{};
    if (_code.request_memory(_k, _esLen, maxSymbols(), _code.standard_mode, &standard) != 0 ||
        _code.request_memory(_k, _esLen, maxSymbols(), _code.high_speed_mode, &high_speed) != 0)
        return false;
    const bool is_fast = peak_size(high_speed) <= peak_size(standard);
    _memoryMode = is_fast ? _code.high_speed_mode : _code.standard_mode;
    OZU_ELEMENT_LOG(info, is_fast ? "High Speed memory mode" : "Standard memory mode");
    return true;
}

void raptor_block_decoder::finalize_decoder()
{
    OZU_ELEMENT_LOG(debug, ' ', _code.block_decoder_name, "::finalize_decoder");
    csw::logging::log_event(common::fec_raptor_progress_event(_el_id, _sbn, _k, _sourceReceived, _repairReceived,
                                                              _discarded, maxSymbols()));
    aligned_dealloc(_decoderMemory);
    aligned_dealloc(_scratchMemory);
    _esis.release();
    _state = state::finalized;
}

bool raptor_block_decoder::add_symbol(std::uint32_t esi, bool& discarded)
{
    OZU_ELEMENT_LOG(debug, ' ', _code.decoder_name, "::add_fdp_header");
    discarded = true;
    if (_state != state::collecting)
        return false;
    if (!register_symbol(esi)) {
        ++_discarded;
        return true;
    }

    discarded = false;
    ++(esi < _k ? _sourceReceived : _repairReceived);
    OZU_ELEMENT_LOG(debug, " num received = ", received(), "max = ", maxSymbols());
    if (get_readiness() == readiness::done) {
        csw::logging::log_event(common::fec_decoder_raptor_block_ready_event(_el_id, _sbn, _k, received(), maxSymbols(),
                                                                             _repairReceived > 0));
    }
    return true;
}

bool raptor_block_decoder::register_symbol(std::uint32_t esi)
{
    if (get_readiness() == readiness::done)
        OZU_ELEMENT_LOG(info, " discarding packet since we are done with this block: ", esi);
    else if (esi >= _code.esi_limit)
        OZU_ELEMENT_LOG(info, " esi out of range: discarding: ", esi);
    else {
        const esi_table::outcome outcome = _esis.insert(esi);
        if (outcome == esi_table::outcome::inserted)
            return true;
        if (outcome == esi_table::outcome::duplicate)
            OZU_ELEMENT_LOG(debug, " duplicate symbol received: discarding: ", esi);
        else
            OZU_ELEMENT_LOG(error, " no memory for the ESI table: discarding: ", esi);
    }
    return false;
}

raptor_block_decoder::readiness raptor_block_decoder::get_readiness() const
{
    if (_state != state::collecting || received() < _k)
        return readiness::waiting;
    const std::uint32_t surplus = received() - _k;
    if (_sourceReceived == _k || surplus == _code.surplus)
        return readiness::done;
    const bool is_decodable = surplus >= _code.first_decodable_surplus && surplus <= _code.last_decodable_surplus;
    return is_decodable ? readiness::decodable : readiness::waiting;
}

std::uint32_t raptor_block_decoder::get_fraction_collected() const
{
    if (_state != state::collecting)
        return 0;
    return whole_per_mille - (maxSymbols() - received()) * whole_per_mille / maxSymbols();
}

bool raptor_block_decoder::get_missing_symbols(esi_list& esis) const
{
    if (_state != state::collecting)
        return false;
    // A block that holds every source symbol misses none, and so is not walked.
    if (_sourceReceived == _k)
        return true;
    std::vector<bool> is_present(_k);
    for (const std::uint32_t esi : _esis) {
        if (esi < _k)
            is_present[esi] = true;
    }
    // Even a full block names its first gap.
    const std::size_t most = std::max(1U, maxSymbols() - received());
    for (std::uint32_t esi = 0; esi < _k && esis.size() < most; ++esi) {
        if (!is_present[esi])
            esis.push_back(esi);
    }
    return true;
}

bool raptor_block_decoder::resolve(std::uint32_t step, std::uint32_t& remaining)
{
    OZU_ELEMENT_LOG(debug, ' ', _code.block_decoder_name, "::resolve");
    remaining = 0;
    if (_state != state::collecting && _state != state::resolving) {
        OZU_ELEMENT_LOG(error, " resolve: not in correct state");
        return false;
    }
    if (_state == state::collecting && !begin_resolving())
        return false;

    OZU_ELEMENT_LOG(debug, " resolve prepare called");
    const int result = _code.prepare(_decoderMemory.address, _k, any_symbol_size, _scratchMemory.address, step);
    if (result == tu::error::insufficient_symbols || !succeeded(result, "Prepare"))
        return false;
    OZU_ELEMENT_LOG(info, " resolve requested: ", step, " remaining: ", result);
    remaining = result;
    if (remaining == 0) {
        aligned_dealloc(_scratchMemory);
        _state = state::resolved;
    }
    OZU_ELEMENT_LOG(debug, " resolve prepare completed");
    return true;
}

/// Hands the library the ESIs in the order of their acceptance, which is that of the stored symbols.
bool raptor_block_decoder::begin_resolving()
{
    if (!request_memory(any_symbol_size))
        return false;
    if (!aligned_alloc(_decoderMemory, _memReq.decoderSizeWithoutScratch)) {
        OZU_ELEMENT_LOG(error, " Error allocating memory of size ", _memReq.decoderSizeWithoutScratch);
        return false;
    }
    void* const decoder = _decoderMemory.address;
    if (!succeeded(_code.init(decoder, &_memReq), "Init") || !succeeded(_code.reset(decoder), "Reset"))
        return false;
    for (const std::uint32_t esi : _esis) {
        if (!succeeded(_code.add_symbol_ids(decoder, esi, 1), "AddRcvSymbolIDs"))
            return false;
    }
    if (_memReq.scratchSize > 0 && !aligned_alloc(_scratchMemory, _memReq.scratchSize)) {
        OZU_ELEMENT_LOG(error, " Error allocating scratch memory of size ", _memReq.scratchSize);
        return false;
    }
    _esis.release();
    _state = state::resolving;
    return true;
}

bool raptor_block_decoder::get_decoder_max_memory_size(std::uint32_t symbol_size, std::uint32_t& persistent,
                                                       std::uint32_t& scratch, std::uint32_t& receiver)
{
    OZU_ELEMENT_LOG(debug, ' ', _code.block_decoder_name, "::get_decoder_max_memory_size");
    persistent = scratch = receiver = 0;
    return request_memory(symbol_size) && narrow(receiver_size(_memReq), receiver) &&
           narrow(with_slack(_memReq.decoderSizeWithoutScratch, _memReq), persistent) &&
           narrow(with_slack(_memReq.scratchSize, _memReq), scratch);
}

bool raptor_block_decoder::get_block_memory_sizes(std::uint32_t symbol_size, std::vector<std::uint32_t>& sizes)
{
    if (!request_memory(symbol_size))
        return false;
    sizes.clear();
    for (const std::int64_t size : {_memReq.blockSize, _memReq.secondBlockSize}) {
        if (size > 0 && !narrow(with_slack(size, _memReq), sizes.emplace_back()))
            return false;
    }
    return true;
}

bool raptor_block_decoder::initialize_code_block(const std::vector<std::uint8_t*>& buffers, std::uint32_t symbol_size)
{
    OZU_ELEMENT_LOG(debug, ' ', _code.block_decoder_name, "::initialize_code_block");
    if (_state != state::resolved) {
        OZU_ELEMENT_LOG(error, " ICB invalid state");
        return false;
    }
    const bool is_fast = _memoryMode == _code.high_speed_mode;
    if (is_fast && buffers.size() < 2) {
        OZU_ELEMENT_LOG(error, " ICB: insufficient storage for high speed mode");
        return false;
    }
    std::uint8_t* const block = buffers.empty() ? nullptr : wipe_and_align(buffers[0], _memReq.blockSize, _memReq);
    std::uint8_t* const work_block = is_fast ? wipe_and_align(buffers[1], _memReq.secondBlockSize, _memReq) : nullptr;

    OZU_ELEMENT_LOG(info, " raptor decoder prepare and initialize called");
    // As the preparation has finished, this only tells the library the real symbol size.
    if (_code.prepare(_decoderMemory.address, _k, symbol_size, nullptr, whole_per_mille) != 0) {
        OZU_ELEMENT_LOG(error, " Prepare returned an invalid value");
        return false;
    }
    if (!succeeded(_code.attach(_decoderMemory.address, block, work_block), "InitRcvBlock"))
        return false;
    OZU_ELEMENT_LOG(info, " raptor decoder prepare and initialize completed");
    _blockLocations = {block, work_block};
    return true;
}

bool raptor_block_decoder::decode_block(std::uint32_t step, std::uint32_t& remaining)
{
    OZU_ELEMENT_LOG(debug, ' ', _code.block_decoder_name, "::decode_block");
    remaining = 0;
    if (_state != state::resolved) {
        OZU_ELEMENT_LOG(error, " decode_block invalid state");
        return false;
    }
    OZU_ELEMENT_LOG(debug, " decode block called with: ", step);
    const int result = _code.recover_source(_decoderMemory.address, step);
    if (!succeeded(result, "RecoverSource"))
        return false;
    OZU_ELEMENT_LOG(info, " decode block executed with remaining: ", result);
    remaining = result;
    return true;
}

bool raptor_block_decoder::request_memory(std::uint32_t symbol_size)
{
    const int error = _code.request_memory(_k, symbol_size, maxSymbols(), _memoryMode, &_memReq);
    if (error != 0) {
        OZU_ELEMENT_LOG(error, " *** Error returned by ", _code.library_prefix,
                        "MemRequest: ", _code.error_string(error));
    }
    return error == 0;
}

bool raptor_block_decoder::succeeded(int result, const char* call) const
{
    if (result < 0)
        OZU_ELEMENT_LOG(error, " Error returned by ", _code.library_prefix, call, ": ", _code.error_string(result));
    return result >= 0;
}

bool raptor_block_decoder::aligned_alloc(aligned_memory& memory, std::uint64_t size)
{
    aligned_dealloc(memory);
    OZU_ELEMENT_LOG(debug, ' ', _code.decoder_name, " aligned_alloc size is ", with_slack(size, _memReq));
    memory.base = common::allocate_block(_allocator, with_slack(size, _memReq));
    if (!memory.base)
        return false;
    memory.address = aligned_within(memory.base.get(), _memReq);
    if (_code.traces_details) {
        OZU_ELEMENT_LOG(debug, ' ', _code.decoder_name, " aligned_alloc: a", memory.address,
                        " orig: ", memory.base.get());
    }
    return true;
}

void raptor_block_decoder::aligned_dealloc(aligned_memory& memory)
{
    if (memory.base && _code.traces_details) {
        OZU_ELEMENT_LOG(debug, ' ', _code.decoder_name, " aligned_dealloc: a", memory.address,
                        " orig: ", memory.base.get());
    }
    memory = {};
}

} // namespace fdc::fec
