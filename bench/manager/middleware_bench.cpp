// The middleware as a whole, without a JVM.

#include "bench/figure.h"
#include "tests/support/system/middleware.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using ozu::OzuStateEnum;

// The text "<0.5" given with the figure below repeats this limit, so change both.
constexpr double idle_percent_limit = 0.5;

// The kernel gives statm in pages, the second number being the resident ones. Dividing by 1e6
// gives decimal megabytes: 10,000 pages of 4,096 bytes are 40.96.
double resident_megabytes()
{
    double mapped_pages = 0;
    double resident_pages = 0;
    std::ifstream("/proc/self/statm") >> mapped_pages >> resident_pages;
    return resident_pages * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

void start_to_started(benchmark::State& state)
{
    ozu::test::middleware middleware;
    std::chrono::duration<double, std::milli> starting{};
    for (auto _ : state) {
        const auto begun = std::chrono::steady_clock::now();
        if (middleware.start() != OzuStateEnum::STARTED)
            return state.SkipWithError("the middleware did not start");
        // Added up before the timing is paused, so that this sum, like the benchmark's own time,
        // leaves out the ending of the process that readies the object for its next start.
        starting += std::chrono::steady_clock::now() - begun;
        state.PauseTiming();
        middleware.end_process();
        state.ResumeTiming();
    }
    ozu::bench::figure("middleware/start_to_started", starting.count() / static_cast<double>(state.iterations()), "ms");
}
BENCHMARK(start_to_started)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

void idle(benchmark::State& state)
{
    // The percentage divides by a single span, so it holds only while the benchmark is registered
    // with one iteration.
    constexpr auto span = 5s;
    ozu::test::middleware middleware;
    if (middleware.start() != OzuStateEnum::STARTED)
        return state.SkipWithError("the middleware did not start");
    middleware.settle();

    const std::clock_t before = std::clock();
    for (auto _ : state)
        std::this_thread::sleep_for(span);
    // std::clock counts the processor time of all threads of the process, and the sleeping one
    // adds next to nothing. Over 5 s, 0.01 s of work is 0.2 percent; the limit is reached at 0.025
    // s.
    const double seconds_of_work = static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC;
    const double percent = 100 * seconds_of_work / span.count();
    state.counters["percent_of_a_core"] = percent;
    state.counters["resident_MB"] = resident_megabytes();
    ozu::bench::figure("middleware/idle_processor", percent, "%_of_a_core", ozu::bench::none, "<0.5");
    ozu::bench::figure("middleware/idle_resident", resident_megabytes(), "MB");
    // Checked last, so that the figures are recorded even when the limit is exceeded.
    if (percent >= idle_percent_limit)
        state.SkipWithError("the idle middleware uses too much processor time");
}
BENCHMARK(idle)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace
