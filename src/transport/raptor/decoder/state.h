#pragma once

// What the two decoders share. The decoder memory is the state, the block record, and then the schedules.

#include "transport/raptor/constants.h"
#include "transport/raptor/status.h"
#include "transport/raptor/support/slice.h"

#include <algorithm>
#include <cstddef>

namespace tu {

constexpr char signature_text[] = "KORVELINDECODER";
using signature_bytes = char[sizeof signature_text - 1];

// Per cent of a recovery
constexpr int block_solved_at = 40;
constexpr int source_phase_from = 65;

struct decoder_state
{
    int mode;
    int last_error; ///< an engine status
    int K;
    int padded_K;
    int received_sources; ///< as counted when the preparation began
    int capacity;
    int T;
    int prepared;  ///< per cent
    int recovered; ///< per cent

    /// Keeps a failure of the engine, and returns the result as it is.
    int note(int result)
    {
        if (result < 0)
            last_error = result;
        return result;
    }

    /// Keeps a failure of the engine, and returns the public number for it.
    int fail(int status, int number = error::internal)
    {
        last_error = status;
        return number;
    }

    // What the caller is told for a result of the engine
    int after_registering(int result);
    int after_building(int result, int percent_prepared);
    int after_reordering(int result);
    int after_lookup(int result);

    void begin_next_block();
    int check_prepare(int K, bool K_is_valid, int T, int per_mille) const;
    bool has_all_sources() const { return received_sources == K; }

    /// With most source symbols received, it is cheaper to complete only those that must be generated.
    int best_option(bool two_blocks) const;
};

/// Each code has its signature in a place of its own, so that neither takes the other's state.
template <class State>
int check_state(const void* memory)
{
    if (!memory)
        return error::null_state;
    // Compared by hand, so that the library calls nothing outside it but memset and memmove.
    const auto& signature = static_cast<const State*>(memory)->signature;
    for (std::size_t i = 0; i < sizeof signature; ++i)
        if (signature[i] != signature_text[i])
            return error::not_initialized;
    return 0;
}

/// Runs `call` on the state if it is one.
template <class State, class Call>
int with_state(void* memory, Call call)
{
    const int refusal = check_state<State>(memory);
    return refusal ? refusal : call(*static_cast<State*>(memory));
}

inline void sign(signature_bytes& signature)
{
    std::copy_n(signature_text, sizeof signature, signature);
}

/// The capacity for a request of N, where 0 asks for the default.
int requested_capacity(int K, int N, int max_capacity);

int check_request(int K, bool K_is_valid, int N, int max_capacity, int T);
int check_block_addresses(const void* block, const void* work_block, bool two_blocks);

constexpr bool is_per_mille(int per_mille)
{
    return in_range(per_mille, 1, 1000);
}

constexpr int to_percent(int per_mille)
{
    return ceil_div(per_mille, 10);
}

constexpr int per_mille_after(int percent_done)
{
    return 10 * (whole_task - percent_done);
}

/// One call's share of a recovery, whose phases are tasks of the engine.
class recovery_slice
{
public:
    recovery_slice(decoder_state& state, int per_mille) : _state(state), _budget(to_percent(per_mille)) {}

    /// If it is this phase's turn, calls `task(budget)`, which returns the per cent of the phase still to do.
    /// Returns whether that ended the phase.
    template <class Task>
    bool run(int begin, int end, Task task)
    {
        if (_budget <= 0 || _state.recovered >= end)
            return false;
        const int remaining = task(std::min<int>(whole_task, ceil_div(whole_task * _budget, end - begin)));
        _budget = remaining == 0 ? _budget - (end - _state.recovered) : 0;
        if (remaining < 0)
            _failure = _state.fail(remaining);
        else
            _state.recovered = begin + (end - begin) * (whole_task - remaining) / whole_task;
        return remaining == 0;
    }

    int result() const { return _failure ? _failure : per_mille_after(_state.recovered); }

private:
    decoder_state& _state;
    int _budget;
    int _failure = 0;
};

} // namespace tu
