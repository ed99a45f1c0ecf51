#include "control/service_manager/interface/service_manager_interface.h"
#include "foundation/common/csw/logging/log_tags.h"
#include "loopback_http.h"
#include "manager/interface/component_ids.h"
#include "services/bc_dash_gateway/interface/bc_dash_gateway_interface.h"
#include "socket_app.h"
#include "tests/support/bc_dash_gateway/recording_dash_callback.h"
#include "tests/support/flute_client/loopback_multicast.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/command_output.h"
#include "tests/support/foundation/loopback.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/support/ozu_params/parameter_documents.h"
#include "tests/support/ozu_socket_server/app_client.h"
#include "tests/support/system/middleware.h"
#include "tools/broadcaster/announcement/announcement.h"
#include "tools/broadcaster/flute/session.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <sstream>

// A DASH service through the whole middleware: announced, started by an app, its segments over multicast with
// RaptorQ and loss, and everything served by the local DASH server.

namespace ozu::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::uint32_t tv_handle = 1;

/// The digest of each decoded frame, in order.
std::vector<std::string> frame_digests(const std::string& input, const std::string& options = "")
{
    std::istringstream lines(output_of("timeout 120 ffmpeg -hide_banner -loglevel error -i " + input + options +
                                       " -fps_mode passthrough -f framemd5 - 2>/dev/null"));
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

/// Sends the stream's segments, each round under FDT instance `fdt_instance`, until `done`.
void send_until(const broadcast_stream& stream, double loss, const std::function<bool()>& done,
                std::uint32_t fdt_instance = 1)
{
    broadcaster::flute_session air;
    air.tsi = stream.service.session.tsi;
    air.objects = stream.segments;
    air.fdt.instance_id = fdt_instance;
    air.air.loss = loss;
    const ipaddressport flow{address_of(stream.service.session.group), stream.service.session.port};
    ASSERT_TRUE(wait_until([&] {
        send_multicast(flow, broadcaster::fdt_packets(air));
        send_multicast(flow, broadcaster::object_packets(air));
        return done();
    }));
}

/// The packager's flags: a fixed 2 s GOP of 10 frames a second, cut into 2 s segments numbered from 1.
const std::string clip_source =
    "ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc=size=160x120:rate=10 -c:v libx264"
    " -g 20 -keyint_min 20 -sc_threshold 0 -pix_fmt yuv420p";
const std::string dash_packager = " -c copy -f dash -use_template 1 -use_timeline 0 -seg_duration 2"
                                  " -init_seg_name init.mp4 -media_seg_name 'seg-$RepresentationID$-$Number$.m4s'"
                                  " manifest.mpd";

/// Media segment `number` of the packaged clip in `work`, to be sent with RaptorQ and room for one loss in ten.
broadcaster::object clip_segment(const broadcaster::service& service, const std::string& work, std::uint64_t number)
{
    const std::string name = "seg-0-" + std::to_string(number) + ".m4s";
    broadcaster::object segment{
        number, service.base_uri + name, read_file(work + "/" + name), {broadcaster::fec_scheme::raptorq, 200}};
    segment.fec.repair_percent = 50;
    segment.content_type = "video/mp4";
    return segment;
}

/// A 6 s clip made and packaged in `work`; its MPD and init segment are announced, its segments go over the air.
broadcast_stream packaged_clip(const std::string& work)
{
    const std::string packaged = output_of("mkdir -p " + work + " && cd " + work + " && " + clip_source +
                                           " -t 6 clip.mp4 && ffmpeg -hide_banner -loglevel error -i clip.mp4" +
                                           dash_packager + " && echo packaged");
    EXPECT_EQ(packaged, "packaged\n") << "ffmpeg is missing or failed";
    broadcast_stream stream{broadcaster::dash_service("tv", 1), {}};
    stream.service.mpd = read_file(work + "/manifest.mpd");
    stream.service.init_segment = read_file(work + "/init.mp4");
    for (std::uint64_t number = 1; number <= 3; ++number)
        stream.segments.push_back(clip_segment(stream.service, work, number));
    return stream;
}

/// Whether `played` is a run of `source` that begins with a segment's first frame.
bool is_run_of_segments(const std::vector<std::string>& played, const std::vector<std::string>& source)
{
    for (std::size_t first = 0; first + played.size() <= source.size(); first += 20) {
        if (std::equal(played.begin(), played.end(), source.begin() + static_cast<std::ptrdiff_t>(first)))
            return true;
    }
    return false;
}

/// Seconds from the availabilityStartTime of `mpd` to now, or a negative number without one.
double seconds_since_availability_start(const std::string& mpd)
{
    const std::string name = "availabilityStartTime=\"";
    const std::size_t at = mpd.find(name);
    std::tm start{};
    if (at == std::string::npos || !strptime(mpd.c_str() + at + name.size(), "%Y-%m-%dT%H:%M:%S", &start))
        return -1;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count() - static_cast<double>(timegm(&start));
}

/// An app on the socket that registers for streaming and starts the first listed service; `mpd` is its listed URL.
struct streaming_app
{
    explicit streaming_app(middleware& ozu) : socket(static_cast<std::uint16_t>(ozu.manager().get_ozi_port())) {}

    void start_first_service(const std::string& service_class)
    {
        ASSERT_TRUE(socket.connected());
        socket.send(app_client::request(1, "player"));
        ASSERT_TRUE(socket.receive_type(30));
        // Until it names the classes it wants, an app is shown only the services without a class.
        Json::Value classes(Json::arrayValue);
        classes.append(object({{"serviceClass", service_class}}));
        socket.send(app_client::request(15, "player", object({{"serviceClassList", classes}})));
        ASSERT_TRUE(socket.receive_type(30));
        socket.send(app_client::request(5, "player"));
        const auto services = socket.receive_type(18);
        ASSERT_TRUE(services);
        EXPECT_EQ((*services)["message"]["header"]["type"].asString(), "StreamingServices");
        const auto& listed = (*services)["message"]["body"]["serviceInfoList"];
        ASSERT_EQ(listed.size(), 1u);
        mpd = listed[0]["mpdUri"].asString();
        handle = listed[0]["serviceHandle"].asInt();
        socket.send(app_client::request(6, "player", object({{"serviceHandle", handle}}),
                                        object({{"type", "startStreamingService"}})));
        const auto accepted = socket.receive_type(30);
        ASSERT_TRUE(accepted);
        EXPECT_EQ((*accepted)["message"]["body"]["serviceHandle"].asInt(), handle);
    }

    /// True once "serviceStarted" has come for the service; other messages are dropped.
    bool told_started(std::chrono::milliseconds limit)
    {
        const auto told = socket.receive_type(19, limit);
        return told && (*told)["message"]["body"]["serviceHandle"].asInt() == handle;
    }

    app_client socket;
    std::string mpd;
    int handle = 0;
};

const std::shared_ptr<bc_dash_gateway_interface> dash_gateway(middleware& ozu)
{
    return std::dynamic_pointer_cast<bc_dash_gateway_interface>(
        ozu.manager().getGivenOZUComponent(DASH_GATEWAY_COMPONENT));
}

/// The local server's address of tv's files.
std::string served_tv(middleware& ozu)
{
    return "http://127.0.0.1:" + std::to_string(ozu.manager().getDASHHTTPServerListeningPort()) +
           "/service_1/example.com/tv/";
}

/// A Release-12 tv on broadcast in area 20 only, with a unicast pattern, announced in the device's file.
broadcaster::service out_of_area_tv(middleware& ozu)
{
    broadcaster::service tv = broadcaster::dash_service("tv", 1);
    tv.session.tmgis = {0x00001100F110};
    tv.service_areas = {20};
    tv.frequencies = {1300};
    tv.broadcast_patterns = {"http://example.com/tv/"};
    tv.unicast_patterns = {"http://cdn.example.com/tv/"};
    write_file(ozu.internal("sa_ota.txt"), multipart(broadcaster::fragments_of({tv})));
    return tv;
}

/// The modem reports the device in `area`.
void report_areas(middleware& ozu, std::uint32_t area)
{
    ozu.modem->link()->saiNotification({area}, {1}, {area});
    ozu.settle();
}

/// A player of the DASH gateway that has started tv, and the local server's address of tv's files.
struct tv_player
{
    std::shared_ptr<bc_dash_gateway_interface> gateway;
    std::shared_ptr<recording_dash_callback> player = std::make_shared<recording_dash_callback>();
    std::string base;
};

/// Starts the middleware, which knows tv from its announcement, and tv for a player; no gateway if either failed.
tv_player start_tv(middleware& ozu)
{
    tv_player tv;
    if (ozu.start() != OzuStateEnum::STARTED)
        return tv;
    ozu.settle();
    tv.gateway = dash_gateway(ozu);
    if (!tv.gateway)
        return tv;
    tv.gateway->registerDashService("player", tv.player, "1.9.0");
    tv.gateway->startService("player", tv_handle);
    ozu.settle();
    tv.base = served_tv(ozu);
    return tv;
}

void stop_tv(middleware& ozu, const tv_player& tv)
{
    tv.gateway->stopService("player", tv_handle, true);
    tv.gateway->deregisterDashService("player");
    ozu.settle();
    ozu.stop();
}

TEST(dash_gateway, another_app_is_answered_at_once_while_an_mpd_of_100000_attributes_is_started)
{
    middleware ozu;
    broadcast_stream stream{broadcaster::dash_service("tv", 1), {}};
    std::string attributes;
    for (int i = 0; i < 100000; ++i)
        attributes += " a" + std::to_string(i) + "=\"x\"";
    stream.service.mpd.insert(stream.service.mpd.find("<MPD") + 4, attributes);
    write_file(ozu.internal("sa_ota.txt"), multipart(broadcaster::fragments_of({stream.service})));
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    ozu.settle();

    const auto started = std::chrono::steady_clock::now();
    streaming_app player(ozu);
    player.start_first_service(stream.service.service_class);
    socket_app other(ozu, "other");
    EXPECT_THAT(other.ask(1), ::testing::StartsWith("success"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    const auto failed = player.socket.receive_type(26);
    ASSERT_TRUE(failed) << "an MPD past the bounds cannot be read";
    EXPECT_EQ((*failed)["message"]["body"]["errorId"].asInt(), 1007);
    ozu.stop();
}

TEST(dash_gateway, a_started_service_serves_its_mpd_init_segment_and_each_segment_that_comes_over_the_air)
{
    middleware ozu;
    broadcast_stream stream{broadcaster::dash_service("tv", 1), {}};
    write_file(ozu.internal("sa_ota.txt"), multipart(broadcaster::fragments_of({stream.service})));
    const tv_player tv = start_tv(ozu);
    ASSERT_TRUE(tv.gateway);
    const std::string& base = tv.base;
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
        const auto told = tv.player->take();
        return std::find(told.begin(), told.end(), "started player 1") != told.end();
    }));

    stop_tv(ozu, tv);
}

