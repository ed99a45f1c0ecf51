#include "foundation/common/csw/record.h"
#include "foundation/common/utils/change_log.h"
#include "foundation/vkosal/error.h"
#include "services/file_delivery/interface/fdt_http_map.h"
#include "services/file_delivery/interface/met_interface.h"
#include "services/file_delivery/store/fd_file_store.h"
#include "tests/services/file_delivery/store/store_fixture.h"
#include "tests/support/foundation/capturing_binary_logger.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/copy_of_the_stores.h"
#include "tests/support/foundation/file_opens.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/foundation/power_loss.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/foundation/stored_layout.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <thread>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;
using csw::base::reliable_data_storage;

constexpr std::uint16_t fd_store_packet = 16;

class fd_file_store_test : public table_test
{
protected:
    fd_file_store_test()
    {
        store->set_storage_manager_source([this] { return manager; });
        store->init();
    }

    /// A delivered file of `app` and `service`, recorded in the element table under its URI, at `location` below
    /// "FDRoot/" when given.
    fd_file_info delivered(const std::string& uri, const std::string& content, const std::string& app = "appA",
                           std::int32_t service = 1, const std::string& location = {})
    {
        const std::uint32_t handle = ++_handles;
        add_element_params params = file_of(app, uri, object(handle, "m" + std::to_string(handle)), content.size(),
                                            DOWNLOAD_MODE_BACKGROUND, service);
        if (!location.empty())
            params.storage_location = "FDRoot/" + location;
        table->add_element(params);
        write_file(stored(params.storage_location), content);
        fd_file_info info;
        info.location = stored(params.storage_location);
        info.path = uri;
        info.fdt_uri = uri;
        info.file_size = static_cast<double>(content.size());
        info.fd_content_type = "text/plain";
        info.theAPPInstanceID = app;
        info.serviceId = service;
        return info;
    }

    /// Lists the file: served over HTTP under its app, service and URI, as the gateway maps it, or in its app's
    /// storage.
    bool list(const fd_file_info& info, bool served)
    {
        if (!served)
            return store->addToFileStore(info);
        const std::string url = info.theAPPInstanceID + "/" + std::to_string(info.serviceId) + "/" + info.fdt_uri;
        fdt_http_map().exchange(fdt_http_map_t::key_of(info, url), url);
        return store->addToFileStore(url, info);
    }

    /// Serves appA's "news/a.txt" on service 1, then a minute later on service 2, and swaps the two services' handles
    /// while the clean-up has taken the first out and waits to delete its file and let its URL go; `meanwhile` runs
    /// then too. Returns the first.
    fd_file_info swap_while_cleaning(const std::function<void()>& meanwhile)
    {
        params.setMaxUnnotifiedFileDownloadQuota(100);
        params.setMaxFileDeliveryTTL(100);
        params.setSegmentCleaningInterval(30);
        const fd_file_info first = delivered("news/a.txt", "12345", "appA", 1, "s1/news/a.txt");
        const fd_file_info second = delivered("news/a.txt", "1234567", "appA", 2, "s2/news/a.txt");
        EXPECT_TRUE(list(first, true));
        clock.advance(60s);
        EXPECT_TRUE(list(second, true));
        std::thread cleaning;
        {
            const auto held = store->hold_cleanup();
            cleaning = std::thread([&] { clock.advance(60s); });
            while (store->uri_map().contains("appA/1/news/a.txt"))
                std::this_thread::yield();
            store->renumber_services({{1, 2}, {2, 1}}, {});
            meanwhile();
        }
        cleaning.join();
        return first;
    }

    /// Runs `here` on this thread while another numbers the services anew by `handles`, both begun at once.
    void while_renumbering(const std::map<std::int32_t, std::optional<std::int32_t>>& handles,
                           const std::function<void()>& here)
    {
        std::promise<void> go;
        const std::shared_future<void> started = go.get_future().share();
        std::thread renumbering([&] {
            started.wait();
            store->renumber_services(handles, {});
        });
        go.set_value();
        here();
        renumbering.join();
    }

    /// A new version of appA's "news/a.txt", of 7 bytes, as its download keeps it: the older element of the path let
    /// go of, and its file stored at another location, "FDRoot/v2/news/a.txt".
    fd_file_info newer_version_elsewhere()
    {
        element_info_entry replaced;
        EXPECT_EQ(table->let_go_of_older_version("news/a.txt", 1, "appA", object(100, "m100"), replaced),
                  met::older_version::erased);
        add_element_params again = file_of("appA", "news/a.txt", object(100, "m100"), 7);
        again.storage_location = "FDRoot/v2/news/a.txt";
        add_with_file(again);
        fd_file_info newer;
        newer.location = stored(again.storage_location);
        newer.path = newer.fdt_uri = "news/a.txt";
        newer.file_size = 7;
        newer.theAPPInstanceID = "appA";
        newer.serviceId = 1;
        return newer;
    }

    /// The new version of `newer_version_elsewhere` stands: its file, its element in use and its one entry.
    void expect_kept(const fd_file_info& newer)
    {
        EXPECT_TRUE(path_exists(newer.location));
        const auto elements = table->elements();
        ASSERT_EQ(elements.size(), 1u);
        EXPECT_EQ(elements.front().storage_location, "FDRoot/v2/news/a.txt");
        EXPECT_TRUE(elements.front().is_in_use());
        EXPECT_EQ(store->location_map().size(), 1u);
    }

    /// appA's lent final file of "news/a.txt", holding "hello", with the identity of the file that `descriptor` opens
    /// there to read it.
    fd_file_info lent_final(int& descriptor) const
    {
        fd_file_info info;
        info.location = storage.path("lent.final");
        info.path = info.fdt_uri = "news/a.txt";
        info.theAPPInstanceID = "appA";
        write_file(info.location, "hello");
        descriptor = ::open(info.location.c_str(), O_RDONLY | O_CLOEXEC);
        info.lent_file = lent_file_identity::of_descriptor(descriptor);
        return info;
    }

    /// Adds `count` files, "news/f0" and on, as delivered.
    void add_news(int count)
    {
        for (int file = 0; file < count; ++file) {
            const std::string uri = "news/f" + std::to_string(file);
            ASSERT_TRUE(store->addToFileStore(uri, delivered(uri, "x")));
        }
    }

    std::string stored_map()
    {
        std::string content;
        EXPECT_EQ(reliable_data_storage::get_instance().retrieve(fd_file_store::getRFSFilePath(), content, UINT64_MAX),
                  csw::base::retrieve_result::ok);
        return content;
    }

    /// The entries that the next start finds, packed.
    std::string restored_map() { return packed(fd_file_store(nullptr, loop, &reports).getURILocationMap()); }
    /// The same, read from a copy of the stores, for a test whose store goes on: a start's load begins a log of its
    /// own, which on the live files would be a log replaced from outside for the store.
    std::string restored_map_while_live()
    {
        const copy_of_the_stores copy;
        return restored_map();
    }

    /// The stores go, leaving on file a map of a life before that holds "whole" and, in its log, "logged".
    void stored_by_a_life_before()
    {
        store.reset();
        fdt_http_map().clear();
        {
            fd_file_store before(nullptr, loop, &reports);
            before.forget_served_files();
            ASSERT_TRUE(before.addToFileStore("whole", delivered("w", "1")));
            before.persistURILocationMapToFile();
            ASSERT_TRUE(before.addToFileStore("logged", delivered("l", "22")));
        }
        fdt_http_map().clear();
    }

    static std::string packed(const served_file_map::map_type& map)
    {
        std::string out;
        for (const auto& [key, info] : map)
            csw::base::record_writer(out).text(key).record(info);
        return out;
    }

    std::vector<std::string> deleted_uris()
    {
        std::vector<std::string> uris;
        for (const std::string& payload : events.payloads(fd_store_packet, 2))
            uris.push_back(payload.substr(29));
        return uris;
    }

    manual_clock clock;
    std::shared_ptr<manual_loop> loop = manual_loop::create();
    capturing_binary_logger events;
    recording_component_callback reports;
    std::unique_ptr<fd_file_store> store = std::make_unique<fd_file_store>(nullptr, loop, &reports);

private:
    std::uint32_t _handles = 0;
};

TEST_F(fd_file_store_test, ServesAFileUnderItsUriToSeveralThreads)
{
    const std::string content(100000, 'x');
    fd_file_info info = delivered("news/a.txt", content);
    info.fd_content_type = std::string(60, 'c');
    ASSERT_TRUE(store->addToFileStore("appA/1/news/a.txt", info));

    std::vector<std::thread> readers;
    for (int reader = 0; reader < 4; ++reader) {
        readers.emplace_back([&] {
            std::uint64_t handle = 0;
            ASSERT_EQ(store->DDF_fopen("appA/1/news/a.txt", &handle), 1u);
            ASSERT_NE(handle, 0u);
            std::uint64_t size = 0;
            EXPECT_EQ(store->DDF_ioctl(handle, DDF_IOCTL_FILE_SIZE, &size), 1u);
            EXPECT_EQ(size, content.size());
            EXPECT_EQ(store->DDF_seek(handle, 99990, 0), 1u);
            std::uint64_t position = 0;
            EXPECT_EQ(store->DDF_ftell(handle, &position), 1u);
            EXPECT_EQ(position, 99990u);
            char buffer[64];
            std::int32_t count = -1;
            EXPECT_EQ(store->DDF_fread(handle, buffer, sizeof buffer, &count), 1u);
            EXPECT_EQ(count, 10);
            EXPECT_EQ(store->DDF_fread(handle, buffer, sizeof buffer, &count), 1u);
            EXPECT_EQ(count, 0);
            EXPECT_EQ(store->DDF_fclose(handle), 1u);
        });
    }
    for (std::thread& reader : readers)
        reader.join();

    DDFFileInfo file;
    ASSERT_EQ(store->DDF_getFileInfo("appA/1/news/a.txt", &file), 1u);
    EXPECT_EQ(file.file_size, content.size());
    EXPECT_EQ(std::string(file.content_type), std::string(49, 'c'));

    std::uint64_t handle = 7;
    EXPECT_EQ(store->DDF_fopen("appA/1/news/b.txt", &handle), 0u);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(store->DDF_getFileInfo("../news/a.txt", &file), 0u);
    EXPECT_EQ(store->DDF_ioctl(handle, 2, nullptr), 0u);
    EXPECT_EQ(store->DDF_feof(handle), 0u);
    std::string sand;
    EXPECT_EQ(store->DDF_getSandUri("x.mpd", sand), 0u);
}

TEST_F(fd_file_store_test, ServesALentFileOnlyWhileItsPathNamesTheFileThatItsAppLent)
{
    // Lent, and held, as the pool holds it: no other file takes its inode meanwhile.
    int lent = -1;
    const fd_file_info info = lent_final(lent);
    ASSERT_TRUE(store->addToFileStore("appA/1/news/a.txt", info));
    DDFFileInfo file;
    // Whether the file is opened or measured under its URI.
    const auto serves = [&] {
        std::uint64_t handle = 0;
        const bool opened = store->DDF_fopen("appA/1/news/a.txt", &handle) == 1u;
        if (opened)
            store->DDF_fclose(handle);
        return store->DDF_getFileInfo("appA/1/news/a.txt", &file) == 1u || opened;
    };
    EXPECT_TRUE(serves());
    EXPECT_EQ(file.file_size, 5u);

    // The app puts another file, or a link to one, where its lent file was.
    write_file(storage.path("private"), "another app's bytes");
    ASSERT_EQ(::rename(storage.path("private").c_str(), info.location.c_str()), 0);
    const capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::error);
    EXPECT_FALSE(serves());
    EXPECT_EQ(log.count("names another file than the one that its app lent"), 1u);
    ASSERT_EQ(::unlink(info.location.c_str()), 0);
    write_file(storage.path("private"), "another app's bytes");
    ASSERT_EQ(::symlink(storage.path("private").c_str(), info.location.c_str()), 0);
    EXPECT_FALSE(serves());
    ::close(lent);
}

// What stands at a lent copy's path is the app's to change: a link put there to a FIFO that stands for a device whose
// open does something is refused before anything is opened, whether the file is served or measured.
TEST_F(fd_file_store_test, OpensNoFileThatALinkAtALentFilesPathLeadsTo)
{
    int lent = -1;
    const fd_file_info info = lent_final(lent);
    ASSERT_TRUE(store->addToFileStore("appA/1/news/a.txt", info));
    const std::string elsewhere = storage.path("elsewhere");
    ASSERT_TRUE(csw::base::file::ensure_directory(elsewhere));
    ASSERT_EQ(::mkfifo((elsewhere + "/device").c_str(), 0600), 0);
    ASSERT_EQ(::unlink(info.location.c_str()), 0);
    ASSERT_EQ(::symlink((elsewhere + "/device").c_str(), info.location.c_str()), 0);

    file_opens opens(elsewhere);
    ASSERT_TRUE(opens.watched());
    std::uint64_t handle = 0;
    EXPECT_EQ(store->DDF_fopen("appA/1/news/a.txt", &handle), 0u);
    if (handle != 0)
        store->DDF_fclose(handle);
    DDFFileInfo file;
    EXPECT_EQ(store->DDF_getFileInfo("appA/1/news/a.txt", &file), 0u);
    EXPECT_EQ(opens.take(), 0U);
    ::close(lent);
}

// Once the pool has given the pair back, the app may delete its copy and make another file under its name, to which a
// file system such as ext4 gives the deleted file's inode number at once: the inode's generation tells the two apart.
// The link here records the lent file as the generation before the one at its path, which is what such a reuse leaves,
// on every file system that keeps generations, whether or not it reuses numbers at once.
TEST_F(fd_file_store_test, ServesNoFileMadeSinceUnderALentFilesPathAndInodeNumber)
{
    int lent = -1;
    fd_file_info info = lent_final(lent);
    ::close(lent);
    if (info.lent_file.generation == 0) {
        // Where every test must run (OZU_RUN_EVERY_TEST, set in CI), a file system without generations fails it.
        if (std::getenv("OZU_RUN_EVERY_TEST"))
            FAIL() << "every test must run, and the file system keeps no generation of its inodes";
        GTEST_SKIP() << "the file system keeps no generation of its inodes";
    }
    const lent_file_identity made = lent_file_identity::of_path(info.location);
    ASSERT_EQ(made.inode, info.lent_file.inode);
    --info.lent_file.generation;
    ASSERT_TRUE(store->addToFileStore("appA/1/news/a.txt", info));
    std::uint64_t handle = 0;
    EXPECT_EQ(store->DDF_fopen("appA/1/news/a.txt", &handle), 0u) << "the new file's bytes are served";
    if (handle != 0)
        store->DDF_fclose(handle);
    DDFFileInfo file;
    EXPECT_EQ(store->DDF_getFileInfo("appA/1/news/a.txt", &file), 0u) << "the new file is measured";
}

TEST_F(fd_file_store_test, GivesTheSizeOfAHugeFileInSixtyFourBits)
{
    fd_file_info info = delivered("huge.bin", "x");
    ASSERT_EQ(::truncate(info.location.c_str(), 4294967297), 0);
    ASSERT_TRUE(store->addToFileStore("huge", info));
    std::uint64_t handle = 0;
    ASSERT_EQ(store->DDF_fopen("huge", &handle), 1u);
    std::uint64_t size = 0;
    EXPECT_EQ(store->DDF_ioctl(handle, DDF_IOCTL_FILE_SIZE, &size), 1u);
    EXPECT_EQ(size, 4294967297u);
    store->DDF_fclose(handle);
}

TEST_F(fd_file_store_test, OneQuotaCoversBothMapsAndNothingIsEvicted)
{
    params.setMaxUnnotifiedFileDownloadQuota(10);
    EXPECT_TRUE(store->addToFileStore("a", delivered("a.txt", "1234")));
    EXPECT_TRUE(store->addToFileStore(delivered("b.txt", "123456")));
    EXPECT_EQ(store->getRemainingFileSizeQuota(), 0.0);
    EXPECT_FALSE(store->addToFileStore("c", delivered("c.txt", "1")));
    EXPECT_FALSE(store->addToFileStore("", delivered("d.txt", "")));
    EXPECT_TRUE(store->addToFileStore("a", delivered("a.txt", "1234"))) << "a new version in place of the old";
    EXPECT_EQ(events.sub_packet_ids(fd_store_packet), (std::vector<int>{0, 0, 1, 1, 0}));
    EXPECT_EQ(store->getURILocationMap().size(), 1u);

    params.setMaxUnnotifiedFileDownloadQuota(0);
    EXPECT_FALSE(store->addToFileStore("e", delivered("e.txt", "1"))) << "a quota of 0 leaves no room";
    EXPECT_TRUE(store->addToFileStore("f", delivered("f.txt", "")));
}

TEST_F(fd_file_store_test, LogsAdditionsRefusalsAndDeletionsByteForByte)
{
    params.setMaxUnnotifiedFileDownloadQuota(1000);
    const fd_file_info info = delivered("u", "12345");
    ASSERT_TRUE(store->addToFileStore("key", info));
    ASSERT_FALSE(store->addToFileStore("big", delivered("v", std::string(2000, 'v'))));
    ASSERT_EQ(store->DDF_deleteFile("key"), 1u);

    std::string seconds;
    csw::base::record_writer(seconds).u64(manual_clock::default_start);
    std::string added;
    csw::base::record_writer(added)
        .u8(0)
        .u8(0)
        .bytes(std::string(8, '\0'))
        .u64(995)
        .u64(5)
        .text16("u")
        .text16(info.location);
    const auto added_payloads = events.payloads(fd_store_packet, 0);
    ASSERT_EQ(added_payloads.size(), 1u);
    EXPECT_EQ(hex_of(added_payloads[0].substr(0, 2)), "00 00");
    EXPECT_EQ(hex_of(added_payloads[0].substr(2, 8)), hex_of(seconds));
    EXPECT_EQ(hex_of(added_payloads[0].substr(10)), hex_of(added.substr(10)));

    std::string refused;
    csw::base::record_writer(refused).u64(995).u64(2000).text16("v");
    EXPECT_EQ(hex_of(events.payloads(fd_store_packet, 1).at(0).substr(10)), hex_of(refused));

    // The cleanup's own deletion, while the entry still counts, then the store's.
    const auto deletions = events.payloads(fd_store_packet, 2);
    ASSERT_EQ(deletions.size(), 2u);
    std::string by_cleanup;
    csw::base::record_writer(by_cleanup).u8(0).u64(995).u64(5).text16("u");
    EXPECT_EQ(hex_of(deletions[0].substr(10)), hex_of(by_cleanup));
    EXPECT_EQ(hex_of(deletions[1].substr(0, 2)), "00 02");
    std::string by_store;
    csw::base::record_writer(by_store).u8(1).u64(1000).u64(5).text16("u");
    EXPECT_EQ(hex_of(deletions[1].substr(10)), hex_of(by_store));
}

