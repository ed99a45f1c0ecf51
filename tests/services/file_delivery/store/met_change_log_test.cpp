#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/change_log.h"
#include "foundation/vkosal/error.h"
#include "tests/services/file_delivery/store/store_fixture.h"
#include "tests/support/allocation/allocation_count.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/copy_of_the_stores.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/foundation/power_loss.h"
#include "tests/support/foundation/stored_layout.h"
#include "tests/support/foundation/thread_time.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace ozu::test {
namespace {

using csw::base::reliable_data_storage;

constexpr char met_file[] = "FDRoot/ovhd/met.dat";

std::string log_path()
{
    return csw::base::file::map_path(std::string("reliable_data_storage.changes/") + met_file + ".log",
                                     csw::base::file::MOUNT_INTERNAL);
}

std::string dump(met& table)
{
    std::ostringstream out;
    table.print(out);
    return out.str();
}

/// While `on`, the internal storage is read-only: each whole write fails at its rename (EROFS), and each append to a
/// log of changes at its write.
void read_only_stores(bool on)
{
    csw::base::file::set_rename_fault(on ? 30 : 0);
    csw::base::file::set_write_fault(on ? 30 : 0, {"reliable_data_storage.changes/"});
}

/// What the table's indices answer for each app and path: its lists, the files that a capture on the whole of a
/// service would link, those that await an acknowledgement, and how many apps use each file.
std::string indexed_view(met& table, const std::vector<std::string>& apps, const std::vector<std::string>& paths)
{
    std::ostringstream out;
    for (const std::string& app : apps) {
        out << app << ": " << table.get_num_files(app) << " files, captured";
        for (const captured_file_entry& file : table.get_captured_file_list(app))
            out << ' ' << file.uri;
        out << ", all";
        for (const captured_file_entry& file : table.get_all_downloaded_files(app))
            out << ' ' << file.uri << '/' << file.mode;
        for (const std::int32_t service : {1, 2}) {
            out << "; service " << service << " background";
            for (const auto& [location, mount] : table.get_background_downloaded_file(service, app))
                out << ' ' << location;
            out << ", to link";
            for (const element_info_entry& element : table.elements_to_link("", service, app))
                out << ' ' << element.eid._handle;
            out << ", unacknowledged";
            for (const auto& [search, element] : table.unacknowledged_elements(app, {{"", service}}))
                out << ' ' << element.eid._handle;
        }
        out << '\n';
    }
    for (const std::string& path : paths)
        out << path << ": " << table.getTheNumberOfAppsCurrentlyUsingGivenFile(path) << " users\n";
    return out.str();
}

class met_change_log_test : public table_test
{
protected:
    /// `count` files of one instance of `app`, added in one batch, from handle `first`.
    void fill(std::uint32_t first, std::uint32_t count, const std::string& app = "appA")
    {
        const met_batch batch(table.get());
        for (std::uint32_t handle = first; handle < first + count; ++handle)
            table->add_element(file_of(app, "http://example.com/f" + std::to_string(handle), object(handle), 100));
    }

    /// The bytes written for each of `count` completed files, one a batch as the storage manager writes them, and
    /// the processor time that each took.
    std::pair<double, double> completions(std::uint32_t first, std::uint32_t count)
    {
        const std::uint64_t before = table->bytes_written();
        const double start = thread_processor_seconds();
        for (std::uint32_t handle = first; handle < first + count; ++handle) {
            const met_batch batch(table.get());
            table->add_element(file_of("appA", "http://example.com/f" + std::to_string(handle), object(handle), 100));
        }
        const double seconds = thread_processor_seconds() - start;
        return {static_cast<double>(table->bytes_written() - before) / count, seconds / count};
    }

    /// The path of a large element, some 6 MiB with its location: the table's bound holds two of them.
    static std::string large(char name) { return std::string(1, name) + '/' + std::string(std::size_t{3} << 20, 'p'); }

    /// Large elements 'a', 'b' and 'c' of appA, unwritten: the table's next write leaves the oldest out.
    void fill_large()
    {
        table->setPersistenceEnabled(false);
        for (const char name : {'a', 'b', 'c'})
            table->add_element(file_of("appA", large(name), object(static_cast<std::uint32_t>(name)), 10));
        table->setPersistenceEnabled(true);
    }

    /// Cuts or damages the log's record of `first_lost`, a change after a kept one, in turn: a start keeps what came
    /// before it, with one line, and drops it and the record after it.
    void drop_damaged_records(const add_element_params& first_lost);
};

TEST_F(met_change_log_test, ACompletedFileWritesWhatItChangesWhateverTheTableHolds)
{
    // Right after the table is written whole its log has room for far more than these files: each writes its own.
    std::vector<double> bytes;
    std::uint32_t held = 0;
    for (const std::uint32_t size : {2048u, 4096u, 8192u}) {
        fill(held + 1, size - held);
        held = size;
        table->store_whole();
        const auto [each, seconds] = completions(held + 1, 32);
        held += 32;
        std::printf("one completed file beside %u stored: %.0f bytes, %.3f ms\n", size, each, seconds * 1e3);
        bytes.push_back(each);
    }
    for (std::size_t step = 1; step < bytes.size(); ++step)
        EXPECT_LT(bytes[step], 1.5 * bytes[step - 1]) << "doubling " << step;
    EXPECT_LT(bytes.back(), 2048.0);
}

TEST_F(met_change_log_test, OverTheTablesLifeAFileCostsAFewTimesItsOwnRecord)
{
    // The whole writes, once the log passes the table, spread over the files that grew the log.
    std::vector<double> bytes;
    for (const std::uint32_t size : {1024u, 2048u}) {
        temp_storage apart;
        manager = create_storage(STORAGE_KIND_FILE_DELIVERY);
        table = manager->table();
        fill(1, size);
        bytes.push_back(completions(size + 1, 4 * size).first);
    }
    EXPECT_LT(bytes[1], 1.5 * bytes[0]);
    EXPECT_LT(bytes[1], 4096.0);
}

TEST_F(met_change_log_test, UpToItsBoundAndPastItAFileCostsAFewTimesItsOwnRecord)
{
    // The table is filled one completed file a batch, as the storage manager writes them, to twice its stored bound,
    // with short paths and with paths of 4 KiB; past the bound, its oldest elements are left out of the file.
    // As many elements as the table may be set to hold.
    params.setMetEntriesSizeCleanUpThreshold(100000);
    for (const std::size_t path_bytes : {std::size_t{24}, std::size_t{4096}}) {
        SCOPED_TRACE(path_bytes);
        temp_storage apart;
        manager = create_storage(STORAGE_KIND_FILE_DELIVERY);
        table = manager->table();
        const auto path = [&](std::uint32_t handle) {
            const std::string number = std::to_string(handle);
            return "http://example.com/" + std::string(path_bytes - std::min(path_bytes, 24 + number.size()), 'p') +
                   "/f" + number;
        };
        capturing_log log(log_tag::ozu_fdm, csw::logging::level::error);
        const std::size_t at_bound = expect_a_life_of_a_few_records(
            path_bytes < 1024 ? "short paths" : "paths of 4 KiB",
            [&](std::size_t number) {
                const auto handle = static_cast<std::uint32_t>(number + 1);
                const met_batch batch(table.get());
                table->add_element(file_of("appA", path(handle), object(handle), 100));
            },
            [&] { return table->bytes_written(); }, [&] { table->store_whole(); });
        EXPECT_EQ(log.count("leaves out"), 1u) << "the life passed the table's bound";
        // A start finds every element that the table holds within its bound.
        const auto restored = restart();
        EXPECT_GT(restored->elements().size(), static_cast<std::size_t>(0.9 * at_bound));
        EXPECT_LE(restored->elements().size(), table->elements().size());
    }
}

TEST_F(met_change_log_test, PastItsBoundALeftOutElementThatChangesComesBackInItsPlace)
{
    // Three elements of some 6 MiB each (a path and its location): the oldest is left out of the stored table.
    fill_large();
    capturing_log log(log_tag::ozu_fdm, csw::logging::level::error);
    table->add_element(file_of("appA", "newest.txt", object(1), 20));
    ASSERT_EQ(log.count("leaves out"), 1u);
    // The changes after it go to the log, the left-out element's among them, with the table's places.
    const std::uint64_t whole = table->bytes_written();
    table->updateFileStatusForGivenFile(large('a'), "appA", FILE_STATUS_DELETE);
    table->add_element(file_of("appA", "later.txt", object(2), 30));
    std::string location;
    EXPECT_TRUE(table->delete_element("newest.txt", location, "appA", true));
    EXPECT_LT(table->bytes_written() - whole, std::uint64_t{7} << 20);

    const auto before = table->elements();
    const auto restored = restart();
    const auto after = restored->elements();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t index = 0; index < after.size(); ++index) {
        EXPECT_EQ(after[index].eid, before[index].eid) << index;
        EXPECT_EQ(after[index].apps, before[index].apps) << index;
    }
    EXPECT_EQ(restored->getStorageUsage(), table->getStorageUsage());
    EXPECT_EQ(log.count("The log of changes"), 0u);
}