TEST(dash_gateway, a_packaged_clip_sent_through_loss_plays_frame_for_frame_from_the_local_server)
{
    middleware ozu;
    const std::string work = ozu.storage.path("clip");
    broadcast_stream stream = packaged_clip(work);
    write_file(ozu.internal("sa_ota.txt"), multipart(broadcaster::fragments_of({stream.service})));
    ozu.set_debug_params(element("DASHServerHostname", "127.0.0.1"));
    const tv_player tv = start_tv(ozu);
    ASSERT_TRUE(tv.gateway);
    const std::string& base = tv.base;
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

    stop_tv(ozu, tv);
}

TEST(dash_gateway, an_app_on_the_socket_starts_a_packaged_clip_that_plays_frame_for_frame_through_loss)
{
    middleware ozu;
    const std::string work = ozu.storage.path("clip");
    const broadcast_stream stream = packaged_clip(work);
    write_file(ozu.internal("sa_ota.txt"), multipart(broadcaster::fragments_of({stream.service})));
    ozu.set_debug_params(element("DASHServerHostname", "127.0.0.1"));
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    ozu.settle();

    streaming_app app(ozu);
    app.start_first_service(stream.service.service_class);
    const std::string base = app.mpd.substr(0, app.mpd.rfind('/') + 1);
    EXPECT_EQ(base, "http://127.0.0.1:" + std::to_string(ozu.manager().getDASHHTTPServerListeningPort()) +
                        "/service_1/example.com/tv/");
    bool started = false;
    send_until(stream, 0.1, [&] {
        started = started || app.told_started(std::chrono::milliseconds(50));
        return started && std::all_of(stream.segments.begin(), stream.segments.end(), [&](const auto& segment) {
                   return curl(base + segment.uri.substr(segment.uri.rfind('/') + 1)) == segment.content;
               });
    });

    const std::vector<std::string> source = frame_digests(work + "/clip.mp4");
    ASSERT_EQ(source.size(), 60u);
    EXPECT_EQ(frame_digests(app.mpd), source);
    ozu.stop();
}

