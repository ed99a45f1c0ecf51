#include "foundation/common/csw/byte_stream.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/change_log.h"
#include "foundation/vkosal/error.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/power_loss.h"
#include "tests/support/foundation/stored_layout.h"
#include "tests/support/foundation/thread_time.h"
#include "tests/transport/file_repair/repair/repair_fixture.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char persistence_file[] = "file_repair_persistence/file_repair.dat";

std::string deadlines_content(std::int64_t count, const std::vector<std::pair<std::int64_t, std::uint64_t>>& entries)
{
    std::string content;
    csw::base::pack_i64(content, count);
    for (const auto& [element, deadline] : entries) {
        csw::base::pack_i64(content, element);
        csw::base::pack_u64(content, deadline);
    }
    return content;
}

std::string stored_deadlines()
{
    std::string content;
    csw::base::reliable_data_storage::get_instance().retrieve(persistence_file, content, UINT64_MAX);
    return content;
}

/// The path of the stored deadlines' log of changes.
std::string log_path()
{
    change_log named(nullptr);
    named.set_table_name(persistence_file);
    return named.path();
}

std::uint64_t log_bytes()
{
    std::uint64_t bytes = 0;
    csw::base::file::size(log_path(), &bytes);
    return bytes;
}

class file_repair_test : public repair_fixture
{
protected:
    /// What the next start reads: the table with its log of changes replayed over it.
    std::map<std::int64_t, std::uint64_t> stored() const { return repair->readStoredDeadlines(); }

    std::uint64_t next_event()
    {
        NextScheduledEvent event;
        repair->getNextScheduledEvent(event);
        EXPECT_EQ(event.eventType, scheduled_event::file_repair);
        return event.eventTime;
    }

    void advance_to(std::uint64_t second) { clock.advance(std::chrono::seconds(second - now())); }
};

TEST_F(file_repair_test, a_repair_waits_its_backoff_after_the_fdt_expiry_and_its_deadline_is_the_next_event)
{
    start();
    EXPECT_EQ(next_event(), 0U);
    EXPECT_THAT(reports.activity(), ElementsAre(false)); // idle at start, with nothing waiting

    const std::uint64_t expiry = agent->fdt_expiry;
    request(agent);
    const std::uint64_t deadline = next_event();
    EXPECT_GE(deadline, expiry + 61); // offset 60 plus 1 to 30 s
    EXPECT_LE(deadline, expiry + 90);
    EXPECT_EQ(stored(), (std::map<std::int64_t, std::uint64_t>{{element_handle, deadline}}));

    advance_to(deadline);
    EXPECT_EQ(http->requests().size(), 0U);
    clock.advance(1s);
    EXPECT_THAT(failure_reasons(), IsEmpty());
    ASSERT_EQ(http->requests().size(), 1U);
    EXPECT_EQ(http->last().url.rfind("http://repair.example/fr?", 0), 0U) << http->last().url;
    EXPECT_EQ(reports.activity().back(), true);
    std::list<std::uint32_t> services;
    repair->getServicesListWithPendingActivity(services);
    EXPECT_THAT(services, ElementsAre(static_cast<std::uint32_t>(service)));
    const auto id = static_cast<std::uint32_t>(service);
    EXPECT_THAT(repair->servicesWithPendingActivityAmong({id - 1, id, id + 1}), ElementsAre(id));
}

