#include "control/modem_link/interface/coordinated_time_service.h"
#include "foundation/common/csw/logging/log_tags.h"
#include "services/bc_dash_gateway/store/dash_storage_manager.h"
#include "tests/services/bc_dash_gateway/store/store_fixture.h"
#include "tests/support/allocation/allocation_count.h"
#include "tests/support/file_delivery/fake_fdm.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/thread_time.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;

class dash_storage_manager_test : public dash_store_test
{
protected:
    /// Adds `count` segments of the service, named from `first`.
    void add_segments(std::uint32_t service, int count, int first = 0)
    {
        for (int i = first; i < first + count; ++i)
            add_segment("service_" + std::to_string(service) + "/s" + std::to_string(i) + ".m4s", "x", service);
    }

    bool stored(const std::string& uri) const { return !store.getLocationForUri(uri.c_str()).empty(); }

    std::size_t entries() const { return store.uri_location_map().size(); }

    /// Stores a buffered file of the service under "service_<service>/<name>" against a bound of `bound` files.
    void add_buffered(const std::string& name, bool segment, std::uint32_t bound, std::uint32_t service = 7)
    {
        ddf_file_info info(stored_file(std::to_string(service) + "-" + name, "x"), false);
        info.service = service;
        info.tsb = true;
        info.tsb_depth = 600;
        info.segment_duration = 1.0;
        info.tsb_files = bound;
        info.tsb_segment = segment;
        store.addFileToStore("service_" + std::to_string(service) + "/" + name, info);
    }

    /// A buffered entry of service 7 against a bound of two files, for a map of the test's own, each of a later
    /// generation than the last.
    ddf_file_info next_buffered(const std::string& uri, bool segment = true)
    {
        ddf_file_info info(uri, false);
        info.service = 7;
        info.tsb = true;
        info.tsb_files = 2;
        info.tsb_segment = segment;
        info.generation = ++generations;
        return info;
    }

    std::uint64_t generations = 0; ///< the last of `next_buffered`
};

TEST(dash_storage_manager_expiry, adds_the_time_shift_buffer_and_whole_seconds_of_the_segment_duration)
{
    struct scenario
    {
        bool tsb;
        std::uint32_t depth;
        double duration;
        std::int64_t expected;
    };
    for (const scenario& s : {scenario{true, 30, 2.9, 52}, scenario{false, 30, 2.9, 20}, scenario{true, 0, 0.9, 20},
                              scenario{true, 10, 0.0, 30}}) {
        ddf_file_info info("x", false);
        info.arrival = {0, 999999999};
        info.tsb = s.tsb;
        info.tsb_depth = s.depth;
        info.segment_duration = s.duration;
        const csw::base::time_spec end = dash_storage_manager::expiry(info, {20, 1});
        EXPECT_EQ(end.seconds, s.expected + 1) << s.depth << " " << s.duration;
        EXPECT_EQ(end.nanoseconds, 0);
    }
}

TEST_F(dash_storage_manager_test, removes_entries_once_their_time_to_live_has_run_out)
{
    ddf_file_info buffered(stored_file("a.m4s", "a"), false);
    buffered.tsb = true;
    buffered.tsb_depth = 30;
    buffered.segment_duration = 2.9;
    store.addFileToStore("service_7/a.m4s", buffered);
    add_segment("service_7/b.m4s", "b");
    ddf_file_info kept(stored_file("m.mpd", "m"), false);
    kept.keep = true;
    store.addFileToStore("service_7/m.mpd", kept);

    clock.advance(20s);
    EXPECT_TRUE(stored("service_7/b.m4s")) << "an expiry equal to now has not expired";
    clock.advance(5s);
    EXPECT_FALSE(stored("service_7/b.m4s"));
    EXPECT_TRUE(stored("service_7/a.m4s"));
    clock.advance(30s);
    EXPECT_FALSE(stored("service_7/a.m4s"));
    EXPECT_TRUE(stored("service_7/m.mpd"));

    // Only kept entries are left: the cleanup stops, and the next addition starts it again.
    clock.advance(60s);
    add_segment("service_7/c.m4s", "c");
    clock.advance(25s);
    EXPECT_FALSE(stored("service_7/c.m4s"));
}

