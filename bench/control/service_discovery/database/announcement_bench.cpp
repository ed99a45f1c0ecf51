#include "bench/figure.h"
#include "control/service_discovery/database/sd_serviceDescription_database.h"
#include "foundation/vkosal/debug.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/service_discovery/parsed_announcement.h"

#include <benchmark/benchmark.h>

#include <ctime>

namespace {

using namespace ozu;

/// Ten times the services may take this many times as long.
constexpr double allowed_ratio = 15;

/// Every other service streams.
sd_fragment_list announcement_of(std::uint16_t count)
{
    std::vector<broadcaster::service> services;
    for (std::uint16_t number = 1; number <= count; ++number) {
        const auto make = number % 2 ? broadcaster::dash_service : broadcaster::file_service;
        services.push_back(make("service" + std::to_string(number), number));
    }
    return test::parsed_announcement(broadcaster::fragments_of(services));
}

/// The processor time of applying and persisting it twice: to an empty database, and as a repetition.
double seconds_to_apply(const sd_fragment_list& announcement, benchmark::State& state)
{
    sd_serviceDescriptionDatabase database;
    NotificationFlags flags;
    const std::clock_t start = std::clock();
    for (int round = 0; round < 2; ++round) {
        if (!database.update_service_description(announcement, flags))
            state.SkipWithError("the announcement was not persisted");
    }
    return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

/// Applies both sizes in turn, so that the machine's load weighs on them alike. The reported time is the larger's.
void apply_1000_services(benchmark::State& state)
{
    vkosal_dbg_lib_init();
    vkosal_dbg_set_level(VKOSAL_MSG_TYPE_FATAL);
    const test::temp_storage storage;
    const sd_fragment_list hundred = announcement_of(100);
    const sd_fragment_list thousand = announcement_of(1000);
    double small = 0;
    double large = 0;
    for (auto _ : state) {
        small += seconds_to_apply(hundred, state);
        const double seconds = seconds_to_apply(thousand, state);
        state.SetIterationTime(seconds);
        large += seconds;
    }
    state.counters["times_100_services"] = large / small;
    const double runs = static_cast<double>(state.iterations());
    ozu::bench::figure("announcement/apply_1000_services", 1e3 * large / runs, "ms", 1e3 * small / runs, "<=15x");
    if (large > allowed_ratio * small)
        state.SkipWithError("1,000 services take more than 15 times as long as 100");
}
BENCHMARK(apply_1000_services)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace
