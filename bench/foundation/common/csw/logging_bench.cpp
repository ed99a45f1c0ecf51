#include "foundation/common/csw/logging/logger.h"
#include "foundation/platform/android_log.h"

#include <benchmark/benchmark.h>

namespace {

/// A DEBUG statement under a logger at the given level. "evaluated" counts the strings built for its arguments.
void log_statement(benchmark::State& state)
{
    const auto former_sink = ozu::platform::set_log_sink([](int, std::string_view, std::string_view) {});
    const auto* const logger = csw::logging::get_logger("bench", static_cast<std::uint32_t>(state.range(0)));
    double evaluated = 0;
    const auto app_id = [&evaluated] {
        ++evaluated;
        return std::string("an application id that needs the heap");
    };
    for (auto _ : state)
        OZU_DEBUG(logger, "Scheduled timer for: ", state.range(0), " seconds for app: ", app_id());
    state.counters["evaluated"] = benchmark::Counter(evaluated, benchmark::Counter::kAvgIterations);
    ozu::platform::set_log_sink(former_sink);
}

BENCHMARK(log_statement)->ArgName("level")->Arg(csw::logging::level::info)->Arg(csw::logging::level::debug);

} // namespace