TEST_F(dash_storage_manager_test, a_deletion_names_the_count_of_the_file_that_its_entry_was_told_of)
{
    // The file delivery manager deletes only while the place still holds the file of that count: a segment captured
    // into it again after the entry was chosen stays.
    const auto fdm = std::make_shared<fake_fdm>();
    gateway.fdm = fdm;
    ddf_file_info told(stored_file("a.m4s", "a"), false);
    told.service = 7;
    told.element_key = "http://origin/a.m4s";
    told.store_sequence = 4;
    store.addFileToStore("service_7/a.m4s", told);
    clock.advance(25s);
    EXPECT_EQ(fdm->take(), std::vector<std::string>{"delete_stored_path 7 http://origin/a.m4s 4"});
}

TEST_F(dash_storage_manager_test, a_run_looks_only_at_the_entries_whose_time_has_come)
{
    // The runs count what they look at through the open test, which each expired entry meets once.
    ddf_uri_map entries;
    std::size_t looked_at = 0;
    dash_storage_manager manager(
        entries, storage.path("own/"), loop, 5, 20, nullptr,
        [&](const std::string&) {
            ++looked_at;
            return false;
        },
        nullptr);
    for (int i = 0; i < 1000; ++i) {
        ddf_file_info info("s" + std::to_string(i), false);
        info.arrival = CoordinatedTimeService::now();
        info.arrival.seconds += i; // one expires each second from 20 s on
        entries.set("service_7/s" + std::to_string(i) + ".m4s", info);
        manager.entry_stored("service_7/s" + std::to_string(i) + ".m4s", info);
    }
    // An entry stored again gets a later expiry: its first mark is passed over.
    ddf_file_info again("s0", false);
    again.arrival = CoordinatedTimeService::now();
    again.arrival.seconds += 500;
    entries.set("service_7/s0.m4s", again);
    manager.entry_stored("service_7/s0.m4s", again);
    manager.start_cleanup_activity();
    // A run that finds nothing due holds next to nothing, however many entries wait: it copies none of them.
    forget_peak_bytes();
    const std::size_t before = bytes_in_use();
    clock.advance(15s); // runs at 5, 10 and 15 s
    EXPECT_LT(peak_bytes() - before, 4096U);
    EXPECT_EQ(looked_at, 0U);
    clock.advance(10s); // runs at 20 and 25 s: the entries of 0 to 4 s have expired by then, but for s0
    EXPECT_EQ(looked_at, 4U);
    EXPECT_TRUE(entries.find("service_7/s0.m4s"));
    EXPECT_FALSE(entries.find("service_7/s1.m4s"));
    EXPECT_TRUE(entries.find("service_7/s5.m4s"));
    EXPECT_EQ(entries.size(), 996U);
}

TEST_F(dash_storage_manager_test, an_entry_that_a_player_holds_open_waits_until_it_is_closed)
{
    add_segment("service_7/b.m4s", "b");
    std::uint64_t handle = 0;
    ASSERT_EQ(store.DDF_fopen("service_7/b.m4s", &handle), 1u);
    clock.advance(40s);
    EXPECT_TRUE(stored("service_7/b.m4s"));
    EXPECT_EQ(store.DDF_fclose(handle), 1u);
    clock.advance(5s);
    EXPECT_FALSE(stored("service_7/b.m4s"));
}

TEST_F(dash_storage_manager_test, takes_ten_entries_a_job_and_posts_the_next_at_once)
{
    add_segments(7, 11);
    const std::size_t before = entries();
    clock.jump(25s);
    ASSERT_TRUE(loop->run_one());
    EXPECT_EQ(entries(), before - 10);
    loop->run();
    EXPECT_EQ(entries(), before - 11);
}

