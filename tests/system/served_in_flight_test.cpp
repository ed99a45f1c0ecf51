// A file that the local HTTP server is sending while its owner changes it: the next version comes over the air, its
// app deletes it or goes, or its service is stopped. The reader is slow, so that the event falls in the middle of the
// body. A body that is sent under a 200 is the one whose length was announced, whole, and nothing the process opened
// for the read is left once the middleware has stopped.

#include "loopback_http.h"
#include "manager/interface/component_ids.h"
#include "over_the_air.h"
#include "services/bc_dash_gateway/interface/bc_dash_gateway_interface.h"
#include "services/file_delivery/interface/ozu_fd_interface.h"
#include "tests/support/bc_dash_gateway/recording_dash_callback.h"
#include "tests/support/file_delivery/recording_fd_app.h"
#include "tests/support/flute_client/loopback_multicast.h"
#include "tests/support/foundation/loopback.h"
#include "tests/support/foundation/process_resources.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/support/http_server/slow_reader.h"
#include "tests/support/system/middleware.h"

#include <dirent.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <ctime>
#include <thread>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t news_handle = 1;
constexpr char app_id[] = "reader";
constexpr char bootstrap_uri[] = "http://bootstrap.example.com/bootstrap.multipart";

std::size_t entries_of(const char* directory)
{
    std::size_t count = 0;
    if (DIR* const listed = ::opendir(directory)) {
        while (const dirent* const entry = ::readdir(listed))
            count += entry->d_name[0] != '.';
        ::closedir(listed);
    }
    return count;
}

/// Whether the manager has last heard every component go idle.
bool heard_idle(const middleware& ozu)
{
    const auto notices = ozu.reported().notices();
    const auto last = std::find_if(notices.rbegin(), notices.rend(), [](const std::string& notice) {
        return notice == "active" || notice.rfind("idle", 0) == 0;
    });
    return last != notices.rend() && *last != "active";
}

/// Whether a file of the middleware's own store holds `content`.
bool stored_whole(middleware& ozu, const std::string& content)
{
    const std::string stored_dir = ozu.internal("FDRoot");
    for (const std::string& file : files_below(stored_dir)) {
        if (read_file(stored_dir + "/" + file) == content)
            return true;
    }
    return false;
}

/// Service 1, "news", whose "big.bin" has two delivery windows, from 70 s to 150 s and from 200 s to 500 s after `now`:
/// once the file is in, its session stops for reception until its next window.
broadcaster::service news_in_two_windows(std::uint64_t now)
{
    broadcaster::service news = scheduled_news(now, "big.bin");
    news.schedule->files[0].windows = {{now + 70, now + 150}, {now + 200, now + 500}};
    return news;
}

/// Starts the middleware with `news`, whose "big.bin" an app asks for and then goes; airs `content` as that file until
/// it is stored, and has the app back, with the file in `listed`.
void stored_while_away(middleware& ozu, const broadcaster::service& news, const std::string& content,
                       const std::shared_ptr<recording_fd_app>& app, std::vector<captured_file_entry>& listed)
{
    // The bootstrap that an active middleware fetches is served: a failed fetch would leave the middleware failed,
    // which reports no idle. The announcement that it names is looked for past the test: a look that ended empty would
    // be made again, with the middleware active.
    ozu.configure(element("ServiceAnnouncement", element("ServiceDiscoveryFileReceiveWaitTime", "PT1H")));
    const std::string bootstrap = multipart(broadcaster::fragments_of({broadcaster::file_service("announcement", 9)}));
    ozu.provision(
        element("ServiceAnnouncement", element("ServiceDiscoveryBootstrap", element("BootstrapURI", bootstrap_uri))) +
        element("FileDownload", element("HTTPFileDelivery", "")));
    ozu.web.serve(bootstrap_uri, {200, bootstrap});
    write_file(ozu.internal("sa_bootstrap.txt"), bootstrap);
    write_file(ozu.internal("sa_ota.txt"), multipart(broadcaster::fragments_of({news})));
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    ozu.settle();
    const auto api = ozu.manager().getFDAPI();
    ASSERT_TRUE(api);
    ASSERT_TRUE(api->fd_register(app_id, {}, app, 100000, csw::base::file::MOUNT_INTERNAL, true, true, {}));
    api->start_fd_service(app_id, news_handle, news.base_uri, 1, false, 1, "mine");
    // Files captured while the app is away are listed to it, with their local URLs, when it comes back.
    api->fd_deregister(app_id, -1);
    ozu.skip_time(75s);
    const std::string uri = news.base_uri + "big.bin";
    ASSERT_TRUE(
        broadcast_until(news, text_file_session(news, uri, content), [&] { return stored_whole(ozu, content); }));
    ASSERT_TRUE(api->fd_register(app_id, {}, app, 100000, csw::base::file::MOUNT_INTERNAL, true, true, {}));
    api->get_captured_file_list(app_id, listed);
    ASSERT_EQ(listed.size(), 1u);
}

