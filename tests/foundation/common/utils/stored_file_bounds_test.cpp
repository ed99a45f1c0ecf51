#include "foundation/common/csw/file.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/file_utils.h"
#include "tests/support/allocation/allocation_count.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/temp_storage.h"

#include <gmock/gmock.h>

#include <cstdint>
#include <vector>

using namespace csw::base;
using namespace ozu::test;

namespace {

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;

struct stored_file
{
    const char* name; ///< below the reliable storage, or the internal root for a plain file
    std::uint64_t bound;
    bool plain = false;
};

/// Every file that the system reads back at a start, with the bound that its reader gives (the values are written out
/// here, apart from the readers).
const std::vector<stored_file> stored_files = {
    {".guid", 1 * KiB, true},
    {".guid", 1 * KiB}, // its checked copy
    {"/app_data/app_table.dat", 16 + 67 * 256 * KiB},
    {"/ovhd/met.dat", 16 * MiB},
    {"FDRoot/URILocationMap_persist.dat", 16 * MiB},
    {"UsedFdPersistDir/app", 4 * MiB},
    {"reception_report_persistence/service_7.dat", 16 * MiB},
    {"file_repair_persistence/file_repair.dat", 8 + 16 * 65536},
    {"lifecycle/plan", 64},
    {"timeout_counter.txt", 64},
    {"fdt_table", 16 * MiB},
    {"unicast_response_cache", 4 * MiB},
    {"unicast/body", 64 * MiB},
    {"Config_params.xml", 4 * MiB},
    {"service_database", 64 * MiB},
    {"reception_report_persistence/service_ids.dat", 1 * MiB},
};

/// What a reader of the stored file sees of it.
struct reading
{
    bool ok;
    std::string data;
};

class stored_file_bounds : public testing::Test
{
protected:
    std::string plain_path(const stored_file& file) const { return storage.internal_root() + "/drv/" + file.name; }

    reading read(const stored_file& file) const
    {
        reading result{false, {}};
        if (file.plain)
            result.ok =
                ozu::ozu_utils::loadContentFromGivenFilePathInGivenString(plain_path(file), result.data, file.bound);
        else
            result.ok = items.retrieve(file.name, result.data, file.bound) == retrieve_result::ok;
        return result;
    }

    void store_valid(const stored_file& file) const
    {
        const std::string data = std::string("valid ") + file.name;
        if (file.plain)
            write_file(plain_path(file), data);
        else
            ASSERT_TRUE(items.store(file.name, data));
    }

    /// One byte more data than the bound, in a sparse file whose head is whole, so that only reading it would cost.
    void store_past_bound(const stored_file& file) const
    {
        if (file.plain) {
            ASSERT_EQ(file::truncate_file(plain_path(file), static_cast<std::int64_t>(file.bound + 1)), 0);
            return;
        }
        ASSERT_TRUE(items.store(file.name, "x"));
        const std::string path = reliable_data_storage::path_of(file.name);
        ASSERT_EQ(file::truncate_file(path, static_cast<std::int64_t>(head_bytes + file.bound + 1)), 0);
    }

    temp_storage storage;
    reliable_data_storage& items = reliable_data_storage::get_instance();
    /// The checksum line and the versions "2" and "2".
    const std::uint64_t head_bytes = 33 + 2 + 2;

public:
    stored_file_bounds() { items.set_versions("2", "2"); }
};

TEST_F(stored_file_bounds, each_file_past_its_bound_is_refused_with_one_line_before_it_is_read_and_the_rest_load)
{
    for (const stored_file& past : stored_files) {
        SCOPED_TRACE(past.name);
        for (const stored_file& file : stored_files)
            store_valid(file);
        store_past_bound(past);

        capturing_log log(ozu::log_tag::ozu_sd);
        start_measuring_blocks();
        const reading refused = read(past);
        const std::size_t largest = stop_measuring_blocks();
        EXPECT_FALSE(refused.ok);
        EXPECT_TRUE(refused.data.empty());
        // Nothing of the data is set aside: at most the head, the path and the line.
        EXPECT_LE(largest, reliable_data_storage::head_room + 1 * KiB);
        // One line says so; the others are the file layer's trace of the paths it mapped.
        EXPECT_EQ(log.count("may hold, and is not read"), 1u);
        EXPECT_THAT(log.lines(), testing::Each(testing::AnyOf(testing::HasSubstr("may hold, and is not read"),
                                                              testing::StartsWith("Get  MOunt point"))));

        for (const stored_file& file : stored_files) {
            if (&file == &past)
                continue;
            const reading other = read(file);
            EXPECT_TRUE(other.ok) << file.name;
            EXPECT_EQ(other.data, std::string("valid ") + file.name);
        }
    }
}

TEST_F(stored_file_bounds, a_file_at_its_bound_is_read)
{
    for (const stored_file& file : {stored_files[0], stored_files[6], stored_files[7]}) {
        SCOPED_TRACE(file.name);
        const std::string data(file.bound, 'b');
        if (file.plain)
            write_file(plain_path(file), data);
        else
            ASSERT_TRUE(items.store(file.name, data));
        EXPECT_EQ(read(file).data, data);
    }
}

} // namespace
