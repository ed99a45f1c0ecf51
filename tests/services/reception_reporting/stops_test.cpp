#include "tests/services/reception_reporting/rr_window_fixture.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/service_manager/fake_service_manager.h"

#include <gtest/gtest.h>

#include <string>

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

    /// The report was not posted past the offset and back-off, nothing of it is left, and the component is idle.
    void expect_unposted(std::size_t before)
    {
        wait(30s);
        EXPECT_EQ(http->requests().size(), before);
        for (const auto& each : inside.queues().at(service))
            EXPECT_TRUE(each.empty());
        EXPECT_TRUE(inside.is_idle());
        ASSERT_FALSE(reports.activity().empty());
        EXPECT_FALSE(reports.activity().back()) << "the manager was told that the component is idle";
    }

    /// One post past the offset and back-off, of the window opted in to that holds `kept`, without `left_out`; its
    /// answer leaves nothing behind.
    void expect_posted_without(std::size_t before, const std::string& kept, const std::string& left_out)
    {
        wait(30s);
        ASSERT_EQ(http->requests().size() - before, 1u);
        const std::string body = read_file(posted_file(before));
        EXPECT_NE(body.find(kept), std::string::npos) << "the window opted in to is posted";
        EXPECT_EQ(body.find(left_out), std::string::npos) << "without the report that no opt-in covers";
        http->answer(200);
        run();
        expect_unposted(before + 1);
    }

    /// A second after the last file, the component is shut down (or reset) and started again 2 s later.
    void restart(bool reset)
    {
        wait(1s);
        if (reset)
            rr->reset();
        else
            rr->shutdown();
        wait(2s);
        start();
    }

    /// The announced report types: an acknowledgement's late file would open a report of its own.
    static constexpr const char* types[] = {"STAR-all", "RACK"};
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
            rr->stopSession(service, true, FDMNotificationInterface::no_requester);
        wait(2s);
        const PostReceptionReporting kept = *procedure();
        if (c.late) {
            database->adps[service]->_receptionReporting.reset();
            start();
            rr->stopSession(service, true, FDMNotificationInterface::no_requester);
            *procedure() = kept;
            sd->notify(MONITOR_ADP_UPDATE);
            run();
        } else {
            start();
        }
        EXPECT_TRUE(inside.queues().at(service).at(ACTIVE_REPORT).empty()) << "the restart ended the session";
        if (!c.stop_in_cut && !c.late)
            rr->stopSession(service, true, FDMNotificationInterface::no_requester);
        expect_reported_once(before);
        rr->reset();
    }
}

TEST_F(rr_stops, an_opt_out_after_a_restart_drops_the_report_of_the_session_that_ran_across_it)
{
    // The restart takes the running report for stopped and queues it; the app's opt-out then found no running report,
    // was only logged, and the report was posted.
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset);
        const std::size_t before = http->requests().size();
        start();
        rr->startSession(service, 1);
        rr->fileReceivedEvent(service, "http://f/1", true, false, false, "", 1);
        run();
        restart(reset);
        rr->stopSession(service, false, FDMNotificationInterface::no_requester);
        run();
        expect_unposted(before);
        rr->reset();
    }
}

TEST_F(rr_stops, an_opt_out_after_a_second_restart_still_drops_the_report_of_the_session_that_ran_across_the_first)
{
    // The restored report, stored again under the queue it waited in, was no longer known as running at the next
    // start: the opt-out dropped nothing, and the report was posted.
    const std::size_t before = http->requests().size();
    start();
    rr->startSession(service, 1);
    rr->fileReceivedEvent(service, "http://f/1", true, false, false, "", 1);
    run();
    restart(false);
    ASSERT_EQ(inside.queues().at(service).at(WAIT_OFFSET_EXPIRTY).size(), 1u);
    for (int second = 0; second < 20 && !inside.queues().at(service).at(WAIT_OFFSET_EXPIRTY).empty(); ++second)
        wait(1s);
    ASSERT_EQ(inside.queues().at(service).at(WAIT_UPLOAD).size(), 1u) << "the offset has passed";
    ASSERT_EQ(http->requests().size(), before) << "the back-off has not";
    rr->shutdown();
    start();
    rr->stopSession(service, false, FDMNotificationInterface::no_requester);
    run();
    expect_unposted(before);
}

