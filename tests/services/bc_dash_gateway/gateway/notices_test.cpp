/*
 * Raises the notices a delivery manager or bearer sends (captures, activation failures, stalls,
 * session ends, coverage) and checks what reaches the store, the apps, discovery and the manager.
 * The test doubles record calls as strings and take() empties them, so an expectation covers what
 * came since the previous take(). Notices given to the gateway are mostly queued: a test raises
 * them, runs the loop, then reads the recordings. The direct send calls and the coverage call are
 * read without running it.
 */
#include "tests/services/bc_dash_gateway/gateway/dash_gateway_fixture.h"

#include <gmock/gmock.h>

namespace ozu::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The expected strings spell this id out as 7, so a change here has to be made in them too.
constexpr std::int32_t service_id = 7;
constexpr std::int64_t now_seconds = manual_clock::default_start;

class notices_test : public dash_gateway_fixture
{
protected:
    void SetUp() override
    {
        announce(service_id, live_mpd());
        player = register_app("player");
        service = start("player", service_id);
        // A fatal failure in SetUp keeps the test body from running, which matters because the
        // tests dereference service without checking it.
        ASSERT_TRUE(service);
        // Whatever the start recorded is dropped, so that ElementsAre and IsEmpty can match the
        // complete output of a test.
        player->take();
        store->take();
        fdms->last()->take();
    }

    // Replaces the database record of the service, so call it before raising the notice whose
    // handling depends on the streaming type.
    void continuity_service()
    {
        sd_serviceDescription description;
        description._streamingType = STREAMING_TYPE_BC_UC_CONTINUITY;
        database->services[service_id] = description;
    }

    std::shared_ptr<recording_dash_callback> player;
    // The gateway works on this same object: tests set its state and flags by hand to reach a
    // case, and read the gateway's changes back from it.
    csw::base::shared_ptr<dash_service_info> service;
};

TEST_F(notices_test, a_captured_segment_goes_to_the_store_under_the_service_and_its_uri_less_the_scheme)
{
    capture(service_id, "seg-v-1000.m4s", {now_seconds, 0});
    EXPECT_THAT(store->take(), ElementsAre("add service_7/origin.example/live/seg-v-1000.m4s"));
    ddf_file_info entry({}, false);
    ASSERT_TRUE(store->entry("service_7/origin.example/live/seg-v-1000.m4s", entry));
    EXPECT_EQ(entry.location, storage.path("dash/seg-v-1000.m4s"));
    EXPECT_EQ(entry.service, 7u);
    EXPECT_DOUBLE_EQ(entry.segment_duration, 2.0);
    EXPECT_EQ(entry.content_type, "video/mp4");
    EXPECT_FALSE(entry.is_mpd);
    EXPECT_TRUE(service->first_segment_received);
    EXPECT_EQ(entry.store_sequence, 0u);

    // The delivery manager's count of the file's move into its place comes with the notice, for the entry's deletion.
    fdms->last()->owner->capture_complete(service_id, {{std::string(origin) + "seg-v-1001.m4s", now_seconds, 0}},
                                          storage.path("dash/seg-v-1001.m4s"), "video/mp4", {}, "", 5, 3);
    // A report made straight through the owner waits for the loop; without this run the store
    // would have no entry yet.
    loop->run();
    ASSERT_TRUE(store->entry("service_7/origin.example/live/seg-v-1001.m4s", entry));
    // The count is the last argument of the report, 3; the 5 before it does not end up here.
    EXPECT_EQ(entry.store_sequence, 3u);
}

TEST_F(notices_test, a_segment_of_an_unknown_service_is_deleted_and_an_envelope_goes_to_discovery_always)
{
    // By the file told, with its count: the manager keeps no record of its report, and spares a file moved there since.
    fdms->last()->owner->capture_complete(9, {{std::string(origin) + "seg-v-1.m4s", now_seconds, 0}},
                                          storage.path("dash/seg-v-1.m4s"), "video/mp4", {}, "", 5, 4);
    loop->run();
    // The manager is addressed by the full URI with its scheme, unlike the store's key, and gets
    // back the 4 it reported.
    EXPECT_THAT(fdms->last()->take(), ElementsAre("delete_stored_path 9 " + std::string(origin) + "seg-v-1.m4s 4"));
    capture(9, "envelope.xml", {now_seconds, 0}, "application/mbms-envelope+xml");
    capture(service_id, "envelope.xml", {now_seconds, 0}, "application/mbms-envelope+xml");
    ASSERT_EQ(sd->inband_updates().size(), 2u);
    EXPECT_EQ(sd->inband_updates()[0].service, 9u);
    EXPECT_EQ(sd->inband_updates()[0].uri, std::string(origin) + "envelope.xml");
    // Service 7 is running, yet its envelope makes no store entry and no app notice: the content
    // type decides the route, not the service.
    EXPECT_THAT(store->take(), IsEmpty());
    EXPECT_THAT(player->take(), IsEmpty());
    // Once read, an envelope goes through the manager that stored it, with its record.
    fdms->last()->take();
    ASSERT_TRUE(sd->inband_updates()[1].remove);
    sd->inband_updates()[1].remove();
    EXPECT_THAT(fdms->last()->take(),
                ElementsAre("delete_stored_path " + std::to_string(service_id) + " " + origin + "envelope.xml 0"));
}

