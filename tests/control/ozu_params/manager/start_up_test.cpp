/*
 * Checks what the parameters hold after a start and after later updates. A test writes parameter
 * files into the internal folder, or leaves them out, calls start() or restart(), and then asks
 * the accessors, the log or the sent packets. Values lie over each other in layers: a default
 * holds until the provisioning file gives a value, and the configuration wins over both. One test
 * lets a second thread read while the updates run.
 */
#include "tests/control/ozu_params/manager/params_on_files.h"
#include "tests/support/main/source_tree.h"

#include <atomic>
#include <cstdio>
#include <thread>

namespace ozu::test {
namespace {

using start_up = params_on_files;

std::string time_to_live(const std::string& duration)
{
    return element("StorageFileDelivery", element("MaxFileDeliveryTTL", duration));
}

// A carrier manager whose parse fails, to show what a start and a later update do then; its other
// calls come from the null implementation.
struct failing_carrier_manager : OzuCarrierConfigManager_nullImplementation
{
    int processCarrierConfigFile(const std::string&, int) override { return 0; }
    ParameterFileParseResult parseCarrierConfigFile(const std::string&) override { return PARAMETER_FILE_PARSE_FAIL; }
};

TEST_F(start_up, without_files_the_defaults_hold_and_the_sim_is_saved)
{
    // The first text is the SIM's PLMN, the second that of the cell. 00101 splits into MCC 001 and
    // MNC 01, kept as the numbers 1 and 1; 23415 splits into 234 and 15.
    ASSERT_TRUE(start("00101", "23415"));
    EXPECT_EQ(OzuParamsManagerImpl::getOrCreateInstance(), &*params);
    EXPECT_EQ(params->getOZIPort(), 5008u);
    EXPECT_EQ(params->getFECProcessingMaxMemorySize(), 6815744u);
    EXPECT_EQ(params->getHTTPClientTimeout(), 30000u);
    EXPECT_EQ(params->getMaxUnnotifiedFileDownloadQuota(), 10737418240u);
    EXPECT_EQ(params->getProvisioningFileParseResult(), PARAMETER_FILE_NOT_FOUND);
    EXPECT_EQ(params->getConfigFileParseResult(), PARAMETER_FILE_NOT_FOUND);
    EXPECT_EQ(params->getConfigFilePath(), internal("config_params.xml"));
    EXPECT_EQ(packets.payloads(13, 2).at(0).substr(13), internal("provisioning_params.xml"));

    // A new object that has not been started, so what it answers comes from the lists that the
    // first one saved.
    params.emplace();
    EXPECT_EQ(operating_plmns(), (plmn_list{{1, 1}}));
    EXPECT_EQ(params->getCurrentCellPLMN(), (PLMNData{234, 15}));
}

TEST_F(start_up, the_samples_work_together)
{
    for (const std::string name : {"provisioning_params.xml", "config_params.xml", "debug_params.xml", "loglevels.xml"})
        write_file(internal(name), read_file(source_path("examples/" + name)));
    ASSERT_TRUE(start());
    EXPECT_EQ(log.count("File is parsed correctly:"), 3u);
    EXPECT_TRUE(params->isProvisioningFileParseSuccess());
    EXPECT_TRUE(params->getHttpFileDeliveryPresent());
}

TEST_F(start_up, every_file_reaches_the_accessors_and_the_configuration_wins)
{
    write_provisioning("<System><PRYLSocketInterfacePort startingPortNumber='6000'/></System>"
                       "<Config><DeviceType ClassID='Tablet'/></Config>" +
                       element("FileDownload", time_to_live("PT1H")));
    // The lifetime is 60 s here and 3600 s in the provisioning file, so the accessor shows which
    // of the two wins. The log levels are given twice in the same way, 1 in the debug file and 7
    // in loglevels.xml.
    write_config(element("Unicast", element("HTTPClientTimeout", "PT5S")) + carrier_section({}, time_to_live("PT1M")));
    write_debug(element("LogLevels", "ozu_sd=1") + element("TimeFetchPeriodicity", "P1D") +
                element("OZUStateChangeTimer", "12"));
    write_debug(element("LogLevels", "ozu_sd=7"), "loglevels.xml");
    ASSERT_TRUE(start());

    EXPECT_EQ(params->getOZIPort(), 6000u);
    EXPECT_EQ(params->getDeviceType(), "Tablet");
    EXPECT_EQ(params->getVersion(), 2.5);
    EXPECT_EQ(params->getHTTPClientTimeout(), 5000u);
    EXPECT_EQ(params->getMaxFileDeliveryTTL(), 60);
    EXPECT_EQ(params->getTimeFetchPeriodicity(), 86400u);
    EXPECT_EQ(params->getOZUStateChangeTimerValue(), 12u);
    EXPECT_EQ(params->getLogLevels(), "ozu_sd=7");

    // An update replaces the former configuration as a whole: with an empty one the timeout goes
    // back to its default, and the lifetime to the 3600 s of the provisioning file.
    update_config("");
    EXPECT_EQ(params->getHTTPClientTimeout(), 30000u);
    EXPECT_EQ(params->getMaxFileDeliveryTTL(), 3600);
}

TEST_F(start_up, the_stored_copies_stay_in_force_without_the_side_loaded_files)
{
    write_provisioning(element("FileDownload", time_to_live("PT1H")));
    write_config(element("Unicast", element("HTTPRetryAttempts", "2")));
    ASSERT_TRUE(start());
    update_config(element("Unicast", element("HTTPRetryAttempts", "3")));
    // With the file gone, the 3600 s below can only come from the stored copy.
    std::remove(internal("provisioning_params.xml").c_str());

    ASSERT_TRUE(start());
    EXPECT_EQ(params->getMaxFileDeliveryTTL(), 3600);
    EXPECT_EQ(params->getHTTPRetryAttempts(), 3);
    EXPECT_EQ(params->getProvisioningFileStorageStatus(), 9u);
    EXPECT_EQ(params->getConfigFileStorageStatus(), 9u);
}

TEST_F(start_up, bad_configuration_debug_and_plmn_files_do_not_stop_it)
{
    // Three kinds of fault: an element left open, a setting that is not known, and text that is no
    // XML. The log levels stand in a file of their own, so they are read although the debug file
    // fails.
    write_config("<Unicast>");
    write_debug("<NoSuchSetting/>");
    write_debug(element("LogLevels", "ozu_sd=7"), "loglevels.xml");
    write_file(internal("reliable_data_storage/ozu_plmn.xml"), "rubbish");
    ASSERT_TRUE(start());
    EXPECT_EQ(params->getConfigFileParseResult(), PARAMETER_FILE_PARSE_FAIL);
    EXPECT_EQ(params->getDebugFileParseResult(), PARAMETER_FILE_PARSE_FAIL);
    EXPECT_EQ(params->getLogLevels(), "ozu_sd=7");
}

TEST_F(start_up, a_carrier_file_that_fails_stops_it_with_the_defaults_in_place)
{
    write_config(element("Unicast", element("HTTPRetryAttempts", "3")));
    carrier = std::make_shared<failing_carrier_manager>();
    // The configuration itself gives 3, yet the accessor still answers the default 1 and no PLMN
    // file is written: a start that fails here applies nothing of what the configuration says.
    EXPECT_FALSE(start());
    EXPECT_FALSE(params->parseUpdatedCarrierConfigFile("file"));
    EXPECT_EQ(params->getHTTPRetryAttempts(), 1);
    EXPECT_FALSE(path_exists(internal("reliable_data_storage/ozu_plmn.xml")));

    // The same object recovers without a new start, once it has a carrier manager that does not
    // fail.
    params->setCarrierConfigManager(std::make_shared<OzuCarrierConfigManager_nullImplementation>());
    EXPECT_TRUE(params->parseUpdatedCarrierConfigFile("file"));
    EXPECT_EQ(params->getHTTPRetryAttempts(), 3);

    // Without a carrier manager the start succeeds, but a later update of the carrier file reports
    // failure.
    carrier = nullptr;
    EXPECT_TRUE(start());
    EXPECT_FALSE(params->parseUpdatedCarrierConfigFile("file"));
}

TEST_F(start_up, the_provisioning_report_tells_whether_a_carrier_section_lacks_the_sim)
{
    // The status is 1 only where a carrier section is present and does not list the SIM's PLMN,
    // here 1-1. A section with 1-2 or with no PLMN gives 1, while a file without such a section
    // gives 0.
    const std::pair<std::string, int> cases[] = {
        {"", 0}, {carrier_section({{1, 1}}), 0}, {carrier_section({{1, 2}}), 1}, {carrier_section({}), 1}};
    for (const auto& [body, status] : cases) {
        write_provisioning(body);
        ASSERT_TRUE(start());
        EXPECT_EQ(packets.payloads(15, 5).at(0).at(10), status) << body;
    }
}

TEST_F(start_up, the_dumps_show_the_values_in_force)
{
    write_provisioning(
        "<Config><PRYLServiceClass Name='c'><PRYLFileURIs Purpose='p'>u</PRYLFileURIs></PRYLServiceClass></Config>");
    write_config(carrier_section(
        {{1, 1}}, "<APNCapability><AccessPointName>ims</AccessPointName>"
                  "<NetworkCapability>4</NetworkCapability><ProfileIndex>2</ProfileIndex></APNCapability>"));
    write_debug(element("TuneAwayStreamingParams", element("ServiceID", "12") + element("Priority", "3")));
    ASSERT_TRUE(start());
    log.clear();
    params->printParams();

    std::string dump;
    // sizeof counts the seven characters of the prefix and the terminating null, 8 in all, which
    // also skips the blank after the prefix. The bars join the messages into one text, so an
    // excerpt can span several of them and check their order.
    for (const std::string& message : log.messages())
        dump += message.substr(sizeof "[DEBUG]") + '|';
    for (const char* excerpt : {
             "Config Parameters\n|HTTPRetryAttempts = 1|HTTPRetryPeriod = 60|",
             "|FileRepairThreshold = 0.75|FullFileRepairEnable = 0|",
             "|APNCapability map size:1|AccessPointName  : ims|NetworkCapability list size:1|NetworkCapability: 4|"
             "ProfileIndex: 2|excessSNRLevel = 0\n|",
             "|PLMN[ MCC=1  MNC=1 ]|APNCapability:|AccessPointName  : ims|NetworkCapability: 4|Provisioning "
             "Parameters\n|",
             "|RSSIPollingInterval = 2.56|Version = 2.5|",
             "|PRYLServiceClasses :|PRYLServiceClass = c|PRYLFileURI Purpose = p|PRYLFileURI = u|PLMN[ MCC=1  MNC=1 ]|"
             "\ntolkFullyQualifiedDomainName = \n|",
             "|TuneAwayStreamingPriority: Service ID: 12Priority: 3|",
         })
        EXPECT_NE(dump.find(excerpt), std::string::npos) << excerpt;

    // At the info level the dump writes nothing, so the one line expected comes from
    // printParseStatus(), which is given a status it has no case for.
    log.set_level(log_tag::ozu_mgr, csw::logging::level::info);
    log.clear();
    params->printParams();
    params->printParseStatus(3, "file");
    EXPECT_EQ(log.messages(), std::vector<std::string>{"[ERROR] default case"});
}

TEST_F(start_up, readers_never_see_the_middle_of_an_update)
{
    const auto config_with = [](const std::string& constraint, uint64_t mnc) {
        return element("CarrierNetworkParams", element("NetworkConstraintForADP", constraint) +
                                                   "<PLMN><MCC>1</MCC><MNC>1</MNC></PLMN><PLMN><MCC>2</MCC>" +
                                                   element("MNC", std::to_string(mnc)) + "</PLMN>");
    };
    const std::string one(100, 'a');
    const std::string other(200, 'b');
    write_config(config_with(one, 1));
    ASSERT_TRUE(start("00101", "11111"));
    log.set_level(log_tag::ozu_mgr, csw::logging::level::none);

    std::atomic<bool> done = false;
    std::thread reader([&] {
        while (!done && !HasFailure()) {
            const std::string constraint = params->getNetworkConstraintForADP();
            EXPECT_TRUE(constraint == one || constraint == other) << constraint;
            // Two networks at any moment: a list caught half filled, or with the former entries
            // still in it, would have another size.
            EXPECT_EQ(configured_plmns().size(), 2u);
            EXPECT_EQ(operating_plmns().size(), 2u);
            // Cuts the two labels out of the address. Both have to come from the same cell, so a
            // mixture such as mnc011.mcc222 fails.
            const std::string labels = params->serviceDiscoveryURI().substr(14, 13);
            EXPECT_TRUE(labels == "mnc011.mcc111" || labels == "mnc022.mcc222") << labels;
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 40; ++round) {
        update_config(config_with(round % 2 ? one : other, round));
        params->setCurrentCellPLMN(round % 2 ? "11111" : "22222");
    }
    // The reader uses the fixture and local variables, so it has to end before they go; a
    // std::thread destroyed while still joinable would also terminate the process.
    done = true;
    reader.join();
}

TEST_F(start_up, a_named_value_is_replaced_by_a_later_one)
{
    params.emplace();
    json_data_value value;
    EXPECT_FALSE(params->getNameValue("name", value));
    params->insertNameValue("name", 1);
    params->insertNameValue("name", 2);
    EXPECT_TRUE(params->getNameValue("name", value));
    EXPECT_EQ(std::get<int32_t>(value.get()), 2);
    EXPECT_EQ(log.count("Already exists"), 1u);
}

} // namespace
} // namespace ozu::test
