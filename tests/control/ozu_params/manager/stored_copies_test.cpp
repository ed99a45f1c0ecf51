#include "tests/control/ozu_params/manager/params_on_files.h"

namespace ozu::test {
namespace {

using stored_copies = params_on_files;

TEST_F(stored_copies, each_damaged_copy_is_named_once_at_the_error_level)
{
    write_provisioning(carrier_section({{1, 1}}));
    write_config("");
    ASSERT_TRUE(start());

    const struct
    {
        const char* name;
        const char* line;
    } copies[] = {
        {"Provisioning_params.xml", "The stored provisioning copy is damaged and is deleted: "},
        {"Config_params.xml", "The kept configuration copy is damaged and is deleted: "},
        {"ozu_plmn.xml", "The stored PLMN lists are damaged and are not used: "},
    };
    for (const auto& copy : copies) {
        SCOPED_TRACE(copy.name);
        const std::string path = internal(std::string("reliable_data_storage/") + copy.name);
        std::string bytes = read_file(path);
        bytes[bytes.size() / 2] ^= 0x04;
        write_file(path, bytes);

        log.set_level(log_tag::ozu_mgr, csw::logging::level::error);
        ASSERT_TRUE(restart());
        EXPECT_EQ(log.count(copy.line + path), 1u);
        EXPECT_EQ(log.count("damaged"), 1u);
    }
}

TEST_F(stored_copies, a_stored_copy_that_does_not_parse_is_named)
{
    ASSERT_TRUE(start());
    auto& storage_layer = csw::base::reliable_data_storage::get_instance();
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
