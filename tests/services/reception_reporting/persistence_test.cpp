#include "foundation/common/csw/byte_stream.h"
#include "foundation/common/csw/concat.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/record.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/change_log.h"
#include "foundation/platform/android_log.h"
#include "foundation/vkosal/error.h"
#include "tests/services/reception_reporting/rr_window_fixture.h"
#include "tests/support/allocation/allocation_count.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/power_loss.h"
#include "tests/support/foundation/stored_layout.h"
#include "tests/support/foundation/table_life.h"
#include "tests/support/foundation/thread_time.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;
using csw::base::reliable_data_storage;

constexpr char stored_name[] = "reception_report_persistence/service_7.dat";
constexpr char kept_ids[] = "reception_report_persistence/service_ids.dat";

class rr_persistence : public rr_window_fixture
{
protected:
    rr_persistence() { reliable_data_storage::get_instance().set_versions("2", "2"); }

    /// The middleware stops and, `after` later, starts again: the component keeps nothing in memory.
    void restart(std::chrono::seconds after)
    {
        rr->shutdown();
        wait(after);
        start();
    }

    /// What the next start reads of the service, its file and its log of changes, joined.
    std::string next_start_reads()
    {
        std::string joined;
        for (const std::string& each : inside.read_stored(service))
            joined += each;
        return joined;
    }

    static std::string stored()
    {
        std::string data;
        EXPECT_EQ(reliable_data_storage::get_instance().retrieve(stored_name, data, UINT64_MAX),
                  csw::base::retrieve_result::ok);
        return data;
    }

    /// The payload of a service without reports, from its decision fields on.
    static std::string fresh_payload(std::uint64_t version = 1, std::uint64_t queues = 3)
    {
        std::string out;
        csw::base::pack_u64(out, version);
        csw::base::pack_u8(out, 1);
        csw::base::pack_u64(out, 0);
        csw::base::pack_u64(out, 0);
        csw::base::pack_u8(out, 1);
        csw::base::pack_u8(out, 0);
        csw::base::pack_u64(out, queues);
        for (std::uint64_t i = 0; i < 3; ++i)
            csw::base::pack_u64(out, 0);
        csw::base::pack_u64(out, 0);
        return out;
    }

    /// The stored files of the reports and their logs, by path, as a crash would leave them.
    using stored_state = std::map<std::string, std::string>;

    static std::vector<std::string> stored_folders()
    {
        return {reliable_data_storage::path_of("reception_report_persistence"),
                change_log::folder() + "/reception_report_persistence"};
    }

    static stored_state stored_files()
    {
        stored_state state;
        for (const auto& folder : stored_folders()) {
            for (const auto& file : files_below(folder))
                state.emplace(folder + "/" + file, read_file(folder + "/" + file));
        }
        return state;
    }

    static void put_stored_files(const stored_state& state)
    {
        for (const auto& folder : stored_folders())
            std::filesystem::remove_all(folder);
        for (const auto& [path, bytes] : state)
            write_file(path, bytes);
    }

    void expect_fresh(reception_reporting_access& state)
    {
        ASSERT_EQ(state.queues().at(service).size(), 3u);
        for (const auto& queue : state.queues().at(service))
            EXPECT_TRUE(queue.empty());
        EXPECT_TRUE(state.decisions().at(service).shouldCollect);
        EXPECT_EQ(state.schedule_registrations(), 2u);
        EXPECT_TRUE(http->requests().empty());
    }
};

TEST_F(rr_persistence, a_service_is_stored_field_by_field)
{
    start();
    EXPECT_EQ(stored(), fresh_payload());
    std::string minor;
    std::string major;
    std::string data;
    reliable_data_storage::get_instance().retrieve(stored_name, data, minor, major, UINT64_MAX);
    EXPECT_EQ(minor + major, "22");
}

TEST_F(rr_persistence, storing_a_service_that_has_no_queues_adds_none)
{
    // The store wrote the file from a look-up that inserted what it did not find: every answer or event of a service
    // that the reporting did not know left an entry behind, which each later walk of the services went through.
    const capturing_log quiet(log_tag::ozu_rr, csw::logging::level::none);
    start();
    const std::size_t known = inside.queues().size();
    inside.persist(4242);
    EXPECT_EQ(inside.queues().size(), known);
    EXPECT_EQ(inside.queues().count(4242), 0u);
}

TEST_F(rr_persistence, a_restart_sorts_the_reports_by_their_times)
{
    // Offset 10 s, back-off up to 5 s after the stop.
    const struct
    {
        std::chrono::seconds down;
        std::size_t posts;
    } cases[] = {{5s, 1}, {12s, 1}, {14s, 1}, {16s, 0}, {60s, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.down.count());
        const std::size_t before = http->requests().size();
        start();
        session("http://f/1");
        restart(c.down);
        wait(30s);
        EXPECT_EQ(http->requests().size() - before, c.posts);
        for (const auto& queue : inside.queues().at(service))
            EXPECT_TRUE(queue.empty());
        rr->reset();
        reliable_data_storage::get_instance().remove(stored_name);
    }
}

/// Reports stopped 0, 3 and 6 s into a window of service 7, and the middleware down for 1 s after the last: a start
/// restores each waiting for its offset, due 3, 6 and 9 s after the start.
class rr_restored_deadlines : public rr_persistence
{
protected:
    void SetUp() override
    {
        start();
        session("http://f/1", 1);
        wait(3s);
        session("http://f/2", 2);
        wait(3s);
        session("http://f/3", 3);
        rr->shutdown();
        wait(1s);
        // What waits on the timers' own loop is what arming and stopping timers left there.
        clock.timer_loop()->run();
        start();
        arms_at_start = clock.timer_loop()->pending();
        for (const timer_data& record : inside.timer_list(service)) {
            if (record.isOffsetEvent)
                restored.push_back(record.timerId);
        }
    }

    /// Lets `span` pass and tells whether the expiry of `timerId` has come.
    bool expired_after(std::chrono::milliseconds span, std::uint64_t timerId)
    {
        clock.advance(span);
        run();
        return log.count(csw::base::concat("reception report call back from timer with id ", timerId)) != 0;
    }

    const capturing_log log{log_tag::ozu_rr, csw::logging::level::info};
    std::size_t arms_at_start = 0;
    std::vector<std::uint64_t> restored;
};

TEST_F(rr_restored_deadlines, wait_on_one_timer_and_each_comes_when_its_own_does)
{
    // Each restored report had a timer of its own: a start of thousands armed and, at its stop, disarmed thousands.
    ASSERT_EQ(restored.size(), 3u);
    EXPECT_EQ(arms_at_start, 1u);
    // A timer of this life due before them, and another cancelled before it is due.
    inside.schedule_timer(service, 1, false, false, false, WAIT_UPLOAD);
    const std::uint64_t upload = inside.timer_list(service).back().timerId;
    inside.schedule_timer(service, 2, true, false, false);
    const std::uint64_t sampling = inside.timer_list(service).back().timerId;
    EXPECT_FALSE(expired_after(999ms, upload));
    EXPECT_TRUE(expired_after(1ms, upload));
    inside.kill_sampling_timers(service);
    EXPECT_FALSE(expired_after(1s, sampling));
    // The first restored deadline comes 3 s after the start, not before; it closes the window, so the others end.
    EXPECT_FALSE(expired_after(999ms, restored[0]));
    EXPECT_TRUE(expired_after(1ms, restored[0]));
    EXPECT_EQ(log.count("reception report handling timer event offsetTime is 10"), 1u);
    for (const std::uint64_t other : {restored[1], restored[2]})
        EXPECT_EQ(log.count(csw::base::concat("reception report...killing timer for id: ", other, ", 1")), 1u);
    ASSERT_EQ(inside.timer_list(service).size(), 1u);
    EXPECT_FALSE(inside.timer_list(service).front().isOffsetEvent);
    wait(10s);
    EXPECT_EQ(http->requests().size(), 1u);
}

TEST_F(rr_restored_deadlines, a_stop_before_any_comes_leaves_none_to_come_and_the_next_start_restores_them)
{
    rr->shutdown();
    run();
    clock.timer_loop()->run();
    EXPECT_EQ(clock.timer_loop()->pending(), 0u);
    EXPECT_FALSE(expired_after(1s, restored[0]));
    EXPECT_EQ(log.count("reception report call back from timer with id "), 0u);
    // Each waits from its own stop again: the first, 2 s after this start.
    start();
    std::vector<std::uint64_t> again;
    for (const timer_data& record : inside.timer_list(service)) {
        if (record.isOffsetEvent)
            again.push_back(record.timerId);
    }
    ASSERT_EQ(again.size(), 3u);
    EXPECT_FALSE(expired_after(1999ms, again[0]));
    EXPECT_TRUE(expired_after(1ms, again[0]));
    EXPECT_TRUE(http->requests().empty());
}

TEST_F(rr_persistence, a_report_due_at_the_restart_stays_stored_until_its_file_is_out)
{
    // A back-off of up to 1000 s of which 999 have passed: the drawn moment is over (unless it is the very last).
    procedure()->_randomTimePeriod = 1000;
    start();
    session("http://f/1");
    rr->shutdown();
    wait(1009s);
    rr->init();
    rr->start({});
    EXPECT_NE(next_start_reads().find("http://f/1"), std::string::npos) << "due, and not yet posted";
    run();
    wait(1s);
    ASSERT_EQ(http->requests().size(), 1u);
    EXPECT_EQ(next_start_reads().find("http://f/1"), std::string::npos);
    EXPECT_NE(next_start_reads().find(http->last().body), std::string::npos);
}

TEST_F(rr_persistence, a_report_due_at_the_restart_whose_file_cannot_be_written_waits_for_the_next_upload)
{
    procedure()->_randomTimePeriod = 1000;
    start();
    session("http://f/1");
    rr->shutdown();
    wait(1009s);
    // A file where the folder of the report files should be.
    const std::string folder = csw::base::file::map_path("reception_report", csw::base::file::MOUNT_INTERNAL);
    write_file(folder, "x");
    start();
    EXPECT_TRUE(http->requests().empty());
    EXPECT_EQ(inside.queues().at(service).at(WAIT_UPLOAD).size(), 1u);
    EXPECT_NE(next_start_reads().find("http://f/1"), std::string::npos);

    csw::base::file::remove(folder);
    session("http://f/2", 2);
    wait(1015s);
    ASSERT_EQ(http->requests().size(), 1u);
    const std::string body = read_file(posted_file());
    EXPECT_NE(body.find("http://f/1"), std::string::npos);
    EXPECT_NE(body.find("http://f/2"), std::string::npos);
}

TEST_F(rr_persistence, a_file_whose_digest_holds_no_byte_does_not_cost_the_stored_window)
{
    for (const char* digest : {"", "a"}) {
        SCOPED_TRACE(digest);
        start();
        rr->startSession(service, 1);
        rr->fileReceivedEvent(service, "http://f/1", true, false, true, digest, 1);
        run();
        rr->stopSession(service, true, FDMNotificationInterface::no_requester);
        restart(1s);
        ASSERT_EQ(inside.queues().at(service).at(WAIT_OFFSET_EXPIRTY).size(), 1u);
        EXPECT_TRUE(inside.queues().at(service).at(WAIT_OFFSET_EXPIRTY).back()->hasFileUris());
        rr->reset();
        reliable_data_storage::get_instance().remove(stored_name);
    }
}

TEST_F(rr_persistence, a_window_not_sampled_in_still_closes_after_a_restart)
{
    procedure()->_samplePercentage = 0;
    procedure()->_reportType = "STAR-ONLY";
    start();
    rr->startSession(service, 1);
    rr->stopSession(service, true, FDMNotificationInterface::no_requester);
    ASSERT_TRUE(inside.decisions().at(service).offsetTimerPending);
    restart(1s); // the offset timer is gone, the stored decision says it runs

    rr->startSession(service, 2);
    rr->stopSession(service, true, FDMNotificationInterface::no_requester);
    const auto timers = inside.timer_list(service);
    EXPECT_TRUE(std::any_of(timers.begin(), timers.end(), [](const timer_data& t) { return t.isOffsetEvent; }));
    wait(10s);
    EXPECT_TRUE(inside.decisions().at(service).shouldCollect) << "the window closed";
}

TEST_F(rr_persistence, an_unanswered_file_is_posted_again_and_keeps_its_name)
{
    start();
    session("http://f/1");
    wait(15s);
    ASSERT_EQ(http->pending(), 1u);
    const std::string first = http->last().body;
    const std::string path = csw::base::file::map_path(first, csw::base::file::MOUNT_INTERNAL);
    const std::string body = read_file(path);

    restart(1s);
    ASSERT_EQ(http->pending(), 2u) << "the old post and the new one";
    EXPECT_EQ(http->last().body, first);
    EXPECT_EQ(inside.retries().at(service).size(), 1u);

    // A new report file of this run does not take the waiting file's name.
    session("http://f/2", 2);
    wait(15s);
    ASSERT_EQ(http->requests().size(), 3u);
    EXPECT_NE(http->last().body, first);
    EXPECT_EQ(read_file(path), body);
}

