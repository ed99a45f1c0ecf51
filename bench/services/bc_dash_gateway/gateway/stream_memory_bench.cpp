// Memory over a long live stream: a DASH service whose segments arrive every 2 s for an hour of stream time, kept by
// the gateway in the DASH store on the in-memory storage. The bytes stored must level off at the time-shift depth
// (plus the segment lifetime), and so must the process's resident memory.

#include "bench/figure.h"
#include "control/service_manager/interface/service_list_info.h"
#include "foundation/common/csw/file.h"
#include "foundation/vkosal/debug.h"
#include "services/bc_dash_gateway/gateway/bc_dash_gateway.h"
#include "services/bc_dash_gateway/store/ddf_file_store.h"
#include "tests/support/bc_dash_gateway/recording_dash_callback.h"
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

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <fstream>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;
namespace file = csw::base::file;

// The segments' storage path below spells out this number as service_7.
constexpr std::int32_t service_id = 7;
constexpr std::size_t segment_bytes = 250000; // 2 s at 1 Mbit/s
// At one segment every 2 s this makes 1,800 segments, or 450 MB if nothing were ever deleted.
constexpr int stream_seconds = 3600;
constexpr int report_every_seconds = 300;
constexpr char origin[] = "http://origin.example/live/";

/// A delivery manager that deletes what the store gives up, as the real one does.
class deleting_fdm : public fake_fdm
{
public:
    // The second member of each pair is the file's location; the key is not needed to delete it.
    // Without these overrides the files would not be removed here, and the stored bytes could not
    // level off.
    std::uint32_t delete_paths(const std::vector<fdm_path_pair>& paths, std::uint32_t, bool) override
    {
        for (const auto& [key, location] : paths)
            file::remove(location);
        return 0;
    }
    std::uint32_t delete_stored_path(const fdm_path_pair& path, std::uint64_t, std::uint32_t) override
    {
        file::remove(path.second);
        return 0;
    }
};

class deleting_fdm_factory : public fdm_factory
{
public:
    csw::base::shared_ptr<mgmnt_interface> create_fdm(const std::string&) override
    {
        return std::make_shared<deleting_fdm>();
    }
};

class one_mpd_database : public null_sd_database
{
public:
    explicit one_mpd_database(std::string path) : _path(std::move(path)) {}
    // Answers for one MPD version alone and ignores the service id, so every service would get the
    // same manifest.
    bool get_mpd(std::int32_t, std::string& uri, std::string& path, sd_mpd_version version) const override
    {
        if (version != MPD_VERSION_R9)
            return false;
        uri = std::string(origin) + "manifest.mpd";
        path = _path;
        return true;
    }
    // Reports success and leaves both lists as they are: the manifest below names no
    // initialization segment.
    bool get_init_seg(std::int32_t, const std::set<std::string>&, std::list<std::string>&,
                      std::list<std::string>&) const override
    {
        return true;
    }

private:
    const std::string _path;
};