TEST_F(dash_storage_manager_test, an_entry_stored_again_after_the_run_chose_it_stays_for_its_own_time)
{
    const capturing_log log(log_tag::ozu_bcdgw);
    add_segments(7, 12);
    clock.jump(25s);
    ASSERT_TRUE(loop->run_one()); // the run chooses all twelve and erases the first ten
    ASSERT_EQ(entries(), 2U);
    // Before the next job, both are delivered again, and a player opens one of them.
    add_segment("service_7/s10.m4s", "again");
    add_segment("service_7/s11.m4s", "anew");
    std::uint64_t handle = 0;
    ASSERT_EQ(store.DDF_fopen("service_7/s11.m4s", &handle), 1u);
    loop->run();
    EXPECT_EQ(fetch("service_7/s10.m4s"), "again");
    EXPECT_EQ(read_all(handle), "anew");
    EXPECT_EQ(store.DDF_fclose(handle), 1u);

    // They go with their own time to live, each once.
    clock.advance(15s);
    EXPECT_EQ(entries(), 2U);
    clock.advance(10s);
    EXPECT_EQ(entries(), 0U);
    EXPECT_FALSE(log.contains("Did not find")) << "an entry was marked twice";
}

TEST_F(dash_storage_manager_test, a_stop_passes_over_an_entry_stored_again_after_its_job_chose_it)
{
    add_segments(7, 12);
    store.storage_cleanup_onstopservice(7);
    ASSERT_TRUE(loop->run_one());
    ASSERT_EQ(entries(), 2U);
    clock.jump(1ms);
    add_segment("service_7/s9.m4s", "again"); // the service has started again; s8 and s9 were left for the next job
    loop->run();
    EXPECT_EQ(fetch("service_7/s9.m4s"), "again");
    EXPECT_FALSE(stored("service_7/s8.m4s"));
}

TEST_F(dash_storage_manager_test, ten_expired_entries_beside_kept_ones_take_one_job)
{
    add_segments(7, 10);
    for (const char* uri : {"service_7/m.mpd", "service_7/s.sand"}) {
        ddf_file_info kept(stored_file(uri + 10, "k"), false);
        kept.keep = true;
        store.addFileToStore(uri, kept);
    }
    clock.jump(25s);
    ASSERT_TRUE(loop->run_one());
    EXPECT_EQ(entries(), 2u);
    EXPECT_FALSE(loop->run_one()) << "no further job";
}

TEST_F(dash_storage_manager_test, a_stop_removes_what_the_service_stored_until_then_except_kept_entries)
{
    add_segments(7, 25);
    add_segments(8, 3);
    ddf_file_info kept(stored_file("m.mpd", "m"), false);
    kept.service = 7;
    kept.keep = true;
    store.addFileToStore("service_7/m.mpd", kept);
    const std::size_t before = entries();

    store.storage_cleanup_onstopservice(7);
    add_segment("service_7/after.m4s", "late");
    clock.jump(1ms);
    add_segment("service_7/later.m4s", "later");

    ASSERT_TRUE(loop->run_one());
    EXPECT_EQ(entries(), before + 2 - 10);
    loop->run();
    EXPECT_EQ(entries(), before + 2 - 26);
    EXPECT_TRUE(stored("service_7/m.mpd"));
    EXPECT_TRUE(stored("service_8/s0.m4s"));
    EXPECT_FALSE(stored("service_7/after.m4s")) << "it arrived at the stop time";
    EXPECT_TRUE(stored("service_7/later.m4s"));
}

