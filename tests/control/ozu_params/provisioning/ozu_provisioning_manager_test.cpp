/*
 * Runs provisioning documents through OzuProvisioningManager on a temporary storage root and
 * checks what comes out at each stage. A document is written to a file and parsed into a record
 * held by the caller; the manager's own values change when that record is handed to a setter, and
 * updateParamsManager then passes them on to the params manager. The fixture keeps one record and
 * one manager for a whole test, so a second file is parsed on top of what the first left behind. A
 * restart is imitated by constructing another manager on the same storage.
 */
#include "control/ozu_params/provisioning/ozu_provisioning_manager.h"
#include "foundation/common/csw/file.h"
#include "tests/support/foundation/capturing_binary_logger.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/ozu_params/fake_params_manager.h"

#include <gmock/gmock.h>

namespace ozu {
namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::FieldsAre;
using testing::IsEmpty;
using testing::Pair;
using testing::Pointee;

// Selects packets from the captured log: with the parsed type the payload is expected to end with
// the file's path, with not_parsed it ends with the reason for the refusal.
constexpr uint16_t config_packet = 15;
constexpr uint8_t parsed = 3, not_parsed = 4;

// The body begins on the second line of the text, because a newline follows the root tag. The
// error position expected for a repeated System depends on this.
std::string document(const std::string& body, const std::string& attributes = "Version='2.5beta'")
{
    return "<PRYLProvisioningParams xmlns='urn:3gpp:norvane:PRYL:ProvisioningFile-1' " + attributes + ">\n" + body +
           "</PRYLProvisioningParams>";
}

// Neighbouring fields carry different numbers, such as 103 and 104 for a port and its range, so a
// value that lands in the wrong field fails its comparison. Some entries are meant to come through
// changed or not at all: fractional durations, a PLMN with MCC 1000 and an APN without the
// extension element. HTTPFileDelivery spells its attribute portRange, while the other two ports
// use PortRange.
const std::string every_section = document(R"(
    <System>
      <FECProcessingMaxMemorySize>2000101</FECProcessingMaxMemorySize>
      <FileSystemWriteSpeed>40102</FileSystemWriteSpeed>
      <ScratchSpacePath>scratch</ScratchSpacePath>
      <PRYLSocketInterfacePort startingPortNumber="103" PortRange="104"/>
    </System>
    <Config>
      <PRYLServiceClass Name="one">
        <PRYLFileURIs Purpose="Config">http://a/c</PRYLFileURIs>
        <PRYLFileURIs Purpose="Bootstrap">http://a/b</PRYLFileURIs>
      </PRYLServiceClass>
      <PRYLServiceClass Name="two"><PRYLFileURIs Purpose="Other">http://a/o</PRYLFileURIs></PRYLServiceClass>
      <DeviceType ClassID="Tablet"/>
    </Config>
    <ServiceAnnouncement>
      <ServiceDiscoveryBootstrap>
        <BootstrapURI>http://b/</BootstrapURI>
        <BootstrapAccessPointName>apn</BootstrapAccessPointName>
        <BootstrapRetriesRandomPeriod>PT1M45S</BootstrapRetriesRandomPeriod>
      </ServiceDiscoveryBootstrap>
      <ServiceDiscoveryNumberOfRetries>6</ServiceDiscoveryNumberOfRetries>
    </ServiceAnnouncement>
    <FileDownload>
      <MaxUnnotifiedFileDownloadQuota>4294967295</MaxUnnotifiedFileDownloadQuota>
      <TMGIActivationTimeout>PT107S</TMGIActivationTimeout>
      <FileDeliveryParams><MetEntriesSizeCleanUpThreshold>108</MetEntriesSizeCleanUpThreshold></FileDeliveryParams>
      <HTTPFileDelivery startingPortNumber="109" portRange="110">
        <MaxNumberHTTPConnections>7</MaxNumberHTTPConnections>
      </HTTPFileDelivery>
      <StorageFileDelivery>
        <ExternalPath>card</ExternalPath><MaxFileDeliveryTTL>PT112S</MaxFileDeliveryTTL>
      </StorageFileDelivery>
    </FileDownload>
    <Streaming>
      <NumberOfConcurrentStreaming>8</NumberOfConcurrentStreaming>
      <StreamingTMGIActivationRetryTimeOut>PT114S</StreamingTMGIActivationRetryTimeOut>
      <SuppressReceptionTime>PT115.9S</SuppressReceptionTime>
      <TimeShiftBuffer>
        <MaxTimeShiftBufferDepth>PT116S</MaxTimeShiftBufferDepth>
        <TimeShiftBufferMarginSecond>PT117S</TimeShiftBufferMarginSecond>
        <TimeShiftBufferMarginPercentage>0.5</TimeShiftBufferMarginPercentage>
      </TimeShiftBuffer>
      <DASHStreamingPort startingPortNumber="118" PortRange="119"/>
    </Streaming>
    <CarrierNetworkParams>
      <NetworkConstraintForADP>WIFI</NetworkConstraintForADP>
      <RSSIPollingInterval>PT4.5S</RSSIPollingInterval>
      <UnicastFetchForDASH>2</UnicastFetchForDASH>
      <PLMN><MCC>999</MCC><MNC>999</MNC></PLMN>
      <PLMN><MCC>1000</MCC><MNC>1</MNC></PLMN>
      <PLMN><MCC>001</MCC><MNC>02</MNC></PLMN>
      <APNCapability>
        <AccessPointName>a</AccessPointName><NetworkCapability>7</NetworkCapability><ProfileIndex>3</ProfileIndex>
      </APNCapability>
      <APNCapability>
        <AccessPointName>b</AccessPointName><NetworkCapability>8</NetworkCapability><ProfileIndex>4</ProfileIndex>
        <APNCapabilityExtension/>
      </APNCapability>
      <allowCarrierChange>false</allowCarrierChange>
      <BootstrapOnGroupCallRegistration>false</BootstrapOnGroupCallRegistration>
    </CarrierNetworkParams>
    <PRYLProvisioningParamsExtension>
      <GroupCommunication><GroupCommunicationTuneAwayPriority>1</GroupCommunicationTuneAwayPriority></GroupCommunication>
    </PRYLProvisioningParamsExtension>)");

// Members are built in declaration order, and the order matters: the paths derive from storage,
// record is copied from defaults, and the manager looks for a stored copy on construction, so the
// temporary storage has to exist first.
class provisioning_manager : public testing::Test
{
protected:
    // Yields 1 when the document was taken into record and 0 when it was refused. The packets are
    // cleared first, so later expectations see those of this call; record is not reset, so values
    // from an earlier call remain.
    int process(const std::string& text)
    {
        test::write_file(path, text);
        packets.clear();
        return manager.processProvisioningFile(path, record);
    }

