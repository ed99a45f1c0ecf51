// What the engine's events cost against the sessions that it holds: the expiry of each second visits the entries that
// are due, a capture finds its entry by its handle, and a window's start and end touch what they change, whatever else
// is held; the clean-up after a start looks at the sessions left unclaimed, not at every session restored; a new node
// finds the entries that overlap it, not every entry whose location begins with its text; the first new file of a
// stored session of thousands of entries trims it once, at the cost of a sort.
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/record.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "tests/support/allocation/allocation_count.h"
#include "tests/support/flute_client/stored_fdt_table.h"
#include "tests/transport/flute_client/sync_engine/se_fixture.h"

#include <gmock/gmock.h>
#include <time.h>

#include <cstdio>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;

/// Counts the reports of each kind, without the texts that a record of them costs.
struct counting_se_notification : fdc::se::notification_interface
{
    void file_available(const std::string&, std::uint64_t, std::uint32_t, const std::string&,
                        const fdc::el_id&) override
    {
        ++available;
    }
    void file_removed(const std::string&, const fdc::el_id&, bool, std::uint32_t) override { ++removed; }
    void fdt_expiry(const std::string&, const fdc::el_id&) override {}
    void cleanup_inactive_sessions(const std::vector<fdc::se::inactive_session>&) override {}
    void monitor_error(std::uint32_t, const fdc::session_id&) override { ++errors; }

    std::size_t available = 0;
    std::size_t removed = 0;
    std::size_t errors = 0;
};

class sync_engine_held : public se_fixture
{
protected:
    sync_engine_held() { create_engine(); }

    fdc::session_id session_of(std::uint32_t n) const { return {channel, 100 + n}; }

