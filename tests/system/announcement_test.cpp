/*
 * Runs the whole middleware through finding its announcement service and, from there, the services
 * that the announcement names. The bootstrap comes from a served answer, a side-loaded file or a
 * local web server; the announcement itself then comes by multicast on the loopback or by unicast.
 * Provisioning, configuration and side-loaded files are put in place before `start()`, and an app
 * registers afterwards to make the middleware active. Results arrive asynchronously, so the tests
 * poll for them and skip the middleware's time forward instead of sleeping through its timers.
 */
#include "control/service_discovery/interface/sd_announcement_manager_interface.h"
#include "control/service_discovery/interface/sd_manager_interface.h"
#include "control/service_discovery/interface/sd_serviceDescription_database_interface.h"
#include "foundation/common/utils/uri_utils.h"
#include "services/file_delivery/interface/ozu_fd_interface.h"
#include "tests/support/file_delivery/recording_fd_app.h"
#include "tests/support/flute_client/loopback_multicast.h"
#include "tests/support/foundation/loopback.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/support/system/middleware.h"
#include "tests/system/loopback_http.h"
#include "tests/system/over_the_air.h"
#include "tools/broadcaster/announcement/announcement.h"
#include "tools/broadcaster/flute/session.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <functional>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;

constexpr char bootstrap_uri[] = "http://bootstrap.example.com/bootstrap.multipart";

/// The middleware with its bootstrap file served where the provisioning says.
class announcement : public testing::Test
{
protected:
    // Runs before each test body and before any start, so a test can still provision or configure
    // anew, as the web server and unicast tests do.
    announcement()
    {
        ozu.provision(element("ServiceAnnouncement",
                              element("ServiceDiscoveryBootstrap", element("BootstrapURI", bootstrap_uri))));
        // One retry after one second: a fetch that keeps failing makes two requests in all, the
        // number that the failure test counts.
        ozu.configure(element("Unicast", element("HTTPRetryAttempts", "1") + element("HTTPRetryPeriod", "PT1S")));
    }

    /// An application registers, which makes the middleware active.
    void become_active()
    {
        // Needs a started middleware. Tests that restart call this again after each start, with
        // the same app object.
        ozu.manager().getFDAPI()->fd_register("com.example.news", {}, app, 10, csw::base::file::MOUNT_INTERNAL, true,
                                              true, {});
        ozu.settle();
    }

    // Made for polling: a manager that is absent or lacks this interface counts as "not known"
    // instead of crashing the test.
    bool announcement_service_known()
    {
        const auto sd = std::dynamic_pointer_cast<sd_announcement_manager_interface>(ozu.manager().get_sd_manager());
        return sd && sd->isAnnouncementServiceExists();
    }

    middleware ozu;
    const std::shared_ptr<recording_fd_app> app = std::make_shared<recording_fd_app>();
};

TEST_F(announcement, becoming_active_fetches_the_bootstrap_file_once_and_learns_the_announcement_service)
{
    // The body is a multipart of the fragments that describe one service, the same form that the
    // side-loaded files and the broadcast objects use.
    ozu.web.serve(bootstrap_uri, {200, multipart(broadcaster::fragments_of({broadcaster::file_service("news", 1)}))});
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    EXPECT_THAT(ozu.web.requests(bootstrap_uri), testing::IsEmpty()) << "not before the middleware is active";
    become_active();
    ASSERT_TRUE(wait_until([&] { return announcement_service_known(); }));
    // Counted only once the service is known, so the fetch has been answered by then.
    EXPECT_EQ(ozu.web.requests(bootstrap_uri).size(), 1u);
    EXPECT_THAT(ozu.reported().states(), testing::Not(testing::Contains(OzuStateEnum::FAILED)));
    EXPECT_THAT(files_below(ozu.storage.path("web")), testing::IsEmpty()) << "the body file of the answer is kept";
}

