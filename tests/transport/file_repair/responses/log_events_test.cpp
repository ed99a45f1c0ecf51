/*
 * Pins down what file repair events turn into once logged, byte by byte for packets and character
 * by character for text. Four events go through log_event into a capturing binary logger, which
 * sorts payloads by packet id 11 and a sub packet id, and are also rendered with text_of. A second
 * family, with lower-case names, must reach the text log and leave the binary logger empty. The
 * captures are created before the first log_event, since they can only hold what is logged while
 * they exist.
 */
#include "foundation/common/csw/logging/log_tags.h"
#include "tests/support/foundation/capturing_binary_logger.h"
#include "tests/support/foundation/capturing_log.h"
#include "transport/file_repair/responses/file_repair_binary_log_events.h"
#include "transport/file_repair/responses/file_repair_log_events.h"

#include <gtest/gtest.h>

namespace ozu::test {
namespace {

// Little-endian fields, written out by hand.
constexpr char threshold_075[] = "00 00 00 00 00 00 e8 3f";

// Takes the lowest byte as two hex digits and appends seven zero bytes, so it can only spell
// values up to 255: u64("3c") is 60 in eight bytes.
std::string u64(const char* low_byte)
{
    return std::string(low_byte) + " 00 00 00 00 00 00 00";
}

TEST(file_repair_packets, reach_the_binary_logger_in_their_layouts)
{
    // Both captures stand before the first event, as the closing check expects the summary in the
    // text log as well as in a packet.
    capturing_binary_logger packets;
    capturing_log log{log_tag::kordi_log_events};
    csw::logging::log_event(
        FileRepairScheduleDecision({5, 0}, "s", 2, "u", "ABCDEFGHIJKLMNOPQRSTUVWX", 60, 0.75, 100, 10, 20, 25));
    csw::logging::log_event(FileRepairCancelDecision({258, 999}, 300, "svc", 7, "a/file.txt"));
    csw::logging::log_event(FileRepairHTTPResponse({9, 0}, {8, 0}, "s", 3, "u", 206, "", 0, {7, 0}, "b", "l", "r"));
    csw::logging::log_event(FileRepairHTTPResponse({9, 0}, {8, 0}, "s", 3, "u", 206, "", 2, {7, 0}, "b", "l", "r"));
    csw::logging::log_event(FileRepairSummary({4, 0}, 300, "s", 1, "u", 1, 60, 0.75, true));

    // The response event is logged twice, so sub packet id 2 appears twice, and the order is that
    // of the calls.
    ASSERT_EQ(packets.sub_packet_ids(11), (std::vector<int>{0, 1, 2, 2, 3}));
    const std::string schedule = hex_of(packets.payloads(11, 0).at(0));
    // The digest is 24 characters followed by two zero bytes, so its field takes 26 bytes and
    // carries no length. The service id and the URI do carry a two-byte length in front.
    EXPECT_EQ(schedule, "01 00 " + u64("05") + " 01 00 73 " + u64("02") + " 01 00 75 " +
                            "41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 51 52 53 54 55 56 57 58 00 00 " +
                            u64("3c") + " " + threshold_075 + " " + u64("64") + " " + u64("0a") + " " + u64("14") +
                            " " + u64("19"));
    // The 96 bytes are the fixed part, namely 2 of ids, eight numbers of 8, two lengths of 2 and
    // the digest's 26. The other 2 are the strings "s" and "u".
    EXPECT_EQ(packets.payloads(11, 0).at(0).size(), 96U + 2);

    // 258 seconds is 0x0102, hence 02 01 in the two lowest bytes, which the replace at offset 3
    // writes. The 999 beside it leaves no trace. Reason code 300 is 0x012c and takes one byte
    // here, 2c.
    EXPECT_EQ(hex_of(packets.payloads(11, 1).at(0)), "01 01 " + u64("02").replace(3, 2, "01") + " 2c 03 00 73 76 63 " +
                                                         u64("07") + " 0a 00 61 2f 66 69 6c 65 2e 74 78 74");
    EXPECT_EQ(packets.payloads(11, 1).at(0).size(), 23U + 13);

    // Both responses share this beginning: 206 is ce 00 in two bytes, and the empty APN is only
    // its zero length.
    const std::string responses =
        "01 02 " + u64("09") + " " + u64("08") + " 01 00 73 " + u64("03") + " ce 00 01 00 75 00 00 ";
    // With repair type 0 the packet ends at the type byte. With type 2 the availability time and
    // three strings with their lengths follow, although both events were built with them.
    EXPECT_EQ(hex_of(packets.payloads(11, 2).at(0)), responses + "00");
    EXPECT_EQ(hex_of(packets.payloads(11, 2).at(1)), responses + "02 " + u64("07") + " 01 00 62 01 00 6c 01 00 72");
    EXPECT_EQ(packets.payloads(11, 2).at(1).size(), 35U + 2 + 14 + 3);

    // Status 300 is again the single byte 2c, and the retry count takes one byte while the retry
    // interval takes eight.
    EXPECT_EQ(hex_of(packets.payloads(11, 3).at(0)), "01 03 " + u64("04") + " 2c 01 00 73 " + u64("01") +
                                                         " 01 00 75 01 " + u64("3c") + " " + threshold_075 + " 01");
    EXPECT_EQ(packets.payloads(11, 3).at(0).size(), 41U + 2);
    EXPECT_TRUE(log.contains("[ FILE_REPAIR_SUMMARY_EVENT ]"));
}

TEST(file_repair_packets, print_every_field)
{
    // The text shows reason code 300 whole, where the packet holds one byte of it. The odd blanks
    // and brackets in these strings are part of what is compared, so they must stay as they are.
    EXPECT_EQ(text_of(FileRepairCancelDecision({258, 999}, 300, "svc", 7, "a/file.txt")),
              "[ FILE_REPAIR_CANCEL_DECISION_EVENT ]Packet ID: <11> Sub packet ID: <1> Version: <1> "
              "Time stamp: <258 seconds > Reason code: <300> Service ID length: <3> Service ID: <svc> "
              "Service handle: <7> File URI length: <10> File URI: < a/file.txt> ");
    // A digest shorter than 24 characters is printed as it is, without the zero bytes that fill
    // the packet's field.
    EXPECT_EQ(text_of(FileRepairScheduleDecision({5, 0}, "s", 2, "u", "abc", 60, 0.75, 100, 10, 20, 25)),
              "[ FILE_REPAIR_SCHEDULE_DECISION_EVENT ]Packet ID: <11> Sub packet ID: <0> Version: <1> "
              "Time stamp: <5 seconds > Service ID length: <1> Service ID: <s> Service handle: <2> "
              "File URI length: <1> File URI: < u> MD5: <abc> Percentage of received symbols: <60> "
              "File repair threshold: <0.75> FDT expiry: 100> Offset time 10> Random time period: <20> "
              "Backoff time: <25> ");
    // The text names the byte range fields for type 0 too, where the packet leaves them out, and
    // an empty string shows as length 0 and empty brackets.
    EXPECT_EQ(text_of(FileRepairHTTPResponse({9, 0}, {8, 0}, "s", 3, "u", 206, "", 0, {7, 0}, "b", "", "r")),
              "[ FILE_REPAIR_HTTP_RESPONSE_EVENT ]Packet ID: <11> Sub packet ID: <2> Version: <1> "
              "Time stamp: <9 secs > Request time stamp: <8 secs> Service ID length: <1> Service ID: <s> "
              "Service handle: <3> Response code: <206> File URI length: <1> File URI: <u> APN length <0> APN <> "
              "File repair type <0> Byte range location availability time <7 secs> Base url length <1> "
              "Base url <b> Byte range location uri length <0> Byte range location uri <> "
              "Request byte range length <1> Request byte range <r> ");
    EXPECT_EQ(text_of(FileRepairSummary({4, 0}, 300, "s", 1, "u", 1, 60, 80.0, false)),
              "[ FILE_REPAIR_SUMMARY_EVENT ]Packet ID: <11> Sub packet ID: <3> Version: <1> Time stamp: <4 secs > "
              "Status: <300 > Service ID length: <1> Service ID: <s> Service handle: <1> File URI length: <1> "
              "File URI: < u> No of HTTP retries: <1> Retry interval: <60> Full file repair threshold: <80> "
              "Full file repair enable: <0> ");
}

TEST(file_repair_text_events, reach_the_text_log_alone)
{
    capturing_binary_logger packets;
    // These events go under another tag than the packet events, so the capture must be opened for
    // this one.
    capturing_log log{log_tag::log_events};
    csw::logging::log_event(file_repair_http_response_event(7, 200));
    csw::logging::log_event(request_file_repair_event(3, true, "u", "m", 9, 1024));
    csw::logging::log_event(file_repair_http_request_event(3, "http://r/?fileURI=u"));
    csw::logging::log_event(full_file_repair_event(3, "/tmp/body"));
    csw::logging::log_event(file_repair_summary_event(3, "u", "m", 9, 1024, 20, 0.8, true, false, "", ""));
    EXPECT_TRUE(packets.packets().empty());
    EXPECT_TRUE(log.contains("[FILE_REPAIR_HTTP_RESPONSE_EVENT]HTTP Message Id:7Status Code:200"));
    EXPECT_TRUE(log.contains("[REQUEST_FILE_REPAIR_EVENT]Repair Id:3Entire File:1File Uri:uContent MD5:mService ID:9"
                             "Size Encoding Symbol:1024"));
    EXPECT_TRUE(log.contains("[FILE_REPAIR_HTTP_REQUEST_EVENT]Repair Id:3Repair Request HttpUri:http://r/?fileURI=u"));
    EXPECT_TRUE(log.contains("[FILE_REPAIR_HTTP_RESPONSE_EVENT]Repair Id:3Entity Data:/tmp/body"));

    // With the entire file flag at 0 the location and the digest are left out, even though both
    // are passed in.
    EXPECT_EQ(text_of(file_repair_summary_event(3, "u", "m", 9, 1024, 20, 0.8, true, false, "/f", "abc")),
              "[FILE_REPAIR_SUMMARY_EVENT]Repair Id:3File Uri:uContent MD5:mService ID:9Size Encoding Symbol:1024"
              "Missing Percent:20Threshold:0.8Full File Repair Enable:1Entire File:0");
    // With the flag at 1 they are appended, and the threshold 80.0 prints as 80.
    EXPECT_EQ(text_of(file_repair_summary_event(3, "u", "m", 9, 1024, 20, 80.0, false, true, "/f", "abc")),
              "[FILE_REPAIR_SUMMARY_EVENT]Repair Id:3File Uri:uContent MD5:mService ID:9Size Encoding Symbol:1024"
              "Missing Percent:20Threshold:80Full File Repair Enable:0Entire File:1File Location:/fCalculated MD5:abc");
}

} // namespace
} // namespace ozu::test
