/*
 * Reads a bundle of user services with two parsers: the Release 12 one and the main document,
 * which knows the extensions only up to Release 9. Shared templates check the common members on
 * both results, and a further test checks what Release 12 adds around the delimiters. The verdict
 * test edits the sample and compares how strictly each parser judges the change. Finally the
 * extension elements are parsed as roots, with a helper that builds their text from a year, a name
 * and the remaining content.
 */
#include "control/service_discovery/schema/user_service_description.h"
#include "generations.h"

namespace {

using namespace xml::testing;

const auto& release_12 = userServiceDescription_r12::bundleDescription_paggr;
const auto& main_document = userServiceDescription::bundleDescription_paggr;

// The first service fills in the members. The second holds near misses: serviceClass and
// inbandMetadata lack the prefix they need, group, PLMN and p-serviceArea have one they must not
// have, and schedule and appService stand after both delimiters, where they are no longer read as
// members. The randomization elements occur in the first service and again in the bundle, with
// different numbers so that a mix-up shows.
const std::string sample = R"(<bundleDescription xmlns="urn:3GPP:metadata:2005:MBMS:userServiceDescription"
    xmlns:r7="urn:3GPP:metadata:2007:MBMS:userServiceDescription"
    xmlns:r8="urn:3GPP:metadata:2008:MBMS:userServiceDescription"
    xmlns:r9="urn:3GPP:metadata:2009:MBMS:userServiceDescription"
    xmlns:r12="urn:3GPP:metadata:2013:MBMS:userServiceDescription"
    xmlns:sv="urn:3gpp:metadata:2009:MBMS:schemaVersion"
    xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" fecDescriptionURI="http://a/fec">
  <userServiceDescription serviceId="urn:news" r7:serviceClass="urn:class">
    <name lang="en">News</name>
    <name>Nachrichten</name>
    <serviceLanguage>en</serviceLanguage><serviceLanguage>de</serviceLanguage>
    <requiredCapabilities><feature>1</feature><feature>22</feature></requiredCapabilities>
    <deliveryMethod accessGroupId="7" associatedProcedureDescriptionURI="http://a/adpd"
        protectionDescriptionURI="http://a/keys" sessionDescriptionURI="http://a/sdp" accessPointName="apn"
        group="255" PLMN="00101" p-serviceArea="10 20 30" r12:inbandMetadata="true">
      <r8:alternativeAccessDelivery><r8:unicastAccessURI>http://u</r8:unicastAccessURI></r8:alternativeAccessDelivery>
      <sv:delimiter>1</sv:delimiter>
      <r12:broadcastAppService>
        <r12:basePattern>http://b/1</r12:basePattern><r12:basePattern>http://b/2</r12:basePattern>
        <r12:serviceArea>5</r12:serviceArea>
      </r12:broadcastAppService>
      <r12:unicastAppService><r12:basePattern>http://u/1</r12:basePattern></r12:unicastAppService>
      <r12:appComponent>video</r12:appComponent>
      <r12:serviceArea>6</r12:serviceArea>
      <sv:delimiter>2</sv:delimiter>
    </deliveryMethod>
    <accessGroup id="7"><accessBearer>3GPP.R9.E-UTRAN</accessBearer></accessGroup>
    <r7:serviceGroup groupID="urn:group"/>
    <r7:initiationRandomization initiationStartTime="1" protectionPeriod="2" randomTimePeriod="3"/>
    <r7:terminationRandomization protectionPeriod="4" randomTimePeriod="5"/>
    <r8:Registration><r8:registrationURL>http://r</r8:registrationURL></r8:Registration>
    <r9:mediaPresentationDescription><r9:mpdURI>http://a/mpd</r9:mpdURI></r9:mediaPresentationDescription>
    <r9:schedule><r9:scheduleDescriptionURI>http://a/schedule</r9:scheduleDescriptionURI></r9:schedule>
    <r9:availabilityInfo>
      <r9:infoBinding><r9:serviceArea>65535</r9:serviceArea><r9:radioFrequency>5230</r9:radioFrequency></r9:infoBinding>
      <r9:infoBinding><r9:radioFrequency>70000</r9:radioFrequency></r9:infoBinding>
    </r9:availabilityInfo>
    <sv:delimiter>3</sv:delimiter>
    <r12:appService appServiceDescriptionURI="http://a/app" mimeType="application/dash+xml">
      <r12:identicalContent><r12:basePattern>http://same</r12:basePattern></r12:identicalContent>
      <r12:alternativeContent><r12:basePattern>http://other</r12:basePattern></r12:alternativeContent>
    </r12:appService>
    <r12:KeepUpdatedService><r12:registrationServer>http://k</r12:registrationServer></r12:KeepUpdatedService>
    <r12:mooDConfiguration locationType="ECGI">
      <r12:proxyServer>http://proxy</r12:proxyServer>
      <r12:mooDHeaderAttachment><r12:dASHContent rule="3"/></r12:mooDHeaderAttachment>
    </r12:mooDConfiguration>
    <r12:consumptionReporting consumptionReportingURI="http://a/consumption"/>
    <sv:delimiter>4</sv:delimiter>
  </userServiceDescription>
  <userServiceDescription serviceId="urn:bare" serviceClass="ignored">
    <deliveryMethod sessionDescriptionURI="sdp" r12:group="1" r12:PLMN="1" r12:p-serviceArea="1" inbandMetadata="1">
      <sv:delimiter>0</sv:delimiter><sv:delimiter>0</sv:delimiter>
    </deliveryMethod>
    <sv:delimiter>0</sv:delimiter><sv:delimiter>0</sv:delimiter>
    <r9:schedule/><r12:appService/>
  </userServiceDescription>
  <r7:initiationRandomization protectionPeriod="6" randomTimePeriod="7"/>
  <r7:terminationRandomization protectionPeriod="8" randomTimePeriod="9"/>
  <sv:schemaVersion>2</sv:schemaVersion>
</bundleDescription>)";