// Nothing is served at the bootstrap address here, so both the first request and its retry get a
// 404.
TEST_F(announcement, a_bootstrap_file_that_cannot_be_fetched_fails_the_middleware)
{
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    become_active();
    // Three seconds cover the one-second retry period, so the retry falls due without a real wait.
    ozu.skip_time(3s);
    ASSERT_TRUE(wait_until([&] {
        const auto states = ozu.reported().states();
        return std::find(states.begin(), states.end(), OzuStateEnum::FAILED) != states.end();
    }));
    EXPECT_EQ(ozu.web.requests(bootstrap_uri).size(), 2u) << "sent once and retried once";
    EXPECT_FALSE(announcement_service_known());
    EXPECT_THAT(files_below(ozu.storage.path("web")), testing::IsEmpty()) << "the body files of the 404s are kept";
}

TEST_F(announcement, a_folder_where_the_stored_database_belongs_fails_no_start)
{
    ozu.web.serve(bootstrap_uri, {200, multipart(broadcaster::fragments_of({broadcaster::file_service("news", 1)}))});
    // The last path element makes a folder of the database's own name. The folder inside keeps it
    // from being empty, so a plain remove could not clear it away either.
    std::filesystem::create_directories(ozu.internal("reliable_data_storage/service_discovery_persist.xml/inside"));
    // The second start meets whatever the first one left in storage.
    for (int start = 0; start < 2; ++start) {
        ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
        become_active();
        ASSERT_TRUE(wait_until([&] { return announcement_service_known(); })) << start;
        // Time passes after the service is known, so that a failure reported later than that would
        // show in the states too.
        ozu.skip_time(3s);
        ozu.settle();
        EXPECT_THAT(ozu.reported().states(), testing::Not(testing::Contains(OzuStateEnum::FAILED))) << start;
        ozu.end_process();
    }
}

// A folder where the cached bootstrap body belongs, and no stored database: the fetched body is taken from memory.
TEST_F(announcement, a_bootstrap_body_that_cannot_be_cached_fails_no_start)
{
    ozu.web.serve(bootstrap_uri, {200, multipart(broadcaster::fragments_of({broadcaster::file_service("news", 1)}))});
    std::string cached;
    // The folder's place is worked out from the address by the shared path function instead of
    // being spelled out, so it follows that function's rules.
    ASSERT_TRUE(ozu_utils::convert_uri_to_path(bootstrap_uri, cached));
    std::filesystem::create_directories(ozu.internal("reliable_data_storage/unicastfilecache/" + cached + "/inside"));
    for (int start = 0; start < 2; ++start) {
        // Without this, the second start could know the service from the database that the first
        // one stored, and the fetched body would not be put to the test. In the first round there
        // may be no file, which `remove` reports as false without throwing.
        std::filesystem::remove(ozu.internal("reliable_data_storage/service_discovery_persist.xml"));
        ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
        become_active();
        ASSERT_TRUE(wait_until([&] { return announcement_service_known(); })) << start;
        EXPECT_THAT(ozu.reported().states(), testing::Not(testing::Contains(OzuStateEnum::FAILED))) << start;
        ozu.end_process();
    }
}

// The bootstrap address is not served, so the service can become known only through the file. The
// file must be there before the start.
TEST_F(announcement, a_side_loaded_bootstrap_file_takes_the_place_of_the_request)
{
    write_file(ozu.internal("sa_bootstrap.txt"),
               multipart(broadcaster::fragments_of({broadcaster::file_service("news", 1)})));
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    become_active();
    ASSERT_TRUE(wait_until([&] { return announcement_service_known(); }));
    EXPECT_THAT(ozu.web.requests(bootstrap_uri), testing::IsEmpty());
}

