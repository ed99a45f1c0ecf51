/*
 * Runs a gateway with the real file store and the real local HTTP server, and fetches with curl
 * what a player would fetch. A service is announced and started, the loop does the queued
 * preparation, and the server then answers from the copies that the store knows. The later tests
 * damage or replace such a copy and follow its recovery: the request that meets the damage gets a
 * 404 and queues the making of a new copy, the loop makes it, and a later request gets it whole.
 * Each test therefore has to keep the order of request, loop run and next request.
 */
#include "frontend/http_server/interface/http_server_controller.h"
#include "services/bc_dash_gateway/store/ddf_file_store.h"
#include "tests/services/bc_dash_gateway/gateway/dash_gateway_fixture.h"
#include "tests/support/foundation/command_output.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include <functional>
#include <utility>

namespace ozu::test {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

/// A gateway over the real DASH store and its local HTTP server, as players reach them.
class served_test : public dash_gateway_fixture
{
protected:
    served_test()
    {
        params.setDASHServerHostname("127.0.0.1");
        // The store is ready before the server starts, as the server answers from it.
        real_store->init();
        EXPECT_TRUE(server->StartServer());
        std::uint64_t port = 0;
        // The port is asked of the running server, not assumed, and goes both to the manager, for
        // the URLs that the gateway lists, and into `base`, for those that the tests build.
        EXPECT_TRUE(server->GetProperty(HTTPServer::HTTP_SERVER_PROPERTY_LISTENING_PORT, port));
        manager.dash_http_port = static_cast<std::uint32_t>(port);
        base = "http://127.0.0.1:" + std::to_string(port) + "/";
        // The gateway gets the real store before its init, so that it never works on the fixture's
        // fake one.
        served->set_ddf_file_store(real_store);
        served->init();
    }
    ~served_test() override
    {
        // The order matters: queued work runs while the gateway still exists, then the gateway is
        // reset and released, and the server stops last.
        loop->run();
        served->reset();
        // Lets go of the pointer, where the line above calls the gateway's own reset.
        served.reset();
        server->StopServer();
    }

    // Declared before the server, which gets only a raw pointer to it: members are destroyed in
    // reverse order, so the store outlives the server.
    const std::shared_ptr<ddf_file_store> real_store = std::make_shared<ddf_file_store>(&manager, loop, &reports);
    const csw::base::shared_ptr<HTTPServer::iHTTPServerController> server =
        HTTPServer::iHTTPServerController::create(real_store.get(), &reports, 4009, 10, 4, 1);
    /// Service 7 started by a player, its init segment copied by the database from what it holds.
    void start_with_an_init_segment()
    {
        announce(7, live_mpd());
        const std::string init_path = storage.path("sd/init-v.mp4");
        // URL and path belong together by position, and the copy is found by that path. No file is
        // written there: the bytes come from the database fake.
        database->init_urls = {std::string(origin) + "init-v.mp4"};
        database->init_paths = {init_path};
        database->init_copies = {{init_path, init_bytes}};
        served->registerDashService("player", std::make_shared<recording_dash_callback>(), "1.10.0");
        served->startService("player", 7);
        // The start only queues the preparation; the copies exist once the loop has run.
        loop->run();
    }

