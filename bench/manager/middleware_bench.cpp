// The middleware as a whole, without a JVM.

#include "tests/support/system/middleware.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using ozu::OzuStateEnum;

constexpr double idle_percent_limit = 0.5;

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
    for (auto _ : state) {
        if (middleware.start() != OzuStateEnum::STARTED)
            return state.SkipWithError("the middleware did not start");
        state.PauseTiming();
        middleware.end_process();
        state.ResumeTiming();
    }
}
BENCHMARK(start_to_started)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

void idle(benchmark::State& state)
{
    constexpr auto span = 5s;
    ozu::test::middleware middleware;
    if (middleware.start() != OzuStateEnum::STARTED)
        return state.SkipWithError("the middleware did not start");
    middleware.settle();

    const std::clock_t before = std::clock();
    for (auto _ : state)
        std::this_thread::sleep_for(span);
    const double seconds_of_work = static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC;
    const double percent = 100 * seconds_of_work / span.count();
    state.counters["percent_of_a_core"] = percent;
    state.counters["resident_MB"] = resident_megabytes();
    if (percent >= idle_percent_limit)
        state.SkipWithError("the idle middleware uses too much processor time");
}
BENCHMARK(idle)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace
