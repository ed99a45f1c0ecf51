#include "foundation/common/csw/record.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/string_constants.h"
#include "foundation/vkosal/clock.h"
#include "foundation/vkosal/error.h"
#include "tests/services/file_delivery/store/store_fixture.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/file_opens.h"
#include "tests/support/foundation/manual_clock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <thread>

namespace ozu::test {
namespace {

using csw::base::file::MOUNT_DESCRIPTOR;

class storage_manager_test : public table_test
{
protected:
    /// A new version of "news/e.xml" moved into place by `life`, under the handle after `handle`: the count that the
    /// place holds then.
    std::uint64_t move_next_version(storage_manager& life, std::uint32_t& handle)
    {
        ++handle;
        EXPECT_EQ(store_envelope("appA", "news/e.xml", "m" + std::to_string(handle), handle,
                                 received("e", "version " + std::to_string(handle)), &life),
                  STORE_DONE);
        return life.stored_sequence(table_test::stored("FDRoot/news/e.xml"));
    }

    /// A life that starts on a stored table damaged.
    static csw::base::shared_ptr<storage_manager> start_on_a_damaged_table()
    {
        write_file(csw::base::reliable_data_storage::path_of("FDRoot/ovhd/met.dat"),
                   "0123456789abcdef0123456789abcdef\n2\n2\ndamaged");
        return create_storage(STORAGE_KIND_FILE_DELIVERY);
    }

    /// A settable clock, moved by whole days from where it began.
    struct day_clock
    {
        manual_clock clock;
        const csw::base::time_spec start = clock.now();
        void at(std::int64_t days)
        {
            csw::base::time_spec time = start;
            time.seconds += days * 86400;
            clock.set_system_time(time);
        }
    };

    /// A life on a damaged table whose reads all fail but those of files ending with one of `spared`, through 16
    /// moves, enough for it to give up a floor that does not read: the highest count that it told.
    std::uint64_t unreadable_life(std::uint32_t& handle, std::vector<std::string> spared)
    {
        csw::base::file::set_read_fault(VKOSAL_EIO, std::move(spared));
        const auto life = start_on_a_damaged_table();
        std::uint64_t told = 0;
        for (int moves = 0; moves < 16; ++moves)
            told = std::max(told, move_next_version(*life, handle));
        csw::base::file::set_read_fault(0);
        return told;
    }

    struct outcome
    {
        std::int32_t result;
        std::string stored_path;
        std::uint64_t excess = 99;
        std::uint64_t size = 99;
    };

    /// Stores `app`'s envelope of `path`, received into `scratch`, through `into`, by default this life's manager.
    std::int32_t store_envelope(const std::string& app, const std::string& path, const std::string& md5,
                                std::uint32_t handle, const std::string& scratch, storage_manager* into = nullptr)
    {
        std::string stored_path;
        std::uint64_t excess = 0;
        std::uint64_t size = 0;
        const std::vector<stored_file_record> records{{path, path, object(handle, md5)}};
        return (into ? *into : *manager)
            .store_file(records, scratch, stored_path, excess, size, DOWNLOAD_MODE_BACKGROUND, 1, envelope_content_type,
                        md5, nullptr, app);
    }

    /// Starts a life that moves a later envelope into "news/e.xml": its count is above `told`, so that a reader's late
    /// deletion by `told` leaves it.
    csw::base::shared_ptr<storage_manager> later_envelope_outlives(std::uint64_t told)
    {
        const std::string place = table_test::stored("FDRoot/news/e.xml");
        const csw::base::shared_ptr<storage_manager> next = create_storage(STORAGE_KIND_FILE_DELIVERY);
        EXPECT_EQ(store_envelope("appA", "news/e.xml", "m2", 4, received("e2", "second"), next.get()), STORE_DONE);
        EXPECT_GT(next->stored_sequence(place), told);
        bool removed = false;
        next->remove_counted_file(place, told, removed);
        EXPECT_FALSE(removed);
        EXPECT_TRUE(std::filesystem::exists(place) && read_file(place) == "second");
        return next;
    }

    /// Stores appA's "news/e.xml" in a life of its own, then the table again, sound by its digest, with the count of
    /// that move set to `count`: the element's (after the head of the elements' counts, its version, one element and
    /// the first) or, with `of_place`, the place's (after the place's path in its record). Returns the count told.
    std::uint64_t craft_stored_count(std::uint64_t count, bool of_place = false)
    {
        const auto encoded = [](std::uint64_t value) {
            std::string out;
            csw::base::record_writer(out).u64(value);
            return out;
        };
        const std::string place = table_test::stored("FDRoot/news/e.xml");
        std::string before = encoded(5) + encoded(1) + encoded(0);
        if (of_place) {
            before.clear();
            csw::base::record_writer(before).text(place);
        }
        std::string told;
        std::uint64_t told_count = 0;
        {
            const csw::base::shared_ptr<storage_manager> life = create_storage(STORAGE_KIND_FILE_DELIVERY);
            EXPECT_EQ(store_envelope("appA", "news/e.xml", "m1", 3, received("e", "first"), life.get()), STORE_DONE);
            told_count = life->stored_sequence(place);
            EXPECT_NE(told_count, 0u);
            told = encoded(told_count);
        }
        auto& storage = csw::base::reliable_data_storage::get_instance();
        std::string payload;
        EXPECT_EQ(storage.retrieve("FDRoot/ovhd/met.dat", payload, std::uint64_t{16} << 20),
                  csw::base::retrieve_result::ok);
        const std::size_t at = payload.find(before + told);
        EXPECT_NE(at, std::string::npos);
        if (at != std::string::npos)
            payload.replace(at + before.size(), told.size(), encoded(count));
        EXPECT_TRUE(storage.store("FDRoot/ovhd/met.dat", payload));
        return told_count;
    }

    /// Writes a received file of `content` into the scratch space.
    std::string received(const std::string& name, const std::string& content)
    {
        const std::string path = storage.path("scratch/" + name);
        write_file(path, content);
        return path;
    }

    outcome store(const std::string& app, const std::string& uri, const std::string& location,
                  const std::string& md5 = "m1", const element_info& eid = object(1, "m1"),
                  const std::string& relative = {})
    {
        outcome result{};
        result.excess = 99;
        result.size = 99;
        const std::vector<stored_file_record> records{{uri, relative.empty() ? uri : relative, eid}};
        result.result = manager->store_file(records, location, result.stored_path, result.excess, result.size,
                                            DOWNLOAD_MODE_BACKGROUND, 1, "text/plain", md5, nullptr, app);
        return result;
    }