TEST_F(met_change_log_test, ALeftOutElementWhoseLinkChangesAfterAWholeWriteFailedComesBack)
{
    // Three elements of some 6 MiB each: the oldest is left out of the stored table. Once one of the others is
    // deleted the table fits, but its whole write fails: the table on file still leaves the oldest out.
    fill_large();
    capturing_log log(log_tag::ozu_fdm, csw::logging::level::error);
    table->store_whole();
    ASSERT_EQ(log.count("leaves out"), 1u);
    std::string location;
    ASSERT_TRUE(table->delete_element(large('b'), location, "appA", true));
    read_only_stores(true);
    EXPECT_FALSE(table->store_whole());
    read_only_stores(false);
    // A change of the left-out element's link alone brings it back whole.
    ASSERT_TRUE(table->associateTheGivenAPPWithGivenElement(large('a'), "appZ", DOWNLOAD_MODE_BACKGROUND));

    const auto restored = restart();
    element_info_entry element;
    ASSERT_TRUE(restored->get_element(large('a'), "md5", element));
    EXPECT_EQ(element.apps.size(), 2u);
    EXPECT_EQ(restored->elements().size(), 2u);
}

TEST_F(met_change_log_test, PastItsBoundALinkOfAStoredElementWritesTheLinkAlone)
{
    // A file that 64 apps of 32-byte names captured, beside large elements: the table on file leaves the oldest out,
    // or a whole write that would have left it out failed and the table on file holds every element. One more app's
    // capture of the shared file writes its link alone either way, and a start reads it back.
    const auto app = [](std::size_t number) {
        const std::string name = "app-" + std::to_string(number);
        return name + std::string(32 - name.size(), 'x');
    };
    for (const bool failed : {false, true}) {
        SCOPED_TRACE(failed);
        temp_storage apart;
        manager = create_storage(STORAGE_KIND_FILE_DELIVERY);
        table = manager->table();
        if (failed) {
            table->setPersistenceEnabled(false);
            for (const char name : {'a', 'b'})
                table->add_element(file_of("appA", large(name), object(static_cast<std::uint32_t>(name)), 10));
            table->setPersistenceEnabled(true);
        } else {
            fill_large();
        }
        {
            const met_batch batch(table.get());
            for (std::size_t linked = 0; linked < 64; ++linked)
                table->add_element(file_of(app(linked), "shared.txt", object(1), 100));
        }
        ASSERT_TRUE(table->store_whole());
        if (failed) {
            table->setPersistenceEnabled(false);
            table->add_element(file_of("appA", large('c'), object('c'), 10));
            table->setPersistenceEnabled(true);
            csw::base::file::set_rename_fault(30);
            EXPECT_FALSE(table->store_whole());
        }
        const std::uint64_t before = table->bytes_written();
        table->add_element(file_of(app(64), "shared.txt", object(1), 100));
        EXPECT_LT(table->bytes_written() - before, 256u);
        csw::base::file::set_rename_fault(0);
        element_info_entry shared;
        ASSERT_TRUE(restart()->get_element("shared.txt", "md5", shared));
        EXPECT_EQ(shared.apps.size(), 65u);
    }
}

TEST_F(met_change_log_test, ALinkOfAFileThatAStartLeftOutOfTheTableComesBackAtTheNextStart)
{
    // Two large elements stored whole and a third in the log: a start reads all three and its whole write leaves the
    // oldest out, or fails and leaves the table on file as it was. A link of the oldest made then is read back at the
    // next start either way.
    for (const bool start_write_fails : {false, true}) {
        SCOPED_TRACE(start_write_fails);
        temp_storage apart;
        manager = create_storage(STORAGE_KIND_FILE_DELIVERY);
        table = manager->table();
        table->setPersistenceEnabled(false);
        for (const char name : {'a', 'b'})
            table->add_element(file_of("appA", large(name), object(static_cast<std::uint32_t>(name)), 10));
        table->setPersistenceEnabled(true);
        ASSERT_TRUE(table->store_whole());
        table->add_element(file_of("appA", large('c'), object('c'), 10));
        capturing_log log(log_tag::ozu_fdm, csw::logging::level::error);
        csw::base::file::set_rename_fault(start_write_fails ? 30 : 0);
        const auto started = restart();
        csw::base::file::set_rename_fault(0);
        ASSERT_EQ(log.count("leaves out"), 1u);
        ASSERT_TRUE(started->associateTheGivenAPPWithGivenElement(large('a'), "appZ", DOWNLOAD_MODE_BACKGROUND));
        element_info_entry element;
        ASSERT_TRUE(restart()->get_element(large('a'), "md5", element));
        EXPECT_EQ(element.apps.size(), 2u);
    }
}