TEST_F(rr_persistence, a_restart_deletes_the_report_files_that_no_stored_service_waits_on)
{
    start();
    session("http://f/1");
    wait(15s);
    ASSERT_EQ(http->pending(), 1u);
    const std::string waiting = posted_file();
    // Written just before a crash, before the service that was to post it was stored again.
    const std::string orphan =
        csw::base::file::map_path("reception_report/recepreport42.mime", csw::base::file::MOUNT_INTERNAL);
    write_file(orphan, "left by a killed process");
    const std::string other = csw::base::file::map_path("reception_report/readme.txt", csw::base::file::MOUNT_INTERNAL);
    write_file(other, "not a report");

    restart(1s);
    EXPECT_TRUE(path_exists(waiting));
    EXPECT_FALSE(path_exists(orphan));
    EXPECT_TRUE(path_exists(other));
}

// A read that fails for a passing cause says nothing of the file: it stays, with the report files, while it still
// cannot be read; the first change after it, or the stop, reads it again and keeps both lives' reports.
class rr_unread : public rr_persistence
{
protected:
    /// A first life posts one report file, which waits; the next starts with the stored file unreadable, the fault
    /// left on, and posts one report file of its own.
    void start_unread()
    {
        start();
        session("http://f/1");
        wait(15s);
        ASSERT_EQ(http->pending(), 1u);
        first = http->last().body;
        waiting = posted_file();
        body = read_file(waiting);
        orphan = csw::base::file::map_path("reception_report/recepreport42.mime", csw::base::file::MOUNT_INTERNAL);
        write_file(orphan, "left by a killed process");
        rr->shutdown();
        kept = read_file(path);
        csw::base::file::set_read_fault(VKOSAL_EIO);
        start();
        EXPECT_EQ(log.count(std::string("The stored reception reports ") + stored_name +
                            " of service 7 cannot be read now (error 5): they are kept, none of them is restored, and "
                            "the first change reads them again"),
                  1u);
        EXPECT_TRUE(inside.retries().empty());
        for (const auto& queue : inside.queues().at(service))
            EXPECT_TRUE(queue.empty());
        session("http://f/2", 2);
        wait(15s);
        csw::base::file::set_read_fault(0);
        second = http->last().body;
        EXPECT_NE(second, first);
        EXPECT_EQ(log.count(std::string("The stored reception reports ") + stored_name +
                            " of service 7 still cannot be read (error 5): they stay as they are, unwritten, and each "
                            "change reads them again"),
                  1u);
        EXPECT_FALSE(log.contains("damaged"));
        EXPECT_EQ(read_file(path), kept);
        EXPECT_EQ(read_file(waiting), body);
        EXPECT_TRUE(path_exists(orphan));
    }

    /// The names of the report files that the next start posts again.
    std::multiset<std::string> posted_at_the_next_start()
    {
        const std::size_t before = http->requests().size();
        restart(1s);
        std::multiset<std::string> names;
        for (std::size_t request = before; request < http->requests().size(); ++request)
            names.insert(http->requests()[request].body);
        return names;
    }

    const capturing_log log{log_tag::ozu_rr, csw::logging::level::error};
    const std::string path = reliable_data_storage::path_of(stored_name);
    std::string first;
    std::string second;
    std::string waiting;
    std::string body;
    std::string orphan;
    std::string kept;
};

TEST_F(rr_unread, a_change_after_the_read_works_again_keeps_both_lives_reports)
{
    ASSERT_NO_FATAL_FAILURE(start_unread());
    // The file reads now: its waiting report file is posted again at once, beside this life's.
    const std::size_t before = http->requests().size();
    session("http://f/3", 3);
    wait(15s);
    ASSERT_GE(http->requests().size(), before + 2);
    const std::string third = http->last().body;
    std::multiset<std::string> now;
    for (std::size_t request = before; request < http->requests().size(); ++request)
        now.insert(http->requests()[request].body);
    EXPECT_EQ(now, (std::multiset<std::string>{first, third}));
    EXPECT_EQ(inside.retries().at(service).size(), 3u);
    EXPECT_NE(read_file(path), kept);

    EXPECT_EQ(posted_at_the_next_start(), (std::multiset<std::string>{first, second, third}));
    EXPECT_EQ(read_file(waiting), body);
    EXPECT_FALSE(path_exists(orphan));
    EXPECT_FALSE(log.contains("damaged"));
}

TEST_F(rr_unread, the_stop_reads_the_file_again_and_posts_nothing)
{
    ASSERT_NO_FATAL_FAILURE(start_unread());
    const std::size_t before = http->requests().size();
    rr->shutdown();
    EXPECT_EQ(http->requests().size(), before);
    EXPECT_NE(read_file(path), kept);
    start();
    EXPECT_EQ(inside.retries().at(service).size(), 2u);
    EXPECT_EQ(posted_at_the_next_start(), (std::multiset<std::string>{first, second}));
}

TEST_F(rr_unread, reports_that_wait_in_either_life_are_all_kept)
{
    start();
    session("http://f/1");
    rr->shutdown();
    wait(1s);
    csw::base::file::set_read_fault(VKOSAL_EIO);
    start();
    session("http://f/2", 2);
    csw::base::file::set_read_fault(0);
    ASSERT_TRUE(http->requests().empty());
    restart(1s);
    std::size_t reports = 0;
    for (const auto& queue : inside.queues().at(service))
        reports += queue.size();
    EXPECT_EQ(reports, 2u);
    wait(15s);
    EXPECT_EQ(http->requests().size(), 1u) << "one report file holds both";
}

TEST_F(rr_unread, a_file_damaged_when_read_again_is_written_anew_with_this_lifes_reports)
{
    ASSERT_NO_FATAL_FAILURE(start_unread());
    std::string bytes = read_file(path);
    bytes.back() ^= 1;
    write_file(path, bytes);
    rr->shutdown();
    EXPECT_EQ(log.count(std::string("The stored reception reports ") + stored_name +
                        " of service 7 are damaged now: the file's MD5 does not match; they are written anew with "
                        "this life's reports alone"),
              1u);
    start();
    EXPECT_EQ(posted_at_the_next_start(), (std::multiset<std::string>{second}));
}

// Many stored files that the start could not read are read again, one change of each service after another, each
// with a report due at once: each is posted, and none of the reads walks every service held.
TEST_F(rr_persistence, stored_files_read_again_one_by_one_post_their_reports_due_at_once_alone)
{
    const std::vector<std::int32_t> services = services_with_a_long_back_off();
    start();
    for (const std::int32_t s : services)
        session("http://f/1", 1, s);
    wait(10s);
    ASSERT_TRUE(http->requests().empty());
    rr->shutdown();
    clock.advance(990s);
    csw::base::file::set_read_fault(VKOSAL_EIO);
    start();
    csw::base::file::set_read_fault(0);
    ASSERT_TRUE(http->requests().empty()) << "no stored file was read";

    const capturing_log log(log_tag::ozu_rr, csw::logging::level::debug);
    for (const std::int32_t s : services)
        session("http://f/2", 2, s);
    EXPECT_EQ(http->requests().size(), services.size());
    EXPECT_EQ(log.count("upload_reports_immediately_after_restart"), 0u) << "no walk of every service";
}

TEST_F(rr_persistence, a_stored_file_name_whose_file_is_gone_is_skipped_with_its_line)
{
    start();
    session("http://f/1");
    wait(15s);
    ASSERT_EQ(http->pending(), 1u);
    rr->shutdown();
    csw::base::file::remove(posted_file());
    const std::size_t before = http->requests().size();
    const capturing_log log(log_tag::ozu_rr, csw::logging::level::error);
    start();
    EXPECT_EQ(http->requests().size(), before);
    EXPECT_EQ(log.count("[ERROR] mime file doesn't exists."), 1u);
    EXPECT_TRUE(inside.retries().empty());
    EXPECT_TRUE(inside.is_idle());
}

TEST_F(rr_persistence, a_file_named_twice_in_the_stored_service_is_posted_once)
{
    // A damaged stored file that names one waiting file twice made two records of one name, of which only the first
    // is found by its name: an answer to the second post, when it came first, was dropped, and the second record
    // waited for ever, the service never idle.
    const capturing_log quiet(log_tag::ozu_rr, csw::logging::level::none);
    start();
    session("http://f/1");
    wait(15s);
    ASSERT_EQ(http->pending(), 1u);
    const std::string name = http->last().body;
    // The post logged the name: the whole file, written now, ends with it.
    inside.persist(service);
    rr->shutdown();
    std::string data = stored();
    const std::size_t names = 8 + 8 + name.size();
    ASSERT_GT(data.size(), names);
    data.resize(data.size() - names);
    csw::base::pack_u64(data, 2);
    for (int copy = 0; copy < 2; ++copy) {
        csw::base::pack_u64(data, name.size());
        data += name;
    }
    ASSERT_TRUE(reliable_data_storage::get_instance().store(stored_name, data));
    wait(1s);
    const std::size_t before = http->requests().size();
    start();

    const auto sent = http->requests();
    ASSERT_EQ(sent.size(), before + 1) << "posted once";
    EXPECT_EQ(sent.back().body, name);
    EXPECT_EQ(inside.retries().at(service).size(), 1u);
    // The last post first, as answers may come in any order.
    for (std::size_t n = sent.size(); n > before; --n)
        http->answer_request(sent[n - 1].messageId, 200);
    run();
    EXPECT_EQ(inside.retries().count(service), 0u);
    EXPECT_TRUE(inside.is_idle());
}

/// Answers every post with 200 before `post` returns, as an application may.
class answering_client : public fake_http_client
{
public:
    bool post(const http_request& request, csw::base::shared_ptr<http_client_callback_interface> callback) override
    {
        const bool sent = fake_http_client::post(request, callback);
        answer_request(request.messageId, 200);
        return sent;
    }
};

TEST_F(rr_persistence, a_waiting_file_answered_at_once_after_a_restart_leaves_the_service_whole)
{
    start();
    session("http://f/1");
    wait(15s);
    ASSERT_EQ(http->pending(), 1u);
    const std::string path = posted_file();

    const auto quick = std::make_shared<answering_client>();
    access.http_client = quick;
    restart(1s);
    ASSERT_EQ(quick->requests().size(), 1u);
    EXPECT_FALSE(path_exists(path));
    EXPECT_EQ(inside.queues().at(service).size(), 3u);
    // No report and no file waiting, in the file and its log.
    stored();
    EXPECT_THAT(inside.read_stored(service), ::testing::IsEmpty());
}

TEST_F(rr_persistence, a_bad_file_counts_as_none)
{
    std::string huge_count = fresh_payload();
    huge_count.replace(8 + 1 + 8 + 8 + 1 + 1 + 8, 8, std::string(8, '\xff'));
    std::string huge_name = fresh_payload();
    huge_name.resize(huge_name.size() - 8);
    csw::base::pack_u64(huge_name, 1);
    csw::base::pack_u64(huge_name, ~0ULL);
    std::string outside = fresh_payload();
    outside.resize(outside.size() - 8);
    csw::base::pack_u64(outside, 1);
    csw::base::pack_u64(outside, 11);
    outside += "../../x.dat";
    const struct
    {
        const char* what;
        std::string payload;
        const char* minor = "2";
        const char* major = "2";
        bool damaged = true;
        const char* refused = nullptr; ///< the version that the line of a refused file names
    } cases[] = {
        {"truncated", fresh_payload().substr(0, 20)},
        {"empty", ""},
        {"format version", fresh_payload(2)},
        {"queue count", fresh_payload(1, 4)},
        {"huge report count", huge_count},
        {"huge name length", huge_name},
        {"name outside the report folder", outside},
        {"major version", fresh_payload(), "2", "3", false, "major version 3"},
        {"minor version", fresh_payload(), "1", "2", false, "minor version 1"},
    };
    const std::string damaged_line =
        std::string("The stored reception reports ") + stored_name + " of service 7 are damaged: ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto& storage = reliable_data_storage::get_instance();
        storage.set_versions(c.minor, c.major);
        storage.store(stored_name, c.payload);
        storage.set_versions("2", "2");
        const capturing_log log(log_tag::ozu_rr, csw::logging::level::error);
        start();
        expect_fresh(inside);
        EXPECT_EQ(stored(), fresh_payload()) << "written sound again";
        EXPECT_EQ(log.count(damaged_line + "the file is cut short or malformed"), c.damaged ? 1U : 0U);
        if (c.refused) {
            EXPECT_EQ(log.count(std::string("The stored reception reports ") + stored_name + " of service 7 are of " +
                                c.refused + ": the service starts without them, and its next write replaces them"),
                      1U);
        }
        rr->reset();
    }

    // A damaged envelope, told at the level of errors although the storage layer's own line is not shown.
    write_file(reliable_data_storage::path_of(stored_name), "00\n2\n2\nxyz");
    const capturing_log log(log_tag::ozu_rr, csw::logging::level::error);
    start();
    expect_fresh(inside);
    EXPECT_EQ(log.count(damaged_line + "the file's MD5 does not match"), 1U);
}

