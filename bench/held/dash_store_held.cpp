// The DASH store, holding the segments of a long time-shift buffer: one segment added, its information looked up, one
// opened, read and closed, the cleaning interval passing with nothing due and with ten segments due, the MPD replaced
// under its URI, an MPD's SAND file named, and another service of one segment stopping, against every segment held.
// Its bound is 43,200 segments, a day of two-second segments of one representation, which the longest segment life
// that the settings allow keeps. Beside it, an open and
// a close, a replacement of an open file and ten due segments going beside many files that players hold open, and a
// fallback fetch given up, and another service's stop, beside many given up before it. The open files' subject also
// names a SAND file for each MPD of the held service, and stops another service of one open segment and one SAND file.
// And a live SegmentList of 200 entries that slides by one at each MPD update, beside the URLs that it slid out before:
// one more update, and a player's request for a URL that it slid out and for one that it lists. And the MPDs of as
// many streaming services as the service database holds, against the events of one of them.
#include "bench/held/held.h"
#include "foundation/common/csw/file.h"
#include "services/bc_dash_gateway/interface/ddf_file_store_interface.h"
#include "services/bc_dash_gateway/store/dash_segment_listing.h"
#include "services/bc_dash_gateway/store/dash_storage_manager.h"
#include "services/bc_dash_gateway/store/dash_unicast_fallback.h"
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

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace ozu::bench::held {
namespace {

struct dash_store_held
{
    dash_store_held()
    {
        params.setDASHSegmentTTL(ttl);
        params.setSegmentCleaningInterval(5);
        manager.http_client = http;
        manager.metrics = metrics;
        store.init();
        store.createHttpClientCallback(&gateway);
        gateway.run(7);
    }

    /// Stores a segment of `service` named `n`; a `due` one arrived a time to live ago.
    void add(std::size_t n, std::uint32_t service = 7, bool due = false)
    {
        const std::string name = "s" + std::to_string(service) + "_" + std::to_string(n) + ".m4s";
        store_file(uri(n, service), name, service, due);
    }

    void store_file(const std::string& uri, const std::string& name, std::uint32_t service, bool due = false,
                    bool mpd = false)
    {
        const std::string path = csw::base::file::map_path("DashRoot/" + name, csw::base::file::MOUNT_RAM);
        csw::base::file::write_whole_file(path, "segment");
        ddf_file_info info(path, mpd);
        info.service = service;
        if (due)
            info.arrival.seconds -= ttl + 60;
        store.addFileToStore(uri, info);
    }

    static std::string uri(std::size_t n, std::uint32_t service = 7)
    {
        return "service_" + std::to_string(service) + "/h/s" + std::to_string(n) + ".m4s";
    }

    static constexpr std::int64_t ttl = 86'400;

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

/// A day of two-second segments: what the longest DASHSegmentTTL, 86,400 s, keeps of one representation.
constexpr std::size_t day_of_segments = 86'400 / 2;

/// Ten segments due, one job's worth, taken by the cleaning interval's run and its job on the store's loop.
event ten_due_going(const std::shared_ptr<dash_store_held>& held, std::size_t entries)
{
    return {"cleaning_with_ten_due", false,
            [held](std::size_t) {
                held->clock.advance(std::chrono::seconds(5));
                held->loop->run();
            },
            [held, entries](std::size_t i) {
                for (std::size_t n = 0; n < dash_storage_manager::entries_per_job; ++n)
                    held->add(2 * entries + i * dash_storage_manager::entries_per_job + n, 7, true);
            }};
}

subject dash_store_subject()
{
    subject s;
    s.bound = day_of_segments;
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
            ten_due_going(held, entries),
            // Its former file goes; each run writes a new one, as the MPD's update would.
            {"mpd_replaced", false,
             [held](std::size_t i) {
                 held->store_file("service_7/h/manifest.mpd", "manifest" + std::to_string(i) + ".mpd", 7);
             }},
            {"sand_file_named", false,
             [held](std::size_t i) {
                 held->store.addToMpdUriSandUriMap("service_7/h/m" + std::to_string(i) + ".mpd",
                                                   "service_7/h/s" + std::to_string(i) + ".sand");
             }},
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

/// The same bound of segments spread over the hundred services that the largest quota of concurrent streaming lets run,
/// each with its MPD: a player's GET of one segment and of one MPD of the service started last (open, size,
/// information, a read, the close, as the local server makes them), a segment added to it, and the stop of a service of
/// sixteen segments started beside them, against every service's segments.
subject dash_store_services_subject()
{
    subject s;
    constexpr std::uint32_t services = 100;
    constexpr std::uint32_t first = 100;
    s.bound = day_of_segments;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<dash_store_held>();
        for (std::uint32_t service = first; service < first + services; ++service) {
            held->gateway.run(service);
            held->store_file("service_" + std::to_string(service) + "/h/manifest.mpd",
                             "manifest" + std::to_string(service) + ".mpd", service, false, true);
        }
        // At least a segment of each service, at the smallest scales too.
        for (std::size_t n = 0; n < std::max<std::size_t>(entries, services); ++n)
            held->add(n, static_cast<std::uint32_t>(first + n % services));
        held->loop->run();
        const std::uint32_t last = first + services - 1;
        const auto get = [held](const std::string& uri) {
            std::uint64_t handle = 0;
            if (held->store.DDF_fopen(uri.c_str(), &handle) != 1)
                std::abort();
            std::uint64_t size = 0;
            held->store.DDF_ioctl(handle, DDF_IOCTL_FILE_SIZE, &size);
            DDFFileInfo info{};
            held->store.DDF_getFileInfo(uri.c_str(), &info);
            char buffer[16];
            std::int32_t count = 0;
            held->store.DDF_fread(handle, buffer, sizeof buffer, &count);
            held->store.DDF_fclose(handle);
        };
        return std::vector<event>{
            {"get_of_one_segment", false,
             [get, last, entries](std::size_t i) {
                 // A segment of the last service, which the fill gives every hundredth, the whole of them in turn.
                 const std::size_t held_by_last = std::max<std::size_t>(entries / services, 1);
                 const std::size_t n = services - 1 + services * (i % held_by_last);
                 get(dash_store_held::uri(n, last));
             }},
            {"get_of_one_mpd", false,
             [get, last](std::size_t) { get("service_" + std::to_string(last) + "/h/manifest.mpd"); }},
            {"add_one_of_one_service", false, [held, entries, last](std::size_t i) { held->add(entries + i, last); }},
            {"stop_of_one_service", false,
             [held](std::size_t i) {
                 const auto service = static_cast<std::uint32_t>(1'000 + i);
                 held->gateway.stop(service);
                 held->store.storage_cleanup_onstopservice(service);
                 held->loop->run();
             },
             [held](std::size_t i) {
                 const auto service = static_cast<std::uint32_t>(1'000 + i);
                 held->gateway.run(service);
                 for (std::size_t n = 0; n < 16; ++n)
                     held->add(n, service);
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(dash_store_services, dash_store_services_subject);

/// The MPD of service `service`, as the gateway stores it.
std::string mpd_uri(std::uint32_t service)
{
    return "service_" + std::to_string(service) + "/h/manifest.mpd";
}

/// As many streaming services as the service database holds, each with its MPD and one segment: a player's GET of one
/// MPD, one MPD replaced, a SAND file named for one, one service taken into broadcast and its segment requests counted
/// anew, the device leaving and regaining coverage, and the stop of one service, against every MPD held.
subject dash_store_mpds_subject()
{
    subject s;
    constexpr std::uint32_t first = 100;
    s.bound = 10'240;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<dash_store_held>();
        const auto fill_service = [held](std::uint32_t service, const std::string& version) {
            held->gateway.run(service);
            held->store_file(mpd_uri(service), "manifest" + std::to_string(service) + version + ".mpd", service, false,
                             true);
            held->add(0, service);
        };
        for (std::uint32_t n = 0; n < entries; ++n)
            fill_service(first + n, "");
        held->loop->run();
        const auto last = static_cast<std::uint32_t>(first + entries - 1);
        // From the last service down, another at each run.
        const auto nth = [last, entries](std::size_t i) { return static_cast<std::uint32_t>(last - i % entries); };
        return std::vector<event>{
            {"get_of_one_mpd", false,
             [held, nth](std::size_t i) {
                 const std::string uri = mpd_uri(nth(i));
                 std::uint64_t handle = 0;
                 if (held->store.DDF_fopen(uri.c_str(), &handle) != 1)
                     std::abort();
                 char buffer[16];
                 std::int32_t count = 0;
                 held->store.DDF_fread(handle, buffer, sizeof buffer, &count);
                 held->store.DDF_fclose(handle);
             }},
            {"mpd_replaced", false,
             [held, nth](std::size_t i) {
                 held->store_file(mpd_uri(nth(i)),
                                  "manifest" + std::to_string(nth(i)) + "v" + std::to_string(i) + ".mpd", nth(i), false,
                                  true);
             }},
            {"sand_file_named", false,
             [held, nth](std::size_t i) {
                 held->store.addToMpdUriSandUriMap(mpd_uri(nth(i)),
                                                   "service_" + std::to_string(nth(i)) + "/h/manifest.sand");
             }},
            {"service_in_broadcast_and_its_count_anew", false,
             [held, nth](std::size_t i) {
                 held->store.setServiceInBroadcast(nth(i), i % 2 == 0);
                 held->store.resetSegmentRequestCount(nth(i));
             }},
            // Told to the store once, as a state that each later request reads.
            {"coverage_lost_and_regained", false,
             [held](std::size_t) {
                 held->store.setBroadcastCoverage(true);
                 held->store.setBroadcastCoverage(false);
                 held->loop->run();
             }},
            // The stop's job, on the store's loop, takes the service's MPD and segment; each run's service is filled
            // again before the next.
            {"stop_of_one_service", false,
             [held, nth](std::size_t i) {
                 held->gateway.stop(nth(i));
                 held->store.storage_cleanup_onstopservice(nth(i));
                 held->store.serviceStopped(nth(i));
                 held->loop->run();
             },
             [held, nth, fill_service](std::size_t i) {
                 if (i != 0)
                     fill_service(nth(i - 1), "r" + std::to_string(i));
                 held->loop->run();
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(dash_store_mpds, dash_store_mpds_subject);

subject dash_store_open_files_subject()
{
    subject s;
    // No bound of its own: the handles of the players' connections, each of a few segments ahead.
    s.bound = 4'096;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<dash_store_held>();
        std::vector<std::uint64_t> handles(entries);
        for (std::size_t n = 0; n < entries; ++n) {
            held->add(n);
            held->store.DDF_fopen(dash_store_held::uri(n).c_str(), &handles[n]);
            held->store.addToMpdUriSandUriMap("service_7/h/m" + std::to_string(n) + ".mpd",
                                              "service_7/h/m" + std::to_string(n) + ".sand");
        }
        held->add(entries);
        held->gateway.run(other_service);
        held->loop->run();
        const std::string other = dash_store_held::uri(entries);
        auto stopped = std::make_shared<std::uint64_t>(0);
        return std::vector<event>{
            {"open_close_one", false,
             [held, other](std::size_t) {
                 std::uint64_t handle = 0;
                 if (held->store.DDF_fopen(other.c_str(), &handle) == 1)
                     held->store.DDF_fclose(handle);
             }},
            // A held file's entry replaced while it is open; its close then removes the former file.
            {"replace_open_then_close", false,
             [held, entries](std::size_t i) {
                 const std::size_t n = i % entries;
                 held->store_file(dash_store_held::uri(n), "r" + std::to_string(i) + ".m4s", 7);
                 std::uint64_t handle = 0;
                 held->store.DDF_fopen(dash_store_held::uri(n).c_str(), &handle);
                 held->store.DDF_fclose(handle);
             }},
            // Each of the ten is tested against the open files before it goes.
            ten_due_going(held, entries),
            // The stop force-closes the service's one handle, forgets its SAND file and, on the store's loop, takes
            // its segment; the player's close then finds the handle closed.
            {"stop_other_service", false,
             [held, stopped](std::size_t) {
                 held->store.storage_cleanup_onstopservice(other_service);
                 held->loop->run();
                 held->store.DDF_fclose(*stopped);
             },
             [held, stopped](std::size_t i) {
                 held->add(i, other_service);
                 held->store.DDF_fopen(dash_store_held::uri(i, other_service).c_str(), stopped.get());
                 held->store.addToMpdUriSandUriMap("service_9/h/m.mpd", "service_9/h/m.sand");
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(dash_store_open_files, dash_store_open_files_subject);

subject fallback_exchanges_subject()
{
    subject s;
    // A given-up fetch waits its span twice and ten seconds more: the fetches that a day's busiest players give up
    // within that time, at a few a second.
    s.bound = 4'096;
    s.fill = [](std::size_t entries) {
        struct exchanges_held
        {
            test::manual_clock clock;
            ucf_exchanges exchanges;
        };
        auto held = std::make_shared<exchanges_held>();
        const auto give_up = [held](std::uint32_t id, std::uint32_t service = 7) {
            UcfPendingRequest request;
            request.service = service;
            request.url = "http://origin/service_7/s" + std::to_string(id) + ".m4s";
            held->exchanges.add_pending(id, request);
            held->exchanges.wait(id, std::chrono::milliseconds(0));
        };
        for (std::size_t n = 1; n <= entries; ++n)
            give_up(static_cast<std::uint32_t>(n));
        const auto count = static_cast<std::uint32_t>(entries);
        return std::vector<event>{
            {"fetch_given_up", false,
             [give_up, count](std::size_t i) { give_up(count + 1 + static_cast<std::uint32_t>(i)); }},
            // Another service's stop, its one given-up fetch beside those of the service held.
            {"stop_other_service", false, [held](std::size_t) { held->exchanges.forget_service(9); },
             [give_up, count](std::size_t i) { give_up(count + 1'000'000 + static_cast<std::uint32_t>(i), 9); }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(dash_fallback_exchanges, fallback_exchanges_subject);

/// The URL of a SegmentList's `n`th entry; every one is as long as the others.
std::string sliding_url(std::size_t n)
{
    char number[16];
    std::snprintf(number, sizeof number, "%08zu", n);
    return std::string("http://o.example/live/b_") + number + ".m4s";
}

/// What an MPD lists whose SegmentList holds the 200 entries from the `first`th.
dash_listed_segments sliding_window(std::size_t first)
{
    constexpr std::size_t entries = 200;
    dash_listed_segments listed;
    for (std::size_t n = first; n < first + entries; ++n)
        listed.whole.insert(sliding_url(n));
    return listed;
}

subject dash_sliding_list_subject()
{
    subject s;
    // The URLs that earlier MPDs named whole and later ones slid out are held within the listing's room, which the
    // updates of a few hours fill.
    s.bound = dash_segment_listing::default_room / sliding_url(0).size();
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<dash_store_held>();
        auto first = std::make_shared<std::size_t>(0);
        // As the gateway's update does once its MPD is in place.
        const auto update = [held](dash_listed_segments listed) {
            held->store.setListedSegments(7, std::move(listed));
            held->store.listedSegmentsServed(7);
        };
        update(sliding_window(0));
        while (*first < entries)
            update(sliding_window(++*first));
        auto next = std::make_shared<dash_listed_segments>();
        return std::vector<event>{
            {"mpd_update_slides_its_list", false, [update, next](std::size_t) { update(std::move(*next)); },
             [first, next](std::size_t) { *next = sliding_window(++*first); }},
            {"slid_out_url_asked_for", false,
             [held, first, entries](std::size_t i) {
                 benchmark::DoNotOptimize(
                     held->store.lists_segment(7, sliding_url(*first - 1 - i % std::max<std::size_t>(entries, 1))));
             }},
            {"listed_url_asked_for", false,
             [held, first](std::size_t i) {
                 benchmark::DoNotOptimize(held->store.lists_segment(7, sliding_url(*first + i % 200)));
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(dash_sliding_list, dash_sliding_list_subject);

} // namespace
} // namespace ozu::bench::held
