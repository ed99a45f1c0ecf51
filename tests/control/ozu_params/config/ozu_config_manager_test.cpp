/*
 * Runs the configuration manager on real files in a temporary storage and checks which file ends
 * up in force. A start prefers the kept copy in the reliable storage and turns to the side-loaded
 * file when that copy is missing, damaged or refused. An accepted file becomes the new kept copy,
 * and a refused update leaves both the values and the copy alone. Files are told apart by their
 * retry attempts, which `attempts()` reads after pushing the configuration to the parameters
 * manager. The log events show how a file was judged.
 */
#include "control/ozu_params/config/ozu_config_manager.h"
#include "control/ozu_params/config/unicast_fetch_holder.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/generic_dump.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "tests/support/foundation/capturing_binary_logger.h"
#include "tests/support/foundation/process_resources.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/main/source_tree.h"
#include "tests/support/ozu_params/fake_params_manager.h"

#include <gmock/gmock.h>

#include <filesystem>

namespace ozu {
namespace {

using csw::base::reliable_data_storage;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::Pair;

constexpr PLMNData sim{310, 410};
constexpr uint16_t config_packet = 15;
constexpr uint16_t dump_packet = 14;
constexpr uint8_t parsed = 1, not_parsed = 2, update_report = 6;
// After the version byte, the sub-packet id and the eight bytes of time.
constexpr std::size_t report_status_offset = 10;
// Ten bytes in front, one of type, four of version, two for the path's length and two for the
// message's own make 19. The size of the path has to be added.
constexpr std::size_t message_offset = 19; ///< Of a failed parse, after the path.

std::string element(const std::string& name, const std::string& content)
{
    return "<" + name + ">" + content + "</" + name + ">";
}

std::string document(const std::string& body)
{
    return "<PRYLConfigParams xmlns='urn:3gpp:norvane:PRYL:ConfigFile' Version='1.5'>\n" + body + "</PRYLConfigParams>";
}

std::string plmn(const std::string& mcc, const std::string& mnc)
{
    return element("PLMN", element("MCC", mcc) + element("MNC", mnc));
}

/// A file that is told from others by its retry attempts.
std::string file_with(int attempts, const std::string& plmns = plmn("310", "410"))
{
    // Sections are held to an order, as `System` after `Unicast` is refused further down, so a new
    // one cannot go just anywhere.
    return document(element("Unicast", element("HTTPRetryAttempts", std::to_string(attempts))) +
                    element("CarrierNetworkParams", plmns));
}

class config_manager : public testing::Test
{
protected:
    config_manager() { restart(); }

    void restart()
    {
        // Replaces the manager as a new process would, while the files on disk stay. The new
        // holder starts the fetch flag afresh, and the cleared log shows what happens from here
        // on.
        manager.emplace(OzuParamsManager::getConfigParams());
        manager->setUnicastFetchRequiredHolder(std::make_shared<OzuConfigManagerUnicastFetchHolder>());
        packets.clear();
    }

    std::string path(const std::string& name) const { return storage.internal_root() + "/drv/" + name; }
    void side_load(const std::string& text) { test::write_file(path("config_params.xml"), text); }
    int start(PLMNData card = sim) { return manager->initializeConfig(manager->getDefaultConfigValue(), card); }

    bool update(const std::string& text)
    {
        test::write_file(path("config.xml"), text);
        // Cleared before the processing, so that the events read afterwards belong to this update.
        packets.clear();
        return manager->processUpdatedConfigFile(path("config.xml"), sim);
    }

    // For bodies that must be accepted. The result is a copy, so a later update does not change
    // what a test already holds.
    PRYLConfigParams read(const std::string& body)
    {
        EXPECT_TRUE(update(document(body))) << body;
        return manager->getConfigParams();
    }

    int attempts()
    {
        // The getter below reads the parameters manager, so the configuration has to be pushed
        // there first. With no accepted file the result is the default, 1.
        EXPECT_TRUE(manager->copyConfigToParamsManager());
        return params.getHTTPRetryAttempts();
    }

    static std::string kept_copy()
    {
        std::string text;
        // The result is not looked at: with nothing stored, the text stays empty.
        reliable_data_storage::get_instance().retrieve("Config_params.xml", text, UINT64_MAX);
        return text;
    }

