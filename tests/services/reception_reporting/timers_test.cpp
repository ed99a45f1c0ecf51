#include "tests/services/reception_reporting/rr_fixture.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/thread_time.h"

#include <algorithm>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;

class timers_test : public rr_fixture
{
protected:
    void SetUp() override { start(); }

    std::vector<timer_data> records() { return inside.timer_list(service); }
    rr_queues& queues() { return inside.queues()[service]; }
    reporting_decision& decision() { return inside.decisions()[service]; }

    void waiting_report()
    {
        queues()[WAIT_OFFSET_EXPIRTY].push_back(std::make_shared<rr_parser_receptionReportRequest>());
    }
};

TEST_F(timers_test, the_back_off_is_one_to_the_period)
{
    EXPECT_EQ(reception_reporting_access::random_share(0), 1U);
    EXPECT_EQ(reception_reporting_access::random_share(1), 1U);
    std::set<std::uint64_t> seen;
    for (int i = 0; i < 500; ++i)
        seen.insert(reception_reporting_access::random_share(10));
    EXPECT_EQ(seen, (std::set<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST_F(timers_test, the_offset_expiry_closes_the_window_and_waits_a_back_off_for_the_upload)
{
    waiting_report();
    waiting_report();
    decision().decisionTime = 5;
    decision().shouldCollect = false;
    inside.schedule_timer(service, 10, false, false, true);
    wait(9s);
    EXPECT_EQ(queues()[WAIT_OFFSET_EXPIRTY].size(), 2U);
    wait(1s);
    EXPECT_TRUE(queues()[WAIT_OFFSET_EXPIRTY].empty());
    EXPECT_EQ(queues()[WAIT_UPLOAD].size(), 2U);
    EXPECT_EQ(decision().decisionTime, 0U);
    EXPECT_TRUE(decision().shouldCollect); // the next session's files count again
    ASSERT_EQ(records().size(), 1U);
    const timer_data upload = records().front();
    EXPECT_FALSE(upload.isOffsetEvent || upload.isSamplingEvent || upload.isRetryEvent);
    EXPECT_EQ(upload.indexInVector, WAIT_UPLOAD);
    EXPECT_GE(upload.expiryTime - upload.startTime, 1U);
    EXPECT_LE(upload.expiryTime - upload.startTime, 5U);
}

TEST_F(timers_test, the_offset_expiry_that_closes_a_window_ends_the_others_of_that_window)
{
    // Two offset timers for one window, as two restored reports or a late file can leave.
    waiting_report();
    inside.schedule_timer(service, 10, false, false, true);
    inside.schedule_timer(service, 20, false, false, true);
    wait(10s);
    EXPECT_EQ(queues()[WAIT_UPLOAD].size(), 1U);
    // A session stopped now opens the next window, which waits its own offset.
    wait(5s);
    queues()[ACTIVE_REPORT].push_back(std::make_shared<rr_parser_receptionReportRequest>());
    inside.aggregate_reports(service);
    wait(6s);
    EXPECT_EQ(queues()[WAIT_OFFSET_EXPIRTY].size(), 1U);
    wait(4s);
    EXPECT_TRUE(queues()[WAIT_OFFSET_EXPIRTY].empty());
}

TEST_F(timers_test, an_offset_expiry_of_a_window_not_collected_uploads_nothing)
{
    decision().offsetTimerPending = true;
    decision().decisionTime = 5;
    inside.schedule_timer(service, 0, false, false, true);
    wait(0s);
    EXPECT_FALSE(decision().offsetTimerPending);
    EXPECT_EQ(decision().decisionTime, 0U);
    EXPECT_TRUE(records().empty());
}

TEST_F(timers_test, sampling_runs_at_the_resolution_while_the_session_has_a_report)
{
    auto qoe = std::make_shared<sdpQoeMetrics>();
    qoe->resolution = 4;
    inside.metrics()[service] = qoe;
    queues()[ACTIVE_REPORT].push_back(std::make_shared<rr_parser_receptionReportRequest>());
    inside.schedule_first_sampling(service);
    ASSERT_EQ(records().size(), 1U);
    EXPECT_TRUE(records().front().isSamplingEvent);
    wait(4s);
    ASSERT_EQ(records().size(), 1U); // the next one
    EXPECT_EQ(records().front().startTime, static_cast<std::uint64_t>(clock.now().seconds));

    inside.kill_sampling_timers(service);
    EXPECT_TRUE(records().empty());

    qoe->resolution = 0; // sampled only at the stop
    inside.schedule_first_sampling(service);
    inside.schedule_first_sampling(99);
    EXPECT_TRUE(inside.timers()[99].empty());
    EXPECT_TRUE(records().empty());
}

TEST_F(timers_test, killing_sampling_timers_leaves_the_others)
{
    inside.schedule_timer(service, 5, true, false, false);
    inside.schedule_timer(service, 5, false, false, true);
    inside.schedule_timer(service, 5, true, false, false);
    inside.schedule_timer(service, 5, false, true, false, 0, "http://a.example/rr", "reception_report/r.mime");
    inside.kill_sampling_timers(service);
    ASSERT_EQ(records().size(), 2U);
    EXPECT_TRUE(records()[0].isOffsetEvent);
    EXPECT_TRUE(records()[1].isRetryEvent);
}

TEST_F(timers_test, a_sampling_expiry_already_under_way_at_a_stop_does_not_sample_the_next_session)
{
    auto qoe = std::make_shared<sdpQoeMetrics>();
    qoe->resolution = 4;
    qoe->metricList = {"NETWORK_RESOURCE"};
    inside.metrics()[service] = qoe;
    rr->startSession(service, 1);
    ASSERT_EQ(records().size(), 1U);
    // The expiry has reached the loop, and its handling waits there behind it, when the session stops.
    clock.jump(4s);
    ASSERT_TRUE(loop->run_one());
    rr->stopSession(service, true, FDMNotificationInterface::no_requester);
    rr->startSession(service, 2);
    const auto report = queues()[ACTIVE_REPORT].back();
    run();
    // One sampling chain for the new session, and no sample taken at its first instant.
    const auto timers = records();
    const auto sampling =
        std::count_if(timers.begin(), timers.end(), [](const timer_data& record) { return record.isSamplingEvent; });
    EXPECT_EQ(sampling, 1);
    EXPECT_EQ(report->getLastNetworkResourceCellId(), "none");
}

TEST_F(timers_test, an_expiry_without_a_record_or_a_procedure_does_nothing_more)
{
    inside.process_timer_event(12345);
    waiting_report();
    inside.schedule_timer(service, 5, false, false, true);
    inside.adps().erase(service);
    wait(5s);
    EXPECT_TRUE(records().empty()); // dropped
    EXPECT_EQ(queues()[WAIT_OFFSET_EXPIRTY].size(), 1U);
}

TEST_F(timers_test, expiries_delivered_back_to_back_run_in_order)
{
    const capturing_log log(log_tag::ozu_rr);
    waiting_report();
    inside.schedule_timer(service, 3, false, false, true);
    inside.schedule_timer(service, 3, false, false, false, WAIT_UPLOAD);
    const auto offset = records()[0].timerId;
    const auto upload = records()[1].timerId;
    wait(3s);
    const auto received = [&](std::uint64_t id) {
        return log.contains(csw::base::concat("handle_timer_event: Received Timer event with timerId: ", id,
                                              " Posting it to rr IoService queue"));
    };
    EXPECT_TRUE(received(offset));
    EXPECT_TRUE(received(upload));
    // The offset expiry ran first and left its back-off timer; the upload timer is gone.
    ASSERT_EQ(records().size(), 1U);
    EXPECT_FALSE(records().front().isOffsetEvent);
}

TEST_F(timers_test, of_two_offset_timers_due_in_one_expiry_the_first_closes_the_window_and_the_other_does_nothing)
{
    // Both deadlines come in one expiry of the component's timer: the second is on its way when the first ends it.
    const capturing_log log(log_tag::ozu_rr, csw::logging::level::info);
    waiting_report();
    inside.schedule_timer(service, 10, false, false, true);
    inside.schedule_timer(service, 10, false, false, true);
    const auto second = records()[1].timerId;
    wait(10s);
    EXPECT_EQ(log.count("reception report handling timer event offsetTime is 10"), 1U);
    EXPECT_EQ(log.count(csw::base::concat("reception report...killing timer for id: ", second, ", 0")), 1U);
    EXPECT_EQ(log.count(csw::base::concat("reception report call back from timer with id ", second)), 1U);
    EXPECT_EQ(queues()[WAIT_UPLOAD].size(), 1U);
    ASSERT_EQ(records().size(), 1U);
    EXPECT_FALSE(records().front().isOffsetEvent);
}

TEST_F(timers_test, four_times_the_timers_cost_about_four_times_more_to_expire)
{
    // Each service of the announcement may wait on timers of its own, and a restart gives each restored report one,
    // of which a stored file may hold many. Were each expiry to look for its record among all those of its service or
    // of every service, or move the ones after it, four times as many would cost sixteen times more. Both counts
    // expire in this process, so the machine's speed cancels out of the ratio.
    const capturing_log quiet(log_tag::ozu_rr, csw::logging::level::none);
    const auto expiry = [&](std::int32_t count, bool one_service) {
        for (std::int32_t n = 0; n < count; ++n)
            inside.schedule_timer(one_service ? service : 1000 + n, 1 + n % 3, false, false, false);
        const double begin = thread_processor_seconds();
        wait(3s);
        const double seconds = thread_processor_seconds() - begin;
        EXPECT_TRUE(inside.timer_list(one_service ? service : 1000 + count - 1).empty());
        return seconds;
    };
    for (const bool one_service : {true, false}) {
        SCOPED_TRACE(one_service ? "of one service" : "of as many services");
        // Linear, with the caches that 12,000 services' records outgrow, is 4 to 6.5 times; a search is 16, and 8 lies
        // halfway between them. The cheapest of five rounds of each, timed in turns, at one of three tries.
        const compared_costs costs = costs_within(
            8, 0, [&] { return expiry(3000, one_service); }, [&] { return expiry(12000, one_service); }, 5);
        EXPECT_TRUE(costs.within) << costs;
    }
}

TEST_F(timers_test, arming_and_cancelling_a_timer_costs_the_same_beside_few_or_many_timers)
{
    // Every timer that waits, of any service, is held by the component, by the timer manager and by the process's
    // timers, each by its id or its expiry. One arm and its cancel costs some hundredths of a millisecond here beside
    // 500 timers and the same beside 64,000; a walk of any of those tables beside 16,000 costs ten times as much.
    const capturing_log quiet(log_tag::ozu_rr, csw::logging::level::none);
    std::int32_t held = 0;
    const auto arm_and_cancel_beside = [&](std::int32_t count) {
        for (; held < count; ++held)
            inside.schedule_timer(1000 + held, 3600, false, false, false);
        const double begin = thread_processor_seconds();
        for (int round = 0; round < 200; ++round) {
            inside.schedule_timer(service, 60, true, false, false);
            inside.kill_sampling_timers(service);
        }
        const double seconds = (thread_processor_seconds() - begin) / 200;
        EXPECT_TRUE(records().empty());
        return seconds;
    };
    const std::string grew = first_growing_size({500, 16000}, 5e-6, arm_and_cancel_beside, 3);
    EXPECT_EQ(grew, "");
}

TEST_F(timers_test, an_offset_expiry_and_a_stop_cost_the_same_however_many_retries_wait)
{
    // The files that wait for a retry have a timer each beside the service's few offset and sampling timers. An offset
    // expiry looked for the other offset timers among them all, and a stop for the sampling timers and for an offset
    // timer: thirty-two times the retries waiting cost several times as much. The kinds are indexed apart.
    const capturing_log quiet(log_tag::ozu_rr, csw::logging::level::none);
    const auto windows = [&](int retries) {
        // Their records alone, so that the loop's own timers do not grow with them.
        for (int n = 0; n < retries; ++n) {
            timer_data retry;
            retry.timerId = 1'000'000 + static_cast<std::uint64_t>(n);
            retry.isRetryEvent = true;
            retry.fileName = "reception_report/recepreport" + std::to_string(n) + ".mime";
            inside.timers()[service].emplace(retry.timerId, retry);
        }
        const double begin = thread_processor_seconds();
        for (int window = 0; window < 300; ++window) {
            inside.schedule_timer(service, 1, true, false, false);
            inside.schedule_timer(service, 1, false, false, true);
            inside.kill_sampling_timers(service);
            wait(1s);
        }
        const double seconds = thread_processor_seconds() - begin;
        EXPECT_EQ(records().size(), static_cast<std::size_t>(retries));
        rr->reset();
        start();
        return seconds;
    };
    // The cheapest of three rounds of each, timed in turns, at one of three tries.
    const compared_costs costs = costs_within(
        3, 0, [&] { return windows(500); }, [&] { return windows(16000); });
    EXPECT_TRUE(costs.within) << costs;
}

} // namespace
} // namespace ozu::test
