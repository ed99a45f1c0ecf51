// The processor time of the calling thread, for tests that compare the cost of two inputs.
#pragma once

#include <time.h>

#include <algorithm>
#include <initializer_list>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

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

/// The least of what `few` and `many` give, each the seconds of one round, run in turns `rounds` times: a stretch of
/// a busy machine (a neighbour thrashing the shared cache, memory reclaimed on the thread's page faults) falls on the
/// turns of both, where timing the rounds of one and then those of the other can leave the whole stretch to one.
template <typename Few, typename Many>
std::pair<double, double> least_in_turns(int rounds, Few&& few, Many&& many)
{
    std::pair<double, double> least{1e9, 1e9};
    for (int round = 0; round < rounds; ++round) {
        least.first = std::min(least.first, static_cast<double>(few()));
        least.second = std::min(least.second, static_cast<double>(many()));
    }
    return least;
}

/// The least of what `round` gives at each of `sizes`, the seconds of one round at that size, run in turns `rounds`
/// times: what least_in_turns does for two sizes, for a row of them.
template <typename Size, typename Round>
std::vector<double> least_at_each_in_turns(int rounds, const std::vector<Size>& sizes, Round&& round)
{
    std::vector<double> least(sizes.size(), 1e9);
    for (int run = 0; run < rounds; ++run)
        for (std::size_t index = 0; index < sizes.size(); ++index)
            least[index] = std::min(least[index], static_cast<double>(round(sizes[index])));
    return least;
}

/// The least of each of the two seconds that `round` gives, two events timed on one state that it makes for itself,
/// over `rounds` runs: each run times both, so that a stretch of a busy machine falls on the runs of both.
template <typename Round>
std::pair<double, double> least_of_pairs(int rounds, Round&& round)
{
    std::pair<double, double> least{1e9, 1e9};
    for (int run = 0; run < rounds; ++run) {
        const std::pair<double, double> seconds = round();
        least.first = std::min(least.first, seconds.first);
        least.second = std::min(least.second, seconds.second);
    }
    return least;
}

/// Whether `attempt`, which times a comparison and says whether it held, holds at one of `tries` tries: a cost that
/// grows with what is held fails every try, where a busy machine disturbs one now and then.
template <typename Attempt>
bool holds_at_one_of(int tries, Attempt&& attempt)
{
    for (int tried = 0; tried < tries; ++tried)
        if (attempt())
            return true;
    return false;
}

/// What `costs_within` found: the least seconds of the smaller and the larger state at its last try, and whether the
/// larger stayed within its bound there. Printed as "LARGER s against SMALLER s".
struct compared_costs
{
    double smaller = 0;
    double larger = 0;
    bool within = false;
};

inline std::ostream& operator<<(std::ostream& out, const compared_costs& costs)
{
    return out << costs.larger << " s against " << costs.smaller << " s";
}

/// Times `smaller` and `larger`, each the seconds of one round beside its state, in turns `rounds` times, and takes
/// the least of each, at one of three tries, until the larger costs less than `ratio` times the smaller plus
/// `floor_seconds`: the comparison of every cost test that sets an event beside a small and a large state.
template <typename Smaller, typename Larger>
compared_costs costs_within(double ratio, double floor_seconds, Smaller&& smaller, Larger&& larger, int rounds = 3)
{
    compared_costs costs;
    costs.within = holds_at_one_of(3, [&] {
        std::tie(costs.smaller, costs.larger) = least_in_turns(rounds, smaller, larger);
        return costs.larger < ratio * costs.smaller + floor_seconds;
    });
    return costs;
}

/// Times `cost` at each of `sizes`, in order, and names the first size at which it took more than `ratio` times what
/// it took at the size before, plus `floor_seconds`, which a busy machine may add to a cost that does not grow. Empty
/// when none did. A size that seems to grow is timed again, twice at most, and named only if it grows at each: a cost
/// that grows does so every time, a busy machine's stretch now and then. `cost` is called again with the same size,
/// so one that fills what is held up to the size it is given must add nothing the second time. Each size is meant to
/// double the one before; 1.5 suits an event that costs a logarithm of what is held, 2.5 one that names every entry.
template <typename Cost>
std::string first_growing_size(std::initializer_list<unsigned> sizes, double floor_seconds, Cost&& cost,
                               double ratio = 1.5)
{
    double before = -1;
    for (const unsigned size : sizes) {
        double now = cost(size);
        const auto grows = [&] { return before >= 0 && now > ratio * before + floor_seconds; };
        for (int again = 0; again < 2 && grows(); ++again)
            now = std::min(now, static_cast<double>(cost(size)));
        if (grows())
            return std::to_string(size) + ": " + std::to_string(now) + " s after " + std::to_string(before) + " s";
        before = now;
    }
    return {};
}

} // namespace ozu::test
