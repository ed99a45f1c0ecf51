/*
 * Holds the progress bookkeeping and argument checks that both decoders share. The `after_...`
 * methods take an engine result, update the progress and turn it into what the public call
 * returns. The free functions check requests and block addresses before any engine call relies on
 * them.
 */
#include "transport/raptor/decoder/state.h"

#include "transport/raptor/decoder.h"

namespace tu {

int decoder_state::after_registering(int result)
{
    return result == status::too_many_symbols ? error::too_many_symbols : note(result);
}

int decoder_state::after_building(int result, int percent_prepared)
{
    if (result == status::too_few_symbols) {
        // One short of complete, so the next call neither returns early nor sets up the schedules
        // again, but resumes the build.
        prepared = whole_task - 1;
        return error::insufficient_symbols;
    }
    if (result < 0)
        return fail(result, result == status::too_many_symbols ? error::too_many_symbols : error::internal);
    prepared = percent_prepared;
    return per_mille_after(prepared);
}

int decoder_state::after_reordering(int result)
{
    if (result == 0)
        recovered = whole_task;
    return note(result);
}

int decoder_state::after_lookup(int result)
{
    if (result == status::source_not_received)
        return error::source_not_received;
    return result < 0 ? fail(result) : result;
}

void decoder_state::begin_next_block()
{
    // With K at 0 the next preparation sees a changed K and starts the systematic schedule over.
    // After a complete preparation K is kept, so that work can be reused.
    if (prepared != whole_task) // the systematic schedule may be half built
        K = padded_K = 0;
    last_error = received_sources = prepared = recovered = 0;
}

int decoder_state::check_prepare(int new_K, bool K_is_valid, int new_T, int per_mille) const
{
    if (!K_is_valid || new_K > capacity)
        return error::invalid_number_of_symbols;
    if (!in_range(new_T, 1, max_symbol_size))
        return error::invalid_symbol_size;
    return is_per_mille(per_mille) ? 0 : error::invalid_per_mille;
}

int decoder_state::best_option(bool two_blocks) const
{
    // Deferred needs more than 70 percent of the sources: for K 100, 71 received qualify (710 >
    // 700) and 70 do not.
    return two_blocks && 10 * received_sources > 7 * K ? option::deferred : option::automatic;
}

int requested_capacity(int K, int N, int max_capacity)
{
    if (N != 0)
        return N;
    // K 1000 gives 1030 and K 2000 gives 2060. K has not been checked yet at this point, so the
    // product is taken in 64 bits.
    return K <= 1000 ? K + 30 : static_cast<int>(std::min<i64>(i64{K} * 103 / 100, max_capacity));
}

int check_request(int K, bool K_is_valid, int N, int max_capacity, int T)
{
    if (!K_is_valid || !in_range(N, K, max_capacity))
        return error::invalid_number_of_symbols;
    return in_range(T, 1, max_symbol_size) ? 0 : error::invalid_symbol_size;
}

int check_block_addresses(const void* block, const void* work_block, bool two_blocks)
{
    // With a single block, `block` is simply tested twice and `work_block` is never looked at.
    for (const void* address : {block, two_blocks ? work_block : block}) {
        if (!address)
            return error::null_block;
        if (reinterpret_cast<std::uintptr_t>(address) % block_alignment != 0)
            return error::not_aligned;
    }
    return 0;
}

} // namespace tu

int TuGetMaximumAlignment()
{
    return tu::block_alignment;
}

int TuDecErrorNumber(const void* state)
{
    // The untyped pointer is cast straight to the base, so `decoder_state` has to stay at the
    // start of both state types.
    return state ? static_cast<const tu::decoder_state*>(state)->last_error : tu::error::null_state;
}

int TuRQDecErrorNumber(const void* state)
{
    return TuDecErrorNumber(state);
}