TEST_F(met_change_log_test, LeftOutElementsThatComeBackBetweenAnAppsLinksAreLinkedAtAStartWhoseWholeWriteFails)
{
    // Two elements of 4 MiB each, the first linked to appY and the second to appZ alone, then two of 7 MiB linked to
    // appY: the first two are left out of the stored table, and both change after it.
    table->setPersistenceEnabled(false);
    const auto large = [](char name, std::size_t bytes) { return name + ('/' + std::string(bytes, 'p')); };
    const std::string first = large('a', std::size_t{2} << 20);
    const std::string between = large('m', std::size_t{2} << 20);
    table->add_element(file_of("appY", first, object(1), 10));
    table->add_element(file_of("appZ", between, object(2), 10));
    table->add_element(file_of("appY", large('b', std::size_t{7} << 19), object(3), 10));
    table->add_element(file_of("appY", large('c', std::size_t{7} << 19), object(4), 10));
    table->setPersistenceEnabled(true);
    capturing_log log(log_tag::ozu_fdm, csw::logging::level::error);
    table->store_whole();
    ASSERT_EQ(log.count("leaves out"), 1u);
    ASSERT_TRUE(table->associateTheGivenAPPWithGivenElement(first, "appZ", DOWNLOAD_MODE_BACKGROUND));
    ASSERT_TRUE(table->associateTheGivenAPPWithGivenElement(between, "appW", DOWNLOAD_MODE_BACKGROUND));

    // The start puts both back from the log, in their places, and cannot write the table whole.
    csw::base::file::set_write_fault(28);
    const auto restored = restart();
    csw::base::file::set_write_fault(0);
    ASSERT_EQ(restored->elements().size(), 4u);
    const std::vector<element_info_entry> to_link = restored->elements_to_link("", 1, "appY");
    ASSERT_EQ(to_link.size(), 1u);
    EXPECT_EQ(to_link.front().paths, std::vector<std::string>{between});
}

TEST_F(met_change_log_test, AWholeWriteAllocatesNothingForEachElement)
{
    // The records are packed in place, and elements numbered without a gap keep their nodes and their indices: eight
    // times the elements cost no more allocations.
    std::vector<std::size_t> counts;
    std::uint32_t held = 0;
    for (const std::uint32_t size : {256u, 2048u}) {
        fill(held + 1, size - held);
        held = size;
        table->store_whole();
        const std::size_t before = allocations();
        table->store_whole();
        counts.push_back(allocations() - before);
    }
    std::printf("allocations of a whole write of 256 and 2048 elements: %zu, %zu\n", counts[0], counts[1]);
    EXPECT_LT(counts[1], counts[0] + 32);
}

TEST_F(met_change_log_test, ChangesAfterAWholeWriteOfATableWithGapsNameTheirElements)
{
    // Taken out between others, elements leave gaps that the whole write closes: later changes still reach the
    // elements they name, in the table and in what a start reads back.
    fill(1, 8);
    std::string location;
    EXPECT_TRUE(table->delete_element("http://example.com/f3", location, "appA", true));
    EXPECT_TRUE(table->delete_element("http://example.com/f6", location, "appA", true));
    table->store_whole();
    table->add_element(file_of("appC", "http://example.com/f7", object(7), 100));
    table->add_element(file_of("appA", "http://example.com/f9", object(9), 100));
    EXPECT_TRUE(table->delete_element("http://example.com/f8", location, "appA", true));
    element_info_entry element;
    EXPECT_TRUE(table->get_element("http://example.com/f7", "md5", element));
    EXPECT_EQ(element.apps.size(), 2u);
    EXPECT_TRUE(table->get_element("http://example.com/f9", "md5", element));
    EXPECT_FALSE(table->get_element("http://example.com/f8", "md5", element));
    EXPECT_EQ(table->get_captured_file_list("appC").size(), 1u);
    const auto restored = restart();
    EXPECT_EQ(dump(*restored), dump(*table));
    EXPECT_TRUE(restored->get_element("http://example.com/f7", "md5", element));
    EXPECT_EQ(element.apps.size(), 2u);
}

TEST_F(met_change_log_test, ARestartReadsBackEveryKindOfChange)
{
    fill(1, 6);
    table->store_whole();
    // After the whole write, every change goes to the log.
    add_with_file(file_of("appB", "b.txt", object(20), 50, DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED));
    table->add_element(file_of("appC", "http://example.com/f2", object(2), 100));
    table->acknowledge_file("b.txt", "appB");
    table->updateFileStatusForGivenFile("http://example.com/f3", "appA", FILE_STATUS_DELETE);
    std::string location;
    EXPECT_TRUE(table->delete_element("http://example.com/f4", location, "appA", true));
    table->force_delete_of_element_whichMatches_GivenPath("http://example.com/f5", 1, "appA");
    table->setStorageUsage(table->getStorageUsage() + 7);
    table->persist_data();
    ASSERT_GT(read_file(log_path()).size(), 100u);

    const auto restored = restart();
    EXPECT_EQ(dump(*restored), dump(*table));
    EXPECT_EQ(restored->getStorageUsage(), table->getStorageUsage());
    // The start has folded the log into the table, and changes go on from there.
    restored->add_element(file_of("appD", "d.txt", object(30), 5));
    EXPECT_EQ(dump(*restart()), dump(*restored));
}

TEST_F(met_change_log_test, ALinkAddedToAnElementWritesTheLinkWhateverLinksTheElementHolds)
{
    // One element that many apps of 32-byte names captured; after a whole write, one more app captures it.
    const auto app = [](std::size_t number) {
        const std::string name = "app-" + std::to_string(number);
        return name + std::string(32 - name.size(), 'x');
    };
    std::vector<std::uint64_t> bytes;
    std::size_t linked = 0;
    for (const std::size_t links : {std::size_t{64}, std::size_t{256}}) {
        {
            const met_batch batch(table.get());
            for (; linked < links; ++linked)
                table->add_element(file_of(app(linked), "shared.txt", object(1), 100));
        }
        table->store_whole();
        const std::uint64_t before = table->bytes_written();
        table->add_element(file_of(app(linked++), "shared.txt", object(1), 100));
        bytes.push_back(table->bytes_written() - before);
    }
    std::printf("one link added beside 64 and 256: %llu and %llu bytes\n", static_cast<unsigned long long>(bytes[0]),
                static_cast<unsigned long long>(bytes[1]));
    EXPECT_LT(bytes[1], bytes[0] + bytes[0] / 2);
    EXPECT_LT(bytes[1], 256u);
    EXPECT_EQ(dump(*restart()), dump(*table));
}

