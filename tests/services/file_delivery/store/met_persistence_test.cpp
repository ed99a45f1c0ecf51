#include "foundation/common/csw/record.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "tests/services/file_delivery/store/store_fixture.h"
#include "tests/support/foundation/capturing_binary_logger.h"
#include "tests/support/foundation/capturing_log.h"

namespace ozu::test {
namespace {

using csw::base::reliable_data_storage;
using csw::base::file::MOUNT_EXTERNAL;

constexpr char met_file[] = "FDRoot/ovhd/met.dat";
/// The one line, at the default level of errors, that tells of a damaged table.
constexpr char told_damaged[] = "The stored file element table FDRoot/ovhd/met.dat is damaged";

std::string stored_payload()
{
    std::string payload;
    EXPECT_EQ(reliable_data_storage::get_instance().retrieve(met_file, payload, UINT64_MAX),
              csw::base::retrieve_result::ok);
    return payload;
}

/// Stores `payload` as the table's file under the given versions.
void store_payload(const std::string& payload, const std::string& minor = "2", const std::string& major = "2")
{
    reliable_data_storage::get_instance().set_versions(minor, major);
    ASSERT_TRUE(reliable_data_storage::get_instance().store(met_file, payload));
    reliable_data_storage::get_instance().set_versions("2", "2");
}

using met_persistence_test = table_test;

TEST_F(met_persistence_test, AnEmptyTableIsTwentyFourBytes)
{
    table->setStorageUsage(5);
    table->persist_data();
    EXPECT_EQ(hex_of(stored_payload()), "01 00 00 00 00 00 00 00 05 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(restart()->getStorageUsage(), 5u);
}

TEST_F(met_persistence_test, AnElementIsWrittenFieldByField)
{
    add_element_params params = file_of("ab", "p", object(9), 3, DOWNLOAD_MODE_FOREGROUND, -1);
    params.storage_location = "L";
    params.content_type = "t";
    params.calculated_md5 = "m";
    params.cache_control.expires = 0x01020304;
    params.cache_control.max_stale = true;
    table->add_element(params);

    std::string eid;
    object(9).pack(eid);
    std::string expected;
    csw::base::record_writer(expected).u64(1).u64(3).u64(1).bytes(eid).u8(1).u8(0);
    csw::base::record_writer(expected).u64(1).bytes("L").u64(3).u16(1).u64(1).bytes("p");
    csw::base::record_writer(expected).i64(-1).u64(1).bytes("t").u64(1).bytes("m").u8(0).u8(1).u64(0x01020304);
    csw::base::record_writer(expected).u64(1).u32(2).bytes("ab").u16(1).u16(0);
    EXPECT_EQ(hex_of(stored_payload()), hex_of(expected));
}

TEST_F(met_persistence_test, ARestartRestoresTheTableAndItsMounts)
{
    const std::string sd_root = storage.add_mount("sdcard");
    add_with_file(file_of("appA", "a.txt", object(4, "m1", MOUNT_EXTERNAL, "sdcard"), 10));
    add_with_file(file_of("appB", "b.txt", object(7, "m2"), 20, DOWNLOAD_MODE_FOREGROUND, -1));
    table->associateTheGivenAPPWithGivenElement("b.txt", "appC", DOWNLOAD_MODE_BACKGROUND);
    table->updateFileStatusForGivenFile("b.txt", "appC", FILE_STATUS_DELETE);

    const auto restored = restart();
    const auto before = table->elements();
    const auto after = restored->elements();
    ASSERT_EQ(after.size(), 2u);
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].eid, before[i].eid);
        EXPECT_EQ(after[i].paths, before[i].paths);
        EXPECT_EQ(after[i].apps, before[i].apps);
        EXPECT_EQ(after[i].service_id, before[i].service_id);
        EXPECT_EQ(after[i]._mount_point, before[i]._mount_point);
        EXPECT_EQ(after[i]._mount_point_info, before[i]._mount_point_info);
    }
    EXPECT_EQ(restored->getStorageUsage(), 30u);
    EXPECT_EQ(restored->get_max_element_handle(), 7u);

    std::string location;
    EXPECT_TRUE(restored->delete_element("a.txt", location, "appA", true));
    EXPECT_FALSE(path_exists(csw::base::file::map_path("FDRoot/a.txt", MOUNT_EXTERNAL, "sdcard")));
}

TEST_F(met_persistence_test, TheDashTableWritesNothing)
{
    const auto dash = create_storage(STORAGE_KIND_DASH)->table();
    dash->add_element(file_of("appA", "a.txt", object(1)));
    EXPECT_FALSE(reliable_data_storage::get_instance().exists("DashRoot/ovhd/met.dat"));
    EXPECT_FALSE(dash->isFileDeliveryStorage());
}

struct damaged_file
{
    const char* name;
    std::string payload;
    const char* minor;
    const char* major;
};

class damaged_file_test : public met_persistence_test, public ::testing::WithParamInterface<damaged_file>
{};

