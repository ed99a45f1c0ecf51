#pragma once

#include "control/service_discovery/interface/sd_serviceDescription.h"
#include "control/service_manager/interface/service_list_info.h"
#include "foundation/common/csw/file.h"
#include "services/bc_dash_gateway/gateway/bc_dash_gateway.h"
#include "services/bc_dash_gateway/mpd/mpd_internal.h"
#include "tests/support/bc_dash_gateway/recording_dash_callback.h"
#include "tests/support/bc_dash_gateway/recording_ddf_file_store.h"
#include "tests/support/file_delivery/fake_fdm.h"
#include "tests/support/foundation/capturing_binary_logger.h"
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

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace ozu::test {

/// The service descriptions that a DASH gateway reads: MPDs by service and release, init segments, descriptions.
class dash_sd_database : public null_sd_database
{
public:
    struct mpd_entry
    {
        std::string url;
        std::string path;
    };

    std::map<std::int32_t, mpd_entry> release9;
    std::map<std::int32_t, mpd_entry> release12;
    bool init_segments_found = true;
    std::list<std::string> init_urls;
    std::list<std::string> init_paths;
    std::set<std::string> init_urls_unreadable;
    /// The bytes of an init segment's copy by its path: each lookup that hands the path out writes them there unless
    /// the copy holds them, as the database copies what it holds.
    std::map<std::string, std::string> init_copies;
    sd_service_map services;

    bool get_mpd(std::int32_t handle, std::string& uri, std::string& path, sd_mpd_version version) const override
    {
        const auto& mpds = version == MPD_VERSION_R12 ? release12 : release9;
        const auto found = mpds.find(handle);
        if (found == mpds.end())
            return false;
        uri = found->second.url;
        path = found->second.path;
        return true;
    }
    /// Looks each URI named up by its exact text among `init_urls`, paired with `init_paths` (the shorter of the two
    /// counts); with none named, hands every pair but those of `init_urls_unreadable` (kept, to be read again), and
    /// fails if it left one out. Keeps what was named, when something was.
    bool get_init_seg(std::int32_t, const std::set<std::string>& named, std::list<std::string>& uris,
                      std::list<std::string>& paths) const override
    {
        if (!named.empty())
            init_segments_named.push_back(named);
        else
            ++every_init_segment_asked;
        bool whole = true;
        for (auto uri = init_urls.begin(), path = init_paths.begin();
             uri != init_urls.end() && path != init_paths.end(); ++uri, ++path) {
            if (named.empty() && init_urls_unreadable.count(*uri) != 0) {
                whole = false;
            } else if (named.empty() || named.count(*uri) != 0) {
                uris.push_back(*uri);
                paths.push_back(*path);
                const auto copy = init_copies.find(*path);
                if (copy != init_copies.end() && (!path_exists(*path) || read_file(*path) != copy->second))
                    write_file(*path, copy->second);
            }
        }
        return init_segments_found && whole;
    }
    std::uint64_t init_segments_version() const override { return init_segments_changes; }
    void get_dash_services(sd_service_list& found) const override
    {
        ++lists;
        found.clear();
        for (const auto& [handle, service] : services)
            found[handle].record = std::make_shared<const sd_serviceDescription>(service);
    }
    bool get_service(std::int32_t handle, sd_service_type, sd_serviceDescription& service) const override
    {
        const auto found = services.find(handle);
        if (found == services.end())
            return false;
        service = found->second;
        return true;
    }

    std::uint64_t init_segments_changes = 0;
    mutable std::vector<std::set<std::string>> init_segments_named; ///< by each `get_init_seg`
    mutable std::size_t every_init_segment_asked = 0;               ///< by each `get_init_seg` that named none
    mutable std::size_t lists = 0;                                  ///< of every streaming service
};

/// A dynamic MPD of one Representation "v" with 2 s segments "seg-v-$Number$.m4s", numbered from `start_number`.
inline std::string live_mpd(const std::string& extra_attributes = "minimumUpdatePeriod=\"PT5S\"",
                            const std::string& duration = "2", std::uint32_t start_number = 1)
{
    return "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"dynamic\" "
           "availabilityStartTime=\"2023-11-14T21:00:00Z\" " +
           extra_attributes +
           "><Period id=\"p0\" start=\"PT0S\"><AdaptationSet><Representation id=\"v\" bandwidth=\"1000000\">"
           "<SegmentTemplate media=\"seg-$RepresentationID$-$Number$.m4s\" initialization=\"init-v.mp4\" "
           "duration=\"" +
           duration + "\" startNumber=\"" + std::to_string(start_number) +
           "\"/></Representation></AdaptationSet></Period></MPD>";
}

/// A Release-12 MPD: broadcast video from bc.example, unicast audio from uc.example; segments of 1.92 and 4.9 s.
inline std::string release12_mpd(const std::string& update_period = "minimumUpdatePeriod=\"PT30S\"")
{
    return R"(<?xml version="1.0"?>
<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="dynamic" availabilityStartTime="2023-11-14T21:00:00Z" )" +
           update_period + R"(><BaseURL>http://bc.example/live/</BaseURL><Period start="PT0S"><AdaptationSet>
  <SegmentTemplate media="$RepresentationID$/$Number$.m4s" initialization="$RepresentationID$/init.mp4"/>
  <Representation id="video"><SegmentTemplate media="$RepresentationID$/$Number$.m4s" timescale="100" duration="192"/></Representation>
  <Representation id="audio"><BaseURL>http://uc.example/a/</BaseURL>
    <SegmentTemplate media="$Number$.m4s" timescale="10" duration="49"/></Representation>
</AdaptationSet></Period></MPD>)";
}