TEST_F(met_change_log_test, ARestartReadsBackTheLinksThatChangedAloneInOrderWithTheWholeElements)
{
    fill(1, 3);
    table->add_element(file_of("appB", "http://example.com/f2", object(2), 100));
    table->store_whole();
    // Links added, acknowledged, deleted and taken out, between records of whole elements; a link added with a new
    // path goes with its element whole, as every change of a link did in the log of an earlier release.
    table->add_element(
        file_of("appC", "http://example.com/f1", object(1), 100, DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED));
    table->add_element(file_of("appA", "new.txt", object(10), 10));
    table->acknowledge_file("http://example.com/f1", "appC");
    table->updateFileStatusForGivenFile("http://example.com/f3", "appA", FILE_STATUS_DELETE);
    table->delete_met_table(1, "appB");
    table->persist_data();
    table->add_element(file_of("appD", "again.txt", object(1), 100));
    table->add_element(file_of("appE", "http://example.com/f2", object(2), 100));
    element_info_entry second;
    ASSERT_TRUE(table->get_element("http://example.com/f2", "md5", second));
    ASSERT_TRUE(table->link_with_own_files(second, "appF", DOWNLOAD_MODE_FOREGROUND, "f.tmp", "f.final", {1, 77, 3}, 42,
                                           "copy md5"));
    ASSERT_EQ(table->get_captured_file_list("appB").size(), 0u);
    // Every field of every link, which the dump leaves out in part.
    const auto links = [](met& of) {
        std::vector<std::map<std::string, app_info_for_element_entry>> all;
        for (const char* path :
             {"http://example.com/f1", "http://example.com/f2", "http://example.com/f3", "new.txt"}) {
            element_info_entry element;
            all.push_back(of.get_element(path, "md5", element) ? element.apps : decltype(element.apps){});
        }
        return all;
    };

    const auto restored = restart();
    EXPECT_EQ(dump(*restored), dump(*table));
    EXPECT_TRUE(links(*restored) == links(*table));
    for (const char* app : {"appA", "appB", "appC", "appD", "appE", "appF"})
        EXPECT_EQ(restored->get_captured_file_list(app).size(), table->get_captured_file_list(app).size()) << app;
    // The start folded them into the table it wrote whole; a whole write after it loses none either.
    restored->store_whole();
    const auto again = restart();
    EXPECT_EQ(dump(*again), dump(*table));
    EXPECT_TRUE(links(*again) == links(*table));
}

TEST_F(met_change_log_test, AStartIndexesTheLinksThatChangedAloneAsTheLiveTableDoes)
{
    // Eight files of two services and four apps, written whole; then links added, acknowledged, deleted, listed and
    // taken out alone, and in turn apps gone and files deleted with them. Every index answers after a start as it did
    // live, and again after the same changes made on both.
    const std::vector<std::string> apps{"appA", "appB", "appC", "appD"};
    std::vector<std::string> paths;
    for (std::uint32_t handle = 1; handle <= 8; ++handle)
        paths.push_back("http://example.com/f" + std::to_string(handle));
    const auto file = [&](const std::string& app, std::uint32_t handle, std::uint32_t mode) {
        return file_of(app, paths[handle - 1], object(handle), 100, mode, handle <= 5 ? 1 : 2);
    };
    for (const bool apps_gone : {false, true}) {
        SCOPED_TRACE(apps_gone);
        temp_storage apart;
        manager = create_storage(STORAGE_KIND_FILE_DELIVERY);
        table = manager->table();
        {
            const met_batch batch(table.get());
            for (std::uint32_t handle = 1; handle <= 8; ++handle)
                table->add_element(file(handle % 2 ? "appA" : "appB", handle, DOWNLOAD_MODE_BACKGROUND));
            for (const std::uint32_t handle : {2u, 3u, 4u, 7u})
                table->add_element(file("appC", handle, DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED));
        }
        table->store_whole();
        table->add_element(file("appD", 1, DOWNLOAD_MODE_BACKGROUND));
        table->add_element(file("appD", 3, DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED));
        table->add_element(file("appC", 1, DOWNLOAD_MODE_BACKGROUND));
        table->add_element(file("appA", 6, DOWNLOAD_MODE_BACKGROUND));
        table->acknowledge_file(paths[1], "appC");
        table->updateFileStatusForGivenFile(paths[2], "appC", FILE_STATUS_DELETE);
        std::string location;
        table->delete_element(paths[3], location, "appC", true);
        ASSERT_TRUE(table->associateTheGivenAPPWithGivenElement(paths[4], "appD", DOWNLOAD_MODE_BACKGROUND));
        table->set_file_download_mode(0, "appB");
        if (apps_gone) {
            table->delete_met_table("appA");
            table->delete_met_table(2, "appB");
            table->delete_element(paths[6], location, "appC", true);
        }
        const std::string live = indexed_view(*table, apps, paths);
        const auto restored = restart();
        EXPECT_EQ(indexed_view(*restored, apps, paths), live);
        EXPECT_EQ(dump(*restored), dump(*table));
        for (met* each : {table.get(), restored.get()}) {
            each->add_element(file("appB", 1, DOWNLOAD_MODE_BACKGROUND));
            each->delete_met_table(1, "appD");
            each->delete_met_table(1, "appC");
        }
        EXPECT_EQ(indexed_view(*restored, apps, paths), indexed_view(*table, apps, paths));
    }
}

TEST_F(met_change_log_test, AStartOffersAnAppTheFilesThatServicesNumberedAnewMovedBetweenItsOwn)
{
    // appP's files of service 1 lie on each side of appQ's of service 2; the services are numbered anew, 1 to 3 and 2
    // to 1, in one record of the log. After a start, as live, a capture by appP of the whole of service 1 links
    // appQ's file, and one of service 3 links nothing.
    {
        const met_batch batch(table.get());
        table->add_element(file_of("appP", "p1.txt", object(1), 100, DOWNLOAD_MODE_BACKGROUND, 1));
        table->add_element(file_of("appQ", "q.txt", object(2), 100, DOWNLOAD_MODE_BACKGROUND, 2));
        table->add_element(file_of("appP", "p2.txt", object(3), 100, DOWNLOAD_MODE_BACKGROUND, 1));
    }
    table->store_whole();
    table->renumber_services({{1, 3}, {2, 1}});
    const auto to_link = [](met& of) {
        std::ostringstream out;
        for (const std::string app : {"appP", "appQ"}) {
            for (const std::int32_t service : {1, 2, 3}) {
                out << app << " of " << service << ':';
                for (const element_info_entry& element : of.elements_to_link("", service, app))
                    out << ' ' << element.eid._handle;
                out << '\n';
            }
        }
        return out.str();
    };
    const std::string live = to_link(*table);
    ASSERT_NE(live.find("appP of 1: 2\n"), std::string::npos) << live;
    EXPECT_EQ(to_link(*restart()), live);
}

