#include "services/bc_dash_gateway/mpd/mpd_internal.h"
#include "tests/services/bc_dash_gateway/gateway/dash_gateway_fixture.h"
#include "tests/support/foundation/wait_until.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

class start_stop_test : public dash_gateway_fixture
{
protected:
    fake_fdm& fdm() { return *fdms->made.at(0); }

    /// What the store heard, without the init's "gateway attached".
    std::vector<std::string> store_calls()
    {
        auto calls = store->take();
        calls.erase(std::remove(calls.begin(), calls.end(), "gateway attached"), calls.end());
        return calls;
    }

    /// Starts service 7 for `app` with every MPD parse held, runs `meanwhile` once the preparation has made its copy
    /// of the MPD at `copy`, then lets the parse go and runs the loop on a thread of its own until `ended` holds.
    void start_with_parse_held(const std::string& app, const std::string& copy, const std::function<void()>& meanwhile,
                               const std::function<bool()>& ended)
    {
        auto parsing = std::make_unique<held_parse>();
        gateway->startService(app, 7);
        std::atomic<bool> stopping{false};
        std::thread loop_thread([&] { (void)loop->run_until([&] { return stopping.load(); }); });
        EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(copy); })) << copy;
        meanwhile();
        parsing.reset();
        EXPECT_TRUE(wait_until(ended));
        stopping = true;
        loop_thread.join();
    }
};

TEST_F(start_stop_test, two_apps_share_one_capture_and_the_last_stop_cancels_it)
{
    announce(7, live_mpd());
    const auto a = register_app("a");
    const auto b = register_app("b");
    const auto service = start("a", 7);
    ASSERT_TRUE(service);
    EXPECT_EQ(start("b", 7), service);
    EXPECT_EQ(service->ref_count, 2U);
    EXPECT_THAT(fdm().take(), ElementsAre("init DashRoot 3", "auto_capture 7  -> 0",
                                          "auto_capture_content_type 7 application/mbms-envelope+xml -> 1"));

    // Still starting: every app of the service hears it started before the leaving one hears it stopped.
    gateway->stopService("a", 7, true);
    EXPECT_THAT(a->take(), ElementsAre("started a 7", "stopped a 7"));
    EXPECT_THAT(b->take(), ElementsAre("started b 7"));
    EXPECT_THAT(fdm().take(), IsEmpty());
    EXPECT_EQ(gateway->lookupService(7), service);

    gateway->stopService("b", 7, true);
    EXPECT_THAT(b->take(), ElementsAre("started b 7", "stopped b 7"));
    EXPECT_THAT(fdm().take(), ElementsAre("cancel_capture 0 last", "cancel_capture 1 last"));
    EXPECT_THAT(store->take(), Contains("cleanup 7"));
    EXPECT_FALSE(gateway->lookupService(7));
    EXPECT_EQ(service->state, SERVICE_STOPPED);
    EXPECT_THAT(gateway->apps().at("b")._service_list, IsEmpty());
}

// The captures carry the opt-in of the app that started the service; the service's reports follow any app that
// receives it and opted in, whether it joined later or opted in while it watched.
TEST_F(start_stop_test, the_reports_of_a_shared_service_follow_any_app_that_opted_in)
{
    announce(7, live_mpd());
    register_app("a");
    register_app("b");
    register_app("c");
    gateway->setOptInOptOut("a", 0);
    gateway->setOptInOptOut("c", 0);
    ASSERT_TRUE(start("a", 7));
    EXPECT_THAT(fdm().take(), ElementsAre("init DashRoot 3", "auto_capture 7  -> 0",
                                          "auto_capture_content_type 7 application/mbms-envelope+xml -> 1"));
    ASSERT_TRUE(start("c", 7));
    EXPECT_THAT(fdm().take(), IsEmpty()) << "an app that opted out changes nothing";
    gateway->setOptInOptOut("c", 1);
    EXPECT_THAT(fdm().take(), ElementsAre("opt_in_to_reports 7"));
    ASSERT_TRUE(start("b", 7));
    EXPECT_THAT(fdm().take(), IsEmpty()) << "told once";

    // A later start whose first app opted in is reported from its captures on; a second such app tells nothing.
    gateway->stopService("a", 7, true);
    gateway->stopService("b", 7, true);
    gateway->stopService("c", 7, true);
    fdm().take();
    ASSERT_TRUE(start("b", 7));
    ASSERT_TRUE(start("c", 7));
    EXPECT_THAT(fdm().take(), Not(Contains("opt_in_to_reports 7")));
}

