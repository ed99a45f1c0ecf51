#include "tests/services/file_delivery/store/store_fixture.h"
#include "tests/support/foundation/copy_of_the_stores.h"
#include "tests/support/foundation/thread_time.h"

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

namespace ozu::test {
namespace {

using csw::base::reliable_data_storage;

constexpr char met_file[] = "FDRoot/ovhd/met.dat";

std::string stored_payload()
{
    std::string payload;
    EXPECT_EQ(reliable_data_storage::get_instance().retrieve(met_file, payload, UINT64_MAX),
              csw::base::retrieve_result::ok);
    return payload;
}

/// The files of one FDT instance: one object a file, for one app.
std::vector<add_element_params> instance_of(std::size_t files, const std::string& app = "app")
{
    std::vector<add_element_params> instance;
    for (std::size_t n = 0; n < files; ++n)
        instance.push_back(file_of(app, "http://example.com/f" + std::to_string(n), object(n + 1)));
    return instance;
}

/// One file asked for by as many apps.
std::vector<add_element_params> one_file_of_apps(std::size_t apps)
{
    std::vector<add_element_params> instance;
    for (std::size_t n = 0; n < apps; ++n)
        instance.push_back(file_of("app" + std::to_string(n), "http://example.com/f", object(1)));
    return instance;
}

using met_batch_test = table_test;

TEST_F(met_batch_test, EachChangeOutsideABatchIsWrittenAtOnce)
{
    for (const add_element_params& file : instance_of(3))
        table->add_element(file);
    EXPECT_EQ(table->writes(), 3u);
    EXPECT_EQ(restart()->elements().size(), 3u);
}

TEST_F(met_batch_test, ABatchWritesOnceWhatTheChangesOneByOneWouldHaveLeft)
{
    const struct
    {
        const char* what;
        std::vector<add_element_params> files;
    } cases[] = {{"an FDT instance of many files", instance_of(40)}, {"one file of many apps", one_file_of_apps(40)}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        temp_storage apart;
        auto one_by_one = create_storage(STORAGE_KIND_FILE_DELIVERY)->table();
        for (const add_element_params& file : each.files)
            one_by_one->add_element(file);
        // A start replays the log of changes and writes the table whole.
        restart();
        const std::string expected = stored_payload();

        temp_storage batched_storage;
        auto batched = create_storage(STORAGE_KIND_FILE_DELIVERY)->table();
        {
            const met_batch batch(batched.get());
            for (const add_element_params& file : each.files)
                batched->add_element(file);
            EXPECT_EQ(batched->writes(), 0u);
        }
        EXPECT_EQ(batched->writes(), 1u);
        restart();
        EXPECT_EQ(stored_payload(), expected);
    }
}

TEST_F(met_batch_test, NestedBatchesWriteOnceAtTheOutermostEndAndAnUnchangedOneNotAtAll)
{
    {
        const met_batch outer(table.get());
        {
            const met_batch inner(table.get());
            table->add_element(file_of("app", "a", object(1)));
        }
        EXPECT_EQ(table->writes(), 0u);
        table->add_element(file_of("app", "b", object(2)));
    }
    EXPECT_EQ(table->writes(), 1u);
    EXPECT_EQ(restart()->elements().size(), 2u);
    {
        const met_batch nothing(table.get());
        std::string location;
        EXPECT_FALSE(table->resolve_path("a", location, "other"));
    }
    EXPECT_EQ(table->writes(), 1u);
}

TEST_F(met_batch_test, AnotherThreadsChangeDuringABatchIsWrittenAtOnceWithTheBatchsSoFar)
{
    const met_batch batch(table.get());
    table->add_element(file_of("app", "a", object(1)));
    std::thread([&] {
        // A batch of its own is refused while this one is open: its change is written as it is made.
        const met_batch other(table.get());
        table->add_element(file_of("other", "b", object(2)));
        EXPECT_EQ(table->writes(), 1u);
    }).join();
    {
        // A start of its own reads a copy, since the table goes on: its load would begin a log over the table's.
        const copy_of_the_stores copy;
        EXPECT_EQ(restart()->elements().size(), 2u);
    }
    table->add_element(file_of("app", "c", object(3)));
    EXPECT_EQ(table->writes(), 1u);
}

TEST_F(met_batch_test, OneCallThatChangesManyElementsWritesOnce)
{
    for (std::uint32_t n = 1; n <= 5; ++n)
        table->add_element(file_of("app", "shared", object(n, "m" + std::to_string(n))));
    const std::size_t before = table->writes();
    EXPECT_TRUE(table->associateTheGivenAPPWithGivenElement("shared", "other", DOWNLOAD_MODE_FOREGROUND));
    table->updateFileStatusForGivenFile("shared", "other", FILE_STATUS_DELETE);
    EXPECT_EQ(table->writes(), before + 2);
    const auto restored = restart()->elements();
    ASSERT_EQ(restored.size(), 5u);
    for (const element_info_entry& element : restored)
        EXPECT_EQ(element.apps.at("other")._file_status, FILE_STATUS_DELETE);
}

// The lent copies of the pairs that one pool lost at a restart are stored in one record of what they change, whatever
// the table holds besides: a record a copy costs the pool's call, and the gateway's lock that it holds, a write each.
TEST_F(met_batch_test, TheLentCopiesThatAPoolLostAreStoredInOneRecord)
{
    constexpr std::uint32_t held = 2048;
    std::set<std::uint32_t> kept;
    {
        const met_batch batch(table.get());
        for (std::uint32_t handle = 1; handle <= held; ++handle) {
            add_element_params lent =
                file_of("app", "http://example.com/f" + std::to_string(handle),
                        object(handle, "md5", csw::base::file::MOUNT_DESCRIPTOR), 0, DOWNLOAD_MODE_BACKGROUND);
            lent.storage_location.clear();
            table->add_element(lent);
            if (handle % 128 != 0)
                kept.insert(handle);
        }
    }
    const std::size_t writes = table->writes();
    const std::uint64_t bytes = table->bytes_written();
    EXPECT_EQ(table->lent_copies_gone_but(1, kept, "app").size(), held / 128);
    EXPECT_EQ(table->writes(), writes + 1);
    // The table holds some 400 KB; each changed element takes a few hundred bytes of the record.
    EXPECT_LT(table->bytes_written() - bytes, 16 * 1024u);
    const auto restored = restart();
    for (std::uint32_t handle = 1; handle <= held; ++handle) {
        element_info_entry element;
        ASSERT_TRUE(restored->get_element("http://example.com/f" + std::to_string(handle), element));
        EXPECT_EQ(element.apps.at("app")._file_status,
                  kept.count(handle) != 0 ? FILE_STATUS_IN_USE : FILE_STATUS_PAIR_GONE)
            << handle;
    }
}

// What one FDT instance's files cost grows with their number, not its square.
TEST_F(met_batch_test, AnInstanceOfEightTimesTheFilesCostsWellUnderSixtyFourTimes)
{
    // One run, on a table of its own.
    const auto run = [](const std::vector<add_element_params>& instance) {
        temp_storage apart;
        auto batched = create_storage(STORAGE_KIND_FILE_DELIVERY)->table();
        const double start = thread_processor_seconds();
        {
            const met_batch batch(batched.get());
            for (const add_element_params& file : instance)
                batched->add_element(file);
        }
        return thread_processor_seconds() - start;
    };
    const auto few = instance_of(1000);
    const auto many = instance_of(8000);
    // Eight times the files: linear is eight times the cost, the square sixty-four; the limit lies between, with
    // room for the caches that a larger table outgrows. The least of three runs of each, timed in turns so that a
    // preemption weighs on neither, at one of three tries.
    const compared_costs costs = costs_within(
        24, 0, [&] { return run(few); }, [&] { return run(many); });
    EXPECT_TRUE(costs.within) << costs << ", for 8,000 files against 1,000";
}

} // namespace
} // namespace ozu::test