TEST_F(dash_storage_manager_test, a_stop_passes_over_an_entry_stored_again_for_another_service_or_to_be_kept)
{
    add_segments(7, 3);
    // The same names come again: one for another service, one to be kept.
    ddf_file_info moved(stored_file("moved.m4s", "m"), false);
    moved.service = 8;
    store.addFileToStore("service_7/s0.m4s", moved);
    ddf_file_info kept(stored_file("kept.m4s", "k"), false);
    kept.keep = true;
    store.addFileToStore("service_7/s1.m4s", kept);

    store.storage_cleanup_onstopservice(7);
    loop->run();
    EXPECT_TRUE(stored("service_7/s0.m4s"));
    EXPECT_TRUE(stored("service_7/s1.m4s"));
    EXPECT_FALSE(stored("service_7/s2.m4s"));

    // Erased and stored again, a name belongs to its service's next stop as before.
    add_segment("service_7/s2.m4s", "again");
    clock.jump(1ms);
    store.storage_cleanup_onstopservice(8);
    store.storage_cleanup_onstopservice(7);
    loop->run();
    EXPECT_FALSE(stored("service_7/s0.m4s"));
    EXPECT_FALSE(stored("service_7/s2.m4s"));
    EXPECT_EQ(entries(), 1U);
}

TEST_F(dash_storage_manager_test, an_entry_erased_by_either_cleanup_leaves_no_name_behind)
{
    ddf_uri_map entries;
    dash_storage_manager manager(entries, storage.path("own/"), loop, 5, 20, nullptr, nullptr, nullptr);
    for (std::uint32_t service : {7U, 8U})
        for (int i = 0; i < 12; ++i) {
            const std::string uri = "service_" + std::to_string(service) + "/s" + std::to_string(i) + ".m4s";
            ddf_file_info info(uri, false);
            info.service = service;
            entries.set(uri, info);
            manager.entry_stored(uri, info);
        }
    EXPECT_EQ(manager.named_entries(), 24U);
    manager.cleanup_on_stop_service(7);
    loop->run();
    EXPECT_EQ(manager.named_entries(), 12U);
    // Service 8 never stops: its names go with its entries' time to live.
    manager.start_cleanup_activity();
    clock.advance(25s);
    EXPECT_TRUE(entries.copy().empty());
    EXPECT_EQ(manager.named_entries(), 0U);
}

TEST_F(dash_storage_manager_test, a_buffer_flooded_past_its_bound_keeps_no_mark_of_the_files_gone)
{
    ddf_uri_map entries;
    dash_storage_manager manager(entries, storage.path("own/"), loop, 5, 20, nullptr, nullptr, nullptr);
    for (int i = 0; i < 100; ++i) {
        const std::string uri = "service_7/f" + std::to_string(i) + ".m4s";
        ddf_file_info info(uri, false);
        info.service = 7;
        info.tsb = true;
        info.tsb_depth = 600;
        info.tsb_files = 8;
        info.arrival = {i, 0};
        entries.set(uri, info);
        manager.entry_stored(uri, info);
        loop->run();
    }
    EXPECT_EQ(entries.copy().size(), 8U);
    // Each mark would wait the buffer's 600 s.
    EXPECT_EQ(manager.marked_entries(), 8U);
}

TEST_F(dash_storage_manager_test, a_stop_of_one_service_costs_its_own_entries_not_every_entry_held)
{
    // Service 8 holds a long time-shift buffer; service 7 stores one segment and stops, again and again. A stop takes
    // the table's lock, on which the players' opens wait.
    const capturing_log quiet(log_tag::ozu_bcdgw, csw::logging::level::none);
    const auto seconds_with = [&](unsigned size) {
        const auto held = static_cast<int>(size);
        add_segments(8, held - static_cast<int>(entries()), static_cast<int>(entries()));
        loop->run();
        double best = 1e9;
        for (int round = 0; round < 3; ++round) {
            const double began = thread_processor_seconds();
            for (int stop = 0; stop < 50; ++stop) {
                add_segment("service_7/one" + std::to_string(stop) + ".m4s", "x");
                clock.jump(1ms);
                store.storage_cleanup_onstopservice(7);
                loop->run();
            }
            best = std::min(best, thread_processor_seconds() - began);
        }
        RecordProperty("seconds_beside_" + std::to_string(size), std::to_string(best));
        return best;
    };
    // 50 stops of a one-segment service beside 2,000 held, then 8,000. The buffer only grows here, so the larger is
    // timed after the smaller: again, twice at most, if it seems to grow, with its segments held already.
    EXPECT_EQ(first_growing_size({2000, 8000}, 0.005, seconds_with, 2.0), "");
    EXPECT_EQ(entries(), 8000U);
}