TEST_F(start_stop_test, a_stop_with_cleanup_hands_the_services_copy_of_its_mpd_to_the_stores_cleanup)
{
    for (const bool cleanup : {false, true}) {
        SCOPED_TRACE(cleanup);
        announce(7, live_mpd());
        register_app("a");
        const auto service = start("a", 7);
        ASSERT_TRUE(service);
        const std::string uri = service->mpd_uri;
        ddf_file_info served({}, false);
        ASSERT_TRUE(store->entry(uri, served));
        EXPECT_TRUE(served.keep);
        store_calls();

        gateway->stopService("a", 7, cleanup);
        // Kept, the copy is ordinary before the cleanup runs, so that it goes with the segments.
        ASSERT_TRUE(store->entry(uri, served));
        EXPECT_EQ(served.keep, !cleanup);
        EXPECT_EQ(served.location, service->mpd_location);
        const auto calls = store_calls();
        if (cleanup) {
            const auto added = std::find(calls.begin(), calls.end(), "add " + uri);
            ASSERT_NE(added, calls.end()) << testing::PrintToString(calls);
            EXPECT_NE(std::find(added, calls.end(), "cleanup 7"), calls.end()) << testing::PrintToString(calls);
        }
        gateway->deregisterDashService("a");
    }
}

TEST_F(start_stop_test, one_app_stopping_its_only_service_leaves_the_notices_of_other_services_on)
{
    announce(7, live_mpd());
    announce(8, live_mpd());
    register_app("a");
    register_app("b");
    start("a", 7);
    start("b", 8);
    fdm().take();

    gateway->stopService("a", 7, false);
    EXPECT_THAT(fdm().take(), ElementsAre("cancel_capture 0", "cancel_capture 1"));
    EXPECT_THAT(store->take(), AllOf(Not(Contains("cleanup 7")), Contains("stopped 7")))
        << "an open of the service under way hands out no handle";
    EXPECT_TRUE(gateway->lookupService(8));

    gateway->stopService("b", 8, false);
    EXPECT_THAT(fdm().take(), ElementsAre("cancel_capture 2 last", "cancel_capture 3 last"));
}

TEST_F(start_stop_test, a_capture_that_the_manager_refused_is_not_cancelled_at_the_stop)
{
    announce(7, live_mpd());
    announce(8, live_mpd());
    register_app("a");
    start("a", 8);
    fdm().take();
    fdm().capture_result = fdm_result::no_owner;
    ASSERT_TRUE(start("a", 7));
    EXPECT_THAT(fdm().take(), ElementsAre("auto_capture 7  refused",
                                          "auto_capture_content_type 7 application/mbms-envelope+xml refused"));

    // Handle 0 is service 8's: the stop of 7 holds none.
    gateway->stopService("a", 7, true);
    EXPECT_THAT(fdm().take(), IsEmpty());
    gateway->stopService("a", 8, true);
    EXPECT_THAT(fdm().take(), ElementsAre("cancel_capture 0 last", "cancel_capture 1 last"));
}

