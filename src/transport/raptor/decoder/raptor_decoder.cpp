/*
 * Drives the Raptor engine through the decoding of one block at a time, in memory that the caller
 * provides. The usual order is `TuR10DecMemRequest`, `TuR10DecInit`, `TuR10DecAddRcvSymbolIDs`,
 * `TuR10DecPrepare`, `TuR10DecInitRcvBlock` and `TuR10DecRecoverSource`, with `TuR10DecReset`
 * before the next block. Preparation builds schedules from symbol IDs alone; recovery then applies
 * them to the block's data. Both can be spread over several calls, each with a per mille budget,
 * and the state carries the progress between them. The mode decides where the systematic schedule
 * lives and whether there is a second block.
 */
#include "transport/raptor/decoder.h"
#include "transport/raptor/decoder/raptor_state.h"
#include "transport/raptor/r10/parameters.h"
#include "transport/raptor/r10/records.h"

#include <new>

using namespace tu;

namespace {

using state_type = TuR10DecState;

constexpr int version = r10::decoder_version;

/// The decoder memory's allowance for the state and for aligning the areas after it.
constexpr int state_allowance = 268;
// Up to three areas follow the state (`record`, `received`, `systematic`), and each may cost some
// padding. A state that outgrew the allowance would push the last area past the size the memory
// request reports, so the build stops instead.
static_assert(sizeof(state_type) + 3 * arena::alignment <= state_allowance);

constexpr bool is_mode(int mode)
{
    return in_range(mode, r10::mode_in_place, r10::mode_two_blocks);
}

// Sets up the systematic schedule for the IDs 0 to K - 1 without building it. In place this
// happens when K changes; with one schedule it happens during recovery, over the area of
// `received`.
int register_source_ids(state_type& state, int capacity)
{
    if (const int failure = TuInitSchedule(state.systematic, capacity, version))
        return state.note(failure);
    if (const int failure = TuAddESIs(state.systematic, 0, state.K))
        return state.note(failure);
    return state.note(TuSetSchedule(state.systematic, state.K));
}

int change_K(state_type& state, int K)
{
    state.K = state.padded_K = K;
    state.prepared = 0;
    return state.mode == r10::mode_in_place ? register_source_ids(state, K) : 0;
}

// The schedules are set up only while `prepared` is 0, so later calls continue the build. If all
// source symbols have arrived, nothing needs building and the preparation counts as complete at
// once.
int prepare(state_type& state, int K, int budget)
{
    if (K != state.K)
        if (const int failure = change_K(state, K))
            return failure;
    if (state.prepared == 0) {
        if (const int failure = TuSetSchedule(state.received, K))
            return state.note(failure);
        state.received_sources = TuGetNumberOfReceivedSourceSymbols(state.received);
        if (state.has_all_sources())
            return state.after_building(0, whole_task);
    }

    const int systematic_left = state.mode == r10::mode_in_place ? TuBuildSchedule(state.systematic, budget) : 0;
    if (systematic_left < 0)
        return state.fail(systematic_left);
    const int received_left = TuBuildSchedule(state.received, budget);
    // Both schedules got the same budget, so the one further behind sets the progress: with 40 and
    // 25 left, whole_task - 40 is recorded. A negative `received_left` is handled as a failure
    // before the progress is used.
    return state.after_building(received_left, whole_task - std::max(systematic_left, received_left));
}

// Uses the K and T that `TuR10DecPrepare` stored, so it has to come after that call. Clearing
// `recovered` makes recovery start from the beginning on the new block.
int attach(state_type& state, void* block, void* work_block)
{
    state.recovered = 0;
    const int size = TuGetBlockSize(state.capacity, state.T, version);
    if (size <= 0)
        return state.fail(size);
    if (const int failure = TuInitBlockParams(state.record, block, work_block, size, version))
        return state.note(failure);
    if (state.mode == r10::mode_two_blocks && block == work_block)
        return state.note(status::bad_memory);
    return state.note(TuSetBlockParams(state.record, state.K, state.T));
}

int recover(state_type& state, int per_mille)
{
    const bool two_blocks = state.mode == r10::mode_two_blocks;
    if (state.recovered == 0) {
        if (state.has_all_sources())
            return state.after_reordering(TuReOrderSourceBlock(state.record, state.received));
        // With one schedule, an earlier recovery has overwritten `received`, so the block cannot
        // be solved a second time until `TuR10DecReset` clears the flag. The test comes after the
        // reordering case, in which `received` is never overwritten.
        if (state.received_schedule_lost)
            return state.fail(status::mismatch);
        TuSetPrecomputationOption(state.record, state.best_option(two_blocks));
    }

    recovery_slice work(state, per_mille);
    const bool just_solved =
        work.run(0, block_solved_at, [&](int budget) { return TuBuildBlock(state.record, state.received, budget); });
    if (state.mode == r10::mode_one_schedule) {
        // Only the slice that finishes solving may register the source IDs. Doing so again in a
        // later slice would throw away the part of the systematic schedule already built.
        if (just_solved) {
            state.received_schedule_lost = true;
            if (const int failure = register_source_ids(state, state.capacity))
                return failure;
        }
        work.run(block_solved_at, source_phase_from,
                 [&](int budget) { return TuBuildSchedule(state.systematic, budget); });
    }
    work.run(source_phase_from, whole_task, [&](int budget) {
        return TuRecoverSourceBlock(state.record, two_blocks ? state.received : state.systematic, budget);
    });
    return work.result();
}

} // namespace