TEST(dash_gateway, a_live_clip_plays_from_the_socket_s_listed_url_while_it_is_still_being_sent)
{
    middleware ozu;
    const std::string work = ozu.storage.path("clip");
    // Packaged in real time: each segment goes on the air as soon as the packager has written it. The window gives the
    // MPD a time-shift depth of 6 s: without one the player takes the live edge for the oldest segment it may play and
    // goes back to the first, and it must join no earlier than that depth after the availability start.
    ASSERT_EQ(output_of("mkdir -p " + work + " && cd " + work + " && " + clip_source + " -t 10 clip.mp4 && echo made"),
              "made\n");
    output_of("cd " + work + " && ffmpeg -hide_banner -loglevel error -re -i clip.mp4 -window_size 3" + dash_packager +
              " >/dev/null 2>&1 &");
    const auto written = [&](const std::string& name) { return std::filesystem::exists(work + "/" + name); };
    // The packager writes the MPD, from the first segment on, after that segment.
    ASSERT_TRUE(wait_until([&] { return written("manifest.mpd") && written("init.mp4"); }));
    broadcast_stream stream{broadcaster::dash_service("tv", 1), {}};
    stream.service.mpd = read_file(work + "/manifest.mpd");
    stream.service.init_segment = read_file(work + "/init.mp4");
    ASSERT_THAT(stream.service.mpd, HasSubstr("type=\"dynamic\""));
    const std::string delay = "suggestedPresentationDelay=\"";
    const std::size_t at = stream.service.mpd.find(delay);
    ASSERT_NE(at, std::string::npos);
    stream.service.mpd.replace(at, stream.service.mpd.find('"', at + delay.size()) + 1 - at, delay + "PT6S\"");
    write_file(ozu.internal("sa_ota.txt"), multipart(broadcaster::fragments_of({stream.service})));
    ozu.set_debug_params(element("DASHServerHostname", "127.0.0.1"));
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    ozu.settle();

    streaming_app app(ozu);
    app.start_first_service(stream.service.service_class);
    const std::string base = app.mpd.substr(0, app.mpd.rfind('/') + 1);
    constexpr std::uint64_t last = 5;
    std::uint64_t served = 0;
    bool started = false;
    std::future<std::vector<std::string>> played;
    ASSERT_TRUE(wait_until(
        [&] {
            broadcast_stream air{stream.service, {}};
            for (std::uint64_t number = served + 1;
                 number <= last && written("seg-0-" + std::to_string(number) + ".m4s"); ++number)
                air.segments.push_back(clip_segment(stream.service, work, number));
            if (!air.segments.empty())
                send_until(
                    air, 0.1, [] { return true; }, static_cast<std::uint32_t>(air.segments.back().toi));
            while (served < last && written("seg-0-" + std::to_string(served + 1) + ".m4s")) {
                const broadcaster::object next = clip_segment(stream.service, work, served + 1);
                if (curl(base + next.uri.substr(next.uri.rfind('/') + 1)) != next.content)
                    break;
                ++served;
            }
            started = started || app.told_started(std::chrono::milliseconds(10));
            // The player joins after four segments, a presentation delay behind the live edge. It reads the time-shift
            // depth as counted from the availability start, so it joins once that is a depth and a second old.
            if (served >= 4 && !played.valid() && seconds_since_availability_start(curl(app.mpd)) >= 7)
                played = std::async(std::launch::async, [&] { return frame_digests(app.mpd, " -frames:v 40"); });
            // The packager's last act is a static MPD; after it, nothing more is written under the storage.
            return played.valid() && served == last &&
                   read_file(work + "/manifest.mpd").find("type=\"static\"") != std::string::npos;
        },
        std::chrono::seconds(60)))
        << served << " segments served; the served MPD:\n"
        << curl(app.mpd) << "\nthe packager's:\n"
        << read_file(work + "/manifest.mpd");
    EXPECT_TRUE(started);
    ASSERT_TRUE(played.valid());
    const std::vector<std::string> frames = played.get();
    const std::vector<std::string> source = frame_digests(work + "/clip.mp4");
    ASSERT_EQ(source.size(), 100u);
    EXPECT_EQ(frames.size(), 40u);
    std::string where;
    for (const auto& frame : frames)
        where += std::to_string(std::find(source.begin(), source.end(), frame) - source.begin()) + " ";
    EXPECT_TRUE(is_run_of_segments(frames, source)) << where;
    ozu.stop();
}

