/*
 * Follows sessions from their start to the posted report, as announced by the file delivery
 * manager through `rr` and by the session schedule through its subscriber. A stop moves the active
 * report to the queue that waits for the offset timer, from there it goes on to the upload queue,
 * and after the back-off it is posted. Calls on `rr` to start or stop a session take effect at
 * once, whereas file notices and the schedule's calls wait on the loop until `run`. The last test
 * uses a real second thread.
 */
#include "tests/services/reception_reporting/rr_fixture.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/support/service_manager/fake_service_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;

// Seconds from the start of 1900 to that of 1970: 25,567 days of 86,400 s. Report times count from
// 1900, the clock from 1970.
constexpr std::uint64_t since_1900 = 2'208'988'800ULL;

class rr_sessions : public rr_fixture
{
protected:
    // Throws for a service or queue that does not exist instead of creating it, so the component
    // must have been started first.
    rr_report_queue& queue(std::int32_t index) { return inside.queues().at(service).at(index); }
};

TEST_F(rr_sessions, a_session_makes_one_report_that_its_stop_closes)
{
    start();
    const auto started = static_cast<std::uint64_t>(manual_clock::default_start) + since_1900;
    rr->startSession(service, 4);
    rr->startSession(service, 4); // the same session announced twice
    ASSERT_EQ(queue(ACTIVE_REPORT).size(), 1u);
    // Shared ownership keeps the report readable after the stop has taken it out of the active
    // queue.
    const auto report = queue(ACTIVE_REPORT).back();
    EXPECT_EQ(report->getReportMode(), RR_MODE_STAR_ALL);
    EXPECT_EQ(report->getStartTime(), started);
    EXPECT_EQ(report->_session_start_arg, 4u);
    EXPECT_TRUE(report->_stop_time_pending);
    EXPECT_TRUE(inside.decisions().at(service).sessionActive);

    wait(30s);
    rr->stopSession(service, true, FDMNotificationInterface::no_requester);
    EXPECT_TRUE(queue(ACTIVE_REPORT).empty());
    ASSERT_EQ(queue(WAIT_OFFSET_EXPIRTY).size(), 1u);
    EXPECT_EQ(report->getSessionStopTime(), started + 30);
    EXPECT_FALSE(report->_stop_time_pending);
    EXPECT_FALSE(inside.decisions().at(service).sessionActive);

    // A second stop finds no session.
    rr->stopSession(service, true, FDMNotificationInterface::no_requester);
    EXPECT_EQ(queue(WAIT_OFFSET_EXPIRTY).size(), 1u);
}

TEST_F(rr_sessions, only_a_session_with_a_report_makes_the_component_active)
{
    start();
    // Drops what the start itself may have told the manager, so that the list holds only what the
    // sessions cause.
    reports.clear();
    // The announcement's session, whose service has no procedure: the component has no work, and stays idle, as
    // nothing will bring it back to idle.
    constexpr std::int32_t announcement = 0;
    rr->startSession(announcement, 1);
    run();
    EXPECT_TRUE(inside.queues().count(announcement) == 0 || inside.queues().at(announcement).at(ACTIVE_REPORT).empty());
    EXPECT_TRUE(reports.activity().empty()) << "the manager was told that the component is active";

    rr->startSession(service, 1);
    run();
    EXPECT_EQ(reports.activity(), std::vector<bool>{true});
    rr->stopSession(service, true, FDMNotificationInterface::no_requester);
    // No time passes here: the component counts as idle once the session is over, without waiting
    // for the offset timer.
    run();
    EXPECT_EQ(reports.activity(), (std::vector<bool>{true, false}));
}