enum class owner_event
{
    next_version,
    deleted_by_its_app,
    app_deregisters,
    service_stopped,
};

class served_in_flight : public testing::TestWithParam<owner_event>
{};

TEST_P(served_in_flight, a_slow_read_gets_the_whole_body_it_was_announced_or_no_200)
{
    const std::size_t descriptors_before = entries_of("/proc/self/fd");
    {
        middleware ozu;
        const broadcaster::service news = news_in_two_windows(std::time(nullptr));
        const std::string uri = news.base_uri + "big.bin";
        const auto app = std::make_shared<recording_fd_app>();
        const std::string first = broadcaster::sample_content(6 << 20, 1);
        std::vector<captured_file_entry> listed;
        ASSERT_NO_FATAL_FAILURE(stored_while_away(ozu, news, first, app, listed));
        const auto api = ozu.manager().getFDAPI();
        const std::string url = listed[0].download_http_url;
        ASSERT_FALSE(url.empty()) << "the file is not served over HTTP";
        if (GetParam() == owner_event::next_version) {
            // The next version comes in the file's next window. The notices that wait for the app, of the first
            // version, are taken first, so that only the next version's own ends the wait for it.
            ozu.skip_time(130s);
            app->taken_files();
            ASSERT_TRUE(stored_whole(ozu, first)) << "the first version went before its next came";
        }

        slow_reader reader(url);
        ASSERT_TRUE(reader.sent());
        reader.read_up_to(64 << 10);
        ASSERT_THAT(reader.status(), testing::EndsWith(" 200 OK"));
        std::this_thread::sleep_for(300ms); // the server fills what the connection takes

        switch (GetParam()) {
        case owner_event::next_version: {
            // Of another size, so that its notice is known from the first's.
            const std::string next = broadcaster::sample_content((6 << 20) + 4096, 2);
            broadcaster::flute_session air = text_file_session(news, uri, next);
            air.objects[0].toi = 2;
            air.fdt.instance_id = 2;
            bool told = false;
            ASSERT_TRUE(broadcast_until(news, air, [&] {
                for (const fd_params& file : app->taken_files())
                    told = told || (file.uri == uri && file.file_size == next.size());
                return told;
            })) << "the next version is never told";
            ozu.settle();
            // Stored whole where the first was, while the first is still being read from there.
            EXPECT_EQ(read_file(listed[0].storage_location).size(), next.size());
            EXPECT_TRUE(stored_whole(ozu, next));
            EXPECT_FALSE(stored_whole(ozu, first));
            break;
        }
        case owner_event::deleted_by_its_app:
            api->delete_file(app_id, news_handle, uri, false);
            break;
        case owner_event::app_deregisters:
            api->fd_deregister(app_id, -1);
            break;
        case owner_event::service_stopped: {
            fd_request_result result;
            api->stop_fd_service(app_id, news_handle, news.base_uri, result);
            break;
        }
        }
        ozu.settle();
        reader.read_the_body();
        EXPECT_EQ(reader.announced_length(), first.size());
        EXPECT_EQ(reader.body().size(), first.size()) << "a 200 whose body was cut";
        EXPECT_TRUE(reader.body() == first.substr(0, reader.body().size())) << "a body of another version";
        // Once the app and its service have gone, nothing is busy. An app that went is retained, and its capture
        // goes on: it comes back to stop it.
        if (GetParam() == owner_event::app_deregisters) {
            ASSERT_TRUE(api->fd_register(app_id, {}, app, 100000, csw::base::file::MOUNT_INTERNAL, true, true, {}));
        }
        fd_request_result result;
        api->stop_fd_service(app_id, news_handle, news.base_uri, result);
        api->fd_deregister(app_id, -1);
        ozu.settle();
        EXPECT_TRUE(wait_until([&] { return heard_idle(ozu); })) << testing::PrintToString(ozu.reported().notices());
        ozu.stop();
    }
    EXPECT_EQ(entries_of("/proc/self/fd"), descriptors_before);
}