TEST_F(dash_storage_manager_test, a_stop_keeps_a_file_that_a_player_of_the_started_again_service_holds_open)
{
    const std::string location = add_segment("service_7/a.m4s", "a");
    add_segment("service_7/b.m4s", "b");
    store.storage_cleanup_onstopservice(7);
    // The service starts again before the stop's job has run, and a player opens a segment of before the stop.
    std::uint64_t handle = 0;
    ASSERT_EQ(store.DDF_fopen("service_7/a.m4s", &handle), 1u);

    loop->run();
    EXPECT_TRUE(stored("service_7/a.m4s"));
    EXPECT_FALSE(stored("service_7/b.m4s"));
    EXPECT_EQ(read_all(handle), "a");
    EXPECT_EQ(store.DDF_fclose(handle), 1u);
    clock.advance(25s);
    EXPECT_FALSE(stored("service_7/a.m4s")) << "the periodic cleanup takes it once it is closed";
}

TEST_F(dash_storage_manager_test, a_file_opened_after_its_job_chose_it_stays_until_it_is_closed)
{
    add_segment("service_7/a.m4s", "a");
    // A job that chose the entry before a player opened it: only its deletion tests the opens.
    dash_storage_manager chosen_before(
        store.uri_location_map(), storage.path("other/"), loop, 5, 20, nullptr, nullptr,
        [this](const std::string& uri, const ddf_file_info& checked) { return store.erase_unless_open(uri, checked); });
    std::uint64_t handle = 0;
    ASSERT_EQ(store.DDF_fopen("service_7/a.m4s", &handle), 1u);
    chosen_before.delete_files({"service_7/a.m4s"});
    EXPECT_TRUE(stored("service_7/a.m4s"));
    EXPECT_EQ(read_all(handle), "a");
    EXPECT_EQ(store.DDF_fclose(handle), 1u);
    chosen_before.delete_files({"service_7/a.m4s"});
    EXPECT_FALSE(stored("service_7/a.m4s"));
}

TEST_F(dash_storage_manager_test, a_segment_stored_again_between_a_jobs_check_and_its_erase_stays)
{
    store.reset(); // the store's own cleanup stays out of the way
    for (const bool periodic : {true, false}) {
        const std::string uri = "service_7/a" + std::to_string(periodic) + ".m4s";
        add_segment(uri, "old");
        int deleted = 0;
        // The job has checked the old entry; the gateway stores the segment anew from another thread before the erase.
        dash_storage_manager manager(
            store.uri_location_map(), storage.path("own/"), loop, 5, 20,
            [&](const ddf_file_info&) { return ++deleted > 0; }, nullptr,
            [&](const std::string& erased, const ddf_file_info& checked) {
                add_segment(erased, "fresh");
                return store.erase_unless_open(erased, checked);
            });
        if (periodic) {
            manager.start_cleanup_activity();
            clock.advance(25s);
        } else {
            manager.cleanup_on_stop_service(7);
            loop->run();
        }
        EXPECT_EQ(fetch(uri), "fresh") << periodic;
        EXPECT_EQ(deleted, 0) << periodic;
    }
}

