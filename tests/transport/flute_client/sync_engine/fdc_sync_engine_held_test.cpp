// What the engine's events cost against the sessions that it holds: the expiry of each second visits the entries that
// are due, a capture finds its entry by its handle, and a window's start and end touch what they change, whatever else
// is held; the clean-up after a start looks at the sessions left unclaimed, not at every session restored; a new node
// finds the entries that overlap it, not every entry whose location begins with its text.
#include "foundation/common/csw/reliable_data_storage.h"
#include "tests/support/allocation/allocation_count.h"
#include "tests/transport/flute_client/sync_engine/se_fixture.h"

#include <gmock/gmock.h>
#include <time.h>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;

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
    /// are held besides those before: a new session monitored, a capture's mount, a completed capture, the end of a
    /// window, the session's cancel.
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
        engine->process_fdt(added, {{1, {file("added.txt", 1)}, expires_in(86'400), true}});
        clock.advance(fdc::se::FDSyncEngineImpl::table_write_interval);
        loop->run();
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

} // namespace
} // namespace ozu::test
