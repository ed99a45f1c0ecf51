#include "control/service_manager/interface/service_manager_interface.h"
#include "manager/interface/component_ids.h"
#include "services/bc_dash_gateway/interface/bc_dash_gateway_interface.h"
#include "tests/support/bc_dash_gateway/recording_dash_callback.h"
#include "tests/support/flute_client/loopback_multicast.h"
#include "tests/support/foundation/command_output.h"
#include "tests/support/foundation/loopback.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/support/ozu_params/parameter_documents.h"
#include "tests/support/system/middleware.h"
#include "tests/system/loopback_http.h"
#include "tools/broadcaster/announcement/announcement.h"
#include "tools/broadcaster/flute/session.h"

#include <gmock/gmock.h>

#include <functional>
#include <sstream>

// A DASH service through the whole middleware: announced, started by an app, its segments over multicast with
// RaptorQ and loss, and everything served by the local DASH server.

namespace ozu::test {
namespace {

using ::testing::HasSubstr;

constexpr std::uint32_t tv_handle = 1;

/// The digest of each decoded frame, in order.
std::vector<std::string> frame_digests(const std::string& input)
{
    std::istringstream lines(
        output_of("ffmpeg -hide_banner -loglevel error -i " + input + " -f framemd5 - 2>/dev/null"));
    std::vector<std::string> digests;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] != '#')
            digests.push_back(line.substr(line.rfind(',') + 1));
    }
    return digests;
}

/// A service with the bytes of one MPD, its init segment and its media segments.
struct broadcast_stream
{
    broadcaster::service service;
    std::vector<broadcaster::object> segments;
};

void send_until(const broadcast_stream& stream, double loss, const std::function<bool()>& done)
{
    broadcaster::flute_session air;
    air.tsi = stream.service.session.tsi;
    air.objects = stream.segments;
    air.air.loss = loss;
    const ipaddressport flow{address_of(stream.service.session.group), stream.service.session.port};
    ASSERT_TRUE(wait_until([&] {
        send_multicast(flow, broadcaster::fdt_packets(air));
        send_multicast(flow, broadcaster::object_packets(air));
        return done();
    }));
}

const std::shared_ptr<bc_dash_gateway_interface> dash_gateway(middleware& ozu)
{
    return std::dynamic_pointer_cast<bc_dash_gateway_interface>(
        ozu.manager().getGivenOZUComponent(DASH_GATEWAY_COMPONENT));
}