TEST_F(rr_persistence, a_restore_keeps_the_files_of_its_services_and_drops_the_others)
{
    auto& storage = reliable_data_storage::get_instance();
    storage.store("reception_report_persistence/service_99.dat", fresh_payload());
    storage.store(stored_name, fresh_payload());
    start();
    EXPECT_FALSE(storage.exists("reception_report_persistence/service_99.dat"));
    EXPECT_TRUE(storage.exists(stored_name));
}

// What the restore deletes it lists in its own folders: a link in the place of the reports' folder, or of their
// logs' folder, to another store's folder has nothing deleted there.
TEST_F(rr_persistence, a_restore_deletes_nothing_through_a_link_in_the_place_of_its_folders)
{
    for (const std::string& folder : {reliable_data_storage::path_of("reception_report_persistence"),
                                      change_log::folder() + "/reception_report_persistence"}) {
        SCOPED_TRACE(folder);
        const std::string other = reliable_data_storage::path_of("other_store");
        write_file(other + "/table.dat", "another store's");
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(std::filesystem::path(folder).parent_path());
        std::filesystem::create_directory_symlink(other, folder);
        start();
        EXPECT_EQ(read_file(other + "/table.dat"), "another store's");
        rr->shutdown();
        rr->reset();
        std::filesystem::remove(folder);
    }
}

// A service's log under a bad sector fails each start's read with an I/O error: the first start keeps it, and notes so
// beside it; the restore's sweep of the logs of services gone leaves that note, so that the next start drops the log
// as damage and the service's file takes its changes again, in place of a file held at every start.
TEST_F(rr_persistence, a_log_that_two_starts_in_a_row_cannot_read_for_an_io_error_is_dropped_at_the_second)
{
    auto& storage = reliable_data_storage::get_instance();
    start();
    session("http://f/1");
    rr->shutdown();
    const std::string log = change_log::folder() + "/reception_report_persistence/service_7.dat.log";
    ASSERT_TRUE(std::filesystem::is_regular_file(log));
    for (const char* at : {"first", "second"}) {
        SCOPED_TRACE(at);
        storage.end_holds(); // a new life
        const capturing_log lines(log_tag::ozu_rr, csw::logging::level::error);
        csw::base::file::set_open_fault(VKOSAL_EIO, {"service_7.dat.log"});
        start();
        csw::base::file::set_open_fault(0);
        const bool second = std::string_view(at) == "second";
        EXPECT_EQ(lines.count("service_7.dat.log cannot be read now (error 5): it is kept"), second ? 0u : 1u);
        EXPECT_EQ(lines.count("service_7.dat.log still cannot be read (error 5), as at the start before"),
                  second ? 1u : 0u);
        EXPECT_EQ(storage.is_held(stored_name), !second);
        rr->shutdown();
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(log + ".aside")) << "the unread log stays aside";
}
// Service 7 reports to A, service 8 to C and service 9 to D. The stored descriptions are lost, and the announcement
// taken anew numbers 7 and 8 the other way round and no longer holds 9, either at the start or by a later update.
class rr_renumbering : public rr_persistence
{
protected:
    rr_renumbering()
    {
        parameters.setHTTPRetryAttempts(3);
        parameters.setHTTPRetryPeriod(600);
        procedure()->_serviceUriList = {"http://a.example/rr"};
        for (const auto& [handle, server] :
             {std::pair{8, "http://c.example/rr"}, std::pair{9, "http://d.example/rr"}}) {
            auto& other = *procedure(handle);
            other = *procedure();
            other._serviceUriList = {server};
            database->ids[handle] = "urn:svc:" + std::to_string(handle);
        }
    }

    /// A session of the service whose report then waits for its offset.
    void stopped_session(std::int32_t handle, const std::string& file)
    {
        rr->startSession(handle, 1);
        rr->fileReceivedEvent(handle, file, true, false, false, "", 1);
        run();
        rr->stopSession(handle, true, FDMNotificationInterface::no_requester);
        run();
    }

    /// The URLs and bodies posted from the request `from` on.
    std::vector<std::pair<std::string, std::string>> posts(std::size_t from) const
    {
        std::vector<std::pair<std::string, std::string>> out;
        const auto sent = http->requests();
        for (std::size_t n = from; n < sent.size(); ++n)
            out.emplace_back(sent[n].url, sent[n].body);
        return out;
    }

    /// Starts with the services numbered anew, and gives the stored files as they stand before it, before each write
    /// and each delete of the start, just after each delete, and after the start. `seen` is shown each line first.
    std::vector<stored_state> crash_states(const std::function<void(std::string_view)>& seen = {})
    {
        std::vector<stored_state> states{stored_files()};
        const capturing_log levels(log_tag::ozu_rr, csw::logging::level::debug);
        auto former = platform::set_log_sink([&](int, std::string_view, std::string_view line) {
            if (seen)
                seen(line);
            static constexpr std::string_view writes[] = {"Storing the kept service ids",
                                                          "Writing the stored reception reports of service"};
            static constexpr std::string_view deletes[] = {"Deleting the unused persistence file:",
                                                           "Deleting the unused log of changes:"};
            for (const auto step : writes) {
                if (line.find(step) != std::string_view::npos)
                    states.push_back(stored_files());
            }
            for (const auto step : deletes) {
                const std::size_t at = line.find(step);
                if (at == std::string_view::npos)
                    continue;
                states.push_back(stored_files());
                std::string_view gone = line.substr(at + step.size());
                gone = gone.substr(0, gone.find_last_not_of("\r\n") + 1);
                gone.remove_prefix(gone.rfind('/') + 1);
                states.push_back(states.back());
                for (auto file = states.back().begin(); file != states.back().end();) {
                    const bool deleted = std::string_view(file->first).substr(file->first.rfind('/') + 1) == gone;
                    file = deleted ? states.back().erase(file) : std::next(file);
                }
            }
        });
        rr->init();
        rr->start({corruptionDetectionEnum::service_discovery_corrupt});
        run();
        platform::set_log_sink(std::move(former));
        states.push_back(stored_files());
        return states;
    }

    /// From no stored file: a report file of 8 waits for its retry, and a report of each of 7, 8 and 9 for its offset;
    /// the middleware stops, and the services are announced again as `now` gives them: by new handle, the old handle of
    /// its service, from the procedures first `announced`.
    void stored_then_numbered_anew(const decltype(database->adps)& announced,
                                   const std::map<std::int32_t, std::int32_t>& now, fake_http_client& client)
    {
        put_stored_files({});
        database->adps = announced;
        for (const std::int32_t handle : {7, 8, 9})
            database->ids[handle] = "urn:svc:" + std::to_string(handle);
        start();
        // The start that moves it posts it, and its answer may come at once and store the service.
        stopped_session(8, "http://f/8");
        wait(15s);
        client.answer(503);
        run();
        for (const std::int32_t handle : {7, 8, 9})
            stopped_session(handle, "http://f/" + std::to_string(handle));
        rr->shutdown();
        wait(1s);
        database->ids.clear();
        database->adps.clear();
        for (const auto& [handle, old] : now) {
            database->ids[handle] = "urn:svc:" + std::to_string(old);
            database->adps[handle] = announced.at(old);
        }
    }

    /// Each of 7, 8 and 9 holds the reports of the service whose old handle `now` gives it, each once, and no other's.
    void expect_each_holds_its_own(const std::map<std::int32_t, std::int32_t>& now)
    {
        for (const std::int32_t handle : {7, 8, 9, 10}) {
            const auto old = now.find(handle);
            const std::string held = reports_of(handle);
            for (const std::int32_t other : {7, 8, 9}) {
                const std::string file = "http://f/" + std::to_string(other);
                std::size_t count = 0;
                for (std::size_t at = held.find(file); at != std::string::npos; at = held.find(file, at + 1))
                    ++count;
                EXPECT_EQ(count, old != now.end() && old->second == other ? 1u : 0u) << handle << " holding " << other;
            }
        }
    }

    /// From each of `states`, a start, whether or not it numbers the services anew, finds what `now` gives each handle.
    void expect_each_state_holds_its_own(const std::vector<stored_state>& states,
                                         const std::map<std::int32_t, std::int32_t>& now)
    {
        for (std::size_t n = 0; n < states.size(); ++n) {
            for (const bool renumbered : {false, true}) {
                SCOPED_TRACE(testing::Message() << "state " << n << (renumbered ? " renumbered" : ""));
                rr->shutdown();
                put_stored_files(states[n]);
                rr->init();
                rr->start(renumbered ? corruption_set{corruptionDetectionEnum::service_discovery_corrupt}
                                     : corruption_set{});
                run();
                expect_each_holds_its_own(now);
            }
        }
    }

    /// After a start that moved the reports, through `states`: each handle holds its own in this life, with a report
    /// of 7 made in it, after a restart and after another, and from each of `states`.
    void expect_each_holds_its_own_from_now_on(const std::vector<stored_state>& states,
                                               const std::map<std::int32_t, std::int32_t>& now)
    {
        expect_each_holds_its_own(now);
        const capturing_log quiet(log_tag::ozu_rr, csw::logging::level::none);
        stopped_session(7, "http://f/late");
        restart(1s);
        expect_each_holds_its_own(now);
        EXPECT_NE(reports_of(7).find("http://f/late"), std::string::npos) << "the report made in the life is kept";
        restart(1s);
        expect_each_holds_its_own(now);
        expect_each_state_holds_its_own(states, now);
        rr->shutdown();
    }

    /// The documents of the reports that the handle holds now.
    std::string reports_of(std::int32_t handle)
    {
        std::string texts;
        if (inside.queues().count(handle) == 0)
            return texts;
        for (const auto& queue : inside.queues().at(handle)) {
            for (const auto& report : queue)
                texts += report->packed();
        }
        return texts;
    }

    /// A report file of 7 turned away with a 503 waits for its retry, a report of 8 waits for its offset, and one of
    /// 9 too; then the middleware restarts with the services numbered anew. Gives the waiting file's name.
    std::string restart_numbered_anew(bool by_update, const std::shared_ptr<fake_http_client>& client = {})
    {
        start();
        session("http://f/1");
        wait(15s);
        EXPECT_EQ(http->requests().size(), 1u);
        http->answer(503);
        run();
        EXPECT_EQ(inside.retries().at(7).size(), 1u) << "waits for its retry";
        const std::string waiting = http->last().body;
        stopped_session(8, "http://f/8");
        stopped_session(9, "http://f/9");

        rr->shutdown();
        wait(1s);
        std::swap(database->ids[7], database->ids[8]);
        std::swap(database->adps[7], database->adps[8]);
        database->ids.erase(9);
        database->adps.erase(9);
        auto announced = std::move(database->adps);
        auto ids = std::move(database->ids);
        if (!by_update) {
            database->adps = std::move(announced);
            database->ids = std::move(ids);
        }
        if (client)
            access.http_client = client;
        rr->init();
        rr->start({corruptionDetectionEnum::service_discovery_corrupt});
        run();
        if (by_update) {
            database->adps = std::move(announced);
            database->ids = std::move(ids);
            sd->notify(MONITOR_SERVICE_UPDATE);
            sd->notify(MONITOR_ADP_UPDATE);
            run();
        }
        return waiting;
    }

    void expect_each_report_follows_its_service(bool by_update)
    {
        const capturing_log log(log_tag::ozu_rr, csw::logging::level::warn);
        const std::size_t before = 1;
        const std::string waiting = restart_numbered_anew(by_update);
        // The waiting file goes out at once, to A's server, under A's new handle.
        ASSERT_FALSE(posts(before).empty());
        EXPECT_EQ(posts(before).front(), std::pair(std::string("http://a.example/rr"), waiting));
        EXPECT_EQ(inside.retries().count(7) == 0 || inside.retries().at(7).empty(), true);
        ASSERT_EQ(inside.retries().count(8), 1u);
        EXPECT_EQ(inside.retries().at(8).size(), 1u);
        // C's report, now of handle 7, goes to C's server after its offset; 9's report is gone with its service.
        wait(30s);
        const auto sent = posts(before);
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[1].first, "http://c.example/rr");
        EXPECT_NE(
            read_file(csw::base::file::map_path(sent[1].second, csw::base::file::MOUNT_INTERNAL)).find("http://f/8"),
            std::string::npos);
        EXPECT_EQ(log.count("The stored reception reports of 1 services are dropped"), 1u);
        EXPECT_FALSE(reliable_data_storage::get_instance().exists("reception_report_persistence/service_9.dat"));