// A segment told again (the manager's retelling of a stored file) comes without the count of its move into place. Kept
// so, its deletion would take whatever lies in the place then: a newer version captured there since too. It is
// deleted, by its entry or at once, as the file that was in its place when it was told, and no later one.
TEST_F(notices_test, a_segment_told_without_its_count_is_deleted_as_the_file_in_its_place_when_it_was_told)
{
    const auto fdm = fdms->last();
    for (const std::int32_t told_for : {9, service_id}) {
        SCOPED_TRACE(told_for == service_id ? "a running service" : "a service the gateway does not know");
        const std::string segment = "seg-v-" + std::to_string(told_for) + ".m4s";
        // The count must be 5 when the report is made and 6 by the time the loop runs. A gateway
        // that asked only while handling the report would get 6, and the deletion would then hit
        // the newer file; both branches below therefore expect 5.
        fdm->stored_sequence = 5;
        fdm->owner->capture_complete(static_cast<std::uint32_t>(told_for),
                                     {{std::string(origin) + segment, now_seconds, 0}}, storage.path("dash/" + segment),
                                     "video/mp4", {}, "", 5, 0);
        // A newer version moved into the place before the gateway's loop takes the report.
        fdm->stored_sequence = 6;
        loop->run();
        if (told_for != service_id) {
            EXPECT_THAT(fdm->take(), ElementsAre("delete_stored_path 9 " + std::string(origin) + segment + " 5"));
            continue;
        }
        ddf_file_info entry({}, false);
        ASSERT_TRUE(store->entry("service_7/origin.example/live/" + segment, entry));
        EXPECT_EQ(entry.store_sequence, 5u);
    }
}

TEST_F(notices_test, activation_failures_stall_the_service_once_with_the_error_of_their_kind)
{
    // Reason 8 gives 1003. Reason 3 depends on whether a segment had arrived: 30009 before the
    // first one, 1004 after it.
    const struct
    {
        std::uint32_t reason;
        bool segment_before;
        const char* notice;
    } cases[] = {
        {8, false, "stalled player 7 1003 Radio conflict"},
        {3, false, "stalled player 7 30009 Bearer unavailable at initiation"},
        {3, true, "stalled player 7 1004 Bearer unavailable"},
    };
    for (const auto& c : cases) {
        // The previous case left the service stalled, and a stalled service sends no further
        // notice, so the state is set anew each time.
        service->state = SERVICE_STARTED;
        service->first_segment_received = c.segment_before;
        gateway->activationFailureNotification(service_id, c.reason);
        // The second failure is of the other kind, so if it got through it would show as an extra
        // notice with a different code.
        gateway->activationFailureNotification(service_id, c.reason == 8 ? 3 : 8); // already stalled: nothing
        loop->run();
        EXPECT_THAT(player->take(), ElementsAre(c.notice));
        EXPECT_EQ(service->state, SERVICE_STALLED);
    }
}

TEST_F(notices_test, a_stall_report_counts_only_for_a_starting_or_started_service_and_its_clearing_sends_nothing)
{
    const struct
    {
        std::uint32_t state;
        bool segment_before;
        // The reported code 42 reaches the app only once a segment has been received; before that
        // 30009 takes its place. The text is empty, hence the trailing space.
        std::vector<std::string> notices;
    } cases[] = {
        {SERVICE_STARTING, false, {"stalled player 7 30009 "}},
        {SERVICE_STARTED, true, {"stalled player 7 42 "}},
        {SERVICE_STALLED, true, {}},
        {SERVICE_STOPPED, true, {}},
        {SERVICE_UNICAST_PENDING, true, {}},
    };
    for (const auto& c : cases) {
        service->state = c.state;
        service->first_segment_received = c.segment_before;
        gateway->stalledNotification(service_id, true, 42);
        loop->run();
        EXPECT_EQ(player->take(), c.notices) << c.state;
    }
    service->state = SERVICE_STALLED;
    gateway->stalledNotification(service_id, false, 0);
    loop->run();
    EXPECT_THAT(player->take(), IsEmpty());
    EXPECT_EQ(service->state, SERVICE_STALLED);
}

