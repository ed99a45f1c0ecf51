/*
 * Pins down the bytes and the text of the service discovery log events. Most packets go through
 * expect_event, which builds the expected bytes from a head, a time stamp of 1 and a body, and
 * compares the end of the text form. Events that carry text alone are checked to reach the text
 * log and not the binary logger. The discovery event is also read back, both whole and cut at
 * every length, so its field table has to follow the packed order.
 */
#include "control/service_discovery/interface/sd_server_discovery_log_event.h"
#include "control/service_discovery/interface/sd_text_events.h"
#include "control/service_discovery/interface/sd_usd_dump_log_event.h"
#include "tests/support/foundation/capturing_binary_logger.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/count_reach.h"

#include <gmock/gmock.h>

namespace ozu::test {
namespace {

using ::testing::EndsWith;
using discovery_event = SDBootStrapServerDiscoveryLogEvent;

/// A number of one byte in a field of eight.
std::string wide(const std::string& byte)
{
    // Numbers are packed with the lowest byte first, so a value below 256 is its own byte followed
    // by seven zeros.
    return byte + " 00 00 00 00 00 00 00";
}

/// `head` is the version and the sub packet id. The time stamp is 1.
void expect_event(const csw::logging::base_event& event, std::uint16_t packet, const std::string& head,
                  const std::string& body, const std::string& text)
{
    // Each event in these tests gets 1 as its first argument, which is the time stamp expected
    // here. The 9 that follows it shows up in neither the bytes nor the text.
    EXPECT_EQ(event.packet_id(), packet);
    EXPECT_EQ(hex_of(event.pack()), head + ' ' + wide("01") + ' ' + body);
    // Only the end is matched, so what the text form puts before the time stamp is left open.
    EXPECT_THAT(text_of(event), EndsWith("Time stamp: <1 seconds > " + text));
}

TEST(sd_log_events, bootstrap_packets)
{
    // The body reads: request time 2 in eight bytes, a two-byte length and "u" (75), then 404 as
    // 94 01, since 404 = 1 * 256 + 148, and a zero length for the empty access point.
    expect_event(BootstrapHTTPLogEvent(1, 9, 2, 9, "u", 404, ""), 3, "02 00", wide("02") + " 01 00 75 94 01 00 00",
                 "Request Time stamp: <2 seconds > URI length: <1> URI: <u> Response Code: <404> "
                 "Access point node length: <0> Access point node: <> ");
    // 257 is the smallest status with both bytes set to 1, so it fails if the field is packed in
    // one byte; the retries take a single byte.
    expect_event(BootstrapReceptionStatusLogEvent(1, 9, 257, "u", 3), 3, "02 01", "01 01 00 75 03",
                 "Reception Status: <257 > URI length: <1> URI: <u> HTTP Retries: <3> ");
    expect_event(BootstrapFailedParsingLogEvent(1, 9, "u", "m"), 3, "02 03", "01 00 75 01 00 6d",
                 "URI length: <1> URI: <u> Parsing message length: <1> Parsing message: <m> ");

    ipaddress group;
    ASSERT_TRUE(group.from_string("ff1e::2"));
    // The TMGI 0x010203040506 is not packed as one number: the part above the low 32 bits comes
    // first as 02 01, then the low part as 06 05 04 03. The text shows the same value in decimal.
    // The port is the separate argument 258, packed as 02 01, and not the 0 that stands beside the
    // address.
    expect_event(
        BootstrapSuccessfulParsingLogEvent(1, 9, "u", "a", 60, 0, 5, 6, {group, 0}, 258, {0x010203040506}, true), 3,
        "02 02",
        "01 00 75 01 00 61 " + wide("3c") + " 00 " + wide("05") +
            " 06 ff 1e 00 00 00 00 00 00 00 00 00 00 00 00 00 02 02 01 01 02 01 06 05 04 03 00 00 00 00 01",
        "URI length: <1> URI: <u> APN length: <1> APN: <a> Wakeup duration: <60> File type: <0> "
        "File receive wait time: <5> IP Address type: <6> IP Address: <ff1e::2> Port: <258> "
        "Number of TMGIs: < 1> TMGIs: < [1108152157446]> Availability status: < 1> ");
}

TEST(sd_log_events, a_bootstrap_of_more_tmgis_than_its_count_byte_keeps_those_the_count_reaches)
{
    // The number of TMGIs is packed in one byte, so 255 is the most it can tell of. The helper is
    // given a way to build an event of any size and that limit.
    expect_cut_where_the_count_reaches(
        [](std::size_t n) {
            // Counting up from 1 gives n different values, so the set drops none and holds exactly
            // n.
            std::set<std::uint64_t> tmgis;
            for (std::uint64_t tmgi = 1; tmgi <= n; ++tmgi)
                tmgis.insert(tmgi);
            return BootstrapSuccessfulParsingLogEvent(1, 9, "u", "a", 60, 0, 5, 4, {}, 258, tmgis, true);
        },
        255, "TMGIs");
}

TEST(sd_log_events, announcement_packets)
{
    expect_event(SDFailedReceptionLogEvent(1, 9, 2, 60, 3, 0), 4, "00 01", "02 " + wide("3c") + " 03 " + wide("00"),
                 "Error code: <2> Wakeup duration: <60> No of retries: <3> Unicast wakeup duration: 0> ");
    // With status 1 or 3 the packet ends after the status byte and the text after the status,
    // although a file name, size and hash were given. Status 2, below, carries them.
    expect_event(SDSuccessfulReceptionLogEvent(1, 9, 1, "f", 1, 7, "x"), 4, "00 00", "01", "Reception status: <1 >");
    expect_event(SDSuccessfulReceptionLogEvent(1, 9, 3, "f", 1, 7, "x"), 4, "00 00", "03", "Reception status: <3 >");
    // The hash has 32 characters, of which the packet takes the first 26, with no length before
    // them. The text keeps all 32 and states the length.
    const std::string md5(32, 'x');
    expect_event(SDSuccessfulReceptionLogEvent(1, 9, 2, "f", 1, 7, md5), 4, "00 00",
                 "02 01 00 66 01 " + wide("07") + ' ' + hex_of(md5.substr(0, 26)),
                 "Reception status: <2 >File name length: <1> File name: <f> Content type: <1> File size: <7> "
                 "MD5 length: <32> MD5: <" +
                     md5 + "> ");
    // The handle 5 is passed before the service id "s" but packed after it, so the two orders must
    // not be mixed up when a field is added.
    expect_event(SDSuccessfulParsingInbandLogEvent(1, 9, 2, "u", 7, 5, "s"), 4, "00 04",
                 "02 01 00 75 " + wide("07") + " 01 00 73 " + wide("05"),
                 "Content type: <2> Metadata URI length: <1 > Metadata URI: <u > Fragment version: <7 > "
                 "Service ID length: <1 > Service ID: <s > Service handle: <5> ");
    expect_event(SDFailedParsingInbandLogEvent(1, 9, 2, "u", 7, "m"), 4, "00 05",
                 "02 01 00 75 " + wide("07") + " 01 00 6d",
                 "Content type: <2> Metadata URI length: <1> Metadata URI: <u> Fragment version: <7> "
                 "Parsing message length: <1> Parsing message: <m> ");
    // The six counts differ from one another, so two that changed places would show; 258 also
    // proves that a count takes two bytes.
    expect_event(SDSuccessfulParsingLogEvent(1, 9, "f", 1, 2, 3, 4, 5, 258), 4, "00 02",
                 "01 00 66 01 00 02 00 03 00 04 00 05 00 02 01",
                 "File name length: <1 > File name: <f > No of added streaming services: <1> "
                 "No of added FD services: <2> No of deleted streaming services: <3> No of deleted FD services: <4> "
                 "Total no of streaming services: <5> Total no of FD services: <258> ");
    expect_event(SDFailedParsingLogEvent(1, 9, "f", "m"), 4, "00 03", "01 00 66 01 00 6d",
                 "Filename length: <1> Filename: <f> Parsing message length: <1> Parsing message: <m> ");
    expect_event(SDConvertISFromBase64ToBinaryLogEvent(1, 9, 1, "u"), 4, "00 06", "01 01 00 75",
                 "Conversion Status: <1 > URI length: <1> URI: <u> ");
}

TEST(sd_log_events, usd_dump_packet_counts_its_time_in_secs)
{
    // This text counts in "secs", where expect_event looks for "seconds", so the event is checked
    // by hand and its whole text is compared.
    const SDUSDDumpLogEvent event(1, 9, 2, 3, "ab");
    EXPECT_EQ(event.packet_id(), 14);
    EXPECT_EQ(hex_of(event.pack()), "00 00 " + wide("01") + " 02 03 02 00 61 62");
    EXPECT_EQ(text_of(event), "[ SD_USD_DUMP_EVENT ]Packet ID: <14> Sub packet ID: <0> Version: <0> "
                              "Time stamp: <1 secs > Fragment number: <2 > Total fragments: <3 > "
                              "USD message length: <2 > USD message:ab> ");
}

TEST(sd_log_events, text_events_reach_the_text_log_alone)
{
    const capturing_binary_logger packets;
    const capturing_log log(log_tag::log_events);
    sd_bootstrap_event event("first");
    // The new text replaces the one given at construction, and it has to be set before the event
    // is logged.
    event.set_text("second");
    csw::logging::log_event(event);
    csw::logging::log_event(sd_inband_update_event(-1, "u", "l"));

    EXPECT_TRUE(log.contains("[SD_BOOTSTRAP_EVENT] second"));
    EXPECT_TRUE(log.contains("[SD_INBAND_UPDATE_EVENT]service id:-1uri:ulocation:l"));
    EXPECT_TRUE(packets.packets().empty());
}

// The status follows from which texts are present: 0 with both name and URI, 1 with a name but no
// URI, and 2 without a name.
TEST(sd_server_discovery_event, carries_the_texts_that_were_found)
{
    const std::string address = " 04 00 04 03 02 01 00 00 00 00";
    const std::string head = "IPAddress Type: <1> IPAddress : <1.2.3.4> ";
    const std::string name = "ServiceName Length: <1> ServiceName : <n> ";
    // Without a name the URI is left out too, although "u" was given: the packet ends with the
    // address.
    expect_event(discovery_event("1.2.3.4", "", "u", 1), 4, "00 04", "02" + address, "Status: <2> " + head);
    expect_event(discovery_event("1.2.3.4", "n", "", 1), 4, "00 04", "01" + address + " 01 6e",
                 "Status: <1> " + head + name);
    expect_event(discovery_event("1.2.3.4", "n", "u", 1), 4, "00 04", "00" + address + " 01 6e 01 75",
                 "Status: <0> " + head + name + "BootStrap URI Length: <1> BootStrap URI: <u> ");
}

TEST(sd_server_discovery_event, comes_back_equal_unless_it_is_cut)
{
    for (const auto& [server, address_field, address_size] :
         {std::tuple("1.2.3.4", "the IPV4 Address", 8), std::tuple("2001:db8::1", "the IPV6 Address", 16)}) {
        const discovery_event sent(server, "name", "uri", 1'700'000'000);
        const std::string bytes = sent.pack();
        discovery_event received("", "", "", 0);
        EXPECT_FALSE(received == sent);

        // The fields stand in packed order with their sizes, and each name is the one that the
        // failure line uses. For IPv4 the sizes add up to 30 bytes, for IPv6 to 38.
        const std::pair<std::string, int> fields[] = {{"the version", 1},
                                                      {"the SubPacketID", 1},
                                                      {"the TimeStamp", 8},
                                                      {"the Status", 1},
                                                      {"the Address Type", 2},
                                                      {address_field, address_size},
                                                      {"length of Service name", 1},
                                                      {"the Service name", 4},
                                                      {"length of Bootstrap URI", 1},
                                                      {"the BootStrap URI", 3}};
        std::size_t length = 0;
        for (const auto& [field, size] : fields) {
            // Each cut ends before or inside the field, so that field is the first that cannot be
            // read. The time stamp, for instance, follows two single bytes and is named for cuts
            // of 2 to 9 bytes.
            for (int byte = 0; byte < size; ++byte) {
                // A new log for each cut keeps the line of an earlier one from satisfying the
                // search.
                const capturing_log log(log_tag::ozu_kordi);
                // The length is raised after use, so a failure message below shows one more than
                // the bytes given.
                EXPECT_FALSE(received.unpack(bytes.substr(0, length++)));
                EXPECT_TRUE(log.contains("Failed to unpack " + field)) << length;
            }
        }
        // Proves that the table accounts for the whole packet; a field added at the end would
        // otherwise go untested.
        EXPECT_EQ(length, bytes.size());
        // The same object has been through all the failed attempts, so nothing they left behind
        // may disturb a full read.
        ASSERT_TRUE(received.unpack(bytes));
        EXPECT_TRUE(received == sent);
        EXPECT_FALSE(received == discovery_event(server, "name", "url", 1'700'000'000));
    }
}

} // namespace
} // namespace ozu::test