    /// Records `app`'s download of "a.bin" into lent files, as the app that downloaded it does.
    std::int32_t store_lent(const std::string& app, const element_info& eid, std::int32_t service = 1,
                            std::uint32_t mode = DOWNLOAD_MODE_FOREGROUND)
    {
        std::string none;
        std::uint64_t excess = 0;
        std::uint64_t size = 0;
        const std::vector<stored_file_record> records{{"a.bin", "a.bin", eid}};
        return manager->store_file(records, "", none, excess, size, static_cast<std::int32_t>(mode), service, "x",
                                   eid._md5, nullptr, app);
    }
};

/// The lent object `eid` in the pair "<pair>.tmp" and "<pair>.final".
element_info in_pair(element_info eid, const std::string& pair)
{
    eid._temp_uri = pair + ".tmp";
    eid._final_uri = pair + ".final";
    return eid;
}

ino_t inode_of(const std::string& path)
{
    struct stat status = {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

TEST_F(storage_manager_test, RenamesACompletedCaptureIntoTheRootAndRecordsIt)
{
    const std::string scratch = received("1", "hello");
    const ino_t original = inode_of(scratch);
    const outcome stored = store("appA", "news/a.txt", scratch);

    EXPECT_EQ(stored.result, STORE_DONE);
    EXPECT_EQ(stored.stored_path, table_test::stored("FDRoot/news/a.txt"));
    EXPECT_EQ(stored.size, 5u);
    EXPECT_EQ(stored.excess, 0u);
    EXPECT_FALSE(path_exists(scratch));
    EXPECT_EQ(inode_of(stored.stored_path), original) << "moved, not copied";
    element_info_entry element;
    ASSERT_TRUE(table->get_element("news/a.txt", element));
    EXPECT_EQ(element.storage_location, "FDRoot/news/a.txt");
    EXPECT_EQ(element.file_size, 5u);
    EXPECT_EQ(table->getStorageUsage(), 5u);
}

TEST_F(storage_manager_test, LinksASecondAppToTheFileStoredWithTheSameUriAndMd5)
{
    store("appA", "news/a.txt", received("1", "hello"));
    const outcome linked = store("appB", "news/a.txt", storage.path("scratch/gone"));

    EXPECT_EQ(linked.result, STORE_DONE);
    EXPECT_EQ(linked.size, 5u);
    EXPECT_EQ(linked.stored_path, table_test::stored("FDRoot/news/a.txt"));
    ASSERT_EQ(table->elements().size(), 1u);
    EXPECT_EQ(table->elements()[0].apps.size(), 2u);
    EXPECT_EQ(table->getStorageUsage(), 5u);
}

// A second store of one capture finds its scratch file moved into place by the first; where another version moved in
// between, the place holds that one's bytes, and the store tells their size.
TEST_F(storage_manager_test, ASecondStoreOfACaptureTellsTheSizeOfTheVersionThatMovedInBetween)
{
    store("appA", "news/a.txt", received("1", "hello"), "m1", object(1, "m1"));
    store("appC", "news/a.txt", received("2", "a newer version"), "m2", object(2, "m2"));
    const outcome linked = store("appB", "news/a.txt", storage.path("scratch/1"), "m1", object(1, "m1"));

    EXPECT_EQ(linked.result, STORE_DONE);
    EXPECT_EQ(read_file(linked.stored_path), "a newer version");
    EXPECT_EQ(linked.size, 15u);
}

// Each app's copy lies on its own storage, whichever of two apps stores the same file first: an app on the internal
// storage is never linked to a copy on a card, nor one on the card to a copy inside. The card's loss takes the card's
// copy alone, and a start's clean-up keeps the other.
TEST_F(storage_manager_test, AnAppIsLinkedOnlyToTheCopyOnItsOwnStorage)
{
    storage.add_mount("sdcard");
    const auto on_card = [](std::uint32_t handle) {
        return object(handle, "m1", csw::base::file::MOUNT_EXTERNAL, "sdcard");
    };
    struct order
    {
        const char* uri;
        element_info first, second;
        const char *first_app, *second_app;
    };
    // appI stores inside, appC on the card.
    const order orders[] = {{"news/a.txt", on_card(1), object(1, "m1"), "appC", "appI"},
                            {"news/b.txt", object(2, "m1"), on_card(2), "appI", "appC"}};
    std::map<std::string, std::vector<std::string>> stored_for;
    for (const order& each : orders) {
        SCOPED_TRACE(each.uri);
        for (const auto& [app, eid] :
             {std::pair{each.first_app, each.first}, std::pair{each.second_app, each.second}}) {
            const outcome copy = store(app, each.uri, received(app, "hello"), "m1", eid);
            ASSERT_EQ(copy.result, STORE_DONE);
            EXPECT_EQ(read_file(copy.stored_path), "hello");
            stored_for[app].push_back(copy.stored_path);
        }
    }
    EXPECT_EQ(stored_for["appI"], (std::vector<std::string>{stored("FDRoot/news/a.txt"), stored("FDRoot/news/b.txt")}));
    const auto listed_for = [](met& listed, const std::string& app) {
        std::vector<std::string> locations;
        for (const captured_file_entry& file : listed.get_captured_file_list(app))
            locations.push_back(file.storage_location);
        std::sort(locations.begin(), locations.end());
        return locations;
    };
    for (const auto& listed : {table, restart()}) {
        EXPECT_EQ(listed_for(*listed, "appI"), stored_for["appI"]);
        EXPECT_EQ(listed_for(*listed, "appC"), stored_for["appC"]);
        for (const element_info_entry& element : listed->elements())
            EXPECT_EQ(element.apps.size(), 1u) << element.storage_location << " on mount " << element._mount_point_info;
    }

    csw::base::file::update_mount_points({}); // the card goes
    table->update_mount_point();
    EXPECT_EQ(listed_for(*table, "appI"), stored_for["appI"]);
    for (const std::string& location : stored_for["appI"])
        EXPECT_EQ(read_file(location), "hello");
}

TEST_F(storage_manager_test, AnAppsOwnCopyTakesOnlyItsLinkOffAnElementOnAnotherStorageOrOfOtherApps)
{
    storage.add_mount("sdcard");
    const element_info inside = object(1, "m1");
    const element_info on_card = object(1, "m1", csw::base::file::MOUNT_EXTERNAL, "sdcard");
    const auto listed_for = [&](const std::string& app) {
        std::vector<std::string> locations;
        for (const captured_file_entry& file : table->get_captured_file_list(app))
            locations.push_back(file.storage_location);
        return locations;
    };
    struct linked_elsewhere
    {
        const char* what;
        const char* owner; ///< the app that stored the older copy, or none
        const char* app;   ///< the app that is linked to it and stores a copy of its own
        element_info older, own;
    };
    // appC keeps its files on the card, appI inside. A link to another storage's element comes from a table of an
    // earlier life, or from an app whose storage moved since.
    const linked_elsewhere cases[] = {
        {"a card app linked to an internal app's copy", "appI", "appC", inside, on_card},
        {"an internal app linked to a card app's copy", "appC", "appI", on_card, inside},
        {"an app whose storage moved from inside to the card", nullptr, "appC", inside, on_card}};
    for (const linked_elsewhere& each : cases) {
        SCOPED_TRACE(each.what);
        table->forget_every_element();
        const std::string uri = "news/" + std::to_string(&each - cases) + ".txt";
        const std::string mover = each.app;
        const outcome older = store(each.owner ? each.owner : mover, uri, received("old", "hello"), "m1", each.older);
        ASSERT_EQ(older.result, STORE_DONE);
        if (each.owner) {
            ASSERT_TRUE(
                table->associateTheGivenAPPWithGivenElement(table->elements().at(0), mover, DOWNLOAD_MODE_BACKGROUND));
        }
        const outcome own = store(mover, uri, received("own", "hello"), "m1", each.own);
        ASSERT_EQ(own.result, STORE_DONE);
        ASSERT_NE(own.stored_path, older.stored_path);

        EXPECT_EQ(listed_for(mover), std::vector<std::string>{own.stored_path});
        if (each.owner) {
            EXPECT_EQ(listed_for(each.owner), std::vector<std::string>{older.stored_path})
                << "the owner keeps its copy";
            table->update_mount_point();
            EXPECT_EQ(read_file(older.stored_path), "hello") << "the clean-up keeps the owner's file";
            EXPECT_EQ(table->elements().size(), 2u);
        } else {
            EXPECT_FALSE(path_exists(older.stored_path)) << "a copy that no app uses goes by its own mount";
            EXPECT_EQ(table->elements().size(), 1u);
        }
        EXPECT_EQ(read_file(own.stored_path), "hello");
    }
}

TEST_F(storage_manager_test, ALinkToAStoredFileThatHasGoneFails)
{
    store("appA", "news/a.txt", received("1", "hello"));
    ASSERT_EQ(::unlink(table_test::stored("FDRoot/news/a.txt").c_str()), 0);
    EXPECT_EQ(store("appB", "news/a.txt", storage.path("scratch/gone")).result, STORE_NOT_STORED);
    EXPECT_EQ(table->elements()[0].apps.count("appB"), 0u);
}

TEST_F(storage_manager_test, AFileThatComesBackCountsAgain)
{
    const std::vector<stored_file_record> records{{"a.txt", "a.txt", object(1, "m1")}};
    std::string path;
    std::uint64_t excess = 0;
    std::uint64_t size = 0;
    ASSERT_EQ(manager->store_file(records, received("1", "hello"), path, excess, size, DOWNLOAD_MODE_FOREGROUND, 1,
                                  "text/plain", "m1", nullptr, "appA"),
              STORE_DONE);
    ASSERT_TRUE(manager->deleteTheGivenFile("a.txt", "appA", false));
    ASSERT_EQ(table->getStorageUsage(), 0u);

    ASSERT_EQ(store("appB", "a.txt", received("2", "hello")).result, STORE_DONE);
    EXPECT_EQ(table->getStorageUsage(), 5u);
    EXPECT_TRUE(manager->deleteTheGivenFile("a.txt", "appB", false));
    EXPECT_EQ(table->getStorageUsage(), 0u);
}

TEST_F(storage_manager_test, ANewVersionForTheSameAppReplacesItsElement)
{
    store("appA", "news/a.txt", received("1", "old"), "m1", object(1, "m1"));
    const outcome replaced = store("appA", "news/a.txt", received("2", "newer"), "m2", object(2, "m2"));

    EXPECT_EQ(replaced.result, STORE_DONE);
    EXPECT_EQ(read_file(replaced.stored_path), "newer");
    const auto elements = table->elements();
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(elements[0].calculated_md5, "m2");
    EXPECT_EQ(table->getStorageUsage(), 5u);
}

TEST_F(storage_manager_test, ACopyOverAStoredElementIsCountedWithItsRenameSoThatARemovalOfTheFileItReplacedLeavesIt)
{
    // An envelope's moves into its place are counted: its reader removes the file late, by the count it was told.
    struct copy_over
    {
        const char* path;
        const char* older_app; ///< stores an older version of the path first, where given
        const char* copying_app;
    };
    // The app's own element copied again; another app's element copied by an app that held an older one of the path.
    for (const copy_over& copy :
         {copy_over{"own/env.xml", nullptr, "appA"}, copy_over{"other/env.xml", "appB", "appB"}}) {
        SCOPED_TRACE(copy.path);
        if (copy.older_app) {
            ASSERT_EQ(store_envelope(copy.older_app, copy.path, "m0", 2, received("older", "older")), STORE_DONE);
        }
        ASSERT_EQ(store_envelope("appA", copy.path, "m1", 3, received("first", "first")), STORE_DONE);
        const std::string place = table_test::stored(std::string("FDRoot/") + copy.path);
        const std::uint64_t first = manager->stored_sequence(place);
        ASSERT_NE(first, 0u);

        // The same element's copy is held right after its rename while the first file's removal is judged.
        const std::string scratch = received("second", "second");
        std::uint64_t found = 0;
        bool removed = false;
        {
            std::optional<log_gate> gate(std::in_place, "FDM::copyFiles successfully moved", log_tag::ozu_fdm);
            std::thread copying(
                [&] { EXPECT_EQ(store_envelope(copy.copying_app, copy.path, "m1", 3, scratch), STORE_DONE); });
            EXPECT_TRUE(gate->closed()) << "the copy never came to its move";
            found = manager->remove_counted_file(place, first, removed);
            gate.reset();
            copying.join();
        }
        EXPECT_NE(found, first) << "the removal found the copy in place with the count of the file it replaced";
        EXPECT_FALSE(removed);
        EXPECT_EQ(read_file(place), "second");
        EXPECT_EQ(manager->stored_sequence(place), found);
        EXPECT_EQ(manager->last_move_by(place, copy.copying_app), found);
    }
}

struct recording_proxy : fdcs_proxy_interface
{
    bool delete_file(const element_info& element) override
    {
        deleted.push_back(element._handle);
        return true;
    }

    std::vector<std::uint32_t> deleted;
};

TEST_F(storage_manager_test, AsksTheDeliveryClientToForgetAVersionStoredElsewhere)
{
    const auto proxy = std::make_shared<recording_proxy>();
    manager->set_fdcs_proxy(proxy);
    store("appA", "a.txt", received("1", "v1"), "m1", object(1, "m1"), "v1/a.txt");
    store("appA", "a.txt", received("2", "v2"), "m2", object(2, "m2"), "v1/a.txt");
    EXPECT_TRUE(proxy->deleted.empty()) << "the new version took the old one's place";
    store("appA", "a.txt", received("3", "v3"), "m3", object(3, "m3"), "v3/a.txt");
    EXPECT_EQ(proxy->deleted, std::vector<std::uint32_t>{2});

    manager->set_fdcs_proxy(std::weak_ptr<recording_proxy>());
    EXPECT_EQ(store("appA", "a.txt", received("4", "v4"), "m4", object(4, "m4"), "v4/a.txt").result, STORE_DONE);
    EXPECT_EQ(table->elements().size(), 1u);
    EXPECT_TRUE(path_exists(table_test::stored("FDRoot/v3/a.txt"))) << "the file of a superseded version stays";
}

TEST_F(storage_manager_test, RefusesWhatCannotBeStored)
{
    std::string path;
    std::uint64_t excess = 0;
    std::uint64_t size = 0;
    EXPECT_EQ(manager->store_file({}, "x", path, excess, size, 0, 1, "", "", nullptr, "appA"), STORE_NOT_STORED);
    const outcome missing = store("appA", "a.txt", storage.path("scratch/none"));
    EXPECT_EQ(missing.result, STORE_NOT_STORED);
    EXPECT_EQ(missing.size, 0u);
    EXPECT_EQ(missing.excess, 0u);
    EXPECT_EQ(store("appA", "a.txt", received("empty", "")).result, STORE_NOT_STORED);

    const std::string scratch = received("1", "hello");
    EXPECT_EQ(store("appA", "a.txt", scratch, "m1", object(1, "m1"), "../../escape.txt").result, STORE_MOVE_FAILED);
    EXPECT_EQ(store("appA", "a.txt", scratch, "m1", object(1, "m1"), std::string("a\0b", 3)).result, STORE_MOVE_FAILED);
    EXPECT_TRUE(path_exists(scratch));
    EXPECT_TRUE(table->elements().empty());
    for (const std::string& file : files_below(storage.root()))
        EXPECT_EQ(file.find("escape"), std::string::npos) << file;
    EXPECT_TRUE(files_below(table_test::stored("FDRoot")).empty());
}

TEST_F(storage_manager_test, StoresUpToTheQuotaAndTellsTheExcess)
{
    table->setStorageQuota(12);
    store("appA", "a.txt", received("1", "hello"), "m1", object(1, "m1"));
    EXPECT_EQ(store("appA", "b.txt", received("2", "1234567"), "m2", object(2, "m2")).result, STORE_DONE);
    const outcome over = store("appA", "c.txt", received("3", "x"), "m3", object(3, "m3"));
    EXPECT_EQ(over.result, STORE_NOT_STORED);
    EXPECT_EQ(over.excess, 1u);
    EXPECT_EQ(table->getStorageUsage(), 12u);

    table->setStorageQuota(0);
    EXPECT_EQ(store("appA", "c.txt", received("3", "x"), "m3", object(3, "m3")).result, STORE_DONE)
        << "no quota, no limit";
}

// A table that forgets its elements deletes their files on every mount, as a start's clean-up deletes the files that it
// does not list: the quota, whose usage begins again at nothing, then admits only what the storage has room for.
TEST_F(storage_manager_test, ForgettingEveryElementDeletesTheirFilesWithTheirUsage)
{
    storage.add_mount("sdcard");
    table->setStorageQuota(12);
    const outcome internal = store("appA", "a.txt", received("1", "hello"), "m1", object(1, "m1"));
    const outcome external = store("appB", "b.txt", received("2", "1234567"), "m2",
                                   object(2, "m2", csw::base::file::MOUNT_EXTERNAL, "sdcard"));
    ASSERT_EQ(external.result, STORE_DONE);
    ASSERT_TRUE(path_exists(internal.stored_path));
    ASSERT_TRUE(path_exists(external.stored_path));
    ASSERT_EQ(table->getStorageUsage(), 12u);

    manager->forget_stored_files();
    EXPECT_TRUE(table->elements().empty());
    EXPECT_EQ(table->getStorageUsage(), 0u);
    EXPECT_FALSE(path_exists(internal.stored_path));
    EXPECT_FALSE(path_exists(external.stored_path));

    const outcome whole = store("appA", "c.txt", received("3", "123456789012"), "m3", object(3, "m3"));
    EXPECT_EQ(whole.result, STORE_DONE);
    EXPECT_EQ(table->getStorageUsage(), 12u);
    const auto restored = restart();
    ASSERT_EQ(restored->elements().size(), 1u);
    EXPECT_EQ(restored->getStorageUsage(), 12u);
}

TEST_F(storage_manager_test, CreatesADirectoryAgainThatWasRemovedFromOutside)
{
    store("appA", "news/a.txt", received("1", "a"), "m1", object(1, "m1"));
    ASSERT_EQ(::unlink(table_test::stored("FDRoot/news/a.txt").c_str()), 0);
    ASSERT_EQ(::rmdir(table_test::stored("FDRoot/news").c_str()), 0);
    EXPECT_EQ(store("appA", "news/b.txt", received("2", "b"), "m2", object(2, "m2")).result, STORE_DONE);
    EXPECT_EQ(read_file(table_test::stored("FDRoot/news/b.txt")), "b");
}

TEST_F(storage_manager_test, AFileInTheRootsOrAFoldersPlaceIsMovedAsideAndTheCaptureStored)
{
    // A start that meets the root of received files replaced by a file frees its place at once.
    write_file(table_test::stored("FDRoot"), "not a folder");
    restart();
    EXPECT_FALSE(std::filesystem::is_regular_file(table_test::stored("FDRoot")));
    EXPECT_EQ(read_file(table_test::stored("FDRoot.aside")), "not a folder");

    // A copy that meets the root, or a folder of it, replaced by a file during the life.
    int file = 0;
    for (const std::string place : {"FDRoot", "FDRoot/news"}) {
        SCOPED_TRACE(place);
        ++file;
        const std::string name = "news/" + std::to_string(file) + ".txt";
        const std::string md5 = "m" + std::to_string(file);
        const std::string path = table_test::stored(place);
        std::filesystem::remove_all(table_test::stored("FDRoot"));
        std::filesystem::remove_all(table_test::stored("FDRoot.aside"));
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        write_file(path, "not a folder");
        manager = std::make_shared<storage_manager>(table);
        manager->set_storage_root("FDRoot");

        EXPECT_EQ(store("appA", name, received(name.substr(5), "hello"), md5, object(file, md5)).result, STORE_DONE);
        EXPECT_EQ(read_file(table_test::stored("FDRoot/" + name)), "hello");
        EXPECT_EQ(read_file(path + ".aside"), "not a folder") << "what took the place is kept aside";
    }
}

TEST_F(storage_manager_test, AFolderThatThisLifeCreatedAndAFileTookSinceIsFreedAgainForTheNextCapture)
{
    // The same manager stored into the folder before: it knows the folder, which a file then took.
    for (const std::string place : {"FDRoot", "FDRoot/news"}) {
        SCOPED_TRACE(place);
        const std::string name = place == "FDRoot" ? "1" : "2";
        ASSERT_EQ(store("appA", "news/" + name + "a.txt", received(name + "a", "a"), "m" + name + "a",
                        object(std::stoi(name) * 2 - 1, "m" + name + "a"))
                      .result,
                  STORE_DONE);
        std::filesystem::remove_all(table_test::stored(place));
        write_file(table_test::stored(place), "not a folder");

        EXPECT_EQ(store("appA", "news/" + name + "b.txt", received(name + "b", "b"), "m" + name + "b",
                        object(std::stoi(name) * 2, "m" + name + "b"))
                      .result,
                  STORE_DONE);
        EXPECT_EQ(read_file(table_test::stored("FDRoot/news/" + name + "b.txt")), "b");
        EXPECT_EQ(read_file(table_test::stored(place) + ".aside"), "not a folder");
        std::filesystem::remove_all(table_test::stored(place) + ".aside");
    }
}

TEST_F(storage_manager_test, AnAppsFileInTheWayOfAFolderStaysAndTheCaptureThatNeedsTheFolderFails)
{
    // One service's file "news" and another's "news/b.txt": the first is an app's, named by its element, and is not
    // what damage put in the folder's place.
    ASSERT_EQ(store("appA", "news", received("1", "index")).result, STORE_DONE);
    EXPECT_EQ(store("appB", "news/b.txt", received("2", "b"), "m2", object(2, "m2")).result, STORE_MOVE_FAILED);
    EXPECT_EQ(read_file(table_test::stored("FDRoot/news")), "index");
    EXPECT_FALSE(path_exists(table_test::stored("FDRoot/news.aside")));
}

TEST_F(storage_manager_test, AFolderInAFilesPlaceIsMovedAsideUnlessItHoldsAnAppsFile)
{
    // Left in the place of a file that went behind the store's back, the folder holds nothing that an element names.
    std::filesystem::create_directories(table_test::stored("FDRoot/news/a.txt/left"));
    EXPECT_EQ(store("appA", "news/a.txt", received("1", "hello")).result, STORE_DONE);
    EXPECT_EQ(read_file(table_test::stored("FDRoot/news/a.txt")), "hello");
    EXPECT_TRUE(std::filesystem::is_directory(table_test::stored("FDRoot/news/a.txt.aside/left")));

    // Another service's file "news/b/c.txt" makes "news/b" the folder of an app's file, which stays.
    ASSERT_EQ(store("appB", "news/b/c.txt", received("2", "c"), "m2", object(2, "m2")).result, STORE_DONE);
    EXPECT_EQ(store("appA", "news/b", received("3", "b"), "m3", object(3, "m3")).result, STORE_MOVE_FAILED);
    EXPECT_EQ(read_file(table_test::stored("FDRoot/news/b/c.txt")), "c");
    EXPECT_FALSE(path_exists(table_test::stored("FDRoot/news/b.aside")));
}

TEST_F(storage_manager_test, AFolderInAFilesPlaceIsNotMovedOverAnAppsFileAtItsAsideName)
{
    // "news/a.txt.aside" is a received file of its own, where the folder in "news/a.txt"'s place would go aside.
    ASSERT_EQ(store("appB", "news/a.txt.aside", received("2", "kept"), "m2", object(2, "m2")).result, STORE_DONE);
    std::filesystem::create_directories(table_test::stored("FDRoot/news/a.txt/left"));
    EXPECT_EQ(store("appA", "news/a.txt", received("1", "hello")).result, STORE_MOVE_FAILED);
    EXPECT_EQ(read_file(table_test::stored("FDRoot/news/a.txt.aside")), "kept");
    EXPECT_TRUE(std::filesystem::is_directory(table_test::stored("FDRoot/news/a.txt/left")));
}

TEST_F(storage_manager_test, TheDashTableRecordsOnlyEnvelopes)
{
    const auto dash = create_storage(STORAGE_KIND_DASH);
    std::string path;
    std::uint64_t excess = 0;
    std::uint64_t size = 0;
    const std::vector<stored_file_record> segment{{"seg.m4s", "seg.m4s", object(1, "m1")}};
    EXPECT_EQ(dash->store_file(segment, received("1", "s"), path, excess, size, 0, 1, "video/mp4", "m1", nullptr, "a"),
              STORE_DONE);
    EXPECT_EQ(path, table_test::stored("DashRoot/seg.m4s"));
    const std::vector<stored_file_record> envelope{{"env.xml", "env.xml", object(2, "m2")}};
    EXPECT_EQ(dash->store_file(envelope, received("2", "e"), path, excess, size, 0, 1, envelope_content_type, "m2",
                               nullptr, "a"),
              STORE_DONE);
    const auto elements = dash->table()->elements();
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(elements[0].paths, std::vector<std::string>{"env.xml"});
}

TEST_F(storage_manager_test, ListsThePathsOfAnApp)
{
    store("appA", "a.txt", received("1", "a"), "m1", object(1, "m1"));
    store("appB", "b.txt", received("2", "b"), "m2", object(2, "m2"));
    table->add_element(file_of("appA", "alias.txt", object(1, "m1")));
    EXPECT_EQ(table->get_all_paths("appA"), (std::vector<std::pair<std::string, std::string>>{
                                                {"a.txt", "FDRoot/a.txt"}, {"alias.txt", "FDRoot/a.txt"}}));
    EXPECT_TRUE(table->get_all_paths("appC").empty());
}

// A path capture of a file that another app holds in the pair that it lent stores its own copy, under an element of
// its own storage: the lent pair, which that app may close, cut or have lent again for another file, is none of its.
TEST_F(storage_manager_test, APathCaptureIsNeverLinkedUnderAnotherAppsLentElement)
{
    descriptor_pair pair(storage, "l", "", "hello");
    element_info lent = in_pair(object(1, "m1", MOUNT_DESCRIPTOR), storage.path("l"));
    lent._temp_fd = pair.files.undecodedTempFile.fileDescriptor;
    lent._final_fd = pair.files.finalTempFile.fileDescriptor;
    ASSERT_EQ(store_lent("appL", lent, 1, DOWNLOAD_MODE_BACKGROUND), STORE_DONE);

    const outcome own = store("appP", "a.bin", received("1", "hello"), "m1", object(1, "m1"));
    ASSERT_EQ(own.result, STORE_DONE);
    EXPECT_EQ(own.stored_path, stored("FDRoot/a.bin"));
    write_file(storage.path("l.final"), "another file"); // the pair lent again
    for (const auto& listed : {table, restart()}) {
        const std::vector<captured_file_entry> files = listed->get_captured_file_list("appP");
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].storage_location, own.stored_path);
        EXPECT_EQ(files[0].file_size, 5u);
        for (const element_info_entry& element : listed->elements())
            EXPECT_EQ(element.apps.count("appP"), element._mount_point_info == MOUNT_DESCRIPTOR ? 0u : 1u);
    }
    table->update_mount_point();
    EXPECT_EQ(read_file(own.stored_path), "hello");
}

TEST_F(storage_manager_test, CopiesBothFilesOfADescriptorPairIntoAnotherAppsPair)
{
    const element_info eid = object(1, "m1", MOUNT_DESCRIPTOR);
    ASSERT_EQ(store_lent("appA", eid), STORE_DONE);

    const std::string big(200000, 'f');
    descriptor_pair source(storage, "a", "undecoded bytes", big);
    descriptor_pair destination(storage, "b", "stale content that is longer", "stale");
    EXPECT_EQ(manager->storeFile("appB", 1, "a.bin", "m1", source.files, destination.files, eid), STORE_DONE);
    EXPECT_EQ(read_file(storage.path("b.tmp")), "undecoded bytes");
    EXPECT_EQ(read_file(storage.path("b.final")), big);
    ASSERT_EQ(table->elements()[0].apps.count("appB"), 1u);
    EXPECT_EQ(table->elements()[0].apps.at("appB")._download_mode, DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED)
        << "told, and not acknowledged until its app answers";
    EXPECT_EQ(table->elements()[0].apps.at("appB")._final_uri, destination.files.finalTempFile.fileUri)
        << "its notice after a restart names its own copy";

    TempFilePair broken = destination.files;
    broken.finalTempFile.fileDescriptor = 1000;
    EXPECT_EQ(manager->storeFile("appC", 1, "a.bin", "m1", source.files, broken, eid), STORE_OPEN_FAILED);
    const TempFilePair unnamed{{"", 0}, {"", 0}}; // of a file stored at a path
    EXPECT_EQ(manager->storeFile("appC", 1, "a.bin", "m1", unnamed, destination.files, eid), STORE_OPEN_FAILED);
    EXPECT_EQ(table->elements()[0].apps.count("appC"), 0u) << "linked only once the files are copied";
    EXPECT_EQ(manager->storeFile("appC", 1, "a.bin", "other", source.files, destination.files, eid), STORE_NOT_STORED);
}

TEST_F(storage_manager_test, AnAppsLinkToWhatItsPairHeldGoesOnlyOnceAnotherVersionIsWrittenIntoThePair)
{
    // appB and appC hold their copies of version 1 in their pairs "b" and "c". A copy of version 2 refused before it
    // writes, its source descriptor closed, leaves appB's pair and link to version 1 whole. One that stops in the
    // middle, as one whose source cannot be read does, leaves appC's pair no longer holding version 1, and no link
    // says it does.
    const element_info first = object(1, "m1", MOUNT_DESCRIPTOR);
    const element_info second = object(2, "m2", MOUNT_DESCRIPTOR);
    ASSERT_EQ(store_lent("appA", first), STORE_DONE);
    descriptor_pair source(storage, "a", "undecoded", "version 1");
    descriptor_pair kept(storage, "b", "", "");
    descriptor_pair lost(storage, "c", "", "");
    ASSERT_EQ(manager->storeFile("appB", 1, "a.bin", "m1", source.files, kept.files, first), STORE_DONE);
    ASSERT_EQ(manager->storeFile("appC", 1, "a.bin", "m1", source.files, lost.files, first), STORE_DONE);
    ASSERT_EQ(store_lent("appA", second), STORE_DONE);
    const auto holds_version_1 = [&](const std::string& app) {
        for (const element_info_entry& element : table->elements())
            if (element.calculated_md5 == "m1" && element.apps.count(app))
                return true;
        return false;
    };
    ASSERT_TRUE(holds_version_1("appB"));
    ASSERT_TRUE(holds_version_1("appC"));

    TempFilePair closed = source.files;
    closed.finalTempFile.fileDescriptor = ::open(storage.path("a.final").c_str(), O_RDONLY);
    ASSERT_GT(closed.finalTempFile.fileDescriptor, 0);
    ::close(static_cast<int>(closed.finalTempFile.fileDescriptor));
    EXPECT_EQ(manager->storeFile("appB", 1, "a.bin", "m2", closed, kept.files, second), STORE_OPEN_FAILED);
    EXPECT_TRUE(holds_version_1("appB"));
    EXPECT_EQ(read_file(storage.path("b.final")), "version 1");

    TempFilePair unreadable = source.files;
    unreadable.finalTempFile.fileDescriptor = ::open(storage.path("a.final").c_str(), O_WRONLY);
    EXPECT_EQ(manager->storeFile("appC", 1, "a.bin", "m2", unreadable, lost.files, second), STORE_MOVE_FAILED);
    ::close(static_cast<int>(unreadable.finalTempFile.fileDescriptor));
    EXPECT_FALSE(holds_version_1("appC"));
}

TEST_F(storage_manager_test, CopiesADescriptorPairWholeWhereverItsOffsetsStandAndBesideAnotherCopy)
{
    const element_info eid = object(1, "m1", MOUNT_DESCRIPTOR);
    ASSERT_EQ(store_lent("appA", eid), STORE_DONE);

    std::string big;
    for (int i = 0; big.size() < 4u << 20; ++i)
        big += std::to_string(i) + ",";
    descriptor_pair source(storage, "a", "undecoded bytes", big);
    descriptor_pair first(storage, "b", "stale content", "stale");
    descriptor_pair second(storage, "c", "stale content", "stale");
    // Another reader moved the source's shared offsets, and the destinations' own were left past their starts.
    for (const auto& pair : {source.files, first.files, second.files}) {
        ASSERT_EQ(::lseek(static_cast<int>(pair.undecodedTempFile.fileDescriptor), 3, SEEK_SET), 3);
        ASSERT_EQ(::lseek(static_cast<int>(pair.finalTempFile.fileDescriptor), 3, SEEK_SET), 3);
    }
    // Two apps that rode on the download take their copies from its one pair at the same time.
    std::int32_t first_result = -1;
    std::thread beside(
        [&] { first_result = manager->storeFile("appB", 1, "a.bin", "m1", source.files, first.files, eid); });
    const std::int32_t second_result = manager->storeFile("appC", 1, "a.bin", "m1", source.files, second.files, eid);
    beside.join();
    EXPECT_EQ(first_result, STORE_DONE);
    EXPECT_EQ(second_result, STORE_DONE);
    for (const std::string name : {"b", "c"}) {
        EXPECT_EQ(read_file(storage.path(name + ".tmp")), "undecoded bytes") << name;
        EXPECT_TRUE(read_file(storage.path(name + ".final")) == big) << name << " is short or mixed";
    }
}

TEST_F(storage_manager_test, AnotherCaptureOfALentFileLinksItsAppWithItsOwnPair)
{
    const element_info first = in_pair(object(1, "m1", MOUNT_DESCRIPTOR), "a");
    const element_info second = in_pair(first, "b");
    for (const auto& [app, eid] : {std::pair{"appA", first}, std::pair{"appB", second}, std::pair{"appC", first}})
        ASSERT_EQ(store_lent(app, eid), STORE_DONE);
    const auto elements = table->elements();
    ASSERT_EQ(elements.size(), 1u);
    const auto& apps = elements[0].apps;
    EXPECT_FALSE(apps.at("appA").has_own_files());
    EXPECT_EQ(apps.at("appB")._temp_uri, "b.tmp");
    EXPECT_EQ(apps.at("appB")._final_uri, "b.final");
    EXPECT_FALSE(apps.at("appC").has_own_files()) << "the element's own files are its";
}

TEST_F(storage_manager_test, ALentFileIsListedOnlyForTheAppThatLentItAndWhileItsPathNamesThatFile)
{
    // appA lends its pair for the download; appC lends a pair of its own under appA's paths, and appB rides on the
    // stored file through its path, without files of its own.
    descriptor_pair mine(storage, "a", "", "hello");
    descriptor_pair other(storage, "c", "", "appC's bytes");
    const auto lent_in = [&](const descriptor_pair& pair) {
        element_info eid = in_pair(object(1, "m1", MOUNT_DESCRIPTOR), storage.path("a"));
        eid._temp_fd = pair.files.undecodedTempFile.fileDescriptor;
        eid._final_fd = pair.files.finalTempFile.fileDescriptor;
        return eid;
    };
    ASSERT_EQ(store_lent("appA", lent_in(mine), 1, DOWNLOAD_MODE_BACKGROUND), STORE_DONE);
    ASSERT_EQ(store_lent("appC", lent_in(other), 1, DOWNLOAD_MODE_BACKGROUND), STORE_DONE);
    ASSERT_TRUE(table->associateTheGivenAPPWithGivenElement("a.bin", "appB", DOWNLOAD_MODE_BACKGROUND));

    for (const auto& listed : {table, restart()}) {
        const std::vector<captured_file_entry> files = listed->get_captured_file_list("appA");
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].storage_location, storage.path("a.final"));
        EXPECT_EQ(files[0].file_size, 5u);
        EXPECT_TRUE(listed->get_captured_file_list("appB").empty()) << "a rider is never pointed at appA's file";
        EXPECT_TRUE(listed->get_captured_file_list("appC").empty()) << "the path names another file than appC's";
    }
    // appA's path names another file now.
    write_file(storage.path("moved"), "other bytes");
    ASSERT_EQ(::rename(storage.path("moved").c_str(), storage.path("a.final").c_str()), 0);
    EXPECT_TRUE(table->get_captured_file_list("appA").empty());
}