TEST_F(dash_storage_manager_test, an_entry_stored_again_with_its_expiry_as_a_stop_erases_it_keeps_its_fresh_mark)
{
    // A periodic run has taken the marks of eleven expired entries and left the eleventh for its next job. A stop
    // erases that one first, and another thread stores it again, with the same expiry, as the stop drops its mark.
    ddf_uri_map entries;
    dash_storage_manager manager(entries, storage.path("own/"), loop, 5, 20, nullptr, nullptr, nullptr);
    ddf_file_info info("x", false);
    info.service = 7;
    info.arrival = CoordinatedTimeService::now();
    for (int i = 10; i <= 20; ++i) {
        const std::string uri = "service_7/s" + std::to_string(i) + ".m4s";
        entries.set(uri, info);
        manager.entry_stored(uri, info);
    }
    manager.start_cleanup_activity();
    clock.jump(25s);
    ASSERT_TRUE(loop->run_one());
    ASSERT_EQ(entries.size(), 1U);
    std::thread store_again;
    std::promise<void> stored_again;
    manager.set_mark_drop_hook([&](const std::string& uri) {
        store_again = std::thread([&, uri] {
            entries.set(uri, info);
            manager.entry_stored(uri, info);
            stored_again.set_value();
        });
        // The store ends here unless the drop holds the marks' lock, for which it waits.
        stored_again.get_future().wait_for(100ms);
    });
    manager.handle_stop_service_cleanup(cleanup_params{7, CoordinatedTimeService::now()});
    store_again.join();
    EXPECT_TRUE(entries.find("service_7/s20.m4s"));
    EXPECT_EQ(manager.marked_entries(), 1U);
}

TEST_F(dash_storage_manager_test, a_file_opened_between_the_runs_test_and_its_erase_goes_at_the_next_run)
{
    ddf_uri_map entries;
    int erases = 0;
    // The run finds the file closed; a player opens it before the erase, and has closed it by the next run.
    dash_storage_manager manager(
        entries, storage.path("own/"), loop, 5, 20, nullptr, [](const std::string&) { return false; },
        [&](const std::string& uri, const ddf_file_info&) {
            return ++erases > 1 && entries.erase(uri) ? dash_storage_manager::erase_outcome::erased
                                                      : dash_storage_manager::erase_outcome::held_open;
        });
    const ddf_file_info info("a", false);
    entries.set("service_7/a.m4s", info);
    manager.entry_stored("service_7/a.m4s", info);
    manager.start_cleanup_activity();
    clock.advance(25s);
    ASSERT_EQ(erases, 1);
    EXPECT_TRUE(entries.find("service_7/a.m4s"));
    clock.advance(5s);
    EXPECT_EQ(erases, 2);
    EXPECT_FALSE(entries.find("service_7/a.m4s"));
}

// A player holds the file of an expired entry open, and the entry is stored again as the run's erase finds it so: the
// fresh entry is counted in its buffer, and goes first once the buffer is past its bound.
TEST_F(dash_storage_manager_test, an_entry_stored_again_as_its_open_file_stays_is_counted_in_its_buffer_once)
{
    ddf_uri_map entries;
    std::optional<dash_storage_manager> manager;
    const auto store = [&](const std::string& uri) {
        const ddf_file_info info = next_buffered(uri);
        entries.set(uri, info);
        manager->entry_stored(uri, info);
    };
    int erases = 0;
    manager.emplace(entries, storage.path("own/"), loop, 5, 20, nullptr, nullptr,
                    [&](const std::string& uri, const ddf_file_info&) {
                        if (++erases > 1)
                            return entries.erase(uri) ? dash_storage_manager::erase_outcome::erased
                                                      : dash_storage_manager::erase_outcome::replaced;
                        store(uri);
                        return dash_storage_manager::erase_outcome::held_open;
                    });
    store("service_7/a.m4s");
    manager->start_cleanup_activity();
    clock.advance(25s);
    ASSERT_EQ(erases, 1);
    store("service_7/b.m4s");
    store("service_7/c.m4s");
    loop->run();
    EXPECT_FALSE(entries.find("service_7/a.m4s")) << "the oldest of three against a bound of two";
    EXPECT_TRUE(entries.find("service_7/b.m4s"));
    EXPECT_TRUE(entries.find("service_7/c.m4s"));
}

