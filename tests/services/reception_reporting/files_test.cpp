#include "foundation/common/csw/concat.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "services/reception_reporting/rr_waiting_index.h"
#include "tests/services/reception_reporting/rr_fixture.h"
#include "tests/support/allocation/allocation_count.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/thread_time.h"

#include <gtest/gtest.h>

#include <utility>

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
        rr->stopSession(service, true, FDMNotificationInterface::no_requester);
        return restart();
    }

    /// Stops the middleware; the component of the next start has read what it stored.
    std::shared_ptr<reception_reporting> restart()
    {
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

    /// The entries of a text that name a file of `http://f/`.
    static std::size_t listed(const std::string& text)
    {
        std::size_t count = 0;
        for (auto at = text.find(">http://f/"); at != std::string::npos; at = text.find(">http://f/", at + 1))
            ++count;
        return count;
    }

    /// What the next start reads of service 7's stored reports, one after the other.
    std::string stored()
    {
        std::string text;
        for (const auto& each : inside.read_stored(service))
            text += each;
        return text;
    }

    /// Grows with each store of service 7, whole or in its log of changes.
    std::uint64_t stored_mark() { return inside.stored_bytes_written(service); }

    /// Files `http://f/<first>` to `http://f/<last - 1>` in the running session; returns how many stores they made.
    std::size_t files(std::size_t first, std::size_t last)
    {
        std::size_t stores = 0;
        for (std::size_t n = first; n < last; ++n) {
            const std::uint64_t before = stored_mark();
            file({csw::base::concat("http://f/", n).c_str()});
            if (stored_mark() != before)
                ++stores;
        }
        return stores;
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

/// A window of thousands of files lists them all, and the next start reads its document back byte for byte.
class rr_files_window : public rr_files, public ::testing::WithParamInterface<const char*>
{};

TEST_P(rr_files_window, lists_thousands_of_files_and_reads_back_whole)
{
    // Entries with digests and with text that the document escapes, among many plain ones.
    constexpr std::size_t count = 3000;
    std::vector<std::string> uris;
    for (std::size_t n = 0; n < count; ++n)
        uris.push_back(n % 500 == 7 ? csw::base::concat("http://f/a&b<c>\"", n) : csw::base::concat("http://f/", n));
    const auto with_digest = [](std::size_t n) { return n % 3 == 0; };
    {
        procedure()->_reportType = GetParam();
        start();
        rr->startSession(service, 1);
        for (std::size_t n = 0; n < count; ++n) {
            rr->fileReceivedEvent(service, uris[n], true, false, with_digest(n),
                                  with_digest(n) ? "00112233445566778899aabbccddeeff" : "", 1);
            run();
        }
        EXPECT_EQ(queue(ACTIVE_REPORT).back()->listedFileUris(), count);
        rr->stopSession(service, true, FDMNotificationInterface::no_requester);
        const std::string stored = document(WAIT_OFFSET_EXPIRTY);
        // Every file, in the order it came.
        std::size_t at = 0;
        for (std::size_t n = 0; n < count && at != std::string::npos; ++n) {
            const std::string escaped = n % 500 == 7 ? csw::base::concat("http://f/a&amp;b&lt;c&gt;\"", n) : uris[n];
            at = stored.find(">" + escaped + "</", at);
        }
        EXPECT_NE(at, std::string::npos);

        // The next start reads the same document back, byte for byte.
        const auto again = restart();
        reception_reporting_access restarted{*again};
        const auto& restored = restarted.queues().at(service).at(WAIT_OFFSET_EXPIRTY);
        ASSERT_EQ(restored.size(), 1u);
        ASSERT_TRUE(restored.back()->isRestored());
        const auto [built, text] = restored.back()->createXmlString();
        EXPECT_TRUE(built);
        EXPECT_EQ(text, stored);
        again->reset();
    }
}

INSTANTIATE_TEST_SUITE_P(each_document, rr_files_window, ::testing::Values("STAR-ALL", "RACK"));

TEST_F(rr_files, a_file_costs_what_it_adds_however_many_the_window_lists)
{
    // Processor time of this thread, which drives the component's loop, with the store that the last files wait
    // for: sixteen times the files cost at most about sixteen times as much. Each file writing the service's whole
    // stored file again, its digest and its rename, lifts the ratio past seventy; each report written again whole at
    // each file, past two hundred.
    const auto window = [&](std::size_t count) {
        start();
        rr->startSession(service, 1);
        const double before = thread_processor_seconds();
        for (std::size_t n = 0; n < count; ++n) {
            rr->fileReceivedEvent(service, csw::base::concat("http://f/", n), true, false, false, "", 1);
            run();
        }
        wait(1s);
        const double spent = thread_processor_seconds() - before;
        EXPECT_EQ(queue(ACTIVE_REPORT).back()->listedFileUris(), count);
        rr->reset();
        return spent;
    };
    window(300);
    // The cheapest of three windows of each, timed in turns, at one of three tries.
    const compared_costs costs = costs_within(
        32, 0, [&] { return window(1000); }, [&] { return window(16000); });
    EXPECT_TRUE(costs.within) << costs << ", for 16000 files against 1000";
}

TEST_F(rr_files, a_large_window_is_stored_now_and_then_and_whole_at_a_stop)
{
    // Some 70 bytes a file: the stored file passes 64 KiB after about a thousand files, each stored at once, and from
    // then on it is written again only once the files since are a quarter of it: about ten times for 5000 more.
    constexpr std::size_t count = 6000;
    start();
    rr->startSession(service, 1);
    EXPECT_EQ(files(0, 500), 500u) << "a small file is stored at each change";
    files(500, 1000);
    const std::size_t stores = files(1000, count);
    EXPECT_LT(stores, 20u) << stores << " stores of " << count - 1000 << " files";
    EXPECT_LT(listed(stored()), count) << "the last files wait for their store";

    // A clean stop stores them; the next start has every file of the window, which waits for its offset now.
    const auto again = restart();
    reception_reporting_access restarted{*again};
    const auto& restored = restarted.queues().at(service).at(WAIT_OFFSET_EXPIRTY);
    ASSERT_EQ(restored.size(), 1u);
    const auto [built, text] = restored.back()->createXmlString();
    EXPECT_TRUE(built);
    EXPECT_EQ(listed(text), count);
    again->reset();
}

TEST_F(rr_files, a_file_event_left_unstored_is_stored_within_a_second)
{
    start();
    rr->startSession(service, 1);
    files(0, 2000);
    // A file now and then, as a stream that pauses: each waits for its store no more than a second.
    for (std::size_t n = 2000; n < 2003; ++n) {
        const std::string uri = csw::base::concat("http://f/", n);
        const std::uint64_t before = stored_mark();
        file({uri.c_str()});
        ASSERT_EQ(stored_mark(), before) << "a small change of a large file waits";
        clock.advance(999ms);
        run();
        EXPECT_FALSE(lists(stored(), uri));
        clock.advance(1ms);
        run();
        EXPECT_TRUE(lists(stored(), uri));
        EXPECT_EQ(listed(stored()), n + 1);
    }

    // A cancelled file waits the same way.
    const auto cancel = schedule->file_subscribers.begin()->second.subscriber;
    cancel->deleteFile(service, "http://f/2001");
    run();
    EXPECT_TRUE(lists(stored(), "http://f/2001"));
    wait(1s);
    EXPECT_FALSE(lists(stored(), "http://f/2001"));

    // Any other store takes what waits with it: a session's stop stores the file at once.
    file({"http://f/last"});
    EXPECT_FALSE(lists(stored(), "http://f/last"));
    rr->stopSession(service, true, FDMNotificationInterface::no_requester);
    EXPECT_TRUE(lists(stored(), "http://f/last"));

    // A file that joins the closed window waits too, and a reset stores it.
    file({"http://f/after"});
    EXPECT_FALSE(lists(stored(), "http://f/after"));
    rr->reset();
    EXPECT_TRUE(lists(stored(), "http://f/after"));
}

TEST_F(rr_files, a_procedure_that_goes_stores_what_its_files_left_unstored)
{
    start();
    rr->startSession(service, 1);
    files(0, 2000);
    file({"http://f/last"});
    ASSERT_FALSE(lists(stored(), "http://f/last"));

    // The service's procedure goes: its reports stay, and what waits is stored before the service is let go.
    auto& announced = database->adps[service]->_receptionReporting;
    const auto kept = std::exchange(announced, nullptr);
    sd->notify(MONITOR_ADP_UPDATE);
    EXPECT_TRUE(lists(stored(), "http://f/last"));
    EXPECT_EQ(listed(stored()), 2001u);

    // Announced again by the next start, the service finds every file of its window.
    announced = kept;
    const auto again = restart();
    reception_reporting_access restarted{*again};
    const auto& restored = restarted.queues().at(service).at(WAIT_OFFSET_EXPIRTY);
    ASSERT_EQ(restored.size(), 1u);
    const auto [built, text] = restored.back()->createXmlString();
    EXPECT_TRUE(built);
    EXPECT_EQ(listed(text), 2001u);
    again->reset();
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
    rr->stopSession(service, true, FDMNotificationInterface::no_requester);
    wait(15s);
    ASSERT_EQ(http->pending(), 1u);
    rr->startSession(service, 2);
    file({"http://f/2"}, 2);
    file({"http://f/cancelled"}, 2);
    rr->stopSession(service, true, FDMNotificationInterface::no_requester);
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

TEST_F(rr_files, a_cancel_reaches_the_reports_that_list_its_file_wherever_they_have_moved_since)
{
    start();
    const auto files = schedule->file_subscribers.begin()->second.subscriber;
    const auto sessions = schedule->session_subscribers.begin()->second.subscriber;
    const auto cancel = [&](const char* uri) {
        files->deleteFile(service, uri);
        run();
    };
    rr->startSession(service, 1);
    file({"http://f/a"}, 1);
    file({"http://f/b"}, 1);
    cancel("http://f/none"); // a cancel before the reports move
    rr->stopSession(service, true, FDMNotificationInterface::no_requester);
    rr->startSession(service, 2);
    file({"http://f/a"}, 2);
    file({"http://f/c"}, 2);

    // Listed by the waiting report and the running one: a line for each, and none for a file that no report lists.
    capturing_log log(log_tag::ozu_rr, csw::logging::level::info);
    cancel("http://f/a");
    cancel("http://f/none");
    EXPECT_FALSE(lists(document(WAIT_OFFSET_EXPIRTY), "http://f/a"));
    EXPECT_TRUE(lists(document(WAIT_OFFSET_EXPIRTY), "http://f/b"));
    EXPECT_FALSE(lists(document(ACTIVE_REPORT), "http://f/a"));
    EXPECT_EQ(log.count("file removed"), 2u);

    // Past the offset both wait for their upload, and a cancel leaves them as they are.
    rr->stopSession(service, true, FDMNotificationInterface::no_requester);
    wait(10s);
    ASSERT_EQ(queue(WAIT_UPLOAD).size(), 2u);
    cancel("http://f/b");
    cancel("http://f/c");
    EXPECT_TRUE(lists(document(WAIT_UPLOAD), "http://f/c"));
    EXPECT_EQ(log.count("file removed"), 2u);

    // The next session's report is found by its file and by its session.
    rr->startSession(service, 3);
    file({"http://f/d"}, 3);
    file({"http://f/e"}, 3);
    cancel("http://f/d");
    EXPECT_FALSE(lists(document(ACTIVE_REPORT), "http://f/d"));
    EXPECT_TRUE(lists(document(ACTIVE_REPORT), "http://f/e"));
    sessions->deleteSession(service, 1);
    run();
    EXPECT_EQ(queue(ACTIVE_REPORT).size(), 1u);
    sessions->deleteSession(service, 3);
    run();
    EXPECT_TRUE(queue(ACTIVE_REPORT).empty());
    EXPECT_EQ(queue(WAIT_UPLOAD).size(), 2u) << "a cancelled session takes no report that waits for its upload";
}

TEST_F(rr_files, a_cancelled_session_takes_each_of_its_reports_and_the_others_keep_their_order)
{
    start();
    const auto sessions = schedule->session_subscribers.begin()->second.subscriber;
    for (const std::uint32_t index : {5u, 6u, 5u, 7u, 5u}) {
        rr->startSession(service, index);
        file({"http://f/a"}, index);
        rr->stopSession(service, true, FDMNotificationInterface::no_requester);
    }
    ASSERT_EQ(queue(WAIT_OFFSET_EXPIRTY).size(), 5u);
    const auto six = queue(WAIT_OFFSET_EXPIRTY)[1];
    const auto seven = queue(WAIT_OFFSET_EXPIRTY)[3];
    sessions->deleteSession(service, 5);
    run();
    EXPECT_EQ(queue(WAIT_OFFSET_EXPIRTY), (rr_report_queue{six, seven}));
    // The index let the three go with their entries: a cancel of their file reaches the two left alone.
    capturing_log log(log_tag::ozu_rr, csw::logging::level::info);
    schedule->file_subscribers.begin()->second.subscriber->deleteFile(service, "http://f/a");
    run();
    EXPECT_EQ(log.count("file removed"), 2u);
}

TEST(rr_report_places, each_report_of_a_session_is_found_at_its_place_after_every_change_of_the_queues)
{
    // The index keeps each report's key through appends, an insert before others, a move between the queues and an
    // assignment of one to another; a report that a queue holds twice has no one place.
    rr_queues queues(RR_QUEUE_COUNT);
    const auto report_of = [](std::uint32_t session) {
        auto report = std::make_shared<rr_parser_receptionReportRequest>();
        report->_session_start_arg = session;
        return report;
    };
    const auto place_of = [&](std::uint32_t session) {
        const auto found = queues.waiting().of_session(session);
        EXPECT_EQ(found.size(), 1u) << session;
        return found.empty() ? rr_waiting_index::place{} : found.front();
    };
    // Takes the session's report out of its place, as its cancel does.
    const auto take = [&](std::uint32_t session) {
        const auto place = place_of(session);
        return place.key != 0 && queues[place.queue].erase_at(place.key, place.report.get());
    };
    const auto a = report_of(1), b = report_of(2), c = report_of(3), d = report_of(4);
    rr_report_queue& waiting = queues[WAIT_OFFSET_EXPIRTY];
    rr_report_queue& active = queues[ACTIVE_REPORT];
    waiting.push_back(a);
    waiting.push_back(b);
    const std::vector<rr_report_queue::value_type> first{c};
    waiting.insert(waiting.begin(), first.begin(), first.end());
    EXPECT_EQ(waiting, (rr_report_queue{c, a, b}));
    EXPECT_TRUE(take(1));
    EXPECT_EQ(waiting, (rr_report_queue{c, b}));

    active.push_back(d);
    waiting.insert(waiting.end(), active.begin(), active.end());
    active.clear();
    EXPECT_EQ(place_of(4).queue, WAIT_OFFSET_EXPIRTY);
    EXPECT_TRUE(take(4));
    EXPECT_TRUE(queues.waiting().of_session(4).empty()) << "gone with its place";

    active = std::move(waiting);
    EXPECT_TRUE(waiting.empty());
    EXPECT_EQ(place_of(3).queue, ACTIVE_REPORT);
    EXPECT_TRUE(take(3));
    active.push_back(b);
    EXPECT_EQ(place_of(2).key, 0u) << "held twice";
    active.erase(active.begin());
    EXPECT_TRUE(take(2)) << "held once again";
    EXPECT_TRUE(active.empty());
    EXPECT_EQ(queues.waiting().reports(), 0u);
}

TEST_F(rr_files, a_cancel_after_a_restart_or_a_change_of_the_queues_costs_the_same_beside_few_and_many_reports)
{
    // After a restart each cancel of a file tried every restored report, and the first indexed the entries of each;
    // after any change of the queues, such as a session's stop, the next cancel made the service's whole index again.
    // The index now keeps up with the queues: a cancel costs its look-up beside 16 reports as beside 256.
    const capturing_log quiet(log_tag::ozu_rr, csw::logging::level::none);
    struct costs
    {
        std::size_t file_after_restart = 0;
        std::size_t file_after_a_stop = 0;
        std::size_t session_after_a_stop = 0;
    };
    std::shared_ptr<reception_reporting> life = rr;
    std::uint32_t sessions = 0;
    const auto session = [&] {
        ++sessions;
        life->startSession(service, sessions);
        life->fileReceivedEvent(service, "http://f/" + std::to_string(sessions), true, false, false, "", sessions);
        run();
        life->stopSession(service, true, FDMNotificationInterface::no_requester);
        run();
    };
    const auto spent = [&](const auto& event) {
        const std::size_t before = allocations();
        event();
        run();
        return allocations() - before;
    };
    const auto cancel_file = [&] {
        schedule->file_subscribers.rbegin()->second.subscriber->deleteFile(service, "http://f/none");
    };
    const auto cancel_session = [&] {
        schedule->session_subscribers.rbegin()->second.subscriber->deleteSession(service, 99'999);
    };
    const auto measured = [&](std::size_t waiting) {
        while (sessions < waiting)
            session();
        life->shutdown();
        wait(1s);
        life = std::make_shared<reception_reporting>(&access, loop, &reports);
        life->init();
        life->start({});
        run();
        reception_reporting_access state(*life);
        EXPECT_EQ(state.queues().at(service).at(WAIT_OFFSET_EXPIRTY).size(), waiting);
        costs spending;
        spending.file_after_restart = spent(cancel_file);
        session();
        spending.file_after_a_stop = spent(cancel_file);
        session();
        spending.session_after_a_stop = spent(cancel_session);
        return spending;
    };
    start();
    const costs few = measured(16);
    const costs many = measured(256);
    EXPECT_EQ(few.file_after_restart, many.file_after_restart);
    EXPECT_EQ(few.file_after_a_stop, many.file_after_a_stop);
    EXPECT_EQ(few.session_after_a_stop, many.session_after_a_stop);
    life->shutdown();
}

} // namespace
} // namespace ozu::test
