#include "foundation/common/csw/file.h"
#include "foundation/common/csw/record.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/vkosal/error.h"
#include "services/file_delivery/store/fd_file_store.h"
#include "services/file_delivery/store/met.h"
#include "services/file_delivery/store/storage_manager.h"
#include "tests/services/file_delivery/store/store_fixture.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/foundation/thread_time.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;
using csw::base::reliable_data_storage;

/// Each event is timed over this many at once, and the least of five rounds counts, so that a busy machine's
/// moments do not.
constexpr int events = 64;
constexpr int rounds = 5;

class fd_file_store_cost_test : public table_test
{
protected:
    fd_file_store_cost_test()
    {
        params.setMaxUnnotifiedFileDownloadQuota(std::uint64_t{1} << 40);
        params.setMaxFileDeliveryTTL(100);
        params.setSegmentCleaningInterval(30);
        store->init();
    }

    /// A file of `app` at a location of its own; the store does not read it.
    static fd_file_info file(std::size_t number, const std::string& app = "appA")
    {
        fd_file_info info;
        info.path = "news/f" + std::to_string(number) + ".txt";
        info.fdt_uri = info.path;
        info.location = csw::base::file::map_path("FDRoot/" + info.path, csw::base::file::MOUNT_INTERNAL);
        info.file_size = 10;
        info.fd_content_type = "text/plain";
        info.theAPPInstanceID = app;
        return info;
    }

    static std::string url(std::size_t number) { return "appA/1/news/f" + std::to_string(number) + ".txt"; }

    /// The least processor time of `events` calls of `event`, over the rounds, each call given its number.
    static double seconds_of(const std::function<void(std::size_t)>& event, std::size_t& next)
    {
        double least = 1e9;
        for (int round = 0; round < rounds; ++round) {
            const double start = thread_processor_seconds();
            for (int each = 0; each < events; ++each)
                event(next++);
            least = std::min(least, (thread_processor_seconds() - start) / events);
        }
        return least;
    }

    /// Below a few microseconds an event's time is the caches' and the clock's, not the store's: a walk of the
    /// smallest map takes far longer.
    static constexpr double grain = 3e-6;

    /// Whether the time at each doubling of what is held grows at most 1.5 times, give or take the clock's grain.
    static bool flat(const std::vector<double>& times)
    {
        for (std::size_t step = 1; step < times.size(); ++step)
            if (!(times[step] < 1.5 * times[step - 1] + grain))
                return false;
        return true;
    }

    /// Fails unless the time at each doubling of what is held grows at most 1.5 times, give or take the clock's grain.
    static void expect_flat(const char* what, const std::vector<std::size_t>& held, const std::vector<double>& times)
    {
        for (std::size_t step = 0; step < times.size(); ++step)
            std::printf("%s with %zu held: %.3f ms\n", what, held[step], times[step] * 1e3);
        for (std::size_t step = 1; step < times.size(); ++step)
            EXPECT_LT(times[step], 1.5 * times[step - 1] + grain)
                << what << " from " << held[step - 1] << " to " << held[step];
    }

    /// Fails unless a clean-up of every entry of stores of `held` files, each `shaped`, costs at each doubling at most
    /// 1.5 times as much an entry, in time and in bytes written.
    void expect_cleanup_flat(const std::vector<std::size_t>& held,
                             const std::function<fd_file_info(std::size_t)>& shaped);

    manual_clock clock;
    std::shared_ptr<manual_loop> loop = manual_loop::create();
    recording_component_callback reports;
    std::unique_ptr<fd_file_store> store = std::make_unique<fd_file_store>(nullptr, loop, &reports);
};