// Two threads store one URI at once: each takes its generation as it sets the map, as the store does, so that the map
// keeps the later, and either may tell the manager last. The store that the map holds is counted, of its own kind, and
// its entry goes first once its buffer is past its bound.
TEST_F(dash_storage_manager_test, an_entry_stored_twice_at_once_is_counted_as_the_store_that_the_map_holds)
{
    const auto stamp = [&](ddf_file_info& info) { info.generation = ++generations; };
    for (const bool same_kind : {true, false}) {
        for (const bool second_set_last : {true, false}) {
            for (const bool held_told_first : {true, false}) {
                SCOPED_TRACE(
                    std::string(same_kind ? "a segment twice" : "a segment and another file") +
                    (second_set_last ? ", the store begun second set last" : ", the store begun first set last") +
                    (held_told_first ? ", told first" : ", told last"));
                ddf_uri_map entries;
                dash_storage_manager manager(entries, storage.path("own/"), loop, 5, 20, nullptr, nullptr, nullptr);
                ddf_file_info held = next_buffered("service_7/a.m4s", second_set_last ? same_kind : true);
                ddf_file_info other = next_buffered("service_7/a.m4s", second_set_last ? true : same_kind);
                entries.set_stamped("service_7/a.m4s", other, stamp);
                entries.set_stamped("service_7/a.m4s", held, stamp);
                manager.entry_stored("service_7/a.m4s", held_told_first ? held : other);
                manager.entry_stored("service_7/a.m4s", held_told_first ? other : held);
                for (const std::string uri : {"service_7/b.m4s", "service_7/c.m4s"}) {
                    const ddf_file_info info = next_buffered(uri, held.tsb_segment);
                    entries.set(uri, info);
                    manager.entry_stored(uri, info);
                }
                loop->run();
                EXPECT_FALSE(entries.find("service_7/a.m4s")) << "the oldest of three against a bound of two";
                EXPECT_TRUE(entries.find("service_7/b.m4s"));
                EXPECT_TRUE(entries.find("service_7/c.m4s"));
            }
        }
    }
}

TEST_F(dash_storage_manager_test, an_entry_stored_while_the_last_job_ran_is_still_cleaned_up)
{
    ddf_uri_map entries;
    bool stored_meanwhile = false;
    // The entry comes from another thread while the job visits the expired one, and finds the cleanup started.
    dash_storage_manager manager(
        entries, storage.path("own/"), loop, 5, 20, nullptr,
        [&](const std::string&) {
            if (!std::exchange(stored_meanwhile, true)) {
                EXPECT_TRUE(manager.is_cleanup_started());
                const ddf_file_info late("late", false);
                entries.set("service_7/late.m4s", late);
                manager.entry_stored("service_7/late.m4s", late);
            }
            return false;
        },
        nullptr);
    const ddf_file_info early("early", false);
    entries.set("service_7/early.m4s", early);
    manager.entry_stored("service_7/early.m4s", early);
    manager.start_cleanup_activity();
    clock.advance(25s);
    ASSERT_TRUE(stored_meanwhile);
    EXPECT_FALSE(entries.find("service_7/early.m4s"));
    clock.advance(25s);
    EXPECT_FALSE(entries.find("service_7/late.m4s"));
}

TEST_F(dash_storage_manager_test, a_time_shift_buffer_flooded_with_small_files_keeps_as_many_as_a_player_may_read)
{
    // Each of 100 bytes, each kept 600 s by its time to live; the buffer may hold 8 files.
    const auto add_buffered = [&](int i, std::uint32_t bound = 8) {
        ddf_file_info info(stored_file("f" + std::to_string(i) + ".m4s", std::string(100, 'x')), false);
        info.service = 7;
        info.tsb = true;
        info.tsb_depth = 600;
        info.segment_duration = 1.0;
        info.tsb_files = bound;
        store.addFileToStore("service_7/f" + std::to_string(i) + ".m4s", info);
        loop->run();
    };
    const auto held = [&](int i) { return stored("service_7/f" + std::to_string(i) + ".m4s"); };
    add_buffered(0);
    std::uint64_t handle = 0;
    ASSERT_EQ(store.DDF_fopen("service_7/f0.m4s", &handle), 1u);
    for (int i = 1; i < 300; ++i) {
        add_buffered(i);
        ASSERT_LE(entries(), 9U) << "after " << i;
    }
    EXPECT_TRUE(held(0)) << "a player holds it open";
    EXPECT_FALSE(held(291)) << "the oldest go first";
    for (int i = 292; i < 300; ++i)
        EXPECT_TRUE(held(i)) << i;

    // A file stored again under its name is counted once.
    for (int again = 0; again < 5; ++again)
        add_buffered(299);
    EXPECT_TRUE(held(292));
    EXPECT_EQ(entries(), 9U);

    // Closed, the spared file is the oldest, and goes at the next store past the bound.
    EXPECT_EQ(store.DDF_fclose(handle), 1u);
    add_buffered(300);
    EXPECT_FALSE(held(0));
    EXPECT_FALSE(held(292));
    EXPECT_TRUE(held(293));
    EXPECT_EQ(entries(), 8U);

    // Without a bound, only the time to live takes them.
    for (int i = 301; i < 320; ++i)
        add_buffered(i, 0);
    EXPECT_EQ(entries(), 27U);
}

