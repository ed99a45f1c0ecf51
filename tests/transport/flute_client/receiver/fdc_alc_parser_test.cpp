/*
 * Checks the parser of ALC packets on headers written out in hex: the fixed fields, the widths
 * that the flags select, the header extensions, and the refusal of malformed input. parsed_packet
 * runs the parser on an exact copy of a datagram, and the extension readers then work on the
 * header it filled. tshark serves as an independent judge of the same packets, and a run of random
 * mutations checks that nothing points outside the datagram.
 */
#include "tests/support/flute_client/alc_packets.h"
#include "tests/support/flute_client/tshark.h"
#include "transport/flute_client/receiver/fdc_alc_parser.h"
#include "transport/flute_client/receiver/fdc_flute_extensions.h"

#include <gmock/gmock.h>

#include <iomanip>
#include <random>
#include <sstream>

namespace fdc::flute {
namespace {

using namespace ozu::test;

/// Holds the datagram in exactly as many bytes, so that a sanitizer sees any overread.
struct parsed_packet
{
    explicit parsed_packet(const std::string& bytes)
        : datagram(bytes.begin(), bytes.end()), result(parse_alc_packet(header, datagram.data(), datagram.size()))
    {}

    // The order of the members matters: the parser reads `datagram` and fills `header` while
    // `result` is being initialised, so both must be constructed before it. The header's pointers
    // lead into `datagram` and are valid only as long as it is.
    std::vector<std::uint8_t> datagram;
    alc_header header;
    alc_result result;
};

TEST(alc_parser, reads_every_fixed_field)
{
    // In the second byte, be, the flags give TSI and TOI 32 + 16 bits each and announce SCT and
    // ERT. The length 08 counts words: 4 + 8 + 6 + 6 + 4 + 4 = 32 bytes, so the payload is the
    // last byte alone.
    const parsed_packet packet(
        bytes_of("24 be 08 06  00000001 00000002  0a0b0c0d0e0f 010203040506  11111111 22222222  ff"));
    const alc_header& header = packet.header;
    ASSERT_EQ(packet.result, ALC_OBJECT_PACKET);
    EXPECT_EQ(header.version, 2U);
    EXPECT_EQ(header.codepoint, 6U);
    EXPECT_EQ(header.close_session_flag, 1U);
    EXPECT_EQ(header.close_object_flag, 0U);
    EXPECT_THAT(header.cci, testing::ElementsAre(1, 2, 0, 0));
    EXPECT_EQ(header.tsi, 0x0a0b0c0d0e0fU);
    EXPECT_EQ(header.toi, 0x010203040506U);
    EXPECT_EQ(header.sct, 0x11111111U);
    EXPECT_EQ(header.ert, 0x22222222U);
    EXPECT_EQ(header.ext_begin, nullptr);
    EXPECT_EQ(header.payload_begin, &packet.datagram[32]);
    EXPECT_EQ(header.payload_size(), 1U);
}

TEST(alc_parser, takes_the_widths_from_the_flags)
{
    // A TOI of more than 64 bits is accepted if its upper part is zero; otherwise the result is
    // ALC_WIDE_TOI, with the TSI still read. The bad ones are cut short or state a header length
    // that is too small for their fields: 1c asks for 16 bytes of CCI where 02 leaves room for
    // none.
    const struct
    {
        const char* hex;
        alc_result result;
        std::uint64_t tsi, toi;
    } cases[] = {
        {"10 00 02 00 00000000", ALC_FDT_PACKET, 0, 0},
        {"10 10 03 00 00000000 0005 0007", ALC_OBJECT_PACKET, 5, 7},
        {"10 a0 04 00 00000000 00000005 00000000", ALC_FDT_PACKET, 5, 0},
        {"10 40 04 00 00000000 8000000000000001", ALC_OBJECT_PACKET, 0, 0x8000000000000001},
        {"10 70 06 00 00000000 0005 000000000000 0102030405060708", ALC_OBJECT_PACKET, 5, 0x0102030405060708},
        {"10 70 06 00 00000000 0005 000000000001 0000000000000000", ALC_WIDE_TOI, 5, 0},
        {"10 60 05 00 00000000 00010000 0000000000000005", ALC_WIDE_TOI, 0, 0},
        {"", ALC_BAD_PACKET, 0, 0},
        {"10 00 01 00 000000", ALC_BAD_PACKET, 0, 0},
        {"10 10 03 00 00000000 0005 00", ALC_BAD_PACKET, 0, 0},
        {"1c fc 02 00 00000000", ALC_BAD_PACKET, 0, 0},
        {"10 10 00 00 00000000 0005 0007", ALC_BAD_PACKET, 0, 0},
    };
    for (const auto& [hex, result, tsi, toi] : cases) {
        const parsed_packet packet(bytes_of(hex));
        EXPECT_EQ(std::tuple(packet.result, packet.header.tsi, packet.header.toi), std::tuple(result, tsi, toi)) << hex;
    }
}

TEST(alc_parser, reads_the_flute_extensions_among_others)
{
    // The second extension, of type 02 and three words, has c0 in its body and must be skipped by
    // its length, not searched. Of the two EXT_FDT that follow, c02fffff and c0100005, the first
    // counts.
    const parsed_packet packet(lct_packet(
        1, 0, bytes_of("40 04 000100000010 0002 0400 00010003  02 03 c0000000000000000000  80000000 c02fffff c0100005"),
        ""));
    EXPECT_EQ(read_ext_fdt(packet.header), 0xFFFFFU);
    ASSERT_TRUE(read_ext_fti(packet.header));
    EXPECT_THAT(*read_ext_fti(packet.header), testing::FieldsAre(64, 4, 0x100000010, 2, 1024, 0x10003));
}

TEST(alc_parser, finds_nothing_in_or_behind_a_broken_extension)
{
    // Where c0100005 follows, it would read as instance 5 by itself; finding it would mean that
    // the walk went on past a broken extension. A length of zero must also end the walk, since it
    // would never advance.
    for (const char* extensions :
         {"00010000 c0100005", "02000000 c0100005", "02ff0000 c0100005", "40040000 00000001", "40010000", "40000000"}) {
        const parsed_packet packet(lct_packet(1, 0, bytes_of(extensions), ""));
        EXPECT_EQ(packet.result, ALC_FDT_PACKET);
        EXPECT_FALSE(read_ext_fdt(packet.header) || read_ext_fti(packet.header)) << extensions;
    }
}

/// What the receiver reads, in the fields and the form of tshark's reading.
std::string fields_of(const std::string& datagram)
{
    const parsed_packet packet(datagram);
    const alc_header& header = packet.header;
    std::ostringstream line;
    line << header.version << ' ' << header.hdr_len * 4;
    // A field without any bits in the header is left out, as tshark prints none for it. The order
    // of the parts here must match the field list passed to dissect_alc.
    if (header.tsi_flag || header.half_word_flag)
        line << ' ' << header.tsi;
    if (header.toi_flag || header.half_word_flag)
        line << ' ' << header.toi;
    line << ' ' << header.codepoint;
    // The instance id is dereferenced along with the FTI, so a test packet that has an EXT_FTI
    // must carry an EXT_FDT too.
    if (const auto fti = read_ext_fti(header))
        line << ' ' << *read_ext_fdt(header) << ' ' << fti->transfer_length << ' ' << fti->encoding_symbol_length;
    if (header.payload_size() >= fec_payload_id_size) {
        const std::uint8_t* const id = header.payload_begin;
        line << ' ' << (id[0] << 8 | id[1]) << " 0x0000" << std::hex << std::setfill('0') << std::setw(4)
             << (id[2] << 8 | id[3]);
    }
    return line.str();
}

// The packets of the tests are written by hand; tshark checks that they, and the receiver, read as ALC should.
TEST(alc_parser, reads_what_tshark_reads)
{
    std::vector<std::string> packets = fdt_packets(0x123456789A, 0xABCDE, std::string(2500, 'x'), 1000);
    for (const char* hex :
         {"10 10 03 00 00000000 0005 0007  0000 0001", "10 a0 04 00 00000000 00000005 00000009  0001 0002",
          "12 40 04 03 00000000 8000000000000001  0000 0000", "10 30 04 00 00000000 0005 0000ffffffff  0002 0003"})
        packets.push_back(bytes_of(hex));
    // The largest TOI of 48 bits, a TSI with the top bit of 48 set, and the largest ESI.
    packets.push_back(object_packet(1ULL << 47, (1ULL << 48) - 1, 65535, "abc"));

    std::vector<std::string> expected;
    for (const std::string& packet : packets)
        expected.push_back(fields_of(packet));
    EXPECT_EQ(dissect_alc(packets, {"rmt-lct.version", "rmt-lct.hlen", "rmt-lct.tsi", "rmt-lct.tsi64", "rmt-lct.toi",
                                    "rmt-lct.toi64", "rmt-lct.codepoint", "rmt-lct.fdt_instance_id",
                                    "rmt-fec.fti.transfer_length", "rmt-fec.fti.encoding_symbol_length", "rmt-fec.sbn",
                                    "rmt-fec.esi"}),
              expected);
}

TEST(alc_parser, stays_within_a_mutated_datagram)
{
    // The fixed seed makes a failure repeatable.
    std::mt19937 random(1);
    const std::string valid = fdt_packets(1, 2, "text").front();
    for (int i = 0; i < 20000; ++i) {
        std::string bytes = valid.substr(0, valid.size() - random() % 16);
        // The random shift favours small values, which matter most in flags and lengths: a shift
        // by 31 leaves only 0 or 1.
        for (int changes = 0; changes < 3; ++changes)
            bytes[random() % bytes.size()] = static_cast<char>(random() >> random() % 32);
        const parsed_packet packet(bytes);
        if (packet.result == ALC_BAD_PACKET)
            continue;
        // Four fixed bytes and at least one word of CCI come before any payload.
        ASSERT_LE(packet.header.payload_size(), bytes.size() - 8);
        for (const header_extension& extension : {packet.header.ext_map.fti, packet.header.ext_map.fdt})
            ASSERT_TRUE(!extension.begin || extension.begin + extension.length <= packet.header.payload_begin);
        // The results do not matter; the calls are there so that a sanitizer can catch a read
        // outside the datagram.
        read_ext_fti(packet.header);
        read_ext_fdt(packet.header);
    }
}

} // namespace
} // namespace fdc::flute