TEST_F(fd_file_store_test, DeletingAUrlDeletesItsFileAndForgetsIt)
{
    const fd_file_info info = delivered("news/a.txt", "abc");
    ASSERT_TRUE(store->addToFileStore("appA/1/news/a.txt", info));
    {
        const csw::base::scope_lock lock(fdt_http_map().mutex);
        fdt_http_map().map[fdt_http_map_t::key_of(info, "appA/1/news/a.txt")] = "appA/1/news/a.txt";
    }

    std::uint64_t before = store->bytes_written();
    EXPECT_EQ(store->DDF_deleteFile("appA/1/news/a.txt"), 1u);
    const std::uint64_t deletion = store->bytes_written() - before;
    EXPECT_FALSE(path_exists(info.location));
    EXPECT_TRUE(table->elements().empty());
    EXPECT_TRUE(store->getURILocationMap().empty());
    EXPECT_TRUE(fdt_http_map().map.empty());
    EXPECT_TRUE(restored_map_while_live().empty());
    EXPECT_EQ(store->DDF_deleteFile("appA/1/news/a.txt"), 0u);
    // The deletion was stored once: as many bytes as one removal of that URL writes.
    ASSERT_TRUE(store->addToFileStore("appA/1/news/a.txt", delivered("news/a.txt", "abc")));
    before = store->bytes_written();
    store->removeDuplicateHTTPURL("appA/1/news/a.txt");
    EXPECT_EQ(deletion, store->bytes_written() - before);

    // Without a storage manager the file stays, but the URL is forgotten all the same.
    ASSERT_TRUE(store->addToFileStore("k", delivered("b.txt", "b")));
    store->set_storage_manager_source(nullptr);
    EXPECT_EQ(store->DDF_deleteFile("k"), 1u);
    EXPECT_TRUE(store->getURILocationMap().empty());
}

// A file in the app's storage, listed while its service waits under a key, follows the service to the handle it takes:
// the app's deletion by that handle finds it, and its bytes leave the quota.
TEST_F(fd_file_store_test, AFileInTheAppsStorageListedWhileItsServiceWaitsFollowsItToItsHandle)
{
    constexpr std::int32_t key = -2;
    const double quota = store->getRemainingFileSizeQuota();
    ASSERT_TRUE(store->addToFileStore(delivered("x/data.txt", "data", "appA", key)));
    store->rebind_waiting(key, 5);
    EXPECT_EQ(store->DDF_deleteFileFromLocation("x/data.txt", "appA", 5), 1u) << "the entry stayed under the key";
    EXPECT_EQ(store->location_map().size(), 0u);
    EXPECT_EQ(store->getRemainingFileSizeQuota(), quota);
}

TEST_F(fd_file_store_test, DeletesFromTheAppStorageOnlyTheEntryOfThatFile)
{
    fd_file_info data = delivered("x/data.txt", "d");
    ASSERT_TRUE(store->addToFileStore(data));
    EXPECT_EQ(store->DDF_deleteFileFromLocation("a.txt", "appA", 1), 0u);
    EXPECT_EQ(store->DDF_deleteFileFromLocation("", "appA", 1), 0u);
    EXPECT_EQ(store->DDF_deleteFileFromLocation("ata.txt", "appA", 1), 0u);
    EXPECT_EQ(store->location_map().size(), 1u);

    EXPECT_EQ(store->DDF_deleteFileFromLocation("x/data.txt", "appA", 1), 1u);
    EXPECT_EQ(store->location_map().size(), 0u);
    EXPECT_TRUE(path_exists(data.location)) << "the gateway deletes the file";

    ASSERT_TRUE(store->addToFileStore(data));
    EXPECT_EQ(store->DDF_deleteFileFromLocation(data.location, "appA", 1), 1u);
}

TEST_F(fd_file_store_test, AnAppsDeleteTakesItsOwnEntryAndLeavesAnotherAppsOfTheSameFile)
{
    params.setMaxUnnotifiedFileDownloadQuota(100);
    // Each at its own location, the other app's first in key order; then both at one location.
    const fd_file_info first = delivered("a/news/a.txt", "12345", "appA");
    const fd_file_info second = delivered("b/news/a.txt", "1234567", "appB");
    fd_file_info shared = second;
    shared.theAPPInstanceID = "appC";
    for (const fd_file_info& info : {first, second, shared})
        ASSERT_TRUE(store->addToFileStore(info));
    EXPECT_EQ(store->getRemainingFileSizeQuota(), 81.0);

    EXPECT_EQ(store->DDF_deleteFileFromLocation("news/a.txt", "appB", 1), 1u);
    EXPECT_EQ(store->getRemainingFileSizeQuota(), 88.0) << "appB's size no longer counts";
    EXPECT_EQ(store->DDF_deleteFileFromLocation("news/a.txt", "appB", 1), 0u);
    std::vector<std::string> apps;
    for (const auto& [key, info] : store->location_map().copy())
        apps.push_back(info.theAPPInstanceID);
    EXPECT_EQ(apps, (std::vector<std::string>{"appA", "appC"}));
    EXPECT_EQ(store->DDF_deleteFileFromLocation("news/a.txt", "appD", 1), 0u);
}

TEST_F(fd_file_store_test, TwoServicesOfAnAppThatCaptureOneUriKeepAnEntryAndAFileEachUntilTheirOwnLifeEnds)
{
    params.setMaxUnnotifiedFileDownloadQuota(100);
    params.setMaxFileDeliveryTTL(100);
    params.setSegmentCleaningInterval(30);
    for (const bool served : {true, false}) {
        SCOPED_TRACE(served ? "served over HTTP" : "in the app's storage");
        // Service 2's element comes first in the table, service 1's entry first in the store.
        const fd_file_info second = delivered("news/a.txt", "1234567", "appA", 2, "s2/news/a.txt");
        const fd_file_info first = delivered("news/a.txt", "12345", "appA", 1, "s1/news/a.txt");
        const auto add = [&](const fd_file_info& info) { return list(info, served); };
        const auto entries = [&] { return served ? store->getURILocationMap().size() : store->location_map().size(); };
        const auto locations = [&] {
            std::vector<std::string> held;
            for (const element_info_entry& element : table->elements())
                held.push_back(element.storage_location);
            return held;
        };
        ASSERT_TRUE(add(first));
        clock.advance(60s);
        ASSERT_TRUE(add(second));
        EXPECT_EQ(entries(), 2u) << "each service lists the file";
        EXPECT_EQ(store->getRemainingFileSizeQuota(), 88.0);

        clock.advance(60s); // past service 1's life, within service 2's
        EXPECT_FALSE(path_exists(first.location));
        EXPECT_TRUE(path_exists(second.location)) << "service 1's end took service 2's file";
        EXPECT_EQ(locations(), std::vector<std::string>{"FDRoot/s2/news/a.txt"});
        EXPECT_EQ(entries(), 1u);

        clock.advance(60s); // past service 2's
        EXPECT_FALSE(path_exists(second.location));
        EXPECT_TRUE(locations().empty());
        EXPECT_EQ(entries(), 0u);
        EXPECT_EQ(store->getRemainingFileSizeQuota(), 100.0);
    }
}

TEST_F(fd_file_store_test, TwoServicesOfAnAppThatShareOneStoredFileKeepItUntilTheLastOnesLifeEnds)
{
    params.setMaxUnnotifiedFileDownloadQuota(100);
    params.setMaxFileDeliveryTTL(100);
    params.setSegmentCleaningInterval(30);
    for (const bool served : {true, false}) {
        SCOPED_TRACE(served ? "served over HTTP" : "in the app's storage");
        // Service 1's element, which service 2's capture shares.
        const fd_file_info first = delivered("news/a.txt", "12345", "appA", 1);
        fd_file_info second = first;
        second.serviceId = 2;
        const auto add = [&](const fd_file_info& info) { return list(info, served); };
        ASSERT_TRUE(add(first));
        clock.advance(60s);
        ASSERT_TRUE(add(second));

        clock.advance(60s); // past service 1's life, within service 2's
        EXPECT_TRUE(path_exists(first.location)) << "service 2 still lists the file";
        EXPECT_EQ(table->elements().size(), 1u);

        clock.advance(60s); // past service 2's
        EXPECT_FALSE(path_exists(first.location));
        EXPECT_TRUE(table->elements().empty());
    }
}

TEST_F(fd_file_store_test, AServicesDeleteTakesItsOwnEntryAndLeavesTheAppsOtherServicesOfTheSameUri)
{
    params.setMaxUnnotifiedFileDownloadQuota(100);
    const fd_file_info first = delivered("news/a.txt", "12345", "appA", 1, "s1/news/a.txt");
    const fd_file_info second = delivered("news/a.txt", "1234567", "appA", 2, "s2/news/a.txt");
    fd_file_info shared = second; // the app's two services keep one stored file
    shared.serviceId = 3;
    for (const fd_file_info& info : {first, second, shared})
        ASSERT_TRUE(store->addToFileStore(info));
    EXPECT_EQ(store->location_map().size(), 3u);

    EXPECT_EQ(store->DDF_deleteFileFromLocation("news/a.txt", "appA", 2), 1u);
    EXPECT_EQ(store->DDF_deleteFileFromLocation("news/a.txt", "appA", 2), 0u);
    EXPECT_EQ(store->DDF_deleteFileFromLocation("news/a.txt", "appA", 4), 0u);
    std::vector<std::pair<std::int32_t, std::string>> held;
    for (const auto& [key, info] : store->location_map().copy())
        held.emplace_back(info.serviceId, info.location);
    EXPECT_EQ(held, (std::vector<std::pair<std::int32_t, std::string>>{{1, first.location}, {3, second.location}}));
    EXPECT_EQ(store->getRemainingFileSizeQuota(), 88.0);
}

TEST_F(fd_file_store_test, TwoVersionsOfAFileListedAtOnceOnTwoThreadsLeaveOneEntry)
{
    params.setMaxUnnotifiedFileDownloadQuota(100);
    const std::vector<fd_file_info> versions{delivered("news/a.txt", "12345", "appA", 1, "v1/news/a.txt"),
                                             delivered("news/a.txt", "1234567", "appA", 1, "v2/news/a.txt")};
    for (int round = 0; round < 200; ++round) {
        store->location_map().clear();
        std::promise<void> go;
        const std::shared_future<void> started = go.get_future().share();
        std::vector<std::thread> listings;
        for (const fd_file_info& version : versions) {
            listings.emplace_back([&, version] {
                started.wait();
                EXPECT_TRUE(store->addToFileStore(version));
            });
        }
        go.set_value();
        for (std::thread& listing : listings)
            listing.join();
        ASSERT_EQ(store->location_map().size(), 1u) << "round " << round;
        const double size = store->location_map().copy().begin()->second.file_size;
        ASSERT_EQ(store->getRemainingFileSizeQuota(), 100.0 - size) << "round " << round;
    }
}

TEST_F(fd_file_store_test, TwoAppsThatShareAStoredFileKeepItUntilTheLastOnesLifeEndsAndANewVersionOfOneLeavesTheOther)
{
    params.setMaxUnnotifiedFileDownloadQuota(100);
    params.setMaxFileDeliveryTTL(100);
    params.setSegmentCleaningInterval(30);
    const auto linked = [&](const std::string& app) {
        table->add_element(file_of(app, "news/a.txt", object(100, "m100"), 5));
        fd_file_info info;
        info.location = stored("FDRoot/news/a.txt");
        info.path = info.fdt_uri = "news/a.txt";
        info.file_size = 5;
        info.theAPPInstanceID = app;
        info.serviceId = 1;
        return info;
    };
    write_file(stored("FDRoot/news/a.txt"), "12345");
    const fd_file_info first = linked("appA");
    const fd_file_info second = linked("appB");
    ASSERT_EQ(table->elements().size(), 1u);
    ASSERT_TRUE(store->addToFileStore(second));
    clock.advance(60s);
    ASSERT_TRUE(store->addToFileStore(first));

    // appA keeps a new version at another location, while appB still reads the old one.
    element_info_entry replaced;
    EXPECT_NE(table->let_go_of_older_version("news/a.txt", 1, "appA", object(101, "m101"), replaced),
              met::older_version::erased);
    add_element_params again = file_of("appA", "news/a.txt", object(101, "m101"), 7);
    again.storage_location = "FDRoot/v2/news/a.txt";
    add_with_file(again);
    fd_file_info newer = first;
    newer.location = stored(again.storage_location);
    newer.file_size = 7;
    ASSERT_TRUE(store->addToFileStore(newer));
    EXPECT_EQ(store->location_map().size(), 2u) << "appB's entry of the old version stays";
    EXPECT_EQ(store->getRemainingFileSizeQuota(), 88.0);

    clock.advance(60s); // past appB's life, within appA's new version's
    EXPECT_FALSE(path_exists(first.location));
    EXPECT_TRUE(path_exists(newer.location));
    const auto elements = table->elements();
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(elements.front().storage_location, "FDRoot/v2/news/a.txt");
    EXPECT_EQ(store->location_map().size(), 1u);

    clock.advance(60s); // past appA's
    EXPECT_FALSE(path_exists(newer.location));
    EXPECT_TRUE(table->elements().empty());
    EXPECT_EQ(store->location_map().size(), 0u);
}

TEST_F(fd_file_store_test, ANewVersionOfAListedFileReplacesItsEntryWithItsTimeAndSize)
{
    params.setMaxUnnotifiedFileDownloadQuota(100);
    params.setMaxFileDeliveryTTL(100);
    params.setSegmentCleaningInterval(10);
    for (const bool served : {true, false}) {
        SCOPED_TRACE(served ? "served over HTTP" : "in the app's storage");
        const auto add = [&](const fd_file_info& info) {
            return served ? store->addToFileStore("appA/1/news/a.txt", info) : store->addToFileStore(info);
        };
        const auto entries = [&] { return served ? store->getURILocationMap().size() : store->location_map().size(); };
        ASSERT_TRUE(add(delivered("news/a.txt", "12345")));
        clock.advance(60s);
        // Delivered again under the same URI, and listed again: the app is told it lasts until now + TTL.
        const fd_file_info again = delivered("news/a.txt", std::string(20, 'n'));
        ASSERT_TRUE(add(again));
        EXPECT_EQ(entries(), 1u);
        EXPECT_EQ(store->getRemainingFileSizeQuota(), 80.0);
        clock.advance(60s); // past the first version's time
        EXPECT_EQ(entries(), 1u);
        EXPECT_TRUE(path_exists(again.location));
        clock.advance(60s); // past the new version's
        EXPECT_EQ(entries(), 0u);

        // A new version without room does not leave the old entry behind.
        ASSERT_TRUE(add(delivered("news/a.txt", "12345")));
        EXPECT_FALSE(add(delivered("news/a.txt", std::string(101, 'n'))));
        EXPECT_EQ(entries(), 0u);
        EXPECT_EQ(store->getRemainingFileSizeQuota(), 100.0);
    }
}

TEST_F(fd_file_store_test, TheOldVersionsEntryOfAFileDeliveredAgainElsewhereLeavesTheNewVersionWhenItsLifeEnds)
{
    params.setMaxUnnotifiedFileDownloadQuota(100);
    params.setMaxFileDeliveryTTL(100);
    params.setSegmentCleaningInterval(30);
    ASSERT_TRUE(store->addToFileStore(delivered("news/a.txt", "12345")));
    clock.advance(60s);

    const fd_file_info newer = newer_version_elsewhere();
    ASSERT_TRUE(store->addToFileStore(newer));
    EXPECT_EQ(store->location_map().size(), 1u);
    EXPECT_EQ(store->getRemainingFileSizeQuota(), 93.0) << "the old version's size no longer counts";

    clock.advance(60s); // past the old version's life, within the new one's
    EXPECT_TRUE(deleted_uris().empty());
    expect_kept(newer);

    clock.advance(60s); // past the new version's
    EXPECT_EQ(deleted_uris(), std::vector<std::string>{"news/a.txt"});
    EXPECT_FALSE(path_exists(newer.location));
    EXPECT_EQ(store->location_map().size(), 0u);
}

TEST_F(fd_file_store_test, AnEntrysEndLeavesAFileOfItsUriElsewhereThatItsAppHasNotListedYet)
{
    params.setMaxUnnotifiedFileDownloadQuota(100);
    params.setMaxFileDeliveryTTL(100);
    params.setSegmentCleaningInterval(30);
    // Each lists appA's "news/a.txt" and, before the entry's life ends, delivers another file of that URI to another
    // location, which the app is told of and has not listed since.
    const std::vector<std::pair<const char*, std::function<fd_file_info(bool)>>> cases{
        {"a new version of the file",
         [&](bool served) {
             EXPECT_TRUE(list(delivered("news/a.txt", "12345"), served));
             clock.advance(60s);
             return newer_version_elsewhere();
         }},
        {"another service's capture, once the app deleted the listed one's element",
         [&](bool served) {
             EXPECT_TRUE(list(delivered("news/a.txt", "12345", "appA", 1, "s1/news/a.txt"), served));
             EXPECT_TRUE(table->delete_met_table(1, "appA"));
             clock.advance(60s);
             return delivered("news/a.txt", "1234567", "appA", 2, "v2/news/a.txt");
         }},
    };
    for (const auto& [name, deliver_another] : cases) {
        for (const bool served : {true, false}) {
            SCOPED_TRACE(std::string(name) + (served ? ", served over HTTP" : ", in the app's storage"));
            const fd_file_info kept = deliver_another(served);

            clock.advance(60s); // past the listed entry's life
            EXPECT_TRUE(path_exists(kept.location)) << "the listed entry's end took another file of its URI";
            const auto elements = table->elements();
            ASSERT_EQ(elements.size(), 1u);
            EXPECT_EQ(elements.front().storage_location, "FDRoot/v2/news/a.txt");
            EXPECT_TRUE(elements.front().is_in_use());

            // Listed now, it lives its own life.
            ASSERT_TRUE(list(kept, served));
            clock.advance(120s);
            EXPECT_FALSE(path_exists(kept.location));
            EXPECT_TRUE(table->elements().empty());
        }
    }
}