TEST_F(met_change_log_test, AStartReplaysTheLinksOfOneElementAtWhatTheyChange)
{
    // One element, then as many records as it has links, each of one more app's link alone; the start's time for
    // four times as many stays near four times, not sixteen.
    std::vector<double> seconds;
    for (const std::size_t links : {std::size_t{128}, std::size_t{512}}) {
        const std::string path = "shared-" + std::to_string(links);
        const auto handle = static_cast<std::uint32_t>(links);
        table->add_element(file_of("app-0", path, object(handle), 100));
        table->store_whole();
        for (std::size_t app = 1; app < links; ++app)
            table->add_element(file_of("app-" + std::to_string(app), path, object(handle), 100));
        double least = 1e9;
        for (int round = 0; round < 3; ++round) {
            // The start writes the table whole and begins the log anew: each round reads the same log again.
            const copy_of_the_stores stores;
            const double start = thread_processor_seconds();
            const auto restored = restart();
            least = std::min(least, thread_processor_seconds() - start);
            element_info_entry element;
            ASSERT_TRUE(restored->get_element(path, "md5", element));
            ASSERT_EQ(element.apps.size(), links);
        }
        seconds.push_back(least);
    }
    std::printf("a start replaying 128 and 512 links of one element: %.2f and %.2f ms\n", seconds[0] * 1e3,
                seconds[1] * 1e3);
    EXPECT_LT(seconds[1], 6 * seconds[0]);
}

TEST_F(met_change_log_test, ADamagedRecordAndWhatFollowsAreDroppedWithOneLine)
{
    // The first record lost holds an element whole, or a link that changed alone.
    for (const bool of_a_link : {false, true}) {
        SCOPED_TRACE(of_a_link ? "a record of a link" : "a record of an element");
        temp_storage apart;
        manager = create_storage(STORAGE_KIND_FILE_DELIVERY);
        table = manager->table();
        drop_damaged_records(of_a_link ? file_of("appB", "kept.txt", object(10), 10)
                                       : file_of("appA", "lost1.txt", object(11), 10));
    }
}

void met_change_log_test::drop_damaged_records(const add_element_params& first_lost)
{
    fill(1, 2);
    table->store_whole();
    table->add_element(file_of("appA", "kept.txt", object(10), 10));
    const std::string kept = dump(*table);
    const std::size_t whole = read_file(log_path()).size();
    table->add_element(first_lost);
    table->add_element(file_of("appA", "lost2.txt", object(12), 10));
    const std::string full = read_file(log_path());
    const struct
    {
        const char* what;
        std::string log;
    } cases[] = {
        {"cut in the middle of a record", full.substr(0, whole + 20)},
        {"cut in a record's head", full.substr(0, whole + 2)},
        {"a flipped byte",
         [&] {
             std::string flipped = full;
             flipped[whole + 60] ^= 0x20;
             return flipped;
         }()},
    };
    const std::string table_file = read_file(reliable_data_storage::path_of(met_file));
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        write_file(reliable_data_storage::path_of(met_file), table_file);
        write_file(log_path(), each.log);
        capturing_log log(log_tag::ozu_fdm, csw::logging::level::error);
        const auto restored = restart();
        EXPECT_EQ(dump(*restored), kept);
        EXPECT_EQ(log.count("The log of changes"), 1u);
        EXPECT_EQ(log.count(log_path()), 1u);
        // The start wrote the table whole with what was kept; the next start finds nothing damaged.
        capturing_log again(log_tag::ozu_fdm, csw::logging::level::error);
        EXPECT_EQ(dump(*restart()), kept);
        EXPECT_EQ(again.count("The log of changes"), 0u);
    }
}

// A start that restores less than the life before it counted, from a table or a log that lost the record of a move
// into place, counts above every count that life gave: none of them comes again for another move.
TEST_F(met_change_log_test, AStartThatLosesTheRecordOfAMoveIntoPlaceGivesNoCountOfItAgain)
{
    const auto placed = [&](const std::string& path, std::uint32_t handle) {
        add_element_params params = file_of("appA", path, object(handle), 10);
        params.placed = table->next_placement();
        table->add_element(params);
        return params.placed;
    };
    placed("kept.xml", 10);
    table->store_whole();
    const std::size_t whole = read_file(log_path()).size();
    const std::uint64_t last = placed("lost.xml", 11);
    const std::string table_file = read_file(reliable_data_storage::path_of(met_file));
    const std::string full_log = read_file(log_path());
    const struct
    {
        const char* what;
        std::function<void()> damage;
    } cases[] = {
        {"the log cut within the move's record", [&] { write_file(log_path(), full_log.substr(0, whole + 20)); }},
        {"the log unreadable for now", [] { csw::base::file::set_read_fault(VKOSAL_EIO, {"met.dat"}); }},
        {"a folder in the table's place",
         [&] {
             const std::string path = reliable_data_storage::path_of(met_file);
             std::filesystem::remove(path);
             std::filesystem::create_directories(path + "/inside");
         }},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        std::filesystem::remove_all(reliable_data_storage::path_of(met_file));
        write_file(reliable_data_storage::path_of(met_file), table_file);
        write_file(log_path(), full_log);
        each.damage();
        const csw::base::shared_ptr<met> restarted = restart();
        csw::base::file::set_read_fault(0);
        EXPECT_GT(restarted->next_placement(), last);
    }
}

TEST_F(met_change_log_test, AWholeWriteThatFailsKeepsTheLogOfWhatTheTableOnFileLacks)
{
    fill(1, 2);
    table->store_whole();
    table->add_element(file_of("appA", "logged.txt", object(10), 10));
    const std::string logged = dump(*table);
    csw::base::file::set_write_fault(28);
    table->store_whole();
    csw::base::file::set_write_fault(0);
    EXPECT_EQ(dump(*restart()), logged);
}

// A table whose folder turned read-only fails its whole writes at their rename, while its log of changes, in a folder
// of its own, still follows the table on file: the changes go on to it, in the life of the failure and in a start whose
// rewrite of the replayed table fails, and a restart loses none of them.
TEST_F(met_change_log_test, WhileTheWholeWritesFailTheChangesGoOnToTheLog)
{
    fill(1, 2);
    table->store_whole();
    csw::base::file::set_rename_fault(30);
    EXPECT_FALSE(table->store_whole());
    table->add_element(file_of("appA", "during.txt", object(10), 10));
    EXPECT_EQ(table->unwritten_changes(), 0u);
    const auto again = restart();
    again->add_element(file_of("appA", "after.txt", object(11), 10));
    EXPECT_EQ(again->unwritten_changes(), 0u);
    const std::string held = dump(*again);
    csw::base::file::set_rename_fault(0);
    const std::string restored = dump(*restart());
    EXPECT_EQ(restored, held);
    EXPECT_NE(restored.find("after.txt"), std::string::npos);
}

