/*
 * Drives the RaptorQ engine in the same sequence as the Raptor decoder: request memory,
 * initialize, register received IDs, prepare, attach a block, recover, reset. K is padded to a K'
 * and schedules are sized by that, so `capacity` counts padding symbols as well as received ones.
 * In place there are two schedules, which take turns in one scratch area; with two blocks there is
 * only `received`. The scratch area is either part of the decoder memory or supplied by the caller
 * with each preparation call. Preparation and recovery advance in slices whose progress is kept in
 * the state.
 */
#include "transport/raptor/decoder.h"
#include "transport/raptor/decoder/state.h"
#include "transport/raptor/raptorq_engine.h"
#include "transport/raptor/rq/parameters.h"
#include "transport/raptor/rq/records.h"

#include <climits>
#include <new>

using namespace tu;

namespace {

// Whether preparation works in the decoder's own scratch area or in the caller's. The first
// accepted preparation decides, and `TuRQDecReset` does not undo it: a caller who brings scratch
// memory may have allocated only `decoderSizeWithoutScratch`, which has no room for the decoder's
// own.
enum class scratch_rule
{
    undecided,
    own,
    callers,
};

struct TuRQDecState : decoder_state
{
    signature_bytes signature;
    TuRQSchedule* systematic; ///< of the IDs 0 to K - 1; only in place
    TuRQSchedule* received;
    TuRQBlockParams* record;
    scratch_rule rule;
    void* scratch;       ///< the caller's, for the preparation under way
    u64 systematic_room; ///< bytes for `systematic`, which the K' of the memory request fills

    bool two_blocks() const { return mode == rq::mode_two_blocks; }
};

/// The decoder memory's allowance for the state and for aligning the areas after it.
constexpr int state_allowance = 220;
static_assert(sizeof(TuRQDecState) + arena::alignment <= state_allowance);

/// In place, the first half of a preparation builds the systematic schedule.
constexpr int systematic_built_at = 50;

constexpr bool is_mode(int mode)
{
    return mode == rq::mode_in_place || mode == rq::mode_two_blocks;
}

// Adopts a new K and restarts the preparation. The refusals come before anything is stored, so a K
// that is too large leaves the previous one in force. Asking whether the systematic build has
// finished is needed because a preparation also counts as complete when all sources arrived, in
// which case that schedule was never built.
int change_K(TuRQDecState& state, int K)
{
    const int padded_K = TuRQGetPaddedK(K, rq::version);
    if (padded_K > state.capacity)
        return state.note(status::bad_symbol_count);
    // A block larger than the memory was requested for would build its systematic schedule beyond the memory.
    if (!state.two_blocks() && u64(TuRQScheduleMemSize(padded_K, rq::version)) > state.systematic_room)
        return error::invalid_number_of_symbols;
    // Once it is complete, the systematic schedule serves every K of its K'. Until then it has the IDs of one.
    const bool reusable = padded_K == state.padded_K && (state.two_blocks() || state.systematic->build.finished());
    state.K = K;
    state.padded_K = padded_K;
    state.prepared = 0;
    if (reusable || state.two_blocks())
        return 0;
    if (const int failure = TuRQScheduleInit(state.systematic, padded_K, rq::version))
        return state.note(failure);
    return state.note(TuRQScheduleAddSymbolIDs(state.systematic, 0, K));
}

bool accept_scratch(TuRQDecState& state, void* scratch)
{
    // A preparation under way has its working data in the scratch area, so every slice must bring
    // the same pointer. Between preparations the caller may switch to another buffer, but not from
    // a buffer to null or back.
    if (state.prepared > 0)
        return scratch == state.scratch;
    const scratch_rule rule = scratch ? scratch_rule::callers : scratch_rule::own;
    if (state.rule != scratch_rule::undecided && state.rule != rule)
        return false;
    state.rule = rule;
    state.scratch = scratch;
    return true;
}

int set_up_schedules(TuRQDecState& state)
{
    void* scratch = state.scratch;
    if (!state.two_blocks()) {
        // The decoder's own scratch area begins right behind the systematic schedule at its size
        // for the current K', so its place moves with K' and is worked out at each setup.
        if (!scratch)
            scratch = reinterpret_cast<u8*>(state.systematic) + TuRQScheduleMemSize(state.padded_K, rq::version);
        if (const int failure = TuRQScheduleSetup(state.systematic, state.K, scratch))
            return state.note(failure);
    }
    return state.note(TuRQScheduleSetup(state.received, state.K, scratch));
}

/// The two schedules share the scratch area, so they are built one after the other.
int build_both_schedules(TuRQDecState& state, int budget)
{
    // Each schedule is half of the whole, so one percent of the budget is two percent of a
    // schedule, capped at all of it.
    const auto build_half = [&](TuRQSchedule* plan) {
        return TuRQScheduleBuild(plan, std::min(2 * budget, whole_task));
    };
    // Rounds up, so that work left over never disappears: 1 percent remaining counts as 1, and 49
    // is recorded instead of a finished 50.
    const auto halved = [](int percent) { return (percent + 1) / 2; };
    if (state.prepared < systematic_built_at) {
        const int remaining = build_half(state.systematic);
        if (remaining < 0)
            return state.fail(remaining);
        const int reached = systematic_built_at - halved(remaining);
        // What the first schedule did not use goes to the second. From 0 with a budget of 70, the
        // systematic schedule is finished, `reached` is 50 and 20 is left; `received` is then
        // built by 40 percent, and the 60 remaining give 100 - 30 = 70.
        budget -= reached - state.prepared;
        state.prepared = reached;
        if (remaining > 0 || budget <= 0)
            return per_mille_after(reached);
    }
    const int remaining = build_half(state.received);
    return state.after_building(remaining, whole_task - halved(remaining));
}

// A change of K comes before the scratch check because it sets `prepared` to 0. In the opposite
// order, a new K that arrives with a new buffer halfway through a preparation would be refused.
int prepare(TuRQDecState& state, int K, void* scratch, int budget)
{
    if (K != state.K)
        if (const int failure = change_K(state, K))
            return failure;
    if (!accept_scratch(state, scratch))
        return error::wrong_scratch_usage;
    if (state.prepared == 0) {
        if (const int failure = set_up_schedules(state))
            return failure;
        state.received_sources = TuRQScheduleCountSrc(state.received);
        if (state.has_all_sources())
            return state.after_building(0, whole_task);
    }
    if (!state.two_blocks())
        return build_both_schedules(state, budget);
    const int remaining = TuRQScheduleBuild(state.received, budget);
    return state.after_building(remaining, whole_task - remaining);
}

// Needs the K and T of an earlier preparation. The size is computed from `capacity`, as in the
// memory request, and not from the symbols that actually arrived.
int attach(TuRQDecState& state, void* block, void* work_block)
{
    state.recovered = 0;
    const i64 size = TuRQBlockMemSize(state.capacity, state.T, rq::version);
    if (size <= 0)
        return state.fail(static_cast<int>(size));
    if (const int failure = TuRQBlockInit(state.record, block, work_block, size, rq::version))
        return state.note(failure);
    if (state.two_blocks() && block == work_block)
        return state.note(status::bad_memory);
    return state.note(TuRQBlockSetup(state.record, state.K, state.T));
}

int recover(TuRQDecState& state, int per_mille)
{
    // The choice between reordering and solving, and the engine option, belong to the first slice
    // only; later slices continue from `recovered`.
    if (state.recovered == 0) {
        if (state.has_all_sources())
            return state.after_reordering(TuRQBlockReorderSource(state.record, state.received));
        TuRQBlockSetOption(state.record, state.best_option(state.two_blocks()));
    }
    recovery_slice work(state, per_mille);
    work.run(0, block_solved_at, [&](int budget) { return TuRQBlockSolve(state.record, state.received, budget); });
    work.run(source_phase_from, whole_task, [&](int budget) {
        return TuRQBlockRecoverSource(state.record, state.two_blocks() ? state.received : state.systematic, budget);
    });
    return work.result();
}

} // namespace

