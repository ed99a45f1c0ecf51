#include "foundation/common/csw/folder_lock.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "transport/flute_client/capture/scratch_manager.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fdc::ff {
namespace {

using namespace std::chrono_literals;
using ozu::test::manual_clock;
using ozu::test::path_exists;
using ozu::test::write_file;

class scratch_space : public testing::Test
{
protected:
    std::unique_ptr<scratch_manager> make(std::uint32_t time_to_live)
    {
        return std::make_unique<scratch_manager>(mounts, loop, time_to_live);
    }

    /// A file of the scratch directory.
    std::string file(const std::string& name) const { return scratch + name; }

    std::string added(const std::string& name) const
    {
        write_file(file(name), "symbols");
        return file(name);
    }

    ozu::test::manual_clock clock;
    ozu::test::fake_params_manager params;
    ozu::test::temp_storage storage;
    ozu::test::capturing_log log{ozu::log_tag::fdc_ff};
    const std::string scratch = storage.path("scratch/");
    const mount_table mounts{{{csw::base::file::MOUNT_INTERNAL, ""}, scratch},
                             {{csw::base::file::MOUNT_EXTERNAL, "sd"}, storage.path("missing/")}};
    const std::shared_ptr<ozu::test::manual_loop> loop = ozu::test::manual_loop::create();
};

TEST_F(scratch_space, is_emptied_at_start_up_but_keeps_its_subdirectories)
{
    write_file(file("1"), "result");
    write_file(file("2"), "result");
    write_file(file("session/5_rod"), "stored symbols");
    const auto manager = make(180);
    EXPECT_FALSE(path_exists(file("1")));
    EXPECT_FALSE(path_exists(file("2")));
    EXPECT_TRUE(path_exists(file("session/5_rod")));
    EXPECT_TRUE(log.contains("Clearing scratch space " + storage.path("missing/")));
    EXPECT_FALSE(log.contains("Failed to clear scratch space at startup")) << "a missing directory is empty";
}

// A scratch path that names the storage root, or leads out of it, clears nothing at the start: the stores lie there,
// and above them the data folder's lock file.
TEST_F(scratch_space, whose_path_is_no_folder_below_the_storage_root_clears_nothing_at_start_up)
{
    const std::string store = csw::base::file::map_path("fdt_table.dat", csw::base::file::MOUNT_INTERNAL);
    const std::string lock = csw::base::folder_lock::path_in(storage.internal_root());
    for (const char* path : {"", ".", "./", "..", "sd/../.."}) {
        SCOPED_TRACE(path);
        params.setScratchSpacePath(path);
        write_file(store, "a store");
        write_file(lock, "");
        const std::string directory = csw::base::file::map_path(path, csw::base::file::MOUNT_INTERNAL) + "/";
        log.clear();
        const scratch_manager manager({{{csw::base::file::MOUNT_INTERNAL, ""}, directory}}, loop, 180);
        EXPECT_TRUE(path_exists(store));
        EXPECT_TRUE(path_exists(lock));
        EXPECT_EQ(log.count("Not clearing the scratch space at startup"), 1U);
    }
}

// Nor does one that names a store's own folder, or a folder inside one, in any case: clearing it would empty the
// store.
TEST_F(scratch_space, whose_path_names_a_stores_folder_clears_nothing_at_start_up)
{
    for (const char* path :
         {"reliable_data_storage", "./reliable_data_storage/FDRoot/app_data", "FDRoot", "fdroot/",
          "reliable_data_storage.changes", "DashRoot", "service_discovery", "consumption_report", "File_Repair"}) {
        SCOPED_TRACE(path);
        params.setScratchSpacePath(path);
        const std::string directory = csw::base::file::map_path(path, csw::base::file::MOUNT_INTERNAL) + "/";
        write_file(directory + "app_table.dat", "a store");
        log.clear();
        const scratch_manager manager({{{csw::base::file::MOUNT_INTERNAL, ""}, directory}}, loop, 180);
        EXPECT_TRUE(path_exists(directory + "app_table.dat"));
        EXPECT_EQ(log.count("Not clearing the scratch space at startup"), 1U);
        std::filesystem::remove_all(directory);
    }
}

TEST_F(scratch_space, deletes_a_file_at_the_first_pass_after_its_time_to_live)
{
    params.setScratchSpaceCleanupInterval(30);
    const auto manager = make(60);
    manager->add_node(added("1"));
    EXPECT_TRUE(log.contains("Scratch cleanup resumed"));
    clock.advance(60s);
    EXPECT_TRUE(path_exists(file("1"))) << "a deadline that is now has not passed";
    clock.advance(29s);
    EXPECT_TRUE(path_exists(file("1")));
    clock.advance(1s);
    EXPECT_FALSE(path_exists(file("1")));
    EXPECT_EQ(manager->pending(), 0u);

    log.clear();
    clock.advance(120s);
    EXPECT_EQ(log.count("scratch cleanup started"), 1u) << "an idle list stops the timer";
    EXPECT_TRUE(log.contains("Pending elements for cleanup 0"));
}

TEST_F(scratch_space, deletes_at_most_fifteen_files_a_pass_in_the_order_added_and_the_rest_in_the_next_at_once)
{
    const auto manager = make(1);
    manager->add_node(file("gone"));
    for (int i = 0; i < 20; ++i)
        manager->add_node(added(std::to_string(i)));
    manager->add_node(file("gone"));
    clock.jump(2s);
    ASSERT_TRUE(loop->run_one()); // the expiry, which posts the pass
    ASSERT_TRUE(loop->run_one());
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(path_exists(file(std::to_string(i))), i >= 15) << i;
    EXPECT_EQ(manager->pending(), 6u) << "the first missing file went, and counted for nothing";

    ASSERT_TRUE(loop->run_one()) << "due files left: the next pass follows without waiting for the timer";
    EXPECT_FALSE(path_exists(file("19")));
    EXPECT_EQ(manager->pending(), 0u);
    EXPECT_EQ(loop->pending(), 0u) << "nothing due is left, so no pass follows";
}

TEST_F(scratch_space, keeps_no_more_than_a_time_to_live_of_files_however_fast_objects_complete)
{
    // A flood of small new files completes far more than 15 objects between two passes.
    constexpr int per_second = 100;
    constexpr int seconds = 20;
    params.setScratchSpaceCleanupInterval(1);
    const auto manager = make(2);
    std::size_t most = 0;
    for (int second = 0, number = 0; second < seconds; ++second) {
        for (int i = 0; i < per_second; ++i)
            manager->add_node(added(std::to_string(number++)));
        most = std::max(most, manager->pending());
        clock.advance(1s);
    }
    EXPECT_LE(most, std::size_t{(2 + 1 + 1) * per_second}) << "a time to live, a pass and the second being added";
    EXPECT_FALSE(path_exists(file(std::to_string((seconds - 4) * per_second)))) << "deleted once due";
    clock.advance(5s);
    EXPECT_EQ(manager->pending(), 0u);
}

TEST_F(scratch_space, deletes_files_added_after_the_clock_stepped_back_once_they_are_due)
{
    params.setScratchSpaceCleanupInterval(1);
    const auto manager = make(10);
    manager->add_node(added("before"));
    clock.set_system_time({manual_clock::default_start - 3600, 0});
    manager->add_node(added("after"));
    clock.advance(12s);
    EXPECT_FALSE(path_exists(file("after"))) << "kept its time to live, and no longer";
    EXPECT_TRUE(path_exists(file("before"))) << "added an hour ahead of the clock as it stands";
    EXPECT_EQ(manager->pending(), 1u);
}

// A later download of one element writes its name again: the earlier completion's time to live leaves the new file,
// which its own completion's deletes, a whole time to live after it.
TEST_F(scratch_space, leaves_a_file_written_again_at_its_path_to_its_own_time_to_live)
{
    params.setScratchSpaceCleanupInterval(1);
    const auto manager = make(10);
    manager->add_node(added("1"));
    manager->add_node(added("2"));
    manager->taken_again(file("unknown")); // nothing waits there
    clock.advance(5s);
    manager->taken_again(file("1")); // a download writes it, and has not completed by the first deadline
    manager->add_node(added("2"));   // completed again
    clock.advance(7s);
    EXPECT_TRUE(path_exists(file("1"))) << "the earlier completion's time to live ended the download's file";
    EXPECT_TRUE(path_exists(file("2"))) << "the earlier completion's time to live cut the later one's short";
    EXPECT_EQ(manager->pending(), 1u);
    manager->add_node(file("1")); // the download completes
    clock.advance(12s);
    EXPECT_FALSE(path_exists(file("1")));
    EXPECT_FALSE(path_exists(file("2")));
    EXPECT_EQ(manager->pending(), 0u);
}

// A later download that takes the name and goes without completing there (cancelled while it collects, or completed
// by a whole file fetched elsewhere) leaves what stands at the name to the sweep again, a time to live from then: an
// earlier completion's file that nobody took is not left behind. What the manager keeps of the names is bounded by
// what waits and what is written.
TEST_F(scratch_space, sweeps_a_name_that_a_later_download_left_without_completing_there)
{
    params.setScratchSpaceCleanupInterval(1);
    const auto manager = make(10);
    manager->add_node(added("1")); // nobody took it
    manager->add_node(added("2"));
    manager->taken_again(file("1"));
    manager->taken_again(file("2"));
    clock.advance(12s); // both earlier deadlines pass while the downloads run
    EXPECT_TRUE(path_exists(file("1")));
    EXPECT_TRUE(path_exists(file("2")));
    manager->add_node(file("2")); // completes at its name, and lets go of it
    manager->let_go(file("2"));
    manager->let_go(file("1")); // goes without writing its name
    manager->let_go(file("unknown"));
    clock.advance(5s);
    EXPECT_TRUE(path_exists(file("1"))) << "swept before a time to live from its download's end";
    clock.advance(7s);
    EXPECT_FALSE(path_exists(file("1"))) << "left behind by the download that took its name";
    EXPECT_FALSE(path_exists(file("2")));
    EXPECT_EQ(manager->pending(), 0u);
    EXPECT_EQ(manager->names(), 0u);

    for (int round = 0; round < 50; ++round) { // many downloads of many elements
        for (int element = 0; element < 20; ++element) {
            const std::string name = file(std::to_string(element));
            manager->taken_again(name);
            manager->add_node(added(std::to_string(element)));
            manager->let_go(name);
        }
        EXPECT_LE(manager->names(), manager->pending());
        clock.advance(3s);
    }
    clock.advance(20s);
    EXPECT_EQ(manager->pending(), 0u);
    EXPECT_EQ(manager->names(), 0u);
}

TEST_F(scratch_space, works_on_its_own_loop_when_the_timer_expires)
{
    const auto manager = make(0);
    manager->add_node(added("1"));
    clock.jump(1s);
    EXPECT_FALSE(log.contains("scratch cleanup started"));
    EXPECT_EQ(manager->pending(), 1u);

    loop->run();
    EXPECT_TRUE(log.contains("scratch cleanup started"));
    EXPECT_FALSE(path_exists(file("1")));

    manager->add_node(added("2"));
    manager->stop();
    clock.advance(5s);
    EXPECT_TRUE(path_exists(file("2"))) << "stopped";
}

} // namespace
} // namespace fdc::ff