TEST_F(start_stop_test, a_start_and_a_stop_set_the_miss_counter_of_the_store_back)
{
    announce(7, live_mpd());
    register_app("a");
    register_app("b");
    store->take();
    start("a", 7);
    const auto started = store->take();
    EXPECT_THAT(started, Contains("reset_segment_requests 7"));
    EXPECT_THAT(started, Contains("in_broadcast 7"));
    ddf_file_info utc("", false);
    const std::string utc_uri =
        "service_7" + csw::base::file::map_path("DashRoot/", csw::base::file::MOUNT_RAM) + "httpxsdate";
    ASSERT_TRUE(store->entry(utc_uri, utc)) << utc_uri;
    EXPECT_EQ(utc.arrival.seconds, clock.now().seconds + 9999999);
    EXPECT_FALSE(utc.keep);
    // A stop that the app may not make, or of an app unknown, leaves the window of the service alone.
    gateway->stopService("b", 7, true);
    gateway->stopService("nobody", 7, true);
    EXPECT_THAT(store->take(), Not(Contains(HasSubstr("reset_segment_requests"))));
    gateway->stopService("a", 7, true);
    EXPECT_THAT(store->take(), Contains("reset_segment_requests 7"));
}

TEST_F(start_stop_test, the_quota_refuses_a_new_service_but_not_another_app_of_a_running_one)
{
    const auto app = register_app("app");
    for (std::int32_t id = 1; id <= 21; ++id) {
        announce(id, live_mpd());
        start("app", id);
    }
    EXPECT_THAT(app->take(), ElementsAre("error app 21 1005 "));
    EXPECT_FALSE(gateway->lookupService(21));
    register_app("other");
    EXPECT_TRUE(start("other", 3));
    EXPECT_EQ(gateway->lookupService(3)->ref_count, 2U);
}

TEST_F(start_stop_test, a_service_without_a_playable_mpd_is_not_started)
{
    const auto app = register_app("app");
    // No MPD at all: nothing is said.
    EXPECT_FALSE(start("app", 5));
    // An MPD that does not parse.
    announce(6, "<MPD");
    EXPECT_FALSE(start("app", 6));
    // A Release-12 service that can be received neither way.
    announce(7, live_mpd(), true, VALID);
    EXPECT_FALSE(start("app", 7));
    // One stored where its copy would land outside the service's folder.
    announce(8, live_mpd());
    auto& stored = database->release9.at(8).path;
    stored = storage.path("sd/../sd/mpd_8.mpd");
    EXPECT_FALSE(start("app", 8));
    EXPECT_THAT(app->take(), ElementsAre("error app 6 1007 ", "error app 8 1007 "));
    EXPECT_THAT(fdms->made.at(0)->take(), ElementsAre("init DashRoot 3"));
}

TEST_F(start_stop_test, a_release_12_service_on_unicast_waits_for_its_session)
{
    announce(7, live_mpd(), true, AVAILABLE_UC);
    register_app("app");
    const auto service = start("app", 7);
    ASSERT_TRUE(service);
    EXPECT_EQ(service->casting_type, casting_unicast);
    EXPECT_TRUE(service->unicast_active);
    EXPECT_EQ(service->state, SERVICE_UNICAST_PENDING);
    EXPECT_EQ(service->startup_timer_id, 0U);
}

TEST_F(start_stop_test, an_app_without_release_12_is_served_the_release_9_mpd)
{
    announce(7, live_mpd(), true);
    announce(7, live_mpd());
    gateway->registerDashService("old", std::make_shared<recording_dash_callback>(), "1.9.0");
    const auto service = start("old", 7);
    ASSERT_TRUE(service);
    EXPECT_EQ(service->casting_type, casting_release9);
}

TEST_F(start_stop_test, without_segments_the_start_up_check_reports_a_stall_after_its_delay)
{
    // 2.5 x a 0.5 s segment counted as 1 s: 2.5 s, not at once.
    announce(7, live_mpd("minimumUpdatePeriod=\"PT5S\"", "1\" timescale=\"2"));
    const auto app = register_app("app");
    start("app", 7);
    clock.advance(2400ms);
    EXPECT_THAT(app->take(), IsEmpty());
    clock.advance(200ms);
    EXPECT_THAT(app->take(), Contains(testing::StartsWith("stalled app 7 1010")));
}

