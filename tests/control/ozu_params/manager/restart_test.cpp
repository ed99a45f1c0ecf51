// The parameters manager lives as long as the process, and the middleware may be started in it again, with another
// data path or with its storage emptied. Each start must find what a first start would.
#include "tests/control/ozu_params/manager/params_on_files.h"

#include <cstdio>
#include <cstring>

namespace ozu::test {
namespace {

using restart_in_one_process = params_on_files;

void empty_reliable_storage()
{
    ASSERT_TRUE(csw::base::reliable_data_storage::get_instance().remove("", /*is_folder=*/true));
}

std::string time_to_live(const std::string& duration)
{
    return element("FileDownload", element("StorageFileDelivery", element("MaxFileDeliveryTTL", duration)));
}

TEST_F(restart_in_one_process, debug_settings_of_a_removed_file_do_not_stay)
{
    write_debug(element("LogLevels", "ozu_sd=7") + element("OZUStateChangeTimer", "12"));
    ASSERT_TRUE(start());
    ASSERT_EQ(params->getLogLevels(), "ozu_sd=7");
    ASSERT_EQ(params->getOZUStateChangeTimerValue(), 12u);

    std::remove(internal("debug_params.xml").c_str());
    ASSERT_TRUE(restart());
    EXPECT_EQ(params->getDebugFileParseResult(), PARAMETER_FILE_NOT_FOUND);
    EXPECT_EQ(params->getLogLevels(), OzuParamsManager::getDebugParams()._logLevels);
    EXPECT_EQ(params->getOZUStateChangeTimerValue(), 5u);
}

TEST_F(restart_in_one_process, a_new_data_path_reads_its_own_files_and_stored_copies)
{
    write_debug(element("OZUStateChangeTimer", "12"));
    write_provisioning(time_to_live("PT1H"));
    ASSERT_TRUE(start());
    ASSERT_EQ(params->getMaxFileDeliveryTTL(), 3600);

    // The first path's files stay where they are; the second has a debug file, a stored provisioning copy and the
    // same networks, so that the start does not count as a change of carrier.
    const std::string networks = read_file(internal("reliable_data_storage/ozu_plmn.xml"));
    temp_storage moved;
    write_file(moved.internal_root() + "/drv/reliable_data_storage/ozu_plmn.xml", networks);
    csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
    write_file(moved.internal_root() + "/drv/debug_params.xml", debug_document(element("OZUStateChangeTimer", "20")));
    ASSERT_TRUE(csw::base::reliable_data_storage::get_instance().store("Provisioning_params.xml",
                                                                       provisioning_document(time_to_live("PT3H"))));
    ASSERT_TRUE(restart());
    EXPECT_EQ(params->getOZUStateChangeTimerValue(), 20u);
    EXPECT_EQ(params->getProvisioningFileParseResult(), PARAMETER_FILE_NOT_FOUND);
    EXPECT_EQ(params->getMaxFileDeliveryTTL(), 10800);
    EXPECT_EQ(params->getVersion(), 2.5);
    EXPECT_FALSE(log.contains(storage.internal_root()));
}

TEST_F(restart_in_one_process, provisioning_of_an_emptied_storage_returns_to_the_defaults)
{
    ASSERT_TRUE(start());
    ASSERT_EQ(params->getMaxFileDeliveryTTL(), 7200);

    write_provisioning("<System><PRYLSocketInterfacePort startingPortNumber='6000'/></System>" + time_to_live("PT1H") +
                       carrier_section({{1, 1}, {1, 2}}, element("allowCarrierChange", "false")));
    ASSERT_TRUE(restart());
    ASSERT_EQ(params->getMaxFileDeliveryTTL(), 3600);
    ASSERT_EQ(params->getOZIPort(), 6000u);
    ASSERT_FALSE(params->getAllowCarrierChange());
    ASSERT_EQ(configured_plmns(), (plmn_list{{1, 1}, {1, 2}}));

    // As the persistence-clear option and the carrier-change wipe leave it.
    std::remove(internal("provisioning_params.xml").c_str());
    empty_reliable_storage();
    ASSERT_TRUE(restart());
    EXPECT_EQ(params->getProvisioningFileParseResult(), PARAMETER_FILE_NOT_FOUND);
    EXPECT_EQ(params->getMaxFileDeliveryTTL(), 7200);
    EXPECT_EQ(params->getOZIPort(), 5008u);
    EXPECT_TRUE(params->getAllowCarrierChange());
    EXPECT_EQ(configured_plmns(), (plmn_list{{1, 1}}));
    EXPECT_EQ(operating_plmns(), (plmn_list{{1, 1}}));
    EXPECT_DOUBLE_EQ(params->getVersion(), PRYLProvisioningParams()._version);
}

TEST_F(restart_in_one_process, the_plmn_lists_are_those_stored_for_this_start)
{
    write_provisioning(carrier_section({{1, 1}, {1, 2}}));
    ASSERT_TRUE(start("00101", "00102"));
    ASSERT_EQ(operating_plmns(), (plmn_list{{1, 1}, {1, 2}}));

    // A start that fails before the lists are rebuilt shows what is stored, which is nothing now.
    empty_reliable_storage();
    write_provisioning("<System>");
    EXPECT_FALSE(restart());
    EXPECT_TRUE(operating_plmns().empty());
    EXPECT_EQ(params->getCurrentCellPLMN(), (PLMNData{0, 0}));
    EXPECT_EQ(configured_plmns(), (plmn_list{}));
}

TEST_F(restart_in_one_process, the_configuration_status_and_version_of_an_earlier_start_do_not_stay)
{
    constexpr uint16_t config_packet = 15;
    constexpr uint8_t not_parsed = 2;
    constexpr std::size_t version_offset = 11;

    write_file(internal("config_params.xml"),
               "<PRYLConfigParams xmlns='urn:3gpp:norvane:PRYL:ConfigFile' Version='3.5'/>");
    ASSERT_TRUE(start());
    ASSERT_EQ(params->getConfigFileParseResult(), PARAMETER_FILE_PARSE_SUCCESS);

    // A damaged kept copy marks the storage status.
    const std::string kept = internal("reliable_data_storage/Config_params.xml");
    write_file(kept, read_file(kept) + " ");
    ASSERT_TRUE(restart());
    ASSERT_EQ(params->getConfigFileStorageStatus(), OzuConfigManager::RFS_CONFIG_INVALID);

    // A start that fails before the configuration is read reports none, as a first start does.
    write_provisioning("<System>");
    EXPECT_FALSE(restart());
    EXPECT_EQ(params->getConfigFileStorageStatus(), 0u);

    // A file that does not parse reports no version, not that of the file before.
    std::remove(internal("provisioning_params.xml").c_str());
    empty_reliable_storage();
    write_file(internal("config_params.xml"), "<PRYLConfigParams");
    ASSERT_TRUE(restart());
    const std::vector<std::string> failures = packets.payloads(config_packet, not_parsed);
    ASSERT_EQ(failures.size(), 1u);
    float version = -1;
    std::memcpy(&version, failures[0].data() + version_offset, sizeof version);
    EXPECT_EQ(version, 0.0F);
}

} // namespace
} // namespace ozu::test