    std::shared_ptr<bc_dash_gateway> served = std::make_shared<bc_dash_gateway>(&manager, loop, &reports);
    std::string base;
    // The length is given because the text holds a zero byte, at which a plain C string would end:
    // 4 letters, 3 control bytes and 13 characters of text make 20.
    const std::string init_bytes{"init\0\x01\x02 of the video", 20};
    const std::string init_url_path = "service_7/origin.example/live/init-v.mp4";
};

TEST_F(served_test, a_started_service_serves_its_mpd_init_segment_time_file_and_captured_segments)
{
    announce(7, live_mpd());
    auto reference = std::make_shared<sd_mpd>();
    reference->setUri(std::string(origin) + "manifest.mpd");
    services->streaming_services->services[7].description._mpd = reference;
    // Hides the member of the same name with a shorter value of 7 bytes, again with a zero byte
    // inside.
    const std::string init_bytes("init\0\x01\x02", 7);
    const std::string init_path = storage.path("sd/init-v.mp4");
    // Here the segment is a real file at the path that the database names, unlike in the helper
    // above.
    write_file(init_path, init_bytes);
    database->init_urls = {std::string(origin) + "init-v.mp4"};
    database->init_paths = {init_path};
    served->registerDashService("player", std::make_shared<recording_dash_callback>(), "1.10.0");
    csw::base::shared_ptr<ServiceListInfo> listed;
    // The listing comes before the start, as a player learns the URL first; the same URL must work
    // once the service runs.
    served->getDashServices("player", listed);
    ASSERT_TRUE(listed->services.at(7).description._mpd);
    const std::string mpd_url = listed->services.at(7).description._mpd->_physical_location;
    EXPECT_EQ(mpd_url, base + "service_7/origin.example/live/manifest.mpd");

    served->startService("player", 7);
    loop->run();
    const std::string mpd = curl(mpd_url);
    EXPECT_THAT(mpd, HasSubstr("<MPD"));
    EXPECT_THAT(mpd, HasSubstr("seg-$RepresentationID$-$Number$.m4s"));
    EXPECT_EQ(curl(base + "service_7/origin.example/live/init-v.mp4"), init_bytes);
    // The seconds are fixed by the pattern while the fraction may have any digits.
    EXPECT_THAT(curl(base + "service_7" + real_store->utc_time_file_path()),
                MatchesRegex("2023-11-14T22:13:20\\.[0-9]+Z"));

    std::string segment(2000, '\0');
    // Steps of 7 run through all 256 byte values before they repeat, zero included, so a body cut
    // at a zero byte or altered as text would not compare equal.
    for (std::size_t i = 0; i < segment.size(); ++i)
        segment[i] = static_cast<char>(i * 7);
    const std::string location =
        csw::base::file::map_path("DashRoot/service_7/seg-v-1000.m4s", csw::base::file::MOUNT_RAM);
    // The file must be complete before the gateway is told of it, as the notice carries only its
    // place.
    ASSERT_EQ(csw::base::file::write_whole_file(location, segment), 0);
    capture_complete_params captured;
    captured.service_id = 7;
    // The captured file is known by its origin URL, while its bytes lie at `location`; the request
    // below uses the URL's form without the scheme.
    captured.files.push_back({std::string(origin) + "seg-v-1000.m4s", 0, 0});
    captured.location = location;
    captured.content_type = "video/mp4";
    served->captureCompleteNotification(captured);
    loop->run();
    EXPECT_EQ(curl(base + "service_7/origin.example/live/seg-v-1000.m4s"), segment);
}

TEST_F(served_test, an_mpd_stored_anew_under_its_own_url_is_served_and_leaves_no_copy_of_the_version_before)
{
    // Service discovery stores each version of an MPD under a name of its own: the copy that players read follows
    // it, and the copy of the version before goes at once rather than stay until the next start.
    start_with_an_init_segment();
    const auto service = served->lookupService(7);
    ASSERT_TRUE(service);
    // Copied by value, since the update changes the location in this same service object.
    const std::string before = service->mpd_location;
    ASSERT_TRUE(path_exists(before));
    // A reference, so that the new path is what the database hands out at the update.
    auto& announced = database->release9.at(7);
    announced.path = storage.path("sd/mpd_8.mpd");
    // The added attribute tells the new version from the old in the body served.
    write_file(announced.path, live_mpd("mediaPresentationDuration=\"PT1H\""));
    served->mpdUpdateNotification(mpd_update_enum::announcement);
    loop->run();

    // Has to hold first: if the place were unchanged, the next check would ask for the live copy
    // to be gone.
    ASSERT_NE(service->mpd_location, before);
    EXPECT_FALSE(path_exists(before)) << "the copy of the version before is left";
    EXPECT_THAT(curl(base + service->mpd_uri), HasSubstr("mediaPresentationDuration=\"PT1H\""));
}

TEST_F(served_test, a_served_copy_changed_from_outside_is_never_served_and_is_served_whole_again)
{
    start_with_an_init_segment();
    const std::string mpd_url = base + "service_7/origin.example/live/manifest.mpd";
    const std::string init_url = base + init_url_path;
    // The whole bodies are taken before any damage and serve as the measure for every repair.
    const std::string mpd = curl(mpd_url);
    ASSERT_THAT(mpd, HasSubstr("</MPD>"));
    ASSERT_EQ(curl(init_url), init_bytes);
    // The options go in front of the URL in curl's command line, so only the status code comes
    // back and not the body.
    const auto status = [](const std::string& url) { return curl("-o /dev/null -w '%{http_code}' " + url); };

    // Each in turn: the MPD as served and the init segment's copy, cut, emptied, removed and overwritten.
    struct damage
    {
        const char* name;
        std::function<void(const std::string&)> apply;
    };
    const damage damages[] = {
        {"cut", [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 9), 0); }},
        {"emptied", [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 0), 0); }},
        {"removed", [](const std::string& path) { ASSERT_EQ(::unlink(path.c_str()), 0); }},
        {"other bytes of the same size, its times set back",
         [](const std::string& path) { overwrite_keeping_times(path, std::string(read_file(path).size(), 'x')); }},
    };
    // Four kinds of damage on two files give eight cases. Each starts from the copy that the case
    // before had made again, so a failed repair also shows in the next one.
    for (const auto& [name, apply] : damages) {
        for (const auto& [url, whole] : {std::pair(mpd_url, mpd), std::pair(init_url, init_bytes)}) {
            SCOPED_TRACE(std::string(name) + " " + url);
            // Without `base`, the URL is the name under which the store knows the file, such as
            // service_7/origin.example/live/init-v.mp4. The place is looked up in each case, as a
            // copy made anew need not lie where the last one did.
            const auto location = real_store->location_of(url.substr(base.size()));
            ASSERT_TRUE(location);
            apply(*location);
            // This request is what finds the damage and asks for a new copy; running the loop
            // without it would prove nothing.
            EXPECT_EQ(status(url), "404") << "a damaged copy is answered as a missing one";
            loop->run();
            EXPECT_EQ(curl(url), whole) << "and served whole once made again";
        }
    }
}