TEST(dash_gateway, a_started_service_serves_its_mpd_init_segment_and_each_segment_that_comes_over_the_air)
{
    middleware ozu;
    broadcast_stream stream{broadcaster::dash_service("tv", 1), {}};
    write_file(ozu.internal("sa_ota.txt"), multipart(broadcaster::fragments_of({stream.service})));
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    ozu.settle();

    const auto api = dash_gateway(ozu);
    ASSERT_TRUE(api);
    const auto player = std::make_shared<recording_dash_callback>();
    api->registerDashService("player", player, "1.9.0");
    api->startService("player", tv_handle);
    ozu.settle();
    const std::string base = "http://127.0.0.1:" + std::to_string(ozu.manager().getDASHHTTPServerListeningPort()) +
                             "/service_1/example.com/tv/";
    EXPECT_THAT(curl(base + "manifest.mpd"), HasSubstr("/service_1/example.com/tv/"));
    EXPECT_EQ(curl(base + "init.mp4"), stream.service.init_segment);

    for (std::uint64_t number = 1; number <= 2; ++number) {
        stream.segments.push_back({number,
                                   stream.service.base_uri + "segment-" + std::to_string(number) + ".m4s",
                                   broadcaster::sample_content(40'000, number),
                                   {broadcaster::fec_scheme::raptorq}});
        stream.segments.back().content_type = "video/mp4";
    }
    send_until(stream, 0.05, [&] { return curl(base + "segment-2.m4s") == stream.segments[1].content; });
    EXPECT_EQ(curl(base + "segment-1.m4s"), stream.segments[0].content);
    ASSERT_TRUE(wait_until([&] {
        const auto told = player->take();
        return std::find(told.begin(), told.end(), "started player 1") != told.end();
    }));

    api->stopService("player", tv_handle, true);
    api->deregisterDashService("player");
    ozu.settle();
    ozu.stop();
}

TEST(dash_gateway, a_packaged_clip_sent_through_loss_plays_frame_for_frame_from_the_local_server)
{
    middleware ozu;
    const std::string work = ozu.storage.path("clip");
    const std::string packaged =
        output_of("mkdir -p " + work + " && cd " + work +
                  " && ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc=size=160x120:rate=10 -t 6 -c:v libx264"
                  " -g 20 -keyint_min 20 -sc_threshold 0 -pix_fmt yuv420p clip.mp4"
                  " && ffmpeg -hide_banner -loglevel error -i clip.mp4 -c copy -f dash -use_template 1 -use_timeline 0"
                  " -seg_duration 2 -init_seg_name init.mp4 -media_seg_name 'seg-$RepresentationID$-$Number$.m4s'"
                  " manifest.mpd && echo packaged");
    ASSERT_EQ(packaged, "packaged\n") << "ffmpeg is missing or failed";

    broadcast_stream stream{broadcaster::dash_service("tv", 1), {}};
    stream.service.mpd = read_file(work + "/manifest.mpd");
    stream.service.init_segment = read_file(work + "/init.mp4");
    for (std::uint64_t number = 1; number <= 3; ++number) {
        const std::string name = "seg-0-" + std::to_string(number) + ".m4s";
        stream.segments.push_back({number,
                                   stream.service.base_uri + name,
                                   read_file(work + "/" + name),
                                   {broadcaster::fec_scheme::raptorq, 200}});
        stream.segments.back().fec.repair_percent = 50; // one loss in ten, with room to spare
        stream.segments.back().content_type = "video/mp4";
    }
    write_file(ozu.internal("sa_ota.txt"), multipart(broadcaster::fragments_of({stream.service})));
    ozu.set_debug_params(element("DASHServerHostname", "127.0.0.1"));
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    ozu.settle();

    const auto gateway = dash_gateway(ozu);
    ASSERT_TRUE(gateway);
    const auto player = std::make_shared<recording_dash_callback>();
    gateway->registerDashService("player", player, "1.9.0");
    gateway->startService("player", tv_handle);
    ozu.settle();
    const std::string base = "http://127.0.0.1:" + std::to_string(ozu.manager().getDASHHTTPServerListeningPort()) +
                             "/service_1/example.com/tv/";
    send_until(stream, 0.1, [&] {
        for (const auto& segment : stream.segments) {
            if (curl(base + segment.uri.substr(segment.uri.rfind('/') + 1)) != segment.content)
                return false;
        }
        return true;
    });

    const std::vector<std::string> source = frame_digests(work + "/clip.mp4");
    ASSERT_EQ(source.size(), 60u);
    EXPECT_EQ(frame_digests(base + "manifest.mpd"), source);

    gateway->stopService("player", tv_handle, true);
    gateway->deregisterDashService("player");
    ozu.settle();
    ozu.stop();
}

TEST(dash_gateway, a_release12_service_fetches_its_mpd_over_unicast_while_out_of_its_areas)
{
    middleware ozu;
    broadcaster::service tv = broadcaster::dash_service("tv", 1);
    tv.session.tmgis = {0x00001100F110};
    tv.service_areas = {20};
    tv.frequencies = {1300};
    tv.broadcast_patterns = {"http://example.com/tv/"};
    tv.unicast_patterns = {"http://cdn.example.com/tv/"};
    write_file(ozu.internal("sa_ota.txt"), multipart(broadcaster::fragments_of({tv})));
    std::string fetched_mpd = tv.mpd;
    fetched_mpd.insert(fetched_mpd.find("<MPD ") + 5, "id=\"fetched over unicast\" ");
    // The MPD's origin is nginx, which the application's HTTP client reaches over a real connection.
    constexpr std::uint16_t origin_port = 18080;
    const std::string www = ozu.storage.path("nginx/www");
    write_file(www + "/tv/manifest.mpd", fetched_mpd);
    const nginx_process origin(ozu.storage.path("nginx"), origin_port, "root " + www + ";");
    ozu.web.serve_with(tv.mpd_uri(), [](const fake_web::request& asked) {
        fake_web::request forwarded = asked;
        forwarded.url = "http://127.0.0.1:" + std::to_string(origin_port) + "/tv/manifest.mpd";
        return loopback_exchange(forwarded);
    });
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    const auto services = ozu.manager().getServiceManagerInterface();
    services->forwardToEmbmsManager();
    const auto report_areas = [&](std::uint32_t area) {
        ozu.modem->link()->saiNotification({area}, {1}, {area});
        ozu.settle();
    };
    report_areas(20);

    const auto gateway = dash_gateway(ozu);
    ASSERT_TRUE(gateway);
    const auto player = std::make_shared<recording_dash_callback>();
    gateway->registerDashService("player", player, "1.10.0");
    gateway->startService("player", tv_handle);
    ozu.settle();
    ASSERT_TRUE(gateway->isR12Supported("player"));
    ozu.skip_time(std::chrono::seconds(5));
    EXPECT_TRUE(ozu.web.requests(tv.mpd_uri()).empty()) << "fetched while on broadcast";

    report_areas(9);
    ASSERT_TRUE(wait_until([&] {
        ozu.skip_time(std::chrono::seconds(1));
        return ozu.web.requests(tv.mpd_uri()).size() >= 2;
    }));
    const std::string served_mpd =
        "http://127.0.0.1:" + std::to_string(ozu.manager().getDASHHTTPServerListeningPort()) +
        "/service_1/example.com/tv/manifest.mpd";
    EXPECT_TRUE(wait_until([&] { return curl(served_mpd).find("fetched over unicast") != std::string::npos; }));
    report_areas(20);
    const std::size_t fetched = ozu.web.requests(tv.mpd_uri()).size();
    ozu.skip_time(std::chrono::seconds(10));
    EXPECT_EQ(ozu.web.requests(tv.mpd_uri()).size(), fetched);

    gateway->stopService("player", tv_handle, true);
    gateway->deregisterDashService("player");
    ozu.settle();
    ozu.stop();
}

} // namespace
} // namespace ozu::test