// An app's lent copy, listed, then a new version lent to another final file of the app, told and not listed yet.
TEST_F(fd_file_store_test, ALentCopysEndLeavesTheNewVersionThatTheAppLentAnotherFileFor)
{
    params.setMaxUnnotifiedFileDownloadQuota(100);
    params.setMaxFileDeliveryTTL(100);
    params.setSegmentCleaningInterval(30);
    // The version lent to the app's final file `name`, as the table links it and the store serves it.
    const auto lent = [&](std::uint32_t handle, const std::string& name) {
        fd_file_info info;
        info.location = storage.path(name);
        info.path = info.fdt_uri = "news/a.txt";
        info.theAPPInstanceID = "appA";
        info.serviceId = 1;
        write_file(info.location, "hello");
        info.lent_file = lent_file_identity::of_path(info.location);
        element_info eid = object(handle, "m" + std::to_string(handle), csw::base::file::MOUNT_DESCRIPTOR);
        eid._final_uri = info.location;
        add_element_params element = file_of("appA", "news/a.txt", eid, 0);
        element.lent_file = info.lent_file;
        table->add_element(element);
        return info;
    };
    for (const bool served : {true, false}) {
        SCOPED_TRACE(served ? "served over HTTP" : "in the app's storage");
        ASSERT_TRUE(list(lent(1, "v1.final"), served));
        clock.advance(60s);
        element_info_entry replaced;
        ASSERT_EQ(table->let_go_of_older_version("news/a.txt", 1, "appA", object(2, "m2"), replaced),
                  met::older_version::erased);
        const fd_file_info newer = lent(2, "v2.final");

        clock.advance(60s); // past the listed copy's life
        const auto elements = table->elements();
        ASSERT_EQ(elements.size(), 1u) << "the listed copy's end took the new version's element";
        EXPECT_EQ(elements.front().eid._final_uri, newer.location);
        EXPECT_TRUE(elements.front().is_in_use());

        ASSERT_TRUE(list(newer, served));
        clock.advance(120s);
        EXPECT_TRUE(table->elements().empty());
    }
}

TEST_F(fd_file_store_test, ARestoredEntryOfAServiceNumberedAnewDeletesItsOwnFileAndNotTheOneOfItsFormerHandle)
{
    params.setMaxUnnotifiedFileDownloadQuota(100);
    params.setMaxFileDeliveryTTL(100);
    params.setSegmentCleaningInterval(30);
    const fd_file_info served = delivered("news/a.txt", "12345", "appA", 1, "s1/news/a.txt");
    ASSERT_TRUE(list(served, true));
    // A restart whose service descriptions were damaged: the element table follows the service to its new handle, 5;
    // the restored entry still names the handle stored with it, which another service of the app now holds, and
    // that one captures the same URI.
    store = std::make_unique<fd_file_store>(nullptr, loop, &reports);
    store->set_storage_manager_source([this] { return manager; });
    store->init();
    ASSERT_EQ(store->getURILocationMap().size(), 1u);
    table->renumber_services({{1, 5}});
    const fd_file_info other = delivered("news/a.txt", "1234567", "appA", 1, "other/news/a.txt");

    clock.advance(120s); // past the restored entry's life
    EXPECT_TRUE(store->getURILocationMap().empty());
    EXPECT_FALSE(path_exists(served.location)) << "the restored entry's own file stays";
    EXPECT_TRUE(path_exists(other.location)) << "the restored entry took the file of its former handle";
    const auto elements = table->elements();
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(elements.front().storage_location, "FDRoot/other/news/a.txt");
}

TEST_F(fd_file_store_test, TwoServicesThatSwapTheirHandlesAtARestartKeepEachItsOwnUrlAndFile)
{
    params.setMaxUnnotifiedFileDownloadQuota(100);
    params.setMaxFileDeliveryTTL(100);
    params.setSegmentCleaningInterval(30);
    // The map's entries are walked in the order of their URLs: each order of the two services is met.
    const std::vector<std::pair<std::string, std::string>> urls{{"u/first", "u/second"}, {"u/second", "u/first"}};
    for (const auto& [url1, url2] : urls) {
        SCOPED_TRACE("service 1 served at " + url1 + ", service 2 at " + url2);
        fd_file_info one = delivered("news/a.txt", "12345", "appA", 1, "s1/news/a.txt");
        fd_file_info two = delivered("news/a.txt", "1234567", "appA", 2, "s2/news/a.txt");
        for (const auto& [url, info] : {std::pair{url1, one}, std::pair{url2, two}}) {
            fdt_http_map().exchange(fdt_http_map_t::key_of(info, url), url);
            ASSERT_TRUE(store->addToFileStore(url, info));
        }
        // A start whose service descriptions were damaged gives each service the other's handle.
        const std::map<std::int32_t, std::optional<std::int32_t>> swapped{{1, 2}, {2, 1}};
        table->renumber_services(swapped);
        store->renumber_services(swapped, {});
        one.serviceId = 2;
        two.serviceId = 1;
        {
            const csw::base::scope_lock lock(fdt_http_map().mutex);
            EXPECT_EQ(fdt_http_map().map,
                      (std::map<std::string, std::string>{{fdt_http_map_t::key_of(one, url1), url1},
                                                          {fdt_http_map_t::key_of(two, url2), url2}}));
        }
        EXPECT_EQ(store->getURILocationMap().at(url1).serviceId, 2);
        EXPECT_EQ(store->getURILocationMap().at(url2).serviceId, 1);

        clock.advance(120s); // past both lives
        EXPECT_TRUE(store->getURILocationMap().empty());
        EXPECT_FALSE(path_exists(one.location)) << "service 1's file outlived its life";
        EXPECT_FALSE(path_exists(two.location)) << "service 2's file outlived its life";
        EXPECT_TRUE(table->elements().empty());
    }
}

TEST_F(fd_file_store_test, TwoServicesGoneAtAStartEachEndWithTheirOwnUrlFileAndElement)
{
    params.setMaxUnnotifiedFileDownloadQuota(100);
    params.setMaxFileDeliveryTTL(100);
    params.setSegmentCleaningInterval(30);
    // Both services keep no id at the start, so that both go to no service; the entries may then be read again by a
    // later start, which finds both of one app and URI under no service.
    for (const bool restarted_again : {false, true}) {
        SCOPED_TRACE(restarted_again ? "read again by a later start" : "in the life that moved them");
        const fd_file_info one = delivered("news/a.txt", "12345", "appA", 1, "s1/news/a.txt");
        const fd_file_info two = delivered("news/a.txt", "1234567", "appA", 2, "s2/news/a.txt");
        for (const auto& [url, info] : {std::pair{"u/first", one}, std::pair{"u/second", two}}) {
            fdt_http_map().exchange(fdt_http_map_t::key_of(info, url), url);
            ASSERT_TRUE(store->addToFileStore(url, info));
        }
        const auto restart = [&] {
            store = std::make_unique<fd_file_store>(nullptr, loop, &reports);
            store->set_storage_manager_source([this] { return manager; });
            store->init();
        };
        restart();
        const std::map<std::int32_t, std::optional<std::int32_t>> gone{{1, met_interface::no_service},
                                                                       {2, met_interface::no_service}};
        table->renumber_services(gone);
        store->renumber_services(gone, {});
        if (restarted_again)
            restart();
        ASSERT_EQ(store->getURILocationMap().size(), 2u);
        {
            const csw::base::scope_lock lock(fdt_http_map().mutex);
            EXPECT_EQ(fdt_http_map().map.size(), 2u) << "the two entries share one key";
        }

        clock.advance(120s); // past both lives
        EXPECT_TRUE(store->getURILocationMap().empty());
        EXPECT_FALSE(path_exists(one.location)) << "service 1's file outlived its life";
        EXPECT_FALSE(path_exists(two.location)) << "service 2's file outlived its life";
        EXPECT_TRUE(table->elements().empty());
        const csw::base::scope_lock lock(fdt_http_map().mutex);
        EXPECT_TRUE(fdt_http_map().map.empty());
    }
}

// A renumbering stores the service ids that it gives the entries' handles in the same write as its moves, so that a
// start after a stop before the stored service ids were written knows the numbering that the map holds. They come back
// from the log of changes and from the map written whole, and follow a waiting service to its handle.
TEST_F(fd_file_store_test, TheIdsOfARenumberingComeBackWithItsMovesAtTheNextStart)
{
    const fd_file_info one = delivered("news/a.txt", "12345", "appA", 1, "s1/news/a.txt");
    const fd_file_info two = delivered("news/b.txt", "1234567", "appA", 2, "s2/news/b.txt");
    ASSERT_TRUE(list(one, true));
    ASSERT_TRUE(list(two, true));
    const auto restart = [&] {
        store = std::make_unique<fd_file_store>(nullptr, loop, &reports);
        store->set_storage_manager_source([this] { return manager; });
        store->init();
    };
    restart();
    EXPECT_TRUE(store->stored_service_ids().empty()) << "a map never numbered anew keeps no ids";
    const std::int32_t key = -2;
    // urn:gone's handle carries no entry: its id is not kept, nor named to the next renumbering.
    store->renumber_services({{1, 2}, {2, key}, {3, 4}}, {{2, "urn:one"}, {key, "urn:two"}, {4, "urn:gone"}});
    const std::map<std::int32_t, std::string> given{{2, "urn:one"}, {key, "urn:two"}};
    for (const char* how : {"from the log", "from the map written whole"}) {
        SCOPED_TRACE(how);
        restart();
        EXPECT_EQ(store->stored_service_ids(), given);
        EXPECT_EQ(store->getURILocationMap().at("appA/1/news/a.txt").serviceId, 2);
        EXPECT_EQ(store->getURILocationMap().at("appA/2/news/b.txt").serviceId, key);
    }
    store->rebind_waiting(key, 3);
    restart();
    EXPECT_EQ(store->stored_service_ids(), (std::map<std::int32_t, std::string>{{2, "urn:one"}, {3, "urn:two"}}));
    EXPECT_EQ(store->getURILocationMap().at("appA/2/news/b.txt").serviceId, 3);
}

// A map that cannot be read at a start whose services are numbered anew is read later: its entries move from the
// numbering that its own ids say it holds, not from the stored service ids, which a stop can leave one numbering
// behind it, and its ids come back beside them. So they do when the start only gives a waiting service its handle.
TEST_F(fd_file_store_test, AMapReadLateMovesItsEntriesFromTheNumberingItsIdsSay)
{
    constexpr std::int32_t key = -2;
    struct start
    {
        const char* what;
        std::map<std::int32_t, std::optional<std::int32_t>> handles; ///< as the stored service ids give them
        std::map<std::int32_t, std::string> ids;
        std::int32_t one; ///< the handles of urn:one's and urn:two's entries after the read
        std::int32_t two;
    };
    for (const auto& [what, handles, ids, one, two] :
         {start{"numbered anew as the last start did", {{1, 2}, {2, 3}}, {{2, "urn:one"}, {3, "urn:two"}}, 2, 3},
          start{"numbered anew otherwise", {{1, 7}, {2, 8}}, {{7, "urn:one"}, {8, "urn:two"}}, 7, 8},
          start{"not numbered anew", {}, {}, 2, 5}}) {
        SCOPED_TRACE(what);
        fdt_http_map().clear();
        {
            // The last life numbered urn:one from 1 to 2 and gave urn:two a key to wait under; the stored service ids
            // were not written after it.
            fd_file_store before(nullptr, loop, &reports);
            ASSERT_TRUE(before.addToFileStore("appA/1/news/a.txt", delivered("news/a.txt", "1", "appA", 1)));
            ASSERT_TRUE(before.addToFileStore("appA/2/news/b.txt", delivered("news/b.txt", "22", "appA", 2)));
            before.renumber_services({{1, 2}, {2, key}}, {{2, "urn:one"}, {key, "urn:two"}});
        }
        fdt_http_map().clear();
        csw::base::file::set_read_fault(VKOSAL_EIO);
        fd_file_store unread(nullptr, loop, &reports);
        unread.set_storage_manager_source([this] { return manager; });
        unread.init();
        if (!handles.empty())
            unread.renumber_services(handles, ids);
        else
            unread.rebind_waiting(key, 5);
        csw::base::file::set_read_fault(0);

        unread.persistURILocationMapToFile();
        const served_file_map::map_type now = unread.getURILocationMap();
        ASSERT_EQ(now.size(), 2u);
        EXPECT_EQ(now.at("appA/1/news/a.txt").serviceId, one) << "urn:one's file is on another service's handle";
        EXPECT_EQ(now.at("appA/2/news/b.txt").serviceId, two) << "urn:two's file is on another service's handle";
        EXPECT_EQ(unread.stored_service_ids(),
                  (std::map<std::int32_t, std::string>{{one, "urn:one"}, {two, "urn:two"}}));
    }
    fdt_http_map().clear();
}

// So it is when the stored service ids that the start numbered by no longer named a service that the map's own ids
// name: its entries take the handle that their service holds now, or, where it holds none, none, with a line.
TEST_F(fd_file_store_test, AMapReadLateLooksUpTheIdsOfItsOwnThatTheStartNumberedNone)
{
    for (const std::optional<std::int32_t> two_now : {std::optional<std::int32_t>(11), std::optional<std::int32_t>()}) {
        SCOPED_TRACE(two_now ? "urn:two described" : "urn:two not described");
        fdt_http_map().clear();
        {
            fd_file_store before(nullptr, loop, &reports);
            ASSERT_TRUE(before.addToFileStore("appA/1/news/a.txt", delivered("news/a.txt", "1", "appA", 1)));
            ASSERT_TRUE(before.addToFileStore("appA/2/news/b.txt", delivered("news/b.txt", "22", "appA", 2)));
            before.renumber_services({{1, 2}, {2, 3}}, {{2, "urn:one"}, {3, "urn:two"}});
        }
        fdt_http_map().clear();
        const capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::warn);
        csw::base::file::set_read_fault(VKOSAL_EIO);
        fd_file_store unread(nullptr, loop, &reports);
        unread.set_storage_manager_source([this] { return manager; });
        unread.init();
        unread.set_service_lookup(
            [&two_now](const std::string& id) { return id == "urn:two" ? two_now : std::optional<std::int32_t>(); });
        unread.renumber_services({{2, 9}}, {{9, "urn:one"}}); // the stored service ids named urn:one alone
        csw::base::file::set_read_fault(0);

        unread.persistURILocationMapToFile();
        const served_file_map::map_type now = unread.getURILocationMap();
        ASSERT_EQ(now.size(), 2u);
        EXPECT_EQ(now.at("appA/1/news/a.txt").serviceId, 9);
        EXPECT_EQ(now.at("appA/2/news/b.txt").serviceId, two_now.value_or(met_interface::no_service))
            << "urn:two's file is sent to no service";
        EXPECT_EQ(log.count("name services this start did not number and that hold no handle now (urn:two)"),
                  two_now ? 0U : 1U);
    }
    fdt_http_map().clear();
}

/// A map whose late read set apart urn:two's entry, "appA/2/news/b.txt": the start that could not read it numbered
/// urn:one alone, and urn:two holds no handle. The store's life then ends before the gateway binds urn:two, as a kill
/// ends it: nothing is written after the late read's own whole write.
class set_apart_test : public fd_file_store_test
{
protected:
    static constexpr std::int32_t none = met_interface::no_service;
    static constexpr char apart_key[] = "appA/2/news/b.txt";

    void SetUp() override
    {
        fd_file_store_test::SetUp();
        store.reset();
        fdt_http_map().clear();
        {
            fd_file_store before(nullptr, loop, &reports);
            ASSERT_TRUE(before.addToFileStore("appA/1/news/a.txt", delivered("news/a.txt", "1", "appA", 1)));
            ASSERT_TRUE(before.addToFileStore(apart_key, delivered("news/b.txt", "22", "appA", 2)));
            before.renumber_services({{1, 2}, {2, 3}}, {{2, "urn:one"}, {3, "urn:two"}});
        }
        fdt_http_map().clear();
        csw::base::file::set_read_fault(VKOSAL_EIO);
        fd_file_store unread(nullptr, loop, &reports);
        unread.set_storage_manager_source([this] { return manager; });
        unread.init();
        unread.renumber_services({{2, 9}}, {{9, "urn:one"}});
        csw::base::file::set_read_fault(0);
        std::set<std::string> told;
        unread.on_ids_apart([&](std::set<std::string> ids) { told = std::move(ids); });
        if (late_write_fails)
            csw::base::file::set_rename_fault(VKOSAL_EROFS);
        unread.persistURILocationMapToFile();
        csw::base::file::set_rename_fault(0);
        ASSERT_EQ(told, std::set<std::string>{"urn:two"});
        ASSERT_EQ(unread.getURILocationMap().at(apart_key).serviceId, none);
        if (late_write_fails) {
            {
                const copy_of_the_stores copy;
                std::set<std::string> before_the_try;
                start_again(false, before_the_try);
                ASSERT_THAT(before_the_try, ::testing::IsEmpty()) << "the map on file is the life before's";
            }
            // No change comes: the loop's own try stores what the late read took back.
            clock.advance(csw::base::whole_write_pacing::retry_period);
        }
    }

    /// Whether the late read's own whole write fails, the disk working again before the loop tries it again.
    bool late_write_fails = false;

    void TearDown() override
    {
        csw::base::file::set_read_fault(0);
        fdt_http_map().clear();
    }

    /// The next start, which reads the stored map at once or only at its first write; `told` hears the ids it sets
    /// apart.
    std::unique_ptr<fd_file_store> start_again(bool read_late, std::set<std::string>& told)
    {
        fdt_http_map().clear();
        if (read_late)
            csw::base::file::set_read_fault(VKOSAL_EIO);
        auto next = std::make_unique<fd_file_store>(nullptr, loop, &reports);
        next->set_storage_manager_source([this] { return manager; });
        next->init();
        csw::base::file::set_read_fault(0);
        next->on_ids_apart([&told](std::set<std::string> ids) { told.merge(ids); });
        if (read_late)
            next->persistURILocationMapToFile();
        return next;
    }
};