TEST_F(announcement, after_the_bootstrap_the_announcement_comes_over_the_air)
{
    // The bootstrap describes only this carrier. The news service appears solely in the object
    // sent below, so finding it proves that the broadcast was received and read.
    const broadcaster::service carrier = broadcaster::file_service("announcement", 9);
    ozu.web.serve(bootstrap_uri, {200, multipart(broadcaster::fragments_of({carrier}))});
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    ozu.modem->link()->broadcastCoverageNotification(IN_COVERAGE);
    ozu.settle();
    become_active();
    ASSERT_TRUE(wait_until([&] { return announcement_service_known(); }));
    ozu.skip_time(2s);

    broadcaster::flute_session air;
    // The session's TSI, address and port are taken from the carrier's own description, because
    // the middleware listens where the bootstrap told it to.
    air.tsi = carrier.session.tsi;
    air.objects.push_back({1, carrier.base_uri + "sa.multipart",
                           multipart(broadcaster::fragments_of({broadcaster::file_service("news", 1)}))});
    const ipaddressport flow{address_of(carrier.session.group), carrier.session.port};
    const auto sd = std::dynamic_pointer_cast<sd_manager_interface>(ozu.manager().get_sd_manager());
    // Each poll sends the file table and the object again, so packets sent before the receiver has
    // joined, or lost on the way, do no harm. A handle of 0 or more means that the service is in
    // the database.
    ASSERT_TRUE(wait_until([&] {
        send_multicast(flow, broadcaster::fdt_packets(air));
        send_multicast(flow, broadcaster::object_packets(air));
        return sd->getServiceDescriptionDatabase()->getServiceHandle("urn:example:news") >= 0;
    }));
    ozu.stop();
}

TEST_F(announcement, after_a_restart_that_drops_the_stored_database_the_same_announcement_is_taken_again)
{
    const broadcaster::service carrier = broadcaster::file_service("announcement", 9);
    ozu.web.serve(bootstrap_uri, {200, multipart(broadcaster::fragments_of({carrier}))});
    broadcaster::flute_session air;
    air.tsi = carrier.session.tsi;
    air.objects.push_back({1, carrier.base_uri + "sa.multipart",
                           multipart(broadcaster::fragments_of({broadcaster::file_service("news", 1)}))});
    const ipaddressport flow{address_of(carrier.session.group), carrier.session.port};
    // Sends one full round of the announcement, then looks. The manager is asked for anew on each
    // call because this lambda is used across restarts, where a pointer kept from an earlier life
    // would be stale.
    const auto news_listed = [&] {
        send_multicast(flow, broadcaster::fdt_packets(air));
        send_multicast(flow, broadcaster::object_packets(air));
        const auto sd = std::dynamic_pointer_cast<sd_manager_interface>(ozu.manager().get_sd_manager());
        return sd->getServiceDescriptionDatabase()->getServiceHandle("urn:example:news") >= 0;
    };
    // A failed ASSERT in a lambda leaves only the lambda: the test is marked as failed, but the
    // lines after the call still run.
    const auto start_and_capture = [&] {
        ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
        ozu.modem->link()->broadcastCoverageNotification(IN_COVERAGE);
        ozu.settle();
        become_active();
        ASSERT_TRUE(wait_until([&] { return announcement_service_known(); }));
        ozu.skip_time(2s);
    };
    // The first life takes the announcement and stores it, which gives the losses below something
    // to lose.
    start_and_capture();
    ASSERT_TRUE(wait_until(news_listed));

    // The same announcement is on the air; the file delivery still marks it as received.
    const std::string stored = ozu.internal("reliable_data_storage/service_discovery_persist.xml");
    const std::string log = ozu.internal("reliable_data_storage.changes/service_discovery_persist.xml.log");
    // Each loss runs between two lives, and its name is printed if the news service does not come
    // back. The first one changes the stored file by a single trailing space.
    const std::pair<const char*, std::function<void()>> losses[] = {
        {"damaged", [&] { write_file(stored, read_file(stored) + " "); }},
        {"removed with its log of changes",
         [&] {
             // `remove` returns false for a missing file, so these two checks also prove that the
             // database and its log had been written.
             ASSERT_TRUE(std::filesystem::remove(stored));
             ASSERT_TRUE(std::filesystem::remove(log)) << "every whole write begins the log";
         }},
        // Its services replace the stored ones at every start, and those that the air gives come again behind.
        {"replaced by a side-loaded announcement",
         [&] {
             write_file(ozu.internal("sa_ota.txt"),
                        multipart(broadcaster::fragments_of({broadcaster::file_service("radio", 3)})));
         }},
        // The side-loaded services were stored in a life that ended before any capture; the next start, without the
        // file, holds them as its own.
        {"replaced by a side-loaded announcement in a life without a capture",
         [&] {
             write_file(ozu.internal("sa_ota.txt"),
                        multipart(broadcaster::fragments_of({broadcaster::file_service("radio", 3)})));
             // Started without an app that registers, so the middleware stays idle and no capture
             // begins in this life.
             ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
             ozu.settle();
             ozu.end_process();
             // Taken away so that the next start has only the stored services to go by. The file
             // left by the case before is gone with it, as both use the same name.
             ASSERT_TRUE(std::filesystem::remove(ozu.internal("sa_ota.txt")));
         }},
    };
    // The cases share one storage and run in this order, so each begins with what the one before
    // left behind.
    for (const auto& [name, lose] : losses) {
        // The running life ends before its files are touched; in the first round that is the life
        // started above the table.
        ozu.end_process();
        lose();
        start_and_capture();
        // EXPECT and not ASSERT, so that one loss that fails does not hide the results of the
        // others.
        EXPECT_TRUE(wait_until(news_listed)) << name;
    }
    ozu.stop();
}

