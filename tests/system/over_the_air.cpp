#include "over_the_air.h"

#include "tests/support/flute_client/loopback_multicast.h"
#include "tests/support/foundation/loopback.h"
#include "tests/support/foundation/wait_until.h"

#include <algorithm>

namespace ozu::test {

broadcaster::service scheduled_news(std::uint64_t now, const std::string& file)
{
    broadcaster::service news = broadcaster::file_service("news", 1);
    news.schedule = broadcaster::schedule_description{
        {{now + 60, now + 600}}, {}, {{news.base_uri + file, {{now + 70, now + 500}}}}};
    return news;
}

bool broadcast_until(const broadcaster::service& service, const broadcaster::flute_session& air,
                     const std::function<bool()>& done)
{
    const ipaddressport flow{address_of(service.session.group), service.session.port};
    return wait_until([&] {
        send_multicast(flow, broadcaster::fdt_packets(air));
        send_multicast(flow, broadcaster::object_packets(air));
        return done();
    });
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

void listen_for_announcements(middleware& ozu, const broadcaster::service& carrier,
                              const std::vector<broadcaster::service>& services, const std::string& bootstrap_uri)
{
    ozu.configure(element("ServiceAnnouncement", element("ServiceDiscoveryWakeupDuration", "PT1M") +
                                                     element("ServiceDiscoveryFileReceiveWaitTime", "PT1H")));
    const std::string bootstrap = multipart(broadcaster::fragments_of({carrier}));
    ozu.provision(
        element("ServiceAnnouncement", element("ServiceDiscoveryBootstrap", element("BootstrapURI", bootstrap_uri))));
    ozu.web.serve(bootstrap_uri, {200, bootstrap});
    write_file(ozu.internal("sa_bootstrap.txt"), bootstrap);
    write_file(ozu.internal("sa_ota.txt"), multipart(broadcaster::fragments_of(services)));
}

void send_announcement(const broadcaster::service& carrier, std::uint64_t version,
                       const std::vector<broadcaster::service>& services,
                       const std::function<void(std::chrono::seconds)>& pass)
{
    std::vector<broadcaster::service> announced = {carrier};
    announced.insert(announced.end(), services.begin(), services.end());
    broadcaster::flute_session sent;
    sent.tsi = carrier.session.tsi;
    sent.fdt.instance_id = static_cast<std::uint32_t>(version);
    sent.objects.push_back(
        {version, carrier.base_uri + "sa.multipart", multipart(broadcaster::fragments_of(announced))});
    const ipaddressport flow{address_of(carrier.session.group), carrier.session.port};
    for (int round = 0; round < 13; ++round) {
        send_multicast(flow, broadcaster::fdt_packets(sent));
        send_multicast(flow, broadcaster::object_packets(sent));
        pass(std::chrono::seconds(5));
    }
}

bool service_capture::begin(middleware& ozu, const broadcaster::service& service, std::uint32_t serviceHandle)
{
    using namespace std::chrono_literals;
    fdm = ozu.manager().getFdm()->create_fdm("FD_Gateway");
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
        return std::any_of(told.begin(), told.end(),
                           [](const std::string& line) { return line.rfind("capture_complete", 0) == 0; });
    });
}

} // namespace ozu::test