TEST(dash_gateway, a_release12_service_fetches_its_mpd_from_a_web_server_while_out_of_its_areas)
{
    middleware ozu;
    const broadcaster::service tv = out_of_area_tv(ozu);
    std::string fetched_mpd = tv.mpd;
    fetched_mpd.insert(fetched_mpd.find("<MPD ") + 5, "id=\"fetched over unicast\" ");
    // The service's host is a real web server on the loopback, reached over a real connection.
    constexpr std::uint16_t web_port = 18081;
    const std::string www = ozu.storage.path("nginx/www");
    const nginx_process server(ozu.storage.path("nginx"), web_port, "root " + www + ";");
    const std::string host = "http://example.com";
    write_file(www + tv.mpd_uri().substr(host.size()), fetched_mpd);
    ozu.web.serve_with(host + "/", [&](fake_web::request asked) {
        asked.url = "http://127.0.0.1:" + std::to_string(web_port) + asked.url.substr(host.size());
        return loopback_exchange(asked);
    });
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    const auto services = ozu.manager().getServiceManagerInterface();
    services->forwardToEmbmsManager();
    report_areas(ozu, 20);

    const auto gateway = dash_gateway(ozu);
    ASSERT_TRUE(gateway);
    const auto player = std::make_shared<recording_dash_callback>();
    gateway->registerDashService("player", player, "1.10.0");
    gateway->startService("player", tv_handle);
    ozu.settle();
    ASSERT_TRUE(gateway->isR12Supported("player"));
    ozu.skip_time(std::chrono::seconds(5));
    EXPECT_TRUE(ozu.web.requests(tv.mpd_uri()).empty()) << "fetched while on broadcast";

    report_areas(ozu, 9);
    ASSERT_TRUE(wait_until([&] {
        ozu.skip_time(std::chrono::seconds(1));
        return ozu.web.requests(tv.mpd_uri()).size() >= 2;
    }));
    const std::string served_mpd = served_tv(ozu) + "manifest.mpd";
    EXPECT_TRUE(wait_until([&] { return curl(served_mpd).find("fetched over unicast") != std::string::npos; }));
    // A 404 of the server keeps the MPD fetched before.
    std::filesystem::remove(www + tv.mpd_uri().substr(host.size()));
    const std::size_t before_404 = ozu.web.requests(tv.mpd_uri()).size();
    ASSERT_TRUE(wait_until([&] {
        ozu.skip_time(std::chrono::seconds(1));
        return ozu.web.requests(tv.mpd_uri()).size() >= before_404 + 2;
    }));
    EXPECT_THAT(curl(served_mpd), HasSubstr("fetched over unicast"));
    report_areas(ozu, 20);
    const std::size_t fetched = ozu.web.requests(tv.mpd_uri()).size();
    ozu.skip_time(std::chrono::seconds(10));
    EXPECT_EQ(ozu.web.requests(tv.mpd_uri()).size(), fetched);

    gateway->stopService("player", tv_handle, true);
    gateway->deregisterDashService("player");
    ozu.settle();
    ozu.stop();
}

