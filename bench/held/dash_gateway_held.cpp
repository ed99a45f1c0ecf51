// The DASH gateway, holding as many running live services as its quota of concurrent streaming lets it, each with its
// MPD, and an app for each: the MPD of one service updated among them all, a player's request for a segment that is
// not there (the server's 404, which the gateway reports to the capture), an app's query of the DASH services, and
// one app registered and deregistered, against every service held. And one service whose MPD holds as many
// Representations as a document at its bound brings: a captured segment and a player's 404 against them all. And a few
// running services beside as many described streaming services as the service database holds, each with its init
// segment: a service's start, a stall notice, a session end and an MPD notice against every description held.
#include "bench/held/held.h"
#include "control/service_discovery/interface/sd_serviceDescription_database_interface.h"
#include "control/service_manager/interface/service_list_info.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/utils/file_utils.h"
#include "services/bc_dash_gateway/gateway/bc_dash_gateway.h"
#include "tests/support/bc_dash_gateway/recording_dash_callback.h"
#include "tests/support/bc_dash_gateway/recording_ddf_file_store.h"
#include "tests/support/file_delivery/fake_fdm.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/manager/fake_component_access.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "tests/support/platform_services/fake_http_client.h"
#include "tests/support/service_discovery/fake_sd_manager.h"
#include "tests/support/service_discovery/null_sd_database.h"
#include "tests/support/service_manager/fake_service_manager.h"
#include "tests/support/unicast_download/fake_unicast_download.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace ozu::bench::held {
namespace {

constexpr const char* origin = "http://origin.example/live/";

class dash_database : public test::null_sd_database
{
public:
    bool get_mpd(std::int32_t handle, std::string& uri, std::string& path, sd_mpd_version) const override
    {
        const auto found = paths.find(handle);
        if (found == paths.end())
            return false;
        uri = std::string(origin) + "manifest.mpd";
        path = found->second;
        return true;
    }
    bool get_init_seg(std::int32_t, const std::set<std::string>&, std::list<std::string>&,
                      std::list<std::string>&) const override
    {
        return true;
    }
    void get_dash_services(sd_service_list&) const override {}

    std::map<std::int32_t, std::string> paths;
};

/// Describes many streaming services, each with its init segment, as the service description database does: a list
/// of them hands out every description, a look-up copies one, and the init segments named are copied out of their
/// stored files. The MPDs are those of `dash_database`, each below a folder of its service's own.
class described_database : public dash_database
{
public:
    bool get_mpd(std::int32_t handle, std::string& uri, std::string& path, sd_mpd_version version) const override
    {
        if (!dash_database::get_mpd(handle, uri, path, version))
            return false;
        uri = folder_of(handle) + "manifest.mpd";
        return true;
    }
    void get_dash_services(sd_service_list& found) const override
    {
        for (const auto& [handle, description] : descriptions)
            found[handle].record = std::make_shared<const sd_serviceDescription>(description);
    }
    bool get_service(std::int32_t handle, sd_service_type, sd_serviceDescription& service) const override
    {
        const auto found = descriptions.find(handle);
        if (found == descriptions.end())
            return false;
        service = found->second;
        return true;
    }
    bool get_init_seg(std::int32_t, const std::set<std::string>& named, std::list<std::string>& uris,
                      std::list<std::string>& paths) const override
    {
        for (const std::string& uri : named) {
            const auto stored = segments.find(uri);
            if (stored == segments.end())
                continue;
            uris.push_back(uri);
            const std::string copy = stored->second + ".plain";
            if (!ozu_utils::copyFile(stored->second, copy))
                return false;
            paths.push_back(copy);
        }
        return true;
    }

    static std::string folder_of(std::int32_t handle) { return std::string(origin) + std::to_string(handle) + "/"; }