TEST_F(fd_file_store_cost_test, AnHttpFileAddedOrRemovedWritesWhatItChanges)
{
    const std::vector<std::size_t> held = {2048, 4096, 8192};
    std::vector<double> added_bytes, removed_bytes;
    std::size_t filled = 0;
    std::size_t next = 1u << 20;
    for (const std::size_t size : held) {
        for (; filled < size; ++filled)
            ASSERT_TRUE(store->addToFileStore(url(filled), file(filled)));
        // Right after a whole write, the log has room for far more than these changes: each writes its own.
        store->persistURILocationMapToFile();
        const std::size_t first = next;
        std::uint64_t before = store->bytes_written();
        const double added = seconds_of([&](std::size_t n) { store->addToFileStore(url(n), file(n)); }, next);
        added_bytes.push_back(static_cast<double>(store->bytes_written() - before) / (rounds * events));
        before = store->bytes_written();
        std::size_t removed = first;
        const double removal = seconds_of([&](std::size_t n) { store->removeDuplicateHTTPURL(url(n)); }, removed);
        removed_bytes.push_back(static_cast<double>(store->bytes_written() - before) / (rounds * events));
        std::printf("with %zu held: an HTTP file added %.3f ms, %.0f bytes; removed %.3f ms, %.0f bytes\n", size,
                    added * 1e3, added_bytes.back(), removal * 1e3, removed_bytes.back());
    }
    for (std::size_t step = 1; step < held.size(); ++step) {
        EXPECT_LT(added_bytes[step], 1.5 * added_bytes[step - 1]);
        EXPECT_LT(removed_bytes[step], 1.5 * removed_bytes[step - 1]);
    }
    EXPECT_LT(added_bytes.back(), 1024.0);
}

// A disk turned read-only fails every whole write, and each change would try one: a file added costs the same beside a
// few entries and beside many, as the writes are tried only now and then.
TEST_F(fd_file_store_cost_test, WhileTheMapCannotBeWrittenAFileAddedCostsTheSameBesideFewEntriesAndMany)
{
    const capturing_log quiet(log_tag::ozu_bcdgw, csw::logging::level::none);
    std::vector<std::unique_ptr<fd_file_store>> stores;
    for (const std::size_t size : {std::size_t{16}, std::size_t{8192}}) {
        stores.push_back(std::make_unique<fd_file_store>(nullptr, loop, &reports));
        for (std::size_t n = 0; n < size; ++n)
            ASSERT_TRUE(stores.back()->addToFileStore(url(n), file(n)));
    }
    csw::base::file::set_write_fault(VKOSAL_EROFS);
    for (const auto& each : stores)
        each->persistURILocationMapToFile();
    std::size_t next = 1u << 20;
    const auto adds = [&](fd_file_store& each) {
        const double start = thread_processor_seconds();
        for (int event = 0; event < events; ++event, ++next)
            each.addToFileStore(url(next), file(next));
        return thread_processor_seconds() - start;
    };
    const compared_costs costs = costs_within(
        2.0, 2e-3, [&] { return adds(*stores[0]); }, [&] { return adds(*stores[1]); });
    csw::base::file::set_write_fault(0);
    std::printf("%d files added to a failing map beside 8192 entries and beside 16: %.4f s against %.4f s\n", events,
                costs.larger, costs.smaller);
    EXPECT_TRUE(costs.within) << costs;
}

TEST_F(fd_file_store_cost_test, UpToItsBoundAndPastItAFileCostsAFewTimesItsOwnRecord)
{
    // The map is filled one file at a time to twice its stored bound, with short URLs and with URLs of 4 KiB; past
    // the bound, the entries that end first are left out of the file.
    for (const std::size_t url_bytes : {std::size_t{24}, std::size_t{4096}}) {
        SCOPED_TRACE(url_bytes);
        temp_storage apart;
        fd_file_store each(nullptr, loop, &reports);
        each.init();
        capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::error);
        expect_a_life_of_a_few_records(
            url_bytes < 1024 ? "short URLs" : "URLs of 4 KiB",
            [&](std::size_t number) {
                fd_file_info info = file(number);
                const std::string name = std::to_string(number);
                info.path = "news/" + std::string(url_bytes - std::min(url_bytes, 16 + name.size()), 'n') + "/f" + name;
                info.fdt_uri = info.path;
                info.last_modified.seconds = number;
                ASSERT_TRUE(each.addToFileStore("appA/1/" + info.path, info));
            },
            [&] { return each.bytes_written(); }, [&] { each.persistURILocationMapToFile(); });
        EXPECT_EQ(log.count("leaves out"), 1u) << "the life passed the map's bound";
    }
}

