#include "foundation/common/csw/concat.h"
#include "tests/services/reception_reporting/rr_fixture.h"
#include "tests/support/foundation/capturing_log.h"

#include <gtest/gtest.h>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;

/// A file event as the file delivery manager sends it.
struct file_event
{
    const char* uri;
    bool received = true;
    bool repaired = false;
};

class rr_files : public rr_fixture
{
protected:
    rr_report_queue& queue(std::int32_t index) { return inside.queues().at(service).at(index); }

    void file(const file_event& event, std::uint32_t session = 1)
    {
        rr->fileReceivedEvent(service, event.uri, event.received, event.repaired, false, "", session);
        run();
    }

    /// The text of the newest report of a queue.
    std::string document(std::int32_t index)
    {
        const auto [built, text] = queue(index).back()->createXmlString();
        EXPECT_TRUE(built) << text;
        return text;
    }

    /// A window of service 7 with these files waits for its offset when the middleware stops; the component of the
    /// next start has restored it.
    std::shared_ptr<reception_reporting> restart_with_window(std::initializer_list<const char*> uris)
    {
        start();
        rr->startSession(service, 1);
        for (const char* uri : uris)
            file({uri});
        rr->stopSession(service, true);
        rr->shutdown();
        wait(1s);
        auto again = std::make_shared<reception_reporting>(&access, loop, &reports);
        again->init();
        again->start({});
        run();
        return again;
    }

    static bool lists(const std::string& text, const std::string& uri)
    {
        return text.find(">" + uri + "</") != std::string::npos;
    }
};