TEST_F(met_change_log_test, AStartThatCannotRewriteTheTableGivesNoElementTheOrderOfOneTakenOutBeforeIt)
{
    // The newest element is added and deleted in one record, which names its order among those taken out alone. A
    // start that cannot write the table whole goes on with its log: an element that it adds, and a link of it that
    // changes alone, are read back by the next start.
    fill(1, 2);
    table->store_whole();
    {
        const met_batch batch(table.get());
        table->add_element(file_of("appA", "brief.txt", object(10), 10));
        std::string location;
        ASSERT_TRUE(table->delete_element("brief.txt", location, "appA", true));
    }
    csw::base::file::set_rename_fault(30);
    const auto restored = restart();
    restored->add_element(file_of("appA", "later.txt", object(11), 10));
    ASSERT_TRUE(restored->associateTheGivenAPPWithGivenElement("later.txt", "appB", DOWNLOAD_MODE_BACKGROUND));
    csw::base::file::set_rename_fault(0);
    const auto again = restart();
    element_info_entry later;
    ASSERT_TRUE(again->get_element("later.txt", "md5", later));
    EXPECT_EQ(later.apps.size(), 2u);
    EXPECT_EQ(dump(*again), dump(*restored));
}

// A start whose rewrite of the replayed table fails goes on with the log that it read: a power loss after it, before a
// whole write succeeds, takes back none of the changes that the start replayed. One whose log ends in a torn or
// unreadable record goes on with no log, but what it replayed before that record reaches the device all the same.
TEST_F(met_change_log_test, APowerLossAfterAStartThatCannotRewriteTheTableKeepsTheChangesOfItsLog)
{
    for (const std::string tail : {"whole", "torn", "unread"}) {
        SCOPED_TRACE(tail);
        temp_storage apart;
        manager = create_storage(STORAGE_KIND_FILE_DELIVERY);
        table = manager->table();
        power_loss loss;
        fill(1, 2);
        table->store_whole();
        table->add_element(file_of("appA", "logged.txt", object(10), 10)); // on the log, not synced
        change_log log(nullptr);
        log.set_table_name(table->persistence_file_name());
        if (tail == "torn")
            std::ofstream(log.path(), std::ios::app) << "torn";
        if (tail == "unread")
            append_unread_record(log.path());
        csw::base::file::set_rename_fault(30);
        const std::string held = dump(*restart());
        csw::base::file::set_rename_fault(0);
        ASSERT_TRUE(loss.cut({csw::base::reliable_data_storage::path_of(table->persistence_file_name()), log.path()}));
        const std::string restored = dump(*restart());
        EXPECT_EQ(restored, held);
        EXPECT_NE(restored.find("logged.txt"), std::string::npos);
    }
}

// An acknowledgement that no write could store goes with this life: the first of a stretch of failing writes is told in
// one line, those after it add none at ERROR, and one line tells when they are stored; the next start before then
// tells the apps of the files again.
TEST_F(met_change_log_test, TheAcknowledgementsThatCannotBeStoredAreToldInOneLineAndOnceStored)
{
    for (const char* path : {"b.txt", "c.txt", "d.txt"})
        add_with_file(file_of("appB", path, object(20 + path[0] - 'b'), 50, DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED));
    table->store_whole();
    const auto mode_after_restart = [&](const std::string& path) {
        for (const auto& element : restart()->elements()) {
            if (element.paths == std::vector<std::string>{path})
                return element.apps.at("appB")._download_mode;
        }
        return std::uint32_t{0};
    };
    const std::string unstored = " could not be stored in FDRoot/ovhd/met.dat";
    const std::string stored = "The file element table FDRoot/ovhd/met.dat stores the 2 acknowledgements and lost lent "
                               "copies held in memory alone";
    capturing_log log(log_tag::ozu_fdm, csw::logging::level::info);
    // The storage turned read-only: the whole write, and then every change, fails.
    read_only_stores(true);
    EXPECT_FALSE(table->store_whole());
    EXPECT_TRUE(table->acknowledge_file("b.txt", "appB"));
    EXPECT_TRUE(table->acknowledge_file("c.txt", "appB"));
    read_only_stores(false);
    EXPECT_EQ(log.count(unstored), 1u);
    EXPECT_EQ(log.count("The acknowledgement of b.txt by APP appB" + unstored), 1u);
    EXPECT_EQ(mode_after_restart("b.txt"), DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED);
    EXPECT_EQ(log.count(stored), 0u);

    // The changes held in memory are stored by the next write that can, and the stretch ends with one line.
    EXPECT_TRUE(table->store_whole());
    EXPECT_EQ(log.count(stored), 1u);
    EXPECT_EQ(mode_after_restart("c.txt"), DOWNLOAD_MODE_FOREGROUND);

    // The next stretch is told again.
    read_only_stores(true);
    EXPECT_FALSE(table->store_whole());
    EXPECT_TRUE(table->acknowledge_file("d.txt", "appB"));
    read_only_stores(false);
    EXPECT_EQ(log.count("The acknowledgement of d.txt by APP appB" + unstored), 1u);
}

// The lent copies that a pool lost together and that no write could store are told in one line, and the line that
// tells when they are stored counts each of them; the next write that can stores them all.
TEST_F(met_change_log_test, TheLentCopiesLostTogetherThatCannotBeStoredAreToldOnceAndCountedOnceStored)
{
    constexpr std::uint32_t lent = 32;
    const auto path_of = [](std::uint32_t handle) { return "http://example.com/lent" + std::to_string(handle); };
    {
        const met_batch batch(table.get());
        for (std::uint32_t handle = 1; handle <= lent; ++handle) {
            add_element_params params =
                file_of("appA", path_of(handle), object(handle, "md5", csw::base::file::MOUNT_DESCRIPTOR), 0);
            params.storage_location.clear();
            table->add_element(params);
        }
    }
    table->store_whole();
    capturing_log log(log_tag::ozu_fdm, csw::logging::level::info);
    read_only_stores(true);
    EXPECT_FALSE(table->store_whole());
    EXPECT_EQ(table->lent_copies_gone_but(1, {}, "appA").size(), lent);
    read_only_stores(false);
    EXPECT_EQ(log.count(" could not be stored in FDRoot/ovhd/met.dat"), 1u);
    EXPECT_EQ(log.count("The loss of 32 lent copies of service 1 by APP appA could not be stored"), 1u);

    EXPECT_TRUE(table->store_whole());
    EXPECT_EQ(log.count("The file element table FDRoot/ovhd/met.dat stores the 32 acknowledgements and lost lent "
                        "copies held in memory alone"),
              1u);
    const auto restored = restart();
    for (std::uint32_t handle = 1; handle <= lent; ++handle) {
        element_info_entry element;
        ASSERT_TRUE(restored->get_element(path_of(handle), element));
        EXPECT_EQ(element.apps.at("appA")._file_status, FILE_STATUS_PAIR_GONE) << handle;
    }
}