    std::map<std::int32_t, sd_serviceDescription> descriptions;
    std::map<std::string, std::string> segments; ///< stored files by URI
};

/// A dynamic MPD of one Representation "v" with 2 s segments, numbered from `start`.
std::string live_mpd(std::size_t start)
{
    return "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"dynamic\" "
           "availabilityStartTime=\"2023-11-14T21:00:00Z\" minimumUpdatePeriod=\"PT5S\"><Period id=\"p0\" "
           "start=\"PT0S\"><AdaptationSet><Representation id=\"v\" bandwidth=\"1000000\"><SegmentTemplate "
           "media=\"seg-$RepresentationID$-$Number$.m4s\" initialization=\"init-v.mp4\" duration=\"2\" "
           "startNumber=\"" +
           std::to_string(start) + "\"/></Representation></AdaptationSet></Period></MPD>";
}

/// A dynamic MPD of `representations` Representations "r0".. of 2 s segments "seg-$RepresentationID$-$Number$.m4s".
std::string wide_mpd(std::size_t representations)
{
    std::string mpd = "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"dynamic\" "
                      "availabilityStartTime=\"2023-11-14T21:00:00Z\" minimumUpdatePeriod=\"PT5S\"><Period id=\"p0\" "
                      "start=\"PT0S\"><AdaptationSet><SegmentTemplate media=\"seg-$RepresentationID$-$Number$.m4s\" "
                      "initialization=\"init.mp4\" startNumber=\"1\" duration=\"2\"/>";
    for (std::size_t n = 0; n < representations; ++n)
        mpd += "<Representation id=\"r" + std::to_string(n) + "\" bandwidth=\"1000\"/>";
    return mpd + "</AdaptationSet></Period></MPD>";
}

struct dash_held
{
    explicit dash_held(std::size_t services_held,
                       std::shared_ptr<dash_database> described = std::make_shared<dash_database>())
        : database(std::move(described))
    {
        params.setMPDAvailCalc(true);
        params.setOZUBurst(320);
        params.setSegmentPeriodcityForDriftMonitoring(1);
        params.setDelayFactorForDriftMonitoring(0.5);
        params.setTimeoutForDsyncStartup(2.5F);
        params.setNumberOfConcurrentStreaming(static_cast<std::uint32_t>(services_held));
        manager.service_manager = services;
        manager.sd_manager = sd;
        sd->database = database;
        manager.http_client = std::make_shared<test::fake_http_client>();
        manager.dash_fdm_factory = fdms;
        manager.unicast_download = download;
        manager.components[DASH_FILE_STORE_COMPONENT] = store;
        manager.dash_http_port = 8080;
        services->streaming_services = std::make_shared<ServiceListInfo>();
        gateway = std::make_shared<bc_dash_gateway>(&manager, loop, &reports);
        gateway->init();
    }
    ~dash_held()
    {
        loop->run();
        gateway->reset();
    }

    void announce(std::int32_t service, std::size_t start) { announce_mpd(service, live_mpd(start)); }

    void announce_mpd(std::int32_t service, const std::string& mpd)
    {
        const std::string path = storage.path("sd/mpd_" + std::to_string(service) + ".mpd");
        test::write_file(path, mpd);
        database->paths[service] = path;
        UserServiceInfo info;
        info.availabilityState = AVAILABLE;
        services->streaming_services->services[static_cast<std::uint32_t>(service)] = info;
    }