// The next start, and one that can read the map only late itself, set the entry apart again and tell its id; the bind
// moves it to its service, and once the bind is stored nothing waits apart.
TEST_F(set_apart_test, AnEntrySetApartBeforeAKillIsSetApartAgainAndFollowsItsServiceAtTheBind)
{
    for (const bool read_late : {false, true}) {
        SCOPED_TRACE(read_late ? "read late again" : "read at the start");
        const copy_of_the_stores copy;
        std::set<std::string> told;
        const std::unique_ptr<fd_file_store> next = start_again(read_late, told);
        EXPECT_EQ(told, std::set<std::string>{"urn:two"}) << "the entry stays under no service for good";
        ASSERT_EQ(next->getURILocationMap().at(apart_key).serviceId, none);
        next->bind_apart("urn:two", 11);
        EXPECT_EQ(next->getURILocationMap().at(apart_key).serviceId, 11);

        std::set<std::string> told_after;
        const std::unique_ptr<fd_file_store> after = start_again(false, told_after);
        EXPECT_THAT(told_after, ::testing::IsEmpty()) << "the bind in the log takes the entry out of no service";
        EXPECT_EQ(after->getURILocationMap().at(apart_key).serviceId, 11);
        EXPECT_EQ(after->stored_service_ids().at(11), "urn:two");
    }
}

// The entry's section is written with the map whole while it waits, and the map is in the earlier form again once
// nothing waits apart; an entry deleted before the bind is set apart no longer.
TEST_F(set_apart_test, TheMapCarriesItsEntriesSetApartOnlyWhileTheyWait)
{
    std::set<std::string> told;
    std::unique_ptr<fd_file_store> next = start_again(false, told);
    next->persistURILocationMapToFile();
    const std::string section = [] {
        std::string out;
        csw::base::record_writer(out).u64(3).u64(1).text("urn:two").u64(1).text(apart_key);
        return out;
    }();
    std::string with_section = stored_map();
    ASSERT_GT(with_section.size(), section.size());
    EXPECT_EQ(hex_of(with_section.substr(with_section.size() - section.size())), hex_of(section));
    EXPECT_EQ(next->DDF_deleteFile(apart_key), 1u);
    next->persistURILocationMapToFile();
    const std::string without = stored_map();
    std::string expected;
    {
        const served_file_map::map_type entries = next->getURILocationMap();
        ASSERT_EQ(entries.size(), 1u);
        csw::base::record_writer writer(expected);
        writer.u64(2).u64(1).text(entries.begin()->first).record(entries.begin()->second).u64(1);
        for (const auto& [handle, id] : next->stored_service_ids())
            writer.i32(handle).text(id);
    }
    EXPECT_EQ(hex_of(without), hex_of(expected)) << "the form that earlier readers take";
    told.clear();
    start_again(false, told);
    EXPECT_THAT(told, ::testing::IsEmpty());
}

class set_apart_by_a_failed_write_test : public set_apart_test
{
protected:
    set_apart_by_a_failed_write_test() { late_write_fails = true; }
};

TEST_F(set_apart_by_a_failed_write_test, ItsEntryIsSetApartAgainAfterAKill)
{
    std::set<std::string> told;
    const std::unique_ptr<fd_file_store> next = start_again(false, told);
    EXPECT_EQ(told, std::set<std::string>{"urn:two"});
    EXPECT_EQ(next->getURILocationMap().size(), 2u);
}

// Maps of each earlier form read as before: their entries, and the ids of the second; a section of the keys set apart
// that does not read whole, or names no entry of no service, sets nothing apart, and the first is the map's damage.
TEST_F(fd_file_store_test, StoredMapsOfEachFormReadAsTheyDid)
{
    const fd_file_info one = delivered("news/a.txt", "1", "appA", 1);
    fd_file_info two = delivered("news/b.txt", "22", "appA", 2);
    two.serviceId = met_interface::no_service;
    const auto map_of = [&](std::uint64_t version) {
        std::string out;
        csw::base::record_writer writer(out);
        writer.u64(version).u64(2).text("a").record(one).text("b").record(two);
        if (version == 2)
            writer.u64(1).i32(1).text("urn:one");
        return out;
    };
    const auto section = [](std::uint64_t ids, std::uint64_t keys, const char* key) {
        std::string out;
        csw::base::record_writer(out).u64(3).u64(ids).text("urn:two").u64(keys).text(key);
        return out;
    };
    struct stored_form
    {
        const char* what;
        std::string payload;
        std::set<std::string> apart;
        bool damaged;
    };
    for (const auto& [what, payload, apart, damaged] :
         {stored_form{"the first form", map_of(1), {}, false},
          stored_form{"the second form, with ids", map_of(2), {}, false},
          stored_form{"the first form with a key set apart", map_of(1) + section(1, 1, "b"), {"urn:two"}, false},
          stored_form{"the second form with a key set apart", map_of(2) + section(1, 1, "b"), {"urn:two"}, false},
          stored_form{"a key of a service", map_of(2) + section(1, 1, "a"), {}, false},
          stored_form{"a key of no entry", map_of(2) + section(1, 1, "c"), {}, false},
          stored_form{"a section of a later release", map_of(2) + section(1, 1, "b").replace(0, 1, "\x04"), {}, false},
          stored_form{"a count past the bytes", map_of(2) + section(UINT64_MAX, 1, "b"), {}, true},
          stored_form{"a count of keys past the bytes", map_of(2) + section(1, UINT64_MAX, "b"), {}, true},
          stored_form{"a cut section", (map_of(2) + section(1, 1, "b")).substr(0, map_of(2).size() + 20), {}, true}}) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(reliable_data_storage::get_instance().store(fd_file_store::getRFSFilePath(), payload));
        fdt_http_map().clear();
        const capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::error);
        fd_file_store read(nullptr, loop, &reports);
        std::set<std::string> told;
        read.on_ids_apart([&told](std::set<std::string> ids) { told = std::move(ids); });
        const served_file_map::map_type entries = read.getURILocationMap();
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries.at("a").location, one.location);
        EXPECT_EQ(entries.at("b").serviceId, met_interface::no_service);
        const std::map<std::int32_t, std::string> ids = payload.compare(0, 1, "\x02") == 0
                                                            ? std::map<std::int32_t, std::string>{{1, "urn:one"}}
                                                            : std::map<std::int32_t, std::string>{};
        EXPECT_EQ(read.stored_service_ids(), ids);
        EXPECT_EQ(told, apart);
        EXPECT_EQ(log.count("The stored map of served files " + fd_file_store::getRFSFilePath() + " is damaged"),
                  damaged ? 1u : 0u);
    }
    fdt_http_map().clear();
}

// An app deletes its files one by one while their service takes a new handle: each file's URL follows the move or
// goes with the file, and none stays behind naming a file gone.
TEST_F(fd_file_store_test, FilesDeletedWhileTheirServiceIsNumberedAnewLeaveNoUrlOfAFileGone)
{
    params.setMaxUnnotifiedFileDownloadQuota(1000000);
    constexpr int files = 300;
    for (int round = 0; round < 5 && !HasFailure(); ++round) {
        std::vector<std::string> urls;
        for (int file = 0; file < files; ++file) {
            const fd_file_info info = delivered("news/r" + std::to_string(round) + "/" + std::to_string(file), "x");
            ASSERT_TRUE(list(info, true));
            urls.push_back(info.theAPPInstanceID + "/1/" + info.fdt_uri);
        }
        std::sort(urls.begin(), urls.end()); // the order in which the move walks them
        while_renumbering({{1, 5}}, [&] {
            for (const std::string& url : urls)
                EXPECT_EQ(store->DDF_deleteFile(url), 1u) << url;
        });
        EXPECT_TRUE(store->getURILocationMap().empty());
        const csw::base::scope_lock lock(fdt_http_map().mutex);
        EXPECT_TRUE(fdt_http_map().map.empty())
            << "round " << round << ": " << fdt_http_map().map.size() << " URLs of files gone stay";
    }
}

// One app's file of one URI on each of two services that swap their handles as the first one's life ends: the clean-up
// has taken the first out and not yet let its URL go when the swap moves the second onto the first's handle. The second
// keeps its URL, and the first's goes.
TEST_F(fd_file_store_test, AFileMovedOntoTheHandleOfOneThatTheCleanUpTakesOutKeepsItsUrl)
{
    const fd_file_info first = swap_while_cleaning([] {});
    EXPECT_FALSE(path_exists(first.location));
    ASSERT_EQ(store->getURILocationMap().size(), 1u);
    EXPECT_EQ(store->getURILocationMap().begin()->second.serviceId, 1);
    const csw::base::scope_lock lock(fdt_http_map().mutex);
    const auto url = fdt_http_map().map.find(fdt_http_map_t::key_of("appA", 1, "news/a.txt", {}));
    ASSERT_NE(url, fdt_http_map().map.end()) << "the moved file lost its URL";
    EXPECT_EQ(url->second, "appA/2/news/a.txt");
    EXPECT_EQ(fdt_http_map().map.size(), 1u);
}
// The same swap, and the first file's app lists it anew at its URL, now on its service's new handle, before the
// clean-up looks at it again: the first keeps its new version and its URL on its new key, the second its own URL, and
// the first's old key names no file.
TEST_F(fd_file_store_test, AFileListedAnewAtItsUrlWhileTheCleanUpTakesItOutAndItsServiceSwapsLeavesNoStaleKey)
{
    const std::string first_url = "appA/1/news/a.txt";
    swap_while_cleaning([&] {
        fd_file_info again = delivered("news/a.txt", "123", "appA", 2, "s1b/news/a.txt");
        fdt_http_map().exchange(fdt_http_map_t::key_of(again, first_url), first_url);
        ASSERT_TRUE(store->addToFileStore(first_url, again));
    });
    ASSERT_EQ(store->getURILocationMap().size(), 2u);
    EXPECT_EQ(store->getURILocationMap().at(first_url).serviceId, 2);
    EXPECT_EQ(store->getURILocationMap().at("appA/2/news/a.txt").serviceId, 1);
    const csw::base::scope_lock lock(fdt_http_map().mutex);
    const std::map<std::string, std::string> expected{
        {fdt_http_map_t::key_of("appA", 1, "news/a.txt", {}), "appA/2/news/a.txt"},
        {fdt_http_map_t::key_of("appA", 2, "news/a.txt", {}), first_url}};
    EXPECT_EQ(fdt_http_map().map, expected)
        << "a key names a file listed elsewhere since, or a moved file lost its URL";
}
// New versions of a served file, of two sizes and two types, are listed at its URL while the HTTP server asks for its
// size and type: each answer tells one version's size with that version's type.
TEST_F(fd_file_store_test, AServedFilesSizeAndTypeComeFromOneVersionWhileItIsListedAnew)
{
    params.setMaxUnnotifiedFileDownloadQuota(1000000);
    const std::string url = "appA/1/news/a.txt";
    std::vector<fd_file_info> versions;
    for (int version = 0; version < 400; ++version) {
        const bool odd = version % 2 != 0;
        fd_file_info info = delivered("news/a.txt", odd ? "1234567" : "12345", "appA", 1,
                                      "v" + std::to_string(version) + "/news/a.txt");
        info.fd_content_type = odd ? "text/seven" : "text/five";
        versions.push_back(std::move(info));
    }
    ASSERT_TRUE(store->addToFileStore(url, versions.front()));
    std::atomic<bool> done{false};
    std::thread listing([&] {
        for (const fd_file_info& info : versions)
            store->addToFileStore(url, info);
        done = true;
    });
    int mixed = 0;
    while (!done) {
        DDFFileInfo file;
        if (store->DDF_getFileInfo(url.c_str(), &file) != 1u)
            continue;
        const std::string type(file.content_type);
        if (type != (file.file_size == 7 ? "text/seven" : "text/five"))
            ++mixed;
    }
    listing.join();
    EXPECT_EQ(mixed, 0) << "answers told one version's size with another's type";
}
// New versions of an app's files are listed while their service takes a new handle: each entry keeps its newest
// version, on whichever handle it ends, and the quota counts that version's size.
TEST_F(fd_file_store_test, NewVersionsListedWhileTheirServiceIsNumberedAnewKeepTheirOwnEntries)
{
    params.setMaxUnnotifiedFileDownloadQuota(1000000);
    constexpr int files = 300;
    for (int round = 0; round < 5 && !HasFailure(); ++round) {
        std::vector<fd_file_info> newer;
        for (int file = 0; file < files; ++file) {
            fd_file_info info = delivered("news/r" + std::to_string(round) + "/" + std::to_string(file), "x");
            ASSERT_TRUE(list(info, true));
            info.file_size = 2;
            newer.push_back(info);
        }
        // Listed against the move's walk, so that the last that the move reaches are listed before it reaches them.
        std::sort(newer.begin(), newer.end(),
                  [](const fd_file_info& a, const fd_file_info& b) { return a.fdt_uri > b.fdt_uri; });
        while_renumbering({{1, 5}}, [&] {
            for (const fd_file_info& info : newer)
                EXPECT_TRUE(list(info, true));
        });
        std::size_t older_kept = 0;
        for (const auto& [url, info] : store->getURILocationMap())
            older_kept += info.file_size != 2 ? 1 : 0;
        EXPECT_EQ(older_kept, 0u) << "round " << round << ": entries of an older version came back";
        EXPECT_EQ(store->uri_map().bytes(), 2.0 * files * (round + 1));
        store->renumber_services({{5, 1}}, {});
    }
}

TEST_F(fd_file_store_test, TwoFilesListedAtOnceAtTheQuotasEdgeLeaveOneInAndTheQuotaKept)
{
    params.setMaxUnnotifiedFileDownloadQuota(5);
    // Of the same map and of the two maps, which one quota covers.
    const fd_file_info first = delivered("news/a.txt", "12345", "appA", 1, "a/news/a.txt");
    const fd_file_info second = delivered("news/b.txt", "54321", "appA", 1, "b/news/b.txt");
    for (const bool both_served : {true, false}) {
        SCOPED_TRACE(both_served ? "both served" : "one served, one in the app's storage");
        for (int round = 0; round < 200; ++round) {
            store->forget_served_files();
            std::promise<void> go;
            const std::shared_future<void> started = go.get_future().share();
            std::atomic<int> accepted{0};
            std::thread served([&] {
                started.wait();
                accepted += store->addToFileStore("u/a", first) ? 1 : 0;
            });
            std::thread other([&] {
                started.wait();
                accepted +=
                    (both_served ? store->addToFileStore("u/b", second) : store->addToFileStore(second)) ? 1 : 0;
            });
            go.set_value();
            served.join();
            other.join();
            ASSERT_EQ(accepted, 1) << "round " << round;
            ASSERT_EQ(store->getURILocationMap().size() + store->location_map().size(), 1u) << "round " << round;
            ASSERT_EQ(store->getRemainingFileSizeQuota(), 0.0) << "round " << round;
        }
    }
}

TEST_F(fd_file_store_test, ANewVersionElsewhereListedWhileTheCleanupDeletesTheOldOneKeepsItsElementAndFile)
{
    params.setMaxUnnotifiedFileDownloadQuota(100);
    params.setMaxFileDeliveryTTL(100);
    params.setSegmentCleaningInterval(30);
    const fd_file_info served = delivered("b", "12");
    ASSERT_TRUE(store->addToFileStore("http/b", served));
    fdt_http_map().exchange(fdt_http_map_t::key_of(served, "http/b"), "http/b");
    ASSERT_TRUE(store->addToFileStore(delivered("news/a.txt", "12345")));

    // The job takes both out at once; while it deletes the served file, the new version of the app's file is
    // downloaded to another location and listed on the app's thread.
    fd_file_info newer;
    bool listed = false;
    store->set_storage_manager_source([&] {
        if (!std::exchange(listed, true)) {
            newer = newer_version_elsewhere();
            EXPECT_TRUE(store->addToFileStore(newer));
        }
        return manager;
    });
    clock.advance(120s);
    ASSERT_TRUE(listed);

    EXPECT_EQ(deleted_uris(), std::vector<std::string>{"b"}) << "the old version's life ends without a deletion";
    expect_kept(newer);
    EXPECT_EQ(store->getRemainingFileSizeQuota(), 93.0);
}

TEST_F(fd_file_store_test, ARestartedStoreKnowsNoFileOfTheAppStorageOfTheOneBefore)
{
    params.setMaxUnnotifiedFileDownloadQuota(1000);
    ASSERT_TRUE(store->addToFileStore(delivered("x/data.txt", "12345")));
    EXPECT_EQ(store->getRemainingFileSizeQuota(), 995.0);

    store = std::make_unique<fd_file_store>(nullptr, loop, &reports);
    store->set_storage_manager_source([this] { return manager; });
    store->init();
    EXPECT_EQ(store->location_map().size(), 0u);
    EXPECT_EQ(store->getRemainingFileSizeQuota(), 1000.0);
    EXPECT_EQ(store->DDF_deleteFileFromLocation("x/data.txt", "appA", 1), 0u);
}

TEST_F(fd_file_store_test, ExpiredFilesLeaveInJobsOfAtMostTenAndEleven)
{
    params.setMaxFileDeliveryTTL(100);
    params.setSegmentCleaningInterval(30);
    capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::debug);
    std::vector<std::string> expected;
    for (char name = 'a'; name < 'a' + 12; ++name) {
        const std::string uri(1, name);
        ASSERT_TRUE(store->addToFileStore("http/" + uri, delivered(uri, "x")));
        if (name < 'a' + 10)
            expected.push_back(uri);
    }
    for (int index = 0; index < 3; ++index)
        ASSERT_TRUE(store->addToFileStore(delivered("own" + std::to_string(index), "y")));
    expected.insert(expected.end(), {"own0", "k", "l", "own1", "own2"});

    clock.advance(90s);
    EXPECT_TRUE(deleted_uris().empty());
    clock.advance(30s);
    EXPECT_EQ(deleted_uris(), expected);
    EXPECT_EQ(log.count("Num operations exceed limit, scheduling another job immediately"), 1u);
    EXPECT_TRUE(store->getURILocationMap().empty());
    EXPECT_EQ(store->location_map().size(), 0u);
    EXPECT_TRUE(table->elements().empty());
    EXPECT_TRUE(files_below(stored("FDRoot")).empty());

    // Off until the next addition.
    log.clear();
    clock.advance(60s);
    EXPECT_FALSE(log.contains("FD storage cleanup cleanup started"));
    ASSERT_TRUE(store->addToFileStore("http/m", delivered("m", "x")));
    clock.advance(30s);
    EXPECT_TRUE(log.contains("FD storage cleanup cleanup started"));
}