// A table stored before the lent files' identities were kept ends without them. Its links take them once, at the
// start, from the files that their paths name: a link with its own pair, and the element's only link without one.
// Beside a path rider, the element's own files are no one's for sure, and both are left out with their line.
TEST_F(storage_manager_test, ATableStoredWithoutItsLentFilesIdentitiesTakesThemOnceFromTheirPaths)
{
    descriptor_pair mine(storage, "a", "", "hello");
    descriptor_pair own(storage, "b", "", "");
    const auto lent_in = [&](const descriptor_pair& pair, const std::string& name) {
        element_info eid = in_pair(object(1, "m1", MOUNT_DESCRIPTOR), storage.path(name));
        eid._temp_fd = pair.files.undecodedTempFile.fileDescriptor;
        eid._final_fd = pair.files.finalTempFile.fileDescriptor;
        return eid;
    };
    ASSERT_EQ(store_lent("appA", lent_in(mine, "a"), 1, DOWNLOAD_MODE_BACKGROUND), STORE_DONE);
    ASSERT_EQ(store_lent("appB", lent_in(own, "b"), 1, DOWNLOAD_MODE_BACKGROUND), STORE_DONE);
    const std::string met_file = "FDRoot/ovhd/met.dat";
    auto& items = csw::base::reliable_data_storage::get_instance();
    // The table written whole, as an earlier version wrote it: without the identities after the apps' own files.
    const auto store_without_identities = [&](met& written) {
        written.store_whole();
        const element_info_entry element = written.elements().at(0);
        ASSERT_TRUE(element.has_lent_files());
        std::string section;
        csw::base::record_writer(section).u64(4).u64(1).u64(0);
        element.pack_lent_files(section);
        std::string data;
        ASSERT_EQ(items.retrieve(met_file, data, UINT64_MAX), csw::base::retrieve_result::ok);
        ASSERT_GT(data.size(), section.size());
        ASSERT_EQ(data.substr(data.size() - section.size()), section);
        ASSERT_TRUE(items.store(met_file, data.substr(0, data.size() - section.size())));
    };
    store_without_identities(*table);
    const auto restarted = restart();
    const std::vector<captured_file_entry> files = restarted->get_captured_file_list("appA");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].storage_location, storage.path("a.final"));
    EXPECT_EQ(files[0].file_size, 5u);
    ASSERT_EQ(restarted->get_captured_file_list("appB").size(), 1u);
    EXPECT_EQ(restarted->get_captured_file_list("appB")[0].storage_location, storage.path("b.final"));
    // Taken once: the path that names another file later is not trusted again.
    write_file(storage.path("moved"), "other bytes");
    ASSERT_EQ(::rename(storage.path("moved").c_str(), storage.path("a.final").c_str()), 0);
    EXPECT_TRUE(restarted->get_captured_file_list("appA").empty());

    ASSERT_TRUE(restarted->associateTheGivenAPPWithGivenElement("a.bin", "appR", DOWNLOAD_MODE_BACKGROUND));
    store_without_identities(*restarted);
    capturing_log log(log_tag::ozu_fdm, csw::logging::level::error);
    const auto beside_a_rider = restart();
    EXPECT_TRUE(beside_a_rider->get_captured_file_list("appA").empty());
    EXPECT_TRUE(beside_a_rider->get_captured_file_list("appR").empty());
    EXPECT_EQ(log.count("is left out: its link holds no identity of a file that the app lent"), 2u);
    EXPECT_EQ(beside_a_rider->get_captured_file_list("appB").size(), 1u);
}