    std::vector<int> report_statuses() const
    {
        std::vector<int> statuses;
        // Status 0 stands for an accepted file and 1 for one refused over its networks. A failed
        // store adds a 1 after the 0.
        for (const std::string& report : packets.payloads(config_packet, update_report))
            statuses.push_back(report.at(report_status_offset));
        return statuses;
    }

    // Members are destroyed in reverse order, so the manager goes first, while the storage, the
    // parameters and the logger still exist.
    test::temp_storage storage;
    test::fake_params_manager params;
    test::capturing_binary_logger packets;
    std::optional<OzuConfigManager> manager;
};

TEST_F(config_manager, a_side_loaded_file_is_kept_and_the_kept_copy_wins_from_then_on)
{
    side_load(file_with(3));
    EXPECT_EQ(start(), 1);
    EXPECT_EQ(attempts(), 3);
    EXPECT_EQ(kept_copy(), file_with(3));
    EXPECT_FALSE(manager->isUnicastFetchRequired());
    EXPECT_THAT(packets.sub_packet_ids(config_packet), ElementsAre(parsed, update_report));
    EXPECT_THAT(packets.payloads(13, 2), ElementsAre(EndsWith("/drv/config_params.xml")));

    // This file differs from the first in its attempts, so the 3 after the restart can come from
    // nowhere but the kept copy. The missing event of packet 13 agrees, as it names the
    // side-loaded file when that one is used.
    side_load(file_with(4));
    restart();
    EXPECT_EQ(start(), 1);
    EXPECT_EQ(attempts(), 3);
    EXPECT_EQ(manager->getRFSConfigStatus(), 9u);
    EXPECT_THAT(packets.payloads(13, 2), IsEmpty());
    // The plain copy of the kept text is removed once it has been accepted.
    EXPECT_FALSE(test::path_exists(path("rfs_config.xml")));
}

TEST_F(config_manager, a_corrupt_kept_copy_is_deleted)
{
    const std::string kept = path("reliable_data_storage/Config_params.xml");
    // Changes the file behind the storage's back. One added space is enough for it to count as
    // damaged.
    const auto corrupt = [&] { test::write_file(kept, test::read_file(kept) + " "); };
    ASSERT_TRUE(update(file_with(3)));
    corrupt();
    restart();
    // 2 is also the result for an empty side-loaded file: there was nothing to use.
    EXPECT_EQ(start(), 2);
    EXPECT_FALSE(test::path_exists(kept));

    ASSERT_TRUE(update(file_with(3)));
    corrupt();
    // With this file at hand the same damage ends in a normal start, and the file takes the place
    // of the deleted copy.
    side_load(file_with(4));
    restart();
    EXPECT_EQ(start(), 1);
    EXPECT_EQ(attempts(), 4);
    EXPECT_EQ(manager->getRFSConfigStatus(), 4u);
    EXPECT_EQ(kept_copy(), file_with(4));
}

TEST_F(config_manager, a_kept_copy_that_cannot_be_used_gives_way_to_the_side_loaded_file)
{
    side_load(file_with(4));
    // Both texts are stored intact, so the storage hands them out and the refusal comes later: one
    // lists 310/260 instead of the SIM's 310/410, the other is not well-formed.
    for (const std::string& unusable : {file_with(3, plmn("310", "260")), std::string("<a>")}) {
        ASSERT_TRUE(reliable_data_storage::get_instance().store("Config_params.xml", unusable));
        restart();
        EXPECT_EQ(start(), 1);
        EXPECT_EQ(attempts(), 4);
        EXPECT_EQ(manager->getRFSConfigStatus(), 4u);
    }

    // The plain copy of a refused one stays. One that cannot be written counts as no kept copy.
    ASSERT_TRUE(std::filesystem::remove(path("rfs_config.xml")));
    ASSERT_TRUE(reliable_data_storage::get_instance().store("Config_params.xml", file_with(3)));
    // A file cannot be written over a directory, so making the plain copy fails although the kept
    // text itself would be accepted.
    std::filesystem::create_directory(path("rfs_config.xml"));
    restart();
    EXPECT_EQ(manager->initializeConfigFromRFS(sim), 2);
    EXPECT_EQ(manager->getRFSConfigStatus(), 9u);
    EXPECT_EQ(start(), 1);
    EXPECT_EQ(attempts(), 4);
}

TEST_F(config_manager, without_a_usable_file_a_fetch_is_required_until_an_update_is_accepted)
{
    // The number separates nothing to read, 2, from a file that was read and refused, 0. In both
    // cases the defaults are in force, nothing is kept and a fetch is asked for.
    const std::pair<std::string, int> starts[] = {{"", 2}, {"<a", 0}, {file_with(3, plmn("310", "260")), 0}};
    for (const auto& [text, result] : starts) {
        side_load(text);
        restart();
        EXPECT_EQ(start(), result) << text;
        EXPECT_TRUE(manager->isUnicastFetchRequired());
        EXPECT_EQ(attempts(), 1);
        EXPECT_EQ(kept_copy(), "");
    }
    EXPECT_FALSE(update("<a"));
    EXPECT_TRUE(manager->isUnicastFetchRequired());
    EXPECT_TRUE(update(file_with(2)));
    EXPECT_FALSE(manager->isUnicastFetchRequired());

    // The flag is kept in the holder, so without one the value set is lost and the answer is
    // false.
    manager->setUnicastFetchRequiredHolder(nullptr);
    manager->setUnicastFetchRequired(true);
    EXPECT_FALSE(manager->isUnicastFetchRequired());
}

TEST_F(config_manager, a_second_start_in_one_process_forgets_what_the_first_accepted)
{
    side_load(file_with(3));
    ASSERT_EQ(start(), 1);
    // As a change of carrier leaves it: no kept copy, and a side-loaded file for the other carrier.
    ASSERT_TRUE(reliable_data_storage::get_instance().remove("Config_params.xml"));
    // The same manager goes on here without `restart()`, so it still has the first file's values.
    // That file lists 310/410 and is refused for 311/480, and the attempts have to fall back to 1
    // instead of staying at 3.
    EXPECT_EQ(start({311, 480}), 0);
    EXPECT_EQ(attempts(), 1);
    EXPECT_TRUE(manager->isUnicastFetchRequired());
}

TEST_F(config_manager, a_file_must_list_the_sim_or_no_network_at_all)
{
    // Both codes have to match within one entry: 0310 reads as 310, but 310/260 next to 311/410
    // offers the two halves in different entries and is refused. A code of 1000 matches nothing,
    // yet a list made up of such entries still counts as a list and refuses the SIM, unlike an
    // empty one.
    const std::pair<std::string, bool> lists[] = {
        {"", true},
        {plmn("1000", "1") + plmn("1", "1") + plmn("0310", "410"), true},
        {plmn("310", "260") + plmn("311", "410"), false},
        {plmn("1000", "410") + plmn("310", "1000"), false},
    };
    for (const auto& [plmns, accepted] : lists) {
        SCOPED_TRACE(plmns);
        // An accepted file comes first, so that a refusal can be seen to leave its 2 in force and
        // in the kept copy.
        ASSERT_TRUE(update(file_with(2)));
        EXPECT_EQ(update(file_with(5, plmns)), accepted);
        EXPECT_THAT(report_statuses(), ElementsAre(accepted ? 0 : 1));
        EXPECT_EQ(attempts(), accepted ? 5 : 2);
        EXPECT_EQ(kept_copy(), accepted ? file_with(5, plmns) : file_with(2));
    }
}

TEST_F(config_manager, a_sim_is_accepted_by_a_list_that_names_it_or_by_no_list)
{
    EXPECT_TRUE(manager->isSIMPLMNAccepted(sim, {}));
    EXPECT_TRUE(manager->isSIMPLMNAccepted(sim, {{1, 1}, sim}));
    EXPECT_FALSE(manager->isSIMPLMNAccepted(sim, {{310, 260}}));
}

TEST_F(config_manager, a_failed_store_loses_neither_the_kept_copy_nor_the_acceptance)
{
    side_load(file_with(3));
    {
        // While this object lives, no file can grow past ten bytes, so the store fails. The start
        // still succeeds, because accepting a file does not depend on keeping it.
        const test::file_size_limit full_disk(10);
        EXPECT_EQ(start(), 1);
    }
    EXPECT_EQ(attempts(), 3);
    EXPECT_THAT(report_statuses(), ElementsAre(0, 1));

    ASSERT_TRUE(update(file_with(2)));
    EXPECT_FALSE(manager->storeConfigFileInRFS(path("missing.xml")));
    {
        const test::file_size_limit full_disk(10);
        // `update()` would have to write its file under the limit, so the side-loaded file written
        // earlier is processed directly. Its 3 comes into force while the kept copy still holds
        // the 2 in full, so a store must not spoil the old copy before the new one is complete.
        EXPECT_TRUE(manager->processUpdatedConfigFile(path("config_params.xml"), sim));
    }
    EXPECT_EQ(attempts(), 3);
    EXPECT_EQ(kept_copy(), file_with(2));
}

TEST_F(config_manager, an_invalid_file_is_reported_with_its_own_error_and_changes_nothing)
{
    // Puts one value into one section, so that the file has a single mistake.
    const auto in = [](const std::string& section, const std::string& name, const std::string& value) {
        return document(element(section, element(name, value)));
    };
    const std::string below = "value is less than minimum allowed", above = "value is greater than maximum allowed";
    const std::string unexpected = "unexpected element encountered";
    // Numbers are mostly just past a limit: attempts of 5 pass in other tests, 6 and 0 fail here.
    // NaN is reported as too small. In the first file the line is counted from 1 and the column
    // from 0. The last file ends inside a tag: a first line of 74 characters, opening tags of 9
    // and 19 and one digit make 103, and the closing tag would run to 123.
    const std::pair<std::string, std::string> files[] = {
        {document("<Unicast/>\n  <System/>"), "Exception at line 3 and column 2 Description: " + unexpected},
        {in("Unicast", "HTTPRetryAttempts", "6"), above},
        {in("Unicast", "HTTPRetryAttempts", "0"), below},
        {in("Unicast", "HTTPRetryPeriod", "60"), "invalid duration value"},
        {in("FileDownload", "FileRepairThreshold", "0.7"), below},
        {in("FileDownload", "FileRepairThreshold", "NaN"), below},
        {in("FileDownload", "FileRepairUriMaxLength", "999"), below},
        {in("FileDownload", "FileRepairUriMaxLength", "8191"), above},
        {in("Streaming", "DelayFactorForDriftMonitoring", "1.01"), above},
        {in("Streaming", "DelayFactorForDriftMonitoring", "NaN"), below},
        {in("Streaming", "EnableDASHUTCTiming", "yes"), "invalid boolean value"},
        {document("<SignalToNoiseRatioMapping Level3='27.5'/>"), above},
        {document("<SignalToNoiseRatioMapping Level0='NaN'/>"), below},
        {in("CarrierNetworkParams", "PLMN", "<MCC>310</MCC>"), "expected element not encountered"},
        {in("CarrierNetworkParams", "APNCapability", ""), "expected element not encountered"},
        {in("ServiceAnnouncement", "ServiceDiscoveryPerDevice", "<a xmlns=''/>"), unexpected},
        {in("ServiceAnnouncement", "ServiceDiscoveryPerDevice", element("ServiceDiscoveryWakeupDuration", "PT1M")),
         unexpected},
        {in("System", "SystemParamsExtension", "text"), "unexpected characters encountered"},
        {document("<System a='1'/>"), "unexpected attribute encountered"},
        {"<PRYLConfigParams xmlns='urn:3gpp:norvane:PRYL:ConfigFile'/>", "expected attribute not encountered"},
        {"<PRYLConfigParams xmlns='urn:3gpp:norvane:PRYL:ConfigFile' xmlns:p='urn:x' p:Version='1'/>",
         "expected attribute not encountered"},
        {"<PRYLConfigParams Version='1'/>", unexpected},
        {file_with(5).substr(0, 120), "unclosed token"},
    };
    ASSERT_TRUE(update(file_with(2)));
    for (const auto& [text, error] : files) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(update(text));
        // A file that cannot be parsed gets no update report, so the failure event stands alone.
        ASSERT_THAT(packets.sub_packet_ids(config_packet), ElementsAre(not_parsed));
        const std::string report = packets.payloads(config_packet, not_parsed).front();
        // One failure, with its place, and none of those before it.
        const std::string message = report.substr(message_offset + path("config.xml").size());
        EXPECT_THAT(message, testing::MatchesRegex("Exception at line [0-9]+ and column [0-9]+ Description: .*"));
        EXPECT_THAT(message, EndsWith(error));
        EXPECT_EQ(message.find("Exception at line "), message.rfind("Exception at line "));
    }
    EXPECT_EQ(attempts(), 2);
    EXPECT_EQ(kept_copy(), file_with(2));

