// The file-delivery gateway's app table, holding its bound of user apps, each with the services and paths that a
// busy app captures: one app registered, one deregistered, one app's pool giving one of its services up, an app's
// query of its running services, and a stored write of the table (one app's new capture path), against every app
// held. A second subject holds one app with
// ever more paths, up to what the bound of its stored record keeps, adds and stops one, tells it of one file of its
// newest path, answers its queries about that path, and hands another app's download over to it; one path whose
// failure rounds are open to their bound gains a download, and loses one to a rider that takes it over; the same app
// changes
// one of its settings, and leaves and comes back, in a subject of its own. Another holds the
// services that the service database describes, each with its repair procedure, and tells an app that one file of one
// service is unavailable after that service's repair back-off. One app of ever more services, each of whose ids is
// kept, captures on a new service, and another app's clean-up takes the only capture of its service; a restored app's
// captures wait for a service not described, beside a notice that names another; the notice of a service whose key a
// stored capture still carries, against the services of many stored and live apps; and a start reads the app table's
// log of the paths that one app added. And the lifecycle manager's idle query against the whole app table. Before the
// restore of a stored table, a full table of stored apps, one stored app of ever more paths and one of ever more
// services: each app's requests as it comes back.
#include "bench/held/held.h"
#include "bench/held/lent_files.h"
#include "control/service_discovery/database/sd_serviceDescription_database.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "services/file_delivery/gateway/app_table.h"
#include "services/file_delivery/gateway/fd_gateway.h"
#include "services/file_delivery/gateway/service_names.h"
#include "services/file_delivery/store/fd_file_store.h"
#include "services/file_delivery/store/fd_storage_manager.h"
#include "tests/support/file_delivery/fake_fdm.h"
#include "tests/support/file_delivery/fake_file_session_scheduler.h"
#include "tests/support/file_delivery/fake_pool.h"
#include "tests/support/file_delivery/logged_paths.h"
#include "tests/support/file_delivery/recording_fd_app.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/manager/fake_component_access.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "tests/support/ozu_socket_server/recording_socket_server.h"
#include "tests/support/service_discovery/fake_sd_manager.h"
#include "tests/support/service_discovery/null_sd_database.h"
#include "tests/support/service_manager/fake_service_manager.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ozu::bench::held {
namespace {

constexpr std::uint32_t services_an_app = 8;
constexpr std::size_t paths_a_service = 16;

/// A path of a hundred-odd bytes, as a content provider's folders name them, and its opaque data.
std::string path_of(std::size_t n)
{
    return "content/provider/channel/daily/edition/section-" + std::to_string(n % 97) + "/item-" + std::to_string(n) +
           ".bin";
}
const std::string opaque(48, 'o');

std::string app_name(std::size_t n)
{
    return "app" + std::to_string(n);
}

/// Descriptions that know the handles of `known` alone, each by the id "urn:service:<handle>".
class described_handles : public test::null_sd_database
{
public:
    void getServiceIdString(std::int32_t handle, std::string& id) const override
    {
        if (known.count(handle) > 0)
            id = "urn:service:" + std::to_string(handle);
    }
    std::set<std::int32_t> known;
};

/// A gateway on a manual loop between fake managers, pools, scheduler and service manager, over a fresh storage.
struct fd_held
{
    /// `over_http`: files are served over the local HTTP server, through a file store of their own. `discovery`, where
    /// given, describes the services.
    /// `before_start`, where given, runs before the gateway is made, over the fresh storage.
    explicit fd_held(bool over_http = false, std::shared_ptr<test::fake_sd_manager> discovery = nullptr,
                     const std::function<void(fd_held&)>& before_start = {})
    {
        if (before_start)
            before_start(*this);
        manager.sd_manager = std::move(discovery);
        params.setHttpFileDeliveryPresent(over_http);
        params.setMaxUnnotifiedFileDownloadQuota(std::uint64_t{1} << 40);
        manager.service_manager = services;
        manager.fd_fdm_factory = fdms;
        manager.file_desc_pool_factory = pools;
        manager.file_session_scheduler = scheduler;
        manager.socket_server = socket_server;
        gateway = std::make_shared<fd_gateway>(&manager, loop, &reports);
        gateway->init();
        gateway->start({});
        loop->run();
        if (over_http) {
            // The clean-up takes its job of expired entries each half minute, as on a device.
            params.setSegmentCleaningInterval(cleanup_period_seconds);
            store = std::make_shared<fd_file_store>(nullptr, loop, &reports);
            store->init();
            gateway->set_fd_file_store(store);
        }
    }
    ~fd_held() { gateway->reset(); }

    static constexpr std::uint32_t cleanup_period_seconds = 30;

    void register_app(const std::string& app)
    {
        gateway->fd_register(app, "dest-" + app, callback, 60, 1, true, true, "/mnt/" + app);
    }

    void add_path(const std::string& app, std::uint32_t service, std::size_t n)
    {
        gateway->start_fd_service(app, service, path_of(n), 1, false, static_cast<std::uint32_t>(n), opaque);
    }

    /// A request of the app's manager: its service, its path and the handle that the manager gave it.
    struct request
    {
        std::uint32_t service = 0;
        std::string path;
        std::uint64_t handle = 0;
    };
    /// The last request that the last app's manager made for the path; its log of calls is taken.
    request newest_request(std::uint32_t service, const std::string& path) const
    {
        request found{service, path, 0};
        const std::string made = "auto_capture " + std::to_string(service) + ' ' + path + " -> ";
        for (const auto& line : fdms->made.back()->take())
            if (line.compare(0, made.size(), made) == 0)
                found.handle = std::stoull(line.substr(made.size()));
        return found;
    }
    /// Where the last app's manager reports.
    const csw::base::shared_ptr<callback_interface>& owner() const { return fdms->made.back()->owner; }