TEST_F(storage_manager_test, ANewVersionInAnAppsLentPairLetsTheEarlierVersionGoForThatAppAlone)
{
    // appA's copy of version 1 waits, untold, under a key for its service's id; appB holds a copy in a pair of its own.
    // The pool lends appA the same pair again for version 2, which overwrites version 1 there: appA's copy of
    // version 1 is gone, and only version 2 is told to it. appB's copy of version 1 stays until version 2 lands in
    // appB's pair too, and then version 1 goes with its last app.
    const element_info first = in_pair(object(1, "m1", MOUNT_DESCRIPTOR), "a");
    const element_info second = in_pair(object(2, "m2", MOUNT_DESCRIPTOR), "a");
    const auto store_version = [&](const std::string& app, const element_info& eid, std::int32_t service) {
        return store_lent(app, eid, service, DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED);
    };
    const auto holders = [&](const std::string& md5) {
        std::vector<std::string> apps;
        for (const element_info_entry& element : table->elements()) {
            if (element.calculated_md5 == md5)
                for (const auto& [app, link] : element.apps)
                    apps.push_back(app);
        }
        return apps;
    };
    ASSERT_EQ(store_version("appA", first, -2), STORE_DONE);
    ASSERT_EQ(store_version("appB", in_pair(first, "b"), -2), STORE_DONE);
    ASSERT_EQ(store_version("appA", second, 1), STORE_DONE);
    EXPECT_EQ(holders("m1"), std::vector<std::string>{"appB"});
    EXPECT_EQ(holders("m2"), std::vector<std::string>{"appA"});
    EXPECT_EQ(table->unacknowledged_elements("appA", {{"a.bin", 1}, {"a.bin", -2}}).size(), 1u)
        << "appA is told of one file, whatever the service the earlier version waits under";

    ASSERT_EQ(store_version("appB", in_pair(second, "b"), 1), STORE_DONE);
    EXPECT_TRUE(holders("m1").empty());
    EXPECT_EQ(table->elements().size(), 1u) << "version 1 left with its last app";
}

// While the stored table cannot be read, a look at a count (a reader's question, from whichever thread) reads it again
// only where it can have changed since its read failed: its file stands otherwise, the paced retry is due, or a change
// of this life reads it. Once it reads, the counts that it gives back are those looked at.
TEST_F(storage_manager_test, ALookAtACountReadsATableThatCannotBeReadAgainOnlyWhereItCanHaveChanged)
{
    using namespace std::chrono_literals;
    manual_clock clock;
    ASSERT_EQ(store_envelope("appA", "news/e.xml", "m1", 3, received("e", "first")), STORE_DONE);
    const std::string place = table_test::stored("FDRoot/news/e.xml");
    const std::uint64_t told = manager->stored_sequence(place);
    ASSERT_NE(told, 0u);
    const std::string table_file = csw::base::reliable_data_storage::path_of("FDRoot/ovhd/met.dat");
    const std::string stored_table = read_file(table_file);

    csw::base::file::set_read_fault(VKOSAL_EIO);
    const csw::base::shared_ptr<storage_manager> later = create_storage(STORAGE_KIND_FILE_DELIVERY);
    ASSERT_TRUE(later->holds_unread_table());
    file_opens opens(std::filesystem::path(table_file).parent_path().string());
    ASSERT_TRUE(opens.watched());
    // The opens of the table's folder, taken after each look: the kernel folds an open into the one before it that
    // was not taken yet.
    const auto look = [&] {
        bool removed = false;
        std::size_t reads = 0;
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(later->stored_sequence(place), 0u);
            reads += opens.take();
            EXPECT_EQ(later->last_move_by(place, "appA"), 0u);
            reads += opens.take();
            EXPECT_EQ(later->remove_counted_file(place, told, removed), 0u);
            reads += opens.take();
        }
        return reads;
    };
    EXPECT_EQ(look(), 0u) << "the start's read failed, and nothing changed since";
    clock.advance(csw::base::whole_write_pacing::retry_period);
    EXPECT_GT(look(), 0u) << "the paced retry";
    EXPECT_EQ(look(), 0u);
    clock.advance(csw::base::whole_write_pacing::retry_period);
    EXPECT_EQ(look(), 0u) << "the retry after a second failure waits twice as long";
    ASSERT_EQ(csw::base::file::write_whole_file(table_file, stored_table), 0);
    opens.take();
    EXPECT_GT(look(), 0u) << "the table's file was written anew";
    EXPECT_EQ(look(), 0u);
    EXPECT_EQ(read_file(place), "first");

    csw::base::file::set_read_fault(0);
    clock.advance(csw::base::whole_write_pacing::longest_retry_period);
    EXPECT_EQ(later->stored_sequence(place), told) << "read by the look once its retry is due";
    EXPECT_FALSE(later->holds_unread_table());
}

// A life that never reads its stored table stores none of its moves: a file that it moved over a stored one is not the
// one that the stored count of the place names, and the next life that reads the table, by a read late or at its start,
// counts the place by a count of its own, which no element holds and no reader was told: a late deletion of the
// earlier file leaves the later one; so does a life after it, whatever it wrote since. A place that the life left alone
// keeps its count.
TEST_F(storage_manager_test, AFileMovedByALifeThatNeverStoredItIsNotTakenForTheOneThatTheStoredCountNames)
{
    ASSERT_EQ(store_envelope("appA", "news/e.xml", "m1", 3, received("e", "first")), STORE_DONE);
    ASSERT_EQ(store_envelope("appA", "news/g.xml", "m2", 4, received("g", "kept")), STORE_DONE);
    const std::string moved = table_test::stored("FDRoot/news/e.xml");
    const std::string left = table_test::stored("FDRoot/news/g.xml");
    const std::uint64_t told = manager->stored_sequence(moved);
    const std::uint64_t told_left = manager->stored_sequence(left);
    ASSERT_NE(told, 0u);
    {
        csw::base::file::set_read_fault(VKOSAL_EIO);
        const csw::base::shared_ptr<storage_manager> unread = create_storage(STORAGE_KIND_FILE_DELIVERY);
        EXPECT_EQ(store_envelope("appA", "news/e.xml", "m9", 9, received("e2", "second"), unread.get()), STORE_DONE);
        csw::base::file::set_read_fault(0);
    }
    ASSERT_EQ(read_file(moved), "second");

    for (const bool read_late : {true, false}) {
        SCOPED_TRACE(read_late ? "read late" : "read at the start of the life after");
        csw::base::file::set_read_fault(read_late ? std::uint32_t{VKOSAL_EIO} : 0u);
        const csw::base::shared_ptr<storage_manager> next = create_storage(STORAGE_KIND_FILE_DELIVERY);
        csw::base::file::set_read_fault(0);
        if (read_late) {
            ASSERT_TRUE(next->read_unread_table());
        }
        bool removed = true;
        const std::uint64_t there = next->remove_counted_file(moved, told, removed);
        EXPECT_NE(there, 0u) << "the place's own count names the file there";
        EXPECT_NE(there, told);
        EXPECT_FALSE(removed);
        EXPECT_EQ(read_file(moved), "second");
        EXPECT_EQ(next->stored_sequence(left), told_left);
    }
    const csw::base::shared_ptr<storage_manager> last = create_storage(STORAGE_KIND_FILE_DELIVERY);
    bool removed = false;
    EXPECT_EQ(last->remove_counted_file(left, told_left, removed), told_left);
    EXPECT_TRUE(removed);
}

