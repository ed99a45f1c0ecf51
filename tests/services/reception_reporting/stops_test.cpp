#include "tests/services/reception_reporting/rr_window_fixture.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/service_manager/fake_service_manager.h"

#include <gtest/gtest.h>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;

/// A running session's stop that reaches the component while it is cut off from its notices, or that overtakes
/// notices of the same session still queued on its loop: the report ends all the same, and the component goes idle.
class rr_stops : public rr_window_fixture
{
protected:
    /// The report of session 1 was posted once, its answer ended it, and nothing is left of it.
    void expect_reported_once(std::size_t before)
    {
        wait(30s);
        ASSERT_EQ(http->requests().size() - before, 1u);
        http->answer(200);
        run();
        for (const auto& each : inside.queues().at(service))
            EXPECT_TRUE(each.empty());
        EXPECT_TRUE(inside.is_idle());
        ASSERT_FALSE(reports.activity().empty());
        EXPECT_FALSE(reports.activity().back()) << "the manager was told that the component is idle";
    }
};

TEST_F(rr_stops, a_session_that_runs_across_a_restart_is_reported_whether_its_stop_came_during_the_cut_or_after)
{
    // The running report is stored with the stop time of its last store; the next start sorts it by that time as a
    // stopped one, so no stop is needed to end it, and one that comes later finds the session over.
    const struct
    {
        bool reset;        ///< the manager resets the component, in place of a shutdown
        bool stop_in_cut;  ///< the file delivery manager's stop comes while the component is down
        bool late = false; ///< the procedure is announced only after the start, and the stop comes before it
    } cases[] = {{false, true}, {true, true}, {false, false}, {true, false}, {false, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reset);
        SCOPED_TRACE(c.stop_in_cut);
        SCOPED_TRACE(c.late);
        const std::size_t before = http->requests().size();
        start();
        rr->startSession(service, 1);
        rr->fileReceivedEvent(service, "http://f/1", true, false, false, "", 1);
        run();
        wait(1s);
        if (c.reset)
            rr->reset();
        else
            rr->shutdown();
        if (c.stop_in_cut)
            rr->stopSession(service, true);
        wait(2s);
        const PostReceptionReporting kept = *procedure();
        if (c.late) {
            database->adps[service]->_receptionReporting.reset();
            start();
            rr->stopSession(service, true);
            *procedure() = kept;
            sd->notify(MONITOR_ADP_UPDATE);
            run();
        } else {
            start();
        }
        EXPECT_TRUE(inside.queues().at(service).at(ACTIVE_REPORT).empty()) << "the restart ended the session";
        if (!c.stop_in_cut && !c.late)
            rr->stopSession(service, true);
        expect_reported_once(before);
        rr->reset();
    }
}

TEST_F(rr_stops, a_session_that_runs_while_its_procedure_goes_and_comes_back_is_ended_by_its_stop)
{
    start();
    rr->startSession(service, 1);
    rr->fileReceivedEvent(service, "http://f/1", true, false, false, "", 1);
    run();
    const PostReceptionReporting kept = *procedure();
    database->adps[service]->_receptionReporting.reset();
    sd->notify(MONITOR_ADP_UPDATE);
    run();
    wait(1s);
    *procedure() = kept;
    sd->notify(MONITOR_ADP_UPDATE);
    run();
    ASSERT_EQ(inside.queues().at(service).at(ACTIVE_REPORT).size(), 1u) << "the session still runs";
    rr->stopSession(service, true);
    expect_reported_once(0);
}