/// Whether `work`, run on a thread of its own, ends within 5 s. It is left to end on its own otherwise.
inline bool ends_soon(std::function<void()> work)
{
    auto done = std::async(std::launch::async, std::move(work));
    const bool ended = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!ended)
        std::thread([done = std::move(done)]() mutable { done.wait(); }).detach();
    return ended;
}

/// A DASH gateway whose `init` has wired it to fakes, on a manual loop and clock. Apps and services start through
/// the gateway's own requests.
/// Holds the lock of every MPD parse on a thread of its own, as a long parse would, until it is destroyed. Held on
/// the test's thread instead, the lock would come before the gateway's in the calls that the test then makes, the
/// reverse of the gateway's own order (its lock, then a save's).
class held_parse
{
public:
    held_parse()
        : _holder([this] {
              const csw::base::scope_lock parsing(mpd::handler_lock());
              _held.set_value();
              _release.get_future().wait();
          })
    {
        _held.get_future().wait();
    }
    ~held_parse()
    {
        _release.set_value();
        _holder.join();
    }
    held_parse(const held_parse&) = delete;
    held_parse& operator=(const held_parse&) = delete;

private:
    std::promise<void> _held;
    std::promise<void> _release;
    std::thread _holder;
};

class dash_gateway_fixture : public ::testing::Test
{
protected:
    static constexpr const char* origin = "http://origin.example/live/";

    /// Over the database that `read` makes, in place of the fake one, when it is given; it is made once the test's
    /// storage is in place, so that whatever the database stores lands there.
    explicit dash_gateway_fixture(
        const std::function<csw::base::shared_ptr<sd_serviceDescription_database_interface>()>& read = {})
    {
        params.setMPDAvailCalc(true);
        params.setOZUBurst(320);
        params.setSegmentPeriodcityForDriftMonitoring(1);
        params.setDelayFactorForDriftMonitoring(0.5);
        params.setTimeoutForDsyncStartup(2.5F);
        params.setNumberOfConcurrentStreaming(20);
        manager.service_manager = services;
        manager.sd_manager = sd;
        sd->database = read ? read() : database;
        manager.http_client = std::make_shared<fake_http_client>();
        manager.dash_fdm_factory = fdms;
        manager.unicast_download = download;
        manager.components[DASH_FILE_STORE_COMPONENT] = store;
        manager.dash_http_port = 8080;
        services->streaming_services = std::make_shared<ServiceListInfo>();
        gateway = std::make_shared<bc_dash_gateway>(&manager, loop, &reports);
        gateway->init();
    }