// A start with no change to replay that finds a file moved over a stored place by a life that never read the table
// stores what it found, before any change of its own: a stop then leaves the next start counting the place as it did,
// and a deletion by the stored count still leaves the later file.
TEST_F(storage_manager_test, AFileMovedByALifeThatNeverStoredItStaysApartFromTheStoredCountAfterAStopBeforeAnyChange)
{
    ASSERT_EQ(store_envelope("appA", "news/e.xml", "m1", 3, received("e", "first")), STORE_DONE);
    const std::string moved = table_test::stored("FDRoot/news/e.xml");
    const std::uint64_t told = manager->stored_sequence(moved);
    ASSERT_NE(told, 0u);
    // A start that replays the log and begins it anew: the next start finds nothing to replay.
    create_storage(STORAGE_KIND_FILE_DELIVERY);
    {
        csw::base::file::set_read_fault(VKOSAL_EIO);
        const csw::base::shared_ptr<storage_manager> unread = create_storage(STORAGE_KIND_FILE_DELIVERY);
        EXPECT_EQ(store_envelope("appA", "news/e.xml", "m9", 9, received("e2", "second"), unread.get()), STORE_DONE);
        csw::base::file::set_read_fault(0);
    }
    ASSERT_EQ(read_file(moved), "second");
    // It judges the place, and stops before any change.
    const std::uint64_t judged = create_storage(STORAGE_KIND_FILE_DELIVERY)->stored_sequence(moved);
    EXPECT_NE(judged, 0u);
    EXPECT_NE(judged, told);

    const csw::base::shared_ptr<storage_manager> next = create_storage(STORAGE_KIND_FILE_DELIVERY);
    bool removed = true;
    EXPECT_EQ(next->remove_counted_file(moved, told, removed), judged) << "the place's own count, as judged";
    EXPECT_FALSE(removed);
    EXPECT_EQ(read_file(moved), "second");
}

// The mark of a place that a life moved a file into without storing its move is read from damaged or cut input within
// its bounds: a table cut anywhere in it, or whose mark counts more paths than it holds, is told damaged and keeps the
// elements before the damage, and the place whose count no element holds stays counted apart, so that a deletion by
// the count that the reader was told leaves the later file; a mark naming a place that no record has marks nothing.
TEST_F(storage_manager_test, AStoredMarkOfAnUnclaimedPlaceIsReadWithinItsBoundsWhateverItsDamage)
{
    const std::string table_file = "FDRoot/ovhd/met.dat";
    ASSERT_EQ(store_envelope("appA", "news/e.xml", "m1", 3, received("e", "first")), STORE_DONE);
    const std::string moved = table_test::stored("FDRoot/news/e.xml");
    const std::uint64_t told = manager->stored_sequence(moved);
    {
        csw::base::file::set_read_fault(VKOSAL_EIO);
        const csw::base::shared_ptr<storage_manager> unread = create_storage(STORAGE_KIND_FILE_DELIVERY);
        EXPECT_EQ(store_envelope("appA", "news/e.xml", "m9", 9, received("e2", "second"), unread.get()), STORE_DONE);
        csw::base::file::set_read_fault(0);
    }
    // The first start judges the place and logs it; the second writes the table whole with the mark.
    create_storage(STORAGE_KIND_FILE_DELIVERY);
    create_storage(STORAGE_KIND_FILE_DELIVERY);
    std::string payload;
    ASSERT_EQ(csw::base::reliable_data_storage::get_instance().retrieve(table_file, payload, UINT64_MAX),
              csw::base::retrieve_result::ok);
    std::string head;
    csw::base::record_writer(head).u64(7).u64(1);
    const std::size_t mark = payload.rfind(head);
    ASSERT_NE(mark, std::string::npos) << "the table holds the mark";
    const std::string kept = payload;

    const auto start_with = [&](const std::string& stored) {
        ASSERT_TRUE(csw::base::reliable_data_storage::get_instance().store(table_file, stored));
        std::filesystem::remove(csw::base::reliable_data_storage::path_of(table_file) + ".log");
    };
    const auto damaged_once = [&](const std::string& stored) {
        start_with(stored);
        capturing_log log(log_tag::ozu_fdm, csw::logging::level::error);
        const csw::base::shared_ptr<storage_manager> next = create_storage(STORAGE_KIND_FILE_DELIVERY);
        EXPECT_EQ(log.count("The stored file element table FDRoot/ovhd/met.dat is damaged"), 1u);
        EXPECT_EQ(next->table()->elements().size(), 1u) << "the element before the damage is kept";
        // Which places were marked is unknown: the one whose count no element holds is still counted apart.
        bool removed = true;
        const std::uint64_t there = next->remove_counted_file(moved, told, removed);
        EXPECT_NE(there, 0u);
        EXPECT_NE(there, told);
        EXPECT_FALSE(removed);
        EXPECT_EQ(read_file(moved), "second");
    };
    for (std::size_t cut = mark + 1; cut < payload.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(payload.size()));
        damaged_once(payload.substr(0, cut));
    }
    {
        SCOPED_TRACE("a count past what follows");
        std::string huge = payload.substr(0, mark);
        csw::base::record_writer(huge).u64(7).u64(UINT64_MAX);
        damaged_once(huge + payload.substr(mark + head.size()));
    }
    {
        SCOPED_TRACE("a mark naming a place that no record has");
        std::string elsewhere = payload.substr(0, mark + head.size());
        csw::base::record_writer(elsewhere).text("/nowhere/e.xml");
        start_with(elsewhere);
        capturing_log log(log_tag::ozu_fdm, csw::logging::level::error);
        const csw::base::shared_ptr<storage_manager> next = create_storage(STORAGE_KIND_FILE_DELIVERY);
        EXPECT_EQ(log.count("is damaged"), 0u);
        EXPECT_EQ(next->stored_sequence(moved), 0u) << "the place, unmarked, is counted by no element's count";
    }
    {
        SCOPED_TRACE("the table as written");
        start_with(kept);
        const csw::base::shared_ptr<storage_manager> next = create_storage(STORAGE_KIND_FILE_DELIVERY);
        bool removed = true;
        EXPECT_NE(next->remove_counted_file(moved, told, removed), told);
        EXPECT_FALSE(removed);
        EXPECT_EQ(read_file(moved), "second");
    }
}

// A place whose last element went while an earlier element still names its file holds bytes that no reader's count
// tells apart from that earlier one's, also after a restart: nothing counts the place, so that a deletion by the
// earlier one's count goes on as one of the path. Only a move that a life stored none of gets a count of its own.
TEST_F(storage_manager_test, APlaceWhoseLastElementWentIsCountedByNothingAfterARestart)
{
    ASSERT_EQ(store_envelope("appA", "news/e.xml", "m1", 3, received("e", "first")), STORE_DONE);
    ASSERT_EQ(store_envelope("appB", "news/e.xml", "m2", 4, received("e2", "second")), STORE_DONE);
    const std::string place = table_test::stored("FDRoot/news/e.xml");
    ASSERT_EQ(read_file(place), "second");
    std::string location;
    ASSERT_TRUE(manager->get_met()->delete_element("news/e.xml", 1, location, "appB", true));
    ASSERT_EQ(read_file(place), "second") << "appA's element still names the file";
    EXPECT_EQ(create_storage(STORAGE_KIND_FILE_DELIVERY)->stored_sequence(place), 0u);
}

// A reader keeps the count that an envelope was told with across restarts. Where the envelope's element went since,
// taking the highest count that the stored table held with it, or the apps' stored data was cleared in a life that
// read the table with no floor beside it, as one stored before floors were kept, the next start still counts above
// it, so that the reader's late deletion by that count leaves a later envelope of the place.
TEST_F(storage_manager_test, ACountWhoseElementWentBeforeARestartIsGivenToNoLaterMove)
{
    const std::string place = table_test::stored("FDRoot/news/e.xml");
    for (const bool cleared : {true, false}) {
        SCOPED_TRACE(cleared ? "the stored data cleared" : "the element deleted");
        const csw::base::shared_ptr<storage_manager> first = create_storage(STORAGE_KIND_FILE_DELIVERY);
        ASSERT_EQ(store_envelope("appA", "news/e.xml", "m1", 3, received("e", "first"), first.get()), STORE_DONE);
        const std::uint64_t told = first->stored_sequence(place);
        ASSERT_NE(told, 0u);
        if (cleared) {
            ASSERT_TRUE(csw::base::reliable_data_storage::get_instance().remove("FDRoot/ovhd/met.dat.floor"));
            create_storage(STORAGE_KIND_FILE_DELIVERY)->forget_stored_files();
        } else {
            std::string location;
            ASSERT_TRUE(first->get_met()->delete_element("news/e.xml", 1, location, "appA", true));
            // A start that replays the deletion writes the table whole, without the count; the start after reads that.
            create_storage(STORAGE_KIND_FILE_DELIVERY);
        }
        ASSERT_FALSE(std::filesystem::exists(place));
        later_envelope_outlives(told);
    }
}

// The stored table need not hold the highest count that its lives gave, as that element may have gone with its place's
// record. Whatever became of the floor since, a later start counts above that count, so that a reader's late deletion
// by it leaves a later envelope: one that finds the floor damaged counts above its time, as one that finds the table
// damaged does; a floor left below a life's counts, as that life could not store it and stopped before a later move
// did, is stored again by the next start that reads such a count, whether a move follows or not.
TEST_F(storage_manager_test, AStartCountsAboveTheCountsOfEarlierLivesWhateverBecameOfTheFloor)
{
    const std::string place = table_test::stored("FDRoot/news/e.xml");
    const std::string floor_path = csw::base::reliable_data_storage::path_of("FDRoot/ovhd/met.dat.floor");
    const struct
    {
        const char* name;
        bool store_fails;
        std::function<void()> damage;
    } cases[] = {
        {"its bytes damaged", false, [&] { write_file(floor_path, "0123456789abcdef0123456789abcdef\n2\n2\n1x"); }},
        {"a folder in its place", false,
         [&] {
             ASSERT_EQ(::unlink(floor_path.c_str()), 0);
             ASSERT_TRUE(csw::base::file::create_directory(floor_path + "/inside"));
         }},
        {"past every count", false,
         [&] {
             ASSERT_TRUE(csw::base::reliable_data_storage::get_instance().store(
                 "FDRoot/ovhd/met.dat.floor", std::to_string(std::numeric_limits<std::uint64_t>::max() - 1)));
         }},
        {"its store at the move failed", true, [] {}},
        // Read by the next start only, and not at all: the table itself reads.
        {"its read failing for now", false,
         [] {
             csw::base::file::set_read_fault(VKOSAL_EIO, {"met.dat", "met.dat.log"});
         }},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // A floor stored before the move.
        ASSERT_EQ(store_envelope("appA", "news/q.xml", "m0", 2, received("q", "other")), STORE_DONE);
        std::uint64_t told = 0;
        {
            const csw::base::shared_ptr<storage_manager> first = create_storage(STORAGE_KIND_FILE_DELIVERY);
            if (each.store_fails) {
                // The floor's draft is not renamed into place: the floor stored before stays.
                csw::base::file::set_rename_hook([](std::string_view to) {
                    const std::string_view floor = "met.dat.floor";
                    const bool of_floor = to.size() >= floor.size() && to.substr(to.size() - floor.size()) == floor;
                    csw::base::file::set_rename_fault(of_floor ? std::uint32_t{VKOSAL_EIO} : 0u);
                });
            }
            ASSERT_EQ(store_envelope("appA", "news/e.xml", "m1", 3, received("e", "first"), first.get()), STORE_DONE);
            csw::base::file::set_rename_hook({});
            csw::base::file::set_rename_fault(0);
            told = first->stored_sequence(place);
            ASSERT_NE(told, 0u);
            std::string location;
            ASSERT_TRUE(first->get_met()->delete_element("news/e.xml", 1, location, "appA", true));
        }
        // A start that replays the deletion writes the table whole, without the count, and moves nothing.
        create_storage(STORAGE_KIND_FILE_DELIVERY);
        ASSERT_FALSE(std::filesystem::exists(place));
        each.damage();

        const csw::base::shared_ptr<storage_manager> next = later_envelope_outlives(told);
        csw::base::file::set_read_fault(0);
        // The next case begins with no element and no floor.
        std::string location;
        ASSERT_TRUE(next->get_met()->delete_element("news/e.xml", 1, location, "appA", true));
        ASSERT_TRUE(next->get_met()->delete_element("news/q.xml", 1, location, "appA", true));
        std::filesystem::remove_all(floor_path);
    }
}