TEST_F(start_stop_test, an_extreme_start_up_factor_puts_the_check_at_the_far_end)
{
    // The product overflows 64 bits of milliseconds: the check waits as long as it can instead of firing at once.
    params.setTimeoutForDsyncStartup(std::numeric_limits<float>::max());
    announce(7, live_mpd());
    const auto app = register_app("app");
    ASSERT_TRUE(start("app", 7));
    clock.advance(1h);
    EXPECT_THAT(app->take(), Not(Contains(testing::StartsWith("stalled app 7"))));
    EXPECT_THAT(gateway->timer_ids(), Not(IsEmpty()));
}

TEST_F(start_stop_test, a_stop_takes_the_start_up_check_with_it)
{
    announce(7, live_mpd()); // 2 s segments: the check is due 5 s after the start
    const auto app = register_app("app");
    start("app", 7);
    clock.advance(3s);
    gateway->stopService("app", 7, true);
    EXPECT_THAT(gateway->timer_ids(), IsEmpty());
    start("app", 7);
    app->take();

    clock.advance(4s); // the first start's check would have come now
    EXPECT_THAT(app->take(), IsEmpty());
    clock.advance(1s);
    EXPECT_THAT(app->take(), Contains(testing::StartsWith("stalled app 7 1010")));
}

TEST_F(start_stop_test, a_start_up_check_that_cannot_be_scheduled_takes_no_other_services_timer)
{
    announce(7, live_mpd());
    announce(8, live_mpd());
    register_app("app");
    const auto first = start("app", 8);
    ASSERT_TRUE(first);
    const std::uint64_t check = first->startup_timer_id;
    ASSERT_EQ(gateway->timer_ids().count(check), 1u);

    csw::base::timer_manager_create(nullptr); // no timer can be scheduled from now on
    const auto second = start("app", 7);
    ASSERT_TRUE(second);
    EXPECT_EQ(gateway->timer_ids().at(check), 8u);
    EXPECT_EQ(second->startup_timer_id, 0u);
}

TEST_F(start_stop_test, a_404_reports_the_segment_number_to_the_delivery_manager_on_the_loop)
{
    announce(7, live_mpd());
    register_app("app");
    start("app", 7);
    fdm().take();
    gateway->notify404ForUri("http://origin.example/live/seg-v-1234.m4s", 7);
    gateway->notify404ForUri("http://origin.example/live/other.m4s", 7);
    gateway->notify404ForUri("http://origin.example/live/seg-v-1.m4s", 8);
    EXPECT_THAT(fdm().take(), IsEmpty());
    loop->run();
    EXPECT_THAT(fdm().take(), ElementsAre("report_object_status 7 1234", "report_object_status 7 0"));
    EXPECT_TRUE(gateway->isServiceExisting(7));
    EXPECT_FALSE(gateway->isServiceExisting(8));
}

/// An app whose stopped notice waits for a thread of the local server that reports a 404, as the server's stop
/// waits for its threads while the gateway holds its lock.
class app_waiting_for_a_404 : public recording_dash_callback
{
public:
    explicit app_waiting_for_a_404(bc_dash_gateway& gateway) : _gateway(gateway) {}

    void service_stopped(const std::string& app, const std::int32_t& service) override
    {
        recording_dash_callback::service_stopped(app, service);
        std::thread server(
            [this, service] { _gateway.notify404ForUri("http://origin.example/live/seg-v-9.m4s", service); });
        server.join();
    }

private:
    bc_dash_gateway& _gateway;
};

TEST_F(start_stop_test, the_last_deregistration_cleans_up_and_stops_the_server_while_a_player_gets_404s)
{
    announce(7, live_mpd());
    announce(8, live_mpd());
    auto app = std::make_shared<app_waiting_for_a_404>(*gateway);
    gateway->registerDashService("app", app, "1.10.0");
    register_app("other");
    start("app", 7);
    start("app", 8);
    store->take();

    gateway->deregisterDashService("other");
    EXPECT_EQ(manager.dash_server_stops, 0);
    gateway->deregisterDashService("app");
    EXPECT_THAT(app->take(), ElementsAre("started app 7", "stopped app 7", "started app 8", "stopped app 8"));
    EXPECT_THAT(store->take(), testing::IsSupersetOf({"cleanup 7", "cleanup 8"}));
    EXPECT_EQ(manager.dash_server_stops, 1);
    EXPECT_THAT(reports.activity(), ElementsAre(true, false));
    EXPECT_FALSE(gateway->isServiceExisting(7));
    EXPECT_TRUE(gateway->apps().empty());
    loop->run(); // the 404 finds the service gone
}

