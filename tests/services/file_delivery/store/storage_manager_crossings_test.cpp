#include "services/file_delivery/store/fd_file_store.h"
#include "tests/services/file_delivery/store/store_fixture.h"
#include "tests/support/allocation/allocation_count.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/foundation/recording_component_callback.h"

#include <functional>
#include <new>
#include <optional>
#include <thread>
#include <utility>

namespace ozu::test {
namespace {

using csw::base::file::MOUNT_DESCRIPTOR;
using csw::base::file::MOUNT_EXTERNAL;

/// A file element table that lets other work cross a store where the store turns to it: right after the store has
/// looked up the element of its file, and right before it adds an entry. The work runs once, on a thread of its own,
/// as the gateway's loop or another app's manager would run it meanwhile; the store goes on once it has ended.
class crossing_table : public met
{
public:
    crossing_table() : met(false) {}

    std::function<void()> after_lookup;
    std::function<void()> before_entry;

    bool get_element_for(const element_info& capture, const std::string& path, const std::string& calculated_md5,
                         std::optional<std::int32_t> service_id, element_info_entry& element) override
    {
        const bool found = met::get_element_for(capture, path, calculated_md5, service_id, element);
        cross(after_lookup);
        return found;
    }

    void add_element(const add_element_params& params) override
    {
        cross(before_entry);
        met::add_element(params);
    }

private:
    static void cross(std::function<void()>& work)
    {
        if (const std::function<void()> once = std::exchange(work, nullptr))
            std::thread(once).join();
    }
};

/// The storage manager of file delivery over a crossing table, on a card "sdcard".
class storage_manager_crossing_test : public table_test
{
protected:
    storage_manager_crossing_test()
    {
        storage.add_mount("sdcard");
        crossing->setDirectoryPathForStoringPersistanceFile("FDRoot");
        crossing->setFileDeliveryStorage(true);
        crossing->setPersistenceEnabled(true);
        crossing->load_met_from_file();
        table = crossing;
        manager = std::make_shared<storage_manager>(crossing);
        manager->set_storage_root("FDRoot");
    }

    static element_info on_card() { return object(1, "m1", MOUNT_EXTERNAL, "sdcard"); }

    /// A received file of "hello" in the scratch space.
    std::string received(const std::string& name)
    {
        const std::string path = storage.path("scratch/" + name);
        write_file(path, "hello");
        return path;
    }

    /// Stores `app`'s capture of "news/a.txt", received at `location`, as its manager does.
    std::int32_t store(const std::string& app, const std::string& location, std::string& stored_path,
                       const element_info& eid = on_card())
    {
        std::uint64_t excess = 0;
        std::uint64_t size = 0;
        return manager->store_file({{"news/a.txt", "news/a.txt", eid}}, location, stored_path, excess, size,
                                   DOWNLOAD_MODE_BACKGROUND, 1, "text/plain", eid._md5, nullptr, app);
    }

    /// A received "file" that cannot be moved into place: a folder that holds a file.
    std::string unmovable()
    {
        write_file(storage.path("scratch/folder/inside"), "x");
        return storage.path("scratch/folder");
    }

    static std::string content_of(const std::string& path) { return path_exists(path) ? read_file(path) : "(gone)"; }

