/*
 * Checks the parts of consumption reporting that need no loop or service: the XML report, the
 * trimming of area lists, the byte layout of the log events and the search for a redirect address.
 * Expected texts and bytes are written out in full, so a change to the order of fields or
 * attributes shows up as a failure here. The report tests start from one sample record and alter
 * copies of it to reach the edge cases.
 */
#include "services/consumption_reporting/consumption_record.h"
#include "services/consumption_reporting/consumption_report_document.h"
#include "services/consumption_reporting/consumption_reporting_log_events.h"
#include "services/consumption_reporting/redirect_url.h"
#include "tests/support/consumption_reporting/xml_check.h"
#include "tests/support/foundation/capturing_binary_logger.h"
#include "tests/support/foundation/temp_storage.h"

#include <gtest/gtest.h>

namespace ozu {
namespace {

const csw::logging::logger_iface* logger()
{
    return csw::logging::get_logger("ozu_cr");
}

// A record whose values each exercise something: a service id with a character that XML must
// escape, an empty group between two filled ones, and a fixed time that is written as
// 2023-11-14T22:13:20Z. clientId stays empty, so a test that wants the attribute sets it.
ConsumptionReportManagement record()
{
    ConsumptionReportManagement r;
    r.serviceId = "urn:svc:<tv>";
    r.crType = SAI_CHANGE_UC;
    r.reportTime = 1'700'000'000;
    r.campedSaiList = {1, 2};
    r.allSaiGroups = {{3}, {}, {4, 5}};
    r.intersectionSaiList = {5};
    return r;
}

TEST(consumption_report_document, is_written_as_the_server_expects)
{
    auto r = record();
    r.clientId = "guid-1";
    std::string text;
    // SAI_CHANGE_UC comes out as consumptionType 10. In the service id only "<" is escaped; ">"
    // stays as it is, which XML allows in an attribute value.
    ASSERT_TRUE(createXmlContent(r, text, logger()));
    // The empty group is left out; attributes stand in the writer's order.
    EXPECT_EQ(text, "<consumptionReport xmlns=\"urn:3gpp:metadata:2014:MBMS:consumptionreport\" "
                    "xmlns:sv=\"urn:3gpp:metadata:2009:MBMS:schemaVersion\" "
                    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" clientId=\"guid-1\" "
                    "consumptionType=\"10\" reportTime=\"2023-11-14T22:13:20Z\" serviceId=\"urn:svc:&lt;tv>\" "
                    "xsi:schemaLocation=\"urn:3gpp:metadata:2014:MBMS:consumptionreport "
                    "consumptionreport_PRYL_5.2.1.xsd\">\n"
                    "  <locationSAI>\n"
                    "    <intraFreq-SAI>\n      <MBMS-SAI>1</MBMS-SAI>\n      <MBMS-SAI>2</MBMS-SAI>\n"
                    "    </intraFreq-SAI>\n"
                    "    <interFreq-SAI>\n      <MBMS-SAI>3</MBMS-SAI>\n    </interFreq-SAI>\n"
                    "    <interFreq-SAI>\n      <MBMS-SAI>4</MBMS-SAI>\n      <MBMS-SAI>5</MBMS-SAI>\n"
                    "    </interFreq-SAI>\n"
                    "    <intersection-SAI>\n      <MBMS-SAI>5</MBMS-SAI>\n    </intersection-SAI>\n"
                    "  </locationSAI>\n"
                    "  <sv:schemaVersion>1</sv:schemaVersion>\n"
                    "</consumptionReport>");
}

TEST(consumption_report_document, edge_records_give_valid_documents)
{
    test::temp_directory folder;
    ConsumptionReportManagement empty;
    empty.crType = START_BC;
    auto long_list = record();
    // Grows the list from {1, 2} to 70 entries by adding 68 nines, more than a report will carry.
    long_list.campedSaiList.resize(70, 9);
    long_list.allSaiGroups = {{}, {}};
    // The braces copy the records, so empty and long_list can be used again below.
    for (const auto& r : {empty, long_list, record()}) {
        std::string text;
        ASSERT_TRUE(createXmlContent(r, text, logger()));
        const std::string path = folder.path("report.xml");
        // createXmlContent gives only the root element, so the XML declaration is put in front to
        // make a complete file for the checker.
        test::write_file(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + text + "\n");
        EXPECT_EQ(test::consumption_report_faults(path), "") << text;
    }
    std::string text;
    ASSERT_TRUE(createXmlContent(empty, text, logger()));
    // A report time of 0 is written as the epoch, an empty client id drops its attribute, and the
    // location element is written even with nothing in it.
    EXPECT_NE(text.find("reportTime=\"1970-01-01T00:00:00Z\""), std::string::npos);
    EXPECT_EQ(text.find("clientId"), std::string::npos);
    EXPECT_NE(text.find("  <locationSAI></locationSAI>\n"), std::string::npos) << text;
    ASSERT_TRUE(createXmlContent(long_list, text, logger()));
    // Only the first 64 areas are written: 1, 2 and then 62 nines, since i runs from 2 to 63. The
    // closing tag in the searched text proves that no 65th follows.
    EXPECT_NE(text.find("<intraFreq-SAI>\n" +
                        [] {
                            std::string sais = "      <MBMS-SAI>1</MBMS-SAI>\n      <MBMS-SAI>2</MBMS-SAI>\n";
                            for (int i = 2; i < 64; ++i)
                                sais += "      <MBMS-SAI>9</MBMS-SAI>\n";
                            return sais;
                        }() +
                        "    </intraFreq-SAI>"),
              std::string::npos);
    // Groups that are all empty leave no element behind.
    EXPECT_EQ(text.find("interFreq-SAI"), std::string::npos);
}

// Groups are compared as sets: {2, 3, 1} and {1, 2, 3} both equal the camped {3, 1, 2} and go,
// which gives the count of 2, while {1, 2} is only a part of it and stays. The camped list itself
// is left sorted.
TEST(consumption_record, camped_list_leaves_the_groups_in_any_order)
{
    SaiListsData areas;
    areas.currentSAIGroup = {3, 1, 2};
    areas.allSAIGroups = {{2, 3, 1}, {1, 2}, {1, 2, 3}};
    EXPECT_EQ(removeCampedListFromAllAvailable(areas), 2);
    EXPECT_EQ(areas.allSAIGroups, SaiGroups({{1, 2}}));
    EXPECT_EQ(areas.currentSAIGroup, SaiList({1, 2, 3}));
    EXPECT_EQ(selectRandomUri({}), "");
    // With a single address the random choice has one outcome, so it can be checked exactly.
    EXPECT_EQ(selectRandomUri({"http://only"}), "http://only");
}

TEST(consumption_reporting_log_events, pack_as_laid_out)
{
    // Each byte of the time differs, so the packed bytes show the order: the lowest, 08, comes
    // first.
    const csw::base::time_spec when{0x0102030405060708, 0};
    const ConsumptionReportingLogDecision out(when, "ab", 7, 0, 50, 0, 0);
    EXPECT_EQ(test::hex_of(out.pack()), "00 00 08 07 06 05 04 03 02 01 02 00 00 00 61 62 07 00 00 00 00 00 00 00 32 00 "
                                        "00 00");
    // The fixed fields take 26 bytes and the service id "ab" adds 2. Backoff time and report
    // interval are not packed for status 0, though the text form still prints them.
    EXPECT_EQ(out.pack().size(), 26U + 2);
    EXPECT_EQ(test::text_of(out), "[ CONSUMPTION_REPORTING_LOG_DECISION_EVENT ]Packet ID: <18> Sub packet ID: <0> "
                                  "Version: <0> Time stamp: <72623859790382856 seconds > Service ID length: <2> "
                                  "Service ID: <ab> Service handle: <7> Decision Status: <0> Backoff time: <0> "
                                  "Report Interval: <0> Sample percentage: <50> ");
    // Status 1 adds eight bytes to the fixed 26, and the empty id adds none: 34.
    const ConsumptionReportingLogDecision in(when, "", 7, 1, 100, 0, 300);
    EXPECT_EQ(in.pack().size(), 34U);

    const ConsumptionReportingUploadLog upload(when, "ab", 7, 105, "http://u", "<r/>");
    // 30 fixed bytes, then 2 for the id, 8 for the address and 4 for the body.
    EXPECT_EQ(upload.pack().size(), 30U + 2 + 8 + 4);
    // The address starts at 24, after 2 + 8 bytes of header and time, 4 + 2 of id, and 4 each for
    // handle and request. Both texts follow a four-byte length. The explicit size of 20 is needed
    // because the literal contains zero bytes, at which a plain conversion would stop.
    EXPECT_EQ(upload.pack().substr(24), std::string("\x08\0\0\0http://u\x04\0\0\0<r/>", 20));
    const ConsumptionReportUploadStatus status(when, "ab", 7, 105, 302, 1);
    // Skips header, time and id, 16 bytes in all. Then come 7, 105 (0x69), 302 (0x012e) and 1,
    // four bytes each with the lowest first.
    EXPECT_EQ(test::hex_of(status.pack().substr(16)), "07 00 00 00 69 00 00 00 2e 01 00 00 01 00 00 00");
    EXPECT_NE(test::text_of(status).find("RequestID: <105> Response Code: <302> responseStatus: <1> "),
              std::string::npos);
}

TEST(redirect_url, is_found_in_a_header_or_the_first_anchor)
{
    struct example
    {
        std::vector<std::string> names, values;
        std::string body;
        bool found;
        std::string url;
    };
    // A header name matches in either case shown and takes the value at its own index, as the
    // second row does with index 1. An anchor matches when wholly upper or wholly lower case, with
    // or without quotes, but not as "A href" and not without its closing ">".
    const example examples[] = {
        {{"Location"}, {"http://a"}, "", true, "http://a"},
        {{"x", "location"}, {"1", "http://b"}, "", true, "http://b"},
        {{"Location"}, {}, "", false, ""}, // a name without a value
        {{}, {}, "<A HREF=\"http://c\" class=\"x\">here</A>", true, "http://c"},
        {{}, {}, "moved <a href=http://d>", true, "http://d"},
        {{}, {}, "<A HREF=>", true, ""},
        {{}, {}, "<A HREF=\"abc>", true, "ab"},
        {{}, {}, "<A HREF=\"abc>go</A> <b title=\"t\">", true, "ab"}, // the quote after ">" is not its own
        {{}, {}, "<A href=\"http://e\">", false, ""},
        {{}, {}, "<a href=\"http://f\"", false, ""},
    };
    for (const auto& e : examples) {
        std::string url;
        // The body is searched only when the headers give nothing. url starts empty for each row,
        // so a row that finds nothing must also leave it untouched.
        const bool found = redirect::getRedirectedUrlFromHttpHeaders(e.names, e.values, url) ||
                           redirect::getRedirectedUrlFromEntity(e.body, url);
        EXPECT_EQ(found, e.found) << e.body;
        EXPECT_EQ(url, e.url) << e.body;
    }
}

} // namespace
} // namespace ozu
