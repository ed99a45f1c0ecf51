/*
 * Checks each log event of the modem link in its two forms, the printed text and the packed bytes.
 * Nearly every case goes through expect_event, which adds the shared header to the expectation, so
 * a case spells out only its tag, its fields and its body. The values are chosen to show field
 * widths, byte order and sign handling, since text and packet often narrow the same value
 * differently. The last two tests cover lists longer than a one-byte count and type values that an
 * event has no name for.
 */
#include "control/modem_link/embms_log_events.h"
#include "tests/support/foundation/capturing_binary_logger.h"
#include "tests/support/foundation/capturing_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace ozu::test {
namespace {

using type = embms_request_type;
using csw::base::concat;
using csw::base::hex;

// 258 is 0x0102, so its packed bytes 02 01 show the byte order. The 999 must appear in neither the
// text nor the packet.
constexpr csw::base::time_spec when{258, 999};
// The packet keeps the low 48 bits only: 0x1234 in two bytes as 34 12, then 0x56789ABC in eight
// bytes as bc 9a 78 56 and four zeros. The top 0xFF00 is dropped there, while the text prints all
// 64 bits in decimal.
constexpr std::uint64_t tmgi = 0xFF00'1234'5678'9ABC;
const std::string tmgi_text = "18374706495669967548";
const std::string tmgi_bytes = "3412 bc9a785600000000";

// Lets the expected hex strings be grouped by field, whatever spacing hex_of uses.
std::string without_blanks(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

/// `text` and `body` are what follows the header that all events share.
void expect_event(const EMBMSLogEvent& event, unsigned sub_packet, const char* tag, const std::string& text,
                  const std::string& body)
{
    // The same helper runs many times per test, so the tag tells which event failed.
    SCOPED_TRACE(tag);
    EXPECT_EQ(event.packet_id(), 5);
    EXPECT_EQ(text_of(event), concat(tag, "Packet ID: <5> Sub packet ID: <", sub_packet,
                                     "> Version: <0> Time stamp: <258 seconds > ", text));
    // The header takes 10 bytes: a zero, the sub packet ID, and the seconds in eight bytes, lowest
    // first. The body starts at offset 10.
    EXPECT_EQ(without_blanks(hex_of(event.pack())),
              without_blanks(concat("00", hex(sub_packet, 2), "0201000000000000", body)));
}

TEST(embms_log_events, of_enabling)
{
    expect_event(EnableDisableLogEvent(when, type::enable), 0, "[EMBMS_ENABLE_EVENT]", "Type: <6> ", "06");
    expect_event(EnableDisableLogEvent(when, type::disable), 0, "[EMBMS_DISABLE_EVENT]", "Type: <7> ", "07");
    // The code 0x10102 is cut twice: the text shows its low 16 bits, 258, and the packet its low
    // byte, 02. The name follows a two-byte length and the index fills eight bytes.
    expect_event(EnableDisableResponseLogEvent(when, type::enable, 0x10102, "lo", 3), 1,
                 "[EMBMS_ENABLE_RESPONSE_EVENT]",
                 "Type: <6> Response code: <258> Interface name length: <2> Interface name: <lo> Interface index: <3> ",
                 "06 02 0200 6c6f 0300000000000000");
    // A disable response ends after its code; the interface name and index are in neither form.
    expect_event(EnableDisableResponseLogEvent(when, type::disable, 1, "", 0), 1, "[EMBMS_DISABLE_RESPONSE_EVENT]",
                 "Type: <7> Response code: <1> ", "07 01");
    expect_event(EMBMSGetVersionResponseLogEvent(when, "0.9"), 7, "[GET_VERSION_RESPONSE_EVENT]",
                 "Version number length: <3> Version number: <0.9> ", "0300 302e39");
    // The same -1 prints as an unsigned 16-bit number, 65535, but is packed as the single byte ff.
    expect_event(EMBMSRadioStateNotificationLogEvent(when, -1), 13, "[RADIO_STATE_NOTIFICATION_EVENT]",
                 "Radio state: < 65535 > ", "ff");
    expect_event(EMBMSRequestInfoLogEvent(when, type::time), 5, "[REQUEST_INFORMATION_EVENT]", "Type: <5> ", "05");
    // Here -1 keeps its sign in the text and takes four bytes in the packet.
    expect_event(EMBMSSyncErrorLogEvent(when, type::activate, -1), 6, "[SYNCHRONOUS_ERROR_EVENT]",
                 "Type: <8> Error code: <-1> ", "08 ffffffff");
}

TEST(embms_log_events, of_bearers)
{
    // An SAI of 0xFFFFFFFF must widen to eight bytes without sign extension, as ffffffff00000000.
    // The size is 10 for the header, 10 for the TMGI, 8 for the priority, 1 + 16 for two SAIs, 1 +
    // 8 for one earFcn and 8 for the handle: 62.
    const ActivateTMGILogEvent activation(when, tmgi, {1, 0xFFFFFFFF}, {3}, 9);
    EXPECT_EQ(activation.pack().size(), 62u);
    expect_event(activation, 2, "[ACTIVATE_TMGI_EVENT]",
                 "TMGI: <" + tmgi_text +
                     "> Preemption priority: <0> Number of SAIs: <2> SAIs: <[1][4294967295]> Number of earFcns: <1> "
                     "earFcns: <[3]> Service handle: <9> ",
                 tmgi_bytes +
                     "0000000000000000 02 0100000000000000 ffffffff00000000 01 0300000000000000 0900000000000000");
    expect_event(DeactivateTMGILogEvent(when, tmgi, 9), 3, "[DEACTIVATE_TMGI_EVENT]",
                 "TMGI: <" + tmgi_text + "> Service handle: <9> ", tmgi_bytes + "0900000000000000");
    // Unlike the enable response, this one prints its code already cut to a byte: 258 reads as 2
    // in both forms.
    expect_event(ActivateDeactivateTMGIResponseLogEvent(when, type::deactivate, 258, tmgi, 9), 4,
                 "[EMBMS_DEACTIVATE_RESPONSE_EVENT]",
                 "Type: <9> Response code: <2> TMGI: <" + tmgi_text + "> Service handle: <9> ",
                 "09 02" + tmgi_bytes + "0900000000000000");
    expect_event(EMBMSActiveAvailableTMGIListLogEvent(when, EMBMSActiveAvailableTMGIListLogEvent::active, {tmgi}), 9,
                 "[EMBMS_ACTIVE_TMGI_LIST_NOTIFICATION_EVENT]",
                 "Type: <1> Number of TMGIs: <1> TMGIs: <[" + tmgi_text + "]> ", "01 01" + tmgi_bytes);
    // A request without fields is the bare header, so text and body are both empty.
    expect_event(EMBMSGetInterestedTMGIListRequestLogEvent(when), 21, "[ I2_GET_INTERESTED_TMGI_LIST_REQUEST_EVENT ]",
                 "", "");
    expect_event(EMBMSGetInterestedTMGIListResponseLogEvent(when, {tmgi}), 22,
                 "[ I2_GET_INTERESTED_TMGI_LIST_RESPONSE_EVENT ]", "No. of TMGIs: <1> TMGIs: <[" + tmgi_text + "]>",
                 "01" + tmgi_bytes);
}

TEST(embms_log_events, of_the_network)
{
    expect_event(EMBMSBroadcastCoverageLogEvent(when, 2), 8, "[BROADCAST_COVERAGE_EVENT]",
                 "Broadcast coverage state: < 2 > ", "02");
    // Each list has its own count byte, and an empty one is just 00. Area ID -2 is sign-extended
    // to eight bytes, while 1.5 is packed as a four-byte float, 0x3FC00000 with the lowest byte
    // first. The leading 0 of the initializer appears in neither form.
    expect_event(EMBMSSignalStrengthLogEvent(when, {0, {-2}, {1.5F}, {}, {1}, {7}}), 10,
                 "[SIGNAL_STRENGTH_RESPONSE_EVENT]",
                 "Number of MBSFN_Area_IDs: <1> MBSFN_Area_IDs: <[-2]> Number of SNRs: <1> SNRs: <[1.5]> Number of "
                 "excess SNRs: <0> excess SNRs: <> Number of Number of TMGIs per MBSFN: <1> Number of TMGIs per "
                 "MBSFN: <[1]> Number of TMGIs: <1> TMGIs: <[7]> ",
                 "01 feffffffffffffff 01 0000c03f 00 01 0100000000000000 01 0000 0700000000000000");
    // Leap seconds print as unsigned, so -1 reads 18446744073709551615, but the local time offset
    // prints as signed. Both are packed as eight bytes of two's complement.
    expect_event(EMBMSTimeNotificationLogEvent(when, {0, 256, true, false, -1, -2}), 11, "[TIME_NOTIFICATION_EVENT]",
                 "Milliseconds: <256> Additional info: <1> Day light saving: <0> Leap seconds: "
                 "<18446744073709551615> Local time offset: <-2> ",
                 "0001000000000000 01 00 ffffffffffffffff feffffffffffffff");
    // Strings carry a two-byte length, and an empty one is the length 0000 with no bytes after it.
    expect_event(EMBMSCellGlobalIdLogEvent(when, "310", "26", ""), 12, "[CELL_GLOBAL_ID_NOTIFICATION_EVENT]",
                 "MCC length: <3> MCC: <310> MNC length: <2> MNC: <26> Cell ID length: <0> Cell ID: <> ",
                 "0300 333130 0200 3236 0000");
    expect_event(EMBMSSAINotificationLogEvent(when, {}, {1}, {5}), 14, "[SAI_NOTIFICATION_EVENT]",
                 "Number of camped SAI list: <0> Camped SAI list: <> Number of number of SAI per group: <1> Number of "
                 "SAI per group: <[1]> Number of available SAI list: <1> Available SAI list: <[5]> ",
                 "00 01 0100000000000000 01 0500000000000000");
    expect_event(EMBMSGetPLMNListRequestLogEvent(when), 19, "[ I2_GET_PLMN_LIST_REQUEST_EVENT ]", "", "");
    // PLMNs are packed back to back as characters after one count byte, with no length of their
    // own: five and six characters here make 11 bytes.
    expect_event(EMBMSGetPLMNListResponseLogEvent(when, {"31026", "001001"}), 20, "[ I2_GET_PLMN_LIST_RESPONSE_EVENT ]",
                 "No. of PLMNs: <2> PLMNs: <[31026][001001]>", "02 3331303236 303031303031");
}

TEST(embms_log_events, of_the_middlewares_reports)
{
    expect_event(EMBMSActiveLogPacketIDsLogEvent(when, EMBMSActiveLogPacketIDsLogEvent::response, {-1}), 16,
                 "[ EMBMS_GET_ACTIVE_LOG_PACKET_IDS_RESPONSE_EVENT ]", "Number of packetIDs: <1> packetIDs: <[-1]> ",
                 "01 ffffffffffffffff");
    // Each parameter is a pair of eight-byte values, so the count byte counts pairs, not numbers.
    expect_event(EMBMSContentDescriptionUpdateLogEvent(when, 7, {{22, -2}}), 17,
                 "[ I2_CONTENT_DESCRIPTION_UPDATE_EVENT ]",
                 "TMGI: <7> Number of parameters: <1> Parameters: <[22,-2]> ",
                 "0000 0700000000000000 01 1600000000000000 feffffffffffffff");
    expect_event(EMBMSContentDescriptionUpdatePerObjectControlLogEvent(when, 7, 258, 1), 18,
                 "[ I2_CONTENT_DESCRIPTION_UPDATE_PER_OBJECT_CONTROL_EVENT ]",
                 "TMGI: <7> Per-Object content control: <258> Per-Object status control: <1> ",
                 "0000 0700000000000000 0201000000000000 0100000000000000");
}

TEST(embms_log_events, a_list_past_its_count_byte_is_packed_as_far_as_the_count_reaches_and_printed_whole)
{
    struct overflow
    {
        // Names the list in the trace and must match the wording of the logged warning.
        const char* what;
        // Builds the event with a list of the given number of equal entries.
        std::function<std::unique_ptr<EMBMSLogEvent>(std::size_t)> make;
        const char* count; ///< the text before the count
        const char* entry; ///< the text of one entry
    };
    const std::vector<overflow> cases = {
        {"TMGIs",
         [](std::size_t n) {
             return std::make_unique<EMBMSGetInterestedTMGIListResponseLogEvent>(when, TmgiList(n, 7));
         },
         "No. of TMGIs: <", "[7]"},
        {"PLMNs",
         [](std::size_t n) {
             return std::make_unique<EMBMSGetPLMNListResponseLogEvent>(when, std::vector<std::string>(n, "31026"));
         },
         "No. of PLMNs: <", "[31026]"},
        {"Camped SAI list",
         [](std::size_t n) {
             return std::make_unique<EMBMSSAINotificationLogEvent>(when, SaiList(n, 5), SaiList{}, SaiList{});
         },
         "Number of camped SAI list: <", "[5]"},
        {"content description parameters",
         [](std::size_t n) {
             return std::make_unique<EMBMSContentDescriptionUpdateLogEvent>(when, 7,
                                                                            ContentDescriptionParameters(n, {22, -2}));
         },
         "Number of parameters: <", "[22,-2]"},
    };
    for (const overflow& row : cases) {
        SCOPED_TRACE(row.what);
        // Exists before the events do, so a warning is caught whether building or packing logs it.
        const capturing_log log(log_tag::ozu_kordi, csw::logging::level::warn);
        const auto reach = row.make(255);
        // 255 is the most a count byte can hold, and 256 is the first size past it.
        const auto past = row.make(256);
        // The packet is that of the 255 entries its count byte reaches, so that what follows the list stays in place.
        EXPECT_TRUE(past->pack() == reach->pack());
        // 256 entries less the 255 that fit leaves 1 out, reported once for the one pack() above.
        EXPECT_EQ(log.count(concat("at most 255 ", row.what, ": 1 of 256 were left out")), 1u);

        // The text shows the full count and every entry.
        std::string text = text_of(*past);
        // The longer text is turned into the shorter one: its count is rewritten from 256 to 255
        // and one entry is cut. What remains must equal the text of 255 entries.
        const std::string full = concat(row.count, 256, ">");
        const auto count = text.find(full);
        // A missing count must stop the test here, since replace() throws when given npos as its
        // position. The message is cut to 200 characters because the text holds 256 entries.
        ASSERT_NE(count, std::string::npos) << text.substr(0, 200);
        text.replace(count, full.size(), concat(row.count, 255, ">"));
        // All entries are equal, so removing the first is as good as removing the last. The square
        // brackets keep "[5]" from matching the "<5>" of the packet ID.
        const auto entry = text.find(row.entry);
        ASSERT_NE(entry, std::string::npos);
        text.erase(entry, std::string_view(row.entry).size());
        EXPECT_TRUE(text == text_of(*reach));
    }

    // The packet keeps the layout's fields after the list: the 255 TMGIs of 10 bytes each, then nothing.
    const capturing_log log(log_tag::ozu_kordi, csw::logging::level::warn);
    const std::string packet = EMBMSGetInterestedTMGIListResponseLogEvent(when, TmgiList(256, 7)).pack();
    // 10 bytes of header and the count byte make 11, and 255 entries of 10 bytes make 2,550.
    EXPECT_EQ(packet.size(), 11u + 2550);
    // Where char is signed, the byte would compare as -1 without the cast.
    EXPECT_EQ(static_cast<unsigned char>(packet[10]), 255);
}

TEST(embms_log_events, a_foreign_type_has_no_name_and_is_logged)
{
    const capturing_log log(log_tag::ozu_kordi);
    // An unknown type only empties the tag; the type is still printed and packed as given.
    expect_event(EnableDisableLogEvent(when, type::time), 0, "[]", "Type: <5> ", "05");
    expect_event(ActivateDeactivateTMGIResponseLogEvent(when, type::enable, 0, 7, 0), 4, "[]",
                 "Type: <6> Response code: <0> TMGI: <7> Service handle: <0> ",
                 "06 00 0000 0700000000000000 "
                 "0000000000000000");
    // 258 is printed whole, but its low byte 02 is what the packet holds.
    expect_event(EMBMSActiveAvailableTMGIListLogEvent(
                     when, static_cast<EMBMSActiveAvailableTMGIListLogEvent::list_kind>(258), {}),
                 9, "[]", "Type: <258> Number of TMGIs: <0> TMGIs: <> ", "02 00");
    // The direction serves as the sub packet ID itself, so 17 reaches the header of both forms.
    // Two blanks remain in the tag because this event's tags have one inside each bracket.
    expect_event(EMBMSActiveLogPacketIDsLogEvent(when, static_cast<EMBMSActiveLogPacketIDsLogEvent::direction>(17), {}),
                 17, "[  ]", "Number of packetIDs: <0> packetIDs: <> ", "00");
    // expect_event prints and packs each event, yet each warning must come exactly once.
    EXPECT_EQ(log.count("Invalid value received for enable-disable type."), 1u);
    EXPECT_EQ(log.count("Invalid value received for activate-deactivate type: 6"), 1u);
    EXPECT_EQ(log.count("Invalid value received for TMGI list kind: 258"), 1u);
    EXPECT_EQ(log.count("Invalid value received for sub packet ID: 17"), 1u);
}

} // namespace
} // namespace ozu::test
