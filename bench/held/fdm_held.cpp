// The file delivery manager of one app, holding the files in download of a day's session of small files, each of
// long URI, every tenth waiting for repair: one new file announced, one completed, one that waits for repair, the
// app's look-ups of one file, the end of one file's schedule (which tells its progress monitor), and the app's list of
// the files it captures, against every file that waits; a small app's list of its files beside another app's; a
// capture start in the app's own service beside the files of both; a new app's capture of a folder of another app's
// stored files, which names them all; and an app's list of its files, and its capture on
// the whole of its service, and its join of a running capture of the whole of it, beside its own many files; and an
// app's join of one folder beside its many capture requests; and the next event of the app's paths beside many files
// or paths that share their FDT expiries; and a notice that a file is unavailable against the open rounds of such
// notices of its service; and the pool's answers for rides, and a session's start and deletion, against every ride
// that waits for its pair.
#include "bench/held/held.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "services/file_delivery/manager/mgmnt_pimpl.h"
#include "services/file_delivery/manager/unavailable_rounds.h"
#include "services/file_delivery/store/storage_manager.h"
#include "tests/support/file_delivery/fake_file_session_scheduler.h"
#include "tests/support/file_delivery/fake_pool.h"
#include "tests/support/file_delivery/recording_fdm_notifications.h"
#include "tests/support/file_delivery/recording_fdm_owner.h"
#include "tests/support/flute_client/fake_delivery_client.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "tests/support/service_manager/fake_service_manager.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ozu::bench::held {
namespace {

constexpr std::uint32_t news = 7;
constexpr std::uint32_t weather = 8;

/// The manager has no bound of its own on the files in download: a day's session of 16,384 small files.
constexpr std::size_t day_of_files = 16'384;

/// URIs of a provider's deep folders, that share a long folder and differ at their end.
std::string uri_of(std::size_t n)
{
    return "news/" + std::string(1000, 'f') + "/item-" + std::to_string(n) + ".bin";
}

element_info object(std::size_t n)
{
    element_info element;
    element._handle = static_cast<std::uint32_t>(100 + n);
    element._tsi = 5;
    element.toi_list = {element._handle};
    return element;
}

/// What a manager works between: fakes on a manual loop, over a fresh storage and its file-delivery storage.
struct fdm_surroundings
{
    test::temp_storage storage;
    test::fake_params_manager params;
    test::manual_clock clock;
    std::shared_ptr<test::manual_loop> loop = test::manual_loop::create();
    std::shared_ptr<test::fake_service_manager> services = std::make_shared<test::fake_service_manager>();
    std::shared_ptr<test::fake_file_session_scheduler> scheduler =
        std::make_shared<test::fake_file_session_scheduler>();
    std::shared_ptr<test::fake_delivery_client> client = std::make_shared<test::fake_delivery_client>();
    std::shared_ptr<test::recording_fdm_notifications> reception =
        std::make_shared<test::recording_fdm_notifications>();
    std::shared_ptr<test::recording_fdm_notifications> consumption =
        std::make_shared<test::recording_fdm_notifications>();
    std::shared_ptr<storage_manager> store = create_storage(STORAGE_KIND_FILE_DELIVERY);
};

/// One app's manager of a news session that runs, between fakes, over a fresh storage, on a manual loop; on the app's
/// own temporary files where `lent` is set.
struct fdm_held : fdm_surroundings
{
    explicit fdm_held(bool lent = false)
    {
        services->describe_service = [](std::uint32_t id, download_service_description_type& description) {
            description._service_id = static_cast<std::int32_t>(id);
            description._serviceType = 1;
            return true;
        };
        scheduler->without_carousels = {news};
        fdm = manager_of(owner, lent ? csw::base::file::MOUNT_DESCRIPTOR : csw::base::file::MOUNT_INTERNAL);
        fdm->auto_capture(news, "news", handle, 1, {}, true, false, 0);
        session().startSession(news, false, 1);
        loop->run();
    }
    ~fdm_held()
    {
        fdm.reset();
        loop->run();
    }

    /// A manager of the app that `app` owns, on these surroundings and this pool.
    std::shared_ptr<mgmnt_pimpl> manager_of(const std::shared_ptr<test::recording_fdm_owner>& app,
                                            csw::base::file::mount_type mount)
    {
        auto made = std::make_shared<mgmnt_pimpl>(services, scheduler, client, loop, reception, "FD_Gateway", store,
                                                  consumption);
        made->init("appRoot", mount, app, false, {});
        made->set_file_desc_pool_mgr(pool);
        return made;
    }

    template <typename Table>
    static auto latest_of(const Table& table)
    {
        return table.rbegin()->second.subscriber;
    }
    SessionScheduleNotificationInterface& session() { return *latest_of(scheduler->session_subscribers); }
    FileScheduleNotificationInterface& files() { return *latest_of(scheduler->file_subscribers); }

    /// The file's FDT comes, and its capture is asked: its handle.
    std::uint32_t announce(std::size_t n)
    {
        client->announce(client->monitors.begin()->first, object(n), uri_of(n), 5, "text/plain");
        loop->run();
        return client->captures.rbegin()->first;
    }

