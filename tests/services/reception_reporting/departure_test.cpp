#include "foundation/common/csw/file.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/vkosal/error.h"
#include "tests/services/reception_reporting/rr_window_fixture.h"
#include "tests/support/foundation/capturing_log.h"

#include <gtest/gtest.h>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;

/// A service's reception-reporting procedure leaves the announcement, and may come back, while its reports are out.
class rr_departure : public rr_window_fixture
{
protected:
    rr_departure()
    {
        parameters.setHTTPRetryAttempts(2);
        parameters.setHTTPRetryPeriod(60);
    }

    /// The announcement drops the service's procedure.
    void leave()
    {
        kept = *procedure();
        database->adps[service]->_receptionReporting.reset();
        sd->notify(MONITOR_ADP_UPDATE);
        run();
    }

    /// The announcement brings the procedure back as it was.
    void come_back()
    {
        *procedure() = kept;
        sd->notify(MONITOR_ADP_UPDATE);
        run();
    }

    /// A report waits for its back-off across a stop, and the next start finds it due at once: its upload is posted,
    /// and has not run.
    void restart_with_a_report_due_at_once()
    {
        procedure()->_randomTimePeriod = 1000; // so that the back-off has not run out when the restart comes
        start();
        session("http://f/1");
        wait(10s);
        ASSERT_EQ(inside.queues().at(service).at(WAIT_UPLOAD).size(), 1u);
        rr->shutdown();
        clock.advance(990s);
        rr->init();
        rr->start({});
    }

    /// One window whose report file is out.
    void post_one()
    {
        start();
        session("http://f/1");
        wait(15s);
        ASSERT_EQ(http->pending(), 1u);
        file = csw::base::file::map_path(http->last().body, csw::base::file::MOUNT_INTERNAL);
        ASSERT_TRUE(path_exists(file));
    }

    /// Nothing of the service's upload is left, and nothing more goes out.
    void expect_settled()
    {
        const std::size_t posts = http->requests().size();
        EXPECT_TRUE(inside.retries().empty());
        EXPECT_FALSE(path_exists(file));
        EXPECT_TRUE(inside.is_idle());
        ASSERT_FALSE(reports.activity().empty());
        EXPECT_FALSE(reports.activity().back()) << "the manager was told that the component is idle";
        wait(300s);
        EXPECT_EQ(http->requests().size(), posts);
    }

    PostReceptionReporting kept;
    std::string file;
};