TEST_F(rr_stops, a_stop_of_a_session_begun_after_a_restart_covers_the_report_restored_from_before_it)
{
    // The stop stamped the new session's report alone, and the restored one stayed marked as running: stored as
    // running, it was taken at the next restart for a report of the session then running, whose opt-out dropped it.
    const auto held = [&](const std::string& file) {
        std::size_t count = 0;
        for (const auto& queue : inside.queues().at(service)) {
            for (const auto& report : queue)
                count += report && report->packed().find(file) != std::string::npos ? 1 : 0;
        }
        return count;
    };
    start();
    rr->startSession(service, 1);
    rr->fileReceivedEvent(service, "http://f/1", true, false, false, "", 1);
    run();
    restart(false);
    rr->startSession(service, 1);
    rr->fileReceivedEvent(service, "http://f/2", true, false, false, "", 1);
    run();
    rr->stopSession(service, true, FDMNotificationInterface::no_requester);
    run();
    rr->startSession(service, 3);
    rr->fileReceivedEvent(service, "http://f/3", true, false, false, "", 3);
    run();
    restart(false);
    ASSERT_EQ(held("http://f/1"), 1u) << "not posted yet";
    rr->stopSession(service, false, FDMNotificationInterface::no_requester);
    run();
    EXPECT_EQ(held("http://f/1"), 1u) << "opted in to before";
    EXPECT_EQ(held("http://f/3"), 0u) << "the opted-out session's";
}

TEST_F(rr_stops, an_opt_out_after_a_restart_that_drops_nothing_is_stored)
{
    // The session's end was kept in memory alone where no restored report was left to drop: the next start found it
    // running again.
    start();
    rr->startSession(service, 1);
    rr->fileReceivedEvent(service, "http://f/1", true, false, false, "", 1);
    run();
    restart(false);
    expect_reported_once(0);
    rr->stopSession(service, false, FDMNotificationInterface::no_requester);
    run();
    EXPECT_FALSE(inside.decisions().at(service).sessionActive);
    restart(false);
    EXPECT_FALSE(inside.decisions().at(service).sessionActive);
}

TEST_F(rr_stops, an_opt_out_after_a_restart_keeps_the_windows_opted_in_to_before_it)
{
    // The opt-out found the running report restored among the service's waiting ones and emptied every queue, the
    // window that the user had opted in to with them.
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset);
        const std::size_t before = http->requests().size();
        start();
        session("http://f/1");
        rr->startSession(service, 2);
        rr->fileReceivedEvent(service, "http://f/2", true, false, false, "", 2);
        run();
        restart(reset);
        rr->stopSession(service, false, FDMNotificationInterface::no_requester);
        run();
        expect_posted_without(before, "http://f/1", "http://f/2");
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
    rr->stopSession(service, true, FDMNotificationInterface::no_requester);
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
    for (const char* type : types) {
        for (const auto& c : cases) {
            SCOPED_TRACE(type);
            SCOPED_TRACE(c.opt_in);
            procedure()->_reportType = type;
            const std::size_t before = http->requests().size();
            start();
            rr->startSession(service, 1);
            rr->fileReceivedEvent(service, "http://f/1", true, false, false, "", 1);
            run();
            // An acknowledgement leaves a lost file out before it looks for a report.
            rr->fileReceivedEvent(service, "http://f/2", std::string(type) == "RACK", false, false, "", 1);
            const capturing_log log(log_tag::ozu_rr, csw::logging::level::info);
            rr->stopSession(service, c.opt_in, FDMNotificationInterface::no_requester);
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
            for (const auto& each : inside.queues().at(service))
                EXPECT_TRUE(each.empty());
            EXPECT_TRUE(inside.is_idle());

            // The next session of the service opens its report as before.
            rr->startSession(service, 2);
            ASSERT_EQ(inside.queues().at(service).at(ACTIVE_REPORT).size(), 1u);
            EXPECT_EQ(inside.queues().at(service).at(ACTIVE_REPORT).back()->_session_start_arg, 2u);
            rr->reset();
        }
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
    rr->stopSession(service, true, FDMNotificationInterface::no_requester);
    run();
    wait(30s);
    ASSERT_EQ(http->requests().size() - before, 1u);
    http->answer(200);
    run();

    rr->fileReceivedEvent(service, "http://f/2", true, false, false, "", 1);
    run();
    ASSERT_EQ(inside.queues().at(service).at(ACTIVE_REPORT).size(), 1u) << "the later file opens a report";
    rr->stopSession(service, true, FDMNotificationInterface::no_requester);
    run();
    wait(30s);
    EXPECT_EQ(http->requests().size() - before, 2u) << "the next stop ends and posts it";
}