    std::shared_ptr<manual_loop> loop = manual_loop::create();
    recording_component_callback reports;
    const csw::base::shared_ptr<crossing_table> crossing = std::make_shared<crossing_table>();
};

// A sweep of unlisted files that runs after a store has moved its file into place, before the store enters it, keeps
// the file: the app is told of a file that is there, and listed from then on.
TEST_F(storage_manager_crossing_test, ASweepBetweenAStoresMoveAndItsEntryKeepsTheFile)
{
    const std::string stray = csw::base::file::map_path("FDRoot/stray.txt", MOUNT_EXTERNAL, "sdcard");
    const std::pair<const char*, std::function<void()>> sweeps[] = {
        {"a mount-point notice", [&] { manager->update_mount_point(); }},
        {"a start's sweep",
         [&] {
             fd_file_store start(nullptr, loop, &reports);
             start.set_storage_manager_source([&] { return manager; });
             start.init();
         }},
    };
    for (const auto& [what, sweep] : sweeps) {
        SCOPED_TRACE(what);
        table->forget_every_element();
        write_file(stray, "stray");
        crossing->before_entry = sweep;
        std::string stored_path;
        ASSERT_EQ(store("appA", received("1"), stored_path), STORE_DONE);
        EXPECT_FALSE(path_exists(stray)) << "the sweep ran";
        EXPECT_EQ(content_of(stored_path), "hello");
        for (const auto& listed : {table, restart()}) {
            const std::vector<captured_file_entry> files = listed->get_captured_file_list("appA");
            ASSERT_EQ(files.size(), 1u);
            EXPECT_EQ(files[0].storage_location, stored_path);
        }
        manager->update_mount_point();
        EXPECT_EQ(content_of(stored_path), "hello");
    }
}

// The last app lets an element go while another app's store of the same file is linking to it. The file stays for
// the store, which records it anew where it links, or fails where it would have linked to another app's copy alone;
// no app is told of a file that the table does not hold.
TEST_F(storage_manager_crossing_test, AnElementThatGoesWhileAStoreLinksToItLeavesNoAppWithoutItsFile)
{
    struct crossing_store
    {
        const char* what;
        element_info eid; ///< of both captures
        std::function<std::int32_t(std::string& stored_path)> second;
        std::int32_t result;
        std::function<void(const app_info_for_element_entry& link, const element_info_entry& element)> also = {};
    };
    const element_info lent = object(1, "m1", MOUNT_DESCRIPTOR);
    element_info own_pair = lent;
    own_pair._temp_uri = "b.tmp";
    own_pair._final_uri = "b.final";
    const descriptor_pair ride(storage, "r", "", "");
    const crossing_store cases[] = {
        {"it brings its own copy", on_card(),
         [&](std::string& stored_path) { return store("appB", received("2"), stored_path); }, STORE_DONE},
        {"its capture finds the file in place", on_card(),
         [&](std::string& stored_path) { return store("appB", storage.path("scratch/none"), stored_path); },
         STORE_DONE},
        {"it keeps its copy in lent files of its own", lent,
         [&](std::string& stored_path) { return store("appB", "", stored_path, own_pair); }, STORE_DONE},
        {"it would ride on the stored file", on_card(),
         [&](std::string&) { return manager->storeFile("appB", 1, "news/a.txt", "m1", {}, {}, on_card()); },
         STORE_NOT_STORED},
        {"it rides on the stored file into lent files of its own", lent,
         [&](std::string&) {
             const descriptor_pair source(storage, "a", "symbols", "hello");
             return manager->storeFile("appB", 1, "news/a.txt", "m1", source.files, ride.files, lent);
         },
         STORE_DONE,
         [&](const app_info_for_element_entry& link, const element_info_entry& element) {
             // Its own element names its own pair, and keeps what the copy held whole, to be acknowledged.
             EXPECT_EQ(element.eid._final_uri, "r.final");
             EXPECT_EQ(link._download_mode, DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED);
             EXPECT_TRUE(link._copy_kept);
             EXPECT_EQ(link._copy_size, 5u);
             EXPECT_EQ(link._copy_md5, "m1");
             EXPECT_EQ(read_file(storage.path("r.final")), "hello");
         }},
    };
    for (const crossing_store& each : cases) {
        SCOPED_TRACE(each.what);
        table->forget_every_element();
        const bool lends = each.eid._mount_point_type == MOUNT_DESCRIPTOR;
        std::string first_path;
        ASSERT_EQ(store("appA", lends ? "" : received("1"), first_path, each.eid), STORE_DONE);
        crossing->after_lookup = [&] { manager->deleteTheGivenFile("news/a.txt", "appA", true); };
        std::string stored_path;
        EXPECT_EQ(each.second(stored_path), each.result);
        EXPECT_TRUE(table->elements().size() <= 1u);
        for (const auto& listed : {table, restart()})
            EXPECT_EQ(listed->find_element("news/a.txt", "appB"), each.result == STORE_DONE);
        if (each.also) {
            const std::vector<element_info_entry> elements = table->elements();
            ASSERT_EQ(elements.size(), 1u);
            EXPECT_EQ(table->getStorageUsage(), 0u); // a lent file counts as empty
            const auto link = elements[0].apps.find("appB");
            ASSERT_NE(link, elements[0].apps.end());
            each.also(link->second, elements[0]);
        }
        if (each.result != STORE_DONE || lends)
            continue;
        EXPECT_EQ(table->getStorageUsage(), 5u);
        manager->update_mount_point();
        EXPECT_EQ(content_of(stored_path), "hello");
    }
}

// A store that fails after its mark held off the deletion of a gone element's file leaves nothing behind: the file,
// which no element names once the store has ended, goes with the store's mark.
TEST_F(storage_manager_crossing_test, AStoreThatFailsAfterHoldingOffADeletionLeavesNoFileBehind)
{
    struct failing_store
    {
        const char* what;
        element_info eid; ///< of the second capture: another version of the place, or the same file
        std::function<std::string()> received;
        std::uint64_t quota;
        std::int32_t result;
    };
    const element_info other_version = object(2, "m2", MOUNT_EXTERNAL, "sdcard");
    const failing_store cases[] = {
        {"its received file is empty", other_version, [&] { return storage.path("scratch/none"); }, 0,
         STORE_NOT_STORED},
        {"it has no room", other_version, [&] { return received("2"); }, 3, STORE_NOT_STORED},
        {"its move fails", other_version, [&] { return unmovable(); }, 0, STORE_MOVE_FAILED},
        {"its copy over the file it links to fails", on_card(), [&] { return unmovable(); }, 0, STORE_MOVE_FAILED},
    };
    for (const failing_store& each : cases) {
        SCOPED_TRACE(each.what);
        table->forget_every_element();
        table->setStorageQuota(0);
        std::string first_path;
        ASSERT_EQ(store("appA", received("1"), first_path), STORE_DONE);
        table->setStorageQuota(each.quota);
        crossing->after_lookup = [&] { manager->deleteTheGivenFile("news/a.txt", "appA", true); };
        std::string stored_path;
        EXPECT_EQ(store("appB", each.received(), stored_path, each.eid), each.result);
        EXPECT_TRUE(table->elements().empty());
        EXPECT_EQ(table->getStorageUsage(), 0u);
        EXPECT_EQ(content_of(first_path), "(gone)") << "the file of the gone element is left at " << first_path;
    }
}

// A mark that cannot be made, as where memory runs out, marks nothing: no sweep lists its file for good, and no
// deletion leaves the file for a store that never came.
TEST_F(storage_manager_crossing_test, AMarkThatCannotBeMadeMarksNothing)
{
    csw::base::file::mount_map mounts;
    csw::base::file::get_mount_points(mounts);
    const std::vector<std::string> before = table->listed_files(mounts);
    bool made = false;
    for (std::size_t granted = 0; !made && granted < 100; ++granted) {
        SCOPED_TRACE(granted);
        try {
            fail_allocation_after(granted);
            const met::store_in_flight mark(*table, "FDRoot/news/a.txt", MOUNT_EXTERNAL, "sdcard");
            grant_allocations();
            made = true;
        } catch (const std::bad_alloc&) {
            grant_allocations();
        }
        EXPECT_EQ(table->listed_files(mounts), before);
    }
    EXPECT_TRUE(made) << "the mark was never made";
}

} // namespace
} // namespace ozu::test
