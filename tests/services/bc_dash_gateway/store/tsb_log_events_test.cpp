/*
 * Pins down two outputs of each log event: the text that text_of gives and the bytes that pack()
 * returns. Every expected packet starts with the version and the sub packet ID, while the packet
 * ID 8 stands in the text alone. Numbers are little-endian, and a URL follows a two-byte length,
 * so a packet's size is a fixed part plus its texts. Expected bytes are built apart from pack(),
 * by hand or with the helpers below, and compared as hex.
 */
#include "services/bc_dash_gateway/store/tsb_log_events.h"
#include "tests/support/foundation/capturing_binary_logger.h"
#include "tests/support/foundation/little_endian.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace ozu::test {
namespace {

/// Bytes written out by hand.
std::string bytes(std::initializer_list<unsigned> values)
{
    // Taking unsigned values lets a caller write 0xd0, which a braced list of signed char would
    // reject as narrowing.
    std::string out;
    for (const unsigned value : values)
        out += static_cast<char>(value);
    return out;
}

// Two length bytes, low byte first, then the characters: "seg-1.m4s" gives 09 00 and its nine
// bytes.
std::string text16(const std::string& text)
{
    return le(text.size(), 2) + text;
}

TEST(http_response_for_ufc, prints_and_packs_its_fields_in_order)
{
    // The 5 and 6 after the two times show up in neither output. 0x10002 is wider than its field:
    // the text shows 2 and the packet ends in the byte 02.
    const HTTPResponseForUFC event(1700000003, 5, 1700000001, 6, 1, 7, "http://a/b", 404, 0x10002);
    EXPECT_EQ(text_of(event), "[ TSB_HTTP_RESPONSE_FOR_UFC_EVENT ]Packet ID: <8> Sub packet ID: <1> Version: <1> "
                              "Time stamp: <1700000003 secs > Request time stamp: <1700000001 secs > Type: <1> "
                              "Service handle: <7> URL length: < 10> URL: < http://a/b> Response code: <404> "
                              "Enable UFC for DASH: < 2> ");
    // The explicit lengths 29 and 3 keep the embedded zero bytes, at the first of which a plain
    // literal would end. 404 is 0x194, hence 94 01.
    EXPECT_EQ(hex_of(event.pack()), hex_of(std::string("\x01\x01\x03\xf1\x53\x65\0\0\0\0\x01\xf1\x53\x65\0\0\0\0"
                                                       "\x01\x07\0\0\0\0\0\0\0\x0a\0",
                                                       29) +
                                           "http://a/b" + std::string("\x94\x01\x02", 3)));
    // With an empty URL the fixed part remains: 29 bytes up to and including the URL length, then
    // 3.
    EXPECT_EQ(HTTPResponseForUFC(1, 0, 1, 0, 1, 7, "", 200, 1).pack().size(), 32U);
}

TEST(tsb_setup, packs_62_bytes_of_its_limits)
{
    const TSBSetup event(16, 999, 7, 600, 1800, 10, 0.25, 0.5F, 30);
    EXPECT_EQ(text_of(event),
              "[ TSB_SETUP_EVENT ]Packet ID: <8> Sub packet ID: <2> Version: <1> Time stamp: <16 secs > "
              "Service handle: <7> TSB config depth: < 600> TSB provisioning depth: < 1800> "
              "TSB margin seconds: <10> TSB margin percentage: < 0.25> Available memory: <0.5> "
              "Expected segment buffer time: < 30> ");
    // 0.25 is an eight-byte double ending in d0 3f, and 0.5 a four-byte float ending in 3f.
    const std::string expected = bytes({1, 2}) + le(16, 8) + le(7, 8) + le(600, 8) + le(1800, 8) + le(10, 8) +
                                 bytes({0, 0, 0, 0, 0, 0, 0xd0, 0x3f}) + bytes({0, 0, 0, 0x3f}) + le(30, 8);
    EXPECT_EQ(hex_of(event.pack()), hex_of(expected));
    EXPECT_EQ(event.pack().size(), 62U);
}

TEST(drift_monitoring_event, packs_the_segment_duration_in_milliseconds)
{
    const DriftMonitoringEvent event(16, 5, 7, 3, 0.5F, {100, 200}, {101, 201}, "seg-1.m4s", true, false, 2);
    EXPECT_EQ(text_of(event),
              "[ DRIFT_MONITORING_EVENT ]Packet ID: <8> Sub packet ID: <3> Version: <1> Time stamp: <16 seconds > "
              "Service handle: <7> Drift detection periodicity: <3> Drift detection delay factor: <0.5> "
              "Segment reception time: seconds: <100> nanoseconds: <200> "
              "Adjusted segment availability time: seconds: <101> nanoseconds: <201> "
              "Drift segment URL length: <9> Drift segment URL: <seg-1.m4s> Segment found in MPD: <1> "
              "Drift Detected: <0> Segment duration: <2000> ");
    // The 2 passed as segment duration is expected as 2000, in the text as well.
    const std::string expected = bytes({1, 3}) + le(16, 8) + le(7, 8) + le(3, 2) + bytes({0, 0, 0, 0x3f}) + le(100, 8) +
                                 le(200, 8) + le(101, 8) + le(201, 8) + text16("seg-1.m4s") + bytes({1, 0}) +
                                 le(2000, 8);
    EXPECT_EQ(hex_of(event.pack()), hex_of(expected));
    // The URL adds 9 bytes to 68 fixed ones: 56 before its length, 2 for the length and 10 after
    // the text.
    EXPECT_EQ(event.pack().size(), 68U + 9U);
}

TEST(tsb_local_mpd_update, packs_the_base_url_only_when_its_status_is_set)
{
    const auto make = [](bool status) {
        return TSBLocalMPDUpdate(16, 5, 0x104, 7, 2.0, 0, 1, "service_7/m.mpd", 2, {10, 20}, {11, 21}, 30, 60, status,
                                 "http://b/", 1);
    };
    // The reason 0x104 keeps only its low byte, 4, in the packet, whereas the text prints all of
    // it as 260.
    const std::string head = bytes({1, 0}) + le(16, 8) + bytes({4}) + le(7, 8) + bytes({0, 0, 0, 0, 0, 0, 0, 0x40}) +
                             bytes({0, 1}) + text16("service_7/m.mpd") + bytes({2}) + le(10, 8) + le(20, 8) +
                             le(11, 8) + le(21, 8) + le(30, 8) + le(60, 8);
    // Without the status, the base URL and its length are both left out: the status byte 0 is
    // followed directly by the final state byte.
    EXPECT_EQ(hex_of(make(false).pack()), hex_of(head + bytes({0, 1})));
    EXPECT_EQ(make(false).pack().size(), 82U + 15U);
    EXPECT_EQ(hex_of(make(true).pack()), hex_of(head + bytes({1}) + text16("http://b/") + bytes({1})));
    EXPECT_EQ(make(true).pack().size(), 84U + 15U + 9U);
    // The text names the base URL and its length even though the status is 0.
    EXPECT_EQ(text_of(make(false)),
              "[ TSB_LOCAL_MPD_UPDATE_EVENT ]Packet ID: <8> Sub packet ID: <0> Version: <1> Time stamp: <16 seconds > "
              "Reason for update: <260> Service handle: <7> Segment duration: <2> DASH profile: <0> "
              "Namespace of XML schema: <1> MPD URI length: < 15> MPD URI: <service_7/m.mpd> "
              "Update method for availability start time: <2> Original availability start time: seconds: <10>"
              "nanoseconds: <20> Modified availability start time: seconds: <11>nanoseconds: <21> "
              "Original TSB depth: <30> Modified TSB depth: <60> Base URL status: <0> Base URL length: <9> "
              "Base URL: <http://b/> Httpxsdate state: <1> ");
}

TEST(tsb_log_events, cut_a_text_that_a_16_bit_length_cannot_describe)
{
    const std::string long_url(70000, 'a');
    const DriftMonitoringEvent event(16, 5, 7, 3, 0.5F, {}, {}, long_url, true, true, 1);
    const std::string packed = event.pack();
    // Stops the test if the packet has another size, since substr throws when its start lies past
    // the end.
    ASSERT_EQ(packed.size(), 68U + 65535U);
    // The URL length sits at offset 56 and must match the 65535 characters kept, not 70000 wrapped
    // to 4464.
    EXPECT_EQ(hex_of(packed.substr(56, 2)), "ff ff");
}

} // namespace
} // namespace ozu::test