TEST_F(dash_storage_manager_test, other_files_of_the_session_never_push_a_segment_out_of_its_buffer)
{
    // Eight segments, each followed by three objects that the MPD's patterns do not name, against a bound of 8.
    for (int i = 0; i < 8; ++i) {
        add_buffered("seg-" + std::to_string(i) + ".m4s", true, 8);
        for (int other = 0; other < 3; ++other)
            add_buffered("other-" + std::to_string(3 * i + other) + ".bin", false, 8);
        loop->run();
    }
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(stored("service_7/seg-" + std::to_string(i) + ".m4s")) << i;
    // The other files are bounded apart, the oldest going first.
    EXPECT_EQ(entries(), 16U);
    EXPECT_FALSE(stored("service_7/other-15.bin"));
    EXPECT_TRUE(stored("service_7/other-16.bin"));
    // A ninth segment takes the oldest segment's place.
    add_buffered("seg-8.m4s", true, 8);
    loop->run();
    EXPECT_FALSE(stored("service_7/seg-0.m4s"));
    EXPECT_TRUE(stored("service_7/other-23.bin"));
}

TEST_F(dash_storage_manager_test, a_file_stored_again_as_another_kind_leaves_its_former_count)
{
    // y, a segment between a and b, is stored again as another kind: as another file (an MPD update no longer names
    // it), to be kept (an init segment that the service's description gives) or outside the buffer. It takes no place
    // among the segments then, and c, stored next, pushes none out of a bound of 3.
    enum class kind
    {
        other,
        kept,
        unbuffered
    };
    std::uint32_t service = 20;
    for (const kind again : {kind::other, kind::kept, kind::unbuffered}) {
        const std::string prefix = "service_" + std::to_string(service) + "/";
        for (const char* name : {"a.m4s", "y.m4s", "b.m4s"})
            add_buffered(name, true, 3, service);
        loop->run();
        if (again == kind::other) {
            add_buffered("y.m4s", false, 3, service);
        } else {
            ddf_file_info info(stored_file(std::to_string(service) + "-y-again.m4s", "x"), false);
            info.service = service;
            info.keep = again == kind::kept;
            store.addFileToStore(prefix + "y.m4s", info);
        }
        add_buffered("c.m4s", true, 3, service);
        loop->run();
        for (const char* name : {"a.m4s", "y.m4s", "b.m4s", "c.m4s"})
            EXPECT_TRUE(stored(prefix + name)) << prefix << name;
        ++service;
    }
}

TEST_F(dash_storage_manager_test, a_buffer_counted_again_after_a_reset_loses_its_oldest_first)
{
    // Stored oldest first in the reverse of their URIs' order.
    for (const char* name : {"z.m4s", "y.m4s", "x.m4s"})
        add_buffered(name, true, 3);
    loop->run();
    store.reset();
    store.init();
    store.createHttpClientCallback(&gateway);
    add_buffered("w.m4s", true, 3);
    loop->run();
    EXPECT_FALSE(stored("service_7/z.m4s"));
    for (const char* uri : {"service_7/y.m4s", "service_7/x.m4s", "service_7/w.m4s"})
        EXPECT_TRUE(stored(uri)) << uri;
}

} // namespace
} // namespace ozu::test