// Called for the first service only, since the second has none of these members. It dereferences
// Registration, availabilityInfo and alternativeAccessDelivery without testing them for null.
template <class Service>
void expect_extensions_up_to_release_9(const Service& service)
{
    EXPECT_EQ(service.serviceGroup().groupID(), "urn:group");
    EXPECT_EQ(service.initiationRandomization().initiationStartTime(), 1u);
    EXPECT_EQ(service.initiationRandomization().protectionPeriod(), 2u);
    EXPECT_EQ(service.terminationRandomization().randomTimePeriod(), 5u);
    // The sample gives no threshold, so 100 is the default.
    EXPECT_EQ(service.Registration()->registrationThreshold(), 100u);
    EXPECT_EQ(service.Registration()->registrationURL(), texts{"http://r"});
    EXPECT_EQ(service.mediaPresentationDescription().mpdURI(), "http://a/mpd");
    EXPECT_EQ(service.schedule().scheduleDescriptionURI(), "http://a/schedule");

    const auto& bindings = service.availabilityInfo()->infoBinding();
    // 65535 is the largest 16-bit value, so this entry tests the upper end of the service area
    // type.
    EXPECT_EQ(bindings.at(0).serviceArea(), std::vector<std::uint16_t>{65535});
    // The second binding has no service area, which is allowed. Its frequency of 70000 does not
    // fit in 16 bits, hence the wider element type.
    EXPECT_EQ(bindings.at(1).radioFrequency(), std::vector<std::uint32_t>{70000});

    const auto* alternative = service.deliveryMethod().at(0).alternativeAccessDelivery();
    // The attribute is absent from the sample, so 0 is the default and not a value that was read.
    EXPECT_EQ(alternative->timeShiftingBuffer(), 0u);
    EXPECT_EQ(alternative->unicastAccessURI(), texts{"http://u"});
}

// Takes the result of either parser and expects two services, the full one first and the bare one
// second.
template <class Bundle>
void expect_what_both_documents_have(const Bundle& read)
{
    EXPECT_EQ(read.fecDescriptionURI(), "http://a/fec");
    // The randomization of the bundle has no start time, while the one in the first service has 1.
    // Reading the wrong level would fail here.
    EXPECT_FALSE(read.initiationRandomization().initiationStartTime_present());
    // 8 belongs to the bundle; the first service has 4 in the same place.
    EXPECT_EQ(read.terminationRandomization().protectionPeriod(), 8u);
    EXPECT_EQ(read.schemaVersion(), 2u);

    const auto& service = read.userServiceDescription().at(0);
    EXPECT_EQ(service.serviceId(), "urn:news");
    EXPECT_EQ(service.serviceClass(), "urn:class");
    // A name compares like a string and also carries its optional lang attribute.
    EXPECT_EQ(service.name().at(0), "News");
    EXPECT_EQ(service.name().at(0).lang(), "en");
    EXPECT_FALSE(service.name().at(1).lang_present());
    EXPECT_EQ(service.serviceLanguage(), (texts{"en", "de"}));
    EXPECT_EQ(service.requiredCapabilities()->feature(), (std::vector<std::uint32_t>{1, 22}));
    EXPECT_EQ(service.accessGroup().at(0).accessBearer(), texts{"3GPP.R9.E-UTRAN"});
    // This is the first of the two delimiters in the service. Both parsers read it, while the
    // second one is checked for Release 12 only.
    EXPECT_EQ(service.delimiter(), 3);
    expect_extensions_up_to_release_9(service);

    const auto& method = service.deliveryMethod().at(0);
    EXPECT_EQ(method.accessGroupId(), 7u);
    EXPECT_EQ(method.associatedProcedureDescriptionURI(), "http://a/adpd");
    EXPECT_EQ(method.protectionDescriptionURI(), "http://a/keys");
    EXPECT_EQ(method.sessionDescriptionURI(), "http://a/sdp");
    EXPECT_EQ(method.accessPointName(), "apn");

    const auto& bare = read.userServiceDescription().at(1);
    // The bare service does contain an unqualified serviceClass and an r9:schedule. The first
    // lacks its namespace and the second comes after the delimiters, so neither counts.
    EXPECT_FALSE(bare.serviceClass_present() || bare.schedule_present() || bare.Registration_present());
}