TEST_F(file_repair_test, procedure_times_past_their_range_give_the_longest_backoff_and_no_overflow)
{
    std::uint32_t handle = element_handle;
    for (const std::uint64_t huge : {std::uint64_t{100'000'000'000'000'000}, ~std::uint64_t{0}}) {
        make_repair();
        procedure()._offsetTime = huge;
        procedure()._randomTimePeriod = huge;
        start();
        const csw::base::shared_ptr<fake_repair_agent> late = make_agent(++handle, agent->fdt_expiry);
        request(late);
        EXPECT_THAT(failure_reasons(), IsEmpty()) << huge;
        const std::uint64_t deadline = next_event();
        EXPECT_GT(deadline, late->fdt_expiry + longest_procedure_seconds) << huge;
        EXPECT_LE(deadline, late->fdt_expiry + 2 * longest_procedure_seconds) << huge;
        clock.advance(std::chrono::hours(24));
        EXPECT_TRUE(http->requests().empty()) << huge;
    }
}

TEST_F(file_repair_test, a_deadline_survives_a_restart_and_a_later_request_of_the_element_reuses_it)
{
    start();
    request(agent);
    const std::uint64_t deadline = next_event();

    make_repair();
    repair->seedRandom(12345); // a fresh draw would differ
    start();
    EXPECT_EQ(next_event(), deadline);
    request(make_agent(element_handle, agent->fdt_expiry + 5));
    EXPECT_EQ(next_event(), deadline);
    advance_to(deadline);
    EXPECT_EQ(http->requests().size(), 0U);
    clock.advance(1s);
    EXPECT_EQ(http->requests().size(), 1U);
}

TEST_F(file_repair_test, a_repair_that_ends_keeps_the_deadline_that_another_repair_of_its_element_waits_for)
{
    start();
    request(agent);
    const std::uint64_t deadline = next_event();
    const auto kept = stored();
    ASSERT_EQ(kept.size(), 1U);
    // The element asked for again, now missing too much for anything but the entire file: refused at once.
    const auto refused = [this] {
        const auto again = make_agent(element_handle, agent->fdt_expiry);
        again->missing_percentage = 90;
        request(again);
    };

    refused();
    EXPECT_EQ(next_event(), deadline);
    EXPECT_EQ(stored(), kept);

    advance_to(deadline + 1);
    ASSERT_EQ(http->requests().size(), 1U);
    ASSERT_EQ(reports.activity().back(), true);
    refused();
    EXPECT_EQ(reports.activity().back(), true); // the first repair is still under way
    EXPECT_EQ(stored(), kept);
    EXPECT_THAT(failure_reasons(), ElementsAre(16, 16));
}

TEST_F(file_repair_test, loaded_deadlines_give_the_earliest_one_still_ahead)
{
    const std::uint64_t t = now();
    csw::base::reliable_data_storage::get_instance().store(persistence_file,
                                                           deadlines_content(2, {{7, t + 200}, {3, t + 100}}));
    start();
    EXPECT_EQ(next_event(), t + 100);
    EXPECT_THAT(reports.activity(), ElementsAre(false)); // both ahead: idle
    // Written back in key order.
    EXPECT_EQ(stored_deadlines(), deadlines_content(2, {{3, t + 100}, {7, t + 200}}));
    clock.jump(150s);
    EXPECT_EQ(next_event(), t + 200);
    clock.jump(100s);
    EXPECT_EQ(next_event(), 0U);
}

TEST_F(file_repair_test, a_deadline_set_or_erased_stores_its_own_record_not_the_table_and_a_start_replays_them)
{
    // A day's waiting files, stored from an earlier run, all due well after the requests that come.
    constexpr std::int64_t held = 4'096;
    const std::uint64_t t = now();
    std::vector<std::pair<std::int64_t, std::uint64_t>> entries;
    for (std::int64_t element = 0; element < held; ++element)
        entries.emplace_back(10'000 + element, t + 100'000 + static_cast<std::uint64_t>(element));
    csw::base::reliable_data_storage::get_instance().store(persistence_file, deadlines_content(held, entries));
    start();
    const std::string table = stored_deadlines();
    ASSERT_EQ(table.size(), 8 + 16 * static_cast<std::size_t>(held));
    const std::uint64_t begun = log_bytes();

    // Each request sets a deadline, each cancel erases one: a framed record of a few dozen bytes apiece.
    constexpr std::uint32_t changes = 64;
    for (std::uint32_t handle = 100; handle < 100 + changes; ++handle)
        request(make_agent(handle, agent->fdt_expiry));
    for (std::uint32_t handle = 100; handle < 100 + changes / 2; ++handle) {
        repair->cancelFileRepair(make_agent(handle, 0)->content_location, handle);
        run();
    }
    EXPECT_EQ(stored_deadlines(), table);
    const std::uint64_t written = log_bytes() - begun;
    EXPECT_GT(written, 0U);
    EXPECT_LE(written, (changes + changes / 2) * std::uint64_t{64});

    // What the table and its log hold together is what waits, and a start reads it back and folds it in.
    const auto kept = stored();
    EXPECT_EQ(kept.size(), static_cast<std::size_t>(held) + changes / 2);
    EXPECT_EQ(kept.count(100), 0U);
    EXPECT_EQ(kept.count(100 + changes - 1), 1U);
    make_repair();
    start();
    EXPECT_EQ(stored(), kept);
    EXPECT_EQ(stored_deadlines().size(), 8 + 16 * kept.size());
    EXPECT_EQ(log_bytes(), begun);

    // A log cut within its last record: that record goes, with one ERROR line, and those before it stay.
    request(make_agent(200, agent->fdt_expiry));
    request(make_agent(201, agent->fdt_expiry));
    const std::uint64_t whole = log_bytes();
    ASSERT_EQ(::truncate(log_path().c_str(), static_cast<off_t>(whole - 3)), 0);
    make_repair();
    capturing_log log(log_tag::ozu_fr, csw::logging::level::error);
    start();
    EXPECT_EQ(log.count("The log of changes " + log_path() + " is damaged"), 1U);
    const auto replayed = stored();
    EXPECT_EQ(replayed.count(200), 1U);
    EXPECT_EQ(replayed.count(201), 0U);
    EXPECT_EQ(replayed.size(), kept.size() + 1);
}

// A table whose folder turned read-only fails its whole writes at the rename, while its log of changes, in a folder of
// its own, still follows the table on file: the changes go on to it once it has outgrown the table, and the next start
// loses none of them.
TEST_F(file_repair_test, while_the_deadlines_cannot_be_written_whole_their_changes_go_on_to_the_log)
{
    start();
    const std::string table = stored_deadlines();
    csw::base::file::set_rename_fault(VKOSAL_EROFS);
    // Past the log's least room, 64 KiB of records of a few dozen bytes: a whole write is tried, and fails.
    constexpr std::uint32_t changes = 1'600;
    for (std::uint32_t handle = 100; handle < 100 + changes; ++handle)
        request(make_agent(handle, agent->fdt_expiry));
    csw::base::file::set_rename_fault(0);
    EXPECT_EQ(stored_deadlines(), table) << "every whole write failed";
    const auto kept = stored();
    EXPECT_EQ(kept.size(), changes);
    EXPECT_EQ(kept.count(100 + changes - 1), 1U);
}

// While the whole writes fail, neither a change nor the idle check after a repair's end tries one each time, which
// would cost the whole table: one is tried only now and then, the changes going on to the log meanwhile, and the
// shut-down tries once more.
TEST_F(file_repair_test, while_the_deadlines_cannot_be_written_whole_a_change_tries_that_only_now_and_then)
{
    constexpr std::int64_t held = 65'536; // 1 MiB, far ahead
    const std::uint64_t t = now();
    std::vector<std::pair<std::int64_t, std::uint64_t>> entries;
    for (std::int64_t element = 0; element < held; ++element)
        entries.emplace_back(10'000 + element, t + 100'000 + static_cast<std::uint64_t>(element));
    csw::base::reliable_data_storage::get_instance().store(persistence_file, deadlines_content(held, entries));
    start(); // and its log begins
    const std::string table = stored_deadlines();
    const capturing_log quiet(log_tag::ozu_fr, csw::logging::level::none);
    make_repair();
    csw::base::file::set_rename_fault(VKOSAL_EROFS);
    start(); // its whole write of what it read fails
    const std::size_t tried = repair->deadlineWholeWrites();
    constexpr std::uint32_t repairs = 32;
    for (std::uint32_t handle = 100; handle < 100 + repairs; ++handle) {
        request(make_agent(handle, agent->fdt_expiry));
        repair->cancelFileRepair(make_agent(handle, 0)->content_location, handle);
        run();
    }
    request(agent); // and one that waits
    EXPECT_LE(repair->deadlineWholeWrites() - tried, 2U) << "of " << repairs << " repairs begun and ended";
    EXPECT_TRUE(stored_deadlines() == table);
    EXPECT_EQ(stored().count(element_handle), 1U) << "every change on the log";
    EXPECT_EQ(stored().size(), static_cast<std::size_t>(held) + 1);
    csw::base::file::set_rename_fault(0);
    repair->shutdown();
    EXPECT_TRUE(stored_deadlines() != table) << "the shut-down's last try";
    EXPECT_EQ(stored().count(element_handle), 1U);
}

// A start whose whole write of the table it read fails goes on with the log that the table on file has: a change of
// that run is kept by the next start.
TEST_F(file_repair_test, a_start_that_cannot_write_the_deadlines_whole_keeps_appending_to_their_log)
{
    start();
    request(agent);
    const std::uint64_t first = next_event();
    make_repair();
    csw::base::file::set_rename_fault(VKOSAL_EROFS);
    start();
    request(make_agent(element_handle + 1, agent->fdt_expiry));
    csw::base::file::set_rename_fault(0);
    const auto kept = stored();
    EXPECT_EQ(kept.size(), 2U);
    EXPECT_EQ(kept.count(element_handle), 1U);
    EXPECT_EQ(kept.count(element_handle + 1), 1U) << "the change made while the table cannot be written whole";
    EXPECT_EQ(kept.at(element_handle), first);
}

// A power loss keeps of a file what its syncs took, and an append to the log is not synced. A start whose whole write
// fails restores the deadlines of the log that it read and acts on them: those records reach the device first, also
// where the log ends in a torn or unreadable record, past which it takes no change.
TEST_F(file_repair_test, a_power_loss_after_a_start_that_cannot_write_the_deadlines_whole_keeps_what_it_restored)
{
    for (const char* tail : {"whole", "torn", "unread"}) {
        SCOPED_TRACE(tail);
        csw::base::reliable_data_storage::get_instance().remove(persistence_file);
        std::remove(log_path().c_str());
        power_loss loss;
        make_repair();
        start();
        request(agent); // on the log, not synced
        if (tail == std::string("torn"))
            std::ofstream(log_path(), std::ios::app) << "torn";
        if (tail == std::string("unread"))
            append_unread_record(log_path());
        make_repair();
        csw::base::file::set_rename_fault(VKOSAL_EROFS);
        start();
        csw::base::file::set_rename_fault(0);
        ASSERT_TRUE(loss.cut({csw::base::reliable_data_storage::path_of(persistence_file), log_path()}));
        EXPECT_EQ(stored().count(element_handle), 1U);
    }
}

// A read that fails for a passing cause says nothing of the table: it stays with its log, unwritten through that run,
// whose repairs keep their deadlines in memory, and the next start restores it.
TEST_F(file_repair_test, stored_deadlines_that_cannot_be_read_now_are_kept_for_the_next_start)
{
    start();
    request(agent);
    const std::uint64_t deadline = next_event();
    const auto kept = stored();
    ASSERT_EQ(kept.size(), 1U);
    const std::string table = read_file(csw::base::reliable_data_storage::path_of(persistence_file));
    const std::string changes = read_file(log_path());

    make_repair();
    {
        const capturing_log log(log_tag::ozu_fr, csw::logging::level::error);
        csw::base::file::set_read_fault(VKOSAL_EIO);
        start();
        csw::base::file::set_read_fault(0);
        EXPECT_EQ(reports.states().back(), COMPONENT_STARTED);
        EXPECT_EQ(log.count("The stored repair deadlines " +
                            csw::base::reliable_data_storage::path_of(persistence_file) +
                            " cannot be read now (error 5): they are kept, unwritten, and none of them is restored in "
                            "this life"),
                  1U);
        EXPECT_EQ(log.count("damaged"), 0U);
    }
    EXPECT_EQ(next_event(), 0U);
    request(make_agent(element_handle + 1, agent->fdt_expiry));
    EXPECT_NE(next_event(), 0U) << "this run's repair waits for its deadline in memory";
    EXPECT_EQ(read_file(csw::base::reliable_data_storage::path_of(persistence_file)), table);
    EXPECT_EQ(read_file(log_path()), changes);

    make_repair();
    start();
    EXPECT_EQ(stored(), kept);
    EXPECT_EQ(next_event(), deadline);
}

TEST_F(file_repair_test, a_damaged_or_cut_persistence_file_does_not_stop_the_start)
{
    const std::uint64_t t = now();
    // Declares three entries and holds two: those two are kept.
    csw::base::reliable_data_storage::get_instance().store(persistence_file,
                                                           deadlines_content(3, {{1, t + 50}, {2, t + 60}}));
    const std::string path = csw::base::reliable_data_storage::path_of(persistence_file);
    std::optional<capturing_log> log(std::in_place, log_tag::ozu_fr, csw::logging::level::error);
    start();
    EXPECT_EQ(reports.states().back(), COMPONENT_STARTED);
    EXPECT_EQ(next_event(), t + 50);
    EXPECT_EQ(log->count("the stored repair deadlines " + path + " are damaged"), 1U);

    write_file(path, "not a stored item");
    make_repair();
    log.emplace(log_tag::ozu_fr, csw::logging::level::error);
    start();
    EXPECT_EQ(reports.states().back(), COMPONENT_STARTED);
    EXPECT_EQ(next_event(), 0U);
    EXPECT_EQ(log->count("The stored repair deadlines " + path + " are damaged and not used"), 1U);
    EXPECT_EQ(stored_deadlines(), deadlines_content(0, {}));
}

TEST_F(file_repair_test, deadlines_of_any_stored_version_are_restored_without_a_line)
{
    auto& storage = csw::base::reliable_data_storage::get_instance();
    storage.set_versions("2", "2");
    for (const auto& layout : stored_layouts) {
        SCOPED_TRACE(std::string("versions ") + layout.minor + " and " + layout.major);
        const std::uint64_t t = now();
        storage.store(persistence_file, deadlines_content(1, {{1, t + 50}}));
        restamp_versions(persistence_file, layout.minor, layout.major);
        make_repair();
        capturing_log log(log_tag::ozu_fr, csw::logging::level::error);
        start();
        EXPECT_EQ(reports.states().back(), COMPONENT_STARTED);
        EXPECT_EQ(next_event(), t + 50);
        EXPECT_THAT(log.messages(), IsEmpty());
    }
}

TEST_F(file_repair_test, deadlines_that_no_repair_claims_are_dropped_once_unclaimed_sessions_are_gone)
{
    const std::uint64_t t = now();
    csw::base::reliable_data_storage::get_instance().store(
        persistence_file, deadlines_content(2, {{element_handle, t - 10}, {99, t - 5}}));
    start();
    EXPECT_THAT(reports.activity(), IsEmpty()); // a passed deadline keeps it busy
    clock.advance(10s);
    request(make_agent(element_handle, t - 50)); // claims its passed deadline within its window: starts at once
    clock.advance(20s);
    // Element 99's deadline has gone; the repair's own stays while the repair lives.
    const auto kept = stored();
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_EQ(kept.begin()->first, element_handle);
}

TEST_F(file_repair_test, an_unclaimed_passed_deadline_no_longer_blocks_the_idle_notice)
{
    csw::base::reliable_data_storage::get_instance().store(persistence_file, deadlines_content(1, {{99, now() - 5}}));
    start();
    EXPECT_THAT(reports.activity(), IsEmpty());
    clock.advance(29s);
    EXPECT_THAT(reports.activity(), IsEmpty());
    clock.advance(1s);
    EXPECT_THAT(reports.activity(), ElementsAre(false));
    EXPECT_EQ(next_event(), 0U);
    EXPECT_THAT(stored(), IsEmpty());
}

TEST_F(file_repair_test, the_manager_may_ask_for_the_next_event_and_the_pending_services_while_repairs_change)
{
    start();
    std::atomic<bool> done{false};
    std::thread manager([&] {
        while (!done) {
            NextScheduledEvent event;
            repair->getNextScheduledEvent(event);
            std::list<std::uint32_t> services;
            repair->getServicesListWithPendingActivity(services);
        }
    });
    for (std::uint32_t handle = 100; handle < 140; ++handle) {
        auto made = make_agent(handle, now() + 100);
        if (handle % 2 == 0) {
            made->missing_percentage = 90; // refused at once: its records come and go
        }
        request(made);
    }
    done = true;
    manager.join();
    std::list<std::uint32_t> services;
    repair->getServicesListWithPendingActivity(services);
    EXPECT_THAT(services, ElementsAre(static_cast<std::uint32_t>(service)));
    // The records that came and went are counted out of their service as they go.
    const auto id = static_cast<std::uint32_t>(service);
    EXPECT_THAT(repair->servicesWithPendingActivityAmong({id, id + 1}), ElementsAre(id));
    EXPECT_THAT(failure_reasons(), ::testing::Each(16));
}

TEST_F(file_repair_test, the_end_of_a_repair_under_way_costs_its_own_requests_whatever_others_have_out)
{
    procedure()._randomTimePeriod = 0;
    start();
    std::uint32_t handle = 1'000;
    std::vector<std::uint32_t> out;                // the handles of the requests under way, oldest first
    std::map<std::uint32_t, std::uint32_t> get_of; // the message id of each one's GET
    std::vector<int> reasons;                      // of the repairs ended, as their packets said
    const auto keep_reasons = [&] {
        const std::vector<int> ended = failure_reasons();
        reasons.insert(reasons.end(), ended.begin(), ended.end());
        packets.clear();
    };
    // Requests of one FDT expiry, all due at once: their GETs go out together and stay out.
    const auto under_way = [&](std::size_t count) {
        const std::size_t sent = http->requests().size();
        const std::uint64_t expiry = now() + 10;
        for (std::size_t n = 0; n < count; ++n, ++handle) {
            request(make_agent(handle, expiry));
            out.push_back(handle);
        }
        advance_to(expiry + 62);
        const auto requests = http->requests();
        EXPECT_EQ(requests.size(), sent + count);
        const std::string file = "fileURI=http://broadcast.example/file";
        for (std::size_t n = sent; n < requests.size(); ++n) {
            const std::size_t at = requests[n].url.find(file);
            EXPECT_NE(at, std::string::npos) << requests[n].url;
            get_of[static_cast<std::uint32_t>(std::stoul(requests[n].url.substr(at + file.size())))] =
                requests[n].messageId;
        }
        // Kept, the record of every request made, and the packets of every cancel (some 550 bytes each), would pin
        // the heap between what each round frees: the allocator's free lists, and with them every later cancel on
        // either side, would grow with the rounds played.
        http->forget_requests();
        keep_reasons();
    };
    const auto cancel = [&](std::uint32_t cancelled) {
        repair->cancelFileRepair(make_agent(cancelled, 0)->content_location, cancelled);
        run();
    };
    // The answer to a cancelled repair's GET, which finds nothing, once it is no longer timed: then it is out no more.
    const auto answer_cancelled = [&](std::uint32_t cancelled) {
        http->answer_request(get_of.at(cancelled), 404);
        get_of.erase(cancelled);
        run();
    };
    // The processor time of one of 16 cancels in the middle of the requests under way, `others` being left out after
    // them. The newest go first, untimed, or more go out, to make the count.
    const auto cancels_beside = [&](std::size_t others) {
        constexpr std::size_t count = 16;
        for (; out.size() > others + count; out.pop_back()) {
            cancel(out.back());
            answer_cancelled(out.back());
        }
        under_way(others + count - out.size());
        const auto first = out.begin() + static_cast<std::ptrdiff_t>(others / 2);
        const double begun = thread_processor_seconds();
        for (auto cancelled = first; cancelled != first + count; ++cancelled)
            cancel(*cancelled);
        const double seconds = (thread_processor_seconds() - begun) / count;
        for (auto cancelled = first; cancelled != first + count; ++cancelled)
            answer_cancelled(*cancelled);
        out.erase(first, first + count);
        EXPECT_EQ(http->pending(), others);
        return seconds;
    };
    // The cancel itself costs some hundredths of a millisecond here, and beside 8,240 others a logarithm more; a walk
    // of every GET out adds more than half a millisecond, some four times the cancel.
    const compared_costs costs = costs_within(
        2, 0.05e-3, [&] { return cancels_beside(48); }, [&] { return cancels_beside(8'240); });
    EXPECT_TRUE(costs.within) << costs << ", beside 8,240 others and 48";
    std::printf("the cancel of a repair under way: %.3f ms beside 48 others, %.3f ms beside 8,240\n",
                costs.smaller * 1e3, costs.larger * 1e3);
    keep_reasons();
    EXPECT_FALSE(reasons.empty());
    EXPECT_THAT(reasons, ::testing::Each(4));
}

TEST_F(file_repair_test, past_the_stored_deadlines_bound_a_change_appends_its_record_and_a_start_leaves_out_the_last)
{
    // As many as the table may hold, all due after the two repairs that come, the higher elements first.
    constexpr std::int64_t most = 65'536;
    const std::uint64_t t = now();
    std::vector<std::pair<std::int64_t, std::uint64_t>> entries;
    for (std::int64_t element = 0; element < most; ++element)
        entries.emplace_back(1'000 + element, t + 100'000 + static_cast<std::uint64_t>(most - 1 - element));
    csw::base::reliable_data_storage::get_instance().store(persistence_file, deadlines_content(most, entries));
    start();
    const std::string table = stored_deadlines();
    const std::uint64_t begun = log_bytes();

    // The elements of the stored file, which must stand in ascending order, as the file always holds them.
    const auto stored_elements = [&] {
        const std::string kept = stored_deadlines();
        EXPECT_EQ(kept.size(), 8 + 16 * static_cast<std::size_t>(most));
        csw::base::byte_stream_reader reader(kept);
        std::int64_t count = 0;
        EXPECT_TRUE(csw::base::unpack_i64(reader, count));
        EXPECT_EQ(count, most);
        std::vector<std::int64_t> elements;
        for (std::int64_t entry = 0; entry < count; ++entry) {
            std::int64_t element = 0;
            std::uint64_t due = 0;
            if (!csw::base::unpack_i64(reader, element) || !csw::base::unpack_u64(reader, due))
                break;
            elements.push_back(element);
        }
        EXPECT_TRUE(std::is_sorted(elements.begin(), elements.end()));
        return std::set<std::int64_t>(elements.begin(), elements.end());
    };

    // Past the bound, each change is its own record still: the table stays as it was.
    capturing_log log(log_tag::ozu_fr, csw::logging::level::error);
    request(agent);
    request(make_agent(element_handle + 1, agent->fdt_expiry));
    EXPECT_EQ(stored_deadlines(), table);
    EXPECT_GT(log_bytes(), begun);
    EXPECT_LE(log_bytes() - begun, 2 * std::uint64_t{64});
    EXPECT_EQ(log.count("leave out"), 0U);
    EXPECT_EQ(stored().size(), static_cast<std::size_t>(most) + 2);

    // The next start folds the log in and writes the table whole: the two new ones are in, the two due last are
    // not, with one line.
    make_repair();
    start();
    EXPECT_EQ(log.count("leave out"), 1U);
    const std::set<std::int64_t> written = stored_elements();
    EXPECT_EQ(written.size(), static_cast<std::size_t>(most));
    EXPECT_EQ(written.count(element_handle) + written.count(element_handle + 1), 2U);
    EXPECT_EQ(written.count(1'000) + written.count(1'001), 0U);

    make_repair();
    start();
    EXPECT_EQ(log.count("are damaged"), 0U);
    EXPECT_EQ(stored_elements(), written);
}

} // namespace
} // namespace ozu::test