int TuR10DecMemRequest(int K, int T, int N, int mode, TuDecMemRequirement* requirement)
{
    if (!requirement)
        return error::null_requirement;
    // Cleared before any check, so a refused request leaves sizes of zero behind.
    requirement->blockSize = requirement->secondBlockSize = requirement->decoderSize = 0;
    N = requested_capacity(K, N, r10::max_capacity);
    if (const int refusal = check_request(K, r10::is_source_count(K), N, r10::max_capacity, T))
        return refusal;
    const int block_size = TuGetBlockSize(N, T, version);
    if (block_size <= 0)
        return error::invalid_block_size;
    if (!is_mode(mode))
        return error::unsupported_mode;

    const bool two_blocks = mode == r10::mode_two_blocks;
    requirement->blockSize = two_blocks ? i64{N} * T : block_size;
    requirement->secondBlockSize = two_blocks ? block_size : 0;
    // Adds up the areas that `TuR10DecInit` takes. Only the in-place mode has a second schedule,
    // sized for K. `TuR10DecInit` must therefore be given the same mode, and as N the
    // `maxReceivedSymbols` reported here, or its areas may not fit.
    requirement->decoderSize = state_allowance + TuGetBlockParamsSize(version) + TuGetScheduleSize(N, version) +
                               (mode == r10::mode_in_place ? TuGetScheduleSize(K, version) : 0);
    requirement->alignment = block_alignment;
    requirement->maxReceivedSymbols = N;
    return 0;
}

int TuR10DecInit(void* state, int mode, int N)
{
    if (!state)
        return error::null_state;
    if (!r10::is_capacity(N))
        return error::invalid_number_of_symbols;

    arena areas(state);
    state_type& decoder = *new (areas.take<state_type>(1)) state_type{};
    decoder.mode = mode;
    decoder.capacity = N;
    if (!is_mode(mode))
        return error::unsupported_mode;

    decoder.record = new (areas.take<TuBlockParams>(1)) TuBlockParams{};
    TuSetInplaceRecoveryFlag(decoder.record, mode == r10::mode_in_place);
    decoder.received = areas.take_sized<TuSchedule>(TuGetScheduleSize(N, version));
    // K is not known yet, so the in-place area is taken with size 0 and simply starts where the
    // others end. It has to stay the last one taken. In two-block mode the pointer remains null.
    if (mode != r10::mode_two_blocks)
        decoder.systematic = mode == r10::mode_in_place ? areas.take_sized<TuSchedule>(0) : decoder.received;
    if (const int failure = TuInitSchedule(decoder.received, N, version))
        return decoder.note(failure);
    // Signed last, so a state whose setup failed after it was built anew stays unsigned.
    sign(decoder.signature);
    return 0;
}

int TuR10DecReset(void* state)
{
    return with_state<state_type>(state, [](state_type& decoder) {
        decoder.begin_next_block();
        decoder.received_schedule_lost = false;
        TuResetBlockPct(decoder.record);
        return decoder.note(TuResetSchedulePct(decoder.received));
    });
}

int TuR10DecAddRcvSymbolIDs(void* state, int first_id, int count)
{
    return with_state<state_type>(state, [&](state_type& decoder) {
        if (count < 1)
            return error::invalid_symbol_count;
        // The last ID, first_id + count - 1, must stay below the limit: with a count of 10,
        // `first_id` may be at most the limit less 10. `placeholder_id` is exempt from the range.
        if (first_id != r10::placeholder_id && !in_range(first_id, 0, r10::symbol_id_limit - count))
            return error::invalid_symbol_id;
        return decoder.after_registering(TuAddESIs(decoder.received, first_id, count));
    });
}

int TuR10DecPrepare(void* state, int K, int T, int per_mille)
{
    return with_state<state_type>(state, [&](state_type& decoder) {
        if (const int refusal = decoder.check_prepare(K, r10::is_source_count(K), T, per_mille))
            return refusal;
        decoder.T = T;
        // After a complete preparation a further call only stores T; another K has no effect until
        // `TuR10DecReset`.
        return decoder.prepared == whole_task ? 0 : prepare(decoder, K, to_percent(per_mille));
    });
}

int TuR10DecInitRcvBlock(void* state, void* block, void* work_block)
{
    return with_state<state_type>(state, [&](state_type& decoder) {
        const bool two_blocks = decoder.mode == r10::mode_two_blocks;
        const int refusal = check_block_addresses(block, work_block, two_blocks);
        return refusal ? refusal : attach(decoder, block, two_blocks ? work_block : block);
    });
}

int TuR10DecRecoverSource(void* state, int per_mille)
{
    return with_state<state_type>(state, [&](state_type& decoder) {
        return is_per_mille(per_mille) ? recover(decoder, per_mille) : error::invalid_per_mille;
    });
}

int TuR10DecObtainSrcSymbolPosition(void* state, int source_index)
{
    return with_state<state_type>(state, [&](state_type& decoder) {
        if (!in_range(source_index, 0, decoder.K - 1))
            return error::invalid_symbol_id;
        return decoder.after_lookup(TuGetSourceSymbolPosition(decoder.received, source_index));
    });
}

const char* TuR10DecVersion()
{
    return "2.2.1.linux_arm64";
}

int TuR10DecEnableDMA(void*, const void*)
{
    return error::unsupported_mode;
}

int TuR10DecDisableDMA(void*)
{
    return error::unsupported_mode;
}