TEST(user_service_description, both_documents_read_the_members_up_to_release_9)
{
    expect_what_both_documents_have(*release_12.parse(sample));
    expect_what_both_documents_have(*main_document.parse(sample));
}

TEST(user_service_description, release_12_keeps_what_stands_between_the_delimiters)
{
    const auto read = release_12.parse(sample);
    const auto& service = read->userServiceDescription().at(0);
    EXPECT_EQ(service.appService()->appServiceDescriptionURI(), "http://a/app");
    EXPECT_EQ(service.appService()->mimeType(), "application/dash+xml");
    EXPECT_EQ(service.appService()->identicalContent().at(0).basePattern(), texts{"http://same"});
    EXPECT_EQ(service.appService()->alternativeContent().at(0).basePattern(), texts{"http://other"});
    EXPECT_EQ(service.KeepUpdatedService()->registrationServer(), texts{"http://k"});
    EXPECT_EQ(service.mooDConfiguration()->proxyServer(), texts{"http://proxy"});
    EXPECT_EQ(service.mooDConfiguration()->mooDHeaderAttachment().dASHContent().rule(), 3);
    EXPECT_EQ(service.consumptionReporting().consumptionReportingURI(), "http://a/consumption");
    // The second delimiter of the service. The Release 12 members checked above stand between it
    // and the first, which has the value 3.
    EXPECT_EQ(service.delimiter1(), 4);

    const auto& method = service.deliveryMethod().at(0);
    // 255 is the upper limit of an unsignedByte, and the verdict test uses 256 to go past it.
    EXPECT_EQ(method.group(), 255);
    // Kept as text, so the leading zeros survive.
    EXPECT_EQ(method.PLMN(), "00101");
    // The attribute is called p-serviceArea, and the accessor has an underscore because a hyphen
    // cannot stand in a C++ name. Its text is a list separated by spaces, so "10 20 30" becomes
    // three numbers.
    EXPECT_EQ(*method.p_serviceArea(), (userServiceDescription_r12::p_serviceAreaType{10, 20, 30}));
    // Unlike group, PLMN and p-serviceArea, this attribute is read only with the r12 prefix.
    EXPECT_TRUE(method.inbandMetadata());
    EXPECT_EQ(method.broadcastAppService().at(0).basePattern(), (texts{"http://b/1", "http://b/2"}));
    EXPECT_EQ(method.broadcastAppService().at(0).serviceArea(), std::vector<std::uint16_t>{5});
    EXPECT_EQ(method.unicastAppService()->basePattern(), texts{"http://u/1"});
    EXPECT_EQ(method.appComponent(), texts{"video"});
    // 6 is the area of the delivery method itself. The 5 checked above is nested in
    // broadcastAppService, and the two must not be merged.
    EXPECT_EQ(method.serviceArea(), std::vector<std::uint16_t>{6});

    const auto& bare = read->userServiceDescription().at(1);
    // The bare service has an empty r12:appService, but after its second delimiter. There it is
    // foreign content, so the member stays null, and the missing attributes raise no error.
    EXPECT_EQ(bare.appService(), nullptr);
    const auto& misqualified = bare.deliveryMethod().at(0);
    // The first three attributes carry a prefix they should not have and the last lacks the one it
    // needs. They are tolerated but not stored.
    EXPECT_FALSE(misqualified.group_present() || misqualified.PLMN_present() || misqualified.p_serviceArea_present() ||
                 misqualified.inbandMetadata_present());
}