TEST_F(start_stop_test, the_server_joins_its_threads_after_their_fetch_waits_end_and_without_the_gateways_lock)
{
    announce(7, live_mpd());
    register_app("app");
    start("app", 7);
    int waits_ended_before_the_join = -1;
    bool lock_free_during_the_join = false;
    // A connection thread that the join waits for takes the gateway's lock, as other apps' calls do meanwhile.
    manager.on_dash_server_stop = [&, gateway = gateway] {
        waits_ended_before_the_join = store->server_stoppings.load();
        lock_free_during_the_join = ends_soon([gateway] {
            csw::base::shared_ptr<ServiceListInfo> listed;
            gateway->getDashServices("app", listed);
        });
    };
    gateway->deregisterDashService("app");
    EXPECT_EQ(manager.dash_server_stops, 1);
    EXPECT_EQ(waits_ended_before_the_join, 1);
    EXPECT_TRUE(lock_free_during_the_join);
    EXPECT_TRUE(gateway->apps().empty());
}

TEST_F(start_stop_test, requests_of_an_unknown_app_change_nothing)
{
    announce(7, live_mpd());
    gateway->startService("stranger", 7);
    EXPECT_FALSE(gateway->lookupService(7));
    gateway->stopService("stranger", 7, true);
    // Deregistering it while no app is registered still ends the activity.
    gateway->deregisterDashService("stranger");
    EXPECT_EQ(manager.dash_server_stops, 1);
    EXPECT_TRUE(gateway->apps().empty());
}

TEST_F(start_stop_test, a_repeated_start_of_a_started_service_tells_the_app_again)
{
    announce(7, live_mpd());
    const auto app = register_app("app");
    const auto service = start("app", 7);
    service->state = SERVICE_STARTED;
    app->take();
    start("app", 7);
    EXPECT_THAT(app->take(), ElementsAre("started app 7", "method app 7 AVAILABLE_BC"));
    EXPECT_EQ(service->ref_count, 1U);
}

TEST_F(start_stop_test, other_apps_are_served_while_the_loop_parses_a_starting_services_mpd)
{
    announce(7, live_mpd());
    announce(8, live_mpd());
    const auto a = register_app("a");
    // The parse waits while the test holds the lock of every parse.
    auto parsing = std::make_unique<held_parse>();
    ASSERT_TRUE(ends_soon([&] { gateway->startService("a", 7); }));
    std::atomic<bool> stopping{false};
    std::thread loop_thread([&] { (void)loop->run_until([&] { return stopping.load(); }); });
    const std::string copy = csw::base::file::map_path("DashRoot/service_7/" + database->release9.at(7).path,
                                                       csw::base::file::MOUNT_INTERNAL);
    EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(copy); })) << copy;

    EXPECT_TRUE(ends_soon([&] {
        const auto b = register_app("b");
        csw::base::shared_ptr<ServiceListInfo> listed;
        gateway->getDashServices("b", listed);
        gateway->startService("b", 7); // waits with a for the same MPD
        gateway->startService("b", 8);
        gateway->stopService("b", 8, true);
    }));
    EXPECT_FALSE(gateway->lookupService(7));
    parsing.reset();
    EXPECT_TRUE(wait_until([&] { return gateway->lookupService(7) && !gateway->lookupService(8); }));
    stopping = true;
    loop_thread.join();
    loop->run();

    const auto service = gateway->lookupService(7);
    ASSERT_TRUE(service);
    EXPECT_EQ(service->ref_count, 2U);
    EXPECT_THAT(service->app_list, ElementsAre("a", "b"));
    EXPECT_THAT(apps.at("b")->take(), ElementsAre("stopped b 8", "method b 7 AVAILABLE_BC"));
    EXPECT_THAT(fdm().take(), ElementsAre("init DashRoot 3", "auto_capture 7  -> 0",
                                          "auto_capture_content_type 7 application/mbms-envelope+xml -> 1"));
}

