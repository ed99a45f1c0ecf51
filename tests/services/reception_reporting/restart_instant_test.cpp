// A start that comes in the same instant as the stop before it finds the reports that the stop stored.
#include "foundation/common/csw/byte_stream.h"
#include "foundation/common/csw/record.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "tests/services/reception_reporting/rr_window_fixture.h"
#include "tests/support/reception_reporting/reception_reporting_access.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;

class rr_restart_instant : public rr_window_fixture
{
protected:
    static std::size_t waiting(reception_reporting_access& state)
    {
        std::size_t reports = 0;
        for (const auto& queue : state.queues()[service])
            reports += queue.size();
        return reports;
    }

    /// A new component on the same storage, started as the middleware starts it.
    std::shared_ptr<reception_reporting> next_life()
    {
        const auto started = std::make_shared<reception_reporting>(&access, loop, &reports);
        started->init();
        started->start({});
        run();
        return started;
    }

    /// The system time goes back by `span`; a negative one puts it forward.
    void set_clock_back(std::chrono::seconds span)
    {
        const csw::base::time_spec now = clock.now();
        clock.set_system_time({now.seconds - span.count(), now.nanoseconds});
    }

    /// The files that the waiting and running reports of `state` list, of those that the tests below name.
    static std::multiset<std::string> files_waiting(reception_reporting_access& state)
    {
        std::multiset<std::string> files;
        for (const std::int32_t queue : {WAIT_OFFSET_EXPIRTY, ACTIVE_REPORT}) {
            for (const auto& report : state.queues().at(service).at(queue)) {
                const std::string text = report->createXmlString().second;
                for (const char* file : {"f/0<", "f/1<", "f/2<", "f/3<", "f/new<", "f/old1<", "f/old2<"}) {
                    if (text.find(file) != std::string::npos)
                        files.insert(std::string(file, std::strlen(file) - 1));
                }
            }
        }
        return files;
    }
};

TEST_F(rr_restart_instant, a_start_in_the_instant_of_the_stop_finds_the_stored_reports)
{
    // Also when the system time is set back between the two lives: the reports stopped "after" the start.
    for (const auto down : {1s, 0s, -60s}) {
        SCOPED_TRACE(down.count());
        csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
        start();
        for (std::uint32_t index = 1; index <= 3; ++index)
            session("http://f/" + std::to_string(index), index);
        ASSERT_EQ(waiting(inside), 3u);
        rr->shutdown();
        if (down < 0s)
            set_clock_back(-down);
        else
            wait(down);
        const auto restarted = next_life();
        reception_reporting_access state(*restarted);
        EXPECT_EQ(waiting(state), 3u);
        restarted->shutdown();
        rr->reset();
        csw::base::reliable_data_storage::get_instance().remove("reception_report_persistence/service_7.dat");
    }
}

TEST_F(rr_restart_instant, a_report_from_a_clock_set_back_is_sent_once_its_offset_from_the_first_start_has_passed)
{
    // Each start that found the report stopped "after" it counted the whole offset from itself again: restarted
    // within every offset, the middleware never sent it.
    csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
    start();
    session("http://f/1");
    rr->shutdown();
    set_clock_back(60s);
    // Offset 10 s, back-off up to 5 s: three lives of 3 s each, then one that runs on.
    for (int life = 0; life < 3; ++life) {
        SCOPED_TRACE(life);
        const auto restarted = next_life();
        reception_reporting_access state(*restarted);
        EXPECT_EQ(waiting(state), 1u);
        wait(3s);
        restarted->shutdown();
    }
    const auto last = next_life();
    wait(1s);
    EXPECT_TRUE(http->requests().empty()) << "10 s after the first start";
    wait(5s);
    ASSERT_EQ(http->requests().size(), 1u) << "its offset and back-off have passed since the first start";
    EXPECT_NE(read_file(posted_file()).find("http://f/1"), std::string::npos);
    wait(60s);
    EXPECT_EQ(http->requests().size(), 1u);
    last->shutdown();
}

TEST_F(rr_restart_instant, a_report_whose_starts_find_the_clock_set_back_again_and_again_is_still_sent)
{
    // A device whose clock goes back at every boot: each start is behind the first that found the report stopped in
    // the future, and counted the whole offset from itself again, so the report was never sent nor dropped.
    csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
    start();
    session("http://f/1");
    rr->shutdown();
    set_clock_back(60s);
    for (int life = 0; life < 4; ++life) {
        SCOPED_TRACE(life);
        set_clock_back(5s);
        const auto restarted = next_life();
        wait(3s);
        restarted->shutdown();
    }
    const auto last = next_life();
    wait(6s);
    ASSERT_FALSE(http->requests().empty()) << "18 s of lives against an offset of 10 s and a back-off of at most 5 s";
    EXPECT_NE(read_file(posted_file()).find("http://f/1"), std::string::npos);
    last->shutdown();
}

