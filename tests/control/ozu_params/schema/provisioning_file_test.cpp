/*
 * Checks the provisioning file format itself, from the text to the typed tree that
 * PRYLProvisioningParams_paggr.parse returns. One complete document serves several tests: it is
 * read value by value, altered by one edit at a time to probe the rules, and cut short at many
 * lengths. Other tests cover the defaults of an empty root and the wording of a refusal. The last
 * one goes further and sends the sample file through OzuProvisioningManager into a params manager,
 * comparing its answers before and after.
 */
#include "control/ozu_params/provisioning/ozu_provisioning_manager.h"
#include "control/ozu_params/schema/parse_failure.h"
#include "control/ozu_params/schema/provisioning_file.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/main/source_tree.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "tests/support/ozu_params/parameter_answers.h"
#include "tests/support/xml/verdict.h"

#include <gtest/gtest.h>

namespace ProvisioningFile_1 {
namespace {

using namespace xml::testing;

// Left without its closing bracket, so that a user can append attributes, ">" or "/>".
const std::string root_tag = "<PRYLProvisioningParams xmlns='urn:3gpp:norvane:PRYL:ProvisioningFile-1'";

/// Every element and attribute of the format.
const std::string complete = root_tag + R"( xmlns:x="urn:x" Version="2.5beta">
<System>
  <FECProcessingMaxMemorySize> +0042 </FECProcessingMaxMemorySize>
  <FileSystemWriteSpeed>4294967295</FileSystemWriteSpeed>
  <ScratchSpacePath> tmp/a </ScratchSpacePath>
  <PRYLSocketInterfacePort startingPortNumber="70000" PortRange="1" portRange="99"/>
  <SystemParamsExtension>
    <PRYLSocketInterfacePort startingPortNumber="none"/><x:a b="c">text<d xmlns=""/></x:a>
  </SystemParamsExtension>
</System>
<Config>
  <PRYLServiceClass Name="first">
    <PRYLFileURIs Purpose="Bootstrap"> http://a/b   c </PRYLFileURIs>
    <PRYLFileURIs Purpose="Config">http://a/d</PRYLFileURIs>
    <PRYLServiceClassExtension/>
  </PRYLServiceClass>
  <PRYLServiceClass Name="second"><PRYLFileURIs Purpose=""/></PRYLServiceClass>
  <DeviceType ClassID="Tablet"><DeviceTypeExtension/></DeviceType>
  <DeviceCapabilities><Features a="b">text<x:a/></Features><Features/></DeviceCapabilities>
  <ConfigParamaExtension/>
</Config>
<ServiceAnnouncement>
  <ServiceDiscoveryBootstrap>
    <BootstrapURI> http://boot </BootstrapURI>
    <BootstrapAccessPointName> sd </BootstrapAccessPointName>
    <BootstrapRetriesRandomPeriod>PT90M</BootstrapRetriesRandomPeriod>
    <ServiceDiscoveryBootstrapExtension/>
  </ServiceDiscoveryBootstrap>
  <ServiceDiscoveryNumberOfRetries>2</ServiceDiscoveryNumberOfRetries>
  <ServiceAnnouncementParamsExtension/>
</ServiceAnnouncement>
<FileDownload>
  <MaxUnnotifiedFileDownloadQuota>3</MaxUnnotifiedFileDownloadQuota>
  <TMGIActivationTimeout>PT4S</TMGIActivationTimeout>
  <FileDeliveryParams>
    <MetEntriesSizeCleanUpThreshold>100</MetEntriesSizeCleanUpThreshold>
    <FileDeliveryParamsExtensions/>
  </FileDeliveryParams>
  <HTTPFileDelivery startingPortNumber="4700" portRange="5" PortRange="99">
    <MaxNumberHTTPConnections>6</MaxNumberHTTPConnections>
    <HTTPFileDeliveryExtension/>
  </HTTPFileDelivery>
  <StorageFileDelivery>
    <ExternalPath>/card</ExternalPath>
    <MaxFileDeliveryTTL>-P1Y2M3DT4H5M6.5S</MaxFileDeliveryTTL>
    <StorageFileDeliveryExtension/>
  </StorageFileDelivery>
  <FIleDownloadParamsExtension/>
</FileDownload>
<Streaming>
  <NumberOfConcurrentStreaming>7</NumberOfConcurrentStreaming>
  <StreamingTMGIActivationRetryTimeOut>PT8S</StreamingTMGIActivationRetryTimeOut>
  <SuppressReceptionTime>PT9S</SuppressReceptionTime>
  <TimeShiftBuffer>
    <MaxTimeShiftBufferDepth>PT10S</MaxTimeShiftBufferDepth>
    <TimeShiftBufferMarginSecond>PT11S</TimeShiftBufferMarginSecond>
    <TimeShiftBufferMarginPercentage>1.25e-1</TimeShiftBufferMarginPercentage>
    <TimeShiftBufferExtension/>
  </TimeShiftBuffer>
  <DASHStreamingPort x:startingPortNumber="99" PortRange="0"/>
  <StreamingParamsExtension/>
</Streaming>
<CarrierNetworkParams>
  <NetworkConstraintForADP>ANY</NetworkConstraintForADP>
  <RSSIPollingInterval>PT12S</RSSIPollingInterval>
  <UnicastFetchForDASH>1</UnicastFetchForDASH>
  <PLMN><MCC>310</MCC><MNC>260</MNC></PLMN>
  <PLMN><MCC>001</MCC><MNC>02</MNC></PLMN>
  <APNCapability>
    <AccessPointName> ims </AccessPointName>
    <NetworkCapability>5</NetworkCapability><NetworkCapability>-2</NetworkCapability>
    <ProfileIndex>13</ProfileIndex>
    <APNCapabilityExtension/>
  </APNCapability>
  <APNCapability><AccessPointName>internet</AccessPointName></APNCapability>
  <allowCarrierChange>false</allowCarrierChange>
  <BootstrapOnGroupCallRegistration>1</BootstrapOnGroupCallRegistration>
</CarrierNetworkParams>
<PRYLProvisioningParamsExtension>
  <GroupCommunication>
    <GroupCommunicationTuneAwayPriority>14</GroupCommunicationTuneAwayPriority>
    <GroupCommunicationParamsExtension/>
  </GroupCommunication>
  <PRYLProvisioningParamsExtension1/>
</PRYLProvisioningParamsExtension>
</PRYLProvisioningParams>)";

// Besides plain values, the document holds near misses that must be accepted without taking
// effect, such as a port attribute in the wrong case or in a foreign namespace. Changing one of
// them in the shared text also affects the edits further down, which search for exact pieces of
// it.
TEST(provisioning_file, yields_every_value_with_lists_in_document_order)
{
    const auto file = PRYLProvisioningParams_paggr.parse(complete);
    EXPECT_EQ(file->Version(), "2.5beta");

    const System& system = file->System();
    // The text is " +0042 ": surrounding blanks, a plus sign and leading zeros are all allowed in
    // a number.
    EXPECT_EQ(system.FECProcessingMaxMemorySize(), 42u);
    EXPECT_EQ(system.FileSystemWriteSpeed(), 4294967295u);
    // The scratch path keeps its blanks, while the URI and access point values are trimmed. Code
    // that uses this path gets the text exactly as written.
    EXPECT_EQ(system.ScratchSpacePath(), " tmp/a ");
    // 70000 is above 65535, so the format does not limit a port to 16 bits; it is read as an
    // ordinary unsignedInt. The "none" inside SystemParamsExtension does no harm, because the
    // content of an extension is not checked against the port's type.
    EXPECT_EQ(system.PRYLSocketInterfacePort().startingPortNumber(), 70000u);
    // Attribute names are case-sensitive: this element reads PortRange="1" and passes over
    // portRange="99". HTTPFileDelivery is the reverse, taking portRange="5" and ignoring
    // PortRange="99".
    EXPECT_EQ(system.PRYLSocketInterfacePort().PortRange(), 1u);

    ASSERT_TRUE(file->Config_present());
    const auto& classes = file->Config()->PRYLServiceClass();
    ASSERT_EQ(classes.size(), 2u);
    ASSERT_EQ(classes[0].PRYLFileURIs().size(), 2u);
    EXPECT_EQ(std::string(classes[0].PRYLFileURIs()[0]), "http://a/b c");
    EXPECT_EQ(classes[0].PRYLFileURIs()[1].Purpose(), "Config");
    EXPECT_EQ(classes[1].Name(), "second");
    EXPECT_EQ(file->Config()->DeviceType().ClassID(), "Tablet");
    EXPECT_EQ(file->Config()->DeviceCapabilities()->Features().size(), 2u);

    const ServiceDiscoveryBootstrap& bootstrap = file->ServiceAnnouncement().ServiceDiscoveryBootstrap();
    EXPECT_EQ(bootstrap.BootstrapURI(), "http://boot");
    EXPECT_EQ(bootstrap.BootstrapAccessPointName(), "sd");
    // Duration fields are kept as written: PT90M stays 90 minutes and is not turned into one hour
    // and 30 minutes.
    EXPECT_EQ(bootstrap.BootstrapRetriesRandomPeriod().minutes(), 90u);
    EXPECT_EQ(file->ServiceAnnouncement().ServiceDiscoveryNumberOfRetries(), 2u);

    const FileDownload& download = file->FileDownload();
    EXPECT_EQ(download.MaxUnnotifiedFileDownloadQuota(), 3u);
    EXPECT_EQ(download.TMGIActivationTimeout().seconds(), 4);
    EXPECT_EQ(download.FileDeliveryParams().MetEntriesSizeCleanUpThreshold(), 100u);
    EXPECT_EQ(download.HTTPFileDelivery().startingPortNumber(), 4700u);
    EXPECT_EQ(download.HTTPFileDelivery().portRange(), 5u);
    EXPECT_EQ(download.HTTPFileDelivery().MaxNumberHTTPConnections(), 6u);
    EXPECT_EQ(download.StorageFileDelivery().ExternalPath(), "/card");
    // The arguments follow the text -P1Y2M3DT4H5M6.5S: the sign, then years, months, days, hours,
    // minutes and seconds. M means months before the T and minutes after it.
    EXPECT_EQ(download.StorageFileDelivery().MaxFileDeliveryTTL(), xml::duration(true, 1, 2, 3, 4, 5, 6.5));

    const Streaming& streaming = file->Streaming();
    EXPECT_EQ(streaming.NumberOfConcurrentStreaming(), 7u);
    EXPECT_EQ(streaming.StreamingTMGIActivationRetryTimeOut().seconds(), 8);
    EXPECT_EQ(streaming.SuppressReceptionTime().seconds(), 9);
    EXPECT_EQ(streaming.TimeShiftBuffer().MaxTimeShiftBufferDepth().seconds(), 10);
    EXPECT_EQ(streaming.TimeShiftBuffer().TimeShiftBufferMarginSecond().seconds(), 11);
    EXPECT_EQ(streaming.TimeShiftBuffer().TimeShiftBufferMarginPercentage(), 0.125);
    // The document writes x:startingPortNumber="99", which belongs to another namespace and is not
    // this attribute, so the default 4009 applies. The range of 0 was really given and is not
    // replaced by its default 10.
    EXPECT_EQ(streaming.DASHStreamingPort().startingPortNumber(), 4009u);
    EXPECT_EQ(streaming.DASHStreamingPort().PortRange(), 0u);

    // Config and CarrierNetworkParams are reached through a pointer-like result, so their presence
    // is asserted before they are dereferenced. System and the other sections return an object
    // directly.
    ASSERT_TRUE(file->CarrierNetworkParams_present());
    const CarrierNetworkParams& carrier = *file->CarrierNetworkParams();
    EXPECT_EQ(carrier.NetworkConstraintForADP(), "ANY");
    EXPECT_EQ(carrier.RSSIPollingInterval().seconds(), 12);
    EXPECT_EQ(carrier.UnicastFetchForDASH(), 1u);
    ASSERT_EQ(carrier.PLMN().size(), 2u);
    EXPECT_EQ(carrier.PLMN()[0].MCC(), 310u);
    EXPECT_EQ(carrier.PLMN()[1].MNC(), 2u);
    ASSERT_EQ(carrier.APNCapability().size(), 2u);
    EXPECT_EQ(carrier.APNCapability()[0].AccessPointName(), "ims");
    // NetworkCapability may repeat within one APN and may be negative; document order is kept.
    EXPECT_EQ(carrier.APNCapability()[0].NetworkCapability(), (std::vector<std::int64_t>{5, -2}));
    EXPECT_EQ(carrier.APNCapability()[0].ProfileIndex(), 13);
    EXPECT_TRUE(carrier.APNCapability()[0].APNCapabilityExtension_present());
    EXPECT_FALSE(carrier.APNCapability()[1].APNCapabilityExtension_present());
    // Presence is tested together with the value, because a bare false could not be told apart
    // from an element that was left out.
    EXPECT_TRUE(carrier.allowCarrierChange_present() && !carrier.allowCarrierChange());
    // The text is "1", which is as good as "true" for a boolean.
    EXPECT_TRUE(carrier.BootstrapOnGroupCallRegistration());

    EXPECT_EQ(file->PRYLProvisioningParamsExtension().GroupCommunication().GroupCommunicationTuneAwayPriority(), 14u);
}

// Absent sections can still be read: System() returns an object with the port defaults although
// System_present() is false. Code that must know whether a section was given has to ask the
// present method.
TEST(provisioning_file, an_empty_root_still_has_a_version_and_ports)
{
    const auto file = PRYLProvisioningParams_paggr.parse(root_tag + "/>");

    EXPECT_EQ(file->Version(), "0");
    EXPECT_FALSE(file->System_present() || file->Config_present() || file->CarrierNetworkParams_present());
    EXPECT_EQ(file->System().PRYLSocketInterfacePort().startingPortNumber(), 5008u);
    EXPECT_EQ(file->System().PRYLSocketInterfacePort().PortRange(), 10u);
    EXPECT_EQ(file->FileDownload().HTTPFileDelivery().startingPortNumber(), 4600u);
    EXPECT_EQ(file->FileDownload().HTTPFileDelivery().portRange(), 10u);
    EXPECT_EQ(file->Streaming().DASHStreamingPort().startingPortNumber(), 4009u);
    EXPECT_EQ(file->Streaming().DASHStreamingPort().PortRange(), 10u);
}

TEST(provisioning_file, is_checked_strictly)
{
    // Each row replaces a piece of the complete text and names the expected result. The first rows
    // show that sections have a fixed order, may not repeat and must be in the format's namespace.
    // The odd spelling FIleDownloadParamsExtension belongs to the format, so the regular spelling
    // is refused. Unknown attributes are tolerated on the root but not on System. The value rows
    // probe limits: 100 is accepted and 99 is not, 4294967296 is one more than 32 bits hold, and
    // P1H fails because hours need a T before them.
    const edit edits[] = {
        {"ProvisioningFile-1", "ProvisioningFile-2", unexpected_element},
        {"<Config>", "<Streaming/><Config>", unexpected_element},
        {"<Config>", "<System/><Config>", unexpected_element},
        {"<PLMN>", "<PLMN xmlns=''>", unexpected_element},
        {"<FIleDownload", "<FileDownload", unexpected_element},
        {"<allowCarrierChange>", "<PLMN/><allowCarrierChange>", unexpected_element},
        {"<MNC>260</MNC>", "", expected_element},
        {"<PRYLFileURIs Purpose=\"\"/>", "", expected_element},
        {"<Features a=\"b\">text<x:a/></Features><Features/>", "", expected_element},
        {"<MaxTimeShiftBufferDepth>PT10S</MaxTimeShiftBufferDepth>", "", expected_element},
        {"<AccessPointName>internet</AccessPointName>", "", expected_element},
        {" Name=", " x:Name=", expected_attribute},
        {"<PRYLServiceClass Name=\"second\"><PRYLFileURIs Purpose=\"\"/></PRYLServiceClass>", "<PRYLServiceClass/>",
         expected_element},
        {" Purpose=", " purpose=", expected_attribute},
        {" ClassID=", " ClassId=", expected_attribute},
        {" Version=", " a='b' Version=", accepted},
        {"<System>", "<System a='b'>", unexpected_attribute},
        {"<ConfigParamaExtension/>", "<ConfigParamaExtension a='b'/>", unexpected_attribute},
        {"<SystemParamsExtension>", "<SystemParamsExtension>text", unexpected_characters},
        {">100<", ">99<", "value is less than minimum allowed"},
        {" +0042 ", "-0", "invalid unsignedInt value"},
        {"4294967295", "4294967296", "invalid unsignedInt value"},
        {"70000", "", "invalid unsignedInt value"},
        {">310<", ">-1<", "invalid unsignedLong value"},
        {">13<", ">1.0<", "invalid integer value"},
        {"1.25e-1", "20%", "invalid double value"},
        {"PT90M", "P", "invalid duration value"},
        {"PT90M", "PT", "invalid duration value"},
        {"PT90M", "P1H", "invalid duration value"},
        {">false<", ">TRUE<", "invalid boolean value"},
    };
    // The edits do not add up: each starts again from the complete text, so the rows can be
    // reordered or removed freely.
    for (const edit& change : edits) {
        EXPECT_EQ(verdict(PRYLProvisioningParams_paggr, edited(complete, change.from, change.to)), change.outcome)
            << change.from << " -> " << change.to;
    }
}

TEST(provisioning_file, a_refusal_says_where_and_why)
{
    try {
        // System has to come before Config, which makes it the unexpected element here. Lines
        // count from one, while the column is the number of characters before the tag, two blanks
        // in this case.
        PRYLProvisioningParams_paggr.parse(root_tag + ">\n<Config/>\n  <System/></PRYLProvisioningParams>");
        // Reached only if parse accepts the text. An exception of another type is not caught below
        // and fails the test as well.
        FAIL() << "accepted";
    } catch (const xml::parser::schema& failure) {
        EXPECT_EQ(ozu::describe_parse_failure(failure),
                  "Exception at line 3 and column 2 Description: unexpected element encountered");
    }
}

TEST(provisioning_file, a_cut_off_or_foreign_text_is_refused)
{
    // The length stays below the full size, so each prefix lacks at least the last character of
    // the root's end tag and can never be well formed. Steps of 7 make the cuts fall inside names,
    // values and markup; the length is printed to find a failing one.
    for (size_t length = 0; length < complete.size(); length += 7)
        EXPECT_THROW(PRYLProvisioningParams_paggr.parse(complete.substr(0, length)), xml::parser::xml) << length;
    // Text that is not XML at all ends in the same exception type as a cut-off document.
    EXPECT_THROW(PRYLProvisioningParams_paggr.parse("{\"Version\": 1}"), xml::parser::xml);
}

// Guards the sample file against drifting away from the built-in defaults. A value changed on one
// side alone shows up as an extra or missing answer.
TEST(provisioning_file, the_sample_holds_the_defaults_and_its_marked_examples)
{
    // OzuProvisioningManager looks for a stored copy when it is constructed, so the temporary
    // storage has to be set up before that.
    const ozu::test::temp_storage storage;
    ozu::test::fake_params_manager params;
    // Taken before setProvisioningParams, as the baseline for the comparison at the end.
    const ozu::test::answers defaults = ozu::test::all_answers(params);

    // The record begins with the defaults, so anything the sample leaves out compares as
    // unchanged.
    ozu::PRYLProvisioningParams sample = ozu::OzuParamsManager::getDefaultProvisioningParams();
    ASSERT_TRUE(ozu::OzuProvisioningManager(sample).parseProvisioningFile(
        ozu::test::read_file(ozu::test::source_path("examples/provisioning_params.xml")), sample));
    params.setProvisioningParams(sample);

    // The result holds just the getters whose answer changed, so exactly these four may differ.
    // Giving the sample another value that is not a default means adding its getter here.
    // 1073741824 is 2^30.
    EXPECT_EQ(ozu::test::changed_answers(defaults, ozu::test::all_answers(params)),
              (ozu::test::answers{
                  {"getMaxUnnotifiedFileDownloadQuota", "1073741824"},
                  {"getProvisionedServiceDiscoveryBootstrapURI", "http://broadcast.example.com/bootstrap.multipart"},
                  {"getRSSIPollingInterval", "3"},
                  {"getSDAccessPointName", "internet"},
              }));
}

} // namespace
} // namespace ProvisioningFile_1