    test::temp_storage storage;
    test::manual_clock clock;
    test::fake_params_manager params;
    std::shared_ptr<test::manual_loop> loop = test::manual_loop::create();
    test::recording_component_callback reports;
    test::fake_component_access manager;
    std::shared_ptr<test::fake_service_manager> services = std::make_shared<test::fake_service_manager>();
    std::shared_ptr<test::fake_fdm_factory> fdms = std::make_shared<test::fake_fdm_factory>();
    std::shared_ptr<test::fake_pool_factory> pools = std::make_shared<test::fake_pool_factory>();
    std::shared_ptr<test::fake_file_session_scheduler> scheduler =
        std::make_shared<test::fake_file_session_scheduler>();
    std::shared_ptr<test::recording_socket_server> socket_server = std::make_shared<test::recording_socket_server>();
    std::shared_ptr<test::recording_fd_app> callback = std::make_shared<test::recording_fd_app>();
    std::shared_ptr<fd_gateway> gateway;
    std::shared_ptr<fd_file_store> store;
};

/// The event `name`: the service manager's update of the file-delivery services that names service 7 alone, carried
/// out on the gateway's loop.
event update_naming_service_7(std::string name, const std::shared_ptr<fd_held>& held)
{
    const auto named = std::make_shared<const std::set<std::uint32_t>>(std::set<std::uint32_t>{7});
    return {std::move(name), false, [held, named](std::size_t) {
                held->gateway->post_service_list_update(ServiceTypeEnum::file_delivery, named);
                held->loop->run();
            }};
}

/// A gateway of `entries` apps, each capturing `paths_a_service` paths on each of `services_an_app` services.
std::shared_ptr<fd_held> busy_apps(std::size_t entries)
{
    auto held = std::make_shared<fd_held>();
    for (std::size_t a = 0; a < entries; ++a) {
        held->register_app(app_name(a));
        for (std::uint32_t service = 1; service <= services_an_app; ++service)
            for (std::size_t p = 0; p < paths_a_service; ++p)
                held->add_path(app_name(a), service, p);
    }
    return held;
}

subject fd_apps_subject()
{
    subject s;
    s.bound = app_table::max_user_apps;
    s.fill = [](std::size_t entries) {
        auto held = busy_apps(entries);
        // The deregistrations run first, from the last app down, so that the registrations after them find room;
        // the first eight apps stay registered for the queries.
        return std::vector<event>{
            {"deregister_one", false,
             [held, entries](std::size_t i) {
                 held->gateway->fd_deregister(app_name(8 + (entries - 1 - i) % (entries - 8)), 0);
             }},
            // The pool of one app that rides on the first app's downloads gives one of its services up: its block
            // looks at its own paths of the service, not at every app that downloads them.
            {"block_one_service", false,
             [held, entries](std::size_t i) {
                 const std::size_t others = entries - 8;
                 held->gateway->cancelPendingDownloadsForService(
                     app_name(8 + i % others), static_cast<std::uint32_t>(1 + (i / others) % services_an_app), 0);
             }},
            // A new app registers and leaves again, so that the runs leave the fill as it was: at the whole fill the
            // first run (untimed) makes room by cleaning up a retained app, and the others find that room. Were each
            // to stay, each would clean up one of the retained apps of a hundred and twenty-eight paths at the whole
            // fill alone, and the row would weigh that clean-up, the same at every fill, against a registration.
            {"register_one", false,
             [held, entries](std::size_t i) {
                 held->register_app(app_name(entries + i));
                 held->gateway->fd_deregister(app_name(entries + i), 0);
             }},
            {"running_services", false,
             [held](std::size_t i) {
                 std::vector<fd_running_service> running;
                 held->gateway->get_running_service_list(app_name(i % 8), running);
             }},
            {"stored_write_one_path", false,
             [held](std::size_t i) { held->add_path(app_name(i % 8), 1, paths_a_service + i); }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(fd_gateway_apps, fd_apps_subject);

/// The lifecycle manager's idle query against the same apps: it asks for the earliest event that the gateway must be
/// woken for, when none of the apps' paths is active.
subject fd_idle_query_subject()
{
    subject s;
    s.bound = app_table::max_user_apps;
    s.fill = [](std::size_t entries) {
        auto held = busy_apps(entries);
        return std::vector<event>{
            {"idle_query", false,
             [held](std::size_t) {
                 NextScheduledEvent next;
                 held->gateway->getNextScheduledEvent(next);
                 benchmark::DoNotOptimize(next.eventTime);
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(fd_gateway_idle_query, fd_idle_query_subject);

/// The notice of one file of `newest` available, carried out on the gateway's loop.
event file_available_of(const std::shared_ptr<fd_held>& held, const fd_held::request& newest)
{
    return {"file_available", false, [held, newest](std::size_t) {
                const TempFilePair pair{{"undecoded", 3}, {"final", 4}};
                held->owner()->capture_complete(newest.service, {{newest.path, 0, 0}}, pair, "text/plain", {}, "md5",
                                                42, newest.path);
                held->loop->run();
            }};
}

/// The notice of the progress of the download of `newest`, carried out on the gateway's loop.
event download_progress_of(const std::shared_ptr<fd_held>& held, const fd_held::request& newest)
{
    return {"download_progress", false, [held, newest](std::size_t) {
                held->owner()->fileDownloadProgressNotification(newest.service, newest.path, "md5", 10, 100, 5, 100,
                                                                false, static_cast<std::uint32_t>(newest.handle));
                held->loop->run();
            }};
}

subject fd_paths_subject()
{
    subject s;
    // About what an app's stored record keeps, at a hundred and fifty bytes a path.
    s.bound = 1'536;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<fd_held>();
        // An app whose downloads the app rides on, until it hands them over; registered first, so that the app's
        // manager is the last made.
        held->register_app("other");
        held->register_app("app");
        for (std::size_t p = 0; p < entries; ++p)
            held->add_path("app", static_cast<std::uint32_t>(1 + p % services_an_app), p);
        const auto newest =
            held->newest_request(static_cast<std::uint32_t>(1 + (entries - 1) % services_an_app), path_of(entries - 1));
        held->callback->take();
        held->callback->taken_files();
        return std::vector<event>{
            {"add_path", false,
             [held, entries](std::size_t i) {
                 held->add_path("app", static_cast<std::uint32_t>(1 + i % services_an_app), entries + i);
             }},
            {"stop_path", false,
             [held](std::size_t i) {
                 fd_request_result result{};
                 held->gateway->stop_fd_service("app", static_cast<std::uint32_t>(1 + i % services_an_app), path_of(i),
                                                result);
             }},
            // One entry for each of the app's services.
            {"running_services", false,
             [held](std::size_t) {
                 std::vector<fd_running_service> running;
                 held->gateway->get_running_service_list("app", running);
             }},
            // The notices of one file of the newest path, which a walk of the app's paths would reach last.
            file_available_of(held, newest),
            {"decoding_start_and_end", false,
             [held, newest](std::size_t) {
                 held->owner()->decoding_started(newest.service, newest.handle, newest.path);
                 held->loop->run();
                 held->owner()->decoding_ended(newest.service, newest.path);
                 held->loop->run();
             }},
            download_progress_of(held, newest),
            {"file_unavailable", false,
             [held, newest](std::size_t) {
                 held->owner()->file_download_error(newest.service, newest.path, newest.handle,
                                                    fdm_reason_file_unavailable, false);
                 held->loop->run();
             }},
            // One notice for each of the app's services.
            {"insufficient_storage", false,
             [held, newest](std::size_t) {
                 held->owner()->insufficient_storage(newest.service, newest.path, 2, "/mnt/app", 100);
                 held->loop->run();
             }},
            // The app's queries about its newest path: its progress, its download's state, whether it is requested.
            {"path_queries", false,
             [held, newest](std::size_t) {
                 held->gateway->download_progress_request("app", newest.service, newest.path, {}, "true");
                 DwnldStatusRspParams status;
                 held->gateway->get_file_download_status("app", newest.service, newest.path, "file", status);
                 held->loop->run();
                 held->gateway->is_path_requested("app", newest.service, newest.path);
             }},
            // The other app's download that the app rides on is handed over to it as the other stops.
            {"hand_over", false, [held](std::size_t) { held->loop->run(); },
             [held](std::size_t i) {
                 const auto path = "handed/" + std::to_string(i);
                 held->gateway->start_fd_service("other", 1, path, 1, false, 1, {});
                 held->gateway->start_fd_service("app", 1, path, 1, false, 1, {});
                 held->gateway->stop_fd_service_no_path("other", 1, path);
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(fd_gateway_paths, fd_paths_subject);

/// Two own downloads of one path, whose failure rounds are open to their bound: one download tells every file's failure
/// and the other, whose app's pool gave the service up as did the first's, none. Against them a download of the path
/// begins, a download stops while a rider takes it over, and a download that no round waits for stops with none to take
/// it over.
subject fd_failure_rounds_subject()
{
    subject s;
    s.bound = FDServiceData::failure_rounds_bound;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<fd_held>();
        const std::string path = "a";
        held->register_app("silent");
        held->gateway->start_fd_service("silent", 7, path, 1, false, 1, {});
        const auto silent = held->owner();
        // The second starts while the first serves none, so that it downloads the path itself; the session's end then
        // lifts the first one's block.
        held->gateway->cancelPendingDownloadsForService("silent", 7, 0);
        held->register_app("telling");
        held->gateway->start_fd_service("telling", 7, path, 1, false, 1, {});
        const auto telling = held->newest_request(7, path);
        silent->session_ended(7);
        held->loop->run();
        for (std::size_t file = 0; file < entries; ++file)
            held->owner()->file_download_error(7, path + "/" + std::to_string(file) + ".bin", telling.handle,
                                               fdm_reason_file_unavailable, false);
        held->loop->run();
        csw::base::shared_ptr<FDServiceData> service;
        if (!held->gateway->lookup_service(7, service) || service->open_failure_rounds() != entries)
            throw std::runtime_error("the failure rounds of the path are not open");
        for (const char* app : {"silent", "telling"})
            held->gateway->cancelPendingDownloadsForService(app, 7, 0);
        held->loop->run();
        held->callback->take();
        // The taker of the last stop serves the path: its pool gives the service up before the next giver starts, so
        // that this one downloads the path itself.
        auto last_taker = std::make_shared<std::string>();
        return std::vector<event>{
            // A download of the path, begun after every round opened and waited for by none, stops with no rider to
            // take it over: its place among the tellers goes. First, while no other download serves.
            {"teller_goes", false,
             [held, path](std::size_t i) {
                 fd_request_result result{};
                 held->gateway->stop_fd_service("leaving" + std::to_string(i), 7, path, result);
                 held->loop->run();
             },
             [held, path](std::size_t i) {
                 const auto leaving = "leaving" + std::to_string(i);
                 held->register_app(leaving);
                 held->gateway->start_fd_service(leaving, 7, path, 1, false, 1, {});
                 held->loop->run();
                 held->callback->take();
                 csw::base::shared_ptr<FDServiceData> data;
                 const path_params_type* request = nullptr;
                 if (held->gateway->lookup_service(7, data))
                     request = data->find(leaving, path);
                 if (!request || request->download_already_started)
                     throw std::runtime_error("the leaving app does not download the path itself");
             }},
            {"download_begins", false,
             [held, path](std::size_t i) {
                 held->gateway->add_path_to_service(7, path, "joining" + std::to_string(i));
             }},
            {"stop_with_a_taker", false,
             [held, path](std::size_t i) {
                 fd_request_result result{};
                 held->gateway->stop_fd_service("giver" + std::to_string(i), 7, path, result);
                 held->loop->run();
             },
             [held, path, last_taker](std::size_t i) {
                 if (!last_taker->empty())
                     held->gateway->cancelPendingDownloadsForService(*last_taker, 7, 0);
                 const auto giver = "giver" + std::to_string(i);
                 *last_taker = "taker" + std::to_string(i);
                 for (const auto& app : {giver, *last_taker}) {
                     held->register_app(app);
                     held->gateway->start_fd_service(app, 7, path, 1, false, 1, {});
                 }
                 held->loop->run();
                 held->callback->take();
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(fd_gateway_failure_rounds, fd_failure_rounds_subject);

/// One app of ever more paths, as the paths subject holds it, that changes one of its settings or leaves, retained,
/// and registers again: each a change of a few fields of its stored record, whatever paths it holds.
subject fd_app_settings_subject()
{
    subject s;
    s.bound = fd_paths_subject().bound;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<fd_held>();
        held->register_app("app");
        for (std::size_t p = 0; p < entries; ++p)
            held->add_path("app", static_cast<std::uint32_t>(1 + p % services_an_app), p);
        return std::vector<event>{
            {"opt_in_toggle", false, [held](std::size_t i) { held->gateway->setOptInOptOut("app", i % 2); }},
            {"class_filter", false,
             [held](std::size_t i) { held->gateway->set_service_class_filter("app", {i % 2 ? "news" : "sport"}); }},
            {"leave_and_return", false,
             [held](std::size_t) {
                 held->gateway->fd_deregister("app", 60);
                 held->register_app("app");
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(fd_gateway_app_settings, fd_app_settings_subject);

subject fd_described_services_subject()
{
    subject s;
    // The service database's bound.
    s.bound = announced_services;
    s.fill = [](std::size_t entries) {
        const auto database = std::make_shared<sd_serviceDescriptionDatabase>();
        for (std::size_t n = 1; n <= entries; ++n) {
            sd_serviceDescription service;
            service._serviceId = "urn:example:service:" + std::to_string(n);
            deliveryMethodType method;
            method._adp = std::make_shared<sd_adp>();
            method._adp->_fileRepair = std::make_shared<postFileRepair>();
            method._adp->_fileRepair->_offsetTime = 30;
            method._adp->_fileRepair->_randomTimePeriod = 60;
            method._adp->_fileRepair->_serviceUriList = {"http://repair.example.com/" + std::to_string(n)};
            service._deliveryMethodList.push_back(method);
            database->getServiceMapRef().putServiceDescription(static_cast<std::int32_t>(n), service);
        }
        const auto discovery = std::make_shared<test::fake_sd_manager>();
        discovery->database = database;
        auto held = std::make_shared<fd_held>(false, discovery);
        held->register_app("app");
        const auto service = static_cast<std::uint32_t>(entries);
        held->add_path("app", service, 0);
        return std::vector<event>{
            // The notice waits for the service's back-off, on a timer of its own.
            {"file_unavailable_after_back_off", false,
             [held, service](std::size_t) {
                 held->owner()->file_download_error(service, path_of(0), 0, fdm_reason_file_unavailable, true);
                 held->loop->run();
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(fd_gateway_described_services, fd_described_services_subject);

/// A file that an app has captured, of a hundred-odd bytes of location; the store does not read it.
captured_file_entry captured_file(std::size_t n)
{
    captured_file_entry file;
    file.service_id = 1;
    file.uri = path_of(n);
    file.storage_location = "/data/ozu/FDRoot/" + file.uri;
    file.file_size = 1'000;
    file.content_type = "application/octet-stream";
    return file;
}

/// The URL path of a listed file, without "http://host:port/".
std::string mapping_of(const captured_file_entry& listed)
{
    const std::string& url = listed.download_http_url;
    const auto slash = url.find('/', url.find("//") + 2);
    return slash == std::string::npos ? url : url.substr(slash + 1);
}

/// The files of each list that fills the map, and of each list that an event names.
constexpr std::size_t fill_list = 256;
constexpr std::size_t event_list = 64;

/// An app of a gateway that serves its files over HTTP, and what the app lists of the files that it has captured.
struct served_files
{
    /// Fills the map through the app's lists of `per_list` files, to `entries` files, `between` apart; an entry lives
    /// `ttl` seconds.
    served_files(std::size_t entries, std::uint64_t ttl, std::size_t per_list = fill_list,
                 std::chrono::seconds between = {})
    {
        held->params.setMaxFileDeliveryTTL(ttl);
        held->register_app("app");
        for (std::size_t n = 0; n < entries; n += per_list) {
            list(n, std::min(per_list, entries - n));
            if (between.count() > 0)
                held->clock.advance(between);
        }
        for (std::size_t n = 0; n < entries; ++n)
            all.push_back(captured_file(n));
    }

    /// The app's list of captured files (socket message 11) once it has captured files `first` to `first + count`
    /// since its last list: what the gateway answers, as it adds each to the map.
    std::vector<captured_file_entry> list(std::size_t first, std::size_t count) const
    {
        for (std::size_t n = first; n < first + count; ++n)
            held->fdms->made.back()->captured.push_back(captured_file(n));
        std::vector<captured_file_entry> files;
        held->gateway->get_captured_file_list("app", files);
        return files;
    }

    /// The app's list when its manager hands out every file of the fill again, each already served.
    void list_all() const
    {
        held->fdms->made.back()->captured = all;
        std::vector<captured_file_entry> files;
        held->gateway->get_captured_file_list("app", files);
    }

    std::shared_ptr<fd_held> held = std::make_shared<fd_held>(true);
    std::vector<captured_file_entry> all;
};

/// The map of files served over HTTP, filled by an app's lists of captured files, to the files of the day that the
/// system test plays: a list of files already served (a new version of each, as an app lists them again), a new file
/// listed alone, one deleted by its URL, the app's list of every file that it holds, and a new app's capture of the
/// service of them all and its stop. Each list is one write of the stored map, whatever it holds.
subject fd_served_files_subject()
{
    subject s;
    s.bound = 16'384;
    s.fill = [](std::size_t entries) {
        auto files = std::make_shared<served_files>(entries, 86'400);
        auto added = std::make_shared<std::vector<std::string>>();
        return std::vector<event>{
            {"captured_list_of_64_again", false,
             [files, entries](std::size_t i) { files->list(i * event_list % (entries - event_list), event_list); }},
            {"captured_list_of_one_new", false,
             [files, entries, added](std::size_t i) {
                 const auto listed = files->list(entries + i, 1);
                 added->push_back(listed.empty() ? std::string() : mapping_of(listed.front()));
             }},
            {"delete_one_by_url", false,
             [files, added](std::size_t i) {
                 files->held->store->DDF_deleteFile(i < added->size() ? (*added)[i] : "");
             }},
            // Every file that the app has captured, each already served: the list names them all.
            {"captured_list_of_all", true, [files](std::size_t) { files->list_all(); }},
            // A new app captures the service of every file served and stops: it names none of them.
            {"new_app_captures_and_stops", false,
             [files](std::size_t i) {
                 const std::string app = "newcomer" + std::to_string(i);
                 files->held->gateway->start_fd_service(app, 1, "content/", 1, false, 1, {});
                 fd_request_result result{};
                 files->held->gateway->stop_fd_service(app, 1, "content/", result);
                 files->held->loop->run();
             },
             [files](std::size_t i) {
                 if (i > 0)
                     files->held->gateway->fd_deregister("newcomer" + std::to_string(i - 1), 0);
                 files->held->register_app("newcomer" + std::to_string(i));
                 files->held->loop->run();
                 files->held->callback->take();
             }},
        };
    };
    return s;
}

/// The same map filled by an app's list of its lent files, each in a final file of its own on disk, to the files of the
/// day that the system test plays, and the app's list of every one of them again: the gateway checks that each path
/// still names the file that the app lent.
subject fd_served_lent_files_subject()
{
    subject s;
    s.bound = 16'384;
    s.fill = [](std::size_t entries) {
        auto files = std::make_shared<served_files>(0, 86'400);
        const std::string folder = files->held->storage.path("lent");
        csw::base::file::ensure_directory(folder);
        for (std::size_t n = 0; n < entries; ++n) {
            captured_file_entry file = captured_file(n);
            file.storage_location = folder + "/f" + std::to_string(n);
            file.mount_point_info = csw::base::file::MOUNT_DESCRIPTOR;
            file.lent_file = lent_file_at(file.storage_location);
            files->all.push_back(std::move(file));
        }
        files->list_all();
        return std::vector<event>{
            {"captured_list_of_all_lent", true, [files](std::size_t) { files->list_all(); }},
        };
    };
    return s;
}

/// The same map filled by lists of ten files, each list one clean-up period after the one before. Once the first
/// list's life has passed, each period takes the next list's ten: each run is one job of the clean-up, which deletes
/// the ten entries whose lives began first and stores the change.
subject fd_served_files_cleanup_subject()
{
    subject s;
    s.bound = 16'384;
    s.fill = [](std::size_t entries) {
        constexpr std::chrono::seconds period{fd_held::cleanup_period_seconds};
        constexpr std::size_t per_job = fd_storage_manager::entries_per_job;
        // Longer than the fill, so that nothing expires before the events.
        const std::uint64_t ttl = 2 * period.count() * (entries / per_job + 1);
        auto files = std::make_shared<served_files>(entries, ttl, per_job, period);
        const std::int64_t lists = static_cast<std::int64_t>((entries + per_job - 1) / per_job);
        const std::int64_t first_life_ends =
            files->held->clock.now().seconds - lists * period.count() + static_cast<std::int64_t>(ttl);
        return std::vector<event>{
            {"cleanup_job", false,
             [files, first_life_ends, period](std::size_t i) {
                 // The first run, untimed, lets the first list's life pass.
                 const std::int64_t now = files->held->clock.now().seconds;
                 files->held->clock.advance(i == 0 ? std::chrono::seconds(first_life_ends - now) + period : period);
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(fd_served_files_cleanup, fd_served_files_cleanup_subject);

/// The same map served over the local HTTP server: one file of it served as a GET asks the store for it (open, size,
/// type, close), and a GET of a URL that the map does not hold, against every file served.
subject fd_http_serving_subject()
{
    subject s;
    s.bound = 16'384;
    s.fill = [](std::size_t entries) {
        auto files = std::make_shared<served_files>(entries, 86'400);
        // The one file that lies where its entry says.
        captured_file_entry real = captured_file(entries);
        real.storage_location = files->held->storage.path("served/real.bin");
        test::write_file(real.storage_location, "content of a file");
        files->held->fdms->made.back()->captured.push_back(real);
        std::vector<captured_file_entry> listed;
        files->held->gateway->get_captured_file_list("app", listed);
        const std::string url = listed.empty() ? std::string() : mapping_of(listed.front());
        return std::vector<event>{
            {"get_of_one_file", false,
             [files, url](std::size_t) {
                 iDDFInterface& store = *files->held->store;
                 std::uint64_t handle = 0;
                 if (store.DDF_fopen(url.c_str(), &handle) != 1)
                     std::abort();
                 std::uint64_t size = 0;
                 store.DDF_ioctl(handle, DDF_IOCTL_FILE_SIZE, &size);
                 DDFFileInfo info;
                 store.DDF_getFileInfo(url.c_str(), &info);
                 store.DDF_fclose(handle);
             }},
            {"get_of_an_unknown_url", false,
             [files](std::size_t i) {
                 std::uint64_t handle = 0;
                 files->held->store->DDF_fopen(("unknown/" + std::to_string(i)).c_str(), &handle);
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(fd_http_serving, fd_http_serving_subject);

/// Another app's many served files beside an app that joins a running capture of its own service and path: the
/// gateway serves the files that its manager names on that path (one here), and no other.
subject fd_join_beside_another_app_subject()
{
    subject s;
    s.bound = 16'384;
    s.fill = [](std::size_t entries) {
        auto files = std::make_shared<served_files>(entries, 86'400);
        files->held->register_app("joiner");
        const auto joiner = files->held->fdms->made.back();
        captured_file_entry joined = captured_file(entries);
        joined.service_id = 12;
        joined.uri = "news/" + joined.uri;
        return std::vector<event>{
            {"join_on_a_path", false,
             [files, joiner, joined](std::size_t) {
                 joiner->captured = {joined};
                 std::vector<captured_file_entry> served;
                 files->held->gateway->get_captured_files_on_path("joiner", 12, "news/", served);
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(fd_join_beside_another_app, fd_join_beside_another_app_subject);

/// A few KB of description, as a listed service's schedule and SDP take.
constexpr std::size_t listed_description = 4 * 1024;

/// Services listed by the service manager and running, each for one app of a path, beside service 7 of the first
/// app: the service manager's update that names service 7 alone (its state changed, a bearer came or went), which
/// tells the apps and looks again at that service, against every service listed and running.
subject fd_named_update_subject()
{
    subject s;
    s.bound = announced_services;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<fd_held>();
        held->services->fd_services = csw::base::make_shared<ServiceListInfo>();
        sd_serviceDescription large;
        large._fileUriList = {std::string(listed_description, 'u')};
        held->register_app(app_name(0));
        held->services->fd_services->services[7];
        held->add_path(app_name(0), 7, 0);
        for (std::size_t n = 0; n < entries; ++n) {
            const auto id = static_cast<std::uint32_t>(100 + n);
            held->services->fd_services->services[id].description = large;
            held->add_path(app_name(0), id, n);
        }
        held->loop->run();
        return std::vector<event>{update_naming_service_7("update_naming_one_service", held)};
    };
    return s;
}

OZU_HELD_SUBJECT(fd_named_update, fd_named_update_subject);

/// A service id as broadcasters write them, some eighty bytes.
std::string service_id_of(std::int32_t handle)
{
    return "urn:operator:broadcast:service:file-delivery:region-north:channel-" + std::to_string(handle);
}

/// Descriptions that give every handle its id, so that each capture's service id is kept.
class every_service_described : public test::null_sd_database
{
public:
    void getServiceIdString(std::int32_t handle, std::string& id) const override { id = service_id_of(handle); }
};

/// A gateway whose one app captures one path on each of services 1 to `services`, each of whose ids it keeps.
std::shared_ptr<fd_held> app_of_services(std::size_t services)
{
    const auto discovery = std::make_shared<test::fake_sd_manager>();
    discovery->database = std::make_shared<every_service_described>();
    auto held = std::make_shared<fd_held>(false, discovery);
    held->register_app("app");
    for (std::size_t n = 1; n <= services; ++n)
        held->add_path("app", static_cast<std::uint32_t>(n), n);
    return held;
}

/// One app capturing one path on each of ever more services, each of whose ids the gateway keeps: a capture on a
/// service new to it, and another app's clean-up that takes the only capture of its service, each a change of one id.
subject fd_service_ids_subject()
{
    subject s;
    s.bound = service_names::max_services;
    s.fill = [](std::size_t entries) {
        auto held = app_of_services(entries);
        return std::vector<event>{
            {"capture_on_new_service", false,
             [held](std::size_t i) { held->add_path("app", static_cast<std::uint32_t>(100'000 + i), i); }},
            {"cleanup_of_another_app", false,
             [held](std::size_t i) { held->gateway->cleanup_app("other" + std::to_string(i)); },
             [held](std::size_t i) {
                 const auto other = "other" + std::to_string(i);
                 held->register_app(other);
                 held->add_path(other, static_cast<std::uint32_t>(200'000 + i), i);
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(fd_gateway_service_ids, fd_service_ids_subject);

/// The same app of one path on each of ever more services: the notices of one file of its newest service, its
/// queries about that service's path, which a walk of the app's services would reach last, and a capture of one more
/// path there.
subject fd_app_of_many_services_subject()
{
    subject s;
    s.bound = service_names::max_services;
    s.fill = [](std::size_t entries) {
        auto held = app_of_services(entries);
        const auto newest = held->newest_request(static_cast<std::uint32_t>(entries), path_of(entries));
        held->callback->take();
        held->callback->taken_files();
        return std::vector<event>{
            file_available_of(held, newest),
            download_progress_of(held, newest),
            {"progress_switch", false,
             [held, newest](std::size_t i) {
                 held->gateway->download_progress_request("app", newest.service, newest.path, {},
                                                          i % 2 ? "true" : "false");
             }},
            {"download_status", false,
             [held, newest](std::size_t) {
                 DwnldStatusRspParams status;
                 held->gateway->get_file_download_status("app", newest.service, newest.path, "file", status);
                 held->loop->run();
             }},
            // The app captures one more path on its newest service: a change of one path, whatever it holds beside.
            {"capture_on_held_service", false,
             [held, newest, entries](std::size_t i) { held->add_path("app", newest.service, entries + 1 + i); }},
            // The app stops its only path on one of its services, the oldest first: a stop of one service of many.
            {"stop_of_one_service", false,
             [held](std::size_t i) {
                 fd_request_result result{};
                 held->gateway->stop_fd_service("app", static_cast<std::uint32_t>(1 + i), path_of(1 + i), result);
                 held->loop->run();
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(fd_app_of_many_services, fd_app_of_many_services_subject);

/// A retained app restored after a restart, one of whose services is not described: its captures wait for it, as
/// many as the app's stored record keeps of short paths. A notice of the service list that names another service.
subject fd_awaited_captures_subject()
{
    subject s;
    s.bound = 4'096;
    s.fill = [](std::size_t entries) {
        const auto descriptions = std::make_shared<described_handles>();
        descriptions->known = {7};
        const auto discovery = std::make_shared<test::fake_sd_manager>();
        discovery->database = descriptions;
        auto held = std::make_shared<fd_held>(false, discovery, [entries](fd_held& before) {
            before.params.setEnableFDAcrossRestarts(true);
            csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
            app_table table(true);
            table.set_app_root("FDRoot");
            auto app = std::make_shared<fd_app_params_type>();
            app->service_list.push_back({7, {{"a/b", {}}}});
            service_info waiting{8, {}};
            for (std::size_t p = 0; p < entries; ++p)
                waiting.paths.push_back({"news/item-" + std::to_string(p), {}});
            app->service_list.push_back(std::move(waiting));
            app->mount_type = csw::base::file::MOUNT_DESCRIPTOR;
            app->registration_ttl = 1'000'000'123;
            app->_app_state = 1;
            table.end_restore();
            table.insert("app", app);
            table.persist_data();
        });
        held->pools->callback->restartActionComplete("DUMMY_APP_INSTANCE_ID");
        held->gateway->update("mounts");
        held->loop->run();
        held->services->fd_services = csw::base::make_shared<ServiceListInfo>();
        held->services->fd_services->services[7];
        return std::vector<event>{update_naming_service_7("update_naming_another_service", held)};
    };
    return s;
}

OZU_HELD_SUBJECT(fd_gateway_awaited_captures, fd_awaited_captures_subject);

/// Descriptions that give every handle the id "urn:service:<handle>", and find each such id's handle.
class every_handle_described : public test::null_sd_database
{
public:
    void getServiceIdString(std::int32_t handle, std::string& id) const override
    {
        id = prefix + std::to_string(handle);
    }
    std::int32_t getServiceHandle(const std::string& id) const override
    {
        if (id.compare(0, prefix.size(), prefix) != 0)
            return no_service_handle;
        return static_cast<std::int32_t>(std::stol(id.substr(prefix.size())));
    }

private:
    const std::string prefix = "urn:service:";
};

/// Before the restore, the services that the stored apps and as many live apps capture from, one path each, with a
/// stored capture of the first stored app waiting under the key of urn:service:9, which a start described on 9 and
/// which the capture keeps until the restore: the service manager's notice that names service 9, at each of which the
/// gateway looks again at the files that wait under its key, against every service that the apps name.
subject fd_awaited_service_notice_subject()
{
    constexpr std::size_t apps = app_table::max_user_apps / 2; // of each kind
    subject s;
    s.bound = 2 * apps * 64;
    s.fill = [](std::size_t entries) {
        const std::size_t per_app = std::max<std::size_t>(entries / (2 * apps), 1);
        const auto handle_of = [per_app](std::size_t app, std::size_t n) {
            return static_cast<std::uint32_t>(100 + app * per_app + n);
        };
        const auto discovery = std::make_shared<test::fake_sd_manager>();
        discovery->database = std::make_shared<every_handle_described>();
        auto held = std::make_shared<fd_held>(false, discovery, [&](fd_held& before) {
            before.params.setEnableFDAcrossRestarts(true);
            auto& storage = csw::base::reliable_data_storage::get_instance();
            storage.set_versions("2", "2");
            service_names names;
            names.set_root("FDRoot");
            if (!storage.store(names.file(), std::to_string(service_names::first_awaited_key) + " urn:service:9\n"))
                std::abort();
            app_table table(true);
            table.set_app_root("FDRoot");
            table.end_restore();
            for (std::size_t a = 0; a < apps; ++a) {
                auto app = std::make_shared<fd_app_params_type>();
                if (a == 0)
                    app->service_list.push_back({service_names::first_awaited_key, {{"waiting/item", {}}}});
                for (std::size_t n = 0; n < per_app; ++n)
                    app->service_list.push_back(
                        {static_cast<std::int32_t>(handle_of(a, n)), {{"news/item-" + std::to_string(n), {}}}});
                app->mount_type = csw::base::file::MOUNT_DESCRIPTOR;
                app->registration_ttl = 1'000'000'123;
                app->_app_state = 1;
                table.insert("stored" + std::to_string(a), app);
            }
            table.persist_data();
        });
        if (held->gateway->stored_apps()._temp_app_id_map.size() != apps)
            std::abort(); // the start read no stored table
        for (std::size_t a = 0; a < apps; ++a) {
            held->register_app(app_name(a));
            for (std::size_t n = 0; n < per_app; ++n)
                held->add_path(app_name(a), handle_of(apps + a, n), n);
        }
        held->services->fd_services = csw::base::make_shared<ServiceListInfo>();
        held->services->fd_services->services[9];
        const auto named = std::make_shared<const std::set<std::uint32_t>>(std::set<std::uint32_t>{9});
        return std::vector<event>{{"notice_of_the_awaited_service", false, [held, named](std::size_t) {
                                       held->gateway->post_service_list_update(ServiceTypeEnum::file_delivery, named);
                                       held->loop->run();
                                   }}};
    };
    return s;
}

OZU_HELD_SUBJECT(fd_gateway_awaited_service_notice, fd_awaited_service_notice_subject);

/// A start whose restore has not come yet (neither the pools' restart nor the mount points have been told), which read
/// a table of `apps` stored apps, each with `per_app` short paths spread over `services` services: each stored app
/// comes back, starts one path, stops one of its stored paths, asks for its running services and for the state of one
/// stored path, and changes a setting, each a request of one app against what the table holds. The runs take a
/// distinct app each, where there are as many apps.
std::vector<event> stored_apps_before_restore(std::size_t apps, std::size_t per_app, std::size_t services = 4)
{
    auto held = std::make_shared<fd_held>(false, nullptr, [apps, per_app, services](fd_held& before) {
        before.params.setEnableFDAcrossRestarts(true);
        csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
        app_table table(true);
        table.set_app_root("FDRoot");
        table.end_restore();
        for (std::size_t a = 0; a < apps; ++a) {
            auto app = std::make_shared<fd_app_params_type>();
            for (std::size_t service = 1; service <= services; ++service) {
                service_info info{static_cast<std::int32_t>(service), {}};
                for (std::size_t p = service - 1; p < per_app; p += services)
                    info.paths.push_back({"news/item-" + std::to_string(p), {}});
                if (!info.paths.empty())
                    app->service_list.push_back(std::move(info));
            }
            app->mount_type = csw::base::file::MOUNT_DESCRIPTOR;
            app->registration_ttl = 1'000'000'123;
            app->_app_state = 1;
            table.insert(app_name(a), app);
        }
        table.persist_data();
    });
    if (held->gateway->stored_apps()._temp_app_id_map.size() != apps)
        std::abort(); // the start read no stored table
    // One app alone comes back once, before the runs, and its runs stop a path of their own each.
    const auto app_of = [apps](std::size_t i) { return app_name(i % apps); };
    if (apps == 1)
        held->register_app(app_of(0));
    return std::vector<event>{
        {"stored_app_comes_back", false,
         [held, app_of, apps](std::size_t i) {
             held->register_app(app_of(i));
             if (apps == 1)
                 held->gateway->fd_deregister(app_of(i), 60);
         }},
        {"returned_app_starts_one_path", false,
         [held, app_of](std::size_t i) {
             held->gateway->start_fd_service(app_of(i), 1, "new/item-" + std::to_string(i), 1, false, 1, {});
         }},
        {"returned_app_stops_one_stored_path", false,
         [held, app_of, apps, services](std::size_t i) {
             fd_request_result result{};
             const std::size_t p = apps == 1 ? i : 0;
             held->gateway->stop_fd_service(app_of(i), static_cast<std::uint32_t>(1 + p % services),
                                            "news/item-" + std::to_string(p), result);
         }},
        // Message 77 about one stored path, which the restore is to start with its progress reports on or off.
        {"returned_app_switches_progress_of_one_stored_path", false,
         [held, app_of, apps, per_app, services](std::size_t i) {
             const std::size_t p = per_app - 1 - (apps == 1 ? i % per_app : 0); // from the last, which no stop takes
             held->gateway->download_progress_request(app_of(i), static_cast<std::uint32_t>(1 + p % services),
                                                      "news/item-" + std::to_string(p), "", i % 2 ? "true" : "false");
         }},
        // One entry a service: with a path on each, it names every stored entry.
        {"returned_app_running_services", services >= per_app,
         [held, app_of](std::size_t i) {
             std::vector<fd_running_service> running;
             held->gateway->get_running_service_list(app_of(i), running);
         }},
        // Message 70 about one stored path, which the restore is still to start.
        {"returned_app_download_status", false,
         [held, app_of, per_app, services](std::size_t i) {
             // The app's last stored path, which no stop has taken.
             const std::size_t p = per_app - 1;
             DwnldStatusRspParams status;
             held->gateway->get_file_download_status(app_of(i), static_cast<std::uint32_t>(1 + p % services),
                                                     "news/item-" + std::to_string(p), "file", status);
             held->loop->run();
         }},
        {"returned_app_opt_in", false,
         [held, app_of](std::size_t i) { held->gateway->setOptInOptOut(app_of(i), i % 2); }},
    };
}

/// A full table of stored apps, each of a sixty-fourth of the paths.
subject fd_stored_apps_before_restore_subject()
{
    subject s;
    s.bound = app_table::max_user_apps * 64;
    s.fill = [](std::size_t entries) {
        return stored_apps_before_restore(app_table::max_user_apps,
                                          std::max<std::size_t>(entries / app_table::max_user_apps, 1));
    };
    return s;
}

OZU_HELD_SUBJECT(fd_gateway_stored_apps_before_restore, fd_stored_apps_before_restore_subject);

/// One stored app of ever more paths, up to what its stored record keeps, before the restore.
subject fd_stored_app_before_restore_subject()
{
    subject s;
    s.bound = fd_paths_subject().bound;
    s.fill = [](std::size_t entries) { return stored_apps_before_restore(1, entries); };
    return s;
}

OZU_HELD_SUBJECT(fd_gateway_stored_app_before_restore, fd_stored_app_before_restore_subject);

/// One stored app of one path on each of ever more services, up to the ids that the gateway keeps, before the restore.
subject fd_stored_app_of_services_before_restore_subject()
{
    subject s;
    s.bound = service_names::max_services;
    s.fill = [](std::size_t entries) { return stored_apps_before_restore(1, entries, entries); };
    return s;
}

OZU_HELD_SUBJECT(fd_gateway_stored_app_of_services_before_restore, fd_stored_app_of_services_before_restore_subject);

/// The app table's log of changes, holding the short paths that one app added to one service since the table was
/// last written whole, up to what the app's stored record keeps: a start's read of the table, which replays them all.
subject fd_app_table_log_subject()
{
    subject s;
    s.bound = 4'096;
    s.fill = [](std::size_t entries) {
        struct stored
        {
            test::temp_storage storage;
            test::stored_app_table files;
            std::string table;
            std::string log;
        };
        auto kept = std::make_shared<stored>();
        kept->files = test::store_logged_paths("app", entries);
        kept->table = test::read_file(kept->files.table);
        kept->log = test::read_file(kept->files.log);
        return std::vector<event>{
            // The read goes on with the log that it replays, and writes nothing unless what it read calls for it: each
            // run finds the table and its log as the fill left them all the same.
            {"start_replaying_the_log", true,
             [kept](std::size_t) {
                 app_table read(true);
                 read.set_app_root("FDRoot");
                 read.load_app_data_from_file();
             },
             [kept](std::size_t) {
                 test::write_file(kept->files.table, kept->table);
                 test::write_file(kept->files.log, kept->log);
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(fd_app_table_log, fd_app_table_log_subject);

OZU_HELD_SUBJECT(fd_served_files, fd_served_files_subject);
OZU_HELD_SUBJECT(fd_served_lent_files, fd_served_lent_files_subject);

} // namespace
} // namespace ozu::bench::held
