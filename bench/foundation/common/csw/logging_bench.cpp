#include "bench/figure.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/platform/android_log.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <new>

namespace {

/// Heap allocations made by the calling thread. A plain counter, so that the other benchmarks pay next to nothing.
thread_local std::uint64_t allocations = 0;

} // namespace

void* operator new(std::size_t size)
{
    ++allocations;
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

// The replaced operator new takes its memory from malloc, so free is the matching release; GCC cannot see that.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}
#pragma GCC diagnostic pop

namespace {

/// A DEBUG statement under a logger at the given level. Per statement, "evaluated" counts the strings built for its
/// arguments, "allocations" the heap allocations, and "written" the lines that reached the log. Below the level all
/// three are 0.
void log_statement(benchmark::State& state)
{
    double written = 0;
    const auto former_sink =
        ozu::platform::set_log_sink([&written](int, std::string_view, std::string_view) { ++written; });
    const auto* const logger = csw::logging::get_logger("bench", static_cast<std::uint32_t>(state.range(0)));
    double evaluated = 0;
    const auto app_id = [&evaluated] {
        ++evaluated;
        return std::string("an application id that needs the heap");
    };
    double made = 0;
    for (auto _ : state) {
        const std::uint64_t before = allocations;
        OZU_DEBUG(logger, "Scheduled timer for: ", state.range(0), " seconds for app: ", app_id());
        made += static_cast<double>(allocations - before);
    }
    ozu::platform::set_log_sink(former_sink);

    state.counters["evaluated"] = benchmark::Counter(evaluated, benchmark::Counter::kAvgIterations);
    state.counters["allocations"] = benchmark::Counter(made, benchmark::Counter::kAvgIterations);
    state.counters["written"] = benchmark::Counter(written, benchmark::Counter::kAvgIterations);
    if (state.range(0) == csw::logging::level::info) {
        const double statements = static_cast<double>(state.iterations());
        ozu::bench::figure("log/below_level_evaluated", evaluated / statements, "per_statement", ozu::bench::none,
                           "=0");
        ozu::bench::figure("log/below_level_allocations", made / statements, "per_statement", ozu::bench::none, "=0");
    }
}

BENCHMARK(log_statement)->ArgName("level")->Arg(csw::logging::level::info)->Arg(csw::logging::level::debug);

} // namespace