        // Answered, the file is done: a later start posts nothing again, and writes no kept id, which did not change.
        http->answer(200);
        http->answer(200);
        run();
        rr->shutdown();
        const auto written = [] {
            struct stat status = {};
            return ::stat(reliable_data_storage::path_of(kept_ids).c_str(), &status) == 0 ? status.st_ino : 0;
        };
        const auto kept_before = written();
        rr->init();
        rr->start({});
        run();
        wait(30s);
        EXPECT_EQ(posts(before).size(), 2u);
        EXPECT_NE(kept_before, 0u);
        EXPECT_EQ(written(), kept_before) << "a store writes a new file in the item's place";
    }
};

TEST_F(rr_renumbering, each_stored_report_follows_its_service_to_the_handle_that_the_start_gives_it)
{
    expect_each_report_follows_its_service(false);
}

TEST_F(rr_renumbering, each_stored_report_follows_its_service_to_the_handle_that_a_later_update_gives_it)
{
    expect_each_report_follows_its_service(true);
}

/// Answers each upload with 200 before its post returns, while `at_once`.
class busy_client : public fake_http_client
{
public:
    bool post(const http_request& request, csw::base::shared_ptr<http_client_callback_interface> callback) override
    {
        const bool sent = fake_http_client::post(request, callback);
        if (sent && at_once)
            answer_request(request.messageId, 200);
        return sent;
    }

    bool at_once = false;
};

/// Keeps, at each post, the kept ids as they are stored then.
class ids_watching_client : public fake_http_client
{
public:
    bool post(const http_request& request, csw::base::shared_ptr<http_client_callback_interface> callback) override
    {
        std::string ids;
        reliable_data_storage::get_instance().retrieve(kept_ids, ids, UINT64_MAX);
        seen.push_back(ids);
        return fake_http_client::post(request, callback);
    }

    std::vector<std::string> seen;
};

// The moved file is posted as the start takes it up, before the start writes the files again: a crash then finds the
// files and their ids as the last life left them, and the next start moves them again.
TEST_F(rr_renumbering, while_a_start_moves_reports_the_kept_ids_stay_as_stored_until_it_writes_the_files)
{
    const auto watching = std::make_shared<ids_watching_client>();
    restart_numbered_anew(false, watching);
    ASSERT_EQ(watching->seen.size(), 1u);
    EXPECT_EQ(watching->seen[0], "7 urn:svc:7\n8 urn:svc:8\n9 urn:svc:9\n");
    std::string ids;
    EXPECT_EQ(reliable_data_storage::get_instance().retrieve(kept_ids, ids, UINT64_MAX),
              csw::base::retrieve_result::ok);
    EXPECT_EQ(ids, "7 urn:svc:8\n8 urn:svc:7\n");
}

// A file waits for its answer through a restart, with the kept ids as a store of an earlier version left them (none),
// as a start left them that stopped while it moved reports (the handle marked), or naming a service.
TEST_F(rr_renumbering, a_stored_file_follows_its_kept_id_and_without_one_its_handle_unless_the_services_were_renumbered)
{
    const struct
    {
        const char* ids;
        bool renumbered;
        bool restored;
        const char* minor = "2"; ///< the versions that the kept ids are stored with
        const char* major = "2";
    } cases[] = {{nullptr, false, true},
                 {nullptr, true, false},
                 {"7\n", false, false},
                 {"7 urn:svc:7\n", false, true},
                 {"7 urn:svc:gone\n", false, false},
                 {"7 urn:svc:7\n", true, true},
                 // Of another major version they are dropped, with a line; of another minor one they are read.
                 {"7 urn:svc:gone\n", false, true, "2", "3"},
                 {"7 urn:svc:7\n", true, false, "2", "1"},
                 {"7 urn:svc:gone\n", false, false, "7", "2"}};
    auto& storage = reliable_data_storage::get_instance();
    const capturing_log quiet(log_tag::ozu_rr, csw::logging::level::none);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.ids ? c.ids : "none") << c.renumbered);
        start();
        session("http://f/1");
        wait(15s);
        const std::size_t posted = http->requests().size();
        std::string written;
        EXPECT_EQ(storage.retrieve(kept_ids, written, UINT64_MAX), csw::base::retrieve_result::ok);
        EXPECT_EQ(written, "7 urn:svc:7\n8 urn:svc:8\n9 urn:svc:9\n");
        rr->shutdown();
        storage.remove(kept_ids);
        if (c.ids) {
            ASSERT_TRUE(storage.store(kept_ids, c.ids));
            restamp_versions(kept_ids, c.minor, c.major);
        }
        {
            const capturing_log log(log_tag::ozu_rr, csw::logging::level::error);
            rr->init();
            rr->start(c.renumbered ? corruption_set{corruptionDetectionEnum::service_discovery_corrupt}
                                   : corruption_set{});
            run();
            EXPECT_EQ(log.count(std::string("The kept service ids of the stored reception reports ") + kept_ids +
                                " are of major version " + c.major),
                      std::string(c.major) != "2" ? 1U : 0U);
        }
        EXPECT_EQ(http->requests().size() - posted, c.restored ? 1u : 0u);
        EXPECT_EQ(inside.retries().count(service) != 0 && !inside.retries().at(service).empty(), c.restored);
        rr->reset();
        storage.remove("reception_report_persistence", true);
    }
}

// The stored descriptions are lost, and the start that takes up the reports under their services' new handles is
// stopped by a crash before each of its writes and deletes, and after the last: from each of these states a start,
// whether or not it numbers the services anew again, finds each service's reports under its handle, and no other's.
// The services move along a chain, one of them gone, or round a ring.
TEST_F(rr_renumbering, a_crash_anywhere_in_a_start_that_moves_reports_loses_none_and_mixes_none)
{
    const struct
    {
        const char* name;
        std::map<std::int32_t, std::int32_t> now; ///< by new handle, the old handle of its service
    } cases[] = {{"8 to 7, 7 gone", {{7, 8}, {9, 9}}},
                 {"8 to 7, 9 to 8, 7 gone", {{7, 8}, {8, 9}}},
                 {"7 and 8 swap", {{7, 8}, {8, 7}, {9, 9}}},
                 {"round three", {{7, 9}, {8, 7}, {9, 8}}}};
    const auto announced = database->adps;
    const auto client = std::make_shared<busy_client>();
    access.http_client = client;
    const capturing_log quiet(log_tag::ozu_rr, csw::logging::level::none);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stored_then_numbered_anew(announced, c.now, *client);
        client->at_once = true;
        const std::vector<stored_state> states = crash_states();
        client->at_once = false;
        EXPECT_GE(states.size(), 2 + 2 * c.now.size()) << "a state before each write and delete";
        expect_each_state_holds_its_own(states, c.now);
        rr->shutdown();
    }
}

// The spare copy of a ring of moves cannot be written (the disk is full): the ring's reports stay in their stored
// files, reached under their services' new handles in this life, and a later change goes there too. From a crash
// anywhere in that start, and after it, a start finds each service's reports under its handle, once.
TEST_F(rr_renumbering, a_ring_whose_spare_copy_fails_keeps_each_report_in_its_stored_file_until_a_start_moves_it)
{
    const std::map<std::int32_t, std::int32_t> now{{7, 9}, {8, 7}, {9, 8}};
    const auto client = std::make_shared<busy_client>();
    access.http_client = client;
    const auto announced = database->adps;
    stored_then_numbered_anew(announced, now, *client);
    client->at_once = true;
    // The ring's spare is marked in the kept ids first; its copies follow, before the first write of a service.
    enum
    {
        before,
        copying,
        after
    } step = before;
    std::size_t unmoved = 0;
    const std::vector<stored_state> states = crash_states([&](std::string_view line) {
        unmoved +=
            line.find("move round a ring whose spare copy could not be written (error 28)") != std::string_view::npos;
        if (step == before && line.find("Storing the kept service ids") != std::string_view::npos) {
            step = copying;
            csw::base::file::set_write_fault(VKOSAL_ENOSPC);
        } else if (step == copying && line.find("Writing the stored reception reports") != std::string_view::npos) {
            step = after;
            csw::base::file::set_write_fault(0);
        }
    });
    client->at_once = false;
    ASSERT_EQ(step, after);
    EXPECT_EQ(unmoved, 1u);
    expect_each_holds_its_own(now);
    std::string ids;
    EXPECT_EQ(reliable_data_storage::get_instance().retrieve(kept_ids, ids, UINT64_MAX),
              csw::base::retrieve_result::ok);
    EXPECT_EQ(ids, "7 urn:svc:7\n8 urn:svc:8\n9 urn:svc:9\n") << "as stored, for the next start to move them";

    const capturing_log quiet(log_tag::ozu_rr, csw::logging::level::none);
    stopped_session(8, "http://f/late");
    restart(1s);
    EXPECT_NE(reports_of(8).find("http://f/late"), std::string::npos);
    expect_each_holds_its_own(now);
    expect_each_state_holds_its_own(states, now);
    rr->shutdown();
}

// Round a ring of moves the spare copy is written, and one service's new file cannot be opened (the process is out
// of descriptors for it), the first written or a later one: that service's reports stay in the file that they were
// read from, the others move on, and each report is found once, in this life, by a later start, and from a crash
// anywhere in that start.
TEST_F(rr_renumbering, a_ring_whose_write_fails_keeps_that_report_in_its_stored_file_until_a_start_moves_it)
{
    const std::map<std::int32_t, std::int32_t> now{{7, 9}, {8, 7}, {9, 8}};
    const auto client = std::make_shared<busy_client>();
    access.http_client = client;
    const auto announced = database->adps;
    // The ring is written from 7, then back from 9 to 8.
    for (const auto& [nth, handle] : {std::pair{1, 7}, std::pair{2, 9}, std::pair{3, 8}}) {
        SCOPED_TRACE(testing::Message() << "the write of " << handle << " fails");
        stored_then_numbered_anew(announced, now, *client);
        client->at_once = true;
        int writes_seen = 0;
        bool failing = false;
        std::size_t failed = 0;
        const std::string refused = "could not store the pending reports of service " + std::to_string(handle);
        const std::vector<stored_state> states = crash_states([&](std::string_view line) {
            failed += line.find(refused) != std::string_view::npos;
            const bool writes = line.find("Writing the stored reception reports of service") != std::string_view::npos;
            const bool stores = line.find("Storing the kept service ids") != std::string_view::npos;
            if (failing && (writes || stores)) {
                failing = false;
                csw::base::file::set_open_fault(0);
            }
            if (writes && ++writes_seen == nth) {
                failing = true;
                csw::base::file::set_open_fault(VKOSAL_EMFILE);
            }
        });
        csw::base::file::set_open_fault(0);
        client->at_once = false;
        EXPECT_EQ(failed, 1u);
        expect_each_holds_its_own(now);

        const capturing_log quiet(log_tag::ozu_rr, csw::logging::level::none);
        stopped_session(handle, "http://f/late");
        restart(1s);
        EXPECT_NE(reports_of(handle).find("http://f/late"), std::string::npos);
        expect_each_holds_its_own(now);
        restart(1s);
        expect_each_holds_its_own(now);
        expect_each_state_holds_its_own(states, now);
        rr->shutdown();
    }
}

// Round a ring of moves, alone or beside a plain move, the new files of one or more services cannot be opened, in any
// order of the ring's writes: each service's reports stay where they were read from, or in the ring's spare copy, and
// are found once, in this life, by a later start, and from a crash anywhere in that start.
TEST_F(rr_renumbering, a_ring_whose_writes_fail_in_any_number_keeps_each_report_once)
{
    const struct
    {
        const char* name;
        std::map<std::int32_t, std::int32_t> now; ///< by new handle, the old handle of its service
        std::set<std::int32_t> failing;           ///< the handles whose new files cannot be opened
    } cases[] = {{"two, the second", {{7, 8}, {8, 7}, {9, 9}}, {8}},
                 {"two beside a move, all", {{7, 8}, {8, 7}, {10, 9}}, {7, 8, 10}},
                 {"three, the first two", {{7, 9}, {8, 7}, {9, 8}}, {7, 9}},
                 {"three, all", {{7, 9}, {8, 7}, {9, 8}}, {7, 8, 9}}};
    const auto client = std::make_shared<busy_client>();
    access.http_client = client;
    const auto announced = database->adps;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stored_then_numbered_anew(announced, c.now, *client);
        client->at_once = true;
        std::set<std::int32_t> failed;
        const std::vector<stored_state> states = crash_states([&](std::string_view line) {
            constexpr std::string_view writes = "Writing the stored reception reports of service ";
            constexpr std::string_view refused = "could not store the pending reports of service ";
            if (const std::size_t at = line.find(refused); at != std::string_view::npos)
                failed.insert(std::atoi(std::string(line.substr(at + refused.size())).c_str()));
            if (line.find("Storing the kept service ids") != std::string_view::npos)
                csw::base::file::set_open_fault(0);
            if (const std::size_t at = line.find(writes); at != std::string_view::npos) {
                const std::int32_t handle = std::atoi(std::string(line.substr(at + writes.size())).c_str());
                csw::base::file::set_open_fault(c.failing.count(handle) != 0 ? std::uint32_t{VKOSAL_EMFILE} : 0);
            }
        });
        csw::base::file::set_open_fault(0);
        client->at_once = false;
        EXPECT_EQ(failed, c.failing);
        expect_each_holds_its_own_from_now_on(states, c.now);
    }
}