    test::temp_storage storage;
    test::manual_clock clock;
    test::fake_params_manager params;
    const std::shared_ptr<test::manual_loop> loop = test::manual_loop::create();
    test::fake_component_access manager;
    test::recording_component_callback reports;
    const std::shared_ptr<test::fake_service_manager> services = std::make_shared<test::fake_service_manager>();
    const std::shared_ptr<test::fake_sd_manager> sd = std::make_shared<test::fake_sd_manager>();
    const std::shared_ptr<dash_database> database;
    const std::shared_ptr<test::fake_fdm_factory> fdms = std::make_shared<test::fake_fdm_factory>();
    const std::shared_ptr<test::fake_unicast_download> download = std::make_shared<test::fake_unicast_download>();
    const std::shared_ptr<test::recording_ddf_file_store> store = std::make_shared<test::recording_ddf_file_store>();
    const std::shared_ptr<test::recording_dash_callback> callback = std::make_shared<test::recording_dash_callback>();
    std::shared_ptr<bc_dash_gateway> gateway;
};

std::string app_name(std::size_t n)
{
    return "app" + std::to_string(n);
}

/// One app registered beside those held, and deregistered.
event register_and_deregister(const std::shared_ptr<dash_held>& held)
{
    return {"register_and_deregister", false, [held](std::size_t i) {
                const std::string app = "late" + std::to_string(i);
                held->gateway->registerDashService(app, held->callback, "1.10.0");
                held->gateway->deregisterDashService(app);
                held->loop->run();
            }};
}

subject dash_gateway_subject()
{
    subject s;
    // The largest quota of concurrent streaming that the provisioning takes.
    s.bound = 100;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<dash_held>(entries);
        for (std::size_t n = 0; n < entries; ++n) {
            const auto service = static_cast<std::int32_t>(100 + n);
            held->announce(service, 1);
            held->gateway->registerDashService(app_name(n), held->callback, "1.10.0");
            held->gateway->startService(app_name(n), service);
            held->loop->run();
        }
        held->store->take();
        return std::vector<event>{
            // The service manager's notice names no service: every running service's MPD is looked at.
            {"mpd_update_of_one", true,
             [held, entries](std::size_t i) {
                 held->announce(static_cast<std::int32_t>(100 + i % entries), 1 + i);
                 held->gateway->mpdUpdateNotification(mpd_update_enum::announcement);
                 held->loop->run();
                 held->store->take();
             }},
            {"player_404", false,
             [held, entries](std::size_t i) {
                 const auto service = static_cast<std::uint32_t>(100 + i % entries);
                 held->gateway->notify404ForUri("service_" + std::to_string(service) + "/seg-video0-" +
                                                    std::to_string(1000 + i) + ".m4s",
                                                service);
                 held->loop->run();
             }},
            {"dash_services_query", true,
             [held](std::size_t) {
                 csw::base::shared_ptr<ServiceListInfo> listed;
                 held->gateway->getDashServices(app_name(0), listed);
             }},
            register_and_deregister(held),
        };
    };
    return s;
}

OZU_HELD_SUBJECT(dash_gateway_services, dash_gateway_subject);

/// The gateway's bound of registered apps, one place left for the app that comes and goes, all of them sharing the few
/// running services: one app registered and deregistered, one app's start and stop of a service that others run, an
/// app's query of the DASH services, and a service's 404 reported to the capture, against every app held.
constexpr std::int32_t shared_services = 4;