// A life whose every write fails once it has started, of the table, its log and the floor beside them alike, as on a
// disk that fills, still moves an envelope into a new place and tells its count, which neither the table nor its log
// holds: the floor that its start stored stands above it, so that a later start that reads the table as it was counts
// above it, and the reader's late deletion by that count leaves a later envelope of the place.
TEST_F(storage_manager_test, ACountThatALifeCouldStoreNowhereIsGivenToNoLaterMove)
{
    ASSERT_EQ(store_envelope("appA", "news/q.xml", "m0", 2, received("q", "other")), STORE_DONE);
    std::uint64_t told = 0;
    {
        csw::base::shared_ptr<storage_manager> full = create_storage(STORAGE_KIND_FILE_DELIVERY);
        const std::string scratch = received("e", "first");
        csw::base::file::set_write_fault(VKOSAL_ENOSPC);
        const std::int32_t stored = store_envelope("appA", "news/e.xml", "m1", 3, scratch, full.get());
        told = full->stored_sequence(table_test::stored("FDRoot/news/e.xml"));
        full.reset();
        csw::base::file::set_write_fault(0);
        ASSERT_EQ(stored, STORE_DONE);
        ASSERT_NE(told, 0u);
    }
    later_envelope_outlives(told);
}

// A life that cannot store the floor above a move's count from its start, as on a disk already full, makes no move
// into place, new or over the place's file: it would give a count that the next start, reading the same table and
// floor, gives again. Its scratch file stays and the place is as it was; the same store tried once the disk has room
// moves the file with a count that no later start gives again.
TEST_F(storage_manager_test, AMoveWhoseCountCanBeStoredNowhereIsNotMadeUntilTriedWithRoom)
{
    const std::string place = table_test::stored("FDRoot/news/e.xml");
    ASSERT_EQ(store_envelope("appA", "news/q.xml", "m0", 2, received("q", "other")), STORE_DONE);
    const auto refused_while_full = [&](const std::string& md5, const std::string& scratch) {
        csw::base::file::set_write_fault(VKOSAL_ENOSPC);
        csw::base::shared_ptr<storage_manager> full = create_storage(STORAGE_KIND_FILE_DELIVERY);
        const std::uint64_t usage = full->table()->getStorageUsage();
        EXPECT_EQ(store_envelope("appA", "news/e.xml", md5, 3, scratch, full.get()), STORE_MOVE_FAILED);
        csw::base::file::set_write_fault(0);
        EXPECT_EQ(full->table()->getStorageUsage(), usage);
        EXPECT_TRUE(std::filesystem::exists(scratch) && read_file(scratch) == "first");
        return full;
    };
    std::uint64_t told = 0;
    {
        const std::string scratch = received("e", "first");
        const csw::base::shared_ptr<storage_manager> full = refused_while_full("m1", scratch);
        EXPECT_FALSE(std::filesystem::exists(place));
        ASSERT_EQ(store_envelope("appA", "news/e.xml", "m1", 3, scratch, full.get()), STORE_DONE);
        told = full->stored_sequence(place);
        ASSERT_NE(told, 0u);
    }
    {
        // A copy of the same element over its file, which counts a move of its own.
        const csw::base::shared_ptr<storage_manager> full = refused_while_full("m1", received("e", "first"));
        EXPECT_EQ(full->stored_sequence(place), told);
    }
    later_envelope_outlives(told);
}

// A floor removed beside a table that counts moves no longer tells how high the lives before counted: the element of
// the highest count told may have gone with it, as here, where the table's highest count is the one just below. The
// start counts above its time, and the reader's late deletion by the count told leaves the later envelope.
TEST_F(storage_manager_test, AStartThatFindsTheFloorRemovedBesideCountsCountsAboveThem)
{
    std::uint64_t told = 0;
    {
        const csw::base::shared_ptr<storage_manager> life = create_storage(STORAGE_KIND_FILE_DELIVERY);
        ASSERT_EQ(store_envelope("appA", "news/q.xml", "m0", 2, received("q", "other"), life.get()), STORE_DONE);
        ASSERT_EQ(store_envelope("appA", "news/e.xml", "m1", 3, received("e", "first"), life.get()), STORE_DONE);
        told = life->stored_sequence(table_test::stored("FDRoot/news/e.xml"));
        ASSERT_NE(told, 0u);
        std::string location;
        ASSERT_TRUE(life->get_met()->delete_element("news/e.xml", 1, location, "appA", true));
    }
    // A start that replays the deletion writes the table whole, without the count.
    create_storage(STORAGE_KIND_FILE_DELIVERY);
    ASSERT_EQ(::unlink(csw::base::reliable_data_storage::path_of("FDRoot/ovhd/met.dat.floor").c_str()), 0);
    later_envelope_outlives(told);
}

// A fresh folder and the starts after it say nothing of a floor. A table that counts moves beside no floor, as one
// stored before floors were kept, is told of once: the start that finds it stores the floor, above which a later start
// counts even where its clock was set back past the counts told.
TEST_F(storage_manager_test, AFloorMissingBesideCountsIsToldOnceAndAFreshFolderNever)
{
    constexpr char missing[] = "is missing beside a table that counts moves into place";
    const std::string place = table_test::stored("FDRoot/news/e.xml");
    manual_clock clock;
    capturing_log log(log_tag::ozu_fdm, csw::logging::level::warn);
    std::uint64_t told = 0;
    {
        const csw::base::shared_ptr<storage_manager> life = create_storage(STORAGE_KIND_FILE_DELIVERY);
        ASSERT_EQ(store_envelope("appA", "news/e.xml", "m1", 3, received("e", "first"), life.get()), STORE_DONE);
        told = life->stored_sequence(place);
    }
    create_storage(STORAGE_KIND_FILE_DELIVERY);
    EXPECT_EQ(log.count(missing), 0u);
    ASSERT_EQ(::unlink(csw::base::reliable_data_storage::path_of("FDRoot/ovhd/met.dat.floor").c_str()), 0);
    for (int start = 0; start < 2; ++start)
        create_storage(STORAGE_KIND_FILE_DELIVERY);
    EXPECT_EQ(log.count(missing), 1u);
    csw::base::time_spec back = clock.now();
    back.seconds -= 86400;
    clock.set_system_time(back);
    const csw::base::shared_ptr<storage_manager> later = create_storage(STORAGE_KIND_FILE_DELIVERY);
    ASSERT_EQ(store_envelope("appA", "news/e.xml", "m2", 4, received("e2", "second"), later.get()), STORE_DONE);
    EXPECT_GT(later->stored_sequence(place), told);
    EXPECT_EQ(log.count(missing), 1u);
}

// A capture whose element's last app lets it go before the capture's app is linked is recorded anew with the count of
// the file in place, which the app is told: that of the copy that it moved over the place's file, or that of the
// earlier move where it brought none. A later start counts the place by it, and the reader's deletion by that count
// removes the file.
TEST_F(storage_manager_test, ACaptureRecordedAnewAsItsElementWentKeepsTheCountToldAcrossARestart)
{
    const struct
    {
        const char* path;
        const char* copy; ///< what the capture's scratch file holds: nothing where an earlier capture moved it
        const char* held_at;
        std::uint32_t handle; ///< of the older version, the next one's the capture's
    } cases[] = {
        {"news/copied.xml", "second", "FDM::copyFiles successfully moved", 2},
        {"news/in_place.xml", "", "The size of the scratch space file is zero", 12},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.path);
        const std::string place = table_test::stored(std::string("FDRoot/") + each.path);
        std::uint64_t told = 0;
        {
            const csw::base::shared_ptr<storage_manager> life = create_storage(STORAGE_KIND_FILE_DELIVERY);
            ASSERT_EQ(store_envelope("appB", each.path, "m0", each.handle, received("older", "older"), life.get()),
                      STORE_DONE);
            ASSERT_EQ(store_envelope("appA", each.path, "m1", each.handle + 1, received("first", "first"), life.get()),
                      STORE_DONE);
            std::optional<log_gate> gate(std::in_place, each.held_at, log_tag::ozu_fdm);
            const std::string scratch = received("second", each.copy);
            std::thread capture([&] {
                EXPECT_EQ(store_envelope("appB", each.path, "m1", each.handle + 1, scratch, life.get()), STORE_DONE);
            });
            EXPECT_TRUE(gate->closed()) << "the capture never came to its file";
            std::string location;
            EXPECT_TRUE(life->get_met()->delete_element(each.path, 1, location, "appA", true));
            gate.reset();
            capture.join();
            told = life->stored_sequence(place);
            ASSERT_NE(told, 0u);
            ASSERT_TRUE(std::filesystem::exists(place));
        }
        const csw::base::shared_ptr<storage_manager> next = create_storage(STORAGE_KIND_FILE_DELIVERY);
        EXPECT_EQ(next->stored_sequence(place), told);
        bool removed = false;
        next->remove_counted_file(place, told, removed);
        EXPECT_TRUE(removed);
        EXPECT_FALSE(std::filesystem::exists(place));
    }
}

// A start that finds the stored table damaged counts its moves into place above its time and above the floor that the
// lives before it stored beside the table, so that a clock set back between two such starts gives no count of the
// earlier life again, which a reader's late deletion would name. The clearing of the apps' stored data takes the floor
// with the table; the table that begins empty stores it again, whatever moves follow. A floor whose store failed is
// stored by the next move.
TEST_F(storage_manager_test, AStartThatFindsTheTableDamagedCountsAboveAnEarlierLifeWhoseClockRanAhead)
{
    enum class between
    {
        nothing,
        clearing,
        failed_store,
    };
    for (const between what : {between::nothing, between::clearing, between::failed_store}) {
        SCOPED_TRACE(what == between::nothing    ? "nothing between the moves"
                     : what == between::clearing ? "the stored data cleared between the moves"
                                                 : "the first move's store of the floor failed");
        manual_clock clock;
        std::uint32_t handle = 10;
        const auto move = [&](storage_manager& life) { return move_next_version(life, handle); };
        const auto damaged_start = &start_on_a_damaged_table;
        std::uint64_t earlier = 0;
        {
            const csw::base::shared_ptr<storage_manager> life = damaged_start();
            if (what == between::failed_store)
                csw::base::file::set_write_fault(VKOSAL_EIO);
            earlier = move(*life);
            csw::base::file::set_write_fault(0);
            if (what == between::clearing) {
                // As the app table's clearing does, before the gateway has every store begin again empty.
                ASSERT_TRUE(csw::base::reliable_data_storage::get_instance().remove("FDRoot", true));
                life->forget_stored_files();
            }
            if (what != between::nothing)
                earlier = move(*life);
        }
        csw::base::time_spec back = clock.now();
        back.seconds -= 3600;
        clock.set_system_time(back);
        EXPECT_GT(move(*damaged_start()), earlier);
    }
}

// A floor that cannot be read for now, at a start whose clock is behind an earlier life's that counted above it, is
// not stored again lower over the sound one: a later start that reads it counts above that life's counts.
TEST_F(storage_manager_test, AFloorThatCannotBeReadNowIsNotStoredLowerOverTheSoundOne)
{
    const std::string floor = "FDRoot/ovhd/met.dat.floor";
    manual_clock clock;
    std::uint32_t handle = 10;
    const auto move = [&](storage_manager& life) { return move_next_version(life, handle); };
    const auto damaged_start = &start_on_a_damaged_table;
    const auto stored_floor = [&floor] {
        std::string text;
        EXPECT_EQ(csw::base::reliable_data_storage::get_instance().retrieve(floor, text, 20),
                  csw::base::retrieve_result::ok);
        return std::stoull(text);
    };
    csw::base::time_spec time = clock.now();
    time.seconds += 86400;
    clock.set_system_time(time); // the earlier life's clock ran a day ahead
    const std::uint64_t earlier = move(*damaged_start());
    const std::uint64_t sound = stored_floor();
    time.seconds -= 86400;
    clock.set_system_time(time);
    {
        capturing_log log(log_tag::ozu_fdm, csw::logging::level::warn);
        csw::base::file::set_read_fault(VKOSAL_EIO, {"met.dat", ".log"});
        const auto life = damaged_start();
        csw::base::file::set_read_fault(0);
        ASSERT_TRUE(log.contains("cannot be read now (error 5)"));
        EXPECT_GE(stored_floor(), sound) << "the sound floor is stored over lower";
        // Once it reads, the floor goes on above the larger of it and this life's counts.
        EXPECT_GT(move(*life), earlier);
        EXPECT_GE(stored_floor(), sound);
    }
    EXPECT_GT(move(*damaged_start()), earlier);
}

// A floor that stays unreadable through a life's moves holds nothing that reads: it is stored over, so that a later
// start whose clock is set back and that finds the table damaged still counts above the counts that life gave.
TEST_F(storage_manager_test, AFloorThatStaysUnreadableIsStoredOverAboveTheCountsGiven)
{
    manual_clock clock;
    std::uint32_t handle = 10;
    csw::base::time_spec time = clock.now();
    move_next_version(*start_on_a_damaged_table(), handle);
    time.seconds += 86400;
    clock.set_system_time(time);
    std::uint64_t told = 0;
    {
        csw::base::file::set_read_fault(VKOSAL_EIO, {"met.dat", ".log"});
        const auto life = start_on_a_damaged_table();
        for (int moves = 0; moves < 16; ++moves)
            told = move_next_version(*life, handle);
        csw::base::file::set_read_fault(0);
    }
    time.seconds -= 86400;
    clock.set_system_time(time); // set back to the first life's time
    EXPECT_GT(move_next_version(*start_on_a_damaged_table(), handle), told) << "a count told is given again";
}

