/*
 * Pins the exact bytes and the text of the log events for a session's start and stop, built from
 * one download service whose address and IP version vary.
 */
#include "control/service_manager/session_log_events.h"
#include "tests/support/foundation/capturing_binary_logger.h"

#include <gtest/gtest.h>

namespace ozu::test {
namespace {

// The version is taken as given and not derived from the address, so the caller must pass a
// matching pair.
download_service_description_type service_at(const char* address, std::int16_t ip_version)
{
    download_service_description_type service;
    service._sa_serviceid = "abc";
    service._service_id = -2;
    service._serviceType = 1;
    service._protocol = ip_version;
    service._session.sourceIpPort.get_ipaddress().from_string(address);
    service._session.tsi = 0x10203;
    return service;
}

TEST(session_log_events, start_over_ipv4)
{
    const ServiceManagerSessionStartLogEvent event({258, 5}, service_at("224.0.0.1", 4), 0x70A88632F451);
    EXPECT_EQ(event.packet_id(), 0);
    // Numbers are packed with the low byte first: the 258 seconds, 0x102, become "02 01", and the
    // handle -2 fills eight bytes from "fe". Of the TSI 0x10203 the bytes keep the low half, "03
    // 02", while the text below prints it whole as 66051.
    EXPECT_EQ(hex_of(event.pack()), "00 00 02 01 00 00 00 00 00 00 03 00 61 62 63 fe ff ff ff ff ff ff ff 01 01 "
                                    "a8 70 51 f4 32 86 00 00 00 00 01 00 04 00 01 00 00 e0 00 00 00 00 03 02");
    EXPECT_EQ(text_of(event),
              "[SERVICE_MANAGER_ACTIVATE_TMGI_EVENT]Packet ID: <0> Version: <0> Sub packet ID: <0> "
              "Time stamp: <258 secs> Service ID length: <3> Service ID: <abc> Service Handle: <-2> Service Type: <1> "
              "TMGI Count: <1> Associated TMGI: <[123869108302929]> FLUTE Session Count <1> "
              "IP Protocol Version: <[4]> IP Address: <[224.0.0.1]> FLUTE TSI: <[66051]> ");
}

TEST(session_log_events, stop_over_ipv6)
{
    const std::string payload = ServiceManagerSessionStopLogEvent({}, service_at("ff02::1", 6), 1).pack();
    EXPECT_EQ(hex_of(payload.substr(0, 2)), "00 01");
    // Skips the 37 bytes ahead of the IP version. The IPv6 address keeps its written order,
    // whereas the IPv4 address above is packed in reverse, as "01 00 00 e0".
    EXPECT_EQ(hex_of(payload.substr(37)), "06 00 ff 02 00 00 00 00 00 00 00 00 00 00 00 00 00 01 03 02");
}

} // namespace
} // namespace ozu::test
