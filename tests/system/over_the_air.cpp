/*
 * Builds services and their FLUTE sessions, sends them by multicast on the loopback, and prepares
 * the middleware to receive them. A session is turned into FDT packets and object packets, which
 * go out in that order and can be repeated in rounds. A capture goes from begin(), which hands
 * over the owner, to receive(), which sends until that owner has been told of a completed capture
 * or the wait runs out. The service area of mood_stream has to be among those that camp_for_mood
 * notifies.
 */
#include "over_the_air.h"

#include "control/service_manager/interface/service_manager_interface.h"
#include "tests/support/flute_client/loopback_multicast.h"
#include "tests/support/foundation/loopback.h"
#include "tests/support/foundation/wait_until.h"

#include <algorithm>
#include <cstdlib>

namespace ozu::test {

broadcaster::service scheduled_news(std::uint64_t now, const std::string& file)
{
    broadcaster::service news = broadcaster::file_service("news", 1);
    // The file's window lies inside the session's: for now = 1000 the session runs from 1060 to
    // 1600 and the file from 1070 to 1500.
    news.schedule = broadcaster::schedule_description{
        {{now + 60, now + 600}}, {}, {{news.base_uri + file, {{now + 70, now + 500}}}}};
    return news;
}

bool broadcast_until(const broadcaster::service& service, const broadcaster::flute_session& air,
                     const std::function<bool()>& done)
{
    return broadcast_until(service, air, air, done);
}

// Two sessions let the FDT describe something other than the objects sent after it. done() runs
// after each round, so it has to bear repeated calls.
bool broadcast_until(const broadcaster::service& service, const broadcaster::flute_session& announced,
                     const broadcaster::flute_session& sent, const std::function<bool()>& done)
{
    const ipaddressport flow{address_of(service.session.group), service.session.port};
    return wait_until([&] {
        send_multicast(flow, broadcaster::fdt_packets(announced));
        send_multicast(flow, broadcaster::object_packets(sent));
        return done();
    });
}

std::string numbered_lines()
{
    std::string content;
    for (int line = 0; content.size() < 200'000; ++line)
        content += "line " + std::to_string(line) + " of the file\n";
    return content;
}

broadcaster::flute_session text_file_session(const broadcaster::service& service, const std::string& uri,
                                             const std::string& content)
{
    broadcaster::flute_session air;
    air.tsi = service.session.tsi;
    air.objects.push_back({1, uri, content});
    air.objects.back().content_type = "text/plain";
    return air;
}

broadcaster::service mood_stream(std::uint64_t tmgi, const std::vector<std::string>& servers)
{
    broadcaster::service tv = broadcaster::dash_service("tv", 1);
    tv.session.tmgis = {tmgi};
    tv.service_areas = {20};
    tv.frequencies = {1300};
    tv.broadcast_patterns = {"video"};
    tv.unicast_patterns = {"video"};
    tv.procedures.emplace();
    tv.procedures->consumption.servers = servers;
    tv.procedures->consumption.location = "MBMS SAI";
    return tv;
}

bool camp_for_mood(middleware& ozu, std::uint32_t handle)
{
    ServiceManagerInterface& services = *ozu.manager().getServiceManagerInterface();
    services.forwardToEmbmsManager();
    ozu.settle();
    // Read before the area notification below, so the result does not depend on that notification.
    const bool mood = services.isMoodService(handle);
    ozu.modem->link()->saiNotification({20}, {1, 1}, {20, 21});
    ozu.settle();
    return mood;
}

std::uint64_t chosen_seed(std::uint64_t otherwise)
{
    const char* text = std::getenv("OZU_CROSSINGS_SEED");
    // An unset or empty variable leaves the default. Text that does not start with a number gives
    // 0, and "12x" gives 12.
    return text && *text ? std::strtoull(text, nullptr, 10) : otherwise;
}

void listen_for_announcements(middleware& ozu, const broadcaster::service& carrier,
                              const std::vector<broadcaster::service>& services, const std::string& bootstrap_uri)
{
    ozu.configure(element("ServiceAnnouncement", element("ServiceDiscoveryWakeupDuration", "PT1M") +
                                                     element("ServiceDiscoveryFileReceiveWaitTime", "PT1H")));
    const std::string bootstrap = multipart(broadcaster::fragments_of({carrier}));
    ozu.provision(
        element("ServiceAnnouncement", element("ServiceDiscoveryBootstrap", element("BootstrapURI", bootstrap_uri))));
    // The same bootstrap is served and stored, so a fetch brings nothing that differs from the
    // file on disk.
    ozu.web.serve(bootstrap_uri, {200, bootstrap});
    write_file(ozu.internal("sa_bootstrap.txt"), bootstrap);
    write_file(ozu.internal("sa_ota.txt"), multipart(broadcaster::fragments_of(services)));
}

void send_announcement(const broadcaster::service& carrier, std::uint64_t version,
                       const std::vector<broadcaster::service>& services, int rounds,
                       const std::function<void(std::chrono::seconds)>& pass)
{
    broadcaster::flute_session sent;
    sent.tsi = carrier.session.tsi;
    // version numbers both the FDT instance and the object, so a raised version goes out as a new
    // instance with a new object.
    sent.fdt.instance_id = static_cast<std::uint32_t>(version);
    sent.objects.push_back(
        {version, carrier.base_uri + "sa.multipart", multipart(broadcaster::fragments_of(services))});
    const ipaddressport flow{address_of(carrier.session.group), carrier.session.port};
    for (int round = 0; round < rounds; ++round) {
        send_multicast(flow, broadcaster::fdt_packets(sent));
        send_multicast(flow, broadcaster::object_packets(sent));
        // pass may be empty. It runs after the last round too, so 3 rounds pass 15 s.
        if (pass)
            pass(std::chrono::seconds(5));
    }
}

bool service_capture::begin(middleware& ozu, const broadcaster::service& service, std::uint32_t serviceHandle)
{
    using namespace std::chrono_literals;
    fdm = ozu.manager().getFdm()->create_fdm("FD_Gateway");
    // auto_capture is asked only if init succeeds, but the 75 s below pass either way.
    const bool asked =
        fdm->init("appRoot", csw::base::file::MOUNT_INTERNAL, owner, false, {}) == fdm_result::success &&
        fdm->auto_capture(serviceHandle, service.base_uri, handle, 1, {}, false, false, 0) == fdm_result::success;
    ozu.skip_time(75s);
    return asked;
}

bool service_capture::receive(const broadcaster::service& service, const std::string& uri, const std::string& content)
{
    return broadcast_until(service, text_file_session(service, uri, content), [&] {
        for (const std::string& line : owner->take())
            told.push_back(line);
        // told is kept across calls, so a capture_complete from an earlier call ends this one
        // after its first round. rfind from 0 matches only at the start of a line.
        return std::any_of(told.begin(), told.end(),
                           [](const std::string& line) { return line.rfind("capture_complete", 0) == 0; });
    });
}

} // namespace ozu::test
