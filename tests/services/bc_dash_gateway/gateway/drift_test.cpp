/*
 * Checks how arriving segments set the availability start time of a broadcast service, and how
 * later ones move it, start a waiting service again or change nothing. A test announces an MPD,
 * starts the service for one registered app, then feeds FDTs and captured segments while it moves
 * a manual clock. Results are read from the player's notices, the service record, the served MPD
 * file and the binary log. Taking the notices empties them, so an expectation covers just what
 * came since the last take. `drift_test` begins with a service still starting,
 * `running_drift_test` with one whose start time is already computed.
 */
#include "tests/services/bc_dash_gateway/gateway/dash_gateway_fixture.h"

#include <gmock/gmock.h>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The expected notices spell this number out, as in "started player 7", so both have to change
// together.
constexpr std::int32_t service_id = 7;
// The T of the comments below. The expected date 21:40:00.24 rests on it: T - 2000 s is 21:40:00,
// which makes T 22:13:20.
constexpr std::int64_t now_seconds = manual_clock::default_start;

class drift_test : public dash_gateway_fixture
{
protected:
    csw::base::shared_ptr<dash_service_info> start_live(const std::string& mpd = live_mpd())
    {
        announce(service_id, mpd);
        player = register_app("player");
        auto service = start("player", service_id);
        // ASSERT_TRUE needs a function that returns void, so a failed start is recorded here and
        // the null pointer still goes back to the test.
        EXPECT_TRUE(service);
        // Drops the notices of the start itself, so that the tests see only what the segments
        // cause.
        player->take();
        return service;
    }

    /// Started as `start_live`, then with its start time computed from segment 1001 arriving now, and its notices
    /// taken.
    csw::base::shared_ptr<dash_service_info> start_running(const std::string& mpd = live_mpd())
    {
        auto service = start_live(mpd);
        // Two different segments are needed: the first FDT is only noted, the second gives the
        // start time and starts the service.
        fdt(service_id, "seg-v-1000.m4s", {now_seconds - 2, 0});
        fdt(service_id, "seg-v-1001.m4s", {now_seconds, 0});
        player->take();
        return service;
    }

    /// What the player is told when segment 1002 arrives 5 s after 1001.
    std::vector<std::string> segment_1002_5_s_later()
    {
        // 5 s is far below half a day but above no threshold at all, so an update notice
        // afterwards shows that no threshold was applied.
        clock.advance(std::chrono::seconds(5));
        capture(service_id, "seg-v-1002.m4s", clock.now());
        return player->take();
    }

    std::string served_mpd(const dash_service_info& service) const { return read_file(service.mpd_location); }

    std::shared_ptr<recording_dash_callback> player;
};

TEST_F(drift_test, a_second_fdt_of_another_segment_sets_the_start_time_and_starts_the_service)
{
    const auto service = start_live();
    fdt(service_id, "seg-v-1000.m4s", {now_seconds - 2, 0});
    // The same segment with another time is a repeat, not a second segment: the service goes on
    // waiting.
    fdt(service_id, "seg-v-1000.m4s", {now_seconds - 1, 0});
    EXPECT_THAT(player->take(), IsEmpty());
    EXPECT_EQ(service->state, SERVICE_STARTING);

    fdt(service_id, "seg-v-1001.m4s", {now_seconds, 0});
    EXPECT_THAT(player->take(), ElementsAre("started player 7", "method player 7 AVAILABLE_BC"));
    EXPECT_EQ(service->state, SERVICE_STARTED);
    EXPECT_TRUE(service->ast_updated);
    // T + 2.24 s - 2002 s, with 2 s rounded up to bursts of 320 ms.
    const csw::base::time_spec expected{now_seconds - 2000, 240'000'000};
    // 2 s need 7 bursts of 320 ms, which is 2.24 s, as 6 give only 1.92 s. T + 2.24 s - 2002 s is
    // T - 1999.76 s, held as T - 2000 s and 240 ms because the nanoseconds count upwards.
    EXPECT_EQ(service->mpd.availability_start_time().seconds, expected.seconds);
    EXPECT_EQ(service->mpd.availability_start_time().nanoseconds, expected.nanoseconds);
    // The corrected time has to reach the file that players read, not just the record.
    EXPECT_NE(served_mpd(*service).find("availabilityStartTime=\"2023-11-14T21:40:00.24Z\""), std::string::npos)
        << served_mpd(*service);
    EXPECT_EQ(binary_log.payloads(8, 0).size(), 2u); // the preparation, then the start time
}