TEST_F(fd_file_store_cost_test, AnAppStorageFileAddedOrDeletedByItsLocationCostsNoWalkOfTheMaps)
{
    // One store for each size, timed in turn, so that what the machine does meanwhile falls on all of them.
    const std::vector<std::size_t> held = {2048, 4096, 8192};
    std::vector<std::unique_ptr<fd_file_store>> stores;
    for (const std::size_t size : held) {
        stores.push_back(std::make_unique<fd_file_store>(nullptr, loop, &reports));
        for (std::size_t n = 0; n < size; ++n) {
            ASSERT_TRUE(stores.back()->addToFileStore(url(n), file(n)));
            ASSERT_TRUE(stores.back()->addToFileStore(file(n)));
        }
    }
    std::vector<double> adds, deletes;
    std::size_t next = 1u << 20;
    // The adds and deletions leave each store as they found it: a try again times them beside the same, at one of
    // three tries.
    holds_at_one_of(3, [&] {
        adds.assign(held.size(), 1e9);
        deletes.assign(held.size(), 1e9);
        for (int round = 0; round < 2 * rounds; ++round) {
            for (std::size_t index = 0; index < held.size(); ++index) {
                fd_file_store& each = *stores[index];
                const std::size_t first = next;
                double start = thread_processor_seconds();
                for (int event = 0; event < events; ++event)
                    each.addToFileStore(file(next++));
                adds[index] = std::min(adds[index], (thread_processor_seconds() - start) / events);
                start = thread_processor_seconds();
                for (std::size_t n = first; n < next; ++n)
                    each.DDF_deleteFileFromLocation(file(n).path, "appA", 0);
                deletes[index] = std::min(deletes[index], (thread_processor_seconds() - start) / events);
                EXPECT_EQ(each.location_map().size(), held[index]);
            }
        }
        return flat(adds) && flat(deletes);
    });
    expect_flat("an app storage file added", held, adds);
    expect_flat("an app storage file deleted by its location", held, deletes);
}

TEST_F(fd_file_store_cost_test, TheCleanUpCostsWhatItDeletes)
{
    // Every entry held has expired; the clean-up takes them ten a job. Each size is timed thrice, in turn. The files
    // have names of their own, or all one name in folders of their own, as the segments of many services do.
    const std::vector<std::size_t> held = {1024, 2048, 4096};
    for (const bool one_name : {false, true}) {
        SCOPED_TRACE(one_name ? "one name in many folders" : "names of their own");
        const auto shaped = [one_name](std::size_t number) {
            fd_file_info info = file(number);
            if (one_name)
                info.location = csw::base::file::map_path("FDRoot/" + std::to_string(number) + "/index.html",
                                                          csw::base::file::MOUNT_INTERNAL);
            return info;
        };
        expect_cleanup_flat(held, shaped);
    }
}

void fd_file_store_cost_test::expect_cleanup_flat(const std::vector<std::size_t>& held,
                                                  const std::function<fd_file_info(std::size_t)>& shaped)
{
    std::vector<double> seconds, bytes(held.size(), 0);
    store.reset();
    std::size_t next = 0;
    // Each round on stores of their own: at one of three tries.
    holds_at_one_of(3, [&] {
        seconds.assign(held.size(), 1e9);
        for (int round = 0; round < 3; ++round) {
            for (std::size_t index = 0; index < held.size(); ++index) {
                fd_file_store each(nullptr, loop, &reports);
                each.init();
                for (std::size_t n = 0; n < held[index]; ++n, ++next) {
                    EXPECT_TRUE(each.addToFileStore(url(next), shaped(next)));
                    EXPECT_TRUE(each.addToFileStore(shaped(next)));
                }
                each.persistURILocationMapToFile();
                const std::uint64_t before = each.bytes_written();
                const double start = thread_processor_seconds();
                clock.advance(120s);
                const double per_entry = (thread_processor_seconds() - start) / (2 * held[index]);
                seconds[index] = std::min(seconds[index], per_entry);
                bytes[index] = static_cast<double>(each.bytes_written() - before) / held[index];
                EXPECT_TRUE(each.getURILocationMap().empty());
                EXPECT_EQ(each.location_map().size(), 0u);
            }
        }
        return flat(seconds);
    });
    expect_flat("a deletion of the clean-up", held, seconds);
    for (std::size_t index = 0; index < held.size(); ++index)
        std::printf("bytes written for each HTTP file that the clean-up deletes, %zu held: %.0f\n", held[index],
                    bytes[index]);
    for (std::size_t step = 1; step < held.size(); ++step)
        EXPECT_LT(bytes[step], 1.5 * bytes[step - 1]);
}