/// tv, started by "player" on broadcast, whose MPD's server holds back every answer; `fetched` is what it will send.
struct held_mpd_tv
{
    broadcaster::service tv;
    std::string fetched;
    std::shared_ptr<bc_dash_gateway_interface> gateway; ///< null when the middleware did not start
};

held_mpd_tv start_tv_with_a_held_mpd(middleware& ozu)
{
    held_mpd_tv held{out_of_area_tv(ozu), {}, {}};
    held.fetched = held.tv.mpd;
    held.fetched.insert(held.fetched.find("<MPD ") + 5, "id=\"fetched over unicast\" ");
    ozu.web.serve(held.tv.mpd_uri(), {200, {}, {}, true});
    if (ozu.start() != OzuStateEnum::STARTED)
        return held;
    ozu.manager().getServiceManagerInterface()->forwardToEmbmsManager();
    report_areas(ozu, 20);
    held.gateway = dash_gateway(ozu);
    if (!held.gateway)
        return held;
    held.gateway->registerDashService("player", std::make_shared<recording_dash_callback>(), "1.10.0");
    held.gateway->startService("player", tv_handle);
    ozu.settle();
    return held;
}

// The MPD's server is slow for several update periods: the download component joins each period's request to the one
// fetch still out, and answers them all at once. Its document is served by one MPD update, and the answers of the
// requests that the later ones replaced are dropped. Then the server stops answering: each try of the fetch times out
// (408), and the download component tries again before it gives up; one answer is taken, and no MPD update runs.
TEST(dash_gateway, a_slow_mpd_server_has_one_fetch_out_and_its_answer_taken_once)
{
    middleware ozu;
    const held_mpd_tv held = start_tv_with_a_held_mpd(ozu);
    ASSERT_TRUE(held.gateway);
    // The clocks move only by the steps. Were they to run between two, the gateway's update period of a second could
    // send a request while the answer just given is on its way through the download component: that request would come
    // behind the fetch's end and begin a fetch of its own, and the round of tries would answer only requests it had
    // replaced.
    ozu.stop_the_clocks();
    capturing_log log(log_tag::ozu_bcdgw);
    const auto sent = [&] { return log.count("SVC :: MPD unicast request sent for "); };
    const auto updates = [&] { return log.count("mpd update and parsing loc"); };
    const auto fetches = [&] { return ozu.web.requests(held.tv.mpd_uri()).size(); };

    report_areas(ozu, 9);
    ASSERT_TRUE(wait_until([&] {
        ozu.skip_time(std::chrono::seconds(1));
        return sent() >= 5;
    }));
    ozu.settle();
    std::size_t asked = sent();
    EXPECT_EQ(fetches(), 1u) << "the requests were not joined";
    std::size_t updated = updates();
    ASSERT_TRUE(ozu.web.answer_held(0, [&](const fake_web::request&) { return fake_web::reply{200, held.fetched}; }));
    ozu.settle();
    EXPECT_EQ(updates(), updated + 1) << asked << " requests were answered";
    EXPECT_EQ(log.count("of no request still out is dropped"), asked - 1);
    EXPECT_THAT(curl(served_tv(ozu) + "manifest.mpd"), HasSubstr("fetched over unicast"));

    const std::string not_200 = "http response was not 200";
    asked = sent();
    updated = updates();
    const std::size_t fetched = fetches();
    // The download component tries again a minute after the first time-out: five seconds a step reach it in a dozen
    // steps, where sixty steps of one did not. Each time-out has been handled, retried or answered, before the check.
    ASSERT_TRUE(wait_until([&] {
        ozu.skip_time(std::chrono::seconds(5));
        if (ozu.web.held_count() > 0) {
            ozu.web.answer_held(0, [](const fake_web::request&) { return fake_web::reply{408}; });
            ozu.settle();
        }
        return log.count(not_200) > 0;
    }));
    ozu.settle();
    EXPECT_GT(fetches(), fetched + 1) << "the fetch was not tried again";
    const auto tries = ozu.web.requests(held.tv.mpd_uri());
    EXPECT_TRUE(std::all_of(tries.begin() + static_cast<std::ptrdiff_t>(fetched), tries.end(),
                            [&](const fake_web::request& tried) { return tried.messageId == tries.back().messageId; }))
        << "a round of tries ended with no answer taken";
    EXPECT_LT(fetches() - fetched, sent() - asked) << "the requests were not joined";
    EXPECT_EQ(log.count(not_200), 1u) << sent() - asked << " requests were answered";
    EXPECT_EQ(updates(), updated);

    held.gateway->stopService("player", tv_handle, true);
    held.gateway->deregisterDashService("player");
    ozu.settle();
    ozu.stop();
}