    /// Sessions from `from` to `to`, each with an instance of 15 files that live a day.
    void hold(std::uint32_t from, std::uint32_t to, bool persist = false)
    {
        for (std::uint32_t n = from; n < to; ++n) {
            engine->monitor(session_of(n), {channel}, "", persist, 0);
            loop->run();
            std::vector<fdc::se::fdt_file_entry> files;
            for (std::uint64_t f = 0; f < fdc::se::FDSyncEngineImpl::max_entries; ++f)
                files.push_back(file("s" + std::to_string(n) + "/f" + std::to_string(f), f + 1));
            engine->process_fdt(session_of(n), {{1, std::move(files), expires_in(86'400), true}});
        }
        loop->run();
    }

    /// The allocations of `ticks` seconds of expiry with nothing due.
    std::size_t allocations_of_ticks(int ticks)
    {
        const std::size_t before = allocations();
        for (int i = 0; i < ticks; ++i) {
            clock.advance(1s);
            loop->run();
        }
        return allocations() - before;
    }

    /// The bytes that each kind of change of the application's writes, once persisted sessions from `from` to `to`
    /// are held besides those before: a new session monitored, its first file, a capture's mount, a completed capture,
    /// the end of a window, the session's cancel.
    std::vector<std::uint64_t> bytes_of_changes(std::uint32_t from, std::uint32_t to)
    {
        hold(from, to, true);
        clock.advance(fdc::se::FDSyncEngineImpl::table_write_interval);
        loop->run(); // what the instances wrote waits no longer
        std::vector<std::uint64_t> bytes;
        const auto measure = [&](const std::function<void()>& change) {
            const std::uint64_t before = engine->bytes_written();
            change();
            loop->run();
            bytes.push_back(engine->bytes_written() - before);
        };
        const fdc::session_id added = session_of(10'000 + to);
        measure([&] { engine->monitor(added, {channel}, "", true, 0); });
        measure([&] {
            engine->process_fdt(added, {{1, {file("added.txt", 1)}, expires_in(86'400), true}});
            clock.advance(fdc::se::FDSyncEngineImpl::table_write_interval);
        });
        const fdc::el_id element = engine->sessions().at(added)._fd_entry_list.back()->_elid;
        measure([&] { EXPECT_TRUE(engine->handle_mount_point_update(element)); });
        measure([&] { EXPECT_TRUE(engine->update_entry(element)); });
        measure([&] { engine->broadcast_window_end({session_of(from)}); });
        measure([&] { engine->cancel_monitor(added, {channel}, "", true); });
        return bytes;
    }

    /// Files of the session from `from` to `to` in `folder`, an instance each, each captured at once: past the table's
    /// 15 they stay out of it for their captures.
    void capture_files(std::uint32_t from, std::uint32_t to, const std::string& folder = "day/")
    {
        for (std::uint32_t handle = from; handle < to; ++handle) {
            fdt(handle, {file(folder + std::to_string(handle), handle)}, 86'400);
            ASSERT_TRUE(engine->handle_mount_point_update(element(handle)));
        }
    }

    /// What `stored_table_of` gives a stored entry, by its place in the table.
    struct stored_as
    {
        std::int64_t arrival; ///< seconds after the first's
        std::uint32_t state;
    };

    /// The stored table of the persisted session with `count` files at `stored_location`, in that order, of handles
    /// that count down from `top_handle`, each of its own TOI, as only a damaged or foreign table holds them: written
    /// out from the engine's own table of one of them, each INIT and of the same arrival unless `as` tells otherwise.
    std::string stored_table_of(std::uint32_t count, const std::function<stored_as(std::uint32_t)>& as = {})
    {
        auto& storage = csw::base::reliable_data_storage::get_instance();
        storage.set_versions("2", "2");
        storage.remove(fdc::se::FDSyncEngineImpl::_fdt_table_file);
        restart();
        engine->set_ozu_handle(top_handle - 1);
        monitor("", true);
        fdt(1, {file(stored_location(0), top_toi)}, 86'400);
        const std::int64_t arrival = clock.now().seconds;
        restart(); // which writes the table whole
        std::string table;
        storage.retrieve(fdc::se::FDSyncEngineImpl::_fdt_table_file, table, UINT64_MAX);
        return with_copies_of_its_entry(table, count, top_handle, top_toi, [&](std::string& copy, std::size_t n) {
            if (!as)
                return;
            // The arrival's seconds and nanoseconds come before the state.
            const std::size_t at = copy.find(le64(static_cast<std::uint64_t>(arrival)));
            const stored_as given = as(static_cast<std::uint32_t>(n));
            copy.replace(at, 8, le64(static_cast<std::uint64_t>(arrival + given.arrival)));
            copy.replace(at + 16, 8, le64(given.state));
        });
    }

    /// Stops the engine, stores `table` if given, and makes a new engine from the stored table.
    void restart(const std::string& table = {})
    {
        engine->stop_timers();
        engine.reset();
        loop->run();
        notes->take();
        if (!table.empty()) {
            // Alone: the log of changes of an earlier life would be replayed over it.
            std::remove(csw::base::file::map_path(std::string("reliable_data_storage.changes/") +
                                                      fdc::se::FDSyncEngineImpl::_fdt_table_file + ".log",
                                                  csw::base::file::MOUNT_INTERNAL)
                            .c_str());
            csw::base::reliable_data_storage::get_instance().store(fdc::se::FDSyncEngineImpl::_fdt_table_file, table);
        }
        create_engine();
    }

    /// The processor time of `event` on the stored session of `count` entries, once a start has read it and a monitor
    /// has claimed it and `before` has run: the best of three starts, each checked after by `check`.
    double seconds_after_a_start(const std::string& table, std::uint32_t count,
                                 const std::function<void(std::uint32_t)>& event,
                                 const std::function<void(std::uint32_t)>& check,
                                 const std::function<void()>& before = {})
    {
        double best = 1e9;
        for (int round = 0; round < 3; ++round) {
            clock.set_system_time({start, 0}); // before the stored entries expire, whatever the event before did
            restart(table);
            if (engine->sessions().count(session) == 0 ||
                engine->sessions().at(session)._fd_entry_list.size() != count) {
                ADD_FAILURE() << "the stored session of " << count << " entries does not read";
                return best;
            }
            monitor("", false); // the claim, which announces each; the writes of the session are not timed
            clock.advance(fdc::se::FDSyncEngineImpl::table_write_interval);
            loop->run();
            if (before)
                before();
            counted = std::make_shared<counting_se_notification>();
            engine->register_notification(counted);
            const double start_time = thread_seconds();
            event(count);
            loop->run();
            best = std::min(best, thread_seconds() - start_time);
            EXPECT_EQ(counted->errors, 0u);
            check(count);
        }
        return best;
    }

    std::shared_ptr<counting_se_notification> counted; ///< of the event that `seconds_after_a_start` times
    static constexpr std::uint32_t top_handle = 0x7a7a7a7a;
    static constexpr std::uint32_t top_toi = 0x7b7b7b7b;

    struct window_cost
    {
        std::size_t allocations;
        double seconds;
    };

    /// What `rounds` of the session's windows cost, each a start and an end.
    window_cost cost_of_windows(int rounds)
    {
        const std::size_t allocations_before = allocations();
        const double start_time = thread_seconds();
        for (int round = 0; round < rounds; ++round) {
            engine->broadcast_window_start({session}, "", 0);
            loop->run();
            engine->broadcast_window_end({session});
            loop->run();
        }
        return {allocations() - allocations_before, thread_seconds() - start_time};
    }

    /// The allocations of `rounds` monitors of `node`, each cancelled at once.
    std::size_t allocations_of_monitors(const std::string& node, int rounds)
    {
        const std::size_t before = allocations();
        for (int round = 0; round < rounds; ++round) {
            engine->monitor(session, {channel}, node, false, 0);
            engine->cancel_monitor(session, {channel}, node, false);
            loop->run();
        }
        return allocations() - before;
    }

    static double thread_seconds()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
    }

    /// The cheapest processor time of the clean-up's expiry in three starts, each with the persisted sessions from 0
    /// to `sessions` restored and all but one of them monitored again; the clean-up drops that one.
    double seconds_of_cleanups(std::uint32_t sessions)
    {
        double best = 1e9;
        for (std::uint32_t round = 0; round < 3; ++round) {
            engine->stop_timers();
            engine.reset();
            create_engine();
            EXPECT_GE(engine->sessions().size(), sessions - 1);
            for (std::uint32_t n = 0; n < sessions; ++n) {
                if (n != round)
                    engine->monitor(session_of(n), {channel}, "", true, 0);
            }
            loop->run();
            clock.advance(24s);
            notes->take();
            const double start_time = thread_seconds();
            clock.advance(1s);
            loop->run();
            best = std::min(best, thread_seconds() - start_time);
            EXPECT_EQ(engine->sessions().count(session_of(round)), 0u) << round;
            EXPECT_THAT(notes->take(), testing::Contains(testing::StartsWith("cleanup "))) << round;
        }
        return best;
    }

    /// The processor time of a capture's record of its file, for an entry of each session in turn.
    double seconds_of_updates(std::uint32_t sessions)
    {
        std::vector<fdc::el_id> elements;
        for (std::uint32_t n = 0; n < sessions; ++n)
            elements.push_back(engine->sessions().at(session_of(n))._fd_entry_list.back()->_elid);
        const double start_time = thread_seconds();
        for (int round = 0; round < 4'000; ++round) {
            fdc::el_id& element = elements[static_cast<std::size_t>(round) % elements.size()];
            element._temp_fd = round;
            EXPECT_TRUE(engine->update_uri(element));
        }
        return thread_seconds() - start_time;
    }
};

TEST_F(sync_engine_held, the_expiry_of_a_second_visits_the_due_entries_not_every_entry_held)
{
    hold(0, 10);
    allocations_of_ticks(2); // what the first ticks set up once
    const std::size_t few = allocations_of_ticks(20);
    hold(10, 400);
    allocations_of_ticks(2);
    const std::size_t many = allocations_of_ticks(20);
    // A walk that copies each session's list takes 15 allocations a session and a second: 117,000 more here.
    EXPECT_LE(many, few + 200) << few << " allocations with 10 sessions, " << many << " with 400";

    // What is due still goes, and only that.
    engine->process_fdt(session_of(7), {{2, {file("soon.txt", 99)}, expires_in(3), true}});
    clock.advance(5s);
    loop->run();
    clock.advance(30s); // uncaptured, it waits so long for a capture that comes late
    loop->run();
    EXPECT_EQ(engine->sessions().at(session_of(7))._location_map.count("soon.txt"), 0u);
    EXPECT_EQ(engine->sessions().at(session_of(8))._location_map.size(), 15u);
}

TEST_F(sync_engine_held, a_capture_finds_its_entry_by_its_handle_without_a_walk_of_the_sessions)
{
    hold(0, 16);
    const double few = seconds_of_updates(16);
    hold(16, 1'024);
    const double many = seconds_of_updates(1'024);
    // A walk of the sessions costs 64 times as much with 64 times the sessions; a look-up by handle about the same,
    // give or take the caches that 1,024 sessions outgrow and the clock's grain.
    EXPECT_LT(many, 16 * few + 0.01) << few << " s with 16 sessions, " << many << " s with 1,024";
}

TEST_F(sync_engine_held, the_cleanup_after_a_start_costs_the_unclaimed_sessions_not_every_session_restored)
{
    csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
    for (std::uint32_t n = 0; n < 32; ++n)
        engine->monitor(session_of(n), {channel}, "", true, 0);
    loop->run();
    const double few = seconds_of_cleanups(32);
    for (std::uint32_t n = 32; n < 16'384; ++n)
        engine->monitor(session_of(n), {channel}, "", true, 0);
    loop->run();
    const double many = seconds_of_cleanups(16'384);
    // A walk of every session restored took 1.6 ms here against 0.06 ms with 32 (unoptimised); a look at the
    // unclaimed ones costs about the same at both, give or take the caches that 16,384 sessions outgrow.
    EXPECT_LT(many, 3 * few + 0.0002) << few << " s with 32 sessions, " << many << " s with 16,384";
}

TEST_F(sync_engine_held, a_change_of_the_applications_writes_what_it_changes_not_the_table)
{
    const std::vector<std::uint64_t> few = bytes_of_changes(0, 64);
    const std::vector<std::uint64_t> many = bytes_of_changes(64, 128);
    ASSERT_EQ(few.size(), many.size());
    for (std::size_t change = 0; change < few.size(); ++change) {
        // A whole table of 64 sessions takes some 300 KB; a record of one session, a few KB at most.
        EXPECT_LT(few[change], 16'384u) << change;
        EXPECT_LE(many[change], few[change] * 3 / 2) << change << ": " << few[change] << " then " << many[change];
    }
}

TEST_F(sync_engine_held, a_window_of_a_session_costs_what_it_ends_not_the_captured_files_out_of_its_table)
{
    monitor("", false);
    capture_files(1, 256);
    fdt(256, {file("day/idle", 256)}, 86'400); // left uncaptured, it goes out of the table as the next come
    capture_files(257, 272);
    ASSERT_EQ(state_of(256), fdc::se::entry_state::INIT);
    ASSERT_TRUE(engine->sessions().at(session)._pushed_out.count(256));
    notes->take();
    cost_of_windows(1);
    EXPECT_THAT(notes->take(), testing::ElementsAre("removed day/idle 256 0 2")) << "what the first window ends";

    constexpr int rounds = 200;
    const window_cost few = cost_of_windows(rounds);
    capture_files(272, 4'096);
    notes->take();
    const window_cost many = cost_of_windows(rounds);
    EXPECT_THAT(notes->take(), testing::IsEmpty()) << "nothing more to end";
    ASSERT_GT(engine->sessions().at(session)._pushed_out.size(), 4'000u);
    // A walk of what is out of the table copies it: some 800,000 more allocations here, and 16 times the time.
    EXPECT_LE(many.allocations, few.allocations + 2 * rounds)
        << few.allocations << " allocations then " << many.allocations;
    EXPECT_LT(many.seconds, 3 * few.seconds + 0.005)
        << few.seconds << " s with 256 files held, " << many.seconds << " s with 4,096";
}

TEST_F(sync_engine_held, a_new_node_costs_the_entries_that_overlap_it_not_those_that_begin_with_its_text)
{
    const std::string folder = "http://example.com/day/";
    monitor("", false);
    capture_files(1, 256, folder);
    notes->take();
    constexpr int rounds = 100;
    const std::size_t few = allocations_of_monitors(folder + "1", rounds);
    EXPECT_THAT(notes->take(), testing::Each("available " + folder + "1 1"));
    // ".../10" to ".../3999" sort among ".../1"'s own: 111 of them at first, 1,111 then. A test of each against the
    // node copies both texts: some 200,000 more allocations here.
    capture_files(256, 4'000, folder);
    notes->take();
    const std::size_t many = allocations_of_monitors(folder + "1", rounds);
    EXPECT_THAT(notes->take(), testing::Each("available " + folder + "1 1"));
    EXPECT_LE(many, few + 2 * rounds) << few << " allocations then " << many;
}

// The trim of a stored session of many entries removes what a removal at a time would: the completed first, in the
// table's order, then the oldest by arrival, of equal arrivals the first in the table, until 14 are left; each whose
// file may still come waits out of the table, and the others are told removed.
TEST_F(sync_engine_held, the_trim_of_a_stored_session_of_many_goes_by_arrival_and_then_by_the_tables_order)
{
    using namespace fdc::se;
    constexpr std::uint32_t count = 60;
    const auto as = [](std::uint32_t n) {
        const std::uint32_t states[] = {entry_state::COMPLETED, entry_state::WINDOW_ENDED, entry_state::INIT,
                                        entry_state::EXPIRED, entry_state::INIT};
        return stored_as{static_cast<std::int64_t>(n * 7 % 11), states[n % 5]};
    };
    restart(stored_table_of(count, as));
    ASSERT_EQ(engine->sessions().at(session)._fd_entry_list.size(), count);
    monitor("", false);
    notes->take();

    // Told at their removal, as restored entries never captured: their stored symbols go.
    const auto removed = [&](std::uint32_t n, int reason) {
        return "removed " + stored_location(n) + " " + std::to_string(top_handle - n) + " 0 " + std::to_string(reason);
    };
    std::vector<std::string> expected;
    std::vector<std::uint32_t> left;
    for (std::uint32_t n = 0; n < count; ++n) {
        if (as(n).state == entry_state::COMPLETED)
            expected.push_back(removed(n, cancel_reason::fdt_expiry));
        else
            left.push_back(n);
    }
    std::stable_sort(left.begin(), left.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return as(a).arrival < as(b).arrival; });
    const std::vector<std::uint32_t> trimmed(left.begin(), left.end() - 14);
    for (const std::uint32_t n : trimmed) {
        if (as(n).state != entry_state::WINDOW_ENDED)
            continue; // waits out of the table
        expected.push_back(removed(n, cancel_reason::dropped));
        expected.push_back(removed(n, cancel_reason::fdt_expiry));
    }
    expected.push_back("available new.txt " + std::to_string(top_handle + 1));
    fdt(2, {file("new.txt", 1)}, 86'400);
    EXPECT_EQ(notes->take(), expected);

    std::vector<std::uint32_t> kept(left.end() - 14, left.end());
    std::sort(kept.begin(), kept.end());
    std::vector<std::string> kept_locations;
    for (const std::uint32_t n : kept)
        kept_locations.push_back(stored_location(n));
    kept_locations.push_back("new.txt");
    std::vector<std::string> held;
    for (const entry_ptr& entry : engine->sessions().at(session)._fd_entry_list)
        held.push_back(entry->_location);
    EXPECT_EQ(held, kept_locations);
    for (const std::uint32_t n : trimmed) {
        const bool waits = as(n).state != entry_state::WINDOW_ENDED;
        EXPECT_EQ(engine->sessions().at(session)._pushed_out.count(top_handle - n), waits ? 1u : 0u) << n;
    }
}

// A session read from a damaged or foreign table may hold thousands of entries: each event against it costs what it
// changes, and one that names every entry costs what it names, done once.
TEST_F(sync_engine_held, a_stored_session_of_thousands_costs_each_event_what_it_changes)
{
    using engine_t = fdc::se::FDSyncEngineImpl;
    // At some 340 bytes an entry, a session's part holds about 3,000.
    const std::string few_table = stored_table_of(250);
    const std::string many_table = stored_table_of(3'000);
    // Of untouched files, the entries past the 14 would wait out of the table for their captures, up to the bytes that
    // such entries may take (some 5,000 of them), and the others go for good.
    const auto window_ended = [](std::uint32_t) { return stored_as{0, fdc::se::entry_state::WINDOW_ENDED}; };
    const std::string few_ended = stored_table_of(250, window_ended);
    const std::string many_ended = stored_table_of(3'000, window_ended);
    const auto held = [&]() -> const fdc::se::session_data& { return engine->sessions().at(session); };
    const struct
    {
        const char* name;
        std::function<void(std::uint32_t)> event;
        std::function<void(std::uint32_t)> check;
        double growth; ///< at most, with 12 times the entries
        std::function<void()> before;
        bool ended = false; ///< of the tables whose files' windows ended, not those of untouched files
    } events[] = {
        {"the first new file, which trims the table of files whose windows ended",
         [&](std::uint32_t) { fdt(2, {file("new.txt", 1)}, 86'400); },
         [&](std::uint32_t count) {
             // The table keeps the last 14 that it held, and the new file; each before them is told removed, and as
             // it was restored and never captured, told again as its stored symbols go.
             const fdc::se::session_data& trimmed = held();
             EXPECT_EQ(trimmed._fd_entry_list.size(), engine_t::max_entries);
             EXPECT_EQ(trimmed._fd_entry_list.front()->_location, stored_location(count - 14));
             EXPECT_EQ(trimmed._fd_entry_list.back()->_location, "new.txt");
             EXPECT_EQ(trimmed._fd_entry_list.back()->_handle, top_handle + 1);
             EXPECT_TRUE(trimmed._pushed_out.empty());
             EXPECT_EQ(counted->available, 1u);
             EXPECT_EQ(counted->removed, 2 * (count - 14));
         },
         40,
         {},
         true},
        {"an instance that names every file again",
         [&](std::uint32_t count) {
             std::vector<fdc::se::fdt_file_entry> files;
             for (std::uint32_t n = 0; n < count; ++n)
                 files.push_back(file(stored_location(n), top_toi - n));
             fdt(2, std::move(files), 86'400);
         },
         [&](std::uint32_t count) {
             EXPECT_EQ(held()._fd_entry_list.size(), count);
             EXPECT_EQ(counted->available + counted->removed, 0u);
         },
         40,
         {},
         false},
        {"the expiry of every entry",
         [&](std::uint32_t) {
             clock.set_system_time({clock.now().seconds + 86'400, 0});
             clock.advance(1s);
         },
         [&](std::uint32_t count) {
             EXPECT_TRUE(held()._fd_entry_list.empty());
             EXPECT_EQ(counted->removed, count); // each restored and uncaptured, whose stored symbols go
         },
         40,
         {},
         false},
        {"a new node over every entry",
         [&](std::uint32_t) { engine->monitor(session, {channel}, "t/", false, 0); },
         [&](std::uint32_t count) { EXPECT_EQ(counted->available, count); },
         40,
         {},
         false},
        {"the withdrawal of each entry",
         [&](std::uint32_t count) {
             for (std::uint32_t n = count; n > 0; --n) // the last first
                 engine->delete_fdt_entry(element(top_handle - n + 1));
         },
         [&](std::uint32_t count) {
             EXPECT_TRUE(held()._fd_entry_list.empty());
             EXPECT_EQ(counted->removed, count);
         },
         40,
         {},
         false},
        {"windows that end nothing, once one has ended every file",
         [&](std::uint32_t) {
             for (int round = 0; round < 500; ++round) {
                 engine->broadcast_window_start({session}, "", 0);
                 engine->broadcast_window_end({session});
                 loop->run();
             }
         },
         [&](std::uint32_t) { EXPECT_EQ(counted->removed, 0u); }, 2,
         [&] {
             engine->broadcast_window_end({session});
             loop->run();
         },
         false},
    };
    for (const auto& each : events) {
        SCOPED_TRACE(each.name);
        const double few =
            seconds_after_a_start(each.ended ? few_ended : few_table, 250, each.event, each.check, each.before);
        const double many =
            seconds_after_a_start(each.ended ? many_ended : many_table, 3'000, each.event, each.check, each.before);
        // A search of the table for each entry that the event touches costs 144 times as much with 12 times the
        // entries; a look-up, or a sort, some 15 to 20 times. A walk of the table for an event that changes a few of
        // its entries costs 12 times as much, on top of what the event costs alone.
        EXPECT_LT(many, each.growth * few + 0.002) << few << " s with 250 entries, " << many << " s with 3,000";
    }
}

// A session read with thousands of entries and claimed for keeping: a change of one of its entries stores that entry,
// not the session, and its first new file stores the session as the trim leaves it, not the entries that went.
TEST_F(sync_engine_held, a_change_of_one_entry_of_a_stored_session_of_thousands_writes_that_entry)
{
    using namespace fdc::se;
    // Of untouched files whose windows ended, but for the last two, which are still announced.
    const auto bytes_of_changes = [&](std::uint32_t count) {
        const auto as = [count](std::uint32_t n) {
            return stored_as{0, n + 2 >= count ? entry_state::INIT : entry_state::WINDOW_ENDED};
        };
        restart(stored_table_of(count, as));
        monitor("", true);
        clock.advance(FDSyncEngineImpl::table_write_interval);
        loop->run();
        std::vector<std::uint64_t> bytes;
        const auto measure = [&](const std::function<void()>& change) {
            clock.advance(FDSyncEngineImpl::table_write_interval); // an FDT's change is not paced off
            loop->run();
            const std::uint64_t before = engine->bytes_written();
            change();
            loop->run();
            bytes.push_back(engine->bytes_written() - before);
        };
        const std::uint32_t announced = count - 2;
        measure([&] { ASSERT_TRUE(engine->update_entry(element(top_handle - 1))); });
        fdc::el_id mounted = element(top_handle - 2);
        mounted._mount_point = "card";
        measure([&] { engine->handle_mount_point_update(mounted); });
        measure([&] { fdt(2, {file(stored_location(announced), top_toi - announced)}, 86'400); });
        measure([&] { engine->broadcast_window_end({session}); });
        EXPECT_EQ(engine->sessions().at(session)._fd_entry_list.size(), count);
        EXPECT_EQ(state_of(top_handle - announced), entry_state::WINDOW_ENDED);
        // Its first new file trims it to the table's bound: what is left of it is stored whole, which costs less than
        // the locations of the thousands that left.
        measure([&] { fdt(3, {file("new.txt", 1)}, 86'400); });
        EXPECT_EQ(engine->sessions().at(session)._fd_entry_list.size(), FDSyncEngineImpl::max_entries);
        return bytes;
    };
    const struct
    {
        const char* name;
        std::uint64_t most; ///< bytes, whatever the count
    } changes[] = {{"a completion", 2'048},
                   {"a mount", 2'048},
                   {"an FDT's change of one file", 2'048},
                   {"a window's end", 2'048},
                   {"the first new file, which trims the session", 8'192}};
    // At some 340 bytes an entry, a session's part holds about 3,000.
    const std::vector<std::uint64_t> few = bytes_of_changes(750);
    const std::vector<std::uint64_t> half = bytes_of_changes(1'500);
    const std::vector<std::uint64_t> many = bytes_of_changes(3'000);
    ASSERT_EQ(few.size(), std::size(changes));
    for (std::size_t change = 0; change < few.size(); ++change) {
        SCOPED_TRACE(changes[change].name);
        // The whole session is some 250 KB, 500 KB and 1 MB; a record of the entries changed, a few hundred bytes, and
        // the session trimmed to 15 entries some 5 KB.
        EXPECT_GT(few[change], 0u);
        EXPECT_LT(many[change], changes[change].most)
            << few[change] << ", " << half[change] << " then " << many[change];
        EXPECT_LE(many[change], few[change] + 64) << few[change] << ", " << half[change] << " then " << many[change];
    }
}

TEST_F(sync_engine_held, a_stored_session_read_and_claimed_is_written_again_as_it_was)
{
    using namespace fdc::se;
    const auto as = [](std::uint32_t n) {
        const std::uint32_t states[] = {entry_state::WINDOW_ENDED, entry_state::INIT, entry_state::EXPIRED};
        return stored_as{static_cast<std::int64_t>(n * 7 % 11), states[n % 3]};
    };
    auto& storage = csw::base::reliable_data_storage::get_instance();
    const auto written_after_a_claim = [&](const std::string& table) {
        restart(table);
        monitor("", true);
        clock.advance(FDSyncEngineImpl::table_write_interval);
        loop->run();
        restart();
        std::string written;
        storage.retrieve(FDSyncEngineImpl::_fdt_table_file, written, UINT64_MAX);
        return written;
    };
    const std::string stored = stored_table_of(40, as);
    const std::string first = written_after_a_claim(stored);
    ASSERT_EQ(engine->sessions().at(session)._fd_entry_list.size(), 40u);
    // Read in its order, each entry where it stood, and written back so.
    std::uint32_t n = 0;
    for (const entry_ptr& entry : engine->sessions().at(session)._fd_entry_list)
        EXPECT_EQ(entry->_location, stored_location(n++));
    EXPECT_EQ(first, stored);
    EXPECT_EQ(written_after_a_claim(first), first);
}

TEST_F(sync_engine_held, an_entry_taken_back_gives_up_a_toi_that_it_took_on_when_another_file_is_given_it)
{
    monitor("", false);
    for (std::uint32_t n = 1; n <= 16; ++n) {
        fdt(n, {file("day/" + std::to_string(n), n, "m")}, 86'400);
        ASSERT_TRUE(engine->handle_mount_point_update(element(n)));
    }
    const auto& held = engine->sessions().at(session);
    ASSERT_EQ(held._pushed_out.count(1), 1u);
    fdt(17, {file("day/1", 100, "m")}, 86'400); // taken back, with a second TOI
    ASSERT_EQ(held._pushed_out.count(1), 0u);
    ASSERT_EQ(engine->find_entry(element(1))->_elid.toi_list, (std::vector<std::uint64_t>{1, 100}));
    notes->take();
    fdt(18, {file("other", 100)}, 86'400);
    EXPECT_EQ(engine->find_entry(element(1))->_elid.toi_list, (std::vector<std::uint64_t>{1}));
    fdt(19, {file("another", 1)}, 86'400);
    EXPECT_TRUE(engine->find_entry(element(1))->_elid.toi_list.empty());
}

TEST_F(sync_engine_held, a_receiver_that_deletes_entries_during_the_trim_leaves_the_table_and_its_maps_alike)
{
    using namespace fdc::se;
    constexpr std::uint32_t count = 60;
    const auto as = [](std::uint32_t n) {
        return stored_as{static_cast<std::int64_t>(n / 2), n % 2   ? entry_state::WINDOW_ENDED
                                                           : n % 3 ? entry_state::INIT
                                                                   : entry_state::COMPLETED};
    };
    restart(stored_table_of(count, as));
    monitor("", false);
    notes->take();
    std::set<std::uint32_t> deleted;
    bool deleting = false;
    notes->on_removed = [&](const fdc::el_id& gone, std::uint32_t) {
        // Each removal takes the next entry of the stored table with it, which may be one to be trimmed still.
        const std::uint32_t next = gone._handle - 1;
        if (deleting || next <= top_handle - count || !deleted.insert(next).second)
            return;
        deleting = true; // not what its own removal tells
        engine->delete_fdt_entry(element(next));
        deleting = false;
    };
    fdt(2, {file("new.txt", 1)}, 86'400);
    notes->on_removed = {};
    const auto& held = engine->sessions().at(session);
    EXPECT_LE(held._fd_entry_list.size(), FDSyncEngineImpl::max_entries);
    EXPECT_EQ(held._fd_entry_list.back()->_location, "new.txt");
    std::size_t found = 0;
    for (const entry_ptr& entry : held._fd_entry_list) {
        EXPECT_EQ(held._location_map.at(entry->_location), entry);
        EXPECT_EQ(held._element_map.at(entry->_elid._handle), entry);
        ++found;
    }
    EXPECT_EQ(held._location_map.size(), found + held._pushed_out.size());
    EXPECT_EQ(held._element_map.size(), found + held._pushed_out.size());
}

} // namespace
} // namespace ozu::test