std::string name_of_served_in_flight(const testing::TestParamInfo<served_in_flight::ParamType>& instance)
{
    constexpr const char* names[] = {"next_version", "deleted_by_its_app", "app_deregisters", "service_stopped"};
    return names[static_cast<int>(instance.param)];
}

INSTANTIATE_TEST_SUITE_P(events, served_in_flight,
                         testing::Values(owner_event::next_version, owner_event::deleted_by_its_app,
                                         owner_event::app_deregisters, owner_event::service_stopped),
                         name_of_served_in_flight);

/// A player of tv on the running middleware's DASH gateway, or none if there is no gateway.
std::shared_ptr<bc_dash_gateway_interface> start_tv(middleware& ozu, const std::string& app,
                                                    const std::shared_ptr<recording_dash_callback>& player)
{
    auto gateway = std::dynamic_pointer_cast<bc_dash_gateway_interface>(
        ozu.manager().getGivenOZUComponent(DASH_GATEWAY_COMPONENT));
    if (gateway) {
        gateway->registerDashService(app, player, "1.9.0");
        gateway->startService(app, 1);
    }
    return gateway;
}

/// Sends a 6 MiB segment `number` of tv until the local server serves it whole; its local URL, or nothing.
std::string serve_segment(middleware& ozu, const broadcaster::service& tv, std::uint64_t number, std::string& content)
{
    const std::string name = "segment-" + std::to_string(number) + ".m4s";
    broadcaster::object segment{number, tv.base_uri + name, broadcaster::sample_content(6 << 20, number + 2)};
    segment.content_type = "video/mp4";
    broadcaster::flute_session air;
    air.tsi = tv.session.tsi;
    air.objects = {segment};
    air.fdt.instance_id = static_cast<std::uint32_t>(number);
    const ipaddressport flow{address_of(tv.session.group), tv.session.port};
    const std::string url = "http://127.0.0.1:" + std::to_string(ozu.manager().getDASHHTTPServerListeningPort()) +
                            "/service_1/example.com/tv/" + name;
    content = segment.content;
    const bool served = wait_until([&] {
        send_multicast(flow, broadcaster::fdt_packets(air));
        send_multicast(flow, broadcaster::object_packets(air));
        return loopback_get(url) == segment.content;
    });
    return served ? url : std::string();
}

enum class stream_event
{
    player_stops_the_service,
    player_deregisters,
    middleware_stops,
    another_player_stops,
};

class served_stream_in_flight : public testing::TestWithParam<stream_event>
{};

