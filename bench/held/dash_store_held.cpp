// The DASH store, holding the segments of a long time-shift buffer: one segment added, its information looked up, one
// opened, read and closed, the cleaning interval passing with nothing due, and another service of one segment
// stopping, against every segment held. Its bound is 16,384 segments, about nine hours of two-second segments of one
// representation.
#include "bench/held/held.h"
#include "foundation/common/csw/file.h"
#include "services/bc_dash_gateway/store/ddf_file_store.h"
#include "tests/support/bc_dash_gateway/fake_dash_store_gateway.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/manager/fake_component_access.h"
#include "tests/support/manager/recording_metrics.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "tests/support/platform_services/fake_http_client.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace ozu::bench::held {
namespace {

struct dash_store_held
{
    dash_store_held()
    {
        params.setDASHSegmentTTL(86'400);
        params.setSegmentCleaningInterval(5);
        manager.http_client = http;
        manager.metrics = metrics;
        store.init();
        store.createHttpClientCallback(&gateway);
        gateway.run(7);
    }

    /// Stores a segment of `service` named `n`.
    void add(std::size_t n, std::uint32_t service = 7)
    {
        const std::string name = "s" + std::to_string(service) + "_" + std::to_string(n) + ".m4s";
        const std::string path = csw::base::file::map_path("DashRoot/" + name, csw::base::file::MOUNT_RAM);
        csw::base::file::write_whole_file(path, "segment");
        ddf_file_info info(path, false);
        info.service = service;
        store.addFileToStore(uri(n, service), info);
    }

    static std::string uri(std::size_t n, std::uint32_t service = 7)
    {
        return "service_" + std::to_string(service) + "/h/s" + std::to_string(n) + ".m4s";
    }

    test::temp_storage storage;
    test::manual_clock clock;
    test::fake_params_manager params;
    std::shared_ptr<test::manual_loop> loop = test::manual_loop::create();
    std::shared_ptr<test::fake_http_client> http = std::make_shared<test::fake_http_client>();
    std::shared_ptr<test::recording_metrics> metrics = std::make_shared<test::recording_metrics>();
    test::fake_component_access manager;
    test::recording_component_callback reports;
    test::fake_dash_store_gateway gateway;
    ddf_file_store store{&manager, loop, &reports};
};

constexpr std::uint32_t other_service = 9;

subject dash_store_subject()
{
    subject s;
    s.bound = 16'384;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<dash_store_held>();
        for (std::size_t n = 0; n < entries; ++n)
            held->add(n);
        held->loop->run();
        return std::vector<event>{
            {"add_one", false, [held, entries](std::size_t i) { held->add(entries + i); }},
            {"file_info", false,
             [held, entries](std::size_t i) {
                 DDFFileInfo info{};
                 benchmark::DoNotOptimize(
                     held->store.DDF_getFileInfo(dash_store_held::uri(i % entries).c_str(), &info));
             }},
            {"open_read_close", false,
             [held, entries](std::size_t i) {
                 std::uint64_t handle = 0;
                 if (held->store.DDF_fopen(dash_store_held::uri(i % entries).c_str(), &handle) != 1)
                     return;
                 char buffer[16];
                 std::int32_t count = 0;
                 held->store.DDF_fread(handle, buffer, sizeof buffer, &count);
                 held->store.DDF_fclose(handle);
             }},
            {"cleaning_interval_passes", false, [held](std::size_t) { held->clock.advance(std::chrono::seconds(5)); }},
            // The stop's job, on the store's loop, takes the service's one segment.
            {"stop_other_service", false,
             [held](std::size_t) {
                 held->store.storage_cleanup_onstopservice(other_service);
                 held->loop->run();
             },
             [held](std::size_t i) { held->add(i, other_service); }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(dash_store, dash_store_subject);

} // namespace
} // namespace ozu::bench::held