TEST_F(notices_test, a_service_that_can_go_on_over_unicast_shows_only_its_session_end)
{
    continuity_service();
    auto late = register_app("late");
    gateway->startService("late", service_id);
    late->take();
    service->state = SERVICE_STARTED;
    gateway->activationFailureNotification(service_id, 8);
    loop->run();
    // The app that had been told nothing is told that the service started.
    EXPECT_THAT(player->take(), ElementsAre("started player 7"));
    EXPECT_THAT(late->take(), ElementsAre("started late 7"));
    // This failure and the session end are handled in one loop run, and only the 1008 of the
    // session end shows up, so the failure stayed silent.
    gateway->activationFailureNotification(service_id, 3);
    gateway->sessionEndNotification(service_id);
    loop->run();
    EXPECT_THAT(player->take(), ElementsAre("stalled player 7 1008 "));
    EXPECT_THAT(late->take(), ElementsAre("stalled late 7 1008 "));
    EXPECT_FALSE(service->session_started);
    // One service's description is looked up, not the list of them all.
    EXPECT_EQ(database->lists, 0u);
}

TEST_F(notices_test, the_session_end_of_a_mood_service_lets_its_mpd_and_sand_files_expire)
{
    sd_serviceDescription description;
    description._streamingType = STREAMING_TYPE_MOOD;
    database->services[service_id] = description;
    service->sand_uri = "service_7/sand.xml";
    service->sand_location = storage.path("sand.xml");
    gateway->sessionEndNotification(service_id);
    loop->run();
    // Both files are added to the store again under their existing URIs. The MPD's new entry has
    // is_mpd and keep off and the current time as its arrival.
    EXPECT_THAT(store->take(), ElementsAre("add " + service->mpd_uri, "add service_7/sand.xml"));
    ddf_file_info entry({}, true);
    ASSERT_TRUE(store->entry(service->mpd_uri, entry));
    EXPECT_FALSE(entry.is_mpd);
    EXPECT_FALSE(entry.keep);
    EXPECT_EQ(entry.arrival.seconds, now_seconds);
    EXPECT_EQ(database->lists, 0u);
}

TEST_F(notices_test, an_app_that_joins_is_told_the_method_of_the_service_as_it_runs)
{
    const struct
    {
        std::uint32_t casting_type;
        const char* method;
    } cases[] = {
        {casting_release9, "AVAILABLE_BC"}, {casting_broadcast, "AVAILABLE_BC"}, {casting_unicast, "AVAILABLE_UC"}};
    for (const auto& c : cases) {
        service->casting_type = c.casting_type;
        gateway->sendServiceStartedToApp("player", service_id, 0);
        EXPECT_THAT(player->take(), ElementsAre("started player 7", std::string("method player 7 ") + c.method));
    }
    gateway->sendServiceStartedToApp("nobody", service_id, 0);
    // Three sends to the player for one service, and one to an app that is not registered, leave a
    // single entry in its map.
    EXPECT_EQ(gateway->apps().at("player")._notificationMap.size(), 1u);
}

TEST_F(notices_test, the_streaming_method_goes_out_once_per_delivery_mode)
{
    gateway->sendStreamingMethodUpdate(service_id, casting_broadcast);
    gateway->sendStreamingMethodUpdate(service_id, casting_broadcast);
    EXPECT_THAT(player->take(), ElementsAre("method player 7 AVAILABLE_BC"));
    // Clearing the flag by hand lets the next update out; while it was set, the second broadcast
    // update above sent nothing.
    service->streaming_method_sent = false;
    gateway->sendStreamingMethodUpdate(service_id, casting_unicast);
    EXPECT_THAT(player->take(), ElementsAre("method player 7 AVAILABLE_UC"));
}

TEST_F(notices_test, a_burst_of_listings_is_followed_by_the_streaming_method_of_a_service_not_yet_told)
{
    service->streaming_method_sent = false;
    // Fifty listings before a single loop run must yield one method notice, not fifty.
    for (int k = 0; k < 50; ++k) {
        csw::base::shared_ptr<ServiceListInfo> listed;
        gateway->getDashServices("player", listed);
    }
    loop->run();
    EXPECT_THAT(player->take(), ElementsAre("method player 7 AVAILABLE_BC"));
}

TEST_F(notices_test, coverage_sets_the_store_flag_for_every_state_but_in_coverage)
{
    gateway->handleBroadcastCoverage(0);
    gateway->handleBroadcastCoverage(1);
    // With 1 and 5 both giving "out", the test shows that 1 is not singled out, and that a
    // repeated "out" is still passed to the store.
    gateway->handleBroadcastCoverage(5);
    EXPECT_THAT(store->take(), ElementsAre("coverage in", "coverage out", "coverage out"));
}

} // namespace
} // namespace ozu::test