TEST(user_service_description, each_document_judges_a_fragment_by_its_own_schema)
{
    // Marks the place in the delivery method where a row inserts an r7:unicastAccessURI. Release
    // 12 accepts that element there, while the main document still expects another one.
    const std::string alternative = "<r8:alternativeAccessDelivery>";
    // Stands in the bare service after both delimiters, so replacing it shows what may follow
    // them. An element from another namespace passes with whatever it contains, but one from the
    // namespace of the bundle or from no namespace is refused.
    const std::string last = "<r9:schedule/>";
    // Expected for 65536, one past the 16-bit limit, both as an element and inside the
    // p-serviceArea list. The main document does not check that list and accepts it.
    const char* const invalid_area = "invalid unsignedShort value";
    const char* const invalid_byte = "invalid unsignedByte value";
    const char* const invalid_id = "invalid nonNegativeInteger value";
    // Expected for de_DE, because the parts of a language tag are joined by a hyphen and not by an
    // underscore.
    const char* const invalid_language = "invalid language value";
    // The last two columns are the Release 12 and the main document outcome. Rows accepted by the
    // main document alone damage something that only Release 12 checks, such as a missing second
    // delimiter, a repeated dASHContent or an identicalContent after an alternativeContent.
    // Tolerance depends on the element: deliveryMethod takes an unknown attribute, while
    // accessGroup refuses it but still allows xsi:schemaLocation. In the same way
    // unicastAppService takes an element from another namespace, and KeepUpdatedService does not.
    expect_verdicts(
        release_12, main_document, sample,
        {
            {"<sv:delimiter>2</sv:delimiter>", "", expected_element, accepted},
            {"<sv:delimiter>4</sv:delimiter>", "", expected_element, accepted},
            {"<sv:delimiter>3</sv:delimiter>", "", expected_element, expected_element},
            {"<sv:schemaVersion>2</sv:schemaVersion>", "", expected_element, expected_element},
            {alternative, "<r7:unicastAccessURI/>" + alternative, accepted, expected_element},
            {"urn:3GPP:metadata:2005", "urn:3gpp:metadata:2005", unexpected_element, unexpected_element},
            {last, "<r9:a><name><a xmlns=''>text</a></name></r9:a>", accepted, accepted},
            {last, "<name/>", unexpected_element, unexpected_element},
            {last, "<a xmlns=''/>", unexpected_element, unexpected_element},
            {"</serviceLanguage>", "</serviceLanguage><name/>", expected_element, expected_element},
            {"serviceId=\"urn:news\"", "r7:serviceId='urn:news'", expected_attribute, expected_attribute},
            {"sessionDescriptionURI=\"sdp\"", "", expected_attribute, expected_attribute},
            {"<deliveryMethod ", "<deliveryMethod a='1' ", accepted, accepted},
            {"<accessGroup ", "<accessGroup a='1' ", unexpected_attribute, unexpected_attribute},
            {"<accessGroup ", "<accessGroup xsi:schemaLocation='a b' ", accepted, accepted},
            {"<name lang", "<name xml:lang", unexpected_attribute, unexpected_attribute},
            {">de<", ">de_DE<", invalid_language, invalid_language},
            {" id=\"7\"", " id='-1'", invalid_id, invalid_id},
            {">65535<", ">65536<", invalid_area, invalid_area},
            {"10 20 30", "10 65536", invalid_area, accepted},
            {"group=\"255\"", "group=\"256\"", invalid_byte, accepted},
            {"rule=\"3\"", "rule=\"256\"", invalid_byte, accepted},
            {"<r12:dASHContent rule=\"3\"/>", "<r12:dASHContent rule='3'/><r12:dASHContent rule='3'/>",
             unexpected_element, accepted},
            {"</r12:alternativeContent>",
             "</r12:alternativeContent><r12:identicalContent><r12:basePattern/></r12:identicalContent>",
             unexpected_element, accepted},
            {"<feature>1</feature><feature>22</feature>", "", expected_element, expected_element},
            {"<accessBearer>3GPP.R9.E-UTRAN</accessBearer>", "", expected_element, expected_element},
            {"<r8:registrationURL>http://r</r8:registrationURL>", "", expected_element, expected_element},
            {"<r9:radioFrequency>5230</r9:radioFrequency>", "", expected_element, expected_element},
            {"<r12:basePattern>http://u/1</r12:basePattern>", "", expected_element, accepted},
            {"</r12:unicastAppService>", "<name/></r12:unicastAppService>", accepted, accepted},
            {"</r12:KeepUpdatedService>", "<r9:a/></r12:KeepUpdatedService>", unexpected_element, accepted},
            {"<r12:mooDHeaderAttachment>", "<r12:mooDHeaderAttachment a='1'>", unexpected_attribute, accepted},
        });
}