// The kept ids cannot be written while a start moves the reports (the disk is full for them), at every write of them
// or at one: no file is read as another service's and none is lost, in this life, by a later start, or from a crash
// anywhere in that start; a change in the life is found by the next start.
TEST_F(rr_renumbering, a_start_whose_kept_ids_cannot_be_written_moves_no_report_to_another_service)
{
    const struct
    {
        const char* name;
        std::map<std::int32_t, std::int32_t> now; ///< by new handle, the old handle of its service
    } cases[] = {{"8 to 7, 7 gone", {{7, 8}, {9, 9}}},
                 {"8 to 7, 9 to 8, 7 gone", {{7, 8}, {8, 9}}},
                 {"round three", {{7, 9}, {8, 7}, {9, 8}}}};
    const auto announced = database->adps;
    for (const auto& c : cases) {
        // 0: every write of the kept ids in the start fails; n: the n-th alone.
        for (std::size_t failing = 0;; ++failing) {
            SCOPED_TRACE(testing::Message() << c.name << ", failing " << failing);
            stored_then_numbered_anew(announced, c.now, *http);
            std::size_t writes = 0;
            csw::base::file::set_rename_hook([&](std::string_view to) {
                constexpr std::string_view ids = "/service_ids.dat";
                const bool refused = to.size() >= ids.size() && to.substr(to.size() - ids.size()) == ids &&
                                     (++writes == failing || failing == 0);
                csw::base::file::set_rename_fault(refused ? std::uint32_t{VKOSAL_ENOSPC} : 0);
            });
            const std::vector<stored_state> states = crash_states();
            csw::base::file::set_rename_hook({});
            csw::base::file::set_rename_fault(0);
            if (failing > writes)
                break;
            expect_each_holds_its_own_from_now_on(states, c.now);
        }
    }
}

// A file that moves to its service's new handle cannot be read at the start for a passing cause: it is kept, unmoved,
// under its name, and a service that holds that handle now, or takes it in the life, is stored under another. From a
// crash anywhere in that start, and from the stop that reads the file again, a start moves it, and so does the next.
TEST_F(rr_renumbering, a_moved_file_that_cannot_be_read_now_is_kept_for_a_later_start)
{
    const struct
    {
        const char* name;
        std::map<std::int32_t, std::int32_t> now; ///< by new handle, the old handle of its service
        bool joins;                               ///< a new service takes handle 8 in the life
    } cases[] = {{"8 to 7, 7 gone", {{7, 8}, {9, 9}}, true}, {"7 and 8 swap", {{7, 8}, {8, 7}, {9, 9}}, false}};
    const auto announced = database->adps;
    const auto two_starts = [&](const std::map<std::int32_t, std::int32_t>& now, bool joined) {
        for (const char* start : {"first", "second"}) {
            SCOPED_TRACE(start);
            rr->init();
            rr->start({});
            run();
            expect_each_holds_its_own(now);
            EXPECT_EQ(reports_of(8).find("http://f/new") != std::string::npos, joined);
            rr->shutdown();
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stored_then_numbered_anew(announced, c.now, *http);
        std::size_t kept = 0;
        csw::base::file::set_read_fault(VKOSAL_EIO, {"service_ids.dat", "service_7.dat", "service_7.dat.log",
                                                     "service_9.dat", "service_9.dat.log", ".mime"});
        const std::vector<stored_state> states = crash_states([&](std::string_view line) {
            kept += line.find("reception_report_persistence/service_8.dat of service 7 cannot be read now (error 5): "
                              "they are kept") != std::string_view::npos;
        });
        csw::base::file::set_read_fault(0);
        EXPECT_EQ(kept, 1u);
        EXPECT_EQ(reports_of(7).find("http://f/8"), std::string::npos);
        const capturing_log quiet(log_tag::ozu_rr, csw::logging::level::none);
        if (c.joins) {
            database->adps[8] = announced.at(8);
            database->ids[8] = "urn:svc:new";
            sd->notify(MONITOR_ADP_UPDATE);
            run();
            stopped_session(8, "http://f/new");
            wait(1s);
        }
        rr->shutdown();
        two_starts(c.now, c.joins);
        for (std::size_t n = 0; n < states.size(); ++n) {
            SCOPED_TRACE(testing::Message() << "state " << n);
            put_stored_files(states[n]);
            two_starts(c.now, false);
        }
    }
}

// A start takes the reports of 8 up under handle 7, and the whole write of their new file fails (the disk turns
// read-only for it): the file that holds them, with its log on the device, is kept for this life, and a service that
// takes handle 8 is stored under another. From a crash anywhere in that start, from a power loss after it, and from a
// later start, with the services numbered anew again or not, each service's reports are found under its handle, once.
TEST_F(rr_renumbering, a_moved_file_whose_new_write_fails_is_kept_until_a_start_moves_it)
{
    const struct
    {
        const char* name;
        std::map<std::int32_t, std::int32_t> now; ///< by new handle, the old handle of its service
    } cases[] = {{"8 to 7, 7 gone", {{7, 8}, {9, 9}}}, {"8 to 7, 9 to 8, 7 gone", {{7, 8}, {8, 9}}}};
    const auto announced = database->adps;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::power_loss loss;
        stored_then_numbered_anew(announced, c.now, *http);
        const capturing_log quiet(log_tag::ozu_rr, csw::logging::level::none);
        csw::base::file::set_rename_hook([](std::string_view to) {
            const std::string_view item = "/service_7.dat";
            const bool refused = to.size() >= item.size() && to.substr(to.size() - item.size()) == item;
            csw::base::file::set_rename_fault(refused ? std::uint32_t{VKOSAL_EROFS} : 0);
        });
        const std::vector<stored_state> states = crash_states();
        csw::base::file::set_rename_hook({});
        csw::base::file::set_rename_fault(0);
        expect_each_holds_its_own(c.now);
        rr->shutdown();
        const std::string kept = reliable_data_storage::path_of("reception_report_persistence/service_8.dat");
        const std::string kept_log =
            csw::base::file::map_path("reliable_data_storage.changes/reception_report_persistence/service_8.dat.log",
                                      csw::base::file::MOUNT_INTERNAL);
        ASSERT_TRUE(path_exists(kept_log)) << "its reports are in its log";
        ASSERT_TRUE(loss.cut({kept, kept_log}));
        for (const bool renumbered : {true, false}) {
            SCOPED_TRACE(renumbered ? "renumbered" : "as kept");
            rr->init();
            rr->start(renumbered ? corruption_set{corruptionDetectionEnum::service_discovery_corrupt}
                                 : corruption_set{});
            run();
            expect_each_holds_its_own(c.now);
            rr->shutdown();
        }
        expect_each_state_holds_its_own(states, c.now);
        rr->shutdown();
    }
}

// A start read a session's report of thousands of files, stored whole and with a log of the files added since, holding
// at once the whole stored file, a copy of each report in it, a copy of the log's record, a copy of each entry the
// record added, the report rebuilt from them, and a copy of that: four times the bytes stored, and more as a log's
// share grows. It holds now about twice what is stored at its height, and what it keeps is a copy of the report.
TEST_F(rr_persistence, a_start_holds_about_twice_what_a_report_and_its_log_store_at_its_height)
{
    const capturing_log quiet(log_tag::ozu_rr, csw::logging::level::none);
    procedure()->_offsetTime = 86'400;
    const std::string file = reliable_data_storage::path_of(stored_name);
    const std::string log = change_log::folder() + "/reception_report_persistence/service_7.dat.log";
    bool logged = false;
    for (const std::size_t files : {2048u, 4096u}) {
        SCOPED_TRACE(files);
        start();
        rr->startSession(service, 1);
        for (std::size_t n = 0; n < files; ++n) {
            std::string uri = "http://f/" + std::to_string(n) + '/';
            uri.resize(400, 'u');
            rr->fileReceivedEvent(service, uri, true, false, false, "", 1);
        }
        run();
        rr->stopSession(service, true, FDMNotificationInterface::no_requester);
        wait(1s);
        rr->shutdown();
        wait(1s);
        std::uint64_t stored = 0;
        ASSERT_EQ(csw::base::file::size(file, &stored), 0);
        std::uint64_t changes = 0;
        logged |= csw::base::file::size(log, &changes) == 0 && changes != 0;
        const std::size_t before = bytes_in_use();
        forget_peak_bytes();
        start();
        const std::size_t peak = peak_bytes() - before;
        const std::size_t held = bytes_in_use() - before;
        EXPECT_LT(peak, 5 * (stored + changes) / 2)
            << peak << " bytes at the height for " << stored << " stored and " << changes << " in the log";
        EXPECT_LT(held, 2 * (stored + changes)) << held << " bytes held";
        ASSERT_EQ(inside.queues().at(service).at(WAIT_OFFSET_EXPIRTY).size(), 1u);
        rr->shutdown();
        rr->reset();
        reliable_data_storage::get_instance().remove("reception_report_persistence", true);
    }
    EXPECT_TRUE(logged) << "one of the reports came back through its log";
}

