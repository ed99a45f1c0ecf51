/*
 * Follows one block from its first symbol to its sorted buffer, and touches the symbols themselves
 * only in the last step. The variant _state leads the way: a set-up call starts the collecting,
 * add_fdp_header() notes each new ESI, and the K-th one freezes the order of arrival. resolve()
 * turns that order into a list of exchanges, initialize_receiver_block() names the buffer, and
 * repeated calls of decode_receiver_block() carry the exchanges out. Each state owns just the data
 * it needs, so a change of state frees what the one before held.
 */
#include "transport/fec/decoders/fec_nofecblockdecoder.h"

#include "foundation/common/csw/logging/base_event.h"
#include "transport/flute_client/interface/fdc_log_events.h"

#include <array>
#include <cstdlib>
#include <cstring>

namespace fdc::fec::compact_no_fec {

namespace {

constexpr std::uint32_t bookkeeping_bytes_per_symbol = 3;

/// The general heap, for the bookkeeping of blocks without a code, which takes nothing from the FEC pool.
class heap_allocator final : public common::memory_allocator_interface
{
public:
    void* allocate(std::size_t size) override { return size == 0 ? nullptr : std::calloc(size, 1); }
    void deallocate(void* pointer) override { std::free(pointer); }
};

const csw::base::shared_ptr<common::memory_allocator_interface>& heap()
{
    // Each table keeps a shared pointer to this one instance, so the allocator outlives the tables
    // even at program exit.
    static const csw::base::shared_ptr<common::memory_allocator_interface> heap =
        csw::base::make_shared<heap_allocator>();
    return heap;
}

/// The exchanges that sort the slots, given the ESI in each.
std::vector<std::uint16_t> plan_swaps(std::vector<std::uint16_t> esi_in_slot)
{
    // The values serve as indices, so each ESI from 0 to K - 1 must occur exactly once;
    // add_fdp_header() sees to that.
    std::vector<std::uint16_t> slot_of_esi(esi_in_slot.size());
    for (std::size_t slot = 0; slot < esi_in_slot.size(); ++slot)
        slot_of_esi[esi_in_slot[slot]] = static_cast<std::uint16_t>(slot);

    // Plays the exchanges through on the numbers alone: what lay in slot home moves to where ESI
    // home was. Arrivals 2, 0, 1 give the list 1, 2, 2: exchanging slots 0 and 1 leaves 0, 2, 1,
    // slots 1 and 2 then leave 0, 1, 2, and the last step is idle. An entry is final after its own
    // step, since later steps displace only higher ESIs.
    for (std::size_t home = 0; home < esi_in_slot.size(); ++home) {
        const std::uint16_t displaced = esi_in_slot[home];
        esi_in_slot[slot_of_esi[home]] = displaced;
        slot_of_esi[displaced] = slot_of_esi[home];
    }
    return slot_of_esi;
}

// Works through a fixed buffer on the stack, so no symbol size needs an allocation: 5000 bytes go
// as 2048, 2048 and 904. The two ranges must not overlap.
void swap_bytes(std::uint8_t* a, std::uint8_t* b, std::size_t size)
{
    std::array<std::uint8_t, 2048> aside;
    for (std::size_t done = 0; done < size; done += aside.size()) {
        const std::size_t count = std::min(aside.size(), size - done);
        std::memcpy(aside.data(), a + done, count);
        std::memcpy(a + done, b + done, count);
        std::memcpy(b + done, aside.data(), count);
    }
}

} // namespace

bool NoFECBlockDecoder::initialize_decoder(std::uint16_t sbn, std::uint32_t K)
{
    OZU_ELEMENT_LOG(debug, " NoFECBlockDecoder::initialize_decoder");
    if (!std::holds_alternative<NoFECDecoderInitStateClass>(_state))
        return false;
    _sbn = sbn;
    // Slots are numbered in 16 bits, and get_fraction_collected() divides by K.
    if (K == 0 || K > std::numeric_limits<std::uint16_t>::max())
        return false;
    _maxSymbols = K;
    NoFECDecoderCollectStateClass collecting;
    collecting.arrivalOrder.set_limit(heap(), static_cast<std::uint16_t>(K));
    _state = std::move(collecting);
    return true;
}

void NoFECBlockDecoder::set_up_like(const NoFECBlockDecoder& first, std::uint16_t sbn)
{
    // K is taken over without a check, because a block that is collecting has passed the one in
    // initialize_decoder().
    if (!std::holds_alternative<NoFECDecoderInitStateClass>(_state) || !first.is_collecting())
        return;
    _sbn = sbn;
    _maxSymbols = first._maxSymbols;
    NoFECDecoderCollectStateClass collecting;
    collecting.arrivalOrder.set_limit(heap(), static_cast<std::uint16_t>(_maxSymbols));
    _state = std::move(collecting);
}

void NoFECBlockDecoder::finalize_decoder()
{
    OZU_ELEMENT_LOG(debug, " NoFECBlockDecoder::finalize_decoder");
    csw::logging::log_event(common::fec_no_code_progress_event(_el_id, _sbn, _received, _discarded, _maxSymbols));
    // Frees the lists but not the symbol buffer, to which the block merely points. The counters
    // lie outside the state and stay readable.
    _state = finalized{};
}

bool NoFECBlockDecoder::add_fdp_header(std::uint16_t esi, bool& discarded)
{
    OZU_ELEMENT_LOG(debug, " NoFECBlockDecoder::add_fdp_header");
    discarded = true;
    auto* const collecting = std::get_if<NoFECDecoderCollectStateClass>(&_state);
    if (!collecting)
        return false;
    if (esi >= _maxSymbols) { // the sender's fault, which the agent tells of within a bound
        OZU_ELEMENT_LOG(debug, " NoFECDecoder received esi out of range");
        return false;
    }
    const esi_table::outcome outcome = collecting->arrivalOrder.insert(esi);
    if (outcome == esi_table::outcome::duplicate) {
        OZU_ELEMENT_LOG(debug, " duplicate symbol received: discarding");
        ++_discarded;
        return true;
    }
    // Not counted as discarded, and not in the table either, so the same symbol can still be
    // accepted if it comes again.
    if (outcome == esi_table::outcome::no_room) {
        OZU_ELEMENT_LOG(error, " no memory for the table of arrivals: discarding");
        return true;
    }

    discarded = false;
    ++_received;
    if (_received == _maxSymbols) {
        const esi_table& arrived = collecting->arrivalOrder;
        // The vector is complete before the assignment destroys the table it is read from. Every
        // ESI in it is below K and so fits 16 bits.
        _state = NoFECDecoderResolveStateClass{std::vector<std::uint16_t>(arrived.begin(), arrived.end())};
        csw::logging::log_event(common::fec_decoder_no_code_block_ready_event(_el_id, _sbn, _received, _discarded));
    }
    return true;
}

std::uint32_t NoFECBlockDecoder::get_fraction_collected() const
{
    // The missing share is rounded down, so the result is rounded up: 1 of 3 symbols gives 1000 -
    // 666 = 334. With 2999 of 3000 it is already 1000, so completeness must be read from
    // is_complete().
    if (is_collecting())
        return whole_per_mille - (_maxSymbols - _received) * whole_per_mille / _maxSymbols;
    if (!is_complete())
        return 0;
    OZU_ERROR(_logger, " NoFECBlockDecoder::get_fraction_collected returning 1000 as state is resolving");
    return whole_per_mille;
}

bool NoFECBlockDecoder::get_missing_symbols(esi_list& esis) const
{
    if (const auto* const collecting = std::get_if<NoFECDecoderCollectStateClass>(&_state)) {
        // The result comes in ascending order and is appended to whatever the caller's list
        // already holds.
        std::vector<bool> is_present(_maxSymbols);
        for (const std::uint32_t esi : collecting->arrivalOrder)
            is_present[esi] = true;
        for (std::uint32_t esi = 0; esi < _maxSymbols; ++esi) {
            if (!is_present[esi])
                esis.push_back(esi);
        }
    } else if (is_complete()) {
        OZU_ERROR(_logger, " NoFECBlockDecoder::get_missing_symbols state is reolving so no missing symbols");
    } else {
        return false;
    }
    OZU_DEBUG(_logger, " NoFECBlockDecoder::get_missing_symbols returns TRUE  listEsi.size(): ", esis.size());
    return true;
}

bool NoFECBlockDecoder::resolve()
{
    OZU_ELEMENT_LOG(debug, " NoFECBlockDecoder::resolve");
    auto* const resolving = std::get_if<NoFECDecoderResolveStateClass>(&_state);
    if (!resolving)
        return false;
    // The list is planned before the assignment destroys the order of arrival. A second call finds
    // another state and fails.
    _state = NoFECDecoderDecodeStateClass{plan_swaps(std::move(resolving->arrivalOrder))};
    return true;
}

bool NoFECBlockDecoder::get_decoder_total_memory(std::uint32_t symbol_size, std::uint32_t& persistent,
                                                 std::uint32_t& scratch, std::uint32_t& receiver) const
{
    OZU_ELEMENT_LOG(debug, " NoFECBlockDecoder::get_decoder_total_memory");
    // Answered only while symbols are still being collected. The product is formed in 64 bits,
    // since 65535 symbols of 70000 bytes exceed 32.
    if (!is_collecting() || !narrow(std::uint64_t{symbol_size} * _maxSymbols, receiver))
        return false;
    persistent = bookkeeping_bytes_per_symbol * _maxSymbols;
    scratch = 0;
    return true;
}

bool NoFECBlockDecoder::get_block_memory_sizes(std::uint32_t symbol_size, std::vector<std::uint32_t>& sizes) const
{
    OZU_ELEMENT_LOG(debug, " NoFECBlockDecoder::get_block_memory_sizes");
    sizes = {0};
    // Between the last symbol and resolve() there is no answer, and the caller is left with a
    // single 0.
    if (!is_collecting() && !std::holds_alternative<NoFECDecoderDecodeStateClass>(_state))
        return false;
    return narrow(std::uint64_t{symbol_size} * _maxSymbols, sizes[0]);
}

bool NoFECBlockDecoder::get_receiver_block_locations(std::vector<std::uint8_t*>& locations) const
{
    const auto* const decoding = std::get_if<NoFECDecoderDecodeStateClass>(&_state);
    if (!decoding)
        return false;
    // Null until initialize_receiver_block() has named the buffer.
    locations = {decoding->blockMemory};
    return true;
}

bool NoFECBlockDecoder::initialize_receiver_block(const std::vector<std::uint8_t*>& buffers, std::uint32_t symbol_size)
{
    OZU_ELEMENT_LOG(debug, " NoFECBlockDecoder::initialize_receiver_block");
    auto* const decoding = std::get_if<NoFECDecoderDecodeStateClass>(&_state);
    if (!decoding || buffers.empty())
        return false;
    decoding->blockMemory = buffers.front();
    decoding->symbolSize = symbol_size;
    // The exchanges start from the first again, so the buffer must hold the symbols in their order
    // of arrival, not partly sorted.
    decoding->progress = 0;
    return true;
}

bool NoFECBlockDecoder::decode_receiver_block(std::uint32_t step, std::uint32_t& remaining)
{
    OZU_ELEMENT_LOG(debug, " NoFECBlockDecoder::decode_receiver_block");
    remaining = 0;
    auto* const decoding = std::get_if<NoFECDecoderDecodeStateClass>(&_state);
    if (!decoding || !decoding->blockMemory)
        return false;

    // Rounded up, so that every call moves on by at least one symbol. K = 2500 and step 1 give 3
    // symbols, which leaves 2497 and a remaining of 998.
    const std::uint32_t share = ceil_div(std::clamp(step, 1U, whole_per_mille) * _maxSymbols, whole_per_mille);
    const std::uint32_t end = std::min(decoding->progress + share, _maxSymbols);
    // The exchanges are right only in this order, as each one counts on those before it; progress
    // carries the place over to the next call.
    while (decoding->progress < end)
        swapdatablocks(*decoding, decoding->progress++);

    // The caller takes 0 for the end, so a small rest must not be rounded down to it.
    if (end < _maxSymbols)
        remaining = std::max(1U, (_maxSymbols - end) * whole_per_mille / _maxSymbols);
    return true;
}

void NoFECBlockDecoder::swapdatablocks(const NoFECDecoderDecodeStateClass& decoding, std::size_t slot) const
{
    OZU_ELEMENT_LOG(debug, " NoFECBlockDecoder::swapdatablocks: ", _sbn);
    const std::size_t other = decoding.swapList[slot];
    const std::size_t size = decoding.symbolSize;
    // A symbol already at home must be skipped, because memcpy may not be given overlapping
    // ranges.
    if (other != slot)
        swap_bytes(decoding.blockMemory + slot * size, decoding.blockMemory + other * size, size);
}

} // namespace fdc::fec::compact_no_fec