// A floor that cannot be read for the whole of a life's stores of it may read again at a later start, standing above
// every count of the life that stored over it: as an earlier life's whose clock ran ahead does, whose counts a start
// that finds the table damaged, with its clock set back, then counts above.
TEST_F(storage_manager_test, AFloorStoredOverWhileUnreadableIsStillCountedAboveOnceItReads)
{
    manual_clock clock;
    std::uint32_t handle = 10;
    csw::base::time_spec time = clock.now();
    time.seconds += 86400;
    clock.set_system_time(time); // a clock a day ahead
    const std::uint64_t told = move_next_version(*start_on_a_damaged_table(), handle);
    time.seconds -= 86400;
    clock.set_system_time(time); // set back
    {
        csw::base::file::set_read_fault(VKOSAL_EIO, {"met.dat", ".log"});
        const auto life = start_on_a_damaged_table();
        for (int moves = 0; moves < 16; ++moves)
            move_next_version(*life, handle);
        csw::base::file::set_read_fault(0);
    }
    EXPECT_GT(move_next_version(*start_on_a_damaged_table(), handle), told) << "a count told is given again";
    EXPECT_FALSE(csw::base::reliable_data_storage::get_instance().exists("FDRoot/ovhd/met.dat.floor.unread"));
}

// A life that cannot read the floor in its place for fewer moves than it waits for it to read, its clock ahead, still
// stores a floor above its counts where a later start reads it: one whose clock is set back and that finds the table
// damaged counts above them, whether the floor in its place reads again by then or not.
TEST_F(storage_manager_test, ALifeThatCannotReadTheFloorStoresItsOwnAboveItsCounts)
{
    struct later_start
    {
        const char* what;
        int moves;
        bool floor_reads;
    };
    const std::vector<later_start> cases{
        {"one move, the floor reads again", 1, true},
        {"one move, the floor still unreadable", 1, false},
        {"six moves, the floor reads again", 6, true},
    };
    for (const auto& [what, moves, floor_reads] : cases) {
        SCOPED_TRACE(what);
        day_clock clock;
        std::uint32_t handle = 10;
        move_next_version(*start_on_a_damaged_table(), handle);
        clock.at(1); // a clock a day ahead
        std::uint64_t told = 0;
        {
            csw::base::file::set_read_fault(VKOSAL_EIO, {"met.dat", ".log"});
            const auto life = start_on_a_damaged_table();
            for (int move = 0; move < moves; ++move)
                told = std::max(told, move_next_version(*life, handle));
            csw::base::file::set_read_fault(0);
        }
        clock.at(0); // set back
        if (!floor_reads)
            csw::base::file::set_read_fault(VKOSAL_EIO,
                                            {"met.dat", ".log", ".unread", ".1", ".2", ".3", ".4", ".5", ".6", ".7"});
        const auto later = start_on_a_damaged_table();
        csw::base::file::set_read_fault(0);
        EXPECT_GT(move_next_version(*later, handle), told) << "a count told is given again";
        std::filesystem::remove_all(csw::base::reliable_data_storage::path_of("FDRoot"));
    }
}

// Over random runs of nine to twenty lives, each with its clock set ahead or back, its floor or its floors set aside
// unreadable, a floor set aside damaged, the table damaged, or its writes failing, no life tells a count at or below
// one that an earlier life told. A start that cannot read a floor on file, or finds one damaged, at a clock behind the
// counts told before it, may not know of them: its own are not checked, but those after it count above them.
TEST_F(storage_manager_test, NoOrderOfLivesAndFaultsTellsACountAgain)
{
    const std::vector<std::string> asides{".unread", ".1", ".2", ".3", ".4", ".5", ".6", ".7"};
    const auto aside_name = [](std::size_t index) {
        return "FDRoot/ovhd/met.dat.floor.unread" + (index == 0 ? std::string() : "." + std::to_string(index));
    };
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 draw(seed);
        const auto chance = [&draw](int percent) { return static_cast<int>(draw() % 100) < percent; };
        manual_clock clock;
        const csw::base::time_spec start = clock.now();
        std::uint32_t handle = 10;
        std::uint64_t told = 0;
        std::string runs;
        const int lives = 9 + static_cast<int>(draw() % 12);
        for (int life = 0; life < lives; ++life) {
            SCOPED_TRACE("life " + std::to_string(life));
            // A minute a life, a third of them with the clock a day or two ahead or back.
            csw::base::time_spec time = start;
            constexpr std::int64_t shifts[] = {-2, -1, 1, 2};
            time.seconds += life * 60 + (chance(33) ? shifts[draw() % 4] * 86400 : 0);
            clock.set_system_time(time);
            const bool table_damaged = chance(40);
            if (table_damaged)
                write_file(csw::base::reliable_data_storage::path_of("FDRoot/ovhd/met.dat"),
                           "0123456789abcdef0123456789abcdef\n2\n2\ndamaged");
            bool aside_damaged = false;
            if (chance(15)) {
                const std::string aside = aside_name(draw() % asides.size());
                if (csw::base::reliable_data_storage::get_instance().exists(aside)) {
                    write_file(csw::base::reliable_data_storage::path_of(aside),
                               "0123456789abcdef0123456789abcdef\n2\n2\n1x");
                    runs += "\n" + aside + " damaged";
                    aside_damaged = true;
                }
            }
            std::vector<std::string> spared{"met.dat", ".log"};
            const bool floor_unreadable = chance(50);
            const bool asides_unreadable = chance(25);
            if (!floor_unreadable)
                spared.emplace_back(".floor");
            if (!asides_unreadable)
                spared.insert(spared.end(), asides.begin(), asides.end());
            const bool behind = static_cast<std::uint64_t>(time.seconds) * 1000000U <= told;
            const bool blind = behind && (floor_unreadable || asides_unreadable || aside_damaged);
            runs += "\nlife " + std::to_string(life) + " at " + std::to_string(time.seconds - start.seconds) +
                    (table_damaged ? ", table damaged" : "") + (floor_unreadable ? ", floor unreadable" : "") +
                    (asides_unreadable ? ", floors set aside unreadable" : "");
            csw::base::file::set_read_fault(VKOSAL_EIO, spared);
            if (chance(15)) {
                const char* failing = chance(50) ? "met.dat.floor" : "FDRoot";
                csw::base::file::set_write_fault(VKOSAL_ENOSPC, {failing});
                runs += std::string(", writes to ") + failing + " fail";
            }
            std::uint64_t highest = 0;
            {
                const auto started = create_storage(STORAGE_KIND_FILE_DELIVERY);
                const int moves = static_cast<int>(draw() % 13);
                for (int move = 0; move < moves; ++move) {
                    ++handle;
                    if (store_envelope("appA", "news/e.xml", "m" + std::to_string(handle), handle,
                                       received("e", "version " + std::to_string(handle)), started.get()) != STORE_DONE)
                        continue;
                    const std::uint64_t count = started->stored_sequence(table_test::stored("FDRoot/news/e.xml"));
                    if (!blind) {
                        ASSERT_GT(count, told) << runs << ", move " << move << ": a count told is given again";
                    }
                    highest = std::max(highest, count);
                }
            }
            csw::base::file::set_read_fault(0);
            csw::base::file::set_write_fault(0);
            told = blind ? highest : std::max(told, highest);
            runs += ", told up to " + std::to_string(highest);
            // What stands where the floors are kept, for a failure's account.
            for (std::size_t index = 0; index <= asides.size(); ++index) {
                const std::string name = index == 0 ? "FDRoot/ovhd/met.dat.floor" : aside_name(index - 1);
                std::string text;
                if (csw::base::reliable_data_storage::get_instance().retrieve(name, text, 20) ==
                    csw::base::retrieve_result::ok)
                    runs += " [" + name.substr(name.rfind('/') + 1) + " " + text + "]";
            }
        }
        std::filesystem::remove_all(csw::base::reliable_data_storage::path_of("FDRoot"));
    }
}

// A floor set aside that cannot be read at a start may stand above every count that the table and the floor in its
// place hold, as the floor of a life whose clock ran ahead does: the start counts above its time, with one line.
TEST_F(storage_manager_test, AFloorSetAsideThatCannotBeReadNowHasTheStartCountAboveItsTime)
{
    day_clock clock;
    std::uint32_t handle = 10;
    clock.at(1); // a clock a day ahead
    const std::uint64_t ahead = move_next_version(*start_on_a_damaged_table(), handle);
    clock.at(0); // set back: this life sets that floor aside and stores its own, lower, in its place
    unreadable_life(handle, {"met.dat", ".log"});
    ASSERT_TRUE(csw::base::reliable_data_storage::get_instance().exists("FDRoot/ovhd/met.dat.floor.unread"));
    clock.at(2); // the clock runs on past the earlier life's
    capturing_log log(log_tag::ozu_fdm, csw::logging::level::warn);
    csw::base::file::set_read_fault(VKOSAL_EIO, {"met.dat", ".log", "met.dat.floor"});
    const auto later = create_storage(STORAGE_KIND_FILE_DELIVERY); // the table and the floor in its place read
    csw::base::file::set_read_fault(0);
    EXPECT_EQ(log.count("set aside unread, cannot be read now"), 1u);
    EXPECT_GT(move_next_version(*later, handle), ahead) << "a count told is given again";
}

// Floors that stay unreadable in turn are each set aside: one still set aside, unread, when a later floor stays
// unreadable too does not have the later one stored over, so a start that reads them counts above both lives' counts.
TEST_F(storage_manager_test, AFloorThatStaysUnreadableWhileAnotherIsSetAsideIsSetAsideToo)
{
    manual_clock clock;
    std::uint32_t handle = 10;
    const csw::base::time_spec start = clock.now();
    const auto at = [&](std::int64_t days) {
        csw::base::time_spec time = start;
        time.seconds += days * 86400;
        clock.set_system_time(time);
    };
    const auto unreadable_life = [&](std::vector<std::string> spared) {
        csw::base::file::set_read_fault(VKOSAL_EIO, std::move(spared));
        const auto life = start_on_a_damaged_table();
        for (int moves = 0; moves < 16; ++moves)
            move_next_version(*life, handle);
        csw::base::file::set_read_fault(0);
    };
    at(1);
    const std::uint64_t first = move_next_version(*start_on_a_damaged_table(), handle);
    at(0);
    unreadable_life({"met.dat", ".log"}); // the first floor is set aside
    at(2);
    std::uint64_t second = 0;
    {
        // The floor set aside still does not read at this start; the floor in its place does.
        csw::base::file::set_read_fault(VKOSAL_EIO, {"met.dat", ".log", "met.dat.floor"});
        const auto life = start_on_a_damaged_table();
        csw::base::file::set_read_fault(0);
        second = move_next_version(*life, handle);
    }
    at(0);
    unreadable_life({"met.dat", ".log"}); // the second floor stays unreadable while the first is set aside
    const std::uint64_t later = move_next_version(*start_on_a_damaged_table(), handle);
    EXPECT_GT(later, first) << "a count told is given again";
    EXPECT_GT(later, second) << "a count told is given again";
}

// Nine lives in turn that cannot read the floor in its place each set it aside, the eighth's clock a day ahead; a start
// that then reads them counts above that life's counts, and lets go of every floor set aside:
// - where the floors set aside read, they are not let go while the floor in their place cannot be stored over: they
//   are kept in one place, the largest's, so that the places never fill with them and the ninth is still set aside;
// - where none reads until the ninth life, whose every place is taken, and one of them reads then, the floor that does
//   not stays in its place, and that life stores its own in the largest that reads.
TEST_F(storage_manager_test, FloorsUnreadableInTurnAreKeptWhereTheyOrTheFloorsSetAsideRead)
{
    struct unreadable_lives
    {
        const char* what;
        std::function<std::vector<std::string>(int)> spared; // by life
        std::size_t most_held;                               // floors set aside at a time
    };
    const std::vector<unreadable_lives> cases{
        {"the floors set aside read",
         [](int) {
             return std::vector<std::string>{"met.dat", ".log", ".unread", ".1", ".2", ".3", ".4", ".5", ".6", ".7"};
         },
         2},
        {"one place reads once all are taken",
         [](int life) {
             std::vector<std::string> spared{"met.dat", ".log"};
             if (life == 9)
                 spared.push_back(".unread");
             return spared;
         },
         8},
    };
    const auto held = [] {
        std::size_t count = 0;
        for (const char* place : {"", ".1", ".2", ".3", ".4", ".5", ".6", ".7"})
            count += csw::base::reliable_data_storage::get_instance().exists(
                std::string("FDRoot/ovhd/met.dat.floor.unread") + place);
        return count;
    };
    for (const auto& [what, spared, most_held] : cases) {
        SCOPED_TRACE(what);
        day_clock clock;
        std::uint32_t handle = 10;
        move_next_version(*start_on_a_damaged_table(), handle);
        std::uint64_t ahead = 0;
        for (int life = 1; life <= 9; ++life) {
            clock.at(life == 8 ? 1 : 0);
            const std::uint64_t told = unreadable_life(handle, spared(life));
            if (life == 8)
                ahead = told;
            EXPECT_LE(held(), most_held) << "after life " << life;
        }
        clock.at(0);
        EXPECT_GT(move_next_version(*start_on_a_damaged_table(), handle), ahead) << "a count told is given again";
        EXPECT_EQ(held(), 0u) << "floors set aside are left once the floor in their place holds them";
        std::filesystem::remove_all(csw::base::reliable_data_storage::path_of("FDRoot"));
    }
}