// The last app's stop lands while the loop parses the MPD: what the preparation would store after it is not stored, as
// the stop found nothing to take; an app that starts the service again before the preparation ends has it prepared.
TEST_F(start_stop_test, a_start_that_every_app_left_while_its_mpd_was_parsed_stores_nothing_after_the_stop)
{
    announce(7, live_mpd());
    const auto a = register_app("a");
    const std::string copy = csw::base::file::map_path("DashRoot/service_7/" + database->release9.at(7).path,
                                                       csw::base::file::MOUNT_INTERNAL);
    int listings = 0;
    store->on_listed = [&](std::uint32_t) { ++listings; };
    for (const bool started_again : {false, true}) {
        SCOPED_TRACE(started_again ? "started again meanwhile" : "stopped");
        store_calls();
        a->take();
        listings = 0;
        std::vector<std::string> calls;
        start_with_parse_held(
            "a", copy,
            [&] {
                gateway->stopService("a", 7, true);
                if (started_again)
                    gateway->startService("a", 7);
            },
            [&] {
                for (std::string& call : store_calls())
                    calls.push_back(std::move(call));
                return started_again ? gateway->lookupService(7) != nullptr
                                     : std::find_if(calls.begin(), calls.end(), [](const std::string& call) {
                                           return call == "stopped 7" || call == "cleanup 7";
                                       }) != calls.end();
            });
        loop->run();
        if (started_again) {
            EXPECT_EQ(listings, 1);
            EXPECT_THAT(a->take(), Contains("stopped a 7"));
            const auto service = gateway->lookupService(7);
            ASSERT_TRUE(service);
            EXPECT_THAT(service->app_list, ElementsAre("a"));
            EXPECT_TRUE(std::filesystem::exists(copy));
            gateway->stopService("a", 7, true);
            loop->run();
            continue;
        }
        EXPECT_EQ(listings, 0) << "a listing was set after the stop";
        for (const std::string& call : calls)
            EXPECT_TRUE(call.rfind("origins 7", 0) != 0 && call.rfind("add service_7/", 0) != 0) << call;
        EXPECT_FALSE(std::filesystem::exists(copy)) << "the copy of the MPD is left";
        EXPECT_FALSE(gateway->lookupService(7));
        EXPECT_THAT(a->take(), ElementsAre("stopped a 7"));
    }
    store->on_listed = nullptr;
}