/// An element of the given year's namespace, with its attributes and content.
std::string extension(const char* year, const std::string& name, const std::string& inside = "")
{
    // The start tag is left open after the namespace, so inside has to bring the attributes, then
    // the > that ends the tag, then the content. For example, "groupID='g'>" gives a serviceGroup
    // element with that attribute and no content, and "> a " gives plain text.
    return "<" + name + " xmlns='urn:3GPP:metadata:" + year + ":MBMS:userServiceDescription' " + inside + "</" + name +
           ">";
}

TEST(user_service_description, each_extension_element_can_be_a_document)
{
    using namespace userServiceDescription;
    // The year selects the namespace, and each element is accepted only under its own, as the last
    // check of this test shows.
    EXPECT_EQ(serviceGroup_paggr.parse(extension("2007", "serviceGroup", "groupID='g'>"))->groupID(), "g");
    EXPECT_EQ(verdict(initiationRandomization_paggr,
                      extension("2007", "initiationRandomization", "protectionPeriod='1' randomTimePeriod='2'>")),
              accepted);
    EXPECT_EQ(verdict(terminationRandomization_paggr,
                      extension("2007", "terminationRandomization", "protectionPeriod='1' randomTimePeriod='2'>")),
              accepted);
    // The spaces around the address are dropped. The appComponent check below keeps them, so the
    // two kinds of text are treated differently.
    EXPECT_EQ(*unicastAccessURI_paggr.parse(extension("2007", "unicastAccessURI", "> http://u ")), "http://u");

    // An element without attributes or content is enough here, and the flag tells that the buffer
    // value came from the default.
    EXPECT_TRUE(alternativeAccessDelivery_paggr.parse(extension("2008", "alternativeAccessDelivery", ">"))
                    ->timeShiftingBuffer_default());
    // The address must be present but may be empty. The verdict test shows that leaving the
    // element out is refused.
    EXPECT_EQ(verdict(Registration_paggr, extension("2008", "Registration", "><registrationURL/>")), accepted);

    EXPECT_EQ(
        verdict(mediaPresentationDescription_paggr, extension("2009", "mediaPresentationDescription", "><mpdURI/>")),
        accepted);
    EXPECT_EQ(verdict(schedule_paggr, extension("2009", "schedule", "><scheduleDescriptionURI/>")), accepted);
    // A binding needs a radio frequency but no service area.
    EXPECT_EQ(verdict(availabilityInfo_paggr, extension("2009", "availabilityInfo",
                                                        "><infoBinding><radioFrequency>1</radioFrequency>"
                                                        "</infoBinding>")),
              accepted);

    // One base pattern is sufficient, and it may be empty. The service area given in the sample is
    // optional.
    EXPECT_EQ(verdict(broadcastAppService_paggr, extension("2013", "broadcastAppService", "><basePattern/>")),
              accepted);
    EXPECT_EQ(verdict(unicastAppService_paggr, extension("2013", "unicastAppService", "><basePattern/>")), accepted);
    // Both content lists may be missing as long as the two attributes are there.
    EXPECT_EQ(verdict(appService_paggr, extension("2013", "appService", "appServiceDescriptionURI='a' mimeType='m'>")),
              accepted);
    EXPECT_EQ(*appComponent_paggr.parse(extension("2013", "appComponent", "> a ")), " a ");
    // The upper limit of the type is still accepted when the element is the root.
    EXPECT_EQ(*serviceArea_paggr.parse(extension("2013", "serviceArea", ">65535")), 65535);
    EXPECT_EQ(verdict(KeepUpdatedService_paggr, extension("2013", "KeepUpdatedService", "><registrationServer/>")),
              accepted);
    EXPECT_EQ(
        verdict(consumptionReporting_paggr, extension("2013", "consumptionReporting", "consumptionReportingURI='c'>")),
        accepted);
    // The header attachment may be empty and the proxy server may be missing, although the sample
    // has content for both.
    EXPECT_EQ(verdict(mooDConfiguration_paggr,
                      extension("2013", "mooDConfiguration", "locationType='l'><mooDHeaderAttachment/>")),
              accepted);

    // The same content was accepted above with the year 2009. With 2008 the root has another
    // namespace and is therefore a different, unknown element, even though its local name matches.
    EXPECT_EQ(verdict(schedule_paggr, extension("2008", "schedule", "><scheduleDescriptionURI/>")), unexpected_element);
}

} // namespace