TEST_F(rr_restart_instant, a_report_from_a_clock_set_back_is_sent_once_the_clock_is_put_right)
{
    // A device that starts with its clock behind and has it put right by network time later: the start behind the
    // stop must not stand in for the stop, or the next start takes the report for one whose window has long passed.
    csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
    start();
    session("http://f/1");
    rr->shutdown();
    set_clock_back(24h);
    const auto behind = next_life();
    reception_reporting_access early(*behind);
    EXPECT_EQ(waiting(early), 1u);
    behind->shutdown();
    set_clock_back(-24h);
    const auto right = next_life();
    reception_reporting_access state(*right);
    EXPECT_EQ(waiting(state), 1u);
    wait(30s);
    ASSERT_EQ(http->requests().size(), 1u) << "its offset and back-off have passed since its stop";
    EXPECT_NE(read_file(posted_file()).find("http://f/1"), std::string::npos);
    right->shutdown();
}

TEST_F(rr_restart_instant, a_report_moved_on_by_a_later_start_still_waits_from_the_first)
{
    // The second start finds the offset out and moves the report on to its back-off, which its log of changes tells;
    // the third still counts from the first start, and does not wait the whole offset again.
    csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
    start();
    session("http://f/1");
    rr->shutdown();
    set_clock_back(60s);
    next_life()->shutdown();
    wait(11s);
    const auto second = next_life();
    reception_reporting_access moved(*second);
    ASSERT_EQ(moved.queues()[service][WAIT_UPLOAD].size(), 1u) << "one second past the offset, before any back-off";
    second->shutdown();
    const auto third = next_life();
    wait(5s);
    ASSERT_EQ(http->requests().size(), 1u) << "its back-off has passed since the first start's offset";
    third->shutdown();
}

TEST_F(rr_restart_instant, the_start_that_a_wait_counts_from_is_stored_after_the_names_of_the_files_out)
{
    // A file of no such report ends with the names, or with the sessions of its reports; one of such a report adds,
    // after the names, the count and each report's number in the file and the start, in NTP seconds, and then the
    // count and each report's number and session.
    csw::base::reliable_data_storage& storage = csw::base::reliable_data_storage::get_instance();
    storage.set_versions("2", "2");
    constexpr char stored[] = "reception_report_persistence/service_7.dat";
    start();
    session("http://f/1", 4);
    rr->shutdown();
    set_clock_back(60s);
    const std::uint64_t first_start = static_cast<std::uint64_t>(clock.now().seconds) + 2'208'988'800ULL;
    next_life()->shutdown();
    std::string payload;
    ASSERT_EQ(storage.retrieve(stored, payload, UINT64_MAX), csw::base::retrieve_result::ok);
    std::string waits;
    csw::base::record_writer(waits).u64(1).u64(1).u64(first_start);
    std::string sessions;
    csw::base::record_writer(sessions).u64(1).u64(1).u32(4);
    ASSERT_GT(payload.size(), waits.size() + sessions.size() + 8);
    const std::size_t at = payload.size() - sessions.size() - waits.size();
    EXPECT_EQ(payload.substr(at, waits.size()), waits);
    EXPECT_EQ(payload.substr(at + waits.size()), sessions);
    EXPECT_EQ(payload.substr(at - 8, 8), std::string(8, '\0')) << "the count of the names before them: no file waits";

    // Read back: a first start 8 s ago leaves 2 s of the offset.
    std::string earlier;
    csw::base::pack_u64(earlier, first_start - 8);
    payload.replace(at + 16, 8, earlier);
    ASSERT_TRUE(storage.store(stored, payload));
    const auto restarted = next_life();
    wait(1s);
    EXPECT_TRUE(http->requests().empty()) << "9 s after the first start";
    wait(6s);
    EXPECT_EQ(http->requests().size(), 1u) << "its offset and back-off have passed since the first start";
    restarted->shutdown();
}