TEST_F(fd_file_store_test, ACleanupJobTellsEachDeletionWithTheQuotaThatItsEntriesStillHeld)
{
    params.setMaxUnnotifiedFileDownloadQuota(1000);
    params.setMaxFileDeliveryTTL(100);
    params.setSegmentCleaningInterval(30);
    ASSERT_TRUE(store->addToFileStore("http/a", delivered("a", "12")));
    ASSERT_TRUE(store->addToFileStore("http/b", delivered("b", "123")));
    ASSERT_TRUE(store->addToFileStore(delivered("own", "12345")));
    clock.advance(120s);

    // The HTTP map's entries leave it together once their files are deleted, those of the apps' storage one at a time.
    std::vector<std::string> told;
    for (const std::string& payload : events.payloads(fd_store_packet, 2))
        told.push_back(hex_of(payload.substr(10, 17)));
    const auto expected = [](std::uint64_t quota, std::uint64_t size) {
        std::string fields;
        csw::base::record_writer(fields).u8(0).u64(quota).u64(size);
        return hex_of(fields);
    };
    EXPECT_EQ(told, (std::vector<std::string>{expected(990, 2), expected(990, 3), expected(1000, 5)}));
    EXPECT_EQ(deleted_uris(), (std::vector<std::string>{"a", "b", "own"}));
    std::uint64_t handle = 0;
    EXPECT_EQ(store->DDF_fopen("http/a", &handle), 0u);
    EXPECT_EQ(store->getRemainingFileSizeQuota(), 1000.0);
    EXPECT_TRUE(restored_map_while_live().empty());
}

TEST_F(fd_file_store_test, AUrlListedAgainWhileTheCleanupDeletesItsOldFileIsStoredAsItStands)
{
    ASSERT_TRUE(store->addToFileStore("http/a", delivered("a", "old")));
    ASSERT_TRUE(store->addToFileStore("http/b", delivered("b", "old")));
    bool more = false;
    std::uint64_t taken_at = 0;
    const csw::base::time_spec long_after{clock.now().seconds + 1000, 0};
    ASSERT_EQ(store->take_expired_served({1, 0}, long_after, 10, more, taken_at).size(), 2u);

    // The app lists the file of one URL anew before the job stores its removals: that URL is looked up again.
    ASSERT_TRUE(store->addToFileStore("http/a", delivered("a", "new")));
    store->store_removals({"http/a", "http/b"}, taken_at);
    const copy_of_the_stores copy;
    const auto restored = fd_file_store(nullptr, loop, &reports).getURILocationMap();
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_EQ(restored.count("http/a"), 1u);
}

TEST_F(fd_file_store_test, AFileListedAgainWhileTheCleanupDeletesTheFilesBeforeItKeepsItsFileAndItsUrl)
{
    params.setMaxFileDeliveryTTL(100);
    params.setSegmentCleaningInterval(30);
    const fd_file_info first = delivered("a", "12");
    const fd_file_info again = delivered("b", "345");
    const fd_file_info own = delivered("own", "6789");
    for (const auto& [url, info] : {std::pair{"http/a", first}, std::pair{"http/b", again}}) {
        ASSERT_TRUE(store->addToFileStore(url, info));
        fdt_http_map().exchange(fdt_http_map_t::key_of(info, url), url);
    }
    ASSERT_TRUE(store->addToFileStore(own));
    // The job takes the three out at once; while it deletes the first one's file, the app lists the other two again
    // on its own thread.
    bool listed = false;
    store->set_storage_manager_source([&] {
        if (!std::exchange(listed, true)) {
            EXPECT_TRUE(store->addToFileStore("http/b", again));
            EXPECT_TRUE(store->addToFileStore(own));
        }
        return manager;
    });
    clock.advance(120s);
    ASSERT_TRUE(listed);

    EXPECT_EQ(deleted_uris(), std::vector<std::string>{"a"});
    EXPECT_FALSE(std::filesystem::exists(first.location));
    for (const fd_file_info& kept : {again, own})
        EXPECT_TRUE(std::filesystem::exists(kept.location)) << kept.location;
    EXPECT_EQ(table->elements().size(), 2u);
    std::uint64_t handle = 0;
    ASSERT_EQ(store->DDF_fopen("http/b", &handle), 1u);
    store->DDF_fclose(handle);
    EXPECT_EQ(store->location_map().size(), 1u);
    EXPECT_EQ(store->getRemainingFileSizeQuota(), static_cast<double>(params.getMaxUnnotifiedFileDownloadQuota() - 7));
    {
        const csw::base::scope_lock lock(fdt_http_map().mutex);
        const auto mapped = fdt_http_map().map.find(fdt_http_map_t::key_of(again, "http/b"));
        ASSERT_NE(mapped, fdt_http_map().map.end());
        EXPECT_EQ(mapped->second, "http/b");
        EXPECT_EQ(fdt_http_map().map.count(fdt_http_map_t::key_of(first, "http/a")), 0u);
    }
    const auto served = store->getURILocationMap();
    EXPECT_EQ(served.size(), 1u);
    EXPECT_EQ(restored_map_while_live(), packed(served));
}

TEST_F(fd_file_store_test, ANewVersionListedUnderAnotherUrlWhileTheCleanupDeletesTheFilesBeforeItKeepsItsFile)
{
    params.setMaxFileDeliveryTTL(100);
    params.setSegmentCleaningInterval(30);
    for (const std::string name : {"a", "b"}) {
        const fd_file_info info = delivered(name, "12");
        ASSERT_TRUE(store->addToFileStore("http/" + name, info));
        fdt_http_map().exchange(fdt_http_map_t::key_of(info, "http/" + name), "http/" + name);
    }
    // While the job deletes the first file, the app lists a new version of the second under another URL, as the
    // gateway does: the old URL goes, and the new one takes its place.
    std::optional<fd_file_info> newer;
    store->set_storage_manager_source([&] {
        if (!newer) {
            // The new version's download lets go of the older element of the path, which its file replaces.
            element_info_entry replaced;
            EXPECT_EQ(table->let_go_of_older_version("b", 1, "appA", object(100, "m100"), replaced),
                      met::older_version::erased);
            newer = delivered("b", "newer");
            const std::string older = fdt_http_map().exchange(fdt_http_map_t::key_of(*newer, "http/b2"), "http/b2");
            EXPECT_EQ(older, "http/b");
            store->removeDuplicateHTTPURL(older);
            EXPECT_TRUE(store->addToFileStore("http/b2", *newer));
        }
        return manager;
    });
    clock.advance(120s);
    ASSERT_TRUE(newer);

    EXPECT_EQ(deleted_uris(), std::vector<std::string>{"a"});
    EXPECT_TRUE(std::filesystem::exists(newer->location));
    const auto elements = table->elements();
    EXPECT_TRUE(std::any_of(elements.begin(), elements.end(), [&](const element_info_entry& element) {
        return stored(element.storage_location) == newer->location && element.is_in_use();
    }));
    std::uint64_t handle = 0;
    ASSERT_EQ(store->DDF_fopen("http/b2", &handle), 1u);
    store->DDF_fclose(handle);
    {
        const csw::base::scope_lock lock(fdt_http_map().mutex);
        const auto mapped = fdt_http_map().map.find(fdt_http_map_t::key_of(*newer, "http/b2"));
        ASSERT_NE(mapped, fdt_http_map().map.end());
        EXPECT_EQ(mapped->second, "http/b2");
    }
    const auto served = store->getURILocationMap();
    ASSERT_EQ(served.size(), 1u);
    EXPECT_EQ(served.count("http/b2"), 1u);
    EXPECT_EQ(restored_map_while_live(), packed(served));
}

TEST(served_file_map_test, AnEntryReplacedUnderAnotherServiceIsFoundByItsNewServiceAlone)
{
    served_file_map map;
    fd_file_info info;
    info.location = "/root/app/news/a.txt";
    info.fdt_uri = "news/a.txt";
    info.theAPPInstanceID = "appA";
    info.serviceId = 7;
    map.set("url", info);
    info.serviceId = 8;
    EXPECT_TRUE(map.replace("url", info));
    EXPECT_EQ(map.find_uri("appA", 8, "news/a.txt"), std::vector<std::string>{"url"});
    EXPECT_TRUE(map.find_uri("appA", 7, "news/a.txt").empty());
    ASSERT_EQ(map.find_service(8).size(), 1u);
    EXPECT_EQ(map.find_service(8).front().first, "url");
    EXPECT_TRUE(map.find_service(7).empty());
    EXPECT_FALSE(map.replace("gone", info)) << "a key without an entry is not added";
    EXPECT_EQ(map.size(), 1u);
}

TEST(served_file_map_test, TakesOutTheEntriesWhoseLifeEndedOldestFirstAndForgetsThemEverywhere)
{
    served_file_map map;
    const auto entry = [](std::int64_t started, double size) {
        fd_file_info info;
        info.last_modified = {started, 0};
        info.location = "/root/app/f" + std::to_string(started);
        info.fdt_uri = "f" + std::to_string(started % 20);
        info.theAPPInstanceID = "appA";
        info.file_size = size;
        return info;
    };
    // Keys in another order than their lives.
    map.set("z", entry(10, 1));
    map.set("a", entry(30, 2));
    map.set("m", entry(20, 4));
    map.set("b", entry(40, 8));
    const csw::base::time_spec ttl{5, 0};
    bool more = false;

    auto taken = map.take_expired(ttl, {40, 0}, 2, more);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].first, "z");
    EXPECT_EQ(taken[1].first, "m");
    EXPECT_TRUE(more);
    EXPECT_EQ(map.bytes(), 10.0);
    EXPECT_FALSE(map.find("z"));
    EXPECT_TRUE(map.find_locations("appA", "f10").empty());
    EXPECT_EQ(map.find_uri("appA", 0, "f10"), std::vector<std::string>{"a"}) << "z's file had this URI too";
    EXPECT_TRUE(map.find_uri("appB", 0, "f10").empty());

    // A life that ends at `now` to the nanosecond has not ended yet.
    taken = map.take_expired(ttl, {35, 0}, 10, more);
    EXPECT_TRUE(taken.empty());
    taken = map.take_expired(ttl, {35, 1}, 10, more);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].first, "a");
    EXPECT_EQ(taken[0].second.file_size, 2.0);
    EXPECT_TRUE(more);

    EXPECT_TRUE(map.find_uri("appA", 0, "f10").empty());
    fd_file_info renamed = entry(40, 8);
    renamed.fdt_uri = "g";
    map.set("b", renamed);
    EXPECT_TRUE(map.find_uri("appA", 0, "f0").empty()) << "a replaced entry leaves its URI";
    EXPECT_EQ(map.find_uri("appA", 0, "g"), std::vector<std::string>{"b"});

    taken = map.take_expired(ttl, {100, 0}, 10, more);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_FALSE(more);
    EXPECT_TRUE(map.find_uri("appA", 0, "g").empty());
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.bytes(), 0.0);
}

TEST_F(fd_file_store_test, DestroyingTheStoreCallsOffItsCleanup)
{
    params.setSegmentCleaningInterval(30);
    ASSERT_TRUE(store->addToFileStore("a", delivered("a", "1")));
    store.reset();
    capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::debug);
    clock.advance(60s);
    EXPECT_FALSE(log.contains("FD storage cleanup cleanup started"));
}

TEST_F(fd_file_store_test, ACleanupPeriodOfZeroWaitsASecond)
{
    params.setSegmentCleaningInterval(0);
    params.setMaxFileDeliveryTTL(10);
    fd_file_store quick(nullptr, loop, &reports);
    quick.set_storage_manager_source([this] { return manager; });
    quick.init();
    capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::debug);
    ASSERT_TRUE(quick.addToFileStore("a", delivered("a", "1")));
    clock.advance(5s);
    EXPECT_EQ(log.count("FD storage cleanup cleanup started"), 5u);
    clock.advance(6s);
    EXPECT_TRUE(quick.getURILocationMap().empty());
}

TEST_F(fd_file_store_test, StoresItsUriMapAfterEachChange)
{
    const fd_file_info info = delivered("u", "1");
    ASSERT_TRUE(store->addToFileStore("ab", info));
    EXPECT_EQ(hex_of(restored_map()), hex_of(packed(store->getURILocationMap())));
    // Written whole, the map is its version, its count and its entries.
    store->persistURILocationMapToFile();
    std::string expected;
    csw::base::record_writer(expected).u64(1).u64(1).text("ab").record(store->getURILocationMap().at("ab"));
    EXPECT_EQ(hex_of(stored_map()), hex_of(expected));

    store->removeDuplicateHTTPURL("ab");
    EXPECT_TRUE(restored_map().empty());
    store->persistURILocationMapToFile();
    EXPECT_EQ(hex_of(stored_map()), "01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
}

// A map that cannot be written holds its changes in memory alone: one line says so with the cause when the writes
// begin to fail, and one when a write succeeds again, however many changes come between.
TEST_F(fd_file_store_test, AMapThatCannotBeWrittenSaysSoOnceWithItsCauseAndOnceWhenItIsWrittenAgain)
{
    std::vector<fd_file_info> files;
    for (const char* uri : {"a", "b", "c", "d"})
        files.push_back(delivered(uri, uri));
    const std::string failed = "The stored map of served files " + fd_file_store::getRFSFilePath() +
                               " could not be written (error 30): its changes, and every change after them until a "
                               "write succeeds, are held in memory alone and lost at a restart";
    capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::info);
    // The disk turned read-only: the log of changes, and then every whole write, fails.
    csw::base::file::set_write_fault(VKOSAL_EROFS);
    for (std::size_t k = 0; k < 3; ++k)
        ASSERT_TRUE(store->addToFileStore(files[k].path, files[k]));
    csw::base::file::set_write_fault(0);
    EXPECT_EQ(log.count(failed), 1U);
    EXPECT_EQ(log.count("[ERROR]"), 1U) << "no other error line for each change: "
                                        << testing::PrintToString(log.lines());
    EXPECT_EQ(log.count("is written again"), 0U);
    ASSERT_TRUE(store->addToFileStore(files[3].path, files[3]));
    clock.advance(csw::base::whole_write_pacing::retry_period);
    EXPECT_EQ(log.count("The stored map of served files " + fd_file_store::getRFSFilePath() +
                        " is written again: the changes held in memory alone are stored"),
              1U);
    EXPECT_EQ(log.count(failed), 1U);
    EXPECT_EQ(hex_of(restored_map_while_live()), hex_of(packed(store->getURILocationMap())));
}

// What changes while the map cannot be written stays in memory, and is on file once a write can be made again: by the
// store's loop, which alone tries while it fails, however many changes come first, or at the store's shut-down.
TEST_F(fd_file_store_test, TheChangesMadeWhileTheMapCannotBeWrittenAreStoredOnceItCanAndAtShutDown)
{
    const capturing_log quiet(log_tag::ozu_bcdgw, csw::logging::level::none);
    int next = 0;
    const auto add = [&] {
        const std::string uri = "news/f" + std::to_string(next++);
        ASSERT_TRUE(store->addToFileStore(uri, delivered(uri, "x")));
    };
    const auto live = [&] { return hex_of(packed(store->getURILocationMap())); };
    while (next < 64)
        add();
    for (const bool at_end : {false, true}) {
        SCOPED_TRACE(at_end ? "at shut-down" : "by the loop");
        csw::base::file::set_write_fault(VKOSAL_EROFS);
        store->persistURILocationMapToFile();
        for (int change = 0; change < 4; ++change)
            add();
        csw::base::file::set_write_fault(0);
        ASSERT_NE(hex_of(restored_map_while_live()), live()) << "the changes are held in memory alone";
        if (at_end) {
            store->shutdown();
        } else {
            // More changes than the map's entries, which a whole write costs: none writes it on its own thread.
            const std::size_t writes = store->writes();
            for (const int last = next + 128; next < last;)
                add();
            EXPECT_EQ(store->writes(), writes);
            clock.advance(csw::base::whole_write_pacing::retry_period);
        }
        EXPECT_EQ(hex_of(restored_map_while_live()), live());
    }
}

// A map whose folder turned read-only fails its whole writes at their rename, while its log of changes, in a folder of
// its own, still follows the map on file: the changes go on to it, in the life of the failure and in a start whose
// rewrite of the replayed map fails, and a restart loses none of them.
TEST_F(fd_file_store_test, WhileTheWholeWritesFailTheChangesGoOnToTheLog)
{
    std::vector<fd_file_info> files;
    for (const char* uri : {"a", "b", "c"})
        files.push_back(delivered(uri, uri));
    ASSERT_TRUE(store->addToFileStore(files[0].path, files[0]));
    store->persistURILocationMapToFile();
    csw::base::file::set_rename_fault(VKOSAL_EROFS);
    store->persistURILocationMapToFile();
    ASSERT_TRUE(store->addToFileStore(files[1].path, files[1]));
    fd_file_store started(nullptr, loop, &reports);
    started.set_storage_manager_source([this] { return manager; });
    started.init();
    ASSERT_TRUE(started.addToFileStore(files[2].path, files[2]));
    const std::string held = hex_of(packed(started.getURILocationMap()));
    csw::base::file::set_rename_fault(0);
    EXPECT_EQ(started.getURILocationMap().size(), 3U);
    EXPECT_EQ(hex_of(restored_map_while_live()), held);
}

