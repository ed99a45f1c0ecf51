// The processor time of the calling thread, for tests that compare the cost of two inputs.
#pragma once

#include <time.h>

#include <initializer_list>
#include <string>

namespace ozu::test {

/// Seconds of processor time that the calling thread has used: what a busy machine's preemptions of it do not add
/// to, unlike the wall clock. Only work done on the calling thread counts.
inline double thread_processor_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

/// The least processor time that `work` took on the calling thread in `rounds` runs: the run that a busy machine
/// disturbed least.
template <typename Work>
double least_thread_seconds(int rounds, Work&& work)
{
    double least = 1e9;
    for (int round = 0; round < rounds; ++round) {
        const double begin = thread_processor_seconds();
        work();
        const double spent = thread_processor_seconds() - begin;
        least = spent < least ? spent : least;
    }
    return least;
}

/// Times `cost` at each of `sizes`, in order, and names the first size at which it took more than `ratio` times what
/// it took at the size before, plus `floor_seconds`, which a busy machine may add to a cost that does not grow. Empty
/// when none did. Each size is meant to double the one before; 1.5 suits an event that costs a logarithm of what is
/// held, 2.5 one that names every entry.
template <typename Cost>
std::string first_growing_size(std::initializer_list<unsigned> sizes, double floor_seconds, Cost&& cost,
                               double ratio = 1.5)
{
    double before = -1;
    for (const unsigned size : sizes) {
        const double now = cost(size);
        if (before >= 0 && now > ratio * before + floor_seconds)
            return std::to_string(size) + ": " + std::to_string(now) + " s after " + std::to_string(before) + " s";
        before = now;
    }
    return {};
}

} // namespace ozu::test