TEST_F(rr_files, each_mode_lists_the_files_its_rule_lets_in)
{
    const file_event received{"http://f/received"};
    const file_event lost{"http://f/lost", false};
    const file_event repaired{"http://f/repaired", true, true};
    const struct
    {
        const char* type;
        bool received, lost, repaired;
        std::int32_t receivedCount, lostCount;
    } cases[] = {
        {"RACK", true, false, true, 2, 0},
        // An empty type means an acknowledgement.
        {"", true, false, true, 2, 0},
        {"STAR-ALL", true, true, false, 1, 1},
        {"STAR-ONLY", false, false, false, 1, 1},
        // Another type passes both filters, and its reports are acknowledgements: a lost file is still left out.
        {"STAR", true, false, true, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        procedure()->_reportType = c.type;
        start();
        rr->startSession(service, 1);
        for (const auto& event : {received, lost, repaired})
            file(event);
        const std::string text = document(ACTIVE_REPORT);
        EXPECT_EQ(lists(text, received.uri), c.received) << text;
        EXPECT_EQ(lists(text, lost.uri), c.lost) << text;
        EXPECT_EQ(lists(text, repaired.uri), c.repaired) << text;
        EXPECT_EQ(inside.counts().at(service).receivedObjects, c.receivedCount);
        EXPECT_EQ(inside.counts().at(service).lostObjects, c.lostCount);
        if (c.lost) {
            EXPECT_NE(text.find("receptionSuccess=\"false\""), std::string::npos) << text;
        }
        rr->reset();
    }
}

TEST_F(rr_files, a_session_of_many_files_lists_them_up_to_the_bound_and_counts_the_rest)
{
    // Each file stores the report again: past the bound they would cost the square of their number.
    const capturing_log log(log_tag::ozu_rr, csw::logging::level::error);
    start();
    rr->startSession(service, 1);
    constexpr std::size_t past = 3;
    std::vector<std::string> uris;
    for (std::size_t n = 0; n < reception_reporting::max_listed_files + past; ++n)
        uris.push_back(csw::base::concat("http://f/", n));
    for (const std::string& uri : uris)
        rr->fileReceivedEvent(service, uri, true, false, false, "", 1);
    run();
    EXPECT_EQ(queue(ACTIVE_REPORT).back()->listedFileUris(), reception_reporting::max_listed_files);
    EXPECT_TRUE(lists(document(ACTIVE_REPORT), uris[reception_reporting::max_listed_files - 1]));
    EXPECT_FALSE(lists(document(ACTIVE_REPORT), uris.back()));
    EXPECT_TRUE(log.contains("not listing http://f/1026"));
    EXPECT_EQ(inside.counts().at(service).receivedObjects,
              static_cast<std::int32_t>(reception_reporting::max_listed_files + past));
}

TEST_F(rr_files, a_rack_entry_names_the_client)
{
    procedure()->_reportType = "RAck";
    start();
    rr->startSession(service, 1);
    file({"http://f/1"});
    EXPECT_NE(document(ACTIVE_REPORT).find("clientId=\"" + inside.client_id() + "\""), std::string::npos);
}

TEST_F(rr_files, a_late_file_joins_the_window_that_waits_or_gets_a_report_of_its_own)
{
    procedure()->_reportType = "RACK";
    start();
    // A file with no report at all: a closed report of its own, with its own offset.
    file({"http://f/1"}, 3);
    ASSERT_EQ(queue(WAIT_OFFSET_EXPIRTY).size(), 1u);
    const auto own = queue(WAIT_OFFSET_EXPIRTY).back();
    EXPECT_EQ(own->getStartTime(), own->getSessionStopTime());
    EXPECT_EQ(own->_session_start_arg, 3u);
    const auto timers = inside.timer_list(service);
    EXPECT_TRUE(std::any_of(timers.begin(), timers.end(), [](const timer_data& t) { return t.isOffsetEvent; }));

    // The next file joins it while it waits for its offset.
    file({"http://f/2"}, 3);
    EXPECT_EQ(queue(WAIT_OFFSET_EXPIRTY).size(), 1u);
    EXPECT_TRUE(lists(document(WAIT_OFFSET_EXPIRTY), "http://f/2"));
    wait(15s);
    ASSERT_EQ(http->requests().size(), 1u);
}

TEST_F(rr_files, a_statistical_file_without_a_report_opens_a_session)
{
    start();
    file({"http://f/1"}, 5);
    ASSERT_EQ(queue(ACTIVE_REPORT).size(), 1u);
    EXPECT_EQ(queue(ACTIVE_REPORT).back()->_session_start_arg, 5u);
    EXPECT_TRUE(lists(document(ACTIVE_REPORT), "http://f/1"));
}

TEST_F(rr_files, a_restored_report_takes_no_more_files)
{
    const auto again = restart_with_window({"http://f/1"});
    reception_reporting_access restarted{*again};
    auto& waiting = restarted.queues().at(service).at(WAIT_OFFSET_EXPIRTY);
    ASSERT_EQ(waiting.size(), 1u);
    ASSERT_TRUE(waiting.back()->isRestored());

    // Its document is fixed, so the file goes into a report of its own.
    again->fileReceivedEvent(service, "http://f/2", true, false, false, "", 2);
    run();
    ASSERT_EQ(restarted.queues().at(service).at(ACTIVE_REPORT).size(), 1u);
    const auto [built, text] = restarted.queues().at(service).at(ACTIVE_REPORT).back()->createXmlString();
    EXPECT_TRUE(lists(text, "http://f/2")) << text;
    again->reset();
}

TEST_F(rr_files, a_cancelled_file_leaves_a_restored_report)
{
    const auto again = restart_with_window({"http://f/1", "http://f/2"});
    reception_reporting_access restarted{*again};
    ASSERT_FALSE(schedule->file_subscribers.empty());
    const auto files = schedule->file_subscribers.begin()->second.subscriber;
    files->deleteFile(service, "http://f/1");
    run();
    const auto& restored = restarted.queues().at(service).at(WAIT_OFFSET_EXPIRTY);
    ASSERT_EQ(restored.size(), 1u);
    const auto [built, text] = restored.back()->createXmlString();
    EXPECT_FALSE(lists(text, "http://f/1")) << text;
    EXPECT_TRUE(lists(text, "http://f/2")) << text;
    files->deleteFile(service, "http://f/2");
    run();
    EXPECT_FALSE(restored.back()->hasFileUris()) << "a report without files gets no part";
    again->reset();
}

TEST_F(rr_files, cancelled_files_and_sessions_leave_the_open_reports)
{
    start();
    ASSERT_FALSE(schedule->file_subscribers.empty());
    ASSERT_FALSE(schedule->session_subscribers.empty());
    const auto files = schedule->file_subscribers.begin()->second.subscriber;
    const auto sessions = schedule->session_subscribers.begin()->second.subscriber;

    // Session 1 is out for upload; session 2 waits for the offset of the window; session 3 runs.
    rr->startSession(service, 1);
    file({"http://f/1"}, 1);
    rr->stopSession(service, true);
    wait(15s);
    ASSERT_EQ(http->pending(), 1u);
    rr->startSession(service, 2);
    file({"http://f/2"}, 2);
    file({"http://f/cancelled"}, 2);
    rr->stopSession(service, true);
    rr->startSession(service, 3);
    file({"http://f/3"}, 3);

    files->deleteFile(service, "http://f/cancelled");
    run();
    EXPECT_FALSE(lists(document(WAIT_OFFSET_EXPIRTY), "http://f/cancelled"));
    EXPECT_TRUE(lists(document(WAIT_OFFSET_EXPIRTY), "http://f/2"));

    for (std::uint32_t index : {2u, 3u})
        sessions->deleteSession(service, index);
    run();
    EXPECT_TRUE(queue(WAIT_OFFSET_EXPIRTY).empty());
    EXPECT_TRUE(queue(ACTIVE_REPORT).empty());

    // The upload under way is not abandoned: its answer still deletes its file, and the component goes idle.
    ASSERT_EQ(inside.retries().at(service).size(), 1u);
    const std::string posted = csw::base::file::map_path(http->last().body, csw::base::file::MOUNT_INTERNAL);
    http->answer(200);
    EXPECT_FALSE(path_exists(posted));
    EXPECT_TRUE(inside.retries().empty());
    EXPECT_FALSE(reports.activity().back());
}

} // namespace
} // namespace ozu::test