// A folder turned read-only fails every whole write at its rename, and each change would try one: a completed file
// costs the same beside a few stored elements and beside many, as the writes are tried only now and then.
TEST_F(met_change_log_test, WhileTheTableCannotBeWrittenACompletedFileCostsTheSameBesideFewElementsAndMany)
{
    params.setMetEntriesSizeCleanUpThreshold(1u << 20);
    struct failing_table
    {
        csw::base::shared_ptr<met> table;
        std::uint32_t next = 1;
    };
    std::vector<failing_table> tables;
    for (const std::uint32_t size : {16u, 8192u}) {
        auto table = std::make_shared<met>(true);
        table->setFileDeliveryStorage(true);
        table->setDirectoryPathForStoringPersistanceFile("FDRoot/held" + std::to_string(size));
        tables.push_back({table, 1});
        {
            const met_batch batch(table.get());
            for (; tables.back().next <= size; ++tables.back().next)
                table->add_element(
                    file_of("appA", "f" + std::to_string(tables.back().next), object(tables.back().next), 100));
        }
        ASSERT_TRUE(table->store_whole());
    }
    csw::base::file::set_rename_fault(30);
    for (const failing_table& each : tables)
        ASSERT_FALSE(each.table->store_whole());
    const auto completions = [&](failing_table& each) {
        const double start = thread_processor_seconds();
        for (int file = 0; file < 64; ++file, ++each.next) {
            const met_batch batch(each.table.get());
            each.table->add_element(file_of("appA", "f" + std::to_string(each.next), object(each.next), 100));
        }
        return thread_processor_seconds() - start;
    };
    const compared_costs costs = costs_within(
        2.0, 2e-3, [&] { return completions(tables[0]); }, [&] { return completions(tables[1]); });
    csw::base::file::set_rename_fault(0);
    std::printf("64 completed files on a failing table beside 8192 elements and beside 16: %.4f s against %.4f s\n",
                costs.larger, costs.smaller);
    EXPECT_TRUE(costs.within) << costs;
}

// What changes while the table cannot be written stays in memory, and is on file once a write can be made again: by a
// later change, or at the table's end.
TEST_F(met_change_log_test, TheChangesMadeWhileTheTableCannotBeWrittenAreStoredOnceItCanAndAtItsEnd)
{
    std::uint32_t next = 1;
    const auto complete = [&](std::uint32_t count) {
        for (const std::uint32_t last = next + count; next < last; ++next) {
            const met_batch batch(table.get());
            table->add_element(file_of("appA", "f" + std::to_string(next), object(next), 100));
        }
    };
    const auto stored_handles = [&] {
        std::set<std::uint32_t> handles;
        for (const auto& element : restart()->elements())
            handles.insert(element.eid._handle);
        return handles;
    };
    const auto held_handles = [&] {
        std::set<std::uint32_t> handles;
        for (const auto& element : table->elements())
            handles.insert(element.eid._handle);
        return handles;
    };
    complete(256);
    ASSERT_TRUE(table->store_whole());
    for (const bool at_end : {false, true}) {
        SCOPED_TRACE(at_end ? "at its end" : "by a later change");
        read_only_stores(true);
        ASSERT_FALSE(table->store_whole());
        complete(8);
        read_only_stores(false);
        ASSERT_NE(stored_handles(), held_handles()) << "the changes are held in memory alone";
        if (at_end) {
            const std::set<std::uint32_t> held = held_handles();
            manager = nullptr;
            table = nullptr;
            EXPECT_EQ(stored_handles(), held);
        } else {
            // Within as many changes as the table's records, which a whole write costs.
            const std::size_t writes = table->writes();
            for (std::uint32_t change = 0; change < 256 && table->writes() == writes; ++change)
                complete(1);
            EXPECT_EQ(stored_handles(), held_handles());
        }
    }
}

// The changes made while the table cannot be written reach the file once it can, also when no change comes after:
// the table tries again on its loop each retry period until a write succeeds, and a kill then loses none of them; no
// change tries meanwhile, on the thread that made it.
// While the writes succeed, and once the table's end has tried, nothing waits on the loop.
TEST_F(met_change_log_test, TheChangesMadeWhileTheTableCannotBeWrittenAreStoredByItsLoopWithoutAnotherChange)
{
    using namespace std::chrono_literals;
    manual_clock clock;
    const auto loop = manual_loop::create();
    table->set_retry_loop(loop);
    const auto stored_handles = [&] {
        std::set<std::uint32_t> handles;
        for (const auto& element : restart()->elements())
            handles.insert(element.eid._handle);
        return handles;
    };
    fill(1, 256);
    ASSERT_TRUE(table->store_whole());
    read_only_stores(true);
    ASSERT_FALSE(table->store_whole());
    const std::size_t writes = table->writes();
    // More changes than the table's elements, after which a change would try the whole write.
    for (std::uint32_t handle = 257; handle <= 556; ++handle) {
        const met_batch batch(table.get());
        table->add_element(file_of("appA", "f" + std::to_string(handle), object(handle), 100));
    }
    EXPECT_EQ(table->writes(), writes) << "no change writes the table on its thread";
    clock.advance(csw::base::whole_write_pacing::retry_period);
    EXPECT_GT(table->writes(), writes) << "the write is tried again while it fails";
    EXPECT_EQ(stored_handles().size(), 256u) << "the changes are held in memory alone";
    read_only_stores(false);
    clock.advance(csw::base::whole_write_pacing::retry_period);
    EXPECT_EQ(stored_handles().size(), 556u) << "stored without a change";
    const std::size_t stored = table->writes();
    clock.advance(1h);
    EXPECT_EQ(table->writes(), stored) << "no write is tried while the writes succeed";
    read_only_stores(true);
    EXPECT_FALSE(table->store_whole());
    table->write_owed();
    read_only_stores(false);
    const std::size_t ended = table->writes();
    clock.advance(1h);
    EXPECT_EQ(table->writes(), ended) << "the end stops the tries";
}