TEST_F(drift_test, a_segment_shorter_than_a_second_gets_the_margin_of_a_second)
{
    // The text closes the duration attribute early and adds a timescale after it: 500 / 1000 is a
    // segment of 0.5 s.
    const auto service = start_live(live_mpd("", "500\" timescale=\"1000"));
    fdt(service_id, "seg-v-1000.m4s", {now_seconds - 1, 0});
    fdt(service_id, "seg-v-1001.m4s", {now_seconds, 0});
    // T + 1.28 s (1 s in bursts of 320 ms) - 500 s, the whole seconds of 1001 half-second segments.
    EXPECT_EQ(service->mpd.availability_start_time().seconds, now_seconds - 499);
    // The margin is 4 bursts, 1.28 s, since 3 give 0.96 s. Only whole seconds of 500.5 s are taken
    // off: T + 1.28 s - 500 s is T - 499 s and 280 ms.
    EXPECT_EQ(service->mpd.availability_start_time().nanoseconds, 280'000'000);
}

TEST_F(drift_test, without_start_time_computation_the_first_fdt_starts_the_service)
{
    params.setMPDAvailCalc(false);
    // In milliseconds: the start time of the MPD, 21:00:00, is served as 21:00:02.5. The delay is
    // applied although nothing was computed from segments, which is why `ast_updated` stays false.
    params.setSegmentProcDelayedBase(2500);
    const auto service = start_live();
    fdt(service_id, "seg-v-1000.m4s", {now_seconds, 0});
    EXPECT_THAT(player->take(), ElementsAre("started player 7", "method player 7 AVAILABLE_BC"));
    EXPECT_FALSE(service->ast_updated);
    EXPECT_NE(served_mpd(*service).find("availabilityStartTime=\"2023-11-14T21:00:02.5Z\""), std::string::npos)
        << served_mpd(*service);
}

TEST_F(drift_test, a_third_fdt_that_fits_no_template_gives_up_and_starts_the_service)
{
    const auto service = start_live();
    // This one fits, yet it counts towards the three: one match and two misses are enough to give
    // up.
    fdt(service_id, "seg-v-1000.m4s", {now_seconds, 0});
    fdt(service_id, "other-1.m4s", {now_seconds, 0});
    EXPECT_THAT(player->take(), IsEmpty());
    fdt(service_id, "other-2.m4s", {now_seconds, 0});
    EXPECT_THAT(player->take(), ElementsAre("started player 7", "method player 7 AVAILABLE_BC"));
    EXPECT_FALSE(service->ast_updated);
    // The count is back at zero once the service has given up and started.
    EXPECT_EQ(service->dsync_attempts, 0u);
}

TEST_F(drift_test, a_segment_numbered_below_its_start_number_matches_nothing)
{
    // Numbering starts at 100, so 5, 6 and 7 fit the media pattern by name but lie before the
    // first segment.
    const auto service = start_live(live_mpd("", "2", 100));
    fdt(service_id, "seg-v-5.m4s", {now_seconds, 0});
    fdt(service_id, "seg-v-6.m4s", {now_seconds, 0});
    // An FDT that matches nothing is not taken as the first one, so no later segment is paired
    // with it.
    EXPECT_FALSE(service->first_fdt_received);
    EXPECT_FALSE(service->ast_updated);
    fdt(service_id, "seg-v-7.m4s", {now_seconds, 0}); // the third unmatched one
    EXPECT_THAT(player->take(), ElementsAre("started player 7", "method player 7 AVAILABLE_BC"));
    EXPECT_FALSE(service->ast_updated);
}

// The threshold is half a segment: none for a duration below zero or past a day, which count as absent.
TEST_F(drift_test, a_segment_duration_below_zero_leaves_no_threshold)
{
    ASSERT_EQ(start_running(live_mpd("", "-5"))->state, SERVICE_STARTED);
    EXPECT_THAT(segment_1002_5_s_later(), ElementsAre("mpd_updated player 7"));
}

TEST_F(drift_test, a_segment_duration_of_a_day_gives_its_threshold_and_one_past_it_none)
{
    ASSERT_EQ(start_running(live_mpd("", "86400"))->state, SERVICE_STARTED);
    // Half of 86400 s is 43200 s, and 5 s is nowhere near that.
    EXPECT_THAT(segment_1002_5_s_later(), IsEmpty());
}

TEST_F(drift_test, a_segment_duration_past_a_day_is_taken_as_absent)
{
    ASSERT_EQ(start_running(live_mpd("", "86401"))->state, SERVICE_STARTED);
    // One second more than a day and the same 5 s move the start time, so a day itself is the
    // longest duration accepted.
    EXPECT_THAT(segment_1002_5_s_later(), ElementsAre("mpd_updated player 7"));
}

class running_drift_test : public drift_test
{
protected:
    void SetUp() override
    {
        service = start_running();
        ASSERT_EQ(service->state, SERVICE_STARTED);
        // The start time before any drift, against which the tests tell a move from none.
        corrected = service->mpd.availability_start_time();
    }

    csw::base::shared_ptr<dash_service_info> service;
    csw::base::time_spec corrected{};
};

