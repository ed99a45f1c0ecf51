/*
 * Feeds the broadcaster's announcement fragments to the receiver's own parsers, so that the two
 * sides are checked against each other. One test builds fragments for three services and compares
 * each with its entry in the in-band envelope; another takes a single, richly described service
 * and compares the parsed values with the description. The multipart framing is instead compared
 * with the exact text.
 */
#include "control/service_discovery/interface/sd_adp.h"
#include "control/service_discovery/interface/sd_parsedEnvelope.h"
#include "control/service_discovery/interface/sd_schedule.h"
#include "control/service_discovery/interface/sd_sdp.h"
#include "control/service_discovery/interface/sd_usdBundle.h"
#include "control/service_discovery/parsers/sd_parser_factory.h"
#include "tests/support/foundation/temp_storage.h"
#include "tools/broadcaster/announcement/announcement.h"

#include <gtest/gtest.h>

namespace ozu::broadcaster {
namespace {

// Parses a fragment with the parser chosen by its content type. The cast yields null when the
// result is of another type than asked for, so callers assert on the pointer before they use it.
template <typename Parsed = sd_parsedObject_interface>
std::shared_ptr<Parsed> receive(const fragment& sent)
{
    CONTENT_TYPE_ENUM type = MBMS_BASE64;
    sd_parser_factory::getParserType(sent.content_type, type);
    const sd_mimeEntity entity{sent.content_type, sent.uri, sent.transfer_encoding, sent.body};
    return std::dynamic_pointer_cast<Parsed>(sd_parser_factory::createParser(type)->parse(entity));
}

service full_service()
{
    service tv = dash_service("tv", 300);
    // Quotes, ampersands and angle brackets are markup in XML, and a reader turns raw tabs and
    // line ends in attributes into spaces, so such strings come back unchanged only if they are
    // escaped.
    tv.name = "\"Q&A\" <live>";
    tv.service_class = "urn:example:\tclass\r\n";
    tv.service_areas = {1, 2};
    tv.frequencies = {5230};
    tv.broadcast_patterns = tv.unicast_patterns = {tv.base_uri};
    tv.init_segment.assign(200, '\xff');
    tv.session.source = "2001:db8::7";
    tv.session.tmgis = {9, 8, 7};
    tv.session.redundancy_percent = 29;
    tv.schedule = {{{100, 200, 1, "daily", 3, 900, 60, false}},
                   {{1, true, time_window{110, 210}}},
                   {{"file", {{120, 130}}, true, "0123456789abcdef"}}};
    tv.procedures = {{{"repair"}, 1, 2},
                     {{{"reception"}, 3, 4}, "StaR", 12.5, true},
                     {{{"consumption"}, 5, 6}, "ECGI", 50, 600, true}};
    tv.version = 3;
    tv.valid_until = 2000;
    return tv;
}

TEST(announcement, every_fragment_is_accepted_and_listed)
{
    const test::temp_storage storage;
    const auto fragments = fragments_of({full_service(), file_service("news", 1), dash_service("radio", 2)});
    const auto envelope = receive<sd_parsedEnvelope>(inband_envelope_of(fragments));
    ASSERT_TRUE(envelope);
    ASSERT_EQ(envelope->getEnvelopeItemList().size(), 6U + 3U + 5U);

    auto item = envelope->getEnvelopeItemList().begin();
    for (const fragment& sent : fragments) {
        const auto parsed = receive(sent);
        ASSERT_TRUE(parsed) << sent.body;
        EXPECT_EQ(parsed->getUri(), sent.uri);
        // The entries must stand in the order of the fragments, as both are walked in step. A
        // fragment without an end of validity is expected to be listed with sd_end_of_time.
        EXPECT_EQ(**item++, (sd_envelopeItem{sent.content_type, sent.uri, 0, sent.valid_until.value_or(sd_end_of_time),
                                             sent.version, sent.body}));
    }
}

TEST(announcement, a_receiver_reads_what_was_described)
{
    const service tv = full_service();
    const auto fragments = fragments_of({tv});
    // The positions matter: a fragment of another kind at one of them would give a null pointer
    // and end the test at the assertion below.
    const auto usd = receive<sd_usdBundle>(fragments.at(0));
    const auto sdp = receive<sd_sdp>(fragments.at(1));
    const auto schedule = receive<sd_schedule>(fragments.at(2));
    const auto adp = receive<sd_adp>(fragments.at(3));
    ASSERT_TRUE(usd && sdp && schedule && adp && adp->_consumptionReport);

    EXPECT_EQ(usd->_serviceClass, tv.service_class);
    EXPECT_EQ(usd->_nameLangList.front().first, tv.name);
    EXPECT_EQ(usd->_streamingType, STREAMING_TYPE_BC_UC_CONTINUITY);
    EXPECT_EQ(usd->_crepURIR12, adp->getUri());
    EXPECT_EQ(usd->_infoBindingList.front(), (InfoBinding{{1, 2}, {5230}}));

    const download_service_description_type& download = sdp->_downloadSrvDesc;
    // The address is 2001:db8::7 and the port 4567; they are joined without brackets, so the port
    // looks like one more group.
    EXPECT_EQ(download._session.sourceIpPort.to_string(), "2001:db8::7:4567");
    EXPECT_EQ(download._channel_list.front().to_string(), "239.1.1.44:5300");
    EXPECT_EQ(download._tmgi_list, (std::set<std::uint64_t>{7, 8, 9}));
    EXPECT_EQ(download._FECRedundancyLevel, 29);

    const ParsedServiceSchedule& times = *schedule->_serviceScheduleList.front();
    // The parsed type has another field order: the described 1, 3, 900 and 60 come back as 3, 900,
    // 1 and 60.
    EXPECT_EQ(*times.sessionScheduleList.front(),
              (ParsedSessionSchedule{100, 200, 3, 900, 1, false, 60, ParsedSessionSchedule::daily, "daily"}));
    EXPECT_EQ(*times.sessionScheduleOverrideList.front(), (ParsedSessionScheduleOverride{1, true, 110, 210}));
    EXPECT_EQ(*times.fileScheduleList.front(), (ParsedFileSchedule{"", "file", true, {{120, 130}}}));

    EXPECT_EQ(*adp->_fileRepair, (postFileRepair{1, 2, {"repair"}}));
    EXPECT_EQ(*adp->_receptionReporting, (PostReceptionReporting{3, 4, 12.5, true, "StaR", {"reception"}}));
    EXPECT_EQ(*adp->_consumptionReport, (ConsumptionReport{{"consumption"}, "ECGI", 50, 600, 5, 6, true}));
}

TEST(announcement, parts_are_framed_as_multipart_related)
{
    // The line end that closes the SDP body is absorbed by the CRLF before the next boundary,
    // while the one inside it stays a bare LF. ABC is sent as QUJD, and of the two parts just that
    // one names a transfer encoding.
    EXPECT_EQ(multipart_of_parts({{"application/sdp", "a", "v=0\ns=x\n"}, init_segment_fragment("b", "ABC")}),
              "MIME-Version: 1.0\r\n"
              "Content-Type: multipart/related; boundary=\"announcement-part-boundary\"; "
              "type=\"application/mbms-envelope+xml\"\r\nContent-Description: Service announcement\r\n\r\n"
              "--announcement-part-boundary\r\nContent-Type: application/sdp\r\nContent-Location: a\r\n\r\n"
              "v=0\ns=x\r\n"
              "--announcement-part-boundary\r\nContent-Type: video/mp4\r\nContent-Location: b\r\n"
              "Content-Transfer-Encoding: base64\r\n\r\nQUJD\r\n"
              "--announcement-part-boundary--\r\n");
}

} // namespace
} // namespace ozu::broadcaster