    void repair_wait(std::uint32_t capture)
    {
        client->fail(capture, fdc::error_code::repair_pending);
        loop->run();
    }

    void complete(std::uint32_t capture, std::size_t n)
    {
        const std::string path = storage.path("scratch-" + std::to_string(n));
        std::ofstream(path) << "hello";
        client->complete(capture, path, 5, "text/plain");
        loop->run();
    }

    /// What the fakes keep of each call goes, so that a run weighs what the manager holds alone.
    void forget_calls()
    {
        owner->take();
        reception->take();
        client->progress_requests.clear();
    }

    std::shared_ptr<test::fake_pool> pool = std::make_shared<test::fake_pool>();
    std::shared_ptr<test::recording_fdm_owner> owner = std::make_shared<test::recording_fdm_owner>();
    std::shared_ptr<mgmnt_pimpl> fdm;
    std::uint64_t handle = 0;
    std::vector<std::uint32_t> captures; ///< of the files of the fill, by number
};

subject fdm_pending_subject()
{
    subject s;
    s.bound = day_of_files;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<fdm_held>();
        for (std::size_t n = 0; n < entries; ++n) {
            held->captures.push_back(held->announce(n));
            if (n % 10 == 0)
                held->repair_wait(held->captures.back());
            if (n % 256 == 0)
                held->forget_calls();
        }
        held->forget_calls();
        // The events that name files of the fill take them from its latest down, which a walk in the order of
        // arrival finds last. The new files' runs come before the completions, which complete them, so that the fill
        // stays as it was; and after the ends of file schedules, which each end the last schedule that runs.
        const auto latest = [entries](std::size_t i) { return entries - 1 - (2 * i) % entries; };
        auto fresh = std::make_shared<std::vector<std::uint32_t>>();
        auto answer = std::make_shared<std::vector<captured_file_entry>>();
        return std::vector<event>{
            {"repair_wait", false,
             [held, latest](std::size_t i) {
                 held->forget_calls();
                 held->repair_wait(held->captures[latest(i)]);
             }},
            {"look_up_one", false,
             [held, latest](std::size_t i) {
                 held->forget_calls();
                 const std::string uri = uri_of(latest(i));
                 held->fdm->is_file_pending(news, uri);
                 std::uint64_t time = 0;
                 held->fdm->fdm_get_next_schedule_event(news, uri, time);
             }},
            // The schedule of a file that waits starts and ends: its progress monitor hears the end.
            {"progress_at_file_end", false,
             [held, latest](std::size_t i) {
                 held->forget_calls();
                 const std::string uri = uri_of(latest(i) - 1);
                 held->files().startFile(news, uri, "");
                 held->files().stopFile(news, uri);
                 held->loop->run();
             }},
            {"new_file", false,
             [held, entries, fresh](std::size_t i) {
                 held->forget_calls();
                 held->files().startFile(news, uri_of(entries + i), "");
                 fresh->push_back(held->announce(entries + i));
             }},
            {"completion", false,
             [held, entries, fresh](std::size_t i) {
                 held->forget_calls();
                 held->complete((*fresh)[i], entries + i);
             }},
            // Until the list is handed over: its release is the caller's, once it has served it. An app lists its
            // files seldom, so that each list finds what it reads out of the caches.
            {"captured_file_list", true, [held, answer](std::size_t) { held->fdm->get_captured_file_list(*answer); },
             [answer](std::size_t) {
                 std::vector<captured_file_entry>().swap(*answer);
                 leave_caches_cold();
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(fdm_pending, fdm_pending_subject);

/// The elements of a file of the news session, stored for `app` in the mode given, at `path` or else its own URI.
add_element_params stored_file(std::size_t n, const std::string& app, std::uint32_t mode, const std::string& path = {})
{
    add_element_params params;
    params.path = path.empty() ? uri_of(n) : path;
    params.eid = object(n);
    params.eid._md5 = "md5-" + std::to_string(n);
    params.storage_location = "FDRoot/" + params.path;
    params.file_size = 5;
    params.download_mode = mode;
    params.service_id = news;
    params.content_type = "text/plain";
    params.calculated_md5 = params.eid._md5;
    params.app_instance_id = app;
    return params;
}

constexpr std::size_t small_app_files = 16;

/// A folder of the news session that one join names, of one file.
std::string joined_folder(std::size_t i)
{
    return "news/joined-" + std::to_string(i) + "/";
}

/// A manager whose element table evicts none of the files that a fill stores in it.
std::shared_ptr<fdm_held> with_unbounded_table()
{
    auto held = std::make_shared<fdm_held>();
    held->params.setMetEntriesSizeCleanUpThreshold(1u << 20);
    return held;
}

/// A small app of a few stored files of the news session, beside another app that stored the session's files and has
/// acknowledged none of them: the small app's list of its captured files, its capture start in a service of no
/// stored file, and its join of a running capture of one folder, against the other app's files.
subject fdm_beside_another_app_subject()
{
    subject s;
    s.bound = day_of_files;
    s.fill = [](std::size_t entries) {
        auto held = with_unbounded_table();
        const csw::base::shared_ptr<met_interface> table = held->store->get_met();
        {
            const met_batch writes(table.get());
            for (std::size_t n = 0; n < entries; ++n)
                table->add_element(stored_file(n, "otherApp", DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED));
            for (std::size_t n = 0; n < small_app_files; ++n)
                table->add_element(stored_file(entries + n, held->owner->get_app_instance_id(),
                                               n % 2 == 0 ? DOWNLOAD_MODE_BACKGROUND : DOWNLOAD_MODE_FOREGROUND));
        }
        held->forget_calls();
        auto weather_handle = std::make_shared<std::uint64_t>(0);
        return std::vector<event>{
            {"small_apps_captured_file_list", false,
             [held](std::size_t) {
                 held->fdm->get_captured_file_list();
                 held->forget_calls();
             }},
            // The small app's capture in a service of no stored file looks for the files stored for it before.
            {"capture_start_in_another_service", false,
             [held, weather_handle](std::size_t) {
                 held->fdm->auto_capture(weather, "weather", *weather_handle, 1, {}, false, false, 0);
                 held->loop->run();
             },
             [held, weather_handle](std::size_t) {
                 if (*weather_handle != 0)
                     held->fdm->cancel_capture(*weather_handle, false);
                 held->loop->run();
                 held->forget_calls();
             }},
            // The small app joins a running capture of a folder of its own service: the one file that it captured
            // there in the background is told again and marked listed, and the change stored.
            {"small_apps_join_on_a_path", false,
             [held](std::size_t i) { held->fdm->get_captured_files_on_path(news, joined_folder(i)); },
             [held, table, entries](std::size_t i) {
                 table->add_element(stored_file(2 * entries + i, held->owner->get_app_instance_id(),
                                                DOWNLOAD_MODE_BACKGROUND, joined_folder(i) + "a.bin"));
                 held->forget_calls();
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(fdm_beside_another_app, fdm_beside_another_app_subject);

/// Another app's stored files of the news session, each on disk: a new app's capture of the session's folder, which
/// links it to each of them and tells it of each.
subject fdm_new_app_beside_stored_files_subject()
{
    subject s;
    s.bound = day_of_files;
    s.fill = [](std::size_t entries) {
        auto held = with_unbounded_table();
        // Each file on disk, as the capture tells the new app only of files it can open.
        const csw::base::shared_ptr<met_interface> table = held->store->get_met();
        const auto kept = [&held](std::size_t n) {
            add_element_params file = stored_file(n, "otherApp", DOWNLOAD_MODE_FOREGROUND);
            file.path = "news/item-" + std::to_string(n) + ".bin";
            file.storage_location = held->storage.path("kept/item-" + std::to_string(n) + ".bin");
            test::write_file(file.storage_location, "hello");
            return file;
        };
        {
            const met_batch writes(table.get());
            for (std::size_t n = 0; n < entries; ++n)
                table->add_element(kept(n));
        }
        held->forget_calls();
        struct newcomer
        {
            std::shared_ptr<test::recording_fdm_owner> owner;
            std::shared_ptr<mgmnt_pimpl> fdm;
        };
        auto current = std::make_shared<newcomer>();
        return std::vector<event>{
            {"new_apps_capture", true,
             [held, current](std::size_t) {
                 std::uint64_t handle = 0;
                 current->fdm->auto_capture(news, "news", handle, 1, {}, true, true, 0);
             },
             [held, current](std::size_t i) {
                 if (current->fdm)
                     current->fdm.reset();
                 held->loop->run();
                 current->owner = std::make_shared<test::recording_fdm_owner>("newcomer" + std::to_string(i));
                 current->fdm = held->manager_of(current->owner, csw::base::file::MOUNT_INTERNAL);
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(fdm_new_app_beside_stored_files, fdm_new_app_beside_stored_files_subject);

/// The app's own service holding as many of another app's files as of its own, already linked: its capture start on a
/// folder of one file of the other app, which it links, against them.
subject fdm_own_service_subject()
{
    subject s;
    s.bound = day_of_files;
    s.fill = [](std::size_t entries) {
        auto held = with_unbounded_table();
        const csw::base::shared_ptr<met_interface> table = held->store->get_met();
        const auto folder_of = [](std::size_t i) { return "news/extra-" + std::to_string(i); };
        {
            const met_batch writes(table.get());
            for (std::size_t n = 0; n < entries; ++n) {
                table->add_element(stored_file(n, "otherApp", DOWNLOAD_MODE_FOREGROUND));
                table->add_element(
                    stored_file(entries + n, held->owner->get_app_instance_id(), DOWNLOAD_MODE_FOREGROUND));
            }
        }
        held->forget_calls();
        auto folder = std::make_shared<std::uint64_t>(0);
        return std::vector<event>{
            {"capture_start_in_its_own_service", false,
             [held, folder, folder_of](std::size_t i) {
                 held->fdm->auto_capture(news, folder_of(i), *folder, 1, {}, false, false, 0);
                 held->loop->run();
             },
             [held, folder, folder_of, entries, table](std::size_t i) {
                 if (*folder != 0)
                     held->fdm->cancel_capture(*folder, false);
                 held->loop->run();
                 table->add_element(
                     stored_file(2 * entries + i, "otherApp", DOWNLOAD_MODE_FOREGROUND, folder_of(i) + "/a.bin"));
                 held->forget_calls();
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(fdm_own_service, fdm_own_service_subject);

constexpr std::size_t changed_files = 4;

/// The app's own files of the news session, all listed and acknowledged but for a few that await its acknowledgement:
/// its list of its captured files, and its join of a running capture of the whole of the service, each with a few new
/// ones in the background, against the others; and its capture start on the whole of the service (the path ""), which
/// links one new file of another app, against them.
subject fdm_own_files_subject()
{
    subject s;
    s.bound = day_of_files;
    s.fill = [](std::size_t entries) {
        auto held = with_unbounded_table();
        const csw::base::shared_ptr<met_interface> table = held->store->get_met();
        const std::string app = held->owner->get_app_instance_id();
        {
            const met_batch writes(table.get());
            for (std::size_t n = 0; n < entries; ++n)
                table->add_element(stored_file(n, app, DOWNLOAD_MODE_FOREGROUND));
            for (std::size_t n = 0; n < changed_files; ++n)
                table->add_element(stored_file(entries + n, app, DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED));
        }
        held->forget_calls();
        auto whole = std::make_shared<std::uint64_t>(0);
        const std::size_t first_new = 2 * entries;
        return std::vector<event>{
            {"own_captured_file_list", false,
             [held](std::size_t) {
                 held->fdm->get_captured_file_list();
                 held->forget_calls();
             },
             [table, app, first_new](std::size_t i) {
                 const met_batch writes(table.get());
                 for (std::size_t n = 0; n < changed_files; ++n)
                     table->add_element(stored_file(first_new + changed_files * i + n, app, DOWNLOAD_MODE_BACKGROUND));
             }},
            // The app joins a running capture of the whole of its service: the few new files in the background are
            // told and marked listed, beside its many listed ones.
            {"own_join_of_the_whole_service", false,
             [held](std::size_t) {
                 held->fdm->get_captured_files_on_path(news, "");
                 held->forget_calls();
             },
             [table, app, first_new](std::size_t i) {
                 const met_batch writes(table.get());
                 for (std::size_t n = 0; n < changed_files; ++n)
                     table->add_element(
                         stored_file(3 * first_new + changed_files * i + n, app, DOWNLOAD_MODE_BACKGROUND));
             }},
            {"capture_start_on_the_whole_service", false,
             [held, whole](std::size_t) {
                 held->fdm->auto_capture(news, "", *whole, 1, {}, false, false, 0);
                 held->loop->run();
             },
             [held, whole, table, first_new](std::size_t i) {
                 if (*whole != 0)
                     held->fdm->cancel_capture(*whole, false);
                 held->loop->run();
                 table->add_element(stored_file(2 * first_new + i, "otherApp", DOWNLOAD_MODE_FOREGROUND));
                 held->forget_calls();
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(fdm_own_files, fdm_own_files_subject);

/// The most capture requests that one app keeps: about what its stored record holds, as the gateway's bound of paths.
constexpr std::size_t app_requests = 1'536;

/// A folder of the news session that one of the app's many capture requests names.
std::string requested_folder(std::size_t n)
{
    return "news/provider/channel/daily/edition/folder-" + std::to_string(n) + "/";
}

/// One app of many capture requests on the news session, each folder with one file that awaits the app's
/// acknowledgement: its join of one folder, which has told that file already and finds nothing, and its join of a
/// folder that tells its file and takes one file that it captured there in the background, against the others; and
/// the next event of all of its paths at once.
subject fdm_many_requests_subject()
{
    subject s;
    s.bound = app_requests;
    s.fill = [](std::size_t entries) {
        auto held = with_unbounded_table();
        const csw::base::shared_ptr<met_interface> table = held->store->get_met();
        const std::string app = held->owner->get_app_instance_id();
        for (std::size_t n = 0; n < entries; ++n) {
            std::uint64_t request = 0;
            held->fdm->auto_capture(news, requested_folder(n), request, 1, {}, false, false, 0);
        }
        held->loop->run();
        {
            const met_batch writes(table.get());
            for (std::size_t n = 0; n < entries; ++n)
                table->add_element(
                    stored_file(n, app, DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED, requested_folder(n) + "a.bin"));
        }
        held->loop->run();
        held->forget_calls();
        const auto told_folder = [entries](std::size_t i) { return requested_folder((37 * i) % entries); };
        const auto new_folder = [entries](std::size_t i) { return requested_folder((37 * i + entries / 2) % entries); };
        return std::vector<event>{
            {"join_on_a_path_finding_none", false,
             [held, told_folder](std::size_t i) { held->fdm->get_captured_files_on_path(news, told_folder(i)); },
             [held, told_folder](std::size_t i) {
                 held->fdm->get_captured_files_on_path(news, told_folder(i));
                 held->forget_calls();
             }},
            {"join_on_a_path_finding_one", false,
             [held, new_folder](std::size_t i) { held->fdm->get_captured_files_on_path(news, new_folder(i)); },
             [held, table, app, new_folder, entries](std::size_t i) {
                 table->add_element(
                     stored_file(2 * entries + i, app, DOWNLOAD_MODE_BACKGROUND, new_folder(i) + "b.bin"));
                 held->forget_calls();
             }},
            // The lifecycle manager's question, through the gateway, of the next event of every path of the app.
            {"next_event_of_the_apps_paths", false,
             [held](std::size_t) { benchmark::DoNotOptimize(held->fdm->next_schedule_event().time); }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(fdm_many_requests, fdm_many_requests_subject);

constexpr std::uint32_t sport = 11;

/// The app's paths at a fill: the gateway's bound of them at the whole of the day's files.
std::size_t paths_at(std::size_t entries)
{
    return entries * app_requests / day_of_files;
}

/// Two shapes of files in download that share their FDT expiries, on the app's own files: one FDT of every file of
/// the fill on one path of the weather service, all of one expiry; and many paths of the sport service, each with a
/// file of its own later expiry, and one more file that waits for its pair. The next event of all of the app's paths,
/// and the same once the FDT of the waiting file has expired, which records an expiry for the sport service.
subject fdm_shared_expiries_subject()
{
    subject s;
    s.bound = day_of_files;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<fdm_held>(true);
        const auto at = [&held](std::uint64_t later) {
            return static_cast<std::int64_t>(static_cast<std::uint64_t>(held->clock.now().seconds) + later);
        };
        std::size_t pairs = 0;
        // Its pair for the file just announced, so that it is in download.
        const auto announce = [&](std::uint32_t monitor, element_info file, const std::string& uri) {
            held->client->announce(monitor, file, uri, 5, "text/plain");
            held->loop->run();
            ++pairs;
            held->pool->answer({{"t" + std::to_string(2 * pairs), static_cast<std::int32_t>(10 + 2 * pairs)},
                                {"t" + std::to_string(2 * pairs + 1), static_cast<std::int32_t>(11 + 2 * pairs)}});
            held->loop->run();
            if (pairs % 256 == 0)
                held->forget_calls();
        };
        std::uint64_t request = 0;
        held->fdm->auto_capture(weather, "weather", request, 1, {}, false, false, 0);
        held->loop->run();
        const std::uint32_t weather_monitor = held->client->monitors.rbegin()->first;
        for (std::size_t n = 0; n < entries; ++n) {
            element_info file = object(n);
            file._expiry_time.seconds = at(1'000);
            announce(weather_monitor, file, "weather/f" + std::to_string(n));
        }
        const std::size_t paths = paths_at(entries);
        std::uint32_t first_sport = 0;
        for (std::size_t n = 0; n < paths; ++n) {
            const std::string path = "sport/p" + std::to_string(n);
            held->fdm->auto_capture(sport, path, request, 1, {}, false, false, 0);
            held->loop->run();
            const std::uint32_t monitor = held->client->monitors.rbegin()->first;
            if (n == 0)
                first_sport = monitor;
            element_info file = object(entries + n);
            file._expiry_time.seconds = at(2'000 + n);
            announce(monitor, file, path + "/f");
        }
        const element_info waiting = object(entries + paths);
        held->client->announce(first_sport, waiting, "sport/p0/waiting", 5, "text/plain");
        held->loop->run();
        held->forget_calls();
        return std::vector<event>{
            {"next_event_of_files_sharing_one_expiry", false,
             [held](std::size_t) { benchmark::DoNotOptimize(held->fdm->next_schedule_event().time); }},
            {"next_event_after_an_fdt_expiry_of_many_paths", false,
             [held](std::size_t) { benchmark::DoNotOptimize(held->fdm->next_schedule_event().time); },
             [held, first_sport, waiting](std::size_t) {
                 held->client->monitors.at(first_sport).callback->fdt_expired(first_sport, waiting);
                 held->loop->run();
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(fdm_shared_expiries, fdm_shared_expiries_subject);

/// The same session on the app's own files, whose files wait for their temporary files from the app: the cancel of a
/// request of another folder with one file waiting, the pool's answer for one file, and an FDT again for one, against
/// every file that waits.
subject fdm_waiting_pairs_subject()
{
    subject s;
    s.bound = day_of_files;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<fdm_held>(true);
        const std::uint32_t news_monitor = held->client->monitors.begin()->first;
        for (std::size_t n = 0; n < entries; ++n) {
            held->client->announce(news_monitor, object(n), uri_of(n), 5, "text/plain");
            if (n % 256 == 0) {
                held->loop->run();
                held->forget_calls();
            }
        }
        held->loop->run();
        held->forget_calls();
        auto folder = std::make_shared<std::uint64_t>(0);
        auto answer = std::make_shared<FreeFileDescRspParams>();
        const auto folder_of = [](std::size_t i) { return "news/extra-" + std::to_string(i); };
        return std::vector<event>{
            {"cancel_of_another_folder", false,
             [held, folder](std::size_t) {
                 held->fdm->cancel_capture(*folder, false);
                 held->loop->run();
             },
             [held, folder, folder_of, entries](std::size_t i) {
                 held->fdm->auto_capture(news, folder_of(i), *folder, 1, {}, false, false, 0);
                 held->loop->run();
                 held->client->announce(held->client->monitors.rbegin()->first, object(2 * entries + i),
                                        folder_of(i) + "/a.bin", 5, "text/plain");
                 held->loop->run();
                 held->forget_calls();
             }},
            {"fdt_again", false,
             [held, news_monitor, entries](std::size_t i) {
                 const std::size_t n = entries / 2 + i;
                 held->client->announce(news_monitor, object(n), uri_of(n), 5, "text/plain");
                 held->loop->run();
             }},
            // The answer for a file of the fill that waits, taken out of the fake pool's requests beforehand.
            {"pairs_answer", false,
             [held, answer](std::size_t i) {
                 answer->undecodedTempFile = {"t" + std::to_string(2 * i), static_cast<std::int32_t>(10 + 2 * i)};
                 answer->finalTempFile = {"t" + std::to_string(2 * i + 1), static_cast<std::int32_t>(11 + 2 * i)};
                 held->pool->callback->getFreeFileDescPairRsp(*answer);
                 held->loop->run();
             },
             [held, answer, entries](std::size_t i) {
                 held->forget_calls();
                 const auto element = object(entries / 4 + i)._handle;
                 auto& requests = held->pool->requests;
                 const auto found = std::find_if(requests.begin(), requests.end(), [element](const auto& request) {
                     return request.elementInfo._handle == element;
                 });
                 if (found == requests.end())
                     return;
                 answer->elementInfo = found->elementInfo;
                 answer->status = FreeFileDescRspParams::pair_allocated;
                 requests.erase(found);
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(fdm_waiting_pairs, fdm_waiting_pairs_subject);

/// The app's rides on another app's downloads of a folder of the news session, their files waiting for their pairs, on
/// the app's own temporary files: the pool's answer for a ride of an element that the app's own request of news also
/// waits for, under another name, which that ride keeps; the same for a ride that the own download of the same name
/// took over, whose pair goes back; and the answer, naming no path, for the second of two rides of an element beside
/// its own capture, which that ride keeps; against every ride that waits.
/// A file of the app's ride on another app's download of the news session's folder "news/ride".
std::string ridden(std::size_t n, const char* name)
{
    return "news/ride/" + std::string(200, 'f') + "/" + name + std::to_string(n);
}

/// Starts the app's ride of "news/ride" on another app's download and announces `entries` files of it, each left
/// waiting for its pair: the ride's monitor.
std::uint32_t fill_waiting_rides(fdm_held& held, std::size_t entries)
{
    std::uint64_t ride = 0;
    held.fdm->auto_capture(news, "news/ride", ride, 1, {}, false, true, 0);
    held.loop->run();
    const std::uint32_t ride_monitor = held.client->monitors.rbegin()->first;
    for (std::size_t n = 0; n < entries; ++n) {
        held.client->announce(ride_monitor, object(n), ridden(n, "f"), 5, "text/plain");
        if (n % 256 == 0) {
            held.loop->run();
            held.pool->requests.clear();
            held.forget_calls();
        }
    }
    held.loop->run();
    held.pool->requests.clear();
    held.forget_calls();
    return ride_monitor;
}

subject fdm_waiting_rides_subject()
{
    subject s;
    s.bound = day_of_files;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<fdm_held>(true);
        const std::uint32_t news_monitor = held->client->monitors.begin()->first;
        const std::uint32_t ride_monitor = fill_waiting_rides(*held, entries);
        // A pair of the files "<path>|<file>", which the pool lends for that path and file alone.
        held->pool->lends = [](std::uint32_t, const std::string& source, const std::string& file,
                               const TempFilePair& pair) { return pair.finalTempFile.fileUri == source + "|" + file; };
        auto answer = std::make_shared<FreeFileDescRspParams>();
        // The element of the `i`th run of the `kind`th event, of none of the fill.
        const auto element_of = [entries](int kind, std::size_t i) { return object((kind + 1) * 2 * entries + i); };
        const auto heard = [held](std::uint32_t monitor, const element_info& element, const std::string& uri) {
            held->client->announce(monitor, element, uri, 5, "text/plain");
            held->loop->run();
        };
        // The answer for the request asked under `source`, lent as `source|file`, naming that path where `named`.
        const auto answer_of = [held, answer](const std::string& source, bool named) {
            const auto& requests = held->pool->requests;
            const auto found = std::find_if(requests.begin(), requests.end(),
                                            [&](const auto& request) { return request.sourceUri == source; });
            if (found == requests.end())
                throw std::logic_error("no pair was asked under " + source);
            *answer = {};
            answer->elementInfo = found->elementInfo;
            answer->status = FreeFileDescRspParams::pair_allocated;
            answer->undecodedTempFile = {found->sourceUri + "|" + found->fileUri + ".tmp", 0};
            answer->finalTempFile = {found->sourceUri + "|" + found->fileUri, 0};
            if (named)
                answer->sourceUri = found->sourceUri;
            held->pool->requests.clear();
            held->forget_calls();
        };
        // The answer runs; its pair goes back to the pool where `given_back`, and no capture starts in it.
        const auto run_answer = [held, answer](bool given_back) {
            return [held, answer, given_back](std::size_t) {
                const std::size_t released = held->pool->released_elements.size();
                const std::size_t captures = held->client->captures.size();
                held->pool->callback->getFreeFileDescPairRsp(*answer);
                held->loop->run();
                if ((held->pool->released_elements.size() != released) != given_back ||
                    held->client->captures.size() != captures)
                    throw std::logic_error("the answer did not reach the ride it names");
            };
        };
        return std::vector<event>{
            {"another_paths_answer", false, run_answer(false),
             [held, heard, answer_of, element_of, news_monitor, ride_monitor](std::size_t i) {
                 const element_info element = element_of(0, i);
                 heard(ride_monitor, element, ridden(i, "other-"));
                 heard(news_monitor, element, "news/own-" + std::to_string(i));
                 answer_of("news/ride", true);
             }},
            {"taken_over_rides_answer", false, run_answer(true),
             [held, heard, answer_of, element_of, news_monitor, ride_monitor](std::size_t i) {
                 const element_info element = element_of(1, i);
                 heard(ride_monitor, element, ridden(i, "taken-"));
                 heard(news_monitor, element, ridden(i, "taken-"));
                 answer_of("news/ride", true);
             }},
            {"second_waiting_rides_answer", false, run_answer(false),
             [held, heard, answer_of, element_of, news_monitor, ride_monitor, answer](std::size_t i) {
                 const element_info element = element_of(2, i);
                 heard(ride_monitor, element, ridden(i, "first-"));
                 heard(ride_monitor, element, ridden(i, "second-"));
                 heard(news_monitor, element, "news/own-" + std::to_string(i));
                 answer_of("news/ride", false);
                 // Lent for the second ride's name, not the first's.
                 const std::string second = std::string("news/ride|") + ridden(i, "second-");
                 answer->undecodedTempFile.fileUri = second + ".tmp";
                 answer->finalTempFile.fileUri = second;
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(fdm_waiting_rides, fdm_waiting_rides_subject);

/// The same rides of the news session, waiting for their pairs, beside a session of the weather service that the app
/// captures: that session's start, which its files announced before it join, and its deletion, which ends its own
/// rides, against every ride of the news session that waits.
subject fdm_sessions_beside_rides_subject()
{
    subject s;
    s.bound = day_of_files;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<fdm_held>(true);
        fill_waiting_rides(*held, entries);
        std::uint64_t request = 0;
        held->fdm->auto_capture(weather, "weather", request, 1, {}, false, false, 0);
        held->loop->run();
        held->forget_calls();
        SessionScheduleNotificationInterface* const sessions = &held->session();
        const auto start = [held, sessions](std::uint32_t index) {
            sessions->startSession(weather, false, index);
            held->loop->run();
        };
        constexpr std::uint32_t deleted = 1'000'000;
        return std::vector<event>{
            {"another_services_session_start", false,
             [start](std::size_t i) { start(static_cast<std::uint32_t>(10 + i)); }},
            {"another_services_session_deletion", false,
             [held, sessions](std::size_t i) {
                 sessions->deleteSession(weather, static_cast<std::uint32_t>(deleted + i));
                 held->loop->run();
             },
             [start](std::size_t i) { start(static_cast<std::uint32_t>(deleted + i)); }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(fdm_sessions_beside_rides, fdm_sessions_beside_rides_subject);

/// The app's own request of the news session beside its ride of a folder of it on another app's download, so that two
/// notices tell each of the folder's files whose FDT never came, with the rounds of its service open to their bound,
/// each waiting for the ride's notice: the own notice of a new file, which at the bound drops the oldest round, the
/// ride's notice of a file of the fill, which closes its round, the end of the download that a ride of one file of the
/// fill rides on, and the end of an own request of another path, which keeps them all, against them.
subject fdm_unavailable_rounds_subject()
{
    subject s;
    s.bound = unavailable_rounds::bound;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<fdm_held>();
        std::uint64_t ride = 0;
        held->fdm->auto_capture(news, "news/ride", ride, 1, {}, false, true, 0);
        const auto file = [](std::size_t n) { return "news/ride/" + std::string(200, 'f') + std::to_string(n); };
        // A ride of one file of the fill, whose round then waits for three notices.
        std::uint64_t one_file = 0;
        held->fdm->auto_capture(news, file(0), one_file, 1, {}, false, true, 0);
        held->loop->run();
        for (std::size_t n = 0; n < entries; ++n)
            held->fdm->first_told_unavailable(news, "news", file(n));
        if (held->fdm->unavailable_mark_count() != entries)
            throw std::logic_error("the notices of the fill opened no rounds");
        auto elsewhere = std::make_shared<std::uint64_t>(0);
        const auto ask_elsewhere = [held, elsewhere] {
            held->fdm->auto_capture(news, "sports", *elsewhere, 1, {}, false, false, 0);
            held->loop->run();
            held->forget_calls();
        };
        ask_elsewhere();
        auto covering = std::make_shared<std::uint64_t>(0);
        const auto latest = [entries](std::size_t i) {
            return entries - 1 - (2 * i) % std::max<std::size_t>(entries, 1);
        };
        return std::vector<event>{
            {"unavailable_notice_of_a_new_round", false,
             [held, file, entries](std::size_t i) {
                 benchmark::DoNotOptimize(held->fdm->first_told_unavailable(news, "news", file(entries + i)));
             }},
            {"unavailable_notice_closing_a_round", false,
             [held, file, latest](std::size_t i) {
                 benchmark::DoNotOptimize(held->fdm->first_told_unavailable(news, "news/ride", file(latest(i))));
             }},
            {"ridden_download_of_a_ride_of_one_file_gone", false,
             [held, file](std::size_t) { held->fdm->ridden_download_gone(news, file(0)); }},
            {"end_of_a_request_of_another_path", false,
             [held, elsewhere](std::size_t) {
                 held->fdm->cancel_capture(*elsewhere, false);
                 held->loop->run();
             },
             [ask_elsewhere](std::size_t) { ask_elsewhere(); }},
            // An own request of the ride's folder, which covers every file of the fill and told none of them: its end
            // looks at every round that it covers, each of which still waits for the ride's notice and stays open.
            {"end_of_a_request_covering_every_round", true,
             [held, covering](std::size_t) {
                 const std::size_t open = held->fdm->unavailable_mark_count();
                 held->fdm->cancel_capture(*covering, false);
                 held->loop->run();
                 if (held->fdm->unavailable_mark_count() != open)
                     throw std::logic_error("the end of a request that told nothing closed rounds");
             },
             [held, covering](std::size_t) {
                 held->fdm->auto_capture(news, "news/ride", *covering, 1, {}, false, false, 0);
                 held->loop->run();
                 held->forget_calls();
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(fdm_unavailable_rounds, fdm_unavailable_rounds_subject);

/// The apps that the file-delivery gateway holds at most, each with its own manager over the one storage, as the
/// gateway's factory makes them.
constexpr std::size_t most_apps = 64;
constexpr std::size_t files_an_app = day_of_files / most_apps;

/// Every app's manager over one storage, each app with its captured files in the element table and on disk.
struct apps_held : fdm_surroundings
{
    explicit apps_held(std::size_t apps)
    {
        csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
        for (std::size_t a = 0; a < apps; ++a) {
            const std::string app = "app" + std::to_string(a);
            owners.push_back(std::make_shared<test::recording_fdm_owner>(app));
            auto fdm = std::make_shared<mgmnt_pimpl>(services, scheduler, client, loop, reception, "FD_Gateway", store,
                                                     consumption);
            fdm->init("appRoot", csw::base::file::MOUNT_INTERNAL, owners.back(), false, {});
            fdms.push_back(std::move(fdm));
            for (std::size_t f = 0; f < files_an_app; ++f)
                complete(app, a * files_an_app + f);
        }
        loop->run();
    }
    ~apps_held()
    {
        fdms.clear();
        loop->run();
    }

    /// What a manager does once object `n` of `app` has been received into the scratch space.
    void complete(const std::string& app, std::size_t n)
    {
        const std::string location = storage.path("scratch/" + std::to_string(n));
        test::write_file(location, "content of a file");
        const std::string name = "daily/" + app + "/f" + std::to_string(n) + ".bin";
        element_info eid = object(n);
        eid._md5 = "00112233445566778899aabbccddeeff";
        const std::vector<stored_file_record> records{{"http://example.com/files/" + name, name, eid}};
        std::string stored;
        std::uint64_t excess = 0;
        std::uint64_t size = 0;
        store->store_file(records, location, stored, excess, size, DOWNLOAD_MODE_BACKGROUND, 1,
                          "application/octet-stream", eid._md5, nullptr, app);
    }

    std::vector<std::shared_ptr<test::recording_fdm_owner>> owners;
    std::vector<std::shared_ptr<mgmnt_pimpl>> fdms;
};

/// The platform's notice that the mount points changed, against every app and every file held, as the gateway takes it
/// (`fd_gateway::handle_mount_point_update`): the storage that the managers share looks at its files, and the notice
/// goes on to each app's manager. It names every app and every file, once.
subject fdm_mount_point_update_subject()
{
    subject s;
    s.bound = most_apps;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<apps_held>(std::max<std::size_t>(entries, 1));
        return std::vector<event>{
            {"mount_point_update", true,
             [held](std::size_t) {
                 held->store->update_mount_point();
                 for (std::size_t a = 0; a < held->fdms.size(); ++a)
                     held->fdms[a]->resume_or_pause_on_mount_point(held->owners[a]->get_app_instance_id());
                 held->loop->run();
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(fdm_mount_point_update, fdm_mount_point_update_subject);

} // namespace
} // namespace ozu::bench::held