TEST_P(served_stream_in_flight, a_slow_read_of_a_segment_gets_the_whole_body_it_was_announced_or_no_200)
{
    const std::size_t descriptors_before = entries_of("/proc/self/fd");
    {
        middleware ozu;
        broadcaster::service tv = broadcaster::dash_service("tv", 1);
        write_file(ozu.internal("sa_ota.txt"), multipart(broadcaster::fragments_of({tv})));
        ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
        ozu.settle();
        const auto player = std::make_shared<recording_dash_callback>();
        const auto gateway = start_tv(ozu, "player", player);
        ASSERT_TRUE(gateway);
        const auto other = std::make_shared<recording_dash_callback>();
        if (GetParam() == stream_event::another_player_stops)
            start_tv(ozu, "other", other);
        ozu.settle();
        std::string content;
        const std::string url = serve_segment(ozu, tv, 1, content);
        ASSERT_FALSE(url.empty());

        // The player's next request follows at once: were the connection kept after a cut body, its answer would be
        // taken for the rest of the body. A target of no service is answered at once.
        slow_reader reader(url, {}, get_request(url.substr(0, url.find("/service_")) + "/none.m4s"));
        ASSERT_TRUE(reader.sent());
        reader.read_up_to(64 << 10);
        ASSERT_THAT(reader.status(), testing::EndsWith(" 200 OK"));
        std::this_thread::sleep_for(300ms);
        switch (GetParam()) {
        case stream_event::player_stops_the_service:
            gateway->stopService("player", 1, true);
            break;
        case stream_event::player_deregisters:
            gateway->deregisterDashService("player");
            break;
        case stream_event::middleware_stops:
            break;
        case stream_event::another_player_stops:
            gateway->stopService("other", 1, true);
            break;
        }
        ozu.settle();
        if (GetParam() == stream_event::middleware_stops) {
            std::thread stopping([&] { ozu.stop(); });
            reader.read_the_body();
            stopping.join();
        } else {
            reader.read_the_body();
        }
        EXPECT_EQ(reader.announced_length(), content.size());
        // A stop of the service ends its open files, and the body with them: the connection ends with it, so that
        // no client takes a cut body for a whole one, nor what follows it for the next answer.
        const bool whole = reader.body().size() == content.size();
        const bool stopped = GetParam() != stream_event::another_player_stops;
        EXPECT_TRUE(whole || (stopped && reader.ended())) << reader.body().size() << " bytes of " << content.size()
                                                          << (reader.reset()   ? ", and the connection was reset"
                                                              : reader.ended() ? ", and the connection ended"
                                                                               : ", and the connection stays");
        EXPECT_TRUE(reader.body() == content.substr(0, reader.body().size())) << "a body of another file";
        if (GetParam() != stream_event::middleware_stops) {
            // Once every player has gone, nothing is busy.
            gateway->deregisterDashService("player");
            gateway->deregisterDashService("other");
            ozu.settle();
            EXPECT_TRUE(wait_until([&] { return heard_idle(ozu); }))
                << testing::PrintToString(ozu.reported().notices());
        }
        ozu.stop();
    }
    EXPECT_EQ(entries_of("/proc/self/fd"), descriptors_before);
}

std::string name_of_served_stream_in_flight(const testing::TestParamInfo<served_stream_in_flight::ParamType>& instance)
{
    constexpr const char* names[] = {"player_stops_the_service", "player_deregisters", "middleware_stops",
                                     "another_player_stops"};
    return names[static_cast<int>(instance.param)];
}

INSTANTIATE_TEST_SUITE_P(events, served_stream_in_flight,
                         testing::Values(stream_event::player_stops_the_service, stream_event::player_deregisters,
                                         stream_event::middleware_stops, stream_event::another_player_stops),
                         name_of_served_stream_in_flight);

// The host's shutdown and a new start in the same process, while a reader that has stopped reading holds a segment's
// connection: the stop ends, and leaves no thread or descriptor of the middleware's behind, nor does the next run.
TEST(served_stream_in_flight, a_stop_and_a_new_start_with_a_reader_stalled_mid_segment_leave_nothing_behind)
{
    thread_count();
    const std::size_t descriptors_before = open_descriptor_count();
    const std::size_t threads_before = thread_count();
    middleware ozu;
    broadcaster::service tv = broadcaster::dash_service("tv", 1);
    write_file(ozu.internal("sa_ota.txt"), multipart(broadcaster::fragments_of({tv})));
    std::unique_ptr<slow_reader> stalled;
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
        ozu.settle();
        const auto player = std::make_shared<recording_dash_callback>();
        ASSERT_TRUE(start_tv(ozu, "player", player));
        ozu.settle();
        std::string content;
        const std::string url = serve_segment(ozu, tv, static_cast<std::uint64_t>(run + 1), content);
        ASSERT_FALSE(url.empty()) << "run " << run;
        stalled = std::make_unique<slow_reader>(url);
        ASSERT_TRUE(stalled->sent());
        stalled->read_up_to(64 << 10);
        ASSERT_THAT(stalled->status(), testing::EndsWith(" 200 OK"));
        std::this_thread::sleep_for(300ms);
        const auto began = std::chrono::steady_clock::now();
        ozu.stop();
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_LT(took, 10s) << "run " << run;
        EXPECT_TRUE(wait_until([&] { return thread_count() <= threads_before; }))
            << "run " << run << ": " << thread_count() << " threads where " << threads_before << " were";
        // The stalled reader's own socket is the one descriptor more.
        EXPECT_EQ(open_descriptor_count(), descriptors_before + 1) << "run " << run;
        stalled.reset();
    }
    EXPECT_EQ(open_descriptor_count(), descriptors_before);
}

} // namespace
} // namespace ozu::test