TEST_F(fd_file_store_cost_test, AStartLooksUpEachStoredFileInTheListedOnes)
{
    // A start beside L files that a table lists, each one found again below the root: the pass costs what it finds,
    // not what it finds times what is listed. One table lists 1024 files, the other those and 3072 more, which lie in
    // a folder of their own that is moved out of the root, untimed, for the smaller's starts; the two are timed in
    // turns, thrice each, and the least of each counts.
    const auto table_of = [](std::uint32_t size) {
        auto each = std::make_shared<met>(false);
        each->setFileDeliveryStorage(true);
        for (std::uint32_t number = 1; number <= size; ++number)
            each->add_element(file_of("appA", (number <= 1024 ? "news/f" : "more/f") + std::to_string(number) + ".txt",
                                      object(number, "m" + std::to_string(number)), 1));
        return std::make_shared<storage_manager>(each);
    };
    const auto fewer = table_of(1024);
    const auto more = table_of(4096);
    for (const element_info_entry& element : more->table()->elements())
        write_file(stored(element.storage_location), "content of " + element.paths.front());
    const std::string extra = stored("FDRoot/more");
    const std::string aside = storage.path("aside");
    const auto starts = [&](const csw::base::shared_ptr<storage_manager>& listing) {
        fd_file_store started(nullptr, loop, &reports);
        started.set_storage_manager_source([listing] { return listing; });
        const double begin = thread_processor_seconds();
        started.init();
        return thread_processor_seconds() - begin;
    };
    const auto moved = [](const std::string& from, const std::string& to) {
        EXPECT_EQ(std::rename(from.c_str(), to.c_str()), 0) << from << " to " << to;
    };
    // Four times the files: about four times the time, where a comparison with every listed file takes sixteen.
    const compared_costs costs = costs_within(
        6.0, 0.002,
        [&] {
            moved(extra, aside);
            const double seconds = starts(fewer);
            moved(aside, extra);
            return seconds;
        },
        [&] { return starts(more); });
    std::printf("a start beside 4096 listed files and beside 1024: %.1f ms against %.1f ms\n", costs.larger * 1e3,
                costs.smaller * 1e3);
    EXPECT_TRUE(costs.within) << costs;
    std::uint64_t bytes = 0;
    EXPECT_EQ(csw::base::file::size(stored("FDRoot/news/f1.txt"), &bytes), 0) << "a listed file stays";
    EXPECT_EQ(csw::base::file::size(stored("FDRoot/more/f4096.txt"), &bytes), 0) << "a listed file stays";
}

TEST_F(fd_file_store_cost_test, TheQuotaLeftIsKeptAsEntriesComeAndGo)
{
    params.setMaxUnnotifiedFileDownloadQuota(1000);
    ASSERT_TRUE(store->addToFileStore(url(1), file(1)));
    ASSERT_TRUE(store->addToFileStore(file(2)));
    EXPECT_EQ(store->getRemainingFileSizeQuota(), 980.0);
    // A new version replaces the size of the old.
    fd_file_info larger = file(1);
    larger.file_size = 500;
    ASSERT_TRUE(store->addToFileStore(url(1), larger));
    EXPECT_EQ(store->getRemainingFileSizeQuota(), 490.0);
    store->removeDuplicateHTTPURL(url(1));
    EXPECT_EQ(store->getRemainingFileSizeQuota(), 990.0);
    EXPECT_EQ(store->DDF_deleteFileFromLocation(file(2).path, "appA", 0), 1u);
    EXPECT_EQ(store->getRemainingFileSizeQuota(), 1000.0);
}

} // namespace
} // namespace ozu::test