TEST_F(rr_stops, a_file_queued_before_the_stop_opens_no_report_after_it)
{
    // The file delivery manager posts a failed file's notice and then, its service idle, stops the session at once:
    // the stop runs before the file. A file of the stopped session that found no report to join opened a new one in
    // its place, which no stop would end: never reported, and the component told active for good.
    const struct
    {
        bool opt_in;
        std::size_t posts;
    } cases[] = {{true, 1}, {false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opt_in);
        const std::size_t before = http->requests().size();
        start();
        rr->startSession(service, 1);
        rr->fileReceivedEvent(service, "http://f/1", true, false, false, "", 1);
        run();
        rr->fileReceivedEvent(service, "http://f/2", false, false, false, "", 1);
        const capturing_log log(log_tag::ozu_rr, csw::logging::level::info);
        rr->stopSession(service, c.opt_in);
        run();
        EXPECT_TRUE(inside.queues().at(service).at(ACTIVE_REPORT).empty()) << "no report opened after the stop";
        EXPECT_EQ(log.count("due to in-band ADP update"), 0u);
        ASSERT_FALSE(reports.activity().empty());
        EXPECT_FALSE(reports.activity().back()) << "the manager was told that the component is idle";
        wait(30s);
        ASSERT_EQ(http->requests().size() - before, c.posts);
        if (c.posts != 0) {
            http->answer(200);
            run();
        }

        // The next session of the service opens its report as before.
        rr->startSession(service, 2);
        ASSERT_EQ(inside.queues().at(service).at(ACTIVE_REPORT).size(), 1u);
        EXPECT_EQ(inside.queues().at(service).at(ACTIVE_REPORT).back()->_session_start_arg, 2u);
        rr->reset();
    }
}

TEST_F(rr_stops, a_file_posted_after_the_stop_opens_a_report_that_the_next_stop_ends)
{
    // Two apps share the service: the first one's cancel stops the session's report, and the other's later files of
    // the same session are still reported, as only the notices queued before the stop are dropped.
    start();
    rr->startSession(service, 1);
    rr->fileReceivedEvent(service, "http://f/1", true, false, false, "", 1);
    run();
    const std::size_t before = http->requests().size();
    rr->stopSession(service, true);
    run();
    wait(30s);
    ASSERT_EQ(http->requests().size() - before, 1u);
    http->answer(200);
    run();

    rr->fileReceivedEvent(service, "http://f/2", true, false, false, "", 1);
    run();
    ASSERT_EQ(inside.queues().at(service).at(ACTIVE_REPORT).size(), 1u) << "the later file opens a report";
    rr->stopSession(service, true);
    run();
    wait(30s);
    EXPECT_EQ(http->requests().size() - before, 2u) << "the next stop ends and posts it";
}

TEST_F(rr_stops, a_report_that_the_schedule_opened_is_ended_by_the_schedules_stop_unless_the_manager_joined_it)
{
    // The schedule opens a report for a service whose TMGI is active when the file delivery manager opened none. Its
    // stop was only logged, so a report that no start of the manager joined stayed running until a restart: the
    // TMGI activated by another user, or the schedule's start queued behind the manager's stop of the session.
    const struct
    {
        const char* name;
        bool manager_stops_first; ///< the manager's stop runs while the schedule's start is still queued
        bool manager_joins;       ///< the manager starts the session too, and its stop ends the report
    } cases[] = {{"another user's TMGI", false, false},
                 {"start queued behind the stop", true, false},
                 {"the manager joins", false, true}};
    auto services = std::make_shared<fake_service_manager>();
    services->active_tmgis[service] = 1;
    access.service_manager = services;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = http->requests().size();
        start();
        ASSERT_FALSE(schedule->session_subscribers.empty());
        const auto subscriber = schedule->session_subscribers.rbegin()->second.subscriber;
        subscriber->startSession(service, false, 1);
        if (c.manager_stops_first)
            rr->stopSession(service, true);
        run();
        if (c.manager_joins)
            rr->startSession(service, 1);
        ASSERT_EQ(inside.queues().at(service).at(ACTIVE_REPORT).size(), 1u);
        rr->fileReceivedEvent(service, "http://f/1", true, false, false, "", 1);
        run();
        wait(1s);
        subscriber->stopSession(service);
        run();
        EXPECT_EQ(inside.queues().at(service).at(ACTIVE_REPORT).size(), c.manager_joins ? 1u : 0u);
        if (c.manager_joins)
            rr->stopSession(service, true);
        expect_reported_once(before);
        rr->reset();
    }
}

} // namespace
} // namespace ozu::test