TEST_F(rr_departure, an_answer_that_comes_after_the_procedure_left_ends_its_upload)
{
    const struct
    {
        std::uint32_t status; ///< 0: the post was not sent
        std::size_t lines;    ///< that tell of the dropped file
    } cases[] = {{200, 0}, {503, 1}, {408, 1}, {500, 1}, {0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        post_one();
        leave();
        const capturing_log log(log_tag::ozu_rr, csw::logging::level::info);
        const std::size_t posts = http->requests().size();
        if (c.status == 0)
            http->refuse();
        else
            http->answer(c.status);
        run();
        EXPECT_EQ(http->requests().size(), posts) << "no other server is tried";
        EXPECT_EQ(log.count("is dropped: its service's reception-reporting procedure has gone"), c.lines);
        expect_settled();
        rr->reset();
        *procedure() = kept;
    }
}

TEST_F(rr_departure, a_retry_that_waits_when_the_procedure_leaves_is_dropped_with_its_file)
{
    post_one();
    http->answer(500);
    run();
    ASSERT_EQ(inside.retries().at(service).size(), 1u) << "it waits for its retry";
    const capturing_log log(log_tag::ozu_rr, csw::logging::level::info);
    leave();
    EXPECT_EQ(log.count("is dropped: its service's reception-reporting procedure has gone"), 1u);
    expect_settled();

    // Coming back, the procedure finds nothing of it: the stored service names no file.
    come_back();
    wait(300s);
    EXPECT_EQ(http->requests().size(), 1u);
}

// A stored file that the start could not read needs its procedure to be read again: one that left keeps it as it is,
// for a start that has the procedure, while this life's uploads end.
TEST_F(rr_departure, a_procedure_that_leaves_keeps_a_stored_file_not_read_again)
{
    post_one();
    const std::string stored_file = file;
    rr->shutdown();
    const std::string path = csw::base::reliable_data_storage::path_of("reception_report_persistence/service_7.dat");
    const std::string kept = read_file(path);
    wait(1s);
    csw::base::file::set_read_fault(VKOSAL_EIO);
    start();
    session("http://f/2", 2);
    wait(15s);
    ASSERT_EQ(http->pending(), 2u) << "the first life's post, and this life's";
    file = csw::base::file::map_path(http->last().body, csw::base::file::MOUNT_INTERNAL);
    http->answer(500);
    http->answer(500);
    run();
    csw::base::file::set_read_fault(0);
    leave();
    expect_settled();
    EXPECT_EQ(read_file(path), kept);
    EXPECT_TRUE(path_exists(stored_file));

    come_back();
    rr->shutdown();
    start();
    ASSERT_EQ(inside.retries().at(service).size(), 1u);
    EXPECT_EQ(inside.retries().at(service).front().fileName, http->last().body);
    EXPECT_EQ(csw::base::file::map_path(http->last().body, csw::base::file::MOUNT_INTERNAL), stored_file);
}

TEST_F(rr_departure, a_procedure_that_comes_back_takes_up_the_reports_that_wait_for_their_offset)
{
    start();
    session("http://f/1");
    wait(3s);
    leave();
    ASSERT_EQ(inside.queues().at(service).at(WAIT_OFFSET_EXPIRTY).size(), 1u) << "the reports stay";
    wait(4s);
    come_back();
    wait(3s); // the 10 s of the offset have passed since the stop
    EXPECT_TRUE(inside.queues().at(service).at(WAIT_OFFSET_EXPIRTY).empty());
    wait(5s); // and the back-off
    ASSERT_EQ(http->requests().size(), 1u);
    file = posted_file();
    http->answer(200);
    run();
    EXPECT_FALSE(path_exists(file));
    EXPECT_TRUE(inside.retries().empty());
}

TEST_F(rr_departure, a_procedure_that_comes_back_takes_up_the_reports_that_wait_for_their_back_off)
{
    start();
    session("http://f/1");
    wait(10s); // the offset is over: the report waits for its back-off of 1 to 5 s
    ASSERT_EQ(inside.queues().at(service).at(WAIT_UPLOAD).size(), 1u);
    leave();
    come_back();
    wait(5s);
    EXPECT_EQ(http->requests().size(), 1u);
}

TEST_F(rr_departure, a_session_that_stops_while_the_procedure_is_away_is_timed_from_its_stop_when_it_comes_back)
{
    // The stop found no procedure and left the report in the running session's place: the next start was ignored as
    // a second one, and the next session's files and stop went to the old report.
    const struct
    {
        std::chrono::seconds away; ///< from the stop to the procedure's return
        std::size_t posts;         ///< within the offset and back-off: posted; past them: dropped
        bool other;                ///< another service keeps its procedure meanwhile
        bool opt_in = true;        ///< the user's choice at the stop: an opt-out drops the report whatever comes
    } cases[] = {{2s, 1, false}, {60s, 0, false}, {2s, 1, true}, {2s, 0, false, false}, {2s, 0, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.away.count());
        SCOPED_TRACE(c.other);
        SCOPED_TRACE(c.opt_in);
        const std::size_t before = http->requests().size();
        if (c.other)
            *procedure(9) = *procedure();
        start();
        rr->startSession(service, 1);
        rr->fileReceivedEvent(service, "http://f/1", true, false, false, "", 1);
        run();
        leave();
        wait(1s);
        rr->stopSession(service, c.opt_in, FDMNotificationInterface::no_requester);
        wait(c.away);
        come_back();
        EXPECT_TRUE(inside.queues().at(service).at(ACTIVE_REPORT).empty()) << "it is a stopped session's report";
        wait(15s);
        ASSERT_EQ(http->requests().size() - before, c.posts);
        if (c.posts != 0) {
            EXPECT_NE(read_file(posted_file(before)).find(">http://f/1</"), std::string::npos);
            http->answer(200);
            run();
        }
        EXPECT_TRUE(inside.is_idle());
        ASSERT_FALSE(reports.activity().empty());
        EXPECT_FALSE(reports.activity().back());

        // The next session has a report of its own.
        rr->startSession(service, 2);
        ASSERT_EQ(inside.queues().at(service).at(ACTIVE_REPORT).size(), 1u);
        EXPECT_FALSE(inside.queues().at(service).at(ACTIVE_REPORT).back()->hasFileUris());
        rr->reset();
        *procedure() = kept;
    }
}

TEST_F(rr_departure, a_post_out_at_a_shutdown_is_posted_again_by_the_next_start_and_its_late_answer_is_dropped)
{
    post_one();
    const auto first = http->requests().front();
    rr->shutdown();
    EXPECT_TRUE(path_exists(file)) << "the stored service names it";
    http->answer_request(first.messageId, 200);
    EXPECT_TRUE(path_exists(file)) << "the old run's answer reaches nothing";

    start();
    ASSERT_EQ(http->pending(), 1u);
    EXPECT_EQ(http->last().body, first.body);
    http->answer(200);
    run();
    EXPECT_FALSE(path_exists(file));
    EXPECT_TRUE(inside.is_idle());
}

// The post is out while the procedure leaves and comes back: its answer, of any kind, finds the procedure there, and
// the upload goes on as if it had never gone, with its retries, until one is answered.
TEST_F(rr_departure, an_answer_that_comes_after_the_procedure_left_and_came_back_ends_its_upload_as_ever)
{
    for (const std::uint32_t status : {200u, 503u, 408u, 500u, 0u}) {
        SCOPED_TRACE(status);
        const std::size_t before = http->requests().size();
        post_one();
        const std::string body = http->last().body;
        leave();
        come_back();
        if (status == 0)
            http->refuse();
        else
            http->answer(status);
        run();
        for (int round = 0; round < 3 && http->pending() == 0 && path_exists(file); ++round)
            wait(61s);
        if (status != 200) {
            ASSERT_EQ(http->pending(), 1u) << "the failed post is tried again";
            EXPECT_EQ(http->last().body, body);
            http->answer(200);
            run();
        }
        EXPECT_EQ(http->requests().size() - before, status == 200 ? 1u : 2u);
        expect_settled();
        rr->reset();
        *procedure() = kept;
    }
}

// A shutdown while the post of a procedure that left is out: the next start posts the file once if the procedure is
// there, or keeps it until it comes back; once answered, no later start posts it again.
TEST_F(rr_departure, a_post_out_of_a_procedure_that_left_is_posted_once_after_a_shutdown)
{
    for (const bool back_at_start : {true, false}) {
        SCOPED_TRACE(back_at_start);
        const std::size_t before = http->requests().size();
        post_one();
        const std::string body = http->last().body;
        const std::uint32_t first = http->last().messageId;
        leave();
        rr->shutdown();
        http->answer_request(first, 200);
        EXPECT_TRUE(path_exists(file)) << "the old run's answer reaches nothing";
        if (back_at_start)
            *procedure() = kept;
        start();
        if (!back_at_start) {
            EXPECT_EQ(http->pending(), 0u) << "no procedure: the file waits";
            come_back();
            wait(300s);
        }
        ASSERT_EQ(http->pending(), 1u);
        EXPECT_EQ(http->last().body, body);
        http->answer(200);
        run();
        EXPECT_EQ(http->requests().size() - before, 2u);
        expect_settled();
        rr->shutdown();
        start();
        wait(300s);
        EXPECT_EQ(http->requests().size() - before, 2u) << "a later start posts nothing again";
        rr->reset();
        *procedure() = kept;
    }
}

// A report waits for its offset when the procedure leaves, and a restart finds no procedure: the report waits in its
// stored file until the procedure comes back, and is posted once.
TEST_F(rr_departure, a_report_that_waits_when_the_procedure_leaves_is_posted_once_when_it_comes_back_after_a_restart)
{
    start();
    session("http://f/1");
    wait(3s);
    leave();
    rr->shutdown();
    start();
    wait(3s);
    come_back();
    wait(30s);
    ASSERT_EQ(http->requests().size(), 1u);
    http->answer(200);
    run();
    rr->shutdown();
    start();
    wait(300s);
    EXPECT_EQ(http->requests().size(), 1u);
}

// A restart finds a report whose upload is due at once, and the procedure leaves before that upload runs: the report
// goes out when the procedure comes back, though nothing else of the service waits then.
TEST_F(rr_departure, a_report_due_at_once_when_the_procedure_leaves_after_a_restart_is_posted_when_it_comes_back)
{
    ASSERT_NO_FATAL_FAILURE(restart_with_a_report_due_at_once());
    leave(); // before the start's upload at once has run
    EXPECT_EQ(http->requests().size(), 0u);
    come_back();
    wait(300s);
    EXPECT_EQ(http->requests().size(), 1u);
}

// The upload that a returning procedure posts for its reports due at once may run after the stop, or in the next
// life: it posts nothing after the stop, and in the next life the report goes out once.
TEST_F(rr_departure, an_upload_at_once_posted_before_a_stop_runs_after_it_without_effect)
{
    ASSERT_NO_FATAL_FAILURE(restart_with_a_report_due_at_once());
    leave(); // before the start's upload at once has run
    *procedure() = kept;
    sd->notify(MONITOR_ADP_UPDATE); // the procedure comes back: its upload is posted, and has not run
    rr->shutdown();
    run();
    EXPECT_TRUE(http->requests().empty()) << "nothing goes out after the stop";
    start();
    wait(300s);
    EXPECT_EQ(http->requests().size(), 1u) << "the next life posts the report once";
}

// Many procedures come back in one update, each with a report that is due at once: each is posted, and the update
// does not walk every service held once for each of them.
TEST_F(rr_departure, procedures_that_come_back_together_post_their_reports_due_at_once_in_one_pass)
{
    const std::vector<std::int32_t> services = services_with_a_long_back_off();
    const PostReceptionReporting each = *procedure();
    start();
    for (const std::int32_t s : services)
        session("http://f/1", 1, s);
    wait(10s);
    for (const std::int32_t s : services)
        database->adps[s]->_receptionReporting.reset();
    sd->notify(MONITOR_ADP_UPDATE);
    run();
    clock.advance(990s);

    const capturing_log log(log_tag::ozu_rr, csw::logging::level::debug);
    for (const std::int32_t s : services)
        *procedure(s) = each;
    sd->notify(MONITOR_ADP_UPDATE);
    run();
    EXPECT_EQ(http->requests().size(), services.size());
    EXPECT_LE(log.count("upload_reports_immediately_after_restart"), 1u) << "one walk of every service at most";
}

} // namespace
} // namespace ozu::test
