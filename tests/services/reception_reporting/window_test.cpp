/*
 * Drives the reception reporting component through complete windows on a test clock: a session
 * starts, receives a file and stops, the offset and a random back-off pass, and the report is
 * posted and answered. Every test begins with the component already started by the fixture's
 * set-up. The tests then move time with waits and look at the posted requests, the queues or the
 * next scheduled event. Some change the procedure or reset the component while a report is still
 * waiting.
 */
#include "foundation/common/csw/file.h"
#include "tests/services/reception_reporting/rr_fixture.h"

namespace ozu::test {
namespace {

using namespace std::chrono_literals;

/// Whole reporting windows, from a session's start to the answer to its post.
class window_test : public rr_fixture
{
protected:
    void SetUp() override { start(); }

    // Runs the loop after the file and again after the stop without waiting, so the caller can
    // count the window's offset from the moment this returns.
    void session(const std::string& file, bool optIn = true)
    {
        rr->startSession(service, 1);
        rr->fileReceivedEvent(service, file, true, false, false, "", 1);
        run();
        rr->stopSession(service, optIn, FDMNotificationInterface::no_requester);
        run();
    }

    /// Gives service 7 a new procedure with other times, as a new announcement does, and tells the component.
    void announce(std::uint64_t offset, std::uint64_t period)
    {
        auto adp = std::make_shared<sd_adp>();
        // Copies the current procedure so that its servers and sampling stay as they were and only
        // the two times differ. The database must hold the new announcement before the notice goes
        // out.
        adp->_receptionReporting = std::make_shared<PostReceptionReporting>(*procedure());
        adp->_receptionReporting->_offsetTime = offset;
        adp->_receptionReporting->_randomTimePeriod = period;
        database->adps[service] = adp;
        sd->notify(MONITOR_ADP_UPDATE);
    }
};

TEST_F(window_test, a_window_logs_its_decision_aggregation_attempt_and_outcome)
{
    session("http://f/1");
    // Covers the longest case: 10 s of offset plus a back-off of at most 5 s.
    wait(15s);
    ASSERT_EQ(http->requests().size(), 1U);
    http->answer(200);
    EXPECT_EQ(packets.sub_packet_ids(12), (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(window_test, a_pending_window_shows_as_the_next_event)
{
    session("http://f/1");
    NextScheduledEvent event;
    rr->getNextScheduledEvent(event);
    // The event is the end of the offset, 10 s after the stop; the back-off that follows is not
    // counted in it.
    EXPECT_EQ(event.eventTime, static_cast<std::uint64_t>(clock.now().seconds) + 10);
    EXPECT_EQ(event._serviceId, 7U);
    std::list<std::uint32_t> services;
    rr->getServicesListWithPendingActivity(services);
    EXPECT_EQ(services, std::list<std::uint32_t>{7});
}

TEST_F(window_test, waiting_reports_re_timed_by_an_update_still_go_out)
{
    session("http://f/1");
    wait(3s);
    announce(30, 0); // the window now closes 30 s after the stop, and the post follows 1 s later
    // 3 s and 27 s make the new offset of 30 s, counted from the stop and not from the update.
    wait(27s);
    EXPECT_TRUE(http->requests().empty());
    wait(1s);
    ASSERT_EQ(http->requests().size(), 1U);
    http->answer(200);
    EXPECT_TRUE(inside.retries().empty());
}

TEST_F(window_test, an_update_without_the_procedure_posts_nothing_and_keeps_the_reports)
{
    session("http://f/1");
    database->adps[service]->_receptionReporting.reset();
    sd->notify(MONITOR_ADP_UPDATE);
    wait(60s);
    EXPECT_TRUE(http->requests().empty());
    EXPECT_EQ(inside.queues().at(service)[WAIT_OFFSET_EXPIRTY].size(), 1U);
    NextScheduledEvent event;
    rr->getNextScheduledEvent(event);
    // A time of 0 means that nothing is scheduled, although the report is still queued.
    EXPECT_EQ(event.eventTime, 0U);
}

TEST_F(window_test, the_window_after_one_not_collected_collects_again)
{
    procedure()->_samplePercentage = 0;
    session("http://f/1");
    wait(20s);
    EXPECT_TRUE(http->requests().empty());
    procedure()->_samplePercentage = 100;
    session("http://f/2");
    wait(15s);
    ASSERT_EQ(http->requests().size(), 1U);
    const std::string body = read_file(csw::base::file::map_path(http->last().body, csw::base::file::MOUNT_INTERNAL));
    EXPECT_NE(body.find("http://f/2"), std::string::npos);
    EXPECT_EQ(body.find("http://f/1"), std::string::npos);
}

TEST_F(window_test, a_reset_forgets_the_window_in_memory_and_the_next_start_posts_it_in_time)
{
    session("http://f/1");
    rr->reset();
    EXPECT_TRUE(inside.queues().empty());
    wait(5s);
    EXPECT_TRUE(http->requests().empty());

    rr->init();
    rr->start({});
    run();
    // With the 5 s spent while reset, this makes 15 s since the stop; an offset counted from the
    // restart could end too late for a post here.
    wait(10s); // its offset and back-off, counted from the stop
    ASSERT_EQ(http->requests().size(), 1U);
    const std::string body = read_file(csw::base::file::map_path(http->last().body, csw::base::file::MOUNT_INTERNAL));
    EXPECT_NE(body.find("http://f/1"), std::string::npos);
}

} // namespace
} // namespace ozu::test