int TuRQDecMemRequest(int K, int T, int N, int mode, TuRQDecMemRequirement* requirement)
{
    if (!requirement)
        return error::null_requirement;
    TuRQDecMemRequirement& out = *requirement;
    out.blockSize = out.secondBlockSize = out.decoderSize = out.decoderSizeWithoutScratch = out.scratchSize = 0;
    N = requested_capacity(K, N, rq::max_capacity);
    if (const int refusal = check_request(K, rq::is_source_count(K), N, rq::max_capacity, T))
        return refusal;
    const int padded_K = TuRQGetPaddedK(K, rq::version);
    // The K' - K padding symbols take up room beside the received ones. For K 100, N 130 and a K'
    // of 101, the capacity is 131 and `maxReceivedSymbols` comes out as 131 - 1 = 130. If the
    // maximum cuts the capacity, fewer than N symbols are promised.
    const int capacity = std::min(N + padded_K - K, rq::max_capacity);
    const i64 block_size = TuRQBlockMemSize(capacity, T, rq::version);
    if (!in_range(block_size, 1, INT_MAX))
        return error::invalid_block_size;
    if (!is_mode(mode))
        return error::unsupported_mode;

    const bool two_blocks = mode == rq::mode_two_blocks;
    out.mode = mode;
    out.blockSize = two_blocks ? i64{capacity} * T : block_size;
    out.secondBlockSize = two_blocks ? block_size : 0;
    out.scratchSize = TuRQScratchMemSize(capacity, rq::version);
    // Kept apart from the scratch size so that a caller who always passes a scratch buffer can
    // allocate this much and no more. The systematic schedule is counted for the K' of this
    // request, which is why `change_K` later checks a larger one against the room.
    out.decoderSizeWithoutScratch = state_allowance + rq::block_record_size +
                                    TuRQScheduleMemSize(capacity, rq::version) +
                                    (two_blocks ? 0 : TuRQScheduleMemSize(padded_K, rq::version));
    out.decoderSize = out.decoderSizeWithoutScratch + out.scratchSize;
    out.alignment = block_alignment;
    out.maxReceivedSymbols = capacity - (padded_K - K);
    out.capacity = capacity;
    return 0;
}

