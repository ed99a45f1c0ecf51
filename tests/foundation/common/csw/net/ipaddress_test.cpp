/*
 * Checks how addresses and ports are parsed, printed, compared, ordered and packed. Texts and raw
 * bytes go in, and the tests look at what is kept, what a failed parse leaves untouched and which
 * exact bytes come out.
 */
#include "foundation/common/csw/byte_stream.h"
#include "foundation/common/csw/net/ipaddress.h"
#include "tests/support/foundation/loopback.h"

#include <gtest/gtest.h>
#include <netdb.h>

using csw::base::byte_stream_reader;
using namespace ozu::test;
using namespace std::string_literals;

namespace {

TEST(ip_addresses, parse_numeric_texts_only_and_keep_their_value_otherwise)
{
    ipaddress address = address_of("192.168.1.10");
    for (const std::string& text : {"300.1.1.1"s, "1.2.3"s, "localhost"s, ""s, "1.2.3.4\0x"s, "ff02:::1"s}) {
        EXPECT_FALSE(address.from_string(text)) << text;
        EXPECT_EQ(address.get_ipv4(), 0xC0A8010Au);
        EXPECT_EQ(address.to_string(), "192.168.1.10");
    }
    // A name resolves as the machine's own resolver has it: a root without a hosts file knows no "localhost".
    address = {};
    addrinfo* answers = nullptr;
    const bool known = getaddrinfo("localhost", nullptr, nullptr, &answers) == 0;
    if (answers)
        freeaddrinfo(answers);
    EXPECT_EQ(address.resolveAddress("localhost"), known);
    EXPECT_EQ(address.to_string(), known ? "127.0.0.1" : "0.0.0.0");
    EXPECT_TRUE(address.resolveAddress("127.0.0.1"));
    EXPECT_EQ(address.to_string(), "127.0.0.1");
}

TEST(ip_addresses, an_ipv6_text_stays_as_given_and_does_not_count_in_comparisons)
{
    const ipaddress given = address_of("FF02:0::1");
    ipaddress canonical;
    canonical.set_ipv6(given.get_ipv6().data());
    EXPECT_EQ(given, canonical);
    EXPECT_EQ(given.to_string(), "FF02:0::1");
    EXPECT_EQ(ipaddressport(canonical, 4000).to_string(), "ff02::1:4000");
    // Both are all zeros, so it is the address family that tells them apart.
    EXPECT_NE(address_of("::"), address_of("0.0.0.0"));
}

TEST(ip_addresses, are_ordered_by_their_stored_bytes)
{
    // Ports and IPv4 addresses are stored high byte first but compared as if the low byte came
    // first. Port 256 is stored as 01 00 and reads as 1, while port 1 is stored as 00 01 and reads
    // as 256, so 256 sorts before 1.
    const ipaddressport ascending[] = {
        {address_of("10.0.0.1"), 9}, {address_of("10.0.0.2"), 256}, {address_of("10.0.0.2"), 1},
        {address_of("9.0.0.3"), 0},  {address_of("::2"), 0},        {address_of("1::1"), 0},
    };
    for (const ipaddressport& a : ascending) {
        for (const ipaddressport& b : ascending) {
            // Both elements are in one array, so comparing their addresses compares their
            // positions.
            EXPECT_EQ(a < b, &a < &b) << a << " and " << b;
            EXPECT_EQ(a == b, &a == &b) << a << " and " << b;
        }
    }
}

TEST(ip_addresses, pack_as_their_text_and_a_big_endian_port)
{
    const std::string packed = "\x09\0\0\0"s + "127.0.0.1" + "\0\x50"s;
    std::string out;
    loopback(80).pack(out);
    EXPECT_EQ(out, packed);

    ipaddressport unpacked;
    // Tries every shorter prefix as well: all but the full 4 + 9 + 2 = 15 bytes must be refused.
    for (std::size_t length = 0; length <= packed.size(); ++length) {
        byte_stream_reader in(packed.substr(0, length));
        EXPECT_EQ(unpacked.unpack(in), length == packed.size()) << length;
    }
    EXPECT_EQ(unpacked, loopback(80));
}

} // namespace