// A floor set aside that reads now but is damaged tells nothing of the counts that it guarded: the start counts above
// its time, as one that finds the floor in its place damaged does, with one line for each such floor, and lets it go.
TEST_F(storage_manager_test, AFloorSetAsideFoundDamagedHasTheStartCountAboveItsTime)
{
    const std::string aside = "FDRoot/ovhd/met.dat.floor.unread";
    const std::string aside_path = csw::base::reliable_data_storage::path_of(aside);
    const std::vector<std::pair<const char*, std::function<void()>>> damages{
        {"its bytes damaged", [&] { write_file(aside_path, "0123456789abcdef0123456789abcdef\n2\n2\n1x"); }},
        {"past every count",
         [&] {
             ASSERT_TRUE(csw::base::reliable_data_storage::get_instance().store(
                 aside, std::to_string(std::numeric_limits<std::uint64_t>::max() - 1)));
         }},
    };
    for (const auto& [what, damage] : damages) {
        SCOPED_TRACE(what);
        day_clock clock;
        std::uint32_t handle = 10;
        const std::uint64_t earlier = move_next_version(*start_on_a_damaged_table(), handle);
        clock.at(-1); // set back: this life counts below the one before
        unreadable_life(handle, {"met.dat", ".log"});
        ASSERT_TRUE(csw::base::reliable_data_storage::get_instance().exists(aside));
        damage();
        // Another place holds a floor damaged too.
        write_file(aside_path + ".3", "0123456789abcdef0123456789abcdef\n2\n2\n2x");
        clock.at(1); // the clock runs on past the earlier life's
        capturing_log log(log_tag::ozu_fdm, csw::logging::level::warn);
        const auto later = create_storage(STORAGE_KIND_FILE_DELIVERY); // the table reads
        EXPECT_EQ(log.count("set aside unread, is damaged"), 2u);
        EXPECT_TRUE(log.contains(aside + " of the counts"));
        EXPECT_TRUE(log.contains(aside + ".3 of the counts"));
        EXPECT_GT(move_next_version(*later, handle), earlier) << "a count told is given again";
        EXPECT_FALSE(csw::base::reliable_data_storage::get_instance().exists(aside));
        EXPECT_FALSE(csw::base::reliable_data_storage::get_instance().exists(aside + ".3"));
        std::filesystem::remove_all(csw::base::reliable_data_storage::path_of("FDRoot"));
    }
}

// A floor that no life can have stored, so near the top of the counts that counting on above it would run past it, is
// damaged: a start that finds the table damaged too counts above its time, and each move still counts above the last.
TEST_F(storage_manager_test, AFloorNearTheTopOfTheCountsIsTakenForDamage)
{
    const std::string first = table_test::stored("FDRoot/news/e.xml");
    const std::string second = table_test::stored("FDRoot/news/f.xml");
    ASSERT_TRUE(csw::base::reliable_data_storage::get_instance().store(
        "FDRoot/ovhd/met.dat.floor", std::to_string(std::numeric_limits<std::uint64_t>::max() - 1)));
    write_file(csw::base::reliable_data_storage::path_of("FDRoot/ovhd/met.dat"),
               "0123456789abcdef0123456789abcdef\n2\n2\ndamaged");
    const csw::base::shared_ptr<storage_manager> life = create_storage(STORAGE_KIND_FILE_DELIVERY);
    ASSERT_EQ(store_envelope("appA", "news/e.xml", "m1", 3, received("e", "first"), life.get()), STORE_DONE);
    ASSERT_EQ(store_envelope("appA", "news/f.xml", "m2", 4, received("f", "second"), life.get()), STORE_DONE);
    ASSERT_EQ(store_envelope("appA", "news/e.xml", "m3", 5, received("e2", "third"), life.get()), STORE_DONE);
    const std::uint64_t earlier = life->stored_sequence(second);
    EXPECT_NE(earlier, 0u);
    EXPECT_GT(life->stored_sequence(first), earlier);
}

// A network time so far ahead that counting above it would reach the top of the counts is no time to count above: a
// start that finds the table damaged counts on above the floor and the counts that it read, and what its moves store
// reads sound at the next start, which keeps their counts.
TEST_F(storage_manager_test, ANetworkTimeNearTheTopOfTheCountsIsNotCountedAbove)
{
    manual_clock clock;
    ASSERT_EQ(vkosal_clock_set_network_time(std::numeric_limits<std::int64_t>::max() / 1000000, 999000000), 0);
    const std::string first = table_test::stored("FDRoot/news/e.xml");
    const std::string second = table_test::stored("FDRoot/news/f.xml");
    write_file(csw::base::reliable_data_storage::path_of("FDRoot/ovhd/met.dat"),
               "0123456789abcdef0123456789abcdef\n2\n2\ndamaged");
    std::uint64_t earlier = 0;
    std::uint64_t later = 0;
    {
        const csw::base::shared_ptr<storage_manager> life = create_storage(STORAGE_KIND_FILE_DELIVERY);
        ASSERT_EQ(store_envelope("appA", "news/e.xml", "m1", 3, received("e", "first"), life.get()), STORE_DONE);
        ASSERT_EQ(store_envelope("appA", "news/f.xml", "m2", 4, received("f", "second"), life.get()), STORE_DONE);
        earlier = life->stored_sequence(first);
        later = life->stored_sequence(second);
        EXPECT_NE(earlier, 0u);
        EXPECT_GT(later, earlier);
    }
    capturing_log log(log_tag::ozu_fdm, csw::logging::level::warn);
    const csw::base::shared_ptr<storage_manager> next = create_storage(STORAGE_KIND_FILE_DELIVERY);
    EXPECT_EQ(log.count("damaged"), 0u);
    EXPECT_EQ(next->stored_sequence(first), earlier);
    EXPECT_EQ(next->stored_sequence(second), later);
}

// A stored table, sound by its digest, with a count of a move into place near the top of the counts is damaged, as such
// a floor is: counting on above it would run past the top and begin again at nothing. Whether an element's count or
// its place's stands there (by the crafted count's place: after the head of the elements' counts, its version, one
// element and the first, or after the place's path in its record), a start counts each move above the last.
class count_near_the_top_test : public storage_manager_test, public ::testing::WithParamInterface<bool>
{};

TEST_P(count_near_the_top_test, InASoundTableIsTakenForDamage)
{
    const std::uint64_t near_top = std::numeric_limits<std::uint64_t>::max() - 1;
    const std::string place = table_test::stored("FDRoot/news/e.xml");
    const std::string other = table_test::stored("FDRoot/news/f.xml");
    ASSERT_NO_FATAL_FAILURE(craft_stored_count(near_top, GetParam()));

    const csw::base::shared_ptr<storage_manager> next = create_storage(STORAGE_KIND_FILE_DELIVERY);
    ASSERT_EQ(store_envelope("appA", "news/f.xml", "m2", 4, received("f", "second"), next.get()), STORE_DONE);
    ASSERT_EQ(store_envelope("appA", "news/e.xml", "m3", 5, received("e2", "third"), next.get()), STORE_DONE);
    const std::uint64_t earlier = next->stored_sequence(other);
    EXPECT_NE(earlier, 0u);
    EXPECT_LT(earlier, near_top);
    EXPECT_GT(next->stored_sequence(place), earlier);
}

// A count just under the top, in a table sound by its digest, leaves no room to count on: moves that counted on above
// it would stand at the top and past it, which a later start reads as damage and drops, to give those counts again. The
// start that reads it takes it for damage, and no later move is given a count that an earlier one was told with.
TEST_F(storage_manager_test, ACountJustUnderTheTopIsTakenForDamageSoThatNoCountComesAgain)
{
    const std::string other = table_test::stored("FDRoot/news/f.xml");
    ASSERT_NO_FATAL_FAILURE(craft_stored_count(placement_count_bound - 1));
    std::uint64_t given = 0;
    {
        capturing_log log(log_tag::ozu_fdm, csw::logging::level::error);
        const csw::base::shared_ptr<storage_manager> next = create_storage(STORAGE_KIND_FILE_DELIVERY);
        EXPECT_EQ(log.count("The stored file element table FDRoot/ovhd/met.dat is damaged and deleted"), 1u);
        EXPECT_EQ(next->table()->elements().size(), 1u) << "the element is kept";
        ASSERT_EQ(store_envelope("appA", "news/f.xml", "m2", 4, received("f", "second"), next.get()), STORE_DONE);
        given = next->stored_sequence(other);
        EXPECT_NE(given, 0u);
    }
    capturing_log log(log_tag::ozu_fdm, csw::logging::level::warn);
    const csw::base::shared_ptr<storage_manager> third = create_storage(STORAGE_KIND_FILE_DELIVERY);
    EXPECT_EQ(log.count("damaged"), 0u);
    EXPECT_EQ(third->stored_sequence(other), given);
    ASSERT_EQ(store_envelope("appA", "news/f.xml", "m3", 5, received("f2", "third"), third.get()), STORE_DONE);
    EXPECT_GT(third->stored_sequence(other), given);
}

// A table whose counts stand too high to count on is kept counting none, and a reader's late deletion by a count it was
// told then goes by the file's path: a file that a later life moved into one of its places without storing the move is
// still counted apart, as it is in a sound table, so that deletion leaves it.
TEST_F(storage_manager_test, ATableCountedTooHighKeepsAPlaceMovedIntoSinceCountedApart)
{
    const std::string place = table_test::stored("FDRoot/news/e.xml");
    std::uint64_t told = 0;
    ASSERT_NO_FATAL_FAILURE(told = craft_stored_count(placement_count_bound / 2));
    {
        csw::base::file::set_read_fault(VKOSAL_EIO);
        const csw::base::shared_ptr<storage_manager> unread = create_storage(STORAGE_KIND_FILE_DELIVERY);
        EXPECT_EQ(store_envelope("appA", "news/e.xml", "m9", 9, received("e2", "second"), unread.get()), STORE_DONE);
        csw::base::file::set_read_fault(0);
    }
    capturing_log log(log_tag::ozu_fdm, csw::logging::level::error);
    const csw::base::shared_ptr<storage_manager> next = create_storage(STORAGE_KIND_FILE_DELIVERY);
    EXPECT_EQ(log.count("The stored file element table FDRoot/ovhd/met.dat is damaged and deleted"), 1u);
    EXPECT_EQ(next->table()->elements().size(), 1u) << "the element is kept";
    const std::uint64_t there = next->stored_sequence(place);
    EXPECT_NE(there, 0u) << "a deletion by the told count would go by the path";
    EXPECT_NE(there, told);
    EXPECT_LT(there, placement_count_bound / 2);
    bool removed = true;
    next->remove_counted_file(place, told, removed);
    EXPECT_FALSE(removed);
    EXPECT_EQ(read_file(place), "second");
}

INSTANTIATE_TEST_SUITE_P(counts, count_near_the_top_test, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "OfThePlace" : "OfTheElement"; });

// A floor that a start finds damaged, or with something else in its place, is stored again by that start, whether a
// move into place follows or not: what took its place goes, and a later start that finds the table damaged still
// counts above this life's counts.
TEST_F(storage_manager_test, AStartThatFindsTheFloorDamagedStoresItAgainAtOnce)
{
    const std::string floor = "FDRoot/ovhd/met.dat.floor";
    const std::string floor_path = csw::base::reliable_data_storage::path_of(floor);
    const struct
    {
        const char* name;
        std::function<void()> damage;
    } cases[] = {
        {"a folder in its place",
         [&] {
             ASSERT_EQ(::unlink(floor_path.c_str()), 0);
             ASSERT_TRUE(csw::base::file::create_directory(floor_path + "/inside"));
         }},
        {"its bytes damaged", [&] { write_file(floor_path, "0123456789abcdef0123456789abcdef\n2\n2\n1x"); }},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        {
            const csw::base::shared_ptr<storage_manager> life = create_storage(STORAGE_KIND_FILE_DELIVERY);
            ASSERT_EQ(store_envelope("appA", "news/e.xml", "m1", 3, received("e", "first"), life.get()), STORE_DONE);
        }
        std::string text;
        ASSERT_EQ(csw::base::reliable_data_storage::get_instance().retrieve(floor, text, 64),
                  csw::base::retrieve_result::ok);
        each.damage();
        const csw::base::shared_ptr<storage_manager> next = create_storage(STORAGE_KIND_FILE_DELIVERY);
        text.clear();
        EXPECT_EQ(csw::base::reliable_data_storage::get_instance().retrieve(floor, text, 64),
                  csw::base::retrieve_result::ok)
            << "the floor's place still holds what the start found there";
    }
}

} // namespace
} // namespace ozu::test