TEST_F(rr_sessions, the_report_type_gives_the_mode_whatever_its_letter_case)
{
    const struct
    {
        const char* type;
        std::uint32_t mode;
    } cases[] = {{"star-all", RR_MODE_STAR_ALL},
                 {"Star-Only", RR_MODE_STAR_ONLY},
                 {"RAck", RR_MODE_RACK},
                 {"STAR ALL", RR_MODE_RACK},
                 {"", RR_MODE_RACK},
                 {"StaR", RR_MODE_RACK}};
    // Only the two full STAR names match; a space in place of the hyphen or a shortened name falls
    // back to RACK. Each case starts the component anew with its type and resets it at the end, so
    // no report is left for the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        procedure()->_reportType = c.type;
        start();
        rr->startSession(service, 1);
        ASSERT_EQ(queue(ACTIVE_REPORT).size(), 1u);
        EXPECT_EQ(queue(ACTIVE_REPORT).back()->getReportMode(), c.mode);
        // For STAR-ONLY both flags are false.
        EXPECT_EQ(inside.counts().at(service).isRack, c.mode == RR_MODE_RACK);
        EXPECT_EQ(inside.counts().at(service).isStarAll, c.mode == RR_MODE_STAR_ALL);
        rr->reset();
    }
}

TEST_F(rr_sessions, a_stop_not_sampled_in_drops_only_its_own_report)
{
    start();
    // An earlier window that was sampled in waits for its upload.
    rr->startSession(service, 1);
    rr->fileReceivedEvent(service, "http://f/1", true, false, false, "", 1);
    run();
    rr->stopSession(service, true, FDMNotificationInterface::no_requester);
    wait(10s);
    ASSERT_EQ(queue(WAIT_UPLOAD).size(), 1u);

    // The share is set in the fixture's procedure and in the one the component holds, so that it
    // applies whichever of them the draw reads.
    procedure()->_samplePercentage = 0;
    inside.adps().at(service)->_receptionReporting->_samplePercentage = 0;
    // The stop of session 2 draws the window's decision, and session 3, stopped at the same time,
    // falls under it too. Neither may touch the report of session 1, which belongs to an earlier
    // window.
    for (std::uint32_t index : {2u, 3u}) {
        rr->startSession(service, index);
        rr->stopSession(service, true, FDMNotificationInterface::no_requester);
        EXPECT_TRUE(queue(ACTIVE_REPORT).empty());
    }
    EXPECT_EQ(queue(WAIT_UPLOAD).size(), 1u) << "the sampled-in report still waits";
    // Both stops lie in one window: one offset timer closes it.
    const auto timers = inside.timer_list(service);
    EXPECT_EQ(std::count_if(timers.begin(), timers.end(), [](const timer_data& t) { return t.isOffsetEvent; }), 1);

    wait(10s);
    ASSERT_EQ(http->requests().size(), 1u) << "the earlier window went out";
}

TEST_F(rr_sessions, an_opt_out_drops_every_report_of_the_service)
{
    start();
    rr->startSession(service, 1);
    rr->fileReceivedEvent(service, "http://f/1", true, false, false, "", 1);
    run();
    rr->stopSession(service, true, FDMNotificationInterface::no_requester);
    // At the opt-out, session 1 is stopped and waits for its offset while session 2 is still
    // active, so the drop has to reach beyond the active queue.
    rr->startSession(service, 2);
    rr->stopSession(service, false, FDMNotificationInterface::no_requester);
    for (std::int32_t index : {WAIT_UPLOAD, WAIT_OFFSET_EXPIRTY, ACTIVE_REPORT})
        EXPECT_TRUE(queue(index).empty()) << index;
    // Long enough for both the offset and the back-off, so a report that survived the opt-out
    // would have been posted by now.
    wait(30s);
    EXPECT_TRUE(http->requests().empty());
}