/// A report that the session schedule opened, for a service whose TMGI another user activated: no file delivery
/// manager took the session up, so no app's record says that its user opted in.
class rr_schedule_stops : public rr_stops
{
protected:
    rr_schedule_stops()
    {
        services->active_tmgis[service] = 1;
        access.service_manager = services;
    }

    /// The service's session subscriber of the latest start.
    auto subscriber()
    {
        EXPECT_FALSE(schedule->session_subscribers.empty());
        return schedule->session_subscribers.rbegin()->second.subscriber;
    }

    std::shared_ptr<fake_service_manager> services = std::make_shared<fake_service_manager>();
};

TEST_F(rr_schedule_stops, the_schedules_stop_ends_its_report_unposted_unless_the_manager_joined_it)
{
    // The schedule's stop was only logged, so its report ran until a restart; then it was ended as a stop of a user
    // who opted in, and posted. The manager's stop passes its app's choice, and false without a record: the report
    // goes unposted, and only it, as the service's reports of before were opted into.
    const struct
    {
        const char* name;
        bool manager_stops_first; ///< the manager's stop runs while the schedule's start is still queued
        bool manager_joins;       ///< the manager starts the session too, and its stop ends the report
        bool waiting;             ///< a window of the manager's, stored before a restart, waits for its upload
    } cases[] = {{"a window waits from before", false, false, true},
                 {"another user's TMGI", false, false, false},
                 {"start queued behind the stop", true, false, false},
                 {"the manager joins", false, true, false}};
    for (const char* type : types) {
        for (const auto& c : cases) {
            SCOPED_TRACE(type);
            SCOPED_TRACE(c.name);
            procedure()->_reportType = type;
            const std::size_t before = http->requests().size();
            start();
            if (c.waiting) {
                session("http://f/1");
                wait(1s);
                rr->reset();
                start();
            }
            subscriber()->startSession(service, false, 1);
            if (c.manager_stops_first)
                rr->stopSession(service, true, FDMNotificationInterface::no_requester);
            run();
            if (c.manager_joins)
                rr->startSession(service, 1);
            ASSERT_EQ(inside.queues().at(service).at(ACTIVE_REPORT).size(), 1u);
            rr->fileReceivedEvent(service, "http://f/s", true, false, false, "", 1);
            run();
            wait(1s);
            subscriber()->stopSession(service);
            // A notice of the session that the stop overtook on the loop opens no report in its place.
            rr->fileReceivedEvent(service, "http://f/late", true, false, false, "", 1);
            run();
            EXPECT_EQ(inside.queues().at(service).at(ACTIVE_REPORT).size(), c.manager_joins ? 1u : 0u);
            if (c.manager_joins) {
                rr->stopSession(service, true, FDMNotificationInterface::no_requester);
                expect_reported_once(before);
            } else if (c.waiting) {
                expect_posted_without(before, "http://f/1", "http://f/s");
            } else {
                expect_unposted(before);
            }
            rr->reset();
        }
    }
}

TEST_F(rr_schedule_stops, the_procedures_departure_ends_the_report_that_the_schedule_opened)
{
    // The departure cuts the schedule's subscription, so the stop that would end the report never came: it ran on
    // through the procedure's return, and the component was never idle of it.
    // A notice of the session queued before the departure, run only after the return, found the departure's mark
    // taken away by the return, and opened a report that nothing would end.
    for (const char* type : types) {
        for (const bool queued : {false, true}) {
            for (const bool named : {false, true}) {
                SCOPED_TRACE(type);
                SCOPED_TRACE(queued);
                SCOPED_TRACE(named);
                procedure()->_reportType = type;
                const auto notify = [&] {
                    if (!named)
                        return sd->notify(MONITOR_ADP_UPDATE);
                    sd->notify(sd_notice(MONITOR_ADP_UPDATE, std::make_shared<const sd_notice::service_set>(
                                                                 sd_notice::service_set{service})));
                };
                const std::size_t before = http->requests().size();
                start();
                subscriber()->startSession(service, false, 1);
                run();
                rr->fileReceivedEvent(service, "http://f/s", true, false, false, "", 1);
                run();
                wait(1s);
                if (queued)
                    rr->fileReceivedEvent(service, "http://f/late", true, false, false, "", 1);
                const PostReceptionReporting kept = *procedure();
                database->adps[service]->_receptionReporting.reset();
                notify();
                if (!queued) {
                    run();
                    wait(1s);
                }
                EXPECT_TRUE(inside.queues().at(service).at(ACTIVE_REPORT).empty()) << "the departure ended the report";
                *procedure() = kept;
                notify();
                run();
                expect_unposted(before);
                rr->reset();
            }
        }
    }
}

