/*
 * Checks how the XML text of a user service bundle becomes one sd_usdBundle. The constants and the
 * helpers service() and bundle() assemble documents from small pieces, so that a test varies just
 * the patterns, the release 9 MPD or the release 12 application. The text goes through
 * parse<sd_usdBundle>(), whose result tests as false when the bundle is refused. The tests then
 * compare fields, the printed object, the captured log and the packets on the diagnostic channel.
 * A bundle with several services yields the last one, and one bad service is enough to refuse the
 * whole bundle.
 */
#include "control/service_discovery/interface/sd_usdBundle.h"
#include "tests/control/service_discovery/parsers/parser_fixture.h"
#include "tests/support/foundation/capturing_binary_logger.h"

#include <algorithm>

namespace ozu::test {
namespace {

using usd_parser = parser_fixture;

const std::string delimiter = "<sv:delimiter>0</sv:delimiter>";
const std::string broadcast = "<r12:broadcastAppService><r12:basePattern>b</r12:basePattern></r12:broadcastAppService>";
const std::string unicast = "<r12:unicastAppService><r12:basePattern>u</r12:basePattern></r12:unicastAppService>";
const std::string r9_mpd =
    "<r9:mediaPresentationDescription><r9:mpdURI>old</r9:mpdURI></r9:mediaPresentationDescription>";
const std::string dash_app = "<r12:appService appServiceDescriptionURI='new' mimeType='application/dash+xml'/>";

// Binds the prefixes that the fragments use without declaring them. The services are inserted as
// they are, so they must already be well-formed XML.
std::string bundle(const std::string& services)
{
    return "<bundleDescription xmlns='urn:3GPP:metadata:2005:MBMS:userServiceDescription'"
           " xmlns:r7='urn:3GPP:metadata:2007:MBMS:userServiceDescription'"
           " xmlns:r9='urn:3GPP:metadata:2009:MBMS:userServiceDescription'"
           " xmlns:r12='urn:3GPP:metadata:2013:MBMS:userServiceDescription'"
           " xmlns:sv='urn:3gpp:metadata:2009:MBMS:schemaVersion'>" +
           services + "<sv:schemaVersion>1</sv:schemaVersion></bundleDescription>";
}

// The delimiters stay in place even when an argument is empty: two around the patterns, one after
// the release 9 part and one after the release 12 part. The last two stand directly in the service
// and make it read as release 12.
std::string service(const std::string& patterns, const std::string& r9, const std::string& r12)
{
    return "<userServiceDescription serviceId='plain'><deliveryMethod sessionDescriptionURI='sdp'>" + delimiter +
           patterns + delimiter + "</deliveryMethod>" + r9 + delimiter + r12 + delimiter + "</userServiceDescription>";
}

// Strings at namespace scope are built in order of definition, so this one must stay below the
// fragments it joins. Its patterns lie in different delivery methods: two broadcast ones in the
// first, a unicast one in the second.
const std::string full_service =
    "<userServiceDescription serviceId='full' r7:serviceClass='class'>"
    "<name lang='de'>Nachrichten</name><name>News</name><serviceLanguage>de</serviceLanguage>"
    "<deliveryMethod sessionDescriptionURI='sdp1' associatedProcedureDescriptionURI='adp' accessPointName='apn'>" +
    delimiter + broadcast + broadcast + delimiter + "</deliveryMethod><deliveryMethod sessionDescriptionURI='sdp2'>" +
    delimiter + unicast + delimiter + "</deliveryMethod>" + r9_mpd +
    "<r9:schedule><r9:scheduleDescriptionURI>when</r9:scheduleDescriptionURI></r9:schedule>"
    "<r9:availabilityInfo><r9:infoBinding><r9:serviceArea>65535</r9:serviceArea><r9:serviceArea>1</r9:serviceArea>"
    "<r9:radioFrequency>5230</r9:radioFrequency></r9:infoBinding></r9:availabilityInfo>" +
    delimiter + dash_app + "<r12:consumptionReporting consumptionReportingURI='report'/>" + delimiter +
    "</userServiceDescription>";

TEST_F(usd_parser, reads_and_prints_every_field)
{
    const auto usd = parse<sd_usdBundle>(bundle(full_service));
    ASSERT_TRUE(usd);
    // Checked by itself because the printed text leaves this URI out.
    EXPECT_EQ(usd->_crepURIR12, "report");
    // Streaming type 2 comes from the patterns of the whole service, as neither delivery method
    // has both kinds. The repeated pattern b is kept twice, and the name without a lang attribute
    // gets an empty language.
    EXPECT_EQ(csw::base::concat(*usd),
              "Parsed USD Bundle object: \n\tService Id: full\n\tService Class: class\n"
              "\tName and Language list: \n\t\tName: Nachrichten Language: de\n\t\tName: News Language: \n"
              "\tService Language list: \n\t\tLanguage: de\n\tDelivery Method list: \n"
              "\t\tSDP URI: sdp1\n\t\tADP URI: adp\n\t\tAPN: apn\n"
              "\t\tbroadcastAppServices patterns: 2\n\t\t\tb\n\t\t\tb\n\t\tunicastAppServices patterns: 0\n"
              "\t\tSDP URI: sdp2\n\t\tADP URI: \n\t\tAPN: \n"
              "\t\tbroadcastAppServices patterns: 0\n\t\tunicastAppServices patterns: 1\n\t\t\tu\n"
              "\tMPD URI: old\n\tMPD R12 URI: new\n\tStreaming Type: 2\n\tUSD version: 2\n\tSchedule URI: when\n"
              "\tAvailability Info: \n\tBinding Info: \n\t\tService Area: 65535 1 \n\t\tRadio Frequency: 5230 \n");
}

TEST_F(usd_parser, chooses_the_mpds_and_the_streaming_type)
{
    // Gives application/DASH+xml, which is not accepted, because the type is compared with its
    // case.
    const std::string other_app = replaced(dash_app, "dash", "DASH");
    const struct
    {
        std::string service;
        // Written as _mpdUri/_mpdUriR12/_streamingType. A broadcast pattern with only the release
        // 12 MPD gives new/new/1, as that URI fills both fields; with a unicast pattern added, the
        // first stays empty and the type is 2. With unicast alone the release 12 URI is not used,
        // so without a release 9 MPD the bundle is discarded.
        const char* outcome;
    } cases[] = {
        {service("", "", ""), "//0"},
        {service("", r9_mpd, ""), "old//1"},
        {service(broadcast, "", dash_app), "new/new/1"},
        {service(broadcast + unicast, "", dash_app), "/new/2"},
        {service(broadcast, r9_mpd, dash_app), "old/new/1"},
        {service(unicast, r9_mpd, dash_app), "old//1"},
        {service(broadcast, r9_mpd, other_app), "old//1"},
        {service("", "", replaced(dash_app, "new", "")), "//0"},
        {service(unicast, "", dash_app), "discarded"},
        {service(broadcast, "", other_app), "discarded"},
        {service(unicast, "", dash_app) + service("", "", ""), "discarded"},
    };
    for (const auto& example : cases) {
        const auto usd = parse<sd_usdBundle>(bundle(example.service));
        EXPECT_EQ(usd ? csw::base::concat(usd->_mpdUri, '/', usd->_mpdUriR12, '/', usd->_streamingType) : "discarded",
                  example.outcome)
            << example.service;
    }
    EXPECT_EQ(log.count("No broadcast service"), 2U);
    EXPECT_TRUE(log.contains("Invalid mimeType(application/DASH+xml)"));
    // No case, the discarded ones included, may fall back to the release 9 reading.
    EXPECT_FALSE(log.contains("parse_r9"));
}

TEST_F(usd_parser, reads_a_service_with_one_delimiter_as_release_9)
{
    // Only the delimiter that closes the service stands before this end tag, so those in the
    // delivery methods remain and the service itself keeps one.
    const auto usd = parse<sd_usdBundle>(replaced(bundle(full_service), delimiter + "</user", "</user"));
    ASSERT_TRUE(usd);
    EXPECT_EQ(usd->_usdVersion, 1);
    EXPECT_EQ(usd->_streamingType, 1);
    EXPECT_EQ(usd->_mpdUri, "old");
    EXPECT_EQ(usd->_mpdUriR12 + usd->_crepURIR12, "");
    EXPECT_EQ(usd->_deliveryMethodList.front()._broadcastAppServices, texts{});
}

TEST_F(usd_parser, gives_the_last_service_nothing_of_the_others)
{
    const auto alone = parse<sd_usdBundle>(bundle(service("", "", "")));
    const auto last = parse<sd_usdBundle>(bundle(full_service + service("", "", "")));
    ASSERT_TRUE(alone && last);
    // Both texts end in the same service, so a difference here would be a value carried over from
    // full_service.
    EXPECT_EQ(csw::base::concat(*last), csw::base::concat(*alone));
    EXPECT_EQ(last->_crepURIR12, "");
    EXPECT_EQ(log.count("Dropping"), 1U);
    EXPECT_TRUE(log.contains("Dropping full"));
}

TEST_F(usd_parser, copies_the_text_to_the_diagnostic_channel)
{
    capturing_binary_logger packets;
    std::string text = bundle(service("", "", ""));
    // Pads with spaces, which XML permits after the root element, to 1005 characters: two full
    // pieces of 502 and a third with a single character.
    text.resize(2 * 502 + 1, ' ');
    ASSERT_TRUE(parse<sd_usdBundle>(text));
    const auto pieces = packets.payloads(14, 0);
    ASSERT_EQ(pieces.size(), 3U);
    // The text is at the end of the payload, whatever precedes it there.
    EXPECT_EQ(pieces[0].substr(pieces[0].size() - 502), text.substr(0, 502));
}

TEST_F(usd_parser, copies_the_text_once_for_each_service_read_up_to_8)
{
    // A dump numbers at most 255 pieces.
    const auto pieces = [](const std::string& text) { return std::min<std::size_t>((text.size() + 501) / 502, 255); };
    // pieces() rounds up: 1005 characters give (1005 + 501) / 502 = 3.
    const std::string two = bundle(service("", "", "") + service("", "", ""));
    // The second service has only a unicast pattern and no release 9 MPD, so the parse fails after
    // the first service was read and the text is copied once, not twice.
    const std::string second_invalid = bundle(service("", "", "") + service(unicast, "", dash_app));

    capturing_binary_logger packets;
    ASSERT_TRUE(parse<sd_usdBundle>(two));
    EXPECT_EQ(packets.payloads(14, 0).size(), 2 * pieces(two));
    EXPECT_FALSE(parse<sd_usdBundle>(second_invalid));
    EXPECT_EQ(packets.payloads(14, 0).size(), 2 * pieces(two) + pieces(second_invalid));

    // For the first 8 services only, with one line, so that a text of many services costs in proportion to it.
    std::string services;
    for (int i = 0; i < 2000; ++i)
        services += service("", "", "");
    const std::string many = bundle(services);
    // The logger still holds the packets of the earlier parses, so only the growth is compared.
    const std::size_t before = packets.payloads(14, 0).size();
    log.clear();
    ASSERT_TRUE(parse<sd_usdBundle>(many));
    // The text is longer than 255 * 502 = 128010 characters, so the cap applies and 8 * 255 = 2040
    // packets are expected.
    EXPECT_EQ(packets.payloads(14, 0).size() - before, 8 * pieces(many));
    EXPECT_EQ(log.count("describes 2000 services; its text goes to the diagnostic channel for the first 8 only"), 1U);
    // Of the 2000 services the last is kept and 1999 are dropped: 8 get a line each, and a ninth
    // line sums up the other 1991.
    EXPECT_EQ(log.count("is used. Dropping "), 9U);
    EXPECT_EQ(log.count("is used. Dropping 1991 more services"), 1U);
}

} // namespace
} // namespace ozu::test