TEST_F(rr_persistence, a_restart_of_four_times_the_services_and_files_costs_about_four_times_more)
{
    // Each service of the announcement keeps a file, a restart keeps the files of its services and deletes the others,
    // as those of services gone. Were each file looked for among the services, four times as many of both would cost
    // sixteen times more. Both counts are restarted in this process, so the machine's speed cancels out of the ratio.
    auto& storage = reliable_data_storage::get_instance();
    const capturing_log quiet(log_tag::ozu_rr, csw::logging::level::none);
    const std::string folder = reliable_data_storage::path_of("reception_report_persistence/");
    constexpr std::int32_t most = 1200;
    // One round of `count` services announced and no more: a start that deletes the files of any others, as of
    // services gone, and then the timed restart beside ten times as many files of services gone.
    const auto restart = [&](std::int32_t count) {
        for (std::int32_t h = 1; h <= most; ++h) {
            if (h <= count)
                *procedure(h) = *procedure();
            else if (h != service)
                database->adps.erase(h);
        }
        start();
        rr->shutdown();
        for (std::int32_t gone = 0; gone < 10 * count; ++gone)
            write_file(folder + "service_" + std::to_string(100'000 + gone) + ".dat", "x");
        const double begin = thread_processor_seconds();
        start();
        const double seconds = thread_processor_seconds() - begin;
        EXPECT_TRUE(storage.exists("reception_report_persistence/service_" + std::to_string(count) + ".dat"));
        EXPECT_FALSE(storage.exists("reception_report_persistence/service_" + std::to_string(count + 1) + ".dat"));
        EXPECT_FALSE(storage.exists("reception_report_persistence/service_100000.dat"));
        rr->shutdown();
        return seconds;
    };
    // The cheapest of two rounds of each, timed in turns, at one of three tries.
    const compared_costs costs = costs_within(
        10, 0, [&] { return restart(300); }, [&] { return restart(most); }, 2);
    EXPECT_TRUE(costs.within) << costs;
}

TEST_F(rr_persistence, services_written_in_turn_leave_no_record_behind)
{
    start();
    const std::size_t before = inside.unstored().size();
    for (std::int32_t other = 1000; other < 1200; ++other)
        inside.add_and_persist(other);
    EXPECT_EQ(inside.unstored().size(), before);
}

/// Reports of service 7 filled past the 16 MiB that its stored file may take, all waiting for their upload: `sessions`
/// sessions, each with one file of a URI of `uri_length` bytes, the first of `first_uri_length` unless that is 0. The
/// next start finds all but `left_out` of them.
struct overfull_reports
{
    const char* name;
    std::size_t sessions;
    std::size_t uri_length;
    std::size_t first_uri_length;
    std::size_t left_out;
};

class rr_overfull : public rr_persistence, public ::testing::WithParamInterface<overfull_reports>
{
protected:
    static std::size_t waiting(reception_reporting_access& state)
    {
        std::size_t reports = 0;
        for (const auto& queue : state.queues().at(service))
            reports += queue.size();
        return reports;
    }
};

TEST_P(rr_overfull, leaves_out_the_oldest_reports_once_and_the_rest_is_restored)
{
    const overfull_reports& shape = GetParam();
    start();
    capturing_log log(log_tag::ozu_rr, csw::logging::level::error);
    for (std::size_t index = 0; index < shape.sessions; ++index) {
        std::string uri = "http://f/" + std::to_string(index) + '/';
        uri.resize(
            std::max(uri.size(), index == 0 && shape.first_uri_length != 0 ? shape.first_uri_length : shape.uri_length),
            'u');
        session(uri, static_cast<std::uint32_t>(index + 1));
    }
    ASSERT_EQ(waiting(inside), shape.sessions);
    EXPECT_EQ(log.count("leave out"), shape.left_out == 0 ? 0u : 1u);
    EXPECT_EQ(inside.unstored().count(service), shape.left_out == 0 ? 0u : 1u);
    EXPECT_LE(stored().size(), std::size_t{16} << 20);

    // The next start of the middleware, a second later, with a component of its own.
    rr->shutdown();
    EXPECT_TRUE(inside.unstored().empty());
    wait(1s);
    const auto restarted = std::make_shared<reception_reporting>(&access, loop, &reports);
    restarted->init();
    restarted->start({});
    run();
    reception_reporting_access state(*restarted);
    EXPECT_EQ(log.count("are damaged"), 0u);
    EXPECT_EQ(waiting(state), shape.sessions - shape.left_out);
    restarted->shutdown();
}

// A report of a URI of 3.5 MiB takes a little more, and so four fit; a report of 5 MiB is larger than one document may
// be, and is left out alone; so is one of 17 MiB, larger than the file.
INSTANTIATE_TEST_SUITE_P(shapes, rr_overfull,
                         ::testing::Values(overfull_reports{"long_names", 5, std::size_t{7} << 19, 0, 1},
                                           overfull_reports{"one_long_record", 3, 10, std::size_t{5} << 20, 1},
                                           overfull_reports{"one_record_past_the_file", 2, 10, std::size_t{17} << 20,
                                                            1}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(rr_persistence, a_session_costs_a_few_records_from_empty_to_past_the_files_bound)
{
    // Past the file's 16 MiB, every session wrote the whole file: it left out the oldest reports, and the next session
    // passed the bound again. Reports of 600-byte URIs that wait a day for their offset pass it near 15,000.
    procedure()->_offsetTime = 86'400;
    start();
    capturing_log log(log_tag::ozu_rr, csw::logging::level::error);
    const std::size_t at_bound = expect_a_life_of_a_few_records(
        "reception reports",
        [this](std::size_t number) {
            std::string uri = "http://f/" + std::to_string(number) + '/';
            uri.resize(600, 'u');
            session(uri, static_cast<std::uint32_t>(number + 1));
        },
        [this] { return inside.stored_bytes_written(service); }, [this] { inside.persist(service); });
    EXPECT_EQ(log.count("leave out"), 1u) << "the life passed the file's bound";

    // Past the bound a record leaves the lowest numbers out of what the next start reads, and their reports wait still:
    // a cancel of a file of the oldest that has a number stores it again under that number.
    for (std::uint32_t more = 0; more < 2; ++more)
        session(std::string(600, 'm').replace(0, 9, "http://m/"), static_cast<std::uint32_t>(1'000'000 + more));
    const auto& waiting = inside.queues().at(service).at(WAIT_OFFSET_EXPIRTY);
    const auto numbered =
        std::find_if(waiting.begin(), waiting.end(), [](const auto& report) { return report->_stored_id != 0; });
    ASSERT_NE(numbered, waiting.end());
    std::string listed;
    (*numbered)->eachListedFileUri([&](const std::string& uri) { listed = uri; });
    const std::uint64_t before = inside.stored_bytes_written(service);
    schedule->file_subscribers.begin()->second.subscriber->deleteFile(service, listed);
    wait(1s);
    EXPECT_GT(inside.stored_bytes_written(service), before);
    EXPECT_EQ(log.count("hold no report"), 0u);

    // The next start reads the file and its log within their bounds, and finds about as many reports as fit.
    restart(1s);
    EXPECT_EQ(log.count("damaged"), 0u);
    EXPECT_LE(stored().size(), std::size_t{16} << 20);
    const std::size_t restored = inside.queues().at(service).at(WAIT_OFFSET_EXPIRTY).size();
    EXPECT_LE(restored, at_bound + at_bound / 20);
    EXPECT_GE(restored, at_bound - at_bound / 20);
}

TEST_F(rr_persistence, each_waiting_file_keeps_its_name_and_file_through_any_order_of_posts_answers_and_restarts)
{
    // Seeded random windows, answers of every kind, waits and restarts. Each file that waits is held by one record of
    // its own name and is still on disk, so that a new report file never takes the name of one that a restart posts
    // again; at the end, with every post answered, no record, no file and no pending activity is left.
    const capturing_log quiet(log_tag::ozu_rr, csw::logging::level::none);
    parameters.setHTTPRetryAttempts(2);
    parameters.setHTTPRetryPeriod(3);
    std::mt19937 random(11);
    start();
    std::set<std::string> posted;
    const auto check = [&](int step) {
        std::set<std::string> held;
        for (const auto& [id, records] : inside.retries()) {
            for (const retry_info& record : records) {
                EXPECT_TRUE(held.insert(record.fileName).second) << step << ": two records of " << record.fileName;
                EXPECT_TRUE(path_exists(csw::base::file::map_path(record.fileName, csw::base::file::MOUNT_INTERNAL)))
                    << step << ": the file of " << record.fileName << " is gone";
                posted.insert(record.fileName);
            }
        }
    };
    // The posts that records wait on; the others wait for a retry's timer.
    const auto posts_out = [&] {
        std::vector<std::uint32_t> out;
        for (const auto& [id, records] : inside.retries()) {
            for (const retry_info& record : records) {
                if (record.messageId != 0)
                    out.push_back(record.messageId);
            }
        }
        return out;
    };
    const std::uint32_t statuses[] = {200, 503, 500, 408};
    for (int step = 0; step < 300 && !HasFailure(); ++step) {
        const std::uint32_t choice = random() % 6;
        if (choice < 2) {
            session("http://f/" + std::to_string(step));
            wait(15s);
        } else if (choice == 2) {
            const std::vector<std::uint32_t> out = posts_out();
            if (!out.empty())
                http->answer_request(out[random() % out.size()], statuses[random() % 4]);
            run();
        } else if (choice == 3) {
            wait(std::chrono::seconds(random() % 5));
        } else if (choice == 4) {
            restart(std::chrono::seconds(1 + random() % 3));
        } else {
            run();
        }
        check(step);
    }
    for (int round = 0; round < 100 && !inside.retries().empty(); ++round) {
        for (const std::uint32_t messageId : posts_out())
            http->answer_request(messageId, 200);
        run();
        wait(5s);
    }
    check(-1);
    EXPECT_TRUE(inside.retries().empty());
    EXPECT_TRUE(inside.is_idle());
    for (const std::string& name : posted)
        EXPECT_FALSE(path_exists(csw::base::file::map_path(name, csw::base::file::MOUNT_INTERNAL))) << name;
}

TEST_F(rr_persistence, a_crash_right_after_a_post_or_an_update_restores_what_a_whole_write_would_have_stored)
{
    // A window's post, the post of a report due at a start, a report file that cannot be written and an ADP of the
    // service each append what they change to the service's log, no longer writing its file whole. The middleware
    // stops without its shutdown right after each: the next start restores what it would have from the whole file
    // written then, each report waiting or in the file that waits for its answer or retry, never both.
    const capturing_log quiet(log_tag::ozu_rr, csw::logging::level::none);
    parameters.setHTTPRetryAttempts(3);
    parameters.setHTTPRetryPeriod(600);
    // By queue, the files that each waiting report lists; then those of each report file that waits.
    const auto restored = [&] {
        std::vector<std::string> held;
        const auto listed = [](const std::string& text) {
            std::string files;
            for (const char* file : {"http://f/1<", "http://f/2<"})
                files += text.find(file) != std::string::npos ? file : "";
            return files;
        };
        for (const auto& queue : inside.queues().at(service)) {
            held.emplace_back("queue");
            for (const auto& report : queue)
                held.push_back(listed(report->createXmlString().second));
        }
        held.emplace_back("files");
        if (const auto records = inside.retries().find(service); records != inside.retries().end()) {
            for (const retry_info& record : records->second)
                held.push_back(
                    listed(read_file(csw::base::file::map_path(record.fileName, csw::base::file::MOUNT_INTERNAL))));
        }
        return held;
    };
    const auto restart_from = [&](const stored_state& state) {
        rr->shutdown();
        put_stored_files(state);
        start();
        return restored();
    };
    // A crash now, against one after a whole write of the service now, each started a second later; the life goes
    // on from the crash.
    const auto crash = [&] {
        const stored_state left = stored_files();
        inside.persist(service);
        const stored_state written = stored_files();
        clock.advance(1s);
        const std::vector<std::string> whole = restart_from(written);
        const std::vector<std::string> logged = restart_from(left);
        EXPECT_EQ(logged, whole);
        return logged;
    };
    // A back-off long enough that a report still waits at the start after a crash.
    procedure()->_randomTimePeriod = 1000;
    const auto until = [&](const std::function<bool()>& done) {
        for (int second = 0; second < 1100 && !done(); ++second)
            wait(1s);
        return done();
    };
    start();
    session("http://f/1");
    ASSERT_TRUE(until([&] { return http->requests().size() == 1; }));
    session("http://f/2", 2);
    // The window's post: its report is out, in its file; the next window's report waits for its offset.
    const std::vector<std::string> posted_and_waiting{"queue", "queue", "http://f/2<", "queue", "files", "http://f/1<"};
    EXPECT_EQ(crash(), posted_and_waiting);

    // An ADP of the service, of the same procedure and of another offset, changes nothing stored.
    const auto named = std::make_shared<const sd_notice::service_set>(sd_notice::service_set{service});
    for (const std::uint64_t offset : {10, 12}) {
        SCOPED_TRACE(offset);
        procedure()->_offsetTime = offset;
        const std::uint64_t before = inside.stored_bytes_written(service);
        sd->notify(sd_notice(MONITOR_ADP_UPDATE, named));
        run();
        EXPECT_EQ(inside.stored_bytes_written(service), before);
        EXPECT_EQ(crash(), posted_and_waiting);
    }

    // The next window's file cannot be written: its report waits for the next upload.
    std::vector<std::uint32_t> out;
    for (const auto& request : http->requests())
        out.push_back(request.messageId);
    for (const std::uint32_t messageId : out)
        http->answer_request(messageId, 200);
    run();
    ASSERT_EQ(inside.retries().count(service), 0u);
    const std::string folder = csw::base::file::map_path("reception_report", csw::base::file::MOUNT_INTERNAL);
    std::filesystem::remove_all(folder);
    write_file(folder, "x");
    const std::size_t sent = http->requests().size();
    ASSERT_TRUE(until([&] { return inside.queues().at(service).at(WAIT_UPLOAD).size() == 1; }));
    EXPECT_EQ(http->requests().size(), sent);
    const std::vector<std::string> kept = crash();
    EXPECT_EQ(std::count(kept.begin(), kept.end(), "http://f/2<"), 1);

    // A report due at a start whose file cannot be written waits for the next upload too; once its file can be
    // written, the start's upload posts it.
    session("http://f/1", 3);
    wait(1009s);
    crash();
    csw::base::file::remove(folder);
    EXPECT_EQ(crash(), (std::vector<std::string>{"queue", "queue", "queue", "files", "http://f/1<"}));
    EXPECT_EQ(http->requests().size(), sent + 2) << "posted by the start after the whole write and after the crash";
}

/// Service 7 with a day-long reporting window, sampled every 10 s, that holds `sessions` closed sessions' reports.
class rr_held_window : public rr_persistence
{
protected:
    static constexpr char change_log_name[] =
        "reliable_data_storage.changes/reception_report_persistence/service_7.dat.log";

    /// Started at the first fill; a later one adds sessions up to `sessions`.
    void fill(std::size_t sessions)
    {
        if (filled == 0) {
            procedure()->_offsetTime = 86'400;
            auto qoe = std::make_shared<sdpQoeMetrics>();
            qoe->metricList = {"OBJECT_LOSS"};
            qoe->resolution = 10;
            database->metrics[service] = qoe;
            start();
        }
        for (; filled < sessions; ++filled) {
            std::string uri = "http://f/" + std::to_string(filled) + '/';
            uri.resize(200, 'u');
            session(uri, static_cast<std::uint32_t>(filled + 1));
        }
    }

    std::size_t filled = 0;

    /// How many of the reports that the next start reads name `uri`.
    std::ptrdiff_t next_start_holds(const std::string& uri)
    {
        const auto read = inside.read_stored(service);
        return std::count_if(read.begin(), read.end(),
                             [&](const std::string& each) { return each.find(uri) != std::string::npos; });
    }

    std::size_t waiting(reception_reporting_access& state)
    {
        return state.queues().at(service).at(WAIT_OFFSET_EXPIRTY).size();
    }

    /// The bytes that `event` has the service's stores write.
    template <class Event>
    std::uint64_t written_by(Event event)
    {
        const std::uint64_t before = inside.stored_bytes_written(service);
        event();
        return inside.stored_bytes_written(service) - before;
    }
};

TEST_F(rr_held_window, a_session_writes_what_it_changes_however_many_reports_wait)
{
    // Each session's stop, start and sampling wrote the whole file of every report that waits: a day of sessions
    // cost the square of what it held.
    constexpr std::size_t sessions = 600;
    fill(sessions);
    inside.persist(service);
    const std::size_t whole = stored().size();
    ASSERT_GT(whole, std::size_t{256} << 10);
    const struct
    {
        const char* event;
        std::uint64_t bytes;
    } costs[] = {
        {"start", written_by([&] { rr->startSession(service, 1000); })},
        {"sampling", written_by([&] { wait(10s); })},
        {"stop", written_by([&] { rr->stopSession(service, true, FDMNotificationInterface::no_requester); })},
    };
    for (const auto& cost : costs) {
        SCOPED_TRACE(cost.event);
        EXPECT_GT(cost.bytes, 0u) << "every change is stored when its call returns";
        EXPECT_LT(cost.bytes, 4096u) << "of a stored file of " << whole << " bytes";
    }

    // The next start finds every report, the last session's with them.
    restart(1s);
    EXPECT_EQ(waiting(inside), sessions + 1);
}

TEST_F(rr_held_window, an_adp_update_rewrites_no_stored_file_whose_bytes_it_leaves_as_they_are)
{
    // Every ADP update wrote each service's file and began its log anew, each synced to the device, though neither
    // changed: an update of every service cost a few synced writes for each one held.
    fill(3);
    inside.persist(service);
    const auto inode = [](const std::string& name) {
        struct stat status = {};
        return ::stat(name.c_str(), &status) == 0 ? status.st_ino : 0;
    };
    const std::string file = reliable_data_storage::path_of(stored_name);
    const std::string log_path = csw::base::file::map_path(change_log_name, csw::base::file::MOUNT_INTERNAL);
    const auto file_at = inode(file);
    const auto log_at = inode(log_path);
    ASSERT_NE(file_at, 0u);
    ASSERT_NE(log_at, 0u);
    // Where no draft can be opened, as in a process out of descriptors, a store of the very bytes stored is no failed
    // store either: it tells nothing.
    {
        const capturing_log log;
        csw::base::file::set_open_fault(VKOSAL_EMFILE);
        inside.persist(service);
        csw::base::file::set_open_fault(0);
        EXPECT_FALSE(log.contains("could not"));
    }
    const auto named = std::make_shared<const sd_notice::service_set>(sd_notice::service_set{service});
    const auto every = [&] {
        sd->notify(MONITOR_ADP_UPDATE);
        run();
    };
    const auto one = [&] {
        sd->notify(sd_notice(MONITOR_ADP_UPDATE, named));
        run();
    };
    EXPECT_EQ(written_by(every), 0u);
    EXPECT_EQ(written_by(one), 0u);
    EXPECT_EQ(inode(file), file_at) << "a store renames a new file into the item's place";
    EXPECT_EQ(inode(log_path), log_at);

    // A change goes to the log that follows the file before its call returns: an update after it, which changes
    // nothing that the service stores, writes neither the file nor the log again.
    rr->startSession(service, 10);
    run();
    EXPECT_EQ(written_by(every), 0u);
    rr->stopSession(service, true, FDMNotificationInterface::no_requester);
    run();
    EXPECT_EQ(written_by(one), 0u);
    EXPECT_EQ(inode(file), file_at);
    restart(1s);
    EXPECT_EQ(waiting(inside), 4u);
}

TEST_F(rr_held_window, an_adp_update_writes_again_a_stored_file_removed_or_replaced_since_its_last_write)
{
    // The update took a file of the same bytes as its last write for the file on the device, without looking: one
    // removed or replaced from outside in the life stayed so until the service's next change, and a restart before it
    // lost the reports.
    for (const char* damage : {"removed", "replaced"}) {
        SCOPED_TRACE(damage);
        filled = 0;
        fill(3);
        inside.persist(service);
        if (std::string(damage) == "removed")
            ASSERT_TRUE(reliable_data_storage::get_instance().remove(stored_name));
        else
            ASSERT_TRUE(reliable_data_storage::get_instance().store(stored_name, fresh_payload()));
        sd->notify(MONITOR_ADP_UPDATE);
        run();
        restart(1s);
        EXPECT_EQ(waiting(inside), 3u);
        rr->reset();
        reliable_data_storage::get_instance().remove(stored_name);
    }
}

TEST_F(rr_held_window, a_start_writes_only_what_its_restore_changes)
{
    // Each start wrote every restored service's whole file again and began its log anew, each synced to the device:
    // a start cost a synced write of all that it read, though it changed nothing.
    const auto inode = [](const std::string& name) {
        struct stat status = {};
        return ::stat(name.c_str(), &status) == 0 ? status.st_ino : 0;
    };
    const std::string file = reliable_data_storage::path_of(stored_name);
    const std::string log_path = csw::base::file::map_path(change_log_name, csw::base::file::MOUNT_INTERNAL);
    // One window's first session, then, half a day later, 300 more.
    fill(1);
    wait(43'200s);
    fill(301);
    rr->shutdown();
    const std::string log_before = read_file(log_path);
    const auto file_at = inode(file);
    ASSERT_NE(file_at, 0u);
    ASSERT_FALSE(log_before.empty());

    wait(1s);
    start();
    EXPECT_EQ(waiting(inside), 301u);
    EXPECT_EQ(inside.stored_bytes_written(service), 0u) << "nothing changed";
    EXPECT_EQ(inode(file), file_at);
    EXPECT_EQ(read_file(log_path), log_before);
    // The log goes on where it stood.
    EXPECT_LT(written_by([&] { session("http://f/after", 1000); }), 4096u);
    rr->shutdown();
    const std::string log_stopped = read_file(log_path);

    // Past the first session's window and back-off, less than a day after the others: the start drops that report
    // alone, in one record of the log, and keeps the file.
    wait(43'210s);
    start();
    EXPECT_EQ(waiting(inside), 301u);
    const std::uint64_t whole = stored().size();
    const std::uint64_t written = inside.stored_bytes_written(service);
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, 4096u) << "of a stored file of " << whole << " bytes";
    EXPECT_EQ(inode(file), file_at);
    rr->shutdown();
    const std::string file_bytes = read_file(file);
    const std::string log_after = read_file(log_path);
    ASSERT_GT(log_after.size(), log_stopped.size());

    // A power loss that cuts the start's record leaves the store before it, which the next start sorts alike; the
    // whole record gives the store after it.
    for (const std::size_t cut : {std::size_t{0}, std::size_t{9}, log_after.size() - log_stopped.size() - 9}) {
        SCOPED_TRACE(cut);
        write_file(file, file_bytes);
        write_file(log_path, log_after.substr(0, log_after.size() - cut));
        const capturing_log quiet(log_tag::ozu_rr, csw::logging::level::none);
        start();
        EXPECT_EQ(waiting(inside), 301u);
        bool first = false;
        for (const auto& report : inside.queues().at(service).at(WAIT_OFFSET_EXPIRTY))
            first = first || report->createXmlString().second.find("http://f/0/") != std::string::npos;
        EXPECT_FALSE(first);
        rr->shutdown();
    }
}

TEST_F(rr_held_window, a_start_that_cannot_write_the_file_whole_or_found_no_log_keeps_its_changes_for_a_kill)
{
    // A start takes up the file and the log that it read before it writes anything, as the stores wait for the end of
    // the load: the log goes on where it stood while the file cannot be renamed into place, and a log begun anew names
    // the file on disk, which is the one read. The changes of that life are read back as a kill leaves the files.
    const std::string log_path = csw::base::file::map_path(change_log_name, csw::base::file::MOUNT_INTERNAL);
    fill(2);
    inside.persist(service);
    session("http://f/logged", 3);
    rr->shutdown();
    const struct
    {
        const char* what;
        bool log_removed;
        std::uint32_t fault;
    } starts[] = {{"the file cannot be renamed into place", false, VKOSAL_EROFS}, {"no log", true, 0}};
    std::uint32_t index = 10;
    for (const auto& each : starts) {
        SCOPED_TRACE(each.what);
        if (each.log_removed) {
            ASSERT_TRUE(std::filesystem::remove(log_path));
        }
        const capturing_log quiet(log_tag::ozu_rr, csw::logging::level::none);
        csw::base::file::set_rename_fault(each.fault);
        wait(1s);
        start();
        const std::string uri = "http://f/after/" + std::to_string(index);
        session(uri, ++index);
        csw::base::file::set_rename_fault(0);
        EXPECT_EQ(next_start_holds("http://f/logged"), each.log_removed ? 0 : 1);
        EXPECT_EQ(next_start_holds(uri), 1);
        rr->shutdown();
    }
}

TEST_F(rr_held_window, a_power_loss_after_a_start_keeps_the_reports_of_the_log_that_it_took_up)
{
    // A start that takes up the file and its log writes nothing, and the last life's appends to the log were not
    // synced: the log is, once, so that a power loss after the start takes back no report that it restored. Where the
    // log cannot be synced, the start writes the file whole.
    const std::string log_path = csw::base::file::map_path(change_log_name, csw::base::file::MOUNT_INTERNAL);
    const std::string file = reliable_data_storage::path_of(stored_name);
    std::uint32_t index = 10;
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "the log's sync fails" : "the log syncs");
        const std::string uri = "http://f/logged/" + std::to_string(index);
        test::power_loss loss;
        fill(2);
        inside.persist(service);
        session(uri, ++index);
        rr->shutdown();
        wait(1s);
        {
            const capturing_log errors(log_tag::ozu_rr, csw::logging::level::error);
            csw::base::file::set_sync_fault(failing ? std::uint32_t{VKOSAL_EIO} : 0U, {"service_7.dat.log"});
            start();
            csw::base::file::set_sync_fault(0);
            EXPECT_EQ(errors.count("The log of changes " + log_path + " could not be synced to the device (error 5)"),
                      failing ? 1U : 0U);
        }
        ASSERT_TRUE(loss.cut({file, log_path}));
        EXPECT_EQ(next_start_holds(uri), 1);
        rr->shutdown();
        start();
    }
}

TEST_F(rr_held_window, a_power_loss_after_a_start_that_cannot_write_a_file_whole_keeps_what_it_restored)
{
    // A start that read the log cut within a record writes the file whole; where that write fails, the records kept
    // before the damage, whose reports the start restored, reach the device all the same.
    const std::string log_path = csw::base::file::map_path(change_log_name, csw::base::file::MOUNT_INTERNAL);
    const std::string file = reliable_data_storage::path_of(stored_name);
    test::power_loss loss;
    fill(2);
    inside.persist(service);
    session("http://f/logged", 3);
    rr->shutdown();
    wait(1s);
    std::ofstream(log_path, std::ios::app) << "torn"; // the first bytes of a record, as a crash in its append leaves
    {
        const capturing_log quiet(log_tag::ozu_rr, csw::logging::level::none);
        csw::base::file::set_rename_fault(VKOSAL_EROFS);
        start();
        csw::base::file::set_rename_fault(0);
    }
    ASSERT_TRUE(loss.cut({file, log_path}));
    EXPECT_EQ(next_start_holds("http://f/logged"), 1);
    rr->shutdown();
}

TEST_F(rr_held_window, a_start_whose_log_cannot_be_synced_nor_its_file_written_whole_keeps_what_it_read)
{
    // Where the log cannot be synced, the start writes the file whole; where that fails too, the file and the log
    // stay as they were, and the next start reads the same reports.
    const std::string log_path = csw::base::file::map_path(change_log_name, csw::base::file::MOUNT_INTERNAL);
    fill(2);
    inside.persist(service);
    session("http://f/logged", 3);
    rr->shutdown();
    wait(1s);
    {
        const capturing_log quiet(log_tag::ozu_rr, csw::logging::level::none);
        csw::base::file::set_sync_fault(VKOSAL_EIO, {"service_7.dat.log"});
        csw::base::file::set_rename_fault(VKOSAL_EROFS);
        start();
        session("http://f/after", 4);
        csw::base::file::set_sync_fault(0);
        csw::base::file::set_rename_fault(0);
    }
    EXPECT_EQ(next_start_holds("http://f/logged"), 1);
    rr->shutdown();
}

TEST_F(rr_held_window, a_start_that_finds_a_link_in_the_place_of_its_log_keeps_the_reports_it_read)
{
    // A link in the log's place is no log of the storage: the start does not go on with it. What it read through it
    // is stored with the file whole, and the link moved aside, so that the next start reads the same reports.
    const std::string log_path = csw::base::file::map_path(change_log_name, csw::base::file::MOUNT_INTERNAL);
    fill(2);
    inside.persist(service);
    session("http://f/logged", 3);
    rr->shutdown();
    const std::string target = (std::filesystem::temp_directory_path() / "rr_log_target").string();
    const std::string log = read_file(log_path);
    write_file(target, log);
    ASSERT_TRUE(std::filesystem::remove(log_path));
    std::filesystem::create_symlink(target, log_path);
    {
        const capturing_log lines(log_tag::ozu_rr, csw::logging::level::error);
        start();
        EXPECT_EQ(lines.count("is moved aside to " + log_path + ".aside"), 1U);
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(log_path)));
    EXPECT_EQ(read_file(target), log);
    EXPECT_EQ(next_start_holds("http://f/logged"), 1);
    std::filesystem::remove(target);
}

TEST_F(rr_held_window, a_session_stop_costs_the_same_however_many_reports_wait)
{
    // Each stop walked every report of the service for the marks that only a start after a restart sets: a day of
    // sessions cost the square of what it held.
    const auto cheapest_stops = [&](unsigned sessions) {
        fill(sessions);
        double cheapest = 1e9;
        for (int round = 0; round < 3; ++round) {
            double spent = 0;
            for (int stop = 0; stop < 64; ++stop) {
                rr->startSession(service, static_cast<std::uint32_t>(++filled));
                run();
                const double begin = thread_processor_seconds();
                rr->stopSession(service, true, FDMNotificationInterface::no_requester);
                spent += thread_processor_seconds() - begin;
                run();
            }
            cheapest = std::min(cheapest, spent);
        }
        EXPECT_EQ(waiting(inside), filled);
        return cheapest;
    };
    // The walk of 8,192 reports at each of 64 stops costs some 15 ms here, far past the floor for a busy machine. The
    // reports held only grow, so the larger count is timed after the smaller: again, twice at most, if it seems to
    // grow, with the reports of its extra stops held beside it.
    EXPECT_EQ(first_growing_size({1'024, 8'192}, 0.003, cheapest_stops), "");
}

TEST_F(rr_held_window, a_second_stop_of_a_session_not_sampled_in_stores_nothing)
{
    // Each app of a shared service sends its own stop. Where the window was not sampled in, the first stop drops the
    // session's report; the second found no running report and was taken for the stop of a session that had run
    // across a restart: it wrote the whole file, and an opt-out ended the session and logged a restart that never was.
    constexpr std::size_t sessions = 2'000;
    fill(sessions);
    procedure()->_samplePercentage = 0;
    inside.decisions().at(service).decisionTime = 0; // the next stop draws the window's decision
    for (const bool optIn : {true, false}) {
        SCOPED_TRACE(optIn);
        rr->startSession(service, static_cast<std::uint32_t>(++filled));
        run();
        rr->stopSession(service, true, FDMNotificationInterface::no_requester);
        run();
        ASSERT_FALSE(inside.decisions().at(service).shouldCollect);
        ASSERT_TRUE(inside.queues().at(service).at(ACTIVE_REPORT).empty());
        capturing_log log(log_tag::ozu_rr, csw::logging::level::debug);
        EXPECT_EQ(written_by([&] { rr->stopSession(service, optIn, FDMNotificationInterface::no_requester); }), 0u);
        run();
        EXPECT_EQ(log.count("there is no active queue"), 1u);
        EXPECT_EQ(log.count("ran across the restart"), 0u);
        EXPECT_TRUE(inside.decisions().at(service).sessionActive);
        EXPECT_EQ(waiting(inside), sessions);
    }
}

TEST_F(rr_held_window, a_record_cut_short_is_dropped_with_one_line_and_the_others_are_kept)
{
    fill(2);
    inside.persist(service);
    session("http://f/kept", 3);
    rr->startSession(service, 4);
    rr->shutdown();
    // A stop in the middle of the last record: the start's.
    const std::string path = csw::base::file::map_path(change_log_name, csw::base::file::MOUNT_INTERNAL);
    const std::string log_bytes = read_file(path);
    write_file(path, log_bytes.substr(0, log_bytes.size() - 5));
    capturing_log log(log_tag::ozu_rr, csw::logging::level::error);
    wait(1s);
    start();
    EXPECT_EQ(log.count("log of changes"), 1u);
    EXPECT_EQ(waiting(inside), 3u);
    EXPECT_TRUE(inside.queues().at(service).at(ACTIVE_REPORT).empty());
    bool kept = false;
    for (const auto& report : inside.queues().at(service).at(WAIT_OFFSET_EXPIRTY))
        kept = kept || report->createXmlString().second.find("http://f/kept") != std::string::npos;
    EXPECT_TRUE(kept);
}

/// One session of service 7 that has run long, its report listing 300 files of 400-byte URIs, sampled every 10 s.
class rr_long_session : public rr_held_window
{
protected:
    rr_long_session()
    {
        fill(0);
        rr->startSession(service, 1);
        for (std::size_t n = 0; n < 300; ++n)
            received(n);
    }

    static std::string uri_of(std::size_t n)
    {
        std::string uri = "http://f/" + std::to_string(n) + '/';
        uri.resize(400, 'u');
        return uri;
    }
    void received(std::size_t n)
    {
        rr->fileReceivedEvent(service, uri_of(n), true, false, false, "", 1);
        run();
    }
    void cancelled(std::size_t n)
    {
        schedule->file_subscribers.begin()->second.subscriber->deleteFile(service, uri_of(n));
        run();
    }
};

TEST_F(rr_long_session, a_log_of_what_changed_in_a_report_replays_to_what_its_whole_write_stores)
{
    // A file or a sampling of a long session stored the session's whole report again: the log's record, larger than
    // the stored file, sent every store to a whole write of it.
    // Each ends as its last store is made: a running session's report is stored with its stop time at that store.
    const auto stored_soon = [&] { wait(1s); };
    const struct
    {
        const char* change;
        std::size_t stores;
        std::function<void()> made;
    } cases[] = {
        {"a file received", 1,
         [&] {
             received(300);
             stored_soon();
         }},
        {"a sampling", 1,
         [&] {
             // Up to the next, a second at a time.
             const std::uint64_t before = inside.stored_bytes_written(service);
             for (int second = 0; second < 10 && inside.stored_bytes_written(service) == before; ++second)
                 wait(1s);
         }},
        {"a file cancelled", 1,
         [&] {
             cancelled(7);
             stored_soon();
         }},
        {"a file cancelled, then received again", 2,
         [&] {
             cancelled(8);
             stored_soon();
             received(8);
             stored_soon();
         }},
        {"a file received, then cancelled", 2,
         [&] {
             received(301);
             stored_soon();
             cancelled(301);
             stored_soon();
         }},
        {"files, samplings and cancels in turn", 36 + 4,
         [&] {
             for (std::size_t n = 302; n < 320; ++n) {
                 received(n);
                 stored_soon();
                 cancelled(n - 290);
                 stored_soon();
             }
         }},
        {"the session's stop", 1, [&] { rr->stopSession(service, true, FDMNotificationInterface::no_requester); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        inside.persist(service);
        const std::uint64_t whole = stored().size();
        const std::uint64_t bytes = written_by(c.made);
        EXPECT_GT(bytes, 0u);
        EXPECT_LT(bytes, c.stores * 2048) << "of a stored file of " << whole << " bytes";
        // As a start after a kill reads it, the file and its log.
        const std::string replayed = next_start_reads();
        inside.persist(service);
        const std::string whole_write = next_start_reads();
        const auto differ = std::mismatch(replayed.begin(), replayed.end(), whole_write.begin(), whole_write.end());
        EXPECT_TRUE(replayed == whole_write)
            << replayed.size() << " bytes against " << whole_write.size() << ", apart from "
            << differ.first - replayed.begin() << ": " << replayed.substr(differ.first - replayed.begin(), 80);
    }
}

TEST_F(rr_long_session, a_log_record_of_whole_reports_still_replays)
{
    // A record as the logs held them before they told what changed: each report that changed in its whole form.
    inside.persist(service);
    const auto& report = inside.queues().at(service).at(ACTIVE_REPORT).back();
    report->addStarFileUri(uri_of(300), true, false, "");
    const std::string form = report->packed();
    const reporting_decision& decision = inside.decisions().at(service);
    std::string record;
    csw::base::record_writer(record)
        .u64(1)
        .u8(decision.shouldCollect)
        .u64(decision.decisionTime)
        .u64(decision.lastStopTime)
        .u8(decision.sessionActive)
        .u8(decision.offsetTimerPending)
        .u64(1)
        .u64(1)
        .u8(ACTIVE_REPORT)
        .bytes(form)
        .u64(0)
        .u64(0);
    change_log log(nullptr);
    log.set_table_name(stored_name);
    ASSERT_TRUE(log.restart(reliable_data_storage::compute_md5(stored())));
    ASSERT_TRUE(log.append(record));
    EXPECT_EQ(next_start_reads(), form);
}

/// Windows of service 7 posted in turn, a cancel between the first two having found the service's reports by their
/// files while none waited.
class rr_sent_windows : public rr_persistence
{
protected:
    void cancel(const char* uri)
    {
        schedule->file_subscribers.begin()->second.subscriber->deleteFile(service, uri);
        run();
    }
    void posted(std::size_t posts)
    {
        for (int i = 0; i < 20 && http->requests().size() < posts; ++i)
            wait(5s);
        ASSERT_EQ(http->requests().size(), posts);
    }
    std::size_t held()
    {
        std::size_t reports = 0;
        for (const auto& queue : inside.queues().at(service))
            reports += queue.size();
        return reports;
    }
    /// Two windows sent, the second's report listing "http://f/a".
    void sent_twice()
    {
        start();
        session("http://f/zero", 1);
        posted(1);
        cancel("http://f/none");
        session("http://f/a", 2);
        posted(2);
        ASSERT_EQ(held(), 0u);
    }
    /// What the next start reads after a kill now is what a whole write of the service stores.
    void expect_replay_of_what_is_held()
    {
        const std::string replayed = next_start_reads();
        inside.persist(service);
        const std::string whole_write = next_start_reads();
        EXPECT_TRUE(replayed == whole_write) << replayed.size() << " bytes against " << whole_write.size();
    }
};

TEST_F(rr_sent_windows, a_cancel_of_a_file_that_a_sent_report_listed_stores_nothing)
{
    sent_twice();
    const std::string before = next_start_reads();
    capturing_log log(log_tag::ozu_rr, csw::logging::level::info);
    cancel("http://f/a");
    EXPECT_EQ(log.count("file removed"), 0u);
    EXPECT_TRUE(next_start_reads() == before) << "the cancel stored a report that the service no longer holds";
    expect_replay_of_what_is_held();
    restart(1s);
    EXPECT_EQ(held(), 0u);
}

TEST_F(rr_sent_windows, a_cancel_of_a_file_that_a_sent_report_listed_leaves_the_report_that_took_its_number)
{
    sent_twice();
    session("http://f/b", 3);
    wait(10s);
    ASSERT_EQ(inside.queues().at(service).at(WAIT_UPLOAD).size(), 1u);
    ASSERT_EQ(http->requests().size(), 2u);
    cancel("http://f/a");
    const std::string replayed = next_start_reads();
    EXPECT_NE(replayed.find("http://f/b"), std::string::npos) << "the report that waits is lost at a kill";
    EXPECT_EQ(replayed.find("http://f/a"), std::string::npos) << "the sent report comes back at a kill";
    expect_replay_of_what_is_held();
}

TEST_F(rr_sent_windows, a_change_of_a_report_under_a_number_not_stored_writes_the_file_whole_with_one_line)
{
    start();
    session("http://f/b", 1);
    session("http://f/c", 2);
    inside.persist(service);
    inside.queues().at(service).at(WAIT_OFFSET_EXPIRTY).back()->_stored_id = 99;
    capturing_log log(log_tag::ozu_rr, csw::logging::level::error);
    cancel("http://f/c");
    EXPECT_EQ(log.count("hold no report 99"), 1u);
    const std::string replayed = next_start_reads();
    EXPECT_NE(replayed.find("http://f/b"), std::string::npos);
    EXPECT_EQ(replayed.find("http://f/c"), std::string::npos);
    expect_replay_of_what_is_held();
}

} // namespace
} // namespace ozu::test