TEST_F(running_drift_test, a_segment_late_by_more_than_half_its_duration_moves_the_start_time)
{
    // Segment 1002 is due at the start time + 2006 s; it is examined 1.1 s after that.
    clock.advance(std::chrono::milliseconds(2240 + 2000 + 1100));
    // The clock stands at T + 5.34 s: the margin of 2.24 s, one segment of 2 s and 1.1 s of
    // lateness. Half of a 2 s segment is 1 s, so this is 0.1 s over the threshold.
    capture(service_id, "seg-v-1002.m4s", clock.now());
    EXPECT_THAT(player->take(), ElementsAre("mpd_updated player 7"));
    EXPECT_GT(service->mpd.availability_start_time().seconds, corrected.seconds);
    EXPECT_EQ(binary_log.payloads(8, 3).size(), 1u);
}

TEST_F(running_drift_test, an_early_segment_or_one_late_by_exactly_the_threshold_changes_nothing)
{
    // Being early is not drift, however far ahead: the start time is moved for late segments only.
    capture(service_id, "seg-v-1003.m4s", clock.now()); // early
    clock.advance(std::chrono::milliseconds(2240 + 2000 + 1000));
    // The comparison is strict, so lateness equal to the threshold still passes.
    capture(service_id, "seg-v-1002.m4s", clock.now()); // late by exactly 1 s
    EXPECT_THAT(player->take(), IsEmpty());
    EXPECT_EQ(service->mpd.availability_start_time().seconds, corrected.seconds);
    EXPECT_EQ(service->mpd.availability_start_time().nanoseconds, corrected.nanoseconds);
    EXPECT_THAT(binary_log.payloads(8, 3), IsEmpty());
}

TEST_F(running_drift_test, a_waiting_service_starts_again_with_the_next_segment)
{
    // Stalled while drift checks are off, or back on broadcast before it had started over unicast.
    const struct
    {
        std::uint32_t state;
        // With 0 the drift checks are off. A stalled service then starts with the next segment,
        // while a starting one does so even at a period of 4, without waiting for the fourth
        // segment.
        std::uint32_t periodicity;
    } cases[] = {{SERVICE_STALLED, 0}, {SERVICE_STARTING, 0}, {SERVICE_STARTING, 4}};
    for (const auto& c : cases) {
        params.setSegmentPeriodcityForDriftMonitoring(c.periodicity);
        service->state = c.state;
        capture(service_id, "seg-v-1002.m4s", clock.now());
        EXPECT_THAT(player->take(), ElementsAre("started player 7")) << c.state << ' ' << c.periodicity;
        EXPECT_EQ(service->state, SERVICE_STARTED);
    }
}

TEST_F(running_drift_test, drift_checks_every_nth_segment)
{
    params.setSegmentPeriodcityForDriftMonitoring(4);
    service->state = SERVICE_STALLED; // a check that finds no drift starts it again
    for (int segment = 1; segment <= 3; ++segment)
        capture(service_id, "seg-v-1002.m4s", clock.now());
    EXPECT_THAT(player->take(), IsEmpty());
    // The first three segments are passed over unexamined; the fourth is checked, and only then
    // does the stalled service start.
    capture(service_id, "seg-v-1002.m4s", clock.now());
    EXPECT_THAT(player->take(), ElementsAre("started player 7"));
}

TEST_F(drift_test, no_fdt_in_two_and_a_half_segments_stalls_a_broadcast_service_with_1010)
{
    const auto service = start_live();
    // Two and a half segments of 2 s are 5 s: nothing at 4.9 s, the stall at 5.1 s.
    clock.advance(4900ms);
    EXPECT_THAT(player->take(), IsEmpty());
    clock.advance(200ms);
    EXPECT_THAT(player->take(), ElementsAre("stalled player 7 1010 "));
    EXPECT_EQ(service->state, SERVICE_STALLED);
    // The check fires once and leaves no timer behind.
    EXPECT_THAT(gateway->timer_ids(), IsEmpty());

    // A stall is not final: two different segments still give a start time and bring the service
    // back.
    fdt(service_id, "seg-v-1000.m4s", {now_seconds, 0});
    fdt(service_id, "seg-v-1001.m4s", {now_seconds + 2, 0});
    EXPECT_THAT(player->take(), ElementsAre("started player 7", "method player 7 AVAILABLE_BC"));
}

TEST_F(drift_test, the_second_fdt_calls_off_the_stall_check)
{
    const auto service = start_live();
    fdt(service_id, "seg-v-1000.m4s", {now_seconds, 0});
    fdt(service_id, "seg-v-1001.m4s", {now_seconds + 2, 0});
    player->take();
    // Twice the 5 s of the stall check, so a timer left running would have shown itself.
    clock.advance(10s);
    EXPECT_THAT(player->take(), IsEmpty());
    EXPECT_EQ(service->state, SERVICE_STARTED);
}

} // namespace
} // namespace ozu::test