// Takes the requirement as `TuRQDecMemRequest` filled it in: mode, capacity and the size without
// scratch must describe the memory behind `state`.
int TuRQDecInit(void* state, const TuRQDecMemRequirement* requirement)
{
    if (!state)
        return error::null_state;
    if (!requirement)
        return error::null_requirement;
    if (!rq::is_capacity(requirement->capacity))
        return error::invalid_number_of_symbols;

    arena areas(state);
    TuRQDecState& decoder = *new (areas.take<TuRQDecState>(1)) TuRQDecState{};
    decoder.mode = requirement->mode;
    decoder.capacity = requirement->capacity;
    if (!is_mode(decoder.mode))
        return error::unsupported_mode;

    decoder.record = new (areas.take_sized<TuRQBlockParams>(rq::block_record_size)) TuRQBlockParams{};
    TuRQBlockSetInPlace(decoder.record, !decoder.two_blocks());
    decoder.received = areas.take_sized<TuRQSchedule>(TuRQScheduleMemSize(decoder.capacity, rq::version));
    if (!decoder.two_blocks()) {
        // The size is left open because K is not known yet, so this must remain the last area
        // taken.
        decoder.systematic = areas.take_sized<TuRQSchedule>(0);
        const u64 before = areas.next() - static_cast<u8*>(state);
        // The sizes are unsigned, so the `min` makes the room 0, not a huge number, if the areas
        // before it already use up the total.
        decoder.systematic_room =
            requirement->decoderSizeWithoutScratch - std::min(before, requirement->decoderSizeWithoutScratch);
    }
    if (const int failure = TuRQScheduleInit(decoder.received, decoder.capacity, rq::version))
        return decoder.note(failure);
    // The signature is written only after the steps above have succeeded.
    sign(decoder.signature);
    return 0;
}

int TuRQDecReset(void* state)
{
    return with_state<TuRQDecState>(state, [](TuRQDecState& decoder) {
        decoder.begin_next_block();
        TuRQBlockReset(decoder.record);
        return decoder.note(TuRQScheduleReset(decoder.received));
    });
}

int TuRQDecAddRcvSymbolIDs(void* state, int first_id, int count)
{
    return with_state<TuRQDecState>(state, [&](TuRQDecState& decoder) {
        if (count < 1)
            return error::invalid_symbol_count;
        // The range leaves room for the whole run, so first_id + count - 1 stays below the limit.
        if (!in_range(first_id, 0, rq::symbol_id_limit - count))
            return error::invalid_symbol_id;
        return decoder.after_registering(TuRQScheduleAddSymbolIDs(decoder.received, first_id, count));
    });
}

int TuRQDecPrepareWithScratch(void* state, int K, int T, void* scratch, int per_mille)
{
    return with_state<TuRQDecState>(state, [&](TuRQDecState& decoder) {
        if (const int refusal = decoder.check_prepare(K, rq::is_source_count(K), T, per_mille))
            return refusal;
        decoder.T = T;
        // A finished preparation is left as it is: K and `scratch` are ignored then, and only T is
        // stored.
        return decoder.prepared == whole_task ? 0 : prepare(decoder, K, scratch, to_percent(per_mille));
    });
}

int TuRQDecPrepare(void* state, int K, int T, int per_mille)
{
    // Null selects the decoder's own scratch area, so the memory must have the full `decoderSize`.
    // A decoder that has already prepared with a caller's buffer answers `wrong_scratch_usage`.
    return TuRQDecPrepareWithScratch(state, K, T, nullptr, per_mille);
}

int TuRQDecInitRcvBlock(void* state, void* block, void* work_block)
{
    return with_state<TuRQDecState>(state, [&](TuRQDecState& decoder) {
        const int refusal = check_block_addresses(block, work_block, decoder.two_blocks());
        return refusal ? refusal : attach(decoder, block, decoder.two_blocks() ? work_block : block);
    });
}

int TuRQDecRecoverSource(void* state, int per_mille)
{
    return with_state<TuRQDecState>(state, [&](TuRQDecState& decoder) {
        return is_per_mille(per_mille) ? recover(decoder, per_mille) : error::invalid_per_mille;
    });
}

int TuRQDecObtainSrcSymbolPosition(void* state, int source_index)
{
    return with_state<TuRQDecState>(state, [&](TuRQDecState& decoder) {
        if (!in_range(source_index, 0, decoder.K - 1))
            return error::invalid_symbol_id;
        return decoder.after_lookup(TuRQScheduleSrcPosition(decoder.received, source_index));
    });
}