// A service on unicast has its MPD request out when it goes back to broadcast, and again when the player stops it:
// each late answer is dropped, writes no file and is not served.
TEST(dash_gateway, a_late_mpd_answer_for_a_service_back_on_broadcast_or_stopped_writes_nothing)
{
    middleware ozu;
    const held_mpd_tv held = start_tv_with_a_held_mpd(ozu);
    ASSERT_TRUE(held.gateway);
    const auto request_out = [&] {
        ASSERT_TRUE(wait_until([&] {
            ozu.skip_time(std::chrono::seconds(1));
            return ozu.web.held_count() >= 1;
        }));
    };
    const auto late_answer = [&] {
        ASSERT_TRUE(ozu.web.answer_held(0, [&](const fake_web::request&) {
            return fake_web::reply{200, held.fetched};
        }));
        ozu.settle();
        EXPECT_FALSE(path_exists(ozu.internal("1/MPD.mpd")));
    };

    report_areas(ozu, 9);
    request_out();
    report_areas(ozu, 20);
    late_answer();
    EXPECT_THAT(curl(served_tv(ozu) + "manifest.mpd"), Not(HasSubstr("fetched over unicast")));

    report_areas(ozu, 9);
    request_out();
    held.gateway->stopService("player", tv_handle, true);
    ozu.settle();
    late_answer();
    held.gateway->deregisterDashService("player");
    ozu.settle();
    ozu.stop();
}

} // namespace
} // namespace ozu::test