// A start whose rewrite of the replayed map fails goes on with the log that it read: a power loss after it, before a
// whole write succeeds, takes back none of the entries that the start restored. One whose log ends in a torn or
// unreadable record goes on with no log, but what it restored before that record reaches the device all the same.
TEST_F(fd_file_store_test, APowerLossAfterAStartThatCannotRewriteTheMapKeepsTheEntriesOfItsLog)
{
    const capturing_log quiet(log_tag::ozu_bcdgw, csw::logging::level::none);
    change_log log(nullptr);
    log.set_table_name(fd_file_store::getRFSFilePath());
    for (const char* tail : {"whole", "torn", "unread"}) {
        SCOPED_TRACE(tail);
        const std::string first = std::string("a-") + tail;
        const std::string logged = std::string("b-") + tail;
        power_loss loss;
        ASSERT_TRUE(store->addToFileStore(first, delivered(first, first)));
        store->persistURILocationMapToFile();
        ASSERT_TRUE(store->addToFileStore(logged, delivered(logged, logged))); // on the log, not synced
        const std::string held = hex_of(packed(store->getURILocationMap()));
        if (tail == std::string("torn"))
            std::ofstream(log.path(), std::ios::app) << "torn";
        if (tail == std::string("unread"))
            append_unread_record(log.path());
        csw::base::file::set_rename_fault(VKOSAL_EROFS);
        {
            fd_file_store started(nullptr, loop, &reports);
            started.set_storage_manager_source([this] { return manager; });
            started.init();
            EXPECT_EQ(started.getURILocationMap().size(), store->getURILocationMap().size());
        }
        csw::base::file::set_rename_fault(0);
        ASSERT_TRUE(loss.cut({csw::base::reliable_data_storage::path_of(fd_file_store::getRFSFilePath()), log.path()}));
        EXPECT_EQ(hex_of(restored_map_while_live()), held);
    }
}

// The served files forgotten while the map's whole writes fail stay forgotten: a restart finds the map as the clear
// and the changes after it left it, not the cleared files back beneath a later change.
TEST_F(fd_file_store_test, ServedFilesForgottenWhileTheMapCannotBeWrittenStayForgottenAtARestart)
{
    const capturing_log quiet(log_tag::ozu_bcdgw, csw::logging::level::none);
    for (const char* uri : {"a", "b"})
        ASSERT_TRUE(store->addToFileStore(uri, delivered(uri, uri)));
    store->persistURILocationMapToFile();
    ASSERT_TRUE(store->addToFileStore("c", delivered("c", "c"))); // on the log of changes
    csw::base::file::set_rename_fault(VKOSAL_EROFS);
    store->forget_served_files();
    ASSERT_TRUE(store->addToFileStore("d", delivered("d", "d")));
    const std::string live = hex_of(packed(store->getURILocationMap()));
    csw::base::file::set_rename_fault(0);
    EXPECT_EQ(store->getURILocationMap().size(), 1U);
    EXPECT_EQ(hex_of(restored_map_while_live()), live);
}

// While the whole writes go on failing, the store's own tries come less and less often, up to one a minute, and a
// write that succeeds brings them back to the first period.
TEST_F(fd_file_store_test, TheTriesOfAMapThatCannotBeWrittenComeLessOftenWhileTheyFail)
{
    const capturing_log quiet(log_tag::ozu_bcdgw, csw::logging::level::none);
    ASSERT_TRUE(store->addToFileStore("a", delivered("a", "1")));
    const auto tries_over = [&](std::chrono::seconds span) {
        const std::size_t before = store->whole_writes();
        for (std::chrono::seconds passed{0}; passed < span; passed += 1s)
            clock.advance(1s);
        return store->whole_writes() - before;
    };
    csw::base::file::set_write_fault(VKOSAL_EROFS);
    store->persistURILocationMapToFile();
    // 2, 4, 8, 16, 32 and 60 s apart, then each 60 s: 13 tries in ten minutes, where a constant period makes 300.
    EXPECT_EQ(tries_over(600s), 13U);
    csw::base::file::set_write_fault(0);
    EXPECT_EQ(tries_over(60s), 1U) << "the next try stores the map";
    EXPECT_EQ(tries_over(600s), 0U);
    csw::base::file::set_write_fault(VKOSAL_EROFS);
    store->persistURILocationMapToFile();
    EXPECT_EQ(tries_over(2s), 1U) << "a success begins the pacing anew";
    csw::base::file::set_write_fault(0);
}

// The store's try of the whole write, while the writes fail, is stored off the lock that the changes take: a file added
// meanwhile is not held up by the disk, and goes on to the log or waits for what the try did, so that a restart finds
// it whether the try fails or works.
TEST_F(fd_file_store_test, AFileAddedWhileTheLoopTriesTheWholeWriteWaitsNotForTheDisk)
{
    const capturing_log quiet(log_tag::ozu_bcdgw, csw::logging::level::none);
    add_news(64);
    csw::base::file::set_rename_fault(VKOSAL_EROFS);
    store->persistURILocationMapToFile();
    const fd_file_info late = delivered("news/late", "late");
    const std::string map_name = fd_file_store::getRFSFilePath();
    std::optional<bool> added_meanwhile;
    std::future<double> adding; // how long the addition waited, in seconds
    csw::base::file::set_rename_hook([&](std::string_view to) {
        if (added_meanwhile || to.find("URILocationMap_persist") == std::string_view::npos)
            return;
        adding = std::async(std::launch::async, [&] {
            const auto asked = std::chrono::steady_clock::now();
            EXPECT_TRUE(store->addToFileStore("news/late", late));
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        });
        added_meanwhile = adding.wait_for(10s) == std::future_status::ready;
    });
    clock.advance(csw::base::whole_write_pacing::retry_period);
    csw::base::file::set_rename_hook(nullptr);
    ASSERT_TRUE(added_meanwhile.has_value()) << "the loop tried no whole write";
    const double waited = adding.get();
    std::printf("a file added during the loop's whole write waited %.4f s\n", waited);
    EXPECT_TRUE(*added_meanwhile) << "the addition waited for the write";
    const std::string live = hex_of(packed(store->getURILocationMap()));
    EXPECT_EQ(hex_of(restored_map_while_live()), live) << "the try failed: the addition is on the log";
    csw::base::file::set_rename_fault(0);
    clock.advance(csw::base::whole_write_pacing::longest_retry_period);
    EXPECT_EQ(hex_of(restored_map_while_live()), live) << "the try worked";
}

// A change that comes between the pack of the loop's try and its store keeps that try from renaming a map without it
// over the log. The try is then made again once the change is through, not a retry period later, which after a few
// failures in a row is a minute.
TEST_F(fd_file_store_test, ATryOfTheLoopThatAChangePassesIsMadeAgainOnceTheChangeIsThrough)
{
    const capturing_log quiet(log_tag::ozu_bcdgw, csw::logging::level::none);
    add_news(8);
    csw::base::file::set_write_fault(VKOSAL_EROFS);
    store->persistURILocationMapToFile();
    ASSERT_TRUE(store->addToFileStore("news/held", delivered("news/held", "x"))); // in memory alone
    clock.advance(62s); // tries 2, 4, 8, 16 and 32 s apart: the next waits a minute
    csw::base::file::set_write_fault(0);
    const fd_file_info late = delivered("news/late", "late");
    {
        std::optional<log_gate> gate(std::in_place, "is tried again whole", log_tag::ozu_bcdgw);
        std::thread trying([&] { clock.advance(csw::base::whole_write_pacing::longest_retry_period); });
        const bool held = gate->closed();
        const bool added = held && store->addToFileStore("news/late", late);
        gate.reset();
        trying.join();
        ASSERT_TRUE(held) << "the loop tried no whole write";
        EXPECT_TRUE(added);
    }
    EXPECT_TRUE(restored_map_while_live() == packed(store->getURILocationMap()))
        << "the map is on file once the change that passed its try is through";
}

// While the whole writes fail, a change whose record the log has no room for is held in memory, and so is every change
// after it, however small, until a whole write works: the log stays what the map went through up to that change, so a
// restart finds the map as it was before it, never a later change without it. An entry of some MiB stands for a
// record of that size, as a batch of thousands of files makes one.
TEST_F(fd_file_store_test, AChangeTheLogHasNoRoomForHoldsBackEveryLaterChangeUntilAWholeWrite)
{
    const capturing_log quiet(log_tag::ozu_bcdgw, csw::logging::level::none);
    const auto of_size = [&](const std::string& uri, std::size_t bytes) {
        fd_file_info info = delivered(uri, uri);
        info.fd_content_type.resize(bytes, 't');
        return info;
    };
    const auto keys = [](const served_file_map::map_type& map) {
        std::vector<std::string> found;
        for (const auto& [key, info] : map)
            found.push_back(key + " of " + std::to_string(info.fd_content_type.size()) + " bytes");
        return found;
    };
    ASSERT_TRUE(store->addToFileStore("a", delivered("a", "1")));
    store->persistURILocationMapToFile();
    csw::base::file::set_rename_fault(VKOSAL_EROFS);
    store->persistURILocationMapToFile();
    ASSERT_TRUE(store->addToFileStore("filler", of_size("f", std::size_t{9} << 20))); // 9 MiB of the log's 16
    store->removeDuplicateHTTPURL("filler");
    const auto before_large = keys(store->getURILocationMap());
    ASSERT_TRUE(store->addToFileStore("large", of_size("g", std::size_t{15} << 19))); // 7.5 MiB: past the log's room
    ASSERT_TRUE(store->addToFileStore("b", delivered("b", "4")));
    {
        const copy_of_the_stores copy;
        EXPECT_EQ(keys(fd_file_store(nullptr, loop, &reports).getURILocationMap()), before_large);
    }
    csw::base::file::set_rename_fault(0);
    clock.advance(csw::base::whole_write_pacing::retry_period);
    const auto live = keys(store->getURILocationMap());
    EXPECT_EQ(live.size(), 3U);
    const copy_of_the_stores copy;
    EXPECT_EQ(keys(fd_file_store(nullptr, loop, &reports).getURILocationMap()), live);
}

// The changes made while the map cannot be written reach the file once it can, also when no change comes after: the
// store tries again on its loop each retry period until a write succeeds. While the writes succeed, and after the
// shut-down, nothing waits on the loop.
TEST_F(fd_file_store_test, TheChangesMadeWhileTheMapCannotBeWrittenAreStoredByItsLoopWithoutAnotherChange)
{
    const capturing_log quiet(log_tag::ozu_bcdgw, csw::logging::level::none);
    const auto live = [&] { return hex_of(packed(store->getURILocationMap())); };
    add_news(64);
    csw::base::file::set_write_fault(VKOSAL_EROFS);
    store->persistURILocationMapToFile();
    ASSERT_TRUE(store->addToFileStore("news/last", delivered("news/last", "x")));
    const std::size_t writes = store->writes();
    clock.advance(csw::base::whole_write_pacing::retry_period);
    EXPECT_GT(store->writes(), writes) << "the write is tried again while it fails";
    csw::base::file::set_write_fault(0);
    ASSERT_NE(hex_of(restored_map_while_live()), live()) << "the changes are held in memory alone";
    clock.advance(2 * csw::base::whole_write_pacing::retry_period); // the second try waits twice as long
    EXPECT_EQ(hex_of(restored_map_while_live()), live()) << "stored without a change";
    const std::size_t stored = store->writes();
    clock.advance(std::chrono::hours(1));
    EXPECT_EQ(store->writes(), stored) << "no write is tried while the writes succeed";
    csw::base::file::set_write_fault(VKOSAL_EROFS);
    store->persistURILocationMapToFile();
    store->shutdown();
    csw::base::file::set_write_fault(0);
    // The entries whose time to live ends meanwhile go on to the log: only the whole writes are tries.
    const std::size_t ended = store->whole_writes();
    clock.advance(std::chrono::hours(1));
    EXPECT_EQ(store->whole_writes(), ended) << "the shut-down stops the tries";
    csw::base::file::set_write_fault(VKOSAL_EROFS);
    store->persistURILocationMapToFile(); // a write after the shut-down that fails
    csw::base::file::set_write_fault(0);
    const std::size_t failed = store->whole_writes();
    clock.advance(std::chrono::hours(1));
    EXPECT_EQ(store->whole_writes(), failed) << "nothing sets the timer after the shut-down";
}

// A start whose map cannot be written again after its log was read loses nothing yet: the line tells of the first
// change of this life that the map then cannot store.
TEST_F(fd_file_store_test, AStartThatCannotWriteTheMapItReadTellsOfTheFirstChangeItCannotStore)
{
    ASSERT_TRUE(store->addToFileStore("a", delivered("a", "1")));
    store->persistURILocationMapToFile();
    ASSERT_TRUE(store->addToFileStore("b", delivered("b", "2"))); // in the log of changes
    const fd_file_info later = delivered("c", "3");
    capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::error);
    csw::base::file::set_write_fault(VKOSAL_EROFS);
    fd_file_store started(nullptr, loop, &reports);
    started.set_storage_manager_source([this] { return manager; });
    started.init();
    EXPECT_EQ(log.count("The stored map of served files " + fd_file_store::getRFSFilePath() + " could not be written"),
              0U);
    ASSERT_TRUE(started.addToFileStore("c", later));
    csw::base::file::set_write_fault(0);
    EXPECT_EQ(log.count("The stored map of served files " + fd_file_store::getRFSFilePath() +
                        " could not be written (error 30): its changes, and every change after them until a write "
                        "succeeds, are held in memory alone and lost at a restart"),
              1U);
}

TEST_F(fd_file_store_test, ARestartReadsBackTheChangesInTheLogAndDropsADamagedTailWithOneLine)
{
    ASSERT_TRUE(store->addToFileStore("a", delivered("a", "1")));
    store->persistURILocationMapToFile();
    const std::string map_path = reliable_data_storage::path_of(fd_file_store::getRFSFilePath());
    const std::string log_path = csw::base::file::map_path(
        "reliable_data_storage.changes/" + fd_file_store::getRFSFilePath() + ".log", csw::base::file::MOUNT_INTERNAL);
    const std::string whole_map = read_file(map_path);
    // Each of these changes goes to the log alone.
    ASSERT_TRUE(store->addToFileStore("b", delivered("b", "22")));
    ASSERT_TRUE(store->addToFileStore("a", delivered("a2", "333")));
    const std::string kept = packed(store->getURILocationMap());
    const std::size_t kept_log = read_file(log_path).size();
    ASSERT_TRUE(store->addToFileStore("c", delivered("c", "4")));
    store->removeDuplicateHTTPURL("b");
    EXPECT_EQ(read_file(map_path), whole_map);
    const std::string full_log = read_file(log_path);
    EXPECT_EQ(hex_of(restored_map()), hex_of(packed(store->getURILocationMap())));

    const struct
    {
        const char* what;
        std::string log;
    } cases[] = {
        {"cut in a record", full_log.substr(0, kept_log + 30)},
        {"a flipped byte",
         [&] {
             std::string flipped = full_log;
             flipped[kept_log + 50] ^= 0x01;
             return flipped;
         }()},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        write_file(map_path, whole_map);
        write_file(log_path, each.log);
        capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::error);
        EXPECT_EQ(hex_of(restored_map()), hex_of(kept));
        EXPECT_EQ(log.count("The log of changes"), 1u);
        EXPECT_EQ(log.count(log_path), 1u);
        // That start wrote the map whole with what it kept.
        capturing_log again(log_tag::ozu_bcdgw, csw::logging::level::error);
        EXPECT_EQ(hex_of(restored_map()), hex_of(kept));
        EXPECT_EQ(again.count("The log of changes"), 0u);
    }
}

TEST_F(fd_file_store_test, TheChangesOfABatchAreStoredInOneWriteAsTheOutermostBatchCloses)
{
    ASSERT_TRUE(store->addToFileStore("old", delivered("old", "0")));
    const std::size_t before = store->writes();
    {
        const fd_file_store_batch held(store.get());
        for (int n = 0; n < 8; ++n)
            ASSERT_TRUE(store->addToFileStore("f" + std::to_string(n), delivered("f" + std::to_string(n), "1")));
        {
            const fd_file_store_batch nested(store.get());
            ASSERT_TRUE(store->addToFileStore("f1", delivered("f1b", "22")));
            store->removeDuplicateHTTPURL("old");
        }
        EXPECT_EQ(store->writes(), before);
        // Another thread's change does not wait for this thread's batch.
        std::thread([&] { ASSERT_TRUE(store->addToFileStore("other", delivered("other", "3"))); }).join();
        EXPECT_EQ(store->writes(), before + 1);
        const copy_of_the_stores copy;
        const auto stored_now = fd_file_store(nullptr, loop, &reports).getURILocationMap();
        EXPECT_EQ(stored_now.size(), 2u);
        EXPECT_EQ(stored_now.count("f1"), 0u);
    }
    EXPECT_EQ(store->writes(), before + 2);
    EXPECT_EQ(hex_of(restored_map()), hex_of(packed(store->getURILocationMap())));
    EXPECT_EQ(store->getURILocationMap().count("old"), 0u);
    // A batch without a change writes nothing.
    {
        const fd_file_store_batch held(store.get());
    }
    EXPECT_EQ(store->writes(), before + 2);
}

TEST_F(fd_file_store_test, AMapStoredWholeWithoutALogStillReads)
{
    // As every map was stored before the log: its version, its count and its entries, and nothing beside it.
    const fd_file_info info = delivered("u", "1");
    std::string map;
    csw::base::record_writer(map).u64(1).u64(1).text("old").record(info);
    ASSERT_TRUE(reliable_data_storage::get_instance().store(fd_file_store::getRFSFilePath(), map));
    std::remove(csw::base::file::map_path("reliable_data_storage.changes/" + fd_file_store::getRFSFilePath() + ".log",
                                          csw::base::file::MOUNT_INTERNAL)
                    .c_str());
    fd_file_store restarted(nullptr, loop, &reports);
    const auto entries = restarted.getURILocationMap();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.begin()->first, "old");
    EXPECT_EQ(entries.begin()->second.location, info.location);
}

TEST_F(fd_file_store_test, ARestartRestoresTheEntriesWhoseFilesAreThere)
{
    ASSERT_TRUE(store->addToFileStore("kept", delivered("k", "1")));
    fd_file_info gone = delivered("g", "2");
    ASSERT_TRUE(store->addToFileStore("gone", gone));
    ASSERT_EQ(::unlink(gone.location.c_str()), 0);
    store.reset();

    fd_file_store restarted(nullptr, loop, &reports);
    const auto entries = restarted.getURILocationMap();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.begin()->first, "kept");
}

TEST_F(fd_file_store_test, ARestartKnowsTheUrlOfEachRestoredFileSoThatANewVersionTakesItsPlace)
{
    const fd_file_info info = delivered("news/a.txt", "1");
    ASSERT_TRUE(store->addToFileStore("appA/1/old/news/a.txt", info));
    store.reset();
    {
        // A new process knows only what the stored map says.
        const csw::base::scope_lock lock(fdt_http_map().mutex);
        fdt_http_map().map.clear();
    }

    fd_file_store restarted(nullptr, loop, &reports);
    EXPECT_EQ(fdt_http_map().exchange(fdt_http_map_t::key_of(info, "appA/1/new/news/a.txt"), "appA/1/new/news/a.txt"),
              "appA/1/old/news/a.txt");
    const csw::base::scope_lock lock(fdt_http_map().mutex);
    fdt_http_map().map.clear();
}