TEST_F(served_test, a_dropped_copy_whose_making_failed_is_made_at_a_later_request)
{
    start_with_an_init_segment();
    const std::string init_url = base + init_url_path;
    ASSERT_EQ(curl(init_url), init_bytes);
    const auto status = [](const std::string& url) { return curl("-o /dev/null -w '%{http_code}' " + url); };

    // The copy is cut while the database cannot hand the segment: its making fails, and the player, which started the
    // service once, asks again with nothing else changed.
    database->init_segments_found = false;
    const auto location = real_store->location_of(init_url.substr(base.size()));
    ASSERT_TRUE(location);
    // Leaves 9 of the 20 bytes.
    ASSERT_EQ(::truncate(location->c_str(), 9), 0);
    EXPECT_EQ(status(init_url), "404");
    loop->run();
    // The failed making must not count as done: this request too asks for the copy, and the loop
    // run after it fails again.
    EXPECT_EQ(status(init_url), "404") << "still not made";
    loop->run();
    database->init_segments_found = true;
    // Still a 404 although the database can hand the segment again, because the copy is made only
    // when the loop runs.
    EXPECT_EQ(status(init_url), "404") << "this request asks for it again";
    loop->run();
    EXPECT_EQ(curl(init_url), init_bytes) << "made at the request after its making failed";
}

TEST_F(served_test, a_dropped_copy_that_no_making_can_store_is_not_asked_for_again)
{
    start_with_an_init_segment();
    const std::string init_url = base + init_url_path;
    ASSERT_EQ(curl(init_url), init_bytes);
    const auto status = [](const std::string& url) { return curl("-o /dev/null -w '%{http_code}' " + url); };

    // The MPD changes to another init segment, which the database holds and hands whole; the copy of the earlier one,
    // kept for players that still hold the earlier MPD, is cut. Its making stores what the MPD names, without it.
    const std::string other_path = storage.path("sd/init-a.mp4");
    // From here on the database holds only the new segment, so nothing can make the earlier one
    // again.
    database->init_urls = {std::string(origin) + "init-a.mp4"};
    database->init_paths = {other_path};
    database->init_copies = {{other_path, init_bytes}};
    std::string next = live_mpd();
    // Both names have 10 characters, so exactly the old name is replaced.
    next.replace(next.find("init-v.mp4"), 10, "init-a.mp4");
    announce(7, next);
    // The fake's change count moves together with its contents, as it does when the segments
    // return in the last test.
    ++database->init_segments_changes;
    served->mpdUpdateNotification(mpd_update_enum::announcement);
    loop->run();
    ASSERT_EQ(curl(base + "service_7/origin.example/live/init-a.mp4"), init_bytes) << "the new MPD's is served";
    const auto location = real_store->location_of(init_url.substr(base.size()));
    ASSERT_TRUE(location);
    ASSERT_EQ(::truncate(location->c_str(), 9), 0);
    EXPECT_EQ(status(init_url), "404");
    loop->run();
    // Taken after the first request and its making, which may read the database; only the five
    // requests that follow must add nothing.
    const std::size_t asked = database->init_segments_named.size();
    for (int request = 0; request < 5; ++request) {
        EXPECT_EQ(status(init_url), "404");
        // The loop runs after each request, so a making queued by any of them would be carried out
        // and counted.
        loop->run();
    }
    EXPECT_EQ(database->init_segments_named.size(), asked) << "each request reads the database's init segments again";
    EXPECT_EQ(curl(base + "service_7/origin.example/live/init-a.mp4"), init_bytes) << "what it holds is served";
}

TEST_F(served_test, a_dropped_copy_that_the_mpd_names_is_made_once_the_database_holds_it_again)
{
    start_with_an_init_segment();
    const std::string init_url = base + init_url_path;
    ASSERT_EQ(curl(init_url), init_bytes);
    const auto status = [](const std::string& url) { return curl("-o /dev/null -w '%{http_code}' " + url); };

    // The MPD still names the copy; the database holds it no more for a while (it took its announcement again).
    const auto held_urls = database->init_urls;
    const auto held_paths = database->init_paths;
    database->init_urls.clear();
    database->init_paths.clear();
    const auto location = real_store->location_of(init_url.substr(base.size()));
    ASSERT_TRUE(location);
    ASSERT_EQ(::truncate(location->c_str(), 9), 0);
    // Drops the cut copy and asks for a new one, which the loop below cannot make while the
    // database names no segment.
    EXPECT_EQ(status(init_url), "404");
    loop->run();

    // The announcement stores it anew; the MPD does not change.
    database->init_urls = held_urls;
    database->init_paths = held_paths;
    // The only sign of the return: no MPD notification is sent, so the next request has to lead to
    // the new copy by itself.
    ++database->init_segments_changes;
    EXPECT_EQ(status(init_url), "404") << "this request asks for it again";
    loop->run();
    EXPECT_EQ(curl(init_url), init_bytes) << "made at a request once the database holds it again";
}

} // namespace
} // namespace ozu::test