    test::temp_storage storage;
    test::capturing_binary_logger packets;
    const std::string path = storage.internal_root() + "/drv/provisioning_params.xml";
    const std::string stored_path = storage.internal_root() + "/drv/reliable_data_storage/Provisioning_params.xml";
    const PRYLProvisioningParams defaults = OzuParamsManager::getDefaultProvisioningParams();
    PRYLProvisioningParams record = defaults;
    OzuProvisioningManager manager{defaults};
};

TEST_F(provisioning_manager, every_element_reaches_its_own_value)
{
    ASSERT_EQ(process(every_section), 1);
    EXPECT_THAT(packets.payloads(config_packet, parsed), ElementsAre(EndsWith(path)));
    // Parsing fills record alone. The manager still has its default path, not "scratch", until
    // setProvisioningParams adopts the record.
    EXPECT_FALSE(manager.isScratchSpacePathSame(record));
    manager.setProvisioningParams(record);
    EXPECT_TRUE(manager.isScratchSpacePathSame(record));
    // The manager reports false here because no params manager has been created yet; the same call
    // succeeds once params exists.
    EXPECT_FALSE(manager.updateParamsManager());

    test::fake_params_manager params;
    ASSERT_TRUE(manager.updateParamsManager());
    EXPECT_EQ(params.getVersion(), 2.5);
    EXPECT_EQ(params.getFECProcessingMaxMemorySize(), 2000101u);
    EXPECT_EQ(params.getFileSystemWriteSpeed(), 40102u);
    EXPECT_EQ(params.getScratchSpacePath(), "scratch");
    EXPECT_EQ(params.getOZIPort(), 103u);
    EXPECT_EQ(params.getOZIPortRange(), 104u);
    EXPECT_THAT(params.getServiceClassList(),
                ElementsAre(Pointee(FieldsAre("one", ElementsAre(Pointee(FieldsAre("Config", "http://a/c")),
                                                                 Pointee(FieldsAre("Bootstrap", "http://a/b"))))),
                            Pointee(FieldsAre("two", testing::SizeIs(1)))));
    EXPECT_EQ(manager.getDeviceTypeClassId(), "Tablet");
    EXPECT_EQ(manager.getBootstrapURI(), "http://b/");
    EXPECT_EQ(params.getSDAccessPointName(), "apn");
    // Durations arrive as whole seconds: PT1M45S is 60 + 45 = 105. Fractions are cut off, not
    // rounded, so PT115.9S gives 115 and PT4.5S gives 4.
    EXPECT_EQ(params.getSDPRetriesRandomPeriod(), 105);
    EXPECT_EQ(params.getServiceDiscoveryNumberOfRetries(), 6u);
    EXPECT_EQ(params.getMaxUnnotifiedFileDownloadQuota(), 4294967295u);
    EXPECT_EQ(params.getTMGIActivationTimeout(), 107);
    EXPECT_EQ(params.getMetEntriesSizeCleanUpThreshold(), 108u);
    EXPECT_EQ(params.getStartingPortNumber(), 109u);
    EXPECT_EQ(params.getPortRange(), 110u);
    EXPECT_EQ(params.getMaxNumberHTTPConnections(), 7u);
    EXPECT_TRUE(params.isFileDeliveryStorageExternal());
    EXPECT_EQ(params.getExternalPath(), "card");
    EXPECT_EQ(params.getMaxFileDeliveryTTL(), 112);
    EXPECT_EQ(params.getNumberOfConcurrentStreaming(), 8u);
    EXPECT_EQ(params.getStreamingTMGIActivationRetryTimeOut(), 114);
    EXPECT_EQ(params.getSupressReceptionTime(), 115);
    EXPECT_EQ(params.getMaxTSBDepth(), 116);
    EXPECT_EQ(params.getTSBMarginSecond(), 117);
    EXPECT_EQ(params.getTSBMarginPercentage(), 0.5);
    EXPECT_EQ(params.getDASHStreamingPort(), 118u);
    EXPECT_EQ(params.getDASHStreamingPortRange(), 119u);
    EXPECT_EQ(params.getGroupCommunicationTuneAwayPriority(), 1u);
    EXPECT_EQ(params.getNetworkConstraintForADP(), "WIFI");
    EXPECT_EQ(params.getRSSIPollingInterval(), 4);
    EXPECT_EQ(params.getUnicastFetchForDASH(), 2u);
    EXPECT_FALSE(params.getAllowCarrierChange());
    EXPECT_FALSE(params.getBootstrapOnGroupCallRegistration());
    // ProfileIndex counts only together with APNCapabilityExtension: "a" has index 3 but no
    // extension and ends up with false and -1, while "b" has the extension and keeps its 4.
    EXPECT_THAT(params.getAPNCapabilityMap(), ElementsAre(Pair("a", FieldsAre(ElementsAre(7), false, -1)),
                                                          Pair("b", FieldsAre(ElementsAre(8), true, 4))));

    // The entry {5, 5} shows that getPLMNList replaces the list instead of appending to it. MCC
    // 1000 makes its PLMN drop out without failing the file, while 999/999 is kept. The text
    // 001/02 is read as the numbers 1 and 2.
    std::list<PLMNData> plmns{{5, 5}};
    manager.getPLMNList(plmns);
    EXPECT_THAT(plmns, ElementsAre(PLMNData{999, 999}, PLMNData{1, 2}));
    EXPECT_TRUE(manager.isPLMNInProvisioningPLMNList(1, 2));
    // Both numbers have to match within one entry: 1 occurs as an MCC and 999 as an MNC, but in
    // different PLMNs.
    EXPECT_FALSE(manager.isPLMNInProvisioningPLMNList(1, 999));
}

TEST_F(provisioning_manager, the_carrier_part_counts_as_provisioned_only_with_its_section)
{
    ASSERT_EQ(process(document("<FileDownload/>", "")), 1);
    // The version is not carried over when a file omits it: record held the default 1 and now has
    // 0.
    EXPECT_EQ(record._version, 0);
    EXPECT_EQ(record.getProvisioningParamsStatus(), 1);
    EXPECT_EQ(record.getCarrierParamsStatus(), 0);
    EXPECT_FALSE(record._httpFileDeliveryEnabled);

    // An empty carrier element is already enough to set the carrier status; the file before it set
    // the general status alone.
    ASSERT_EQ(process(document("<CarrierNetworkParams/>")), 1);
    EXPECT_EQ(record.getCarrierParamsStatus(), 1);
}

TEST_F(provisioning_manager, what_a_file_leaves_out_stays_as_it_was)
{
    ASSERT_EQ(process(every_section), 1);
    // Ports missing from an empty section keep 103 and 118 from the first file; they do not fall
    // back to the format's own defaults of 5008 and 4009. An empty Config likewise keeps both
    // service classes.
    ASSERT_EQ(process(document("<System/><Config/><Streaming/>")), 1);
    EXPECT_EQ(record._socketInterfacePort, 103u);
    EXPECT_EQ(record._dashStreamingPort, 118u);
    EXPECT_EQ(record._serviceClassList.size(), 2u);
    EXPECT_EQ(record._carrierNetworkParams._plmnList.size(), 2u);

    // But these elements speak even when they are empty.
    record._httpFileDeliveryEnabled = false;
    // With the flag forced to false beforehand, a true afterwards can come only from this parse.
    // The empty HTTPFileDelivery also replaces ports 109 and 110 of the first file with the
    // defaults 4600 and 10.
    ASSERT_EQ(process(document("<FileDownload><HTTPFileDelivery/><StorageFileDelivery/></FileDownload>"
                               "<CarrierNetworkParams/>")),
              1);
    EXPECT_TRUE(record._httpFileDeliveryEnabled);
    EXPECT_EQ(record._httpFileDeliveryPort, 4600u);
    EXPECT_EQ(record._httpFileDeliveryPortRange, 10u);
    EXPECT_FALSE(record._externalPath_present);
    // An empty carrier section treats its two collections differently: the PLMN list is emptied,
    // the APN map keeps "a" and "b".
    EXPECT_THAT(record._carrierNetworkParams._plmnList, IsEmpty());
    EXPECT_EQ(record._carrierNetworkParams._apnCapabilityMap.size(), 2u);
}

TEST_F(provisioning_manager, a_bad_file_is_reported_and_changes_nothing)
{
    const std::string system = "<System><ScratchSpacePath>x</ScratchSpacePath></System>\n";
    // Each document carries scratch path "x", so a partly applied file would show in record. The
    // reported column is the number of characters before the offending tag: one space precedes the
    // second System, hence column 1.
    const std::pair<std::string, std::string> files[] = {
        {document(system, "Version='abc'"), "Version abc is not correct"},
        {document(system, "Version=''"), "Version  is not correct"},
        {document(system + " <System/>"),
         "Exception at line 3 and column 1 Description: unexpected element encountered"},
    };
    for (const auto& [text, error] : files) {
        EXPECT_EQ(process(text), 0);
        EXPECT_THAT(packets.payloads(config_packet, not_parsed), ElementsAre(EndsWith(error)));
        EXPECT_TRUE(manager.isScratchSpacePathSame(record));
        EXPECT_EQ(record._version, 1);
    }
    EXPECT_EQ(process(""), 2);
    // A missing file gives 2, apart from the 0 of a refused document. This call does not clear the
    // packets, so the check after it covers the previous call too.
    EXPECT_EQ(manager.processProvisioningFile(path + ".missing", record), 2);
    EXPECT_THAT(packets.packets(), IsEmpty());
}

TEST_F(provisioning_manager, a_file_larger_than_a_document_may_be_is_refused_unread)
{
    // Sparse, so that only an attempt to read it would cost its size.
    test::write_file(path, every_section);
    // The file grows to 2^36 bytes, 64 GiB, against a limit of 4194304 bytes, which is 4 MiB. The
    // valid document at its start must not be picked up.
    ASSERT_EQ(csw::base::file::truncate_file(path, std::int64_t{1} << 36), 0);
    EXPECT_EQ(manager.processProvisioningFile(path, record), 0);
    EXPECT_THAT(packets.payloads(config_packet, not_parsed), ElementsAre(EndsWith("larger than 4194304 bytes")));
    EXPECT_TRUE(manager.isScratchSpacePathSame(record));
}

TEST_F(provisioning_manager, the_carrier_part_can_be_adopted_alone)
{
    ASSERT_EQ(process(every_section), 1);
    // Only the carrier values move from record to the manager: the version stays 1 although the
    // file says 2.5.
    manager.setCarrierNetworkParams(record);
    EXPECT_FALSE(manager.getAllowCarrierChange());
    EXPECT_EQ(manager.getVersion(), 1);
    EXPECT_EQ(manager.getScratchSpacePath(), defaults._scratchSpacePath);
}

TEST_F(provisioning_manager, the_stored_copy_is_in_force_at_the_next_start_unless_it_is_corrupt)
{
    test::write_file(path, every_section);
    ASSERT_TRUE(manager.storeProvisioningParamsInRFS(path));
    // A failed store leaves the earlier copy intact, as the read that follows confirms.
    EXPECT_FALSE(manager.storeProvisioningParamsInRFS(path + ".missing"));
    EXPECT_THAT(test::read_file(stored_path), EndsWith(every_section));

    const OzuProvisioningManager restarted(defaults);
    EXPECT_EQ(restarted.getScratchSpacePath(), "scratch");
    EXPECT_TRUE(restarted.isPLMNInProvisioningPLMNList(1, 2));
    EXPECT_EQ(restarted.getRFSProvisioningStatus(), 9u);
    EXPECT_THAT(packets.packets(), IsEmpty());

    // One appended space is enough for the copy to count as corrupt. The next manager then starts
    // from the defaults, reports status 0 and removes the file.
    test::write_file(stored_path, test::read_file(stored_path) + " ");
    const OzuProvisioningManager after_corruption(defaults);
    EXPECT_EQ(after_corruption.getScratchSpacePath(), defaults._scratchSpacePath);
    EXPECT_EQ(after_corruption.getRFSProvisioningStatus(), 0u);
    EXPECT_FALSE(test::path_exists(stored_path));
    // With the corrupt copy gone the status is 9 again, so 9 does not prove that a stored copy was
    // loaded.
    EXPECT_EQ(OzuProvisioningManager(defaults).getRFSProvisioningStatus(), 9u);
}

} // namespace
} // namespace ozu
