/*
 * Checks the configuration log events in their two forms, packed bytes and readable text.
 * `expect_event()` builds the part that the seven kinds share, and the tests supply what follows
 * the time stamp. Numbers are packed low byte first, and strings as a 16-bit length followed by
 * their characters. The last two tests cover a message that is cut and a network list longer than
 * its count field.
 */
#include "control/ozu_params/config/config_log_events.h"
#include "tests/support/foundation/capturing_binary_logger.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/little_endian.h"

#include <gmock/gmock.h>

namespace ozu {
namespace {

using test::hex_of;
using test::text_of;

/// `body` and `tail` are what follows the time stamp, which is 258 seconds.
void expect_event(const ConfigLogEvent& event, int sub_packet, const std::string& body, const std::string& tag,
                  const std::string& tail)
{
    // The ten bytes in front are a zero, the id and 258 as eight bytes, 0x0102 giving 02 01. The
    // id is put after a 0 as one digit, which holds for ids up to 9. The second constructor
    // argument, 7 in these calls, shows in neither form.
    const std::string id = std::to_string(sub_packet);
    EXPECT_EQ(event.packet_id(), 15);
    EXPECT_EQ(hex_of(event.pack()), "00 0" + id + " 02 01 00 00 00 00 00 00 " + body);
    EXPECT_EQ(text_of(event),
              tag + "Packet ID: <15> Sub packet ID: <" + id + "> Version: <0> Time stamp: <258 seconds > " + tail);
}

TEST(config_log_events, configuration_files)
{
    const std::string uri = "File URI length: <2> File URI: <ab> ";
    expect_event(ConfigReceiveLogEvent(258, 7, CONFIG_REQUEST, "ab"), 0, "00 02 00 61 62", "[CONFIG_RECEPTION_EVENT]",
                 "Type: <0> " + uri);
    // A type without a name leaves the tag empty, but its number is still packed and printed.
    expect_event(ConfigReceiveLogEvent(258, 7, ConfigRequestType{2}, "ab"), 0, "02 02 00 61 62", "[]",
                 "Type: <2> " + uri);
    // 1.5 as a float is 0x3FC00000, hence 00 00 c0 3f between the type and the path.
    expect_event(ConfigSuccessfulParsingLogEvent(258, 7, CONFIG_CARRIER_REQUEST, "ab", 1.5F), 1,
                 "01 00 00 c0 3f 02 00 61 62", "[CONFIG_CARRIER_SUCCESSFUL_PARSING_EVENT]",
                 "Type: <1> Schema version: <1.5> " + uri);
    expect_event(ConfigFailedParsingLogEvent(258, 7, CONFIG_REQUEST, "ab", "x", 2), 2,
                 "00 00 00 00 40 02 00 61 62 01 00 78", "[CONFIG_FAILED_PARSING_EVENT]",
                 "Type: <0> Schema version: <2> " + uri + "Parsing message length: <1> Parsing message: <x> ");
}

TEST(config_log_events, provisioning_files)
{
    const std::string name = "Full filename length: <2> Full filename: <ab> ";
    expect_event(ProvisioningSuccessfulParsingLogEvent(258, 7, "ab"), 3, "02 00 61 62",
                 "[ CONFIG_PROVISIONING_SUCCESSFUL_PARSING_EVENT ]", name);
    expect_event(ProvisioningFailedParsingLogEvent(258, 7, "ab", "x"), 4, "02 00 61 62 01 00 78",
                 "[ CONFIG_PROVISIONING_FAILED_PARSING_EVENT ]",
                 name + "Parsing message length: <1> Parsing message: <x> ");
}

TEST(config_log_events, update_reports)
{
    // A network is two 8-byte numbers: 310 is 0x136 and 410 is 0x19A. A report has the status
    // byte, a 16-bit count, the listed networks and last the SIM's network, which the count does
    // not include.
    const std::string one_two = "01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00";
    const std::string carrier = "36 01 00 00 00 00 00 00 9a 01 00 00 00 00 00 00";
    expect_event(ProvisioningUpdateReportLogEvent(258, 7, 1, {}, 1, 2), 5, "01 00 00 " + one_two,
                 "[ CONFIG_PROVISIONING_UPDATE_REPORT_EVENT ]",
                 "Status: <1> Number of ProvPLMN: <0> ProvPLMN: <> simPLMN: <[1, 2]> ");
    expect_event(ConfigUpdateReportLogEvent(258, 7, 0, {{310, 410}, {1, 2}}, 310, 410), 6,
                 "00 02 00 " + carrier + " " + one_two + " " + carrier, "[ CONFIG_UPDATE_REPORT_EVENT ]",
                 "Status: <0> Number of ConfigPLMN: <2> ConfigPLMN: <[310, 410][1, 2]> simPLMN: <[310, 410]> ");
}

TEST(config_log_events, a_long_parsing_message_is_cut)
{
    const std::string message(600, 'x');
    // With an empty path the message's length stands at 17: ten bytes in front, one of type, four
    // of version, two of path length. 500 is 0x1F4, hence f4 01.
    EXPECT_EQ(ConfigFailedParsingLogEvent(0, 0, CONFIG_REQUEST, "", message, 0).pack().substr(17),
              "\xf4\x01" + message.substr(0, 500));
    EXPECT_THAT(text_of(ProvisioningFailedParsingLogEvent(0, 0, "", message)), testing::HasSubstr("length: <500>"));
}

TEST(config_log_events, an_update_report_past_its_count_field_ends_with_the_sim_where_the_count_reaches)
{
    // A provisioning file may name more networks than the 16-bit count numbers.
    const std::list<PLMNData> networks(65536, PLMNData{1, 2});
    const std::string sim = test::le(310, 8) + test::le(410, 8);
    for (const bool provisioning : {true, false}) {
        SCOPED_TRACE(provisioning ? "provisioning" : "configuration");
        const test::capturing_log log(log_tag::ozu_kordi, csw::logging::level::warn);
        const std::string packet = provisioning ? ProvisioningUpdateReportLogEvent(0, 0, 0, networks, 310, 410).pack()
                                                : ConfigUpdateReportLogEvent(0, 0, 0, networks, 310, 410).pack();
        // 29 is the ten bytes in front, the status, two for the count and 16 for the SIM. One
        // network has to go because 65536 would read as 0 in 16 bits, and a reader would then take
        // the first network for the SIM's.
        ASSERT_EQ(packet.size(), 29u + 16 * 65535);
        EXPECT_EQ(packet.substr(11, 2), "\xff\xff");
        EXPECT_EQ(packet.substr(13 + 16 * 65535), sim);
        EXPECT_EQ(log.count("65535 PLMNs of the file: 1 of 65536 were left out"), 1u);
    }
}

} // namespace
} // namespace ozu