TEST_F(fd_file_store_test, ARestartInTheSameProcessForgetsTheUrlOfAFileThatItDoesNotRestore)
{
    const fd_file_info gone = delivered("news/b.txt", "2");
    ASSERT_TRUE(store->addToFileStore("appA/1/old/news/b.txt", gone));
    fdt_http_map().exchange(fdt_http_map_t::key_of(gone, "appA/1/old/news/b.txt"),
                            "appA/1/old/news/b.txt"); // as the gateway maps it
    store.reset();
    ASSERT_EQ(::unlink(gone.location.c_str()), 0);

    const fd_file_store restarted(nullptr, loop, &reports);
    EXPECT_TRUE(restarted.getURILocationMap().empty());
    EXPECT_EQ(fdt_http_map().exchange(fdt_http_map_t::key_of(gone, "appA/1/new/news/b.txt"), "appA/1/new/news/b.txt"),
              "")
        << "the new version replaces nothing of the earlier run";
    const csw::base::scope_lock lock(fdt_http_map().mutex);
    fdt_http_map().map.clear();
}

TEST_F(fd_file_store_test, ARestartServesNoFileOutsideTheDeliveryRoots)
{
    write_file(storage.path("secret.txt"), "secret");
    fd_file_info outside;
    outside.location = storage.path("secret.txt");
    fd_file_info escaping;
    escaping.location = stored("FDRoot/../../secret.txt");
    const fd_file_info kept = delivered("k", "1");
    std::string content;
    csw::base::record_writer(content)
        .u64(1)
        .u64(3)
        .text("escaping")
        .record(escaping)
        .text("kept")
        .record(kept)
        .text("outside")
        .record(outside);
    ASSERT_TRUE(reliable_data_storage::get_instance().store(fd_file_store::getRFSFilePath(), content));

    capturing_log log(log_tag::ozu_bcdgw);
    fd_file_store restarted(nullptr, loop, &reports);
    const auto entries = restarted.getURILocationMap();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.begin()->first, "kept");
    EXPECT_EQ(log.count("lies outside the delivery roots"), 2u);
    std::uint64_t handle = 0;
    EXPECT_EQ(restarted.DDF_fopen("outside", &handle), 0u);
}

struct stored_map_damage
{
    const char* name;
    std::string content;
};

class stored_map_test : public fd_file_store_test, public ::testing::WithParamInterface<stored_map_damage>
{};

TEST_P(stored_map_test, DoesNotStopTheStart)
{
    ASSERT_TRUE(reliable_data_storage::get_instance().store(fd_file_store::getRFSFilePath(), GetParam().content));
    capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::error);
    fd_file_store restarted(nullptr, loop, &reports);
    restarted.init();
    EXPECT_TRUE(restarted.getURILocationMap().empty());
    EXPECT_EQ(log.count("The stored map of served files " + fd_file_store::getRFSFilePath() + " is damaged"), 1u);
    EXPECT_TRUE(restarted.addToFileStore("a", delivered("a", "1")));
}

// A map that holds nothing to keep, of a wrong MD5 or empty, goes with its line: the next start finds none, and says
// nothing of it, whether or not a change stored the map again meanwhile.
TEST_F(fd_file_store_test, AStoredMapWithAWrongMd5RestoresNothingAndIsDeleted)
{
    ASSERT_TRUE(store->addToFileStore("kept", delivered("k", "1")));
    const std::string path = reliable_data_storage::path_of(fd_file_store::getRFSFilePath());
    const std::string whole = read_file(path);
    for (const bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "empty" : "a wrong MD5");
        if (empty) {
            ASSERT_TRUE(reliable_data_storage::get_instance().store(fd_file_store::getRFSFilePath(), ""));
        } else {
            std::string bytes = whole;
            bytes.back() ^= 1;
            write_file(path, bytes);
        }
        capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::error);
        for (int start = 0; start < 2; ++start) {
            fd_file_store restarted(nullptr, loop, &reports);
            restarted.init();
            EXPECT_TRUE(restarted.getURILocationMap().empty());
        }
        EXPECT_EQ(log.count("The stored map of served files " + fd_file_store::getRFSFilePath() + " is damaged"), 1u)
            << "the second start finds no map";
        EXPECT_FALSE(path_exists(path));
    }
}

TEST_F(fd_file_store_test, AStoredMapOfAnyVersionIsRestoredWithoutALine)
{
    ASSERT_TRUE(store->addToFileStore("kept", delivered("k", "1")));
    const std::string name = fd_file_store::getRFSFilePath();
    const std::string path = reliable_data_storage::path_of(name);
    const std::string whole = read_file(path);
    for (const auto& layout : stored_layouts) {
        SCOPED_TRACE(std::string("versions ") + layout.minor + " and " + layout.major);
        write_file(path, whole);
        restamp_versions(name, layout.minor, layout.major);
        capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::error);
        fd_file_store restarted(nullptr, loop, &reports);
        restarted.init();
        EXPECT_EQ(restarted.getURILocationMap().size(), 1U);
        EXPECT_EQ(log.count(name), 0U);
    }
}

// A read that fails for a passing cause says nothing of the map: it stays with its log while it still cannot be read,
// and the first change after it reads again keeps its entries beside this life's, which win on one key.
TEST_F(fd_file_store_test, AStoredMapThatCannotBeReadNowIsReadAgainAtAChangeAndKeepsBothLives)
{
    ASSERT_TRUE(store->addToFileStore("whole", delivered("w", "1")));
    store->persistURILocationMapToFile();
    ASSERT_TRUE(store->addToFileStore("logged", delivered("l", "22")));
    ASSERT_TRUE(store->addToFileStore("both", delivered("b", "old")));
    store.reset();
    const std::string map_path = reliable_data_storage::path_of(fd_file_store::getRFSFilePath());
    const std::string log_path = csw::base::file::map_path(
        "reliable_data_storage.changes/" + fd_file_store::getRFSFilePath() + ".log", csw::base::file::MOUNT_INTERNAL);
    const std::string map_bytes = read_file(map_path);
    const std::string log_bytes = read_file(log_path);
    const fd_file_info newer = delivered("b", "newer");
    const fd_file_info added = delivered("n", "333");
    const fd_file_info later = delivered("x", "4444");
    capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::error);
    csw::base::file::set_read_fault(VKOSAL_EIO);
    fd_file_store unread(nullptr, loop, &reports);
    unread.set_storage_manager_source([this] { return manager; });
    unread.init();
    EXPECT_EQ(log.count("The stored map of served files " + fd_file_store::getRFSFilePath() +
                        " cannot be read now (error 5): it is kept, no entry is restored, and the first change reads "
                        "it again"),
              1u);
    EXPECT_TRUE(unread.getURILocationMap().empty());
    // Still unreadable: this life's changes are served, and neither stored nor logged over the kept map.
    ASSERT_TRUE(unread.addToFileStore("new", added));
    ASSERT_TRUE(unread.addToFileStore("both", newer));
    csw::base::file::set_read_fault(0);
    EXPECT_EQ(
        log.count("The stored map of served files " + fd_file_store::getRFSFilePath() +
                  " still cannot be read (error 5): it stays as it is, unwritten, and each change reads it again"),
        1u);
    EXPECT_FALSE(log.contains("damaged"));
    EXPECT_EQ(read_file(map_path), map_bytes);
    EXPECT_EQ(read_file(log_path), log_bytes);

    // It reads again: both lives' entries are served and stored, this life's version of one key winning.
    ASSERT_TRUE(unread.addToFileStore("later", later));
    const served_file_map::map_type now = unread.getURILocationMap();
    std::set<std::string> keys;
    for (const auto& [key, info] : now)
        keys.insert(key);
    EXPECT_EQ(keys, (std::set<std::string>{"both", "later", "logged", "new", "whole"}));
    EXPECT_EQ(now.at("both").location, newer.location);
    EXPECT_EQ(hex_of(restored_map()), hex_of(packed(now)));
}

// Served files forgotten while the stored map could not be read yet stay forgotten: the map on file, read at the next
// write, whether the forget's own or a later change's, brings none of its entries back, nor does a restart; one that
// the clearing of the apps' data took before is not told as damaged.
TEST_F(fd_file_store_test, ServedFilesForgottenBeforeTheStoredMapReadsStayForgotten)
{
    enum class read
    {
        by_the_forget,
        by_a_later_change,
        removed_before
    };
    for (const read when : {read::by_the_forget, read::by_a_later_change, read::removed_before}) {
        SCOPED_TRACE(static_cast<int>(when));
        ASSERT_NO_FATAL_FAILURE(stored_by_a_life_before());
        const capturing_log errors(log_tag::ozu_bcdgw, csw::logging::level::error);
        csw::base::file::set_read_fault(VKOSAL_EIO);
        fd_file_store unread(nullptr, loop, &reports);
        unread.set_storage_manager_source([this] { return manager; });
        unread.init();
        ASSERT_TRUE(unread.addToFileStore("this life", delivered("t", "333")));
        if (when != read::by_a_later_change)
            csw::base::file::set_read_fault(0);
        if (when == read::removed_before) {
            ASSERT_TRUE(reliable_data_storage::get_instance().remove(fd_file_store::getRFSFilePath()));
        }
        unread.forget_served_files();
        csw::base::file::set_read_fault(0);
        ASSERT_TRUE(unread.addToFileStore("later", delivered("x", "4444")));
        std::set<std::string> keys;
        for (const auto& [key, info] : unread.getURILocationMap())
            keys.insert(key);
        EXPECT_EQ(keys, std::set<std::string>{"later"});
        EXPECT_FALSE(errors.contains("damaged"));
        EXPECT_EQ(hex_of(restored_map_while_live()), hex_of(packed(unread.getURILocationMap())));
    }
    fdt_http_map().clear();
}

// Served files forgotten while the stored map could not be read yet, by a forget whose own write of the empty map
// fails, are not brought back by a restart that reads the map left on file.
TEST_F(fd_file_store_test, ServedFilesForgottenBeforeTheStoredMapReadsStayForgottenWhereTheForgetCannotWrite)
{
    ASSERT_NO_FATAL_FAILURE(stored_by_a_life_before());
    csw::base::file::set_read_fault(VKOSAL_EIO);
    {
        fd_file_store unread(nullptr, loop, &reports);
        unread.set_storage_manager_source([this] { return manager; });
        unread.init();
        csw::base::file::set_read_fault(0);
        csw::base::file::set_write_fault(VKOSAL_EIO);
        unread.forget_served_files();
        csw::base::file::set_write_fault(0);
    }
    fdt_http_map().clear();
    EXPECT_EQ(hex_of(restored_map()), "");
    fdt_http_map().clear();
}

// A forget on a storage that cannot take the map out of its place but can remove its log, and that can write neither
// the empty map nor the log, whether the map was read or not yet: the map and its log stay together, so that a restart
// before a whole write finds the map as it was before the forget, not one without the changes of its log.
TEST_F(fd_file_store_test, AMapThatTheForgetCannotRemoveKeepsItsLog)
{
    const capturing_log quiet(log_tag::ozu_bcdgw, csw::logging::level::none);
    for (const bool read : {false, true}) {
        SCOPED_TRACE(read ? "read" : "not read yet");
        store.reset();
        fdt_http_map().clear();
        {
            fd_file_store before(nullptr, loop, &reports);
            before.forget_served_files();
            ASSERT_TRUE(before.addToFileStore("gone", delivered("g", "1")));
            ASSERT_TRUE(before.addToFileStore("whole", delivered("w", "22")));
            before.persistURILocationMapToFile();
            before.deleteGivenURIListFromURILocationMap({"gone"});
        }
        fdt_http_map().clear();
        if (!read)
            csw::base::file::set_read_fault(VKOSAL_EIO);
        {
            fd_file_store forgetting(nullptr, loop, &reports);
            forgetting.set_storage_manager_source([this] { return manager; });
            forgetting.init();
            csw::base::file::set_read_fault(0);
            // A change that the log takes, after the whole write that the read map's start made.
            if (read) {
                ASSERT_TRUE(forgetting.addToFileStore("later", delivered("l", "333")));
            }
            csw::base::file::set_write_fault(VKOSAL_EIO);
            csw::base::file::set_remove_fault(VKOSAL_EROFS, {"reliable_data_storage/"});
            forgetting.forget_served_files();
            csw::base::file::set_write_fault(0);
            csw::base::file::set_remove_fault(0);
        } // killed before the retry
        fdt_http_map().clear();
        std::set<std::string> keys;
        for (const auto& [key, info] : fd_file_store(nullptr, loop, &reports).getURILocationMap())
            keys.insert(key);
        const std::set<std::string> before_the_forget =
            read ? std::set<std::string>{"later", "whole"} : std::set<std::string>{"whole"};
        EXPECT_EQ(keys, before_the_forget);
    }
    fdt_http_map().clear();
}

// Served files forgotten from a map that was read, by a forget whose own write of the empty map fails, stay forgotten
// at a restart before a whole write works, and so do the ids that the map was numbered by: where the log follows the
// map, it takes their removals and the changes after them; where it cannot be written either, the map goes from the
// file with its log.
TEST_F(fd_file_store_test, ServedFilesForgottenFromAMapReadWhereTheForgetCannotWriteStayForgottenAtARestart)
{
    const capturing_log quiet(log_tag::ozu_bcdgw, csw::logging::level::none);
    for (const bool log_written : {true, false}) {
        SCOPED_TRACE(log_written ? "the log takes the removals" : "neither the map nor its log can be written");
        std::string map;
        csw::base::record_writer(map).u64(2).u64(1).text("a").record(delivered("a", "1")).u64(1).i32(1).text("urn:a");
        ASSERT_TRUE(reliable_data_storage::get_instance().store(fd_file_store::getRFSFilePath(), map));
        store.reset();
        fdt_http_map().clear();
        {
            fd_file_store read(nullptr, loop, &reports);
            read.set_storage_manager_source([this] { return manager; });
            read.init();
            ASSERT_EQ(read.getURILocationMap().size(), 1u);
            ASSERT_EQ(read.stored_service_ids().size(), 1u);
            if (log_written)
                csw::base::file::set_rename_fault(VKOSAL_EROFS);
            else
                csw::base::file::set_write_fault(VKOSAL_EIO);
            read.forget_served_files();
            if (log_written) {
                ASSERT_TRUE(read.addToFileStore("later", delivered("x", "4444")));
            }
            csw::base::file::set_rename_fault(0);
            csw::base::file::set_write_fault(0);
        } // killed: no whole write came
        fdt_http_map().clear();
        fd_file_store restarted(nullptr, loop, &reports);
        std::set<std::string> keys;
        for (const auto& [key, info] : restarted.getURILocationMap())
            keys.insert(key);
        EXPECT_EQ(keys, log_written ? std::set<std::string>{"later"} : std::set<std::string>{});
        EXPECT_TRUE(restarted.stored_service_ids().empty());
    }
    fdt_http_map().clear();
}

// A stored map cut short or malformed keeps the entries before the damage, and its ids where they read, whether the
// start reads it or a late read does, told in the same line.
TEST_F(fd_file_store_test, AMapDamagedKeepsTheSameEntriesWhetherTheStartReadsItOrALateRead)
{
    std::string entries;
    csw::base::record_writer(entries).text("a").record(delivered("a", "1")).text("b").record(delivered("b", "22"));
    std::string ids;
    csw::base::record_writer(ids).u64(1).i32(1).text("urn:a");
    std::string apart;
    csw::base::record_writer(apart).u64(3).u64(1).text("urn:b").u64(1).text("b");
    const auto head = [](std::uint64_t version, std::uint64_t count) {
        std::string out;
        csw::base::record_writer(out).u64(version).u64(count);
        return out;
    };
    struct damage
    {
        const char* what;
        std::string payload;
        std::size_t kept;
    };
    for (const auto& [what, payload, kept] :
         {damage{"an entry cut short", head(1, 2) + entries.substr(0, entries.size() - 3), 1},
          damage{"a count past the entries", head(1, 3) + entries, 2},
          damage{"the ids cut short", head(2, 2) + entries + ids.substr(0, ids.size() - 2), 2},
          damage{"the keys set apart cut short", head(2, 2) + entries + ids + apart.substr(0, apart.size() - 1), 2}}) {
        SCOPED_TRACE(what);
        const auto entries_read = [&, payload = payload](bool late) {
            store.reset();
            fdt_http_map().clear();
            EXPECT_TRUE(reliable_data_storage::get_instance().store(fd_file_store::getRFSFilePath(), payload));
            const capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::error);
            csw::base::file::set_read_fault(late ? std::uint32_t{VKOSAL_EIO} : 0);
            fd_file_store started(nullptr, loop, &reports);
            csw::base::file::set_read_fault(0);
            started.set_storage_manager_source([this] { return manager; });
            started.init();
            if (late) {
                EXPECT_TRUE(started.getURILocationMap().empty());
                EXPECT_TRUE(started.addToFileStore("later", delivered("x", "4444")));
            }
            served_file_map::map_type read = started.getURILocationMap();
            read.erase("later");
            EXPECT_EQ(log.count("The stored map of served files " + fd_file_store::getRFSFilePath() +
                                " is damaged: it is cut short or malformed; the entries before the damage are kept"),
                      1u);
            EXPECT_FALSE(log.contains("damaged now"));
            return std::make_pair(hex_of(packed(read)), started.stored_service_ids());
        };
        const auto at_the_start = entries_read(false);
        EXPECT_EQ(at_the_start.first.empty(), kept == 0);
        EXPECT_EQ(entries_read(true), at_the_start);
    }
    fdt_http_map().clear();
}

