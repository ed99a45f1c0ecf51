/*
 * Damages, restamps or spoils the copies that a start leaves in the storage, then restarts and
 * counts what the log says of them. A start has to come first in each test, as it writes the
 * copies. The log is set to the error level before the restart, so a line that is counted was
 * written at that level. Two of the tests run over one table, which gives the wording to expect
 * and tells whether the stored versions matter.
 */
#include "tests/control/ozu_params/manager/params_on_files.h"
#include "tests/support/foundation/stored_layout.h"

#include <algorithm>

namespace ozu::test {
namespace {

using stored_copies = params_on_files;

/// Each stored copy, with the lines that tell of it damaged and of another major version, and whether it is read
/// whatever its stored versions.
const struct
{
    const char* name;
    const char* damaged;
    const char* other_major;
    bool any_version;
} copies[] = {
    {"Provisioning_params.xml", "The stored provisioning copy is damaged and is deleted: ",
     "The stored provisioning copy is of major version ", true},
    {"Config_params.xml", "The kept configuration copy is damaged and is deleted: ",
     "The kept configuration copy is of major version ", true},
    {"ozu_plmn.xml",
     "The stored PLMN lists are damaged and are not used: ", "The stored PLMN lists are of major version ", false},
};

TEST_F(stored_copies, each_damaged_copy_is_named_once_at_the_error_level)
{
    write_provisioning(carrier_section({{1, 1}}));
    write_config("");
    ASSERT_TRUE(start());

    for (const auto& copy : copies) {
        SCOPED_TRACE(copy.name);
        const std::string path = internal(std::string("reliable_data_storage/") + copy.name);
        std::string bytes = read_file(path);
        // Flips one bit in the middle and leaves the length as it was, so only a check of the
        // content can notice.
        bytes[bytes.size() / 2] ^= 0x04;
        write_file(path, bytes);

        log.set_level(log_tag::ozu_mgr, csw::logging::level::error);
        ASSERT_TRUE(restart());
        EXPECT_EQ(log.count(copy.damaged + path), 1u);
        // Only the copy damaged in this round may be reported; those of the rounds before must be
        // whole again or gone.
        EXPECT_EQ(log.count("damaged"), 1u);
    }
}

TEST_F(stored_copies, only_plmn_lists_of_another_major_version_are_named_and_deleted_and_every_other_copy_is_read)
{
    write_provisioning(carrier_section({{1, 1}}));
    write_config("");
    for (const auto& layout : stored_layouts) {
        for (const auto& copy : copies) {
            SCOPED_TRACE(std::string(copy.name) + " of versions " + layout.minor + " and " + layout.major);
            // Each pair begins with a new start, because the restart of the round before may have
            // deleted the PLMN lists.
            ASSERT_TRUE(start());
            const std::string path = internal(std::string("reliable_data_storage/") + copy.name);
            restamp_versions(copy.name, layout.minor, layout.major);

            log.set_level(log_tag::ozu_mgr, csw::logging::level::error);
            ASSERT_TRUE(restart());
            // True only for the PLMN lists, and for them only under a layout that is marked as
            // dropped.
            const bool dropped = layout.dropped && !copy.any_version;
            EXPECT_EQ(log.count(copy.other_major + std::string(layout.major)), dropped ? 1u : 0u);
            const auto lines = log.messages();
            // Counts the error lines that name the file whatever their wording, so a second
            // complaint in other words is caught as well.
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                    [&](const std::string& line) {
                                        return line.rfind("[ERROR]", 0) == 0 && line.find(path) != std::string::npos;
                                    }),
                      dropped ? 1 : 0)
                << "one line names it when it is dropped, else none";
        }
    }
}

TEST_F(stored_copies, a_stored_copy_that_does_not_parse_is_named)
{
    ASSERT_TRUE(start());
    auto& storage_layer = csw::base::reliable_data_storage::get_instance();
    // Stored through the storage itself, so the copies are whole and only their XML is at fault:
    // an element is left open.
    ASSERT_TRUE(storage_layer.store("Provisioning_params.xml", provisioning_document("<System>")));
    ASSERT_TRUE(storage_layer.store("Config_params.xml", config_document("<Unicast>")));

    log.set_level(log_tag::ozu_mgr, csw::logging::level::error);
    ASSERT_TRUE(restart());
    EXPECT_EQ(log.count("The stored provisioning copy cannot be read and is not used: " +
                        internal("reliable_data_storage/Provisioning_params.xml")),
              1u);
    EXPECT_EQ(log.count("The kept configuration copy cannot be read and is not used: " +
                        internal("reliable_data_storage/Config_params.xml")),
              1u);
}

} // namespace
} // namespace ozu::test