    ~dash_gateway_fixture() override
    {
        loop->run();
        gateway->reset();
    }

    /// Writes the MPD of `service` and lists it in the database, with its streaming availability.
    void announce(std::int32_t service, const std::string& mpd, bool release12 = false,
                  ServiceAvailabilityState availability = AVAILABLE)
    {
        const std::string path = storage.path("sd/mpd_" + std::to_string(service) + ".mpd");
        write_file(path, mpd);
        const dash_sd_database::mpd_entry entry{std::string(origin) + "manifest.mpd", path};
        (release12 ? database->release12 : database->release9)[service] = entry;
        UserServiceInfo info;
        info.availabilityState = availability;
        services->streaming_services->services[static_cast<std::uint32_t>(service)] = info;
    }

    /// Describes `service` with the base patterns of `release12_mpd`.
    void describe_release12(std::int32_t service)
    {
        sd_serviceDescription description;
        deliveryMethodType method;
        method._broadcastAppServices = {"http://bc.example/live/video"};
        method._unicastAppServices = {"uc.example/a/"};
        description._deliveryMethodList.push_back(method);
        description._streamingType = STREAMING_TYPE_BC_UC_CONTINUITY;
        database->services[service] = description;
    }

    /// Registers an app that speaks Release 12 and returns its recorder.
    std::shared_ptr<recording_dash_callback> register_app(const std::string& app)
    {
        auto callback = std::make_shared<recording_dash_callback>();
        gateway->registerDashService(app, callback, "1.10.0");
        apps[app] = callback;
        return callback;
    }

    csw::base::shared_ptr<dash_service_info> start(const std::string& app, std::int32_t service)
    {
        gateway->startService(app, service);
        loop->run();
        return gateway->lookupService(service);
    }

    /// An FDT of `segment` that arrived at `arrival`.
    void fdt(std::int32_t service, const std::string& segment, csw::base::time_spec arrival)
    {
        element_info element;
        element._arrival_time = arrival;
        gateway->monitorCompleteNotification(service, std::string(origin) + segment, element);
        loop->run();
    }

    /// A captured segment whose FDT arrived at `arrival`.
    void capture(std::int32_t service, const std::string& segment, csw::base::time_spec arrival,
                 const std::string& content_type = "video/mp4")
    {
        capture_complete_params params_;
        params_.service_id = service;
        params_.files.push_back({std::string(origin) + segment, static_cast<std::uint64_t>(arrival.seconds),
                                 static_cast<std::uint64_t>(arrival.microseconds())});
        params_.location = storage.path("dash/" + segment);
        params_.content_type = content_type;
        gateway->captureCompleteNotification(params_);
        loop->run();
    }

    temp_storage storage;
    manual_clock clock;
    capturing_binary_logger binary_log;
    fake_params_manager params;
    const std::shared_ptr<manual_loop> loop = manual_loop::create();
    fake_component_access manager;
    recording_component_callback reports;
    const std::shared_ptr<fake_service_manager> services = std::make_shared<fake_service_manager>();
    const std::shared_ptr<fake_sd_manager> sd = std::make_shared<fake_sd_manager>();
    const std::shared_ptr<dash_sd_database> database = std::make_shared<dash_sd_database>();
    const std::shared_ptr<fake_fdm_factory> fdms = std::make_shared<fake_fdm_factory>();
    const std::shared_ptr<fake_unicast_download> download = std::make_shared<fake_unicast_download>();
    const std::shared_ptr<recording_ddf_file_store> store = std::make_shared<recording_ddf_file_store>();
    std::map<std::string, std::shared_ptr<recording_dash_callback>> apps;
    std::shared_ptr<bc_dash_gateway> gateway;
};

} // namespace ozu::test