// A new version added while the stored map cannot be read does not know the URL of the version stored: once the map
// reads again, that URL goes, as it would have gone at the addition, and only the new one is served and stored.
TEST_F(fd_file_store_test, AKeptMapReadAgainDropsTheStoredUrlOfAFileThatThisLifeGaveANewVersion)
{
    const fd_file_info first = delivered("news/a.txt", "1");
    const std::string key = fdt_http_map_t::key_of(first, "appA/1/v1/news/a.txt");
    ASSERT_TRUE(store->addToFileStore("appA/1/v1/news/a.txt", first));
    store->persistURILocationMapToFile();
    store.reset();
    const fd_file_info second = delivered("news/a.txt", "22");
    ASSERT_EQ(fdt_http_map_t::key_of(second, "appA/1/v2/news/a.txt"), key);
    csw::base::file::set_read_fault(VKOSAL_EIO);
    fd_file_store unread(nullptr, loop, &reports);
    unread.set_storage_manager_source([this] { return manager; });
    unread.init();
    // As the gateway adds it: the URL that the file's key had goes first, and this life knows none.
    ASSERT_EQ(fdt_http_map().exchange(key, "appA/1/v2/news/a.txt"), "");
    ASSERT_TRUE(unread.addToFileStore("appA/1/v2/news/a.txt", second));
    csw::base::file::set_read_fault(0);

    unread.persistURILocationMapToFile();
    const served_file_map::map_type now = unread.getURILocationMap();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now.begin()->first, "appA/1/v2/news/a.txt");
    EXPECT_EQ(now.begin()->second.location, second.location);
    EXPECT_EQ(fdt_http_map().exchange(key, "appA/1/v2/news/a.txt"), "appA/1/v2/news/a.txt");
    EXPECT_EQ(hex_of(restored_map()), hex_of(packed(now)));
    const csw::base::scope_lock lock(fdt_http_map().mutex);
    fdt_http_map().map.clear();
}

// A new version listed while the kept map is taken back: the gateway finds the stored URL on the file's key and lets
// it go, or the taking back finds the new one there and drops the stored entry; never both URLs served. The listing
// comes as soon as the stored entry has joined the map, before its URL may have been given back.
TEST_F(fd_file_store_test, ANewVersionListedWhileAKeptMapIsTakenBackLeavesOneUrlOfItsFile)
{
    for (int round = 0; round < 50 && !HasFailure(); ++round) {
        const std::string uri = "news/r" + std::to_string(round);
        const std::string stored_url = "appA/1/v1/" + uri;
        const std::string new_url = "appA/1/v2/" + uri;
        {
            fd_file_store before(nullptr, loop, &reports);
            ASSERT_TRUE(before.addToFileStore(stored_url, delivered(uri, "1")));
            before.persistURILocationMapToFile();
        }
        const fd_file_info second = delivered(uri, "22");
        const std::string key = fdt_http_map_t::key_of(second, new_url);
        fdt_http_map().clear();
        csw::base::file::set_read_fault(VKOSAL_EIO);
        fd_file_store unread(nullptr, loop, &reports);
        unread.set_storage_manager_source([this] { return manager; });
        unread.init();
        csw::base::file::set_read_fault(0);
        std::thread gateway([&] {
            std::string older;
            for (bool listed = false; !listed;) {
                const csw::base::scope_lock lock(fdt_http_map().mutex);
                if ((listed = unread.uri_map().contains(stored_url)))
                    older = fdt_http_map().exchange(key, new_url);
            }
            if (!older.empty() && older != new_url)
                unread.removeDuplicateHTTPURL(older);
            EXPECT_TRUE(unread.addToFileStore(new_url, second));
        });
        unread.persistURILocationMapToFile();
        gateway.join();
        EXPECT_FALSE(unread.uri_map().contains(stored_url)) << round;
        EXPECT_EQ(fdt_http_map().exchange(key, new_url), new_url) << round;
    }
    fdt_http_map().clear();
}

// A start that numbered the services anew while the stored map could not be read: its entries, read later, follow
// their services to the new handles as the entries read at the start do, and are stored so; so do those that wait
// under an id's key, stored so or given it at the start, once that service takes a handle.
TEST_F(fd_file_store_test, AKeptMapReadAfterTheServicesWereNumberedAnewFollowsTheirNewHandles)
{
    constexpr std::int32_t key = -2;
    struct moves
    {
        std::int32_t stored;
        std::map<std::int32_t, std::optional<std::int32_t>> start;
        bool rebound; ///< the key's service takes handle 5 before the map reads
    };
    for (const auto& [stored, start, rebound] :
         {moves{1, {{1, 5}, {2, 1}}, false}, moves{1, {{1, key}}, true}, moves{key, {}, true}}) {
        SCOPED_TRACE(std::to_string(stored) + (rebound ? " rebound" : ""));
        fdt_http_map().clear();
        fd_file_info first = delivered("news/a.txt", "1", "appA", stored);
        {
            fd_file_store before(nullptr, loop, &reports);
            ASSERT_TRUE(before.addToFileStore("appA/1/news/a.txt", first));
            before.persistURILocationMapToFile();
        }
        fdt_http_map().clear();
        csw::base::file::set_read_fault(VKOSAL_EIO);
        fd_file_store unread(nullptr, loop, &reports);
        unread.set_storage_manager_source([this] { return manager; });
        unread.init();
        if (!start.empty())
            unread.renumber_services(start, {});
        if (rebound)
            unread.rebind_waiting(key, 5);
        csw::base::file::set_read_fault(0);

        unread.persistURILocationMapToFile();
        first.serviceId = 5;
        {
            const csw::base::scope_lock lock(fdt_http_map().mutex);
            EXPECT_EQ(fdt_http_map().map,
                      (std::map<std::string, std::string>{
                          {fdt_http_map_t::key_of(first, "appA/1/news/a.txt"), "appA/1/news/a.txt"}}));
        }
        const served_file_map::map_type now = unread.getURILocationMap();
        ASSERT_EQ(now.size(), 1u);
        EXPECT_EQ(now.begin()->second.serviceId, 5);
        EXPECT_EQ(hex_of(restored_map_while_live()), hex_of(packed(now)));
    }
    fdt_http_map().clear();
}

// A map damaged when it is read again is told, and written anew with this life's entries alone.
TEST_F(fd_file_store_test, AKeptMapDamagedWhenReadAgainIsWrittenAnewWithThisLifesEntries)
{
    ASSERT_TRUE(store->addToFileStore("old", delivered("o", "1")));
    store->persistURILocationMapToFile();
    store.reset();
    csw::base::file::set_read_fault(VKOSAL_EIO);
    fd_file_store unread(nullptr, loop, &reports);
    csw::base::file::set_read_fault(0);
    unread.set_storage_manager_source([this] { return manager; });
    unread.init();
    const std::string map_path = reliable_data_storage::path_of(fd_file_store::getRFSFilePath());
    std::string bytes = read_file(map_path);
    bytes.back() ^= 1;
    write_file(map_path, bytes);
    capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::error);
    ASSERT_TRUE(unread.addToFileStore("new", delivered("n", "22")));
    EXPECT_EQ(log.count("The stored map of served files " + fd_file_store::getRFSFilePath() +
                        " is damaged now: it is written anew with this life's entries alone"),
              1u);
    EXPECT_EQ(hex_of(restored_map()), hex_of(packed(unread.getURILocationMap())));
    EXPECT_EQ(unread.getURILocationMap().size(), 1u);
}

// A log is begun only after its map was stored: a map gone from beside its log is a map lost, and is named once. A
// first start finds neither, and says nothing.
TEST_F(fd_file_store_test, AMapMissingBesideItsLogIsNamedAsDamagedAndAFirstStartIsSilent)
{
    const std::string name = fd_file_store::getRFSFilePath();
    const std::string log_path =
        csw::base::file::map_path("reliable_data_storage.changes/" + name + ".log", csw::base::file::MOUNT_INTERNAL);
    {
        capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::error);
        EXPECT_TRUE(fd_file_store(nullptr, loop, &reports).getURILocationMap().empty());
        EXPECT_EQ(log.count("[ERROR]"), 0u);
    }
    ASSERT_TRUE(store->addToFileStore("a", delivered("a", "1")));
    store->persistURILocationMapToFile();
    ASSERT_TRUE(store->addToFileStore("b", delivered("b", "22"))); // a change in the log
    ASSERT_FALSE(read_file(log_path).empty());
    ASSERT_TRUE(reliable_data_storage::get_instance().remove(name));

    capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::error);
    EXPECT_TRUE(fd_file_store(nullptr, loop, &reports).getURILocationMap().empty());
    EXPECT_EQ(log.count("[ERROR]"), 1u);
    EXPECT_EQ(log.count("The stored map of served files " + name +
                        " is damaged: it is missing while its log of changes is there; no entry is restored"),
              1u);
    EXPECT_FALSE(std::filesystem::exists(log_path));
}

std::string cut_entry()
{
    std::string content;
    csw::base::record_writer(content).u64(1).u64(3).text("key").text("location");
    return content;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(files, stored_map_test, ::testing::Values(
    stored_map_damage{"Version2", std::string("\x02\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16)},
    stored_map_damage{"Short", "\x01\0\0"},
    stored_map_damage{"Empty", ""},
    stored_map_damage{"CutEntry", cut_entry()}),
    [](const auto& test) { return test.param.name; });
// clang-format on

TEST_F(fd_file_store_test, TheStartDeletesOnlyTheFilesThatTheTableDoesNotList)
{
    const fd_file_info listed = delivered("news/a.txt", "a");
    write_file(stored("FDRoot/stray/b.txt"), "b");
    const std::string sd_root = storage.add_mount("sdcard");
    write_file(csw::base::file::map_path("FDRoot/c.txt", csw::base::file::MOUNT_EXTERNAL, "sdcard"), "c");
    // The RAM store's files outlive a run in the process; a new process would have none.
    add_element_params in_memory = file_of("appA", "news/d.txt", object(900, "m900", csw::base::file::MOUNT_RAM));
    table->add_element(in_memory);
    const std::string listed_in_memory =
        csw::base::file::map_path(in_memory.storage_location, csw::base::file::MOUNT_RAM);
    const std::string stray_in_memory = csw::base::file::map_path("FDRoot/stray/e.txt", csw::base::file::MOUNT_RAM);
    ASSERT_EQ(csw::base::file::write_whole_file(listed_in_memory, "d"), 0);
    ASSERT_EQ(csw::base::file::write_whole_file(stray_in_memory, "e"), 0);
    // The table's files on the card, and on the internal storage once more after those of the other storages.
    const add_element_params on_card =
        file_of("appA", "news/f.txt", object(901, "m901", csw::base::file::MOUNT_EXTERNAL, "sdcard"));
    table->add_element(on_card);
    write_file(csw::base::file::map_path(on_card.storage_location, csw::base::file::MOUNT_EXTERNAL, "sdcard"), "f");
    const add_element_params internal_again = file_of("appA", "news/g.txt", object(902, "m902"));
    table->add_element(internal_again);
    write_file(stored(internal_again.storage_location), "g");

    fd_file_store restarted(nullptr, loop, &reports);
    restarted.set_storage_manager_source([this] { return manager; });
    restarted.init();

    EXPECT_TRUE(path_exists(listed.location));
    EXPECT_FALSE(path_exists(stored("FDRoot/stray/b.txt")));
    EXPECT_EQ(files_below(csw::base::file::map_path("FDRoot", csw::base::file::MOUNT_EXTERNAL, "sdcard")),
              std::vector<std::string>{"news/f.txt"});
    EXPECT_TRUE(path_exists(stored(internal_again.storage_location)));
    std::uint64_t bytes = 0;
    EXPECT_EQ(csw::base::file::size(listed_in_memory, &bytes), 0);
    EXPECT_NE(csw::base::file::size(stray_in_memory, &bytes), 0);
    csw::base::file::remove(listed_in_memory);
}

// The folder of received files may be a link: the start's sweep of unlisted files deletes nothing where it leads,
// neither the stored tables of another folder of the storage nor files out of the data folder.
TEST_F(fd_file_store_test, TheStartSweepsNothingThroughAFolderOfReceivedFilesThatIsALink)
{
    ASSERT_TRUE(store->addToFileStore("kept", delivered("k", "1")));
    store.reset();
    const std::string stores = stored("reliable_data_storage");
    const std::vector<std::string> tables = files_below(stores);
    ASSERT_FALSE(tables.empty());
    const temp_directory outside;
    write_file(outside.path("photo.jpg"), "x");
    storage.add_mount("sdcard");
    const std::string internal = stored("FDRoot");
    const std::string external = csw::base::file::map_path("FDRoot", csw::base::file::MOUNT_EXTERNAL, "sdcard");
    std::filesystem::remove_all(internal);
    std::filesystem::create_directories(std::filesystem::path(external).parent_path());
    std::filesystem::create_directory_symlink("reliable_data_storage", internal);
    std::filesystem::create_directory_symlink(outside.root(), external);

    fd_file_store restarted(nullptr, loop, &reports);
    restarted.set_storage_manager_source([this] { return manager; });
    restarted.init();

    EXPECT_EQ(files_below(stores), tables);
    EXPECT_EQ(files_below(outside.root()), std::vector<std::string>{"photo.jpg"});
    EXPECT_TRUE(std::filesystem::is_symlink(internal));
    EXPECT_TRUE(std::filesystem::is_symlink(external + ".aside"));
}

TEST_F(fd_file_store_test, AStartForgetsTheServedFilesThatItDeletesAsUnlisted)
{
    ASSERT_TRUE(store->addToFileStore("kept", delivered("k", "1")));
    // A file that the element table no longer lists, as after a damaged table was dropped.
    fd_file_info unlisted;
    unlisted.location = stored("FDRoot/unlisted.txt");
    unlisted.file_size = 4;
    write_file(unlisted.location, "1234");
    ASSERT_TRUE(store->addToFileStore("unlisted", unlisted));
    store.reset();

    fd_file_store restarted(nullptr, loop, &reports);
    restarted.set_storage_manager_source([this] { return manager; });
    restarted.init();

    EXPECT_FALSE(path_exists(unlisted.location));
    const auto entries = restarted.getURILocationMap();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.begin()->first, "kept");
    EXPECT_EQ(restarted.getRemainingFileSizeQuota(), restarted.getConfiguredFileSizeQuota() - 1);
    std::uint64_t handle = 0;
    EXPECT_EQ(restarted.DDF_fopen("unlisted", &handle), 0u);
}

TEST_F(fd_file_store_test, AStartWhoseElementTableCannotBeReadNowKeepsEveryFileAndEntry)
{
    const fd_file_info kept = delivered("news/a.txt", "a");
    ASSERT_TRUE(store->addToFileStore("kept", kept));
    store.reset();
    const auto start = [&](std::uint32_t fault) {
        csw::base::file::set_read_fault(fault);
        const csw::base::shared_ptr<storage_manager> next = create_storage(STORAGE_KIND_FILE_DELIVERY);
        csw::base::file::set_read_fault(0);
        fd_file_store restarted(nullptr, loop, &reports);
        restarted.set_storage_manager_source([next] { return next; });
        restarted.init();
        EXPECT_TRUE(path_exists(kept.location));
        const auto entries = restarted.getURILocationMap();
        EXPECT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries.count("kept"), 1u);
        return next->table()->elements().size();
    };
    EXPECT_EQ(start(VKOSAL_EIO), 0u);
    EXPECT_EQ(start(0), 1u);
}

TEST_F(fd_file_store_test, ReportsEachStepOfItsLifecycle)
{
    store->start({});
    store->shutdown();
    EXPECT_EQ(reports.states(),
              (std::vector<ComponentState>{COMPONENT_INITIALIZED, COMPONENT_STARTED, COMPONENT_SHUT}));
}

/// A map of served files filled past the 16 MiB that its stored file may take: `small` ordinary entries, then those of
/// the shape, one a second, with URLs and content types of `name_length` bytes; the next start finds all but the
/// oldest `left_out` of the shape's.
struct overfull_map
{
    const char* name;
    std::size_t small;
    std::size_t entries;
    std::size_t name_length;
    std::size_t left_out;
};

std::ostream& operator<<(std::ostream& out, const overfull_map& shape)
{
    return out << shape.name;
}

class overfull_map_test : public fd_file_store_test, public ::testing::WithParamInterface<overfull_map>
{};

TEST_P(overfull_map_test, LeavesOutTheEntriesThatEndFirstOnceAndTheRestLoads)
{
    const overfull_map& shape = GetParam();
    std::set<std::string> expected;
    capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::error);
    for (std::size_t entry = 0; entry < shape.small + shape.entries; ++entry) {
        const bool shaped = entry >= shape.small;
        fd_file_info info = delivered("f" + std::to_string(entry), "1");
        std::string url = "u" + std::to_string(entry) + '/';
        if (shaped) {
            url.resize(shape.name_length, 'n');
            info.fd_content_type.resize(shape.name_length, 'c');
        }
        ASSERT_TRUE(store->addToFileStore(url, info));
        if (!shaped || entry >= shape.small + shape.left_out)
            expected.insert(url);
        clock.advance(1s);
    }
    ASSERT_TRUE(store->addToFileStore("newest", delivered("newest", "1")));
    expected.insert("newest");
    EXPECT_EQ(log.count("leaves out"), 1u);
    EXPECT_LE(stored_map().size(), std::size_t{16} << 20);
    store.reset();

    // The first start finds the stored map and the changes logged after it, which may pass the bound again; its
    // whole write leaves out what ends first, and the next start finds the rest.
    const auto restart = [&] {
        fd_file_store restarted(nullptr, loop, &reports);
        std::set<std::string> urls;
        for (const auto& [url, info] : restarted.getURILocationMap())
            urls.insert(url);
        return urls;
    };
    const std::set<std::string> logged = restart();
    EXPECT_TRUE(std::includes(logged.begin(), logged.end(), expected.begin(), expected.end()));
    EXPECT_LE(logged.size(), shape.small + shape.entries + 1);
    EXPECT_LE(stored_map().size(), std::size_t{16} << 20);
    const std::set<std::string> restored = restart();
    EXPECT_EQ(log.count("is damaged"), 0u);
    // Compared by their count and their starts: the texts are long.
    EXPECT_EQ(restored.size(), expected.size());
    EXPECT_TRUE(restored == expected) << "the first restored is "
                                      << (restored.empty() ? std::string("none") : restored.begin()->substr(0, 8));
}

// An entry of the long names takes some 1 MiB, so that 15 fit beside the newest; one of 17 MiB does not fit at all.
// clang-format off
INSTANTIATE_TEST_SUITE_P(shapes, overfull_map_test, ::testing::Values(
    overfull_map{"long_names", 0, 20, std::size_t{512} << 10, 5},
    overfull_map{"one_long_record", 3, 1, std::size_t{17} << 20, 1}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

} // namespace
} // namespace ozu::test
