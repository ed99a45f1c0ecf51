/*
 * Checks, byte by byte and word by word, what the common manager events put into the binary log
 * and into their text form. sent() logs an event through a capturing logger and returns the
 * payload as hex, which is compared with pieces built from the shared constants. A payload starts
 * with 01, the sub packet id and eight bytes of seconds, and the event's own fields follow in
 * little-endian order. The last test fills lists past what their count fields can hold.
 */
#include "control/ozu_params/interface/ozu_manager_log_events.h"
#include "tests/support/foundation/capturing_binary_logger.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/little_endian.h"

#include <gtest/gtest.h>

#include <functional>

namespace ozu::test {
namespace {

using sim_report = SingleSIMStatusReportLogEvent;

// Only the 1000 is expected in packets and texts; the 999 must not appear in either.
constexpr csw::base::time_spec when{1000, 999};
// 1000 is 0x3e8, so its low byte e8 comes first. Each piece ends in a blank so that pieces can
// simply be joined.
const std::string time_bytes = "e8 03 00 00 00 00 00 00 ";
const std::string zero = "00 00 00 00 00 00 00 00 ";
// MCC and MNC take eight bytes each: 310 is 0x136 and 410 is 0x19a. A network therefore fills 16
// bytes.
const std::string plmn_310_410 = "36 01 00 00 00 00 00 00 9a 01 00 00 00 00 00 00 ";
const std::string plmn_1_2 = "01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 ";

std::string header(int sub_packet)
{
    return "Packet ID: <13> Sub packet ID: <" + std::to_string(sub_packet) +
           "> Version: <1> Time stamp: <1000 seconds > ";
}

/// The payload that reaches the binary logger under packet id 13, with a blank after each byte.
std::string sent(const csw::logging::base_event& event)
{
    // Has to exist before the event is logged in order to catch it. If nothing arrives, at(0)
    // throws and the test fails.
    const capturing_binary_logger logger;
    csw::logging::log_event(event);
    EXPECT_EQ(logger.packets().at(0).id, 13);
    return hex_of(logger.packets().at(0).payload) + ' ';
}

TEST(manager_log_events, start_up_and_shut_down)
{
    // 258 is 0x102, which packs as 02 01 and so shows the byte order.
    const OZUCommonSuccessfulInitialization started(when, {258, 0});
    EXPECT_EQ(sent(started), "01 00 " + time_bytes + "02 01 00 00 00 00 00 00 ");
    EXPECT_EQ(text_of(started),
              "[ OZU_COMMON_INITIALIZATION_EVENT ]" + header(0) + "Startup Time stamp: <258 seconds > ");

    EXPECT_EQ(sent(OZUCommonShutdown({}, 1)), "01 01 " + zero + "01 ");
    EXPECT_EQ(text_of(OZUCommonShutdown(when, 0)), "[ OZU_COMMON_SHUTDOWN_EVENT ]" + header(1) + "Status: <0 > ");
}

TEST(manager_log_events, side_loading_packs_the_low_byte_of_its_type)
{
    // 259 is 0x103, so the packet keeps only 03 while the text shows the full number. The location
    // follows as a two-byte length and its characters.
    const OZUCommonSideloading event(when, 259, "/a");
    EXPECT_EQ(sent(event), "01 02 " + time_bytes + "03 02 00 2f 61 ");
    EXPECT_EQ(text_of(event),
              "[ OZU_COMMON_SIDELOADING_EVENT ]" + header(2) + "File type: <259 > File location: </a >");
}

TEST(manager_log_events, roaming_state)
{
    // The two states take one byte each, then comes the cell's network, a two-byte count and the
    // networks in list order.
    const OZUCommonRoamingStateNotification event(2, 1, {310, 410}, {{1, 2}, {310, 410}}, when);
    EXPECT_EQ(sent(event), "01 03 " + time_bytes + "02 01 " + plmn_310_410 + "02 00 " + plmn_1_2 + plmn_310_410);
    EXPECT_EQ(text_of(event), "[OZU_COMMON_ROAMING_STATE_NOTIFICATION_EVENT]" + header(3) +
                                  "OZURoamingState: <2> PlatformRoamingState Type: <1> CELLPLMN : <[310, 410]> "
                                  "Operational PLMN list: <[1, 2][310, 410]> ");

    // An empty cell network is still sent, as 16 zero bytes; an empty list sends only its count.
    const OZUCommonRoamingStateNotification alone(1, 0, {}, {}, when);
    EXPECT_EQ(sent(alone), "01 03 " + time_bytes + "01 00 " + zero + zero + "00 00 ");
    EXPECT_TRUE(text_of(alone).find("CELLPLMN : <[0, 0]> Operational PLMN list: <> ") != std::string::npos);
}

TEST(manager_log_events, mount_points)
{
    // After the reason byte and a two-byte count, each path has a two-byte length of its own: 01
    // 00 61 for "a", 02 00 62 63 for "bc".
    const OZUCommonMountPointListUpdateNotification event(when, 1, {"a", "bc"});
    EXPECT_EQ(sent(event), "01 05 " + time_bytes + "01 02 00 01 00 61 02 00 62 63 ");
    EXPECT_EQ(text_of(event), "[ OZU_COMMON_MOUNT_POINT_LIST_UPDATE_EVENT ]" + header(5) +
                                  "Reason for update: <1 > Number of mount points: <2 >Mount points: [a][bc]");
    EXPECT_EQ(sent(OZUCommonMountPointListUpdateNotification(when, 0, {})), "01 05 " + time_bytes + "00 00 00 ");
}

TEST(manager_log_events, a_sim_that_was_not_read_is_reported_with_the_invalid_texts)
{
    // The text 310410 splits into 310 and 410 and counts as read. 31a41 holds a letter, so it goes
    // to the error list as text with its length. The two default SIM networks are not sent in this
    // form.
    const DeviceSIMInformation device{2, {"310410", "31a41"}, "00102", "00102"};
    const sim_report event(when, 1, device);
    EXPECT_EQ(sent(event), "01 04 " + time_bytes + "01 02 01 " + plmn_310_410 + "01 00 05 00 33 31 61 34 31 ");
    EXPECT_EQ(
        text_of(event),
        "[OZU_COMMON_SINGLE_SIM_STATUS_REPORT_EVENT]" + header(4) +
            "SIM reading status: <1> Number of SIMs: <2>Number of read SIMs: <1>All SIM carrier PLMN : <[310,410]>"
            "Number of Error SIMs: < 1> Error SIMs:<[5,31a41]> ");

    // The whole status chooses the tail, not its packed byte.
    EXPECT_EQ(sent(sim_report(when, 256, {})), "01 04 " + time_bytes + "00 00 00 00 00 ");
}

TEST(manager_log_events, a_sim_that_was_read_is_reported_with_the_previous_networks)
{
    // The {9, 9} appears in neither output. "00102" becomes 1 and 2, while "none" cannot be split
    // and is sent as zeros.
    const sim_report event(when, 0, {9, 9}, 2, {{310, 410}}, {1, {"00102"}, "00102", "none"});
    EXPECT_EQ(sent(event), "01 04 " + time_bytes + "00 01 01 " + plmn_1_2 + "02 " + plmn_1_2 + zero + zero + zero +
                               "01 00 " + plmn_310_410);
    EXPECT_EQ(
        text_of(event),
        "[OZU_COMMON_SINGLE_SIM_STATUS_REPORT_EVENT]" + header(4) +
            "SIM reading status: <0> Number of SIMs: <1>Number of read SIMs: <1>All SIM carrier PLMN : <[1,2]>"
            "SimSwapDetected: <2> Default Voice SIM PLMN: <[1,2]> Default Data  SIM PLMN MCC: <[0,0]> "
            "Operating Mode: <0> Number of previous operational PLMNs: <1> Previous operational PLMNs: < [310,410]> ");

    // With empty lists the sum is 10 bytes of head, 3 of status and counts, 1 for the swap, 32 for
    // two networks, 8 for the mode and 2 for the last count.
    EXPECT_EQ(sim_report(when, 0, {}, 2, {}, {}).pack().size(), 56u);
}

// A count of 65536 would wrap to 0 in two bytes, and 256 in one, leaving entries that no count
// announces. The list is cut instead, and the loss is logged.
TEST(manager_log_events, a_list_past_its_count_field_is_cut_where_the_count_reaches)
{
    struct overflow
    {
        const char* event;
        std::function<std::string()> pack; // with one entry more than the count field numbers
        std::size_t count_offset;
        int count_width;
        std::size_t reach;
        std::size_t length; // of the packet whose entries stop at the reach
        const char* warned;
    };
    const auto plmns = [](std::size_t count) { return std::list<PLMNData>(count, PLMNData{1, 2}); };
    const auto texts = [](std::size_t count, const char* text) { return std::list<std::string>(count, text); };
    // The offsets follow from the layouts above: the roaming count sits at 10 + 2 + 16 = 28. A
    // one-letter text takes 3 bytes with its length. The row of read SIMs ends with 2 more bytes,
    // the empty error count that still has to follow the cut list.
    const std::vector<overflow> cases = {
        {"roaming state", [&] { return OZUCommonRoamingStateNotification(1, 0, {}, plmns(65536), when).pack(); }, 28, 2,
         65535, 30 + 16 * 65535, "65535 operational PLMNs: 1 of 65536 were left out"},
        {"mount points",
         [] { return OZUCommonMountPointListUpdateNotification(when, 0, std::vector<std::string>(65536, "m")).pack(); },
         11, 2, 65535, 13 + 3 * 65535, "65535 mount points: 1 of 65536 were left out"},
        {"SIM in error",
         [&] {
             return sim_report(when, 1, {1, texts(65536, "x"), "", ""}).pack();
         },
         13, 2, 65535, 15 + 3 * 65535, "65535 SIM PLMNs in error: 1 of 65536 were left out"},
        {"read SIMs",
         [&] {
             return sim_report(when, 1, {1, texts(256, "00101"), "", ""}).pack();
         },
         12, 1, 255, 13 + 16 * 255 + 2, "255 read SIM PLMNs: 1 of 256 were left out"},
        {"previous networks", [&] { return sim_report(when, 0, {}, 0, plmns(65536), {}).pack(); }, 54, 2, 65535,
         56 + 16 * 65535, "65535 previous operational PLMNs: 1 of 65536 were left out"},
    };
    for (const overflow& row : cases) {
        SCOPED_TRACE(row.event);
        // Built anew for each row, so the count of warnings starts at none.
        const capturing_log log(log_tag::ozu_kordi, csw::logging::level::warn);
        const std::string packet = row.pack();
        // Guards substr, which throws when the offset lies past the end of the packet.
        ASSERT_GT(packet.size(), row.count_offset + row.count_width);
        EXPECT_EQ(packet.substr(row.count_offset, row.count_width), le(row.reach, row.count_width));
        EXPECT_EQ(packet.size(), row.length);
        // One warning stands for the whole packet.
        EXPECT_EQ(log.count(row.warned), 1u);
    }
}

} // namespace
} // namespace ozu::test
