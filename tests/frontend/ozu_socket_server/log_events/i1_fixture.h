#pragma once

#include "foundation/common/csw/logging/base_event.h"
#include "foundation/common/csw/net/ipaddress.h"
#include "tests/support/foundation/capturing_binary_logger.h"

#include <gtest/gtest.h>

#include <string>

namespace adp::test {

/// The events of these tests come from 192.168.1.20, app "ab", at 12 s and 999999 µs.
inline constexpr std::uint64_t seconds = 12;
inline constexpr std::uint64_t microseconds = 999999;
inline const std::string app = "ab";

inline ipaddress source()
{
    ipaddress address;
    address.from_string("192.168.1.20");
    return address;
}

/// The header's bytes after the sub packet id, written out by hand.
inline const std::string header_tail_hex = "0c 00 00 00 00 00 00 00 "
                                           "18 c6 9a 3b 00 00 00 00 "
                                           "04 14 01 a8 c0 00 00 00 00 "
                                           "02 00 61 62";
inline constexpr std::size_t header_bytes = 31;

/// The text items of the header after the packet id and the sub packet id.
inline const std::string header_tail_text =
    "Version: <1> Time stamp: <12 seconds > Time stamp: <999999000 nanoseconds > "
    "IP address type: <4> Source IP: <192.168.1.20> "
    "App instance id length: <2> App instance id: <ab> ";

inline std::string header_text(std::string_view tag, int packet, int sub_packet)
{
    return std::string(tag) + "Packet ID: <" + std::to_string(packet) + "> Sub packet ID: <" +
           std::to_string(sub_packet) + "> " + header_tail_text;
}

/// The event's own bytes, after a header that must be the usual one.
inline std::string own_hex(const csw::logging::base_event& event, int sub_packet)
{
    const std::string packed = event.pack();
    char sub[8];
    std::snprintf(sub, sizeof sub, "%02x", sub_packet);
    EXPECT_EQ(ozu::test::hex_of(packed.substr(0, header_bytes)), "01 " + std::string(sub) + " " + header_tail_hex);
    return ozu::test::hex_of(packed.size() > header_bytes ? packed.substr(header_bytes) : std::string());
}

/// The event's own text items, after a header that must be the usual one.
inline std::string own_text(const csw::logging::base_event& event, std::string_view tag, int sub_packet)
{
    const std::string text = ozu::test::text_of(event);
    const std::string header = header_text(tag, event.packet_id(), sub_packet);
    EXPECT_EQ(text.substr(0, header.size()), header);
    return text.size() > header.size() ? text.substr(header.size()) : std::string();
}

} // namespace adp::test