TEST_F(announcement, a_bootstrap_file_from_a_web_server_leads_over_the_air_to_the_announcement_and_a_service_file)
{
    // The application's own HTTP client fetches the bootstrap file from nginx on the loopback.
    constexpr std::uint16_t port = 18081;
    const std::string root = ozu.storage.path("nginx");
    const std::string here = csw::base::concat("http://127.0.0.1:", port);
    const broadcaster::service carrier = broadcaster::file_service("announcement", 9);
    write_file(root + "/www/bootstrap.multipart", multipart(broadcaster::fragments_of({carrier})));
    // The page is written before the server starts, and the server runs until this object leaves
    // scope at the end of the test, after `ozu.stop()`.
    const nginx_process nginx(root, port, "root " + root + "/www;");
    // Provisions again over the fixture's address, which nothing serves in this test; it must come
    // before the start.
    ozu.provision(element("ServiceAnnouncement", element("ServiceDiscoveryBootstrap",
                                                         element("BootstrapURI", here + "/bootstrap.multipart"))));
    // Requests to this address go through a real HTTP exchange instead of getting a prepared
    // answer.
    ozu.web.serve_with(here, &loopback_exchange);

    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    ozu.modem->link()->broadcastCoverageNotification(IN_COVERAGE);
    ozu.settle();
    become_active();
    ASSERT_TRUE(wait_until([&] { return announcement_service_known(); }));
    EXPECT_EQ(ozu.web.requests(here).size(), 1u);
    ozu.skip_time(2s);

    // The announcement that comes over the air names a service with a scheduled file.
    const broadcaster::service news = scheduled_news(std::time(nullptr));
    broadcaster::flute_session air;
    air.tsi = carrier.session.tsi;
    air.objects.push_back({1, carrier.base_uri + "sa.multipart", multipart(broadcaster::fragments_of({news}))});
    const auto sd = std::dynamic_pointer_cast<sd_manager_interface>(ozu.manager().get_sd_manager());
    // Set inside the polled condition, so that after success it holds the number under which the
    // middleware knows the service; the capture below needs it.
    std::int32_t handle = -1;
    ASSERT_TRUE(broadcast_until(carrier, air, [&] {
        handle = sd->getServiceDescriptionDatabase()->getServiceHandle("urn:example:news");
        return handle >= 0;
    }));

    service_capture capture;
    // The cast to unsigned keeps the value, because the wait above ended only with a handle of 0
    // or more.
    ASSERT_TRUE(capture.begin(ozu, news, static_cast<std::uint32_t>(handle)));
    ASSERT_TRUE(capture.receive(news, news.base_uri + "a.txt", "hello over the air"))
        << testing::PrintToString(capture.told);
    // The path is written out in full, so a changed folder layout fails the test just as wrong
    // contents would.
    EXPECT_EQ(read_file(csw::base::file::map_path("FDRoot/service_1/example_com/news/a.txt",
                                                  csw::base::file::MOUNT_INTERNAL)),
              "hello over the air");
    EXPECT_THAT(ozu.reported().states(), testing::Not(testing::Contains(OzuStateEnum::FAILED)));

    // The capture is cancelled and the file delivery shut down while the middleware still runs;
    // only then is it stopped.
    capture.fdm->cancel_capture(capture.handle, true);
    capture.fdm->shutdown();
    ozu.stop();
}