TEST_P(damaged_file_test, IsDeletedAndTheTableStartsEmpty)
{
    table->add_element(file_of("appA", "a.txt", object(1)));
    std::string payload = stored_payload();
    const damaged_file& damage = GetParam();
    store_payload(damage.payload.empty() ? payload : damage.payload, damage.minor, damage.major);

    capturing_log log(log_tag::ozu_fdm, csw::logging::level::error);
    EXPECT_TRUE(restart()->elements().empty());
    EXPECT_FALSE(reliable_data_storage::get_instance().exists(met_file));
    EXPECT_EQ(log.count(told_damaged), 1u);
}

std::string payload_version_2()
{
    std::string payload;
    csw::base::record_writer(payload).u64(2).u64(0).u64(0);
    return payload;
}

/// An empty table followed by bytes that the load never comes to, one past the table's bound of 16 MiB.
std::string one_byte_past_the_bound()
{
    std::string payload;
    csw::base::record_writer(payload).u64(1).u64(0).u64(0);
    payload.resize((std::size_t{16} << 20) + 1, '\0');
    return payload;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(files, damaged_file_test, ::testing::Values(
    damaged_file{"MajorVersion3", {}, "2", "3"},
    damaged_file{"MinorVersion1", {}, "1", "2"},
    damaged_file{"MinorVersionNotANumber", {}, "x", "2"},
    damaged_file{"PayloadVersion2", payload_version_2(), "2", "2"},
    damaged_file{"OneBytePastItsBound", one_byte_past_the_bound(), "2", "2"}),
    [](const auto& test) { return test.param.name; });
// clang-format on

TEST_F(met_persistence_test, AFileWithAWrongMd5IsDeleted)
{
    table->add_element(file_of("appA", "a.txt", object(1)));
    const std::string path = reliable_data_storage::path_of(met_file);
    std::string bytes = read_file(path);
    bytes.back() ^= 1;
    write_file(path, bytes);

    capturing_log log(log_tag::ozu_fdm, csw::logging::level::error);
    EXPECT_TRUE(restart()->elements().empty());
    EXPECT_FALSE(reliable_data_storage::get_instance().exists(met_file));
    EXPECT_EQ(log.count(told_damaged), 1u);
}

TEST_F(met_persistence_test, ACutPayloadKeepsTheWholeElementsAndTheirUsage)
{
    table->add_element(file_of("appA", "a.txt", object(1), 10));
    table->add_element(file_of("appA", "b.txt", object(2), 20));
    std::string payload = stored_payload();
    store_payload(payload.substr(0, payload.size() - 3));

    capturing_log log(log_tag::ozu_fdm, csw::logging::level::error);
    const auto restored = restart();
    EXPECT_EQ(log.count(told_damaged), 1u);
    ASSERT_EQ(restored->elements().size(), 1u);
    EXPECT_EQ(restored->getStorageUsage(), 10u);
    EXPECT_FALSE(reliable_data_storage::get_instance().exists(met_file));
}

TEST_F(met_persistence_test, AnElementWhoseFileLiesOutsideItsStorageEndsTheLoad)
{
    const std::string victim = storage.path("victim.txt");
    const add_element_params escaping = [] {
        add_element_params params = file_of("appA", "b.txt", object(2), 20);
        params.storage_location = "FDRoot/../../../victim.txt";
        return params;
    }();
    const add_element_params unknown_mount =
        file_of("appA", "c.txt", object(3, "md5", static_cast<csw::base::file::mount_type>(9)), 30);
    for (const add_element_params& bad : {escaping, unknown_mount}) {
        SCOPED_TRACE(bad.path);
        write_file(victim, "not ours");
        table->add_element(file_of("appA", "a.txt", object(1), 10));
        table->add_element(bad);

        capturing_log log(log_tag::ozu_fdm);
        const auto restored = restart();
        ASSERT_EQ(restored->elements().size(), 1u);
        EXPECT_EQ(restored->getStorageUsage(), 10u);
        EXPECT_EQ(log.count("Failed to read an met table element") + log.count("lies outside its storage"), 1u);
        EXPECT_FALSE(reliable_data_storage::get_instance().exists(met_file));
        restored->delete_met_table("appA");
        EXPECT_TRUE(path_exists(victim));

        table->force_delete_of_element_whichMatches_GivenPath("a.txt", 1, "appA");
        table->force_delete_of_element_whichMatches_GivenPath(bad.path, 1, "appA");
    }
}

TEST_F(met_persistence_test, AHugeCountAllocatesNothingLarge)
{
    std::string payload;
    csw::base::record_writer(payload).u64(1).u64(0).u64(UINT64_MAX).u64(UINT64_MAX);
    store_payload(payload);
    EXPECT_TRUE(restart()->elements().empty());
}

TEST_F(met_persistence_test, AUsageGivenUpBeforeARestartIsNotGivenUpAgain)
{
    add_with_file(file_of("appA", "a.txt", object(1), 100, DOWNLOAD_MODE_FOREGROUND));
    add_with_file(file_of("appA", "b.txt", object(2), 50));
    std::string location;
    ASSERT_TRUE(table->delete_element("a.txt", location, "appA", false));

    const auto restored = restart();
    EXPECT_EQ(restored->getStorageUsage(), 50u);
    restored->deleteElementsIfNotUsedByApp();
    EXPECT_EQ(restored->getStorageUsage(), 50u);
}

} // namespace
} // namespace ozu::test