// A preparation that fails leaves nothing of the start, whether or not its app stopped during the parse: one that
// fails before it stores an entry removes its copy of the MPD, and one that fails after (no init segment) has what it
// stored go as at a stop with the cleanup, its kept copy of the MPD released to it.
TEST_F(start_stop_test, a_failed_preparation_leaves_no_copy_of_the_mpd_and_no_kept_entry)
{
    std::string attributes;
    for (int i = 0; i < 100000; ++i)
        attributes += " a" + std::to_string(i) + "=\"x\"";
    const auto a = register_app("a");
    for (const bool unreadable : {true, false}) {
        for (const bool stopped : {false, true}) {
            SCOPED_TRACE(std::string(unreadable ? "an MPD that cannot be read" : "no init segment") +
                         (stopped ? ", stopped during the parse" : ""));
            announce(7, unreadable ? live_mpd(attributes) : live_mpd());
            database->init_segments_found = unreadable;
            const std::string copy = csw::base::file::map_path("DashRoot/service_7/" + database->release9.at(7).path,
                                                               csw::base::file::MOUNT_INTERNAL);
            // The fake store takes no file, nor entry: the copy and the entry that a case before left to the cleanup
            // go here.
            const std::string uri = "service_7/origin.example/live/manifest.mpd";
            std::filesystem::remove(copy);
            store->forget(uri);
            store_calls();
            a->take();
            std::vector<std::string> calls;
            const auto heard = [&] {
                for (std::string& call : store_calls())
                    calls.push_back(std::move(call));
            };
            if (stopped) {
                start_with_parse_held(
                    "a", copy, [&] { gateway->stopService("a", 7, true); },
                    [&] {
                        heard();
                        return std::find(calls.begin(), calls.end(), "stopped 7") != calls.end();
                    });
                EXPECT_THAT(a->take(), ElementsAre("stopped a 7"));
            } else {
                gateway->startService("a", 7);
                loop->run();
                EXPECT_THAT(a->take(), ElementsAre("error a 7 1007 "));
            }
            loop->run();
            heard();
            EXPECT_FALSE(gateway->lookupService(7));
            ddf_file_info entry({}, false);
            if (unreadable || stopped) {
                EXPECT_FALSE(std::filesystem::exists(copy)) << "the copy of the MPD is left";
                EXPECT_EQ(std::find(calls.begin(), calls.end(), "add " + uri), calls.end())
                    << testing::PrintToString(calls);
                continue;
            }
            // The kept entry is stored again as an ordinary one before the cleanup, which takes it and its file.
            ASSERT_TRUE(store->entry(uri, entry));
            EXPECT_FALSE(entry.keep) << "the kept entry of the MPD is left";
            EXPECT_EQ(entry.location, copy);
            const auto last_add = std::find(calls.rbegin(), calls.rend(), "add " + uri);
            ASSERT_NE(last_add, calls.rend()) << testing::PrintToString(calls);
            EXPECT_NE(std::find(last_add.base(), calls.end(), "cleanup 7"), calls.end())
                << testing::PrintToString(calls);
        }
    }
}

// A preparation that fails removes its copy of the MPD only while no entry names the place: a kept entry of the
// service's earlier start that names it keeps the file, which is the store's.
TEST_F(start_stop_test, a_failed_preparation_leaves_the_file_that_an_earlier_kept_entry_names)
{
    std::string attributes;
    for (int i = 0; i < 100000; ++i)
        attributes += " a" + std::to_string(i) + "=\"x\"";
    const auto a = register_app("a");
    announce(7, live_mpd(attributes));
    const std::string copy = csw::base::file::map_path("DashRoot/service_7/" + database->release9.at(7).path,
                                                       csw::base::file::MOUNT_INTERNAL);
    ddf_file_info kept(copy, true);
    kept.keep = true;
    kept.service = 7;
    store->addFileToStore("service_7/origin.example/live/manifest.mpd", kept);
    write_file(copy, "the MPD of an earlier start");
    a->take();
    gateway->startService("a", 7);
    loop->run();
    EXPECT_THAT(a->take(), ElementsAre("error a 7 1007 "));
    EXPECT_TRUE(std::filesystem::exists(copy)) << "the file of the kept entry went with the failed preparation";
}

TEST_F(start_stop_test, an_mpd_that_cannot_be_read_fails_the_start_of_every_app_waiting_for_it)
{
    std::string attributes;
    for (int i = 0; i < 100000; ++i)
        attributes += " a" + std::to_string(i) + "=\"x\"";
    announce(7, live_mpd(attributes));
    announce(8, "<!DOCTYPE MPD [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>" + live_mpd().substr(22));
    const auto a = register_app("a");
    const auto b = register_app("b");
    gateway->startService("a", 7);
    gateway->startService("b", 7);
    gateway->startService("a", 8);
    loop->run();
    EXPECT_THAT(a->take(), ElementsAre("error a 7 1007 ", "error a 8 1007 "));
    EXPECT_THAT(b->take(), ElementsAre("error b 7 1007 "));
    EXPECT_FALSE(gateway->lookupService(7) || gateway->lookupService(8));
    EXPECT_TRUE(start("b", 7) == nullptr) << "a later start tries again, and fails again";
}

} // namespace
} // namespace ozu::test