subject dash_gateway_apps_subject()
{
    subject s;
    s.bound = bc_dash_gateway_interface::max_apps - 1;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<dash_held>(shared_services);
        for (std::int32_t service = 100; service < 100 + shared_services; ++service)
            held->announce(service, 1);
        for (std::size_t n = 0; n < entries; ++n) {
            held->gateway->registerDashService(app_name(n), held->callback, "1.10.0");
            held->gateway->startService(app_name(n), static_cast<std::int32_t>(100 + n % shared_services));
            held->loop->run();
        }
        held->store->take();
        return std::vector<event>{
            register_and_deregister(held),
            {"start_and_stop_of_a_shared_service", false,
             [held, entries](std::size_t i) {
                 const std::string app = app_name(i * 7 % entries);
                 held->gateway->stopService(app, 100, false);
                 held->gateway->startService(app, 100);
                 held->loop->run();
             }},
            {"dash_services_query", false,
             [held, entries](std::size_t i) {
                 csw::base::shared_ptr<ServiceListInfo> listed;
                 held->gateway->getDashServices(app_name(i % entries), listed);
             }},
            {"player_404", false,
             [held](std::size_t i) {
                 held->gateway->notify404ForUri("service_100/seg-v-" + std::to_string(1000 + i) + ".m4s", 100);
                 held->loop->run();
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(dash_gateway_apps, dash_gateway_apps_subject);

subject dash_representations_subject()
{
    subject s;
    // About what an MPD of the document's bound holds, at some 50 bytes a Representation.
    s.bound = 65536;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<dash_held>(1);
        constexpr std::int32_t service = 100;
        held->announce_mpd(service, wide_mpd(entries));
        held->gateway->registerDashService(app_name(0), held->callback, "1.10.0");
        held->gateway->startService(app_name(0), service);
        held->loop->run();
        held->store->take();
        // A refused MPD would leave nothing held to measure against.
        const auto started = held->gateway->lookupService(service);
        if (!started || started->mpd.url_info_list().size() != entries) {
            std::fprintf(stderr, "the MPD of %zu Representations was not adopted\n", entries);
            std::abort();
        }
        const auto segment = [entries](std::size_t i) {
            return "seg-r" + std::to_string(i * 7919 % entries) + "-" + std::to_string(1 + i) + ".m4s";
        };
        return std::vector<event>{
            {"captured_segment", false,
             [held, segment](std::size_t i) {
                 capture_complete_params params;
                 params.service_id = service;
                 params.files.push_back({std::string(origin) + segment(i), 1700000000, 0});
                 params.location = held->storage.path("dash/" + segment(i));
                 params.content_type = "video/mp4";
                 held->gateway->captureCompleteNotification(std::move(params));
                 held->loop->run();
                 held->store->take();
             }},
            {"player_404", false,
             [held, segment](std::size_t i) {
                 held->gateway->notify404ForUri(std::string(origin) + segment(i), service);
                 held->loop->run();
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(dash_representations, dash_representations_subject);

// The described services' handles from `first`: the first `running` run, and `starter` is started and stopped.
constexpr std::int32_t first = 100;
constexpr std::int32_t running = 4;
constexpr std::int32_t starter = first + running;

subject dash_described_subject()
{
    subject s;
    s.bound = 10'240; // the service database's
    s.fill = [](std::size_t entries) {
        const auto database = std::make_shared<described_database>();
        auto held = std::make_shared<dash_held>(running + 1, database);
        for (std::size_t n = 0; n < std::max<std::size_t>(entries, running + 1); ++n) {
            const auto handle = static_cast<std::int32_t>(first + n);
            sd_serviceDescription description;
            deliveryMethodType method;
            method._broadcastAppServices = {described_database::folder_of(handle) + "video"};
            method._unicastAppServices = {"uc.example/" + std::to_string(handle) + "/a/"};
            description._deliveryMethodList.push_back(method);
            description._serviceId = "urn:example:service:" + std::to_string(handle);
            description._streamingType = STREAMING_TYPE_BC_UC_CONTINUITY;
            database->descriptions[handle] = description;
            const std::string stored = held->storage.path("sd/initSeg_" + std::to_string(handle) + ".is");
            test::write_file(stored, "initialisation segment " + std::to_string(handle));
            database->segments[described_database::folder_of(handle) + "init-v.mp4"] = stored;
        }
        for (std::int32_t service = first; service <= starter; ++service)
            held->announce(service, 1);
        for (std::int32_t service = first; service < starter; ++service) {
            held->gateway->registerDashService(app_name(service), held->callback, "1.10.0");
            held->gateway->startService(app_name(service), service);
            held->loop->run();
        }
        held->gateway->registerDashService("starter", held->callback, "1.10.0");
        held->store->take();
        held->callback->take();
        const auto stalled = [held](std::int32_t service) {
            if (const auto record = held->gateway->lookupService(service)) {
                record->state = SERVICE_STARTED;
                record->first_segment_received = true;
            }
        };
        return std::vector<event>{
            {"dash_start_and_stop", false,
             [held](std::size_t) {
                 held->gateway->startService("starter", starter);
                 held->loop->run();
                 held->gateway->stopService("starter", starter, true);
                 held->loop->run();
                 held->store->take();
                 held->callback->take();
             }},
            {"stall_notice", false,
             [held](std::size_t i) {
                 held->gateway->stalledNotification(first + static_cast<std::int32_t>(i % running), true, 42);
                 held->loop->run();
                 held->callback->take();
             },
             [stalled](std::size_t i) { stalled(first + static_cast<std::int32_t>(i % running)); }},
            {"session_end", false,
             [held](std::size_t i) {
                 held->gateway->sessionEndNotification(static_cast<std::uint32_t>(first + i % running));
                 held->loop->run();
                 held->callback->take();
             },
             [stalled](std::size_t i) { stalled(first + static_cast<std::int32_t>(i % running)); }},
            // One running service's MPD changes, the others' stay: each is looked at, none copies what others hold.
            {"mpd_notice", false,
             [held](std::size_t i) {
                 held->announce(first + static_cast<std::int32_t>(i % running), 2 + i);
                 held->gateway->mpdUpdateNotification(mpd_update_enum::announcement);
                 held->loop->run();
                 held->store->take();
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(dash_described, dash_described_subject);

} // namespace
} // namespace ozu::bench::held