TEST_F(rr_sessions, the_last_sample_takes_the_values_the_description_asks_for)
{
    auto qoe = std::make_shared<sdpQoeMetrics>();
    // The names differ in letter case from the usual upper case, and "other" is no known metric;
    // the first two must still be recognised.
    qoe->metricList = {"object_loss", "Network_Resource", "other"};
    database->metrics[service] = qoe;
    const struct
    {
        const char* type;
        bool counted;
    } cases[] = {{"STAR-ONLY", true}, {"STAR-ALL", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        procedure()->_reportType = c.type;
        start();
        rr->startSession(service, 1);
        rr->fileReceivedEvent(service, "http://f/1", true, false, false, "", 1);
        rr->fileReceivedEvent(service, "http://f/2", false, false, false, "", 1);
        // A stop overtakes file notices still queued on the loop, so both files have to be counted
        // before it takes the last sample.
        run();
        const auto report = queue(ACTIVE_REPORT).back();
        rr->stopSession(service, true, FDMNotificationInterface::no_requester);
        const auto [built, text] = report->createXmlString();
        ASSERT_TRUE(built);
        EXPECT_NE(text.find("networkResourceCellId=\""), std::string::npos) << text;
        // One file arrived and one was lost, so both counts are 1 where they are written. STAR-ALL
        // leaves them out but still gives the cell.
        EXPECT_EQ(text.find("numberOfLostObjects=\"1\"") != std::string::npos, c.counted) << text;
        EXPECT_EQ(text.find("numberOfReceivedObjects=\"1\"") != std::string::npos, c.counted) << text;
        // Counted or not, the counts start again at each sample.
        EXPECT_EQ(inside.counts().at(service).lostObjects, 0);
        rr->reset();
    }
}

TEST_F(rr_sessions, the_schedule_opens_only_a_first_report_and_only_with_an_active_tmgi)
{
    auto services = std::make_shared<fake_service_manager>();
    // Has to be in place before the start, which makes the component work with this manager. It
    // begins without an active TMGI.
    access.service_manager = services;
    start();
    ASSERT_FALSE(schedule->session_subscribers.empty());
    const auto subscriber = schedule->session_subscribers.begin()->second.subscriber;

    subscriber->startSession(service, false, 1);
    run();
    EXPECT_TRUE(queue(ACTIVE_REPORT).empty()) << "TMGI not active";

    services->active_tmgis[service] = 1;
    subscriber->startSession(service, false, 1);
    run();
    ASSERT_EQ(queue(ACTIVE_REPORT).size(), 1u);
    // Adds no second report to the one the schedule opened, but takes over its end: the schedule's
    // stop that follows leaves it running.
    rr->startSession(service, 1);
    subscriber->stopSession(service);
    run();
    EXPECT_EQ(queue(ACTIVE_REPORT).size(), 1u) << "the file delivery manager joined the session and ends it";
    rr->stopSession(service, true, FDMNotificationInterface::no_requester);

    // The report of session 1 still waits for its offset, so this one would not be the service's
    // first. The file delivery manager's own start below is not bound by that.
    subscriber->startSession(service, false, 2);
    run();
    EXPECT_TRUE(queue(ACTIVE_REPORT).empty()) << "the schedule opens a service's first report only";
    rr->startSession(service, 2);
    EXPECT_EQ(queue(ACTIVE_REPORT).size(), 1u);
}

TEST_F(rr_sessions, a_reset_releases_nothing_that_a_session_notice_on_another_thread_still_reads)
{
    start();
    const auto notices = std::make_shared<std::atomic<int>>(0);
    // The file delivery manager's loop, for a service without reports, so that the notices cost little but the clock.
    std::thread delivery([this, notices] {
        for (int i = 0; i < 2000; ++i) {
            rr->startSession(99, 1);
            rr->stopSession(99, true, FDMNotificationInterface::no_requester);
            ++*notices;
        }
    });
    // Makes sure that the other thread is in the middle of its notices, so that the reset runs
    // alongside them and not before the first.
    ASSERT_TRUE(wait_until([&] { return *notices >= 10; }));
    rr->reset();
    // The thread uses the fixture's component, so it has to end before the fixture is torn down.
    delivery.join();
    // Shows that each notice returned, including those that came after the reset. A read of
    // released memory would show as a crash or a sanitizer's report, not as a wrong count.
    EXPECT_EQ(*notices, 2000);
}

} // namespace
} // namespace ozu::test