TEST_F(announcement, out_of_coverage_the_announcement_is_fetched_conditionally_over_unicast)
{
    const std::string sa_uri = "http://sd.example.com/unicastUSD";
    // The retry settings of the fixture are given again beside the new ones. The wake-up period of
    // one minute is what the time skip further down must reach.
    ozu.configure(element("Unicast", element("HTTPRetryAttempts", "1") + element("HTTPRetryPeriod", "PT1S")) +
                  element("ServiceAnnouncement",
                          element("UnicastServiceDiscoveryWakeupDuration", "PT1M") + element("unicastSD_URI", sa_uri)));
    // The bootstrap names only the "sd" service, so the news service can come from nowhere but the
    // unicast address.
    ozu.web.serve(bootstrap_uri, {200, multipart(broadcaster::fragments_of({broadcaster::file_service("sd", 9)}))});
    // The ETag and Last-Modified values are the validators that the second request must bring
    // back. The quotes belong to the ETag's value.
    ozu.web.serve(sa_uri, {200,
                           multipart(broadcaster::fragments_of({broadcaster::file_service("news", 1)})),
                           {{"ETag", "\"1\""}, {"Last-Modified", "Mon, 28 Dec 2026 10:00:00 GMT"}}});
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    // Set before the app registers, so that the middleware is already out of coverage when it
    // becomes active. Nothing is broadcast in this test.
    ozu.modem->link()->broadcastCoverageNotification(OUT_OF_COVERAGE);
    ozu.settle();
    become_active();
    const auto sd = std::dynamic_pointer_cast<sd_manager_interface>(ozu.manager().get_sd_manager());
    ASSERT_TRUE(
        wait_until([&] { return sd->getServiceDescriptionDatabase()->getServiceHandle("urn:example:news") >= 0; }));
    ASSERT_EQ(ozu.web.requests(sa_uri).size(), 1u);
    // The first request has no earlier answer to refer to, so it must be unconditional.
    EXPECT_EQ(ozu.web.requests(sa_uri)[0].headers.count("If-None-Match"), 0u);
    EXPECT_EQ(ozu.web.requests(sa_uri)[0].headers.at("Accept-Encoding"), "gzip, deflate");

    // The shortest wake-up: the clock is skipped from timer to timer, and a few of the middleware's tick each second.
    ozu.skip_time(1min);
    // Waits for exactly two requests: the one at activation and the one that the wake-up brings.
    ASSERT_TRUE(wait_until([&] { return ozu.web.requests(sa_uri).size() == 2; }));
    const auto second = ozu.web.requests(sa_uri)[1];
    // Both validators come back unchanged, as HTTP needs for a server to tell whether its copy is
    // newer. The server here would answer 200 again; only the request is checked.
    EXPECT_EQ(second.headers.at("If-None-Match"), "\"1\"");
    EXPECT_EQ(second.headers.at("If-Modified-Since"), "Mon, 28 Dec 2026 10:00:00 GMT");
}

} // namespace
} // namespace ozu::test