// While the table cannot be written, one line says so with the cause when its writes begin to fail, and one when a
// write succeeds again, however many writes fail between.
TEST_F(met_change_log_test, ATableThatCannotBeWrittenSaysSoOnceAndOnceWhenItIsWrittenAgain)
{
    add_with_file(file_of("appB", "b.txt", object(20), 50));
    const std::string failed = "The file element table FDRoot/ovhd/met.dat could not be written (error 30): its "
                               "changes, and every change after them until a write succeeds, go on to its log of "
                               "changes while it has room";
    capturing_log log(log_tag::ozu_fdm, csw::logging::level::info);
    csw::base::file::set_rename_fault(30);
    for (int write = 0; write < 3; ++write)
        EXPECT_FALSE(table->store_whole());
    csw::base::file::set_rename_fault(0);
    EXPECT_EQ(log.count(failed), 1u);
    EXPECT_EQ(log.count("is written again"), 0u);
    EXPECT_TRUE(table->store_whole());
    EXPECT_EQ(log.count("The file element table FDRoot/ovhd/met.dat is written again: the changes held in memory alone "
                        "are stored"),
              1u);
    EXPECT_EQ(log.count(failed), 1u);
}

// A start whose table cannot be written again after its log was read loses nothing yet: the line names the first change
// of this life that the table then cannot store.
TEST_F(met_change_log_test, AStartThatCannotWriteTheTableItReadTellsOfTheFirstChangeItCannotStore)
{
    add_with_file(file_of("appB", "b.txt", object(20), 50));
    table->store_whole();
    add_with_file(file_of("appB", "c.txt", object(21), 50)); // in the log of changes
    capturing_log log(log_tag::ozu_fdm, csw::logging::level::error);
    read_only_stores(true);
    const auto started = restart();
    EXPECT_EQ(log.count("The file element table FDRoot/ovhd/met.dat could not be written"), 0u);
    started->add_element(file_of("appB", "d.txt", object(22), 50));
    read_only_stores(false);
    EXPECT_EQ(log.count("The file element table FDRoot/ovhd/met.dat could not be written (error 30): its changes, and "
                        "every change after them until a write succeeds, are held in memory alone and lost at a "
                        "restart"),
              1u);
}

TEST_F(met_change_log_test, ALoadForgetsWhatTheTableHeldBefore)
{
    table->add_element(file_of("appA", "b.txt", object(1)));
    table->store_whole();
    table->add_element(file_of("appA", "x.txt", object(2)));
    std::remove(log_path().c_str());
    table->load_met_from_file();
    table->add_element(file_of("appA", "y.txt", object(3)));
    EXPECT_FALSE(table->find_element("x.txt", "appA"));
    EXPECT_TRUE(table->find_element("y.txt", "appA"));
    EXPECT_EQ(table->get_num_files("appA"), 2u);
}

TEST_F(met_change_log_test, ATableInMemoryKeepsNoRecordOfItsChanges)
{
    const auto dash = create_storage(STORAGE_KIND_DASH)->table();
    for (std::uint32_t handle = 1; handle <= 100; ++handle) {
        dash->add_element(file_of("appA", "s" + std::to_string(handle), object(handle)));
        dash->force_delete_of_element_whichMatches_GivenPath("s" + std::to_string(handle), 1, "appA");
    }
    EXPECT_EQ(dash->unwritten_changes(), 0u);
    table->add_element(file_of("appA", "a.txt", object(1)));
    EXPECT_EQ(table->unwritten_changes(), 0u);
}

TEST_F(met_change_log_test, ATableWithoutALogAndALogOfAnotherTableReadAsTheTableAlone)
{
    fill(1, 3);
    table->store_whole();
    const std::string table_file = read_file(reliable_data_storage::path_of(met_file));
    const std::string only_the_table = dump(*table);
    table->add_element(file_of("appA", "later.txt", object(10), 10));
    const std::string later_log = read_file(log_path());

    // As a table stored before there was a log: no log at all. The start reads a copy, since the table goes on.
    std::remove(log_path().c_str());
    {
        const copy_of_the_stores copy;
        EXPECT_EQ(dump(*restart()), only_the_table);
    }

    // A stop after a whole write and before the old log went: the log follows an earlier table.
    write_file(reliable_data_storage::path_of(met_file), table_file);
    table->add_element(file_of("appA", "other.txt", object(11), 10));
    table->store_whole();
    const std::string newer_table = read_file(reliable_data_storage::path_of(met_file));
    const std::string newer = dump(*restart());
    write_file(reliable_data_storage::path_of(met_file), newer_table);
    write_file(log_path(), later_log);
    capturing_log log(log_tag::ozu_fdm, csw::logging::level::error);
    EXPECT_EQ(dump(*restart()), newer);
    EXPECT_EQ(log.count("The log of changes"), 1u);
    EXPECT_EQ(log.count(" follows another whole write of the stored table FDRoot/ovhd/met.dat than the one stored: it "
                        "is dropped with its 1 records"),
              1u);
}

// A log is begun only after its table was stored: a table gone from beside its log is a table lost, and is named.
TEST_F(met_change_log_test, ATableMissingBesideItsLogIsNamedAsDamaged)
{
    const std::string told = "The stored file element table FDRoot/ovhd/met.dat is damaged: it is missing while its "
                             "log of changes is there";
    for (const bool log_left : {true, false}) {
        SCOPED_TRACE(log_left ? "the log is left" : "neither is left");
        table->add_element(file_of("appA", "a.txt", object(1)));
        ASSERT_TRUE(reliable_data_storage::get_instance().remove(met_file));
        if (!log_left)
            std::remove(log_path().c_str());
        capturing_log log(log_tag::ozu_fdm, csw::logging::level::error);
        table = restart();
        EXPECT_TRUE(table->elements().empty());
        EXPECT_EQ(log.count(told), log_left ? 1u : 0u);
        EXPECT_FALSE(std::filesystem::exists(log_path()));
    }
}

TEST_F(met_change_log_test, ATableOrLogRemovedWhileInUseLeavesTheNextStartTheLiveTable)
{
    // Removed from outside while the middleware runs: the changes that follow must reach the next start, or the
    // files that the apps were told of are told again and fetched again.
    for (const bool log : {false, true}) {
        SCOPED_TRACE(log ? "log removed" : "table removed");
        const std::uint32_t first = log ? 100 : 1;
        fill(first, 3);
        table->store_whole();
        table->add_element(file_of("appA", "http://example.com/before", object(first + 8), 10));
        table->persist_data();
        std::filesystem::remove(log ? log_path() : csw::base::reliable_data_storage::path_of(met_file));
        table->add_element(file_of("appA", "http://example.com/after", object(first + 9), 10));
        table->persist_data();
        // The start reads a copy, since the table goes on into the next case.
        const copy_of_the_stores copy;
        EXPECT_EQ(dump(*restart()), dump(*table));
    }
}

} // namespace
} // namespace ozu::test