    // An empty file is refused as well, but its message does not carry the parser's `Exception`
    // text.
    EXPECT_FALSE(update(""));
    EXPECT_THAT(packets.payloads(config_packet, not_parsed), ElementsAre(Not(HasSubstr("Exception"))));
}

TEST_F(config_manager, a_file_larger_than_a_document_may_be_is_refused_unread)
{
    ASSERT_TRUE(update(file_with(2)));
    // Sparse, so that only an attempt to read it would cost its size.
    test::write_file(path("config.xml"), file_with(3));
    // Grows the file to 64 GiB, against a limit of 4 MiB. `update()` is no use here, since it
    // would write the file anew.
    ASSERT_EQ(csw::base::file::truncate_file(path("config.xml"), std::int64_t{1} << 36), 0);
    packets.clear();
    EXPECT_FALSE(manager->processUpdatedConfigFile(path("config.xml"), sim));
    EXPECT_THAT(packets.payloads(config_packet, not_parsed), ElementsAre(EndsWith("larger than 4194304 bytes")));
    EXPECT_EQ(attempts(), 2);
    EXPECT_EQ(kept_copy(), file_with(2));
}

TEST_F(config_manager, every_element_reaches_its_own_value)
{
    // Many values are consecutive numbers from 101 up, so that two mixed-up elements show at once.
    // Others try a rule: the attempts of 9 inside an extension are skipped, the first of two
    // entries for access point `a` wins, blanks around a value are trimmed, and the sign of
    // -PT102S is dropped.
    const PRYLConfigParams config = read(R"(
        <System><ShutDownTimeThreshold>PT101S</ShutDownTimeThreshold><SystemParamsExtension/></System>
        <Unicast>
          <HTTPRetryAttempts>5</HTTPRetryAttempts>
          <HTTPRetryPeriod>-PT102S</HTTPRetryPeriod>
          <HTTPClientTimeout>PT103S</HTTPClientTimeout>
          <UnicastExtension><HTTPRetryAttempts a="1">9<b/></HTTPRetryAttempts></UnicastExtension>
        </Unicast>
        <Streaming>
          <SegmentProcDelayedBase>PT1.5S</SegmentProcDelayedBase>
          <TimeShiftedBufferDepth>PT104S</TimeShiftedBufferDepth>
          <SegmentPeriodicityForDriftMonitoring>105</SegmentPeriodicityForDriftMonitoring>
          <DelayFactorForDriftMonitoring>1</DelayFactorForDriftMonitoring>
          <EnableDASHUTCTiming> 0 </EnableDASHUTCTiming>
          <StreamingExtension/>
        </Streaming>
        <ServiceAnnouncement>
          <ServiceDiscoveryWakeupDuration>PT106S</ServiceDiscoveryWakeupDuration>
          <ServiceDiscoveryFileReceiveWaitTime>PT107S</ServiceDiscoveryFileReceiveWaitTime>
          <regionChangeServiceDiscoveryInterval>PT108S</regionChangeServiceDiscoveryInterval>
          <UnicastServiceDiscoveryWakeupDuration>PT109S</UnicastServiceDiscoveryWakeupDuration>
          <unicastSD_URI> http://a/b </unicastSD_URI>
          <ServiceDiscoveryNumberOfRetries>110</ServiceDiscoveryNumberOfRetries>
          <ServiceAnnouncementExtension>
            <refreshCleanupTimerForStreaming>PT111S</refreshCleanupTimerForStreaming>
            <refreshCleanupTimerForFD>PT112S</refreshCleanupTimerForFD>
            <ServiceAnnouncementExtension1/>
          </ServiceAnnouncementExtension>
        </ServiceAnnouncement>
        <FileDownload>
          <FileRepairThreshold>0.875</FileRepairThreshold>
          <FullFileRepairEnable>true</FullFileRepairEnable>
          <AdvanceWakeupForFiles>PT113S</AdvanceWakeupForFiles>
          <FileRepairUriMaxLength>1000</FileRepairUriMaxLength>
          <RegistrationValidity>PT114S</RegistrationValidity>
          <FileDeliveryTMGIActivationRetryTimeOut>PT115S</FileDeliveryTMGIActivationRetryTimeOut>
          <FileDeliveryOutOfServiceTMGIActivationRetryTimeOut>PT116S</FileDeliveryOutOfServiceTMGIActivationRetryTimeOut>
          <FileDownloadExtension/>
        </FileDownload>
        <SignalToNoiseRatioMapping Level0="27" Level3="-1" other="x"/>
        <CarrierNetworkParams>
          <NetworkConstraintForADP>WIFI</NetworkConstraintForADP>
          <RSSIPollingInterval>PT1M30.5S</RSSIPollingInterval>
          <UnicastFetchForDASH>2</UnicastFetchForDASH>
          <PLMN><MCC>310</MCC><MNC>410</MNC></PLMN>
          <PLMN><MCC>1000</MCC><MNC>1</MNC></PLMN>
          <PLMN><MCC>001</MCC><MNC>01</MNC></PLMN>
          <StorageFileDelivery><MaxFileDeliveryTTL>PT117S</MaxFileDeliveryTTL><StorageFileDeliveryExtension/></StorageFileDelivery>
          <APNCapability>
            <AccessPointName>a</AccessPointName>
            <NetworkCapability>7</NetworkCapability><NetworkCapability>4294967297</NetworkCapability>
            <ProfileIndex>3</ProfileIndex>
          </APNCapability>
          <APNCapability><AccessPointName>a</AccessPointName><ProfileIndex>4</ProfileIndex></APNCapability>
          <APNCapability><AccessPointName>b</AccessPointName><APNCapabilityExtension/></APNCapability>
          <CarrierNetworkParamsExtension/>
        </CarrierNetworkParams>
        <PRYLConfigParamsExtension/>)");
    ASSERT_TRUE(manager->copyConfigToParamsManager());

    EXPECT_EQ(params.getShutdownTimeThreshold(), 101u);
    EXPECT_EQ(params.getHTTPRetryAttempts(), 5);
    EXPECT_EQ(params.getHTTPRetryPeriod(), 102);
    // Milliseconds, like the segment base below. Fractions of a second are cut before the
    // conversion, so 1.5 s gives 1000 and not 1500.
    EXPECT_EQ(params.getHTTPClientTimeout(), 103000u);
    EXPECT_EQ(params.getSegmentProcDelayedBase(), 1000u);
    EXPECT_EQ(params.getTimeShiftedBufferDepth(), 104);
    EXPECT_EQ(params.getSegmentPeriodcityForDriftMonitoring(), 105u);
    EXPECT_EQ(params.getDelayFactorForDriftMonitoring(), 1);
    EXPECT_FALSE(params.getEnableDASHUTCTiming());
    EXPECT_EQ(params.getServiceDiscoveryWakeupDuration(), 106);
    EXPECT_EQ(params.getServiceDiscoveryFileReceiveWaitTime(), 107);
    EXPECT_EQ(params.getRegionChangeInterval(), 108u);
    EXPECT_EQ(params.getUnicastServiceDiscoveryWakeupDuration(), 109);
    EXPECT_EQ(params.getUnicastSDUri(), "http://a/b");
    EXPECT_EQ(params.getServiceDiscoveryNumberOfRetries(), 110u);
    EXPECT_EQ(params.getRefreshCleanupTimerForStreaming(), 111u);
    EXPECT_EQ(params.getRefreshCleanupTimerForFD(), 112u);
    EXPECT_EQ(params.getFileRepairThreshold(), 0.875);
    EXPECT_TRUE(params.getFullFileRepairEnable());
    EXPECT_EQ(params.getAdvanceWakeupForFiles(), 113);
    EXPECT_EQ(params.getFileRepairUriMaxLength(), 1000u);
    EXPECT_EQ(params.getRegistrationValidity(), 114);
    EXPECT_EQ(params.getFileDeliveryTMGIActivationRetryTimeOut(), 115);
    EXPECT_EQ(params.getFileDeliveryOOSTMGIActivationRetryTimeOut(), 116);
    EXPECT_EQ(params.getNetworkConstraintForADP(), "WIFI");
    EXPECT_EQ(params.getRSSIPollingInterval(), 90);
    EXPECT_EQ(params.getUnicastFetchForDASH(), 2u);
    EXPECT_EQ(params.getMaxFileDeliveryTTL(), 117);
    // The defaults are 0 to 4. Level0 becomes 27 and Level3 becomes -1, which gives 27 1 2 -1 4,
    // and the levels are then sorted.
    EXPECT_THAT(config._snrMappingLevels, ElementsAre(-1, 1, 2, 4, 27));
    // 001/01 is read as the numbers 1 and 1, and the entry with 1000 is left out.
    EXPECT_THAT(config._plmnList, ElementsAre(sim, PLMNData{1, 1}));
    // 4294967297 is 2 to the power of 32 plus 1 and arrives as 1. Entry `b` has nothing but its
    // name, hence no capabilities, false and -1.
    EXPECT_THAT(params.getAPNCapabilityMap(), ElementsAre(Pair("a", testing::FieldsAre(ElementsAre(7, 1), true, 3)),
                                                          Pair("b", testing::FieldsAre(IsEmpty(), false, -1))));

    // An update starts from the defaults, not from the file before it.
    const PRYLConfigParams bare = read("");
    EXPECT_EQ(bare._httpClientTimeout, 30000u);
    EXPECT_EQ(bare._regionChangeAnnouncementFileCaptureIntervalInSeconds, 180u);
    EXPECT_THAT(bare._snrMappingLevels, ElementsAre(0, 1, 2, 3, 4));
    // The file before had these three elements, so their flags have to go back to false.
    EXPECT_FALSE(bare._maxFileDeliveryTTL_present || bare._apnCapabilityMap_present || bare._plmnList_present);
}

TEST_F(config_manager, wake_up_durations_are_at_least_a_minute)
{
    const auto announcement = [&](const std::string& name, const std::string& value) {
        return read(element("ServiceAnnouncement", element(name, value)));
    };
    // The text, then the broadcast and the unicast result. Fractions are cut first: 59.9 s becomes
    // 59 and is raised to 60, and 0.5 s becomes 0. The two differ at zero, where broadcast is
    // raised to 60 and unicast stays 0.
    const std::tuple<const char*, int, int> durations[] = {
        {"PT0S", 60, 0}, {"PT0.5S", 60, 0}, {"PT30S", 60, 60}, {"PT59.9S", 60, 60}, {"PT61S", 61, 61}};
    for (const auto& [text, broadcast, unicast] : durations) {
        SCOPED_TRACE(text);
        EXPECT_EQ(announcement("ServiceDiscoveryWakeupDuration", text)._serviceDiscoveryWakeupDuration_inSeconds,
                  broadcast);
        EXPECT_EQ(announcement("UnicastServiceDiscoveryWakeupDuration", text)
                      ._unicastServiceDiscoveryWakeupDuration_inSeconds,
                  unicast);
    }
}

TEST_F(config_manager, a_device_type_takes_the_general_wake_up_duration_unless_it_has_its_own)
{
    // The entry without a `DeviceType` goes under an empty name, and its 30 s are raised to 60.
    // The foreign element `x:y` is skipped, whereas one without a namespace or from the document's
    // own is refused in the table of invalid files.
    const PRYLConfigParams config = read(R"(<ServiceAnnouncement>
        <ServiceDiscoveryWakeupDuration>PT2M</ServiceDiscoveryWakeupDuration>
        <ServiceDiscoveryPerDevice DeviceType="a"><x:y xmlns:x="urn:other"/></ServiceDiscoveryPerDevice>
        <ServiceDiscoveryPerDevice DeviceType="a" WakeupDuration="PT5M"/>
        <ServiceDiscoveryPerDevice DeviceType="b" WakeupDuration="PT15M" other="x"/>
        <ServiceDiscoveryPerDevice DeviceType="c" WakeupDuration="PT900S"/>
        <ServiceDiscoveryPerDevice WakeupDuration="PT30S"/>
    </ServiceAnnouncement>)");
    EXPECT_THAT(config._deviceTypeWakeupDurationMap,
                ElementsAre(Pair("", 60), Pair("a", 120), Pair("b", 120), Pair("c", 900)));
}

TEST_F(config_manager, milliseconds_stop_at_their_bound)
{
    // 50 days are 4,320,000,000 ms, more than 32 bits hold, and would wrap to 25,032,704. 25 days
    // are 2,160,000,000 ms, past the signed limit of 2,147,483,647. Both have to stop at one hour.
    const PRYLConfigParams config = read(element("Unicast", element("HTTPClientTimeout", "P50D")) +
                                         element("Streaming", element("SegmentProcDelayedBase", "P25D")));
    EXPECT_EQ(config._httpClientTimeout, 3600000u);
    EXPECT_EQ(config._segmentProcDelayedBase, 3600000u);
}

TEST_F(config_manager, the_text_and_version_of_a_file_are_logged_at_the_coordinated_time)
{
    // The source is set for the logging as a whole and not for this manager, so it is taken back
    // right after the update; otherwise later events would be stamped 258 too.
    csw::logging::set_time_source([] { return std::optional(csw::logging::time_stamp{258, 0}); });
    // Padded to 1005 bytes, so that the dump needs two full parts of 502 and a third with the last
    // character.
    const std::string text = document(std::string(1005 - document("").size(), ' '));
    EXPECT_TRUE(update(text));
    csw::logging::set_time_source(nullptr);

    // The length is passed because a literal alone would end at its first zero byte.
    const std::string at_258("\x02\x01\0\0\0\0\0\0", 8);
    const std::string head = std::string(2, '\0') + at_258;
    // After the time come the part's number, the number of parts and the part's length, low byte
    // first: 502 is 0x1F6, hence f6 01.
    EXPECT_THAT(packets.payloads(dump_packet, 0), ElementsAre(head + "\x01\x03\xf6\x01" + text.substr(0, 502),
                                                              head + "\x02\x03\xf6\x01" + text.substr(502, 502),
                                                              head + std::string("\x03\x03\x01\0>", 5)));
    // These 13 bytes are the eight of the time, the type 0 and the version 1.5 as a float.
    EXPECT_EQ(test::hex_of(packets.payloads(config_packet, parsed).at(0).substr(2, 13)),
              "02 01 00 00 00 00 00 00 00 00 00 c0 3f");
}

/// The values that the sample shows without a comment that they differ from the default.
auto shown_as_default(const PRYLConfigParams& c)
{
    // A field added to the configuration is not compared until it is listed here. The retries of
    // service discovery, the fetch for DASH and the like are left out because the test below takes
    // their defaults from the provisioning parameters.
    return std::make_tuple(
        c._shutdownTimeThreshold, c._httpRetryAttempts, c._httpRetryPeriod, c._httpClientTimeout,
        c._segmentProcDelayedBase, c._timeShiftedBufferDepth, c._segmentPeriodicityForDriftMonitoring,
        c._delayFactorForDriftMonitoring, c._enableDASHUTCTiming, c._serviceDiscoveryWakeupDuration_inSeconds,
        c._serviceDiscoveryFileReceiveWaitTime, c._regionChangeAnnouncementFileCaptureIntervalInSeconds,
        c._unicastServiceDiscoveryWakeupDuration_inSeconds, c._refreshCleanupTimerForStreaming,
        c._refreshCleanupTimerForFD, c._fileRepairThreshold, c._fullFileRepairEnable, c._advanceWakeupForFiles,
        c._fileRepairUriMaxLength, c._registrationValidity, c._fileDeliveryTMGIActivationRetryTimeOut,
        c._fileDeliveryOutOfServiceTMGIActivationRetryTimeOut, c._snrMappingLevels);
}

TEST_F(config_manager, the_sample_shows_the_defaults_and_is_accepted_on_the_test_network)
{
    side_load(test::read_file(test::source_path("examples/config_params.xml")));
    // The SIM is on 1/1 here, so the sample has to list that network or none at all.
    EXPECT_EQ(start({1, 1}), 1);
    // A reference to the manager's own values, so an update made after this line would change what
    // it shows.
    const PRYLConfigParams& sample = manager->getConfigParams();
    EXPECT_EQ(shown_as_default(sample), shown_as_default(OzuParamsManager::getConfigParams()));
    EXPECT_THAT(sample._deviceTypeWakeupDurationMap, ElementsAre(Pair("Tablet", 1800)));

    const PRYLProvisioningParams provisioned = OzuParamsManager::getDefaultProvisioningParams();
    const PRYLCarrierNetworkParams& carrier = provisioned._carrierNetworkParams;
    EXPECT_EQ(sample._serviceDiscoveryNumberOfRetries, provisioned._serviceDiscoveryNumberOfRetries);
    EXPECT_EQ(sample._networkConstraintForADP, carrier._networkConstraintForADP);
    EXPECT_EQ(sample._unicastFetchForDASH, carrier._unicastFetchForDASH);
    EXPECT_EQ(sample._maxFileDeliveryTTL, provisioned._maxFileDeliveryTTL);
    // `at()` throws without an entry named `default`, so the sample and the provisioning defaults
    // both need one.
    EXPECT_EQ(sample._apnCapabilityMap->at("default")._networkCapabilities,
              carrier._apnCapabilityMap->at("default")._networkCapabilities);
}

} // namespace
} // namespace ozu