TEST_F(rr_schedule_stops, a_report_that_only_the_schedule_opened_is_not_stored_across_a_restart)
{
    // The restart took the running report for stopped, as an app's, and posted it. Once the manager joins it, an app
    // has opted in, and it is posted once, though the manager's start came after its last file.
    enum class join
    {
        never,
        before_the_file,
        after_the_file
    };
    for (const join joins : {join::never, join::before_the_file, join::after_the_file}) {
        for (const bool reset : {false, true}) {
            SCOPED_TRACE(static_cast<int>(joins));
            SCOPED_TRACE(reset);
            const std::size_t before = http->requests().size();
            start();
            subscriber()->startSession(service, false, 1);
            run();
            if (joins == join::before_the_file)
                rr->startSession(service, 1);
            rr->fileReceivedEvent(service, "http://f/s", true, false, false, "", 1);
            run();
            if (joins == join::after_the_file)
                rr->startSession(service, 1);
            restart(reset);
            if (joins == join::never)
                expect_unposted(before);
            else
                expect_reported_once(before);
            rr->reset();
        }
    }
}

/// Two apps' managers on one service, counted at a service manager.
class rr_shared_stops : public rr_stops
{
protected:
    rr_shared_stops() { access.service_manager = services; }

    std::shared_ptr<fake_service_manager> services = std::make_shared<fake_service_manager>();
};

// App 1 opted in and leaves while app 2, opted out, still receives the service; the middleware may stop and start
// again (or reset the component) before app 2 leaves. The report covers app 1's reception, which it agreed to have
// reported, and the kept opt-in goes with the stop that used it: a later report that both opt out of is not posted,
// across another restart too.
TEST_F(rr_shared_stops, an_opt_in_kept_for_the_last_stop_outlives_a_restart)
{
    enum class cut
    {
        none,
        shutdown,
        reset
    };
    for (const cut c : {cut::none, cut::shutdown, cut::reset}) {
        SCOPED_TRACE(static_cast<int>(c));
        const auto leave_in_turn = [&](std::uint32_t index, bool first_opted_in) {
            services->activate(service, 1);
            services->activate(service, 2);
            rr->startSession(service, index);
            rr->fileReceivedEvent(service, "http://f/" + std::to_string(index), true, false, false, "", index);
            run();
            services->deactivate(service, 1);
            rr->stopSession(service, first_opted_in, 1);
            run();
            if (c != cut::none)
                restart(c == cut::reset);
            services->deactivate(service, 2);
            rr->stopSession(service, false, 2);
            run();
        };
        start();
        leave_in_turn(1, true);
        expect_reported_once(http->requests().size());
        leave_in_turn(2, false);
        expect_unposted(http->requests().size());
        rr->reset();
    }
}

// App 1 opted in and left while app 2, opted out, still received the service; after a restart the session starts
// again before app 2 leaves, which opens a new report beside the one restored. The stop that ends both still counts
// app 1's opt-in, as it would have without the restart: its report is posted, not dropped with app 2's opt-out.
TEST_F(rr_shared_stops, an_opt_in_kept_across_a_restart_holds_when_the_session_starts_again)
{
    start();
    services->activate(service, 1);
    services->activate(service, 2);
    rr->startSession(service, 1);
    rr->fileReceivedEvent(service, "http://f/1", true, false, false, "", 1);
    run();
    services->deactivate(service, 1);
    rr->stopSession(service, true, 1);
    run();
    restart(false);
    rr->startSession(service, 1);
    rr->fileReceivedEvent(service, "http://f/2", true, false, false, "", 1);
    run();
    services->deactivate(service, 2);
    rr->stopSession(service, false, 2);
    run();
    expect_reported_once(http->requests().size());
    rr->reset();
}

} // namespace
} // namespace ozu::test