// Sessions 0 to 3 stopped and their reports wait for the window's end. A restart kept every report's session, so that
// the schedule's cancel of a session after it takes that session's reports, those read back and those of the new life,
// and no other, as the same cancel before the restart would; and the life after reads what the cancel left. So for the
// reports stored through the log of changes and for those of a file written whole.
TEST_F(rr_restart_instant, a_cancel_of_a_session_after_a_start_takes_that_sessions_reports_alone)
{
    using files = std::multiset<std::string>;
    struct cancel
    {
        const char* what;
        std::optional<std::uint32_t> session;
        bool of_this_life; ///< a session of that index runs and stops in the life before the cancel
        files left;
    };
    csw::base::reliable_data_storage& storage = csw::base::reliable_data_storage::get_instance();
    storage.set_versions("2", "2");
    for (const bool whole : {false, true}) {
        for (const cancel& each : {cancel{"none", std::nullopt, false, {"f/0", "f/1", "f/2", "f/3"}},
                                   cancel{"session 2", 2u, false, {"f/0", "f/1", "f/3"}},
                                   cancel{"session 0", 0u, false, {"f/1", "f/2", "f/3"}},
                                   cancel{"a session of no report", 9u, false, {"f/0", "f/1", "f/2", "f/3"}},
                                   cancel{"session 2 run again", 2u, true, {"f/0", "f/1", "f/3"}}}) {
            SCOPED_TRACE(std::string(each.what) + (whole ? ", stored whole" : ", stored through the log"));
            start();
            for (std::uint32_t index = 0; index <= 3; ++index)
                session("http://f/" + std::to_string(index), index);
            if (whole)
                inside.persist(service);
            rr->shutdown();
            wait(1s);
            const auto started = next_life();
            reception_reporting_access state(*started);
            ASSERT_EQ(files_waiting(state), (files{"f/0", "f/1", "f/2", "f/3"}));
            if (each.of_this_life) {
                started->startSession(service, *each.session);
                started->fileReceivedEvent(service, "http://f/new", true, false, false, "", *each.session);
                run();
                started->stopSession(service, true, FDMNotificationInterface::no_requester);
                run();
                ASSERT_EQ(files_waiting(state).size(), 5u);
            }
            if (each.session) {
                schedule->session_subscribers.rbegin()->second.subscriber->deleteSession(service, *each.session);
                run();
            }
            EXPECT_EQ(files_waiting(state), each.left);
            started->shutdown();
            wait(1s);
            const auto last = next_life();
            reception_reporting_access after(*last);
            EXPECT_EQ(files_waiting(after), each.left) << "as the cancel stored it";
            last->shutdown();
            rr->reset();
            storage.remove("reception_report_persistence/service_7.dat");
        }
    }
}

// A file stored before reports kept their sessions ends with its names: its reports load as they did, are of no
// session, so that no cancel of a session takes them, and are sent when their window ends.
TEST_F(rr_restart_instant, reports_stored_without_their_sessions_load_and_are_sent_whatever_sessions_are_cancelled)
{
    csw::base::reliable_data_storage& storage = csw::base::reliable_data_storage::get_instance();
    storage.set_versions("2", "2");
    const std::uint64_t now = static_cast<std::uint64_t>(clock.now().seconds) + 2'208'988'800ULL;
    std::string payload;
    csw::base::record_writer(payload).u64(1).u8(1).u64(0).u64(0).u8(0).u8(0).u64(3).u64(0).u64(2);
    for (const char* file : {"http://f/old1", "http://f/old2"}) {
        rr_parser_receptionReportRequest report;
        report.setReportMode(2);
        report.setServiceId("urn:svc:7");
        report.setStartTime(now - 5);
        report.setStopTime(now - 1);
        report.addStarFileUri(file, true, false, "");
        report.pack(payload);
    }
    csw::base::record_writer(payload).u64(0).u64(0);
    ASSERT_TRUE(storage.store("reception_report_persistence/service_7.dat", payload));

    start();
    ASSERT_EQ(files_waiting(inside), (std::multiset<std::string>{"f/old1", "f/old2"}));
    for (std::uint32_t session = 0; session <= 3; ++session)
        schedule->session_subscribers.rbegin()->second.subscriber->deleteSession(service, session);
    run();
    EXPECT_EQ(files_waiting(inside).size(), 2u);
    rr->shutdown();
    const auto restarted = next_life();
    reception_reporting_access state(*restarted);
    EXPECT_EQ(files_waiting(state).size(), 2u) << "no cancel stored a loss";
    for (std::uint32_t session = 0; session <= 3; ++session)
        schedule->session_subscribers.rbegin()->second.subscriber->deleteSession(service, session);
    run();
    for (int second = 0; second < 16 && http->requests().empty(); ++second)
        wait(1s);
    ASSERT_EQ(http->requests().size(), 1u) << "their offset and back-off have passed";
    const std::string posted = read_file(posted_file());
    EXPECT_NE(posted.find("http://f/old1"), std::string::npos);
    EXPECT_NE(posted.find("http://f/old2"), std::string::npos);
    restarted->shutdown();
}

} // namespace
} // namespace ozu::test