std::uint64_t resident_bytes()
{
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0;
    std::uint64_t resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

/// The bytes of those files that are still stored.
std::uint64_t stored_bytes(const std::deque<std::string>& written)
{
    std::uint64_t total = 0;
    for (const auto& path : written) {
        std::uint64_t size = 0;
        // A size of 0 returned means success, so a file that has been deleted adds nothing to the
        // total.
        if (file::size(path, &size) == 0)
            total += size;
    }
    return total;
}

// Wires a real gateway and a real store to fakes, a manual clock and a manual loop, then plays an
// hour of captures without waiting. Each pass stores a segment, notifies the gateway, moves the
// clock and adds up what is left on the storage.
void long_stream(benchmark::State& state)
{
    // The base library's trace, which the middleware's configuration would set, stays out of the figures.
    vkosal_dbg_lib_init();
    vkosal_dbg_set_level(VKOSAL_MSG_TYPE_FATAL);
    temp_storage storage;
    manual_clock clock;
    fake_params_manager params;
    params.setDASHServerHostname("127.0.0.1");
    const auto loop = manual_loop::create();
    fake_component_access manager;
    recording_component_callback reports;
    const std::string mpd_path = storage.path("sd/manifest.mpd");
    // The time-shift depth of 60 s at 2 s a segment covers 30 segments, or 7.5 MB, before the
    // lifetime is added. The media template with the representation "v" and the start number 1
    // yields seg-v-1.m4s, seg-v-2.m4s and so on, which the names built in the loop must match.
    write_file(mpd_path, "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"dynamic\" "
                         "availabilityStartTime=\"2023-11-14T21:00:00Z\" timeShiftBufferDepth=\"PT60S\" "
                         "minimumUpdatePeriod=\"PT5S\"><Period id=\"p0\" start=\"PT0S\"><AdaptationSet>"
                         "<Representation id=\"v\" bandwidth=\"1000000\"><SegmentTemplate "
                         "media=\"seg-$RepresentationID$-$Number$.m4s\" duration=\"2\" startNumber=\"1\"/>"
                         "</Representation></AdaptationSet></Period></MPD>");
    const auto services = std::make_shared<fake_service_manager>();
    services->streaming_services = std::make_shared<ServiceListInfo>();
    services->streaming_services->services[service_id].availabilityState = AVAILABLE;
    const auto sd = std::make_shared<fake_sd_manager>();
    sd->database = std::make_shared<one_mpd_database>(mpd_path);
    manager.service_manager = services;
    manager.sd_manager = sd;
    manager.http_client = std::make_shared<fake_http_client>();
    manager.dash_fdm_factory = std::make_shared<deleting_fdm_factory>();
    manager.unicast_download = std::make_shared<fake_unicast_download>();
    const auto store = std::make_shared<ddf_file_store>(&manager, loop, &reports);
    store->init();
    const auto gateway = std::make_shared<bc_dash_gateway>(&manager, loop, &reports);
    // The gateway is given its store before it is initialized.
    gateway->set_ddf_file_store(store);
    gateway->init();
    gateway->registerDashService("player", std::make_shared<recording_dash_callback>(), "1.9.0");
    gateway->startService("player", service_id);
    // Work posted to the manual loop waits until the loop is run, so the service can be looked up
    // only after this.
    loop->run();
    const auto service = gateway->lookupService(service_id);
    if (!service) {
        state.SkipWithError("the service did not start");
        return;
    }

    const std::string bytes(segment_bytes, 's');
    std::deque<std::string> written; // every file not yet known to be gone, so that one kept too long still counts
    std::uint64_t peak = 0;
    std::uint64_t last = 0;
    std::uint64_t half_time_stored = 0;
    std::uint64_t half_time_resident = 0;
    for (auto _ : state) {
        std::printf("%8s %12s %14s %12s\n", "stream s", "stored MB", "resident MB", "segments");
        // The number starts at 1, as the manifest's startNumber does, and goes up by one for every
        // 2 s of stream time; the last is 1800.
        for (int second = 0, number = 1; second < stream_seconds; second += 2, ++number) {
            const std::string name = "seg-v-" + std::to_string(number) + ".m4s";
            const std::string location = file::map_path("DashRoot/service_7/segments/" + name, file::MOUNT_RAM);
            if (file::write_whole_file(location, bytes) != 0) {
                state.SkipWithError("a segment could not be stored");
                return;
            }
            written.push_back(location);
            // Drops files from the front, oldest first, until one still exists. The segment just
            // written is at the back and exists, so the deque cannot run empty here. A deleted
            // file behind one that was kept stays listed but counts as zero bytes.
            for (std::uint64_t size = 0; file::size(written.front(), &size) != 0;)
                written.pop_front();
            capture_complete_params captured;
            captured.service_id = service_id;
            // The file's address is the manifest's base followed by the segment name, and its time
            // is the manual clock's present second, so it keeps step with the stream and not with
            // real time.
            captured.files.push_back({std::string(origin) + name, static_cast<std::uint64_t>(clock.now().seconds), 0});
            captured.location = location;
            captured.content_type = "video/mp4";
            gateway->captureCompleteNotification(captured);
            // Stream time moves on only here, by one segment's length. The stored bytes are taken
            // afterwards, at the end of the segment's 2 s.
            clock.advance(2s);
            last = stored_bytes(written);
            peak = std::max(peak, last);
            // True once, in the pass where second is 1798, after 900 segments. These values are
            // the baselines that the figures at the end are compared with.
            if (second + 2 == stream_seconds / 2) {
                half_time_stored = last;
                half_time_resident = resident_bytes();
            }
            // Prints a row after every 150 segments, twelve in the hour. The last column is the
            // stored bytes divided by the size of one segment.
            if ((second + 2) % report_every_seconds == 0)
                std::printf("%8d %12.2f %14.2f %12llu\n", second + 2, static_cast<double>(last) / 1e6,
                            static_cast<double>(resident_bytes()) / 1e6,
                            static_cast<unsigned long long>(last / segment_bytes));
        }
    }
    state.counters["depth_s"] = service->tsb_depth;
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
    state.counters["final_MB"] = static_cast<double>(last) / 1e6;
    // Levelled off: the second half hour ends with no more stored than the first.
    ozu::bench::figure("dash/stored_after_an_hour", static_cast<double>(last) / 1e6, "MB",
                       static_cast<double>(half_time_stored) / 1e6, "<=1x");
    ozu::bench::figure("dash/resident_after_an_hour", static_cast<double>(resident_bytes()) / 1e6, "MB",
                       static_cast<double>(half_time_resident) / 1e6);
    // Deregisters the player and runs the loop, so that work posted by it is done while gateway
    // and store are still up. The gateway is then reset before the store it was given.
    gateway->deregisterDashService("player");
    loop->run();
    gateway->reset();
    store->reset();
}

// One iteration is the whole hour. A second would number its segments from 1 again while the clock
// had already moved on by 3,600 s.
BENCHMARK(long_stream)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
} // namespace ozu::test
