// tshark reads the sender's packets, so that sender and receiver cannot share a mistake.

#include "tests/support/flute_client/tshark.h"
#include "tools/broadcaster/flute/session.h"

#include <gmock/gmock.h>

namespace ozu::broadcaster {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// Gives one line for each packet, with the values separated by spaces. A field that the packet
// lacks leaves no gap, so a line can have fewer values than there are fields.
std::vector<std::string> dissect(const packet_list& packets, std::initializer_list<const char*> fields)
{
    return test::dissect_alc(packets, fields);
}

void append(packet_list& packets, const packet_list& more)
{
    packets.insert(packets.end(), more.begin(), more.end());
}

TEST(tshark, reads_the_header_the_payload_id_and_the_symbols)
{
    flute_session session{7};
    // Seventeen bytes in symbols of 4 make five symbols, in blocks of 3 and 2. The last holds only
    // "q" and is sent without padding.
    session.objects.push_back({5, "a", "abcdefghijklmnopq", {fec_scheme::no_code, 4, 3}});
    // Two blocks of 4 symbols, each in sub-blocks of 2 and of 1 byte a symbol.
    session.objects.push_back({6, "b", "AaBbCcDd0123EeFfGgHh45", {fec_scheme::raptor, 3, 4, 2, 2, 1, 0}});
    // Six bytes make two blocks of one symbol each, the second padded with two zeros.
    session.objects.push_back({7, "c", "xxxxyy", {fec_scheme::raptorq, 4, 1, 1, 1, 4, 0, 70000}});
    // Of each block, only the source symbol 0 and the symbol 70,000 remain. The latter, 0x11170,
    // does not fit 16 bits and so proves the wider symbol number of RaptorQ.
    session.objects.back().withheld = [](std::uint32_t, std::uint32_t esi) { return esi > 0 && esi < 70000; };
    packet_list packets = object_packets(session);

    // Growing identifiers force longer headers, from the 12 bytes of the packets above to 16, 20
    // and 24. The last TSI is the largest that 48 bits hold.
    for (const auto& [tsi, toi] : std::initializer_list<std::pair<std::uint64_t, std::uint64_t>>{
             {65536, 1}, {1, 1ULL << 40}, {1ULL << 40, 1ULL << 47}, {(1ULL << 48) - 1, 1ULL << 60}})
        append(packets, object_packets({tsi, {{toi, "d", "z"}}}));

    using testing::MatchesRegex;
    // In the Raptor object, block 0 stores "AaBbCcDd" and then "0123", so its first symbols are
    // "Aa0" and "Bb1", sent together as 416130426231. Repair symbols are matched by length only,
    // except that the padded block's end in 0000: the code combines each byte position separately,
    // and zeros combine to zeros.
    EXPECT_THAT(dissect(packets, {"rmt-lct.version", "rmt-lct.hlen", "rmt-lct.tsi", "rmt-lct.tsi64", "rmt-lct.toi",
                                  "rmt-lct.toi64", "rmt-lct.codepoint", "rmt-fec.sbn", "rmt-fec.esi", "alc.payload"}),
                ElementsAre("1 12 7 5 0 0 0x00000000 61626364", "1 12 7 5 0 0 0x00000001 65666768",
                            "1 12 7 5 0 0 0x00000002 696a6b6c", "1 12 7 5 0 1 0x00000000 6d6e6f70",
                            "1 12 7 5 0 1 0x00000001 71", "1 12 7 6 1 0 0x00000000 416130426231",
                            "1 12 7 6 1 0 0x00000002 436332446433", "1 12 7 6 1 1 0x00000000 456534466635",
                            "1 12 7 6 1 1 0x00000002 476700486800", "1 12 7 7 6 0 0x00000000 78787878",
                            MatchesRegex("1 12 7 7 6 0 0x00011170 [0-9a-f]{8}"), "1 12 7 7 6 1 0x00000000 79790000",
                            MatchesRegex("1 12 7 7 6 1 0x00011170 [0-9a-f]{4}0000"), "1 16 65536 1 0 0 0x00000000 7a",
                            "1 20 1 1099511627776 0 0 0x00000000 7a",
                            "1 20 1099511627776 140737488355328 0 0 0x00000000 7a",
                            "1 24 281474976710655 1152921504606846976 0 0 0x00000000 7a"));
}

TEST(tshark, reads_the_fec_parameters_of_each_scheme)
{
    flute_session session;
    for (const fec_scheme scheme : {fec_scheme::no_code, fec_scheme::raptor, fec_scheme::raptorq}) {
        // The reference holds only until the next emplace_back, which may move the objects, so it
        // is used within its own round.
        object& file =
            session.objects.emplace_back(object{1, "a", sample_content(1'000'000), {scheme, 1024, 500, 1, 3}});
        // Puts the FEC parameters into the object's own packets, where tshark can read them
        // without an FDT. The 977 symbols in blocks of at most 500 give the two blocks expected
        // below.
        file.in_band_fti = true;
        // Leaves only the first packet of block 0, so there is one line for each scheme.
        file.withheld = [](std::uint32_t sbn, std::uint32_t esi) { return sbn + esi > 0; };
    }
    // For Raptor, tshark 4.0 adds that the instance ID should be zero, although it is.
    EXPECT_THAT(
        dissect(object_packets(session),
                {"rmt-fec.encoding_id", "rmt-fec.fti.transfer_length", "rmt-fec.instance_id",
                 "rmt-fec.fti.encoding_symbol_length", "rmt-fec.fti.max_source_block_length", "rmt-fec.fti.num_blocks",
                 "rmt-fec.fti.num_subblocks", "rmt-fec.fti.alignment"}),
        ElementsAre("0 1000000 0 1024 500", testing::StartsWith("1 1000000 0 1024 2 3 4"), "6 1000000 1024 2 3 4"));
}

TEST(tshark, reads_the_fdt)
{
    // 0xFFFFF is the largest instance ID that 20 bits hold, read back as 1048575. The expiry of
    // 1000 appears as 2208989800, since the FDT counts seconds from 1900.
    flute_session session{7, {{9, "a.txt", "abc", {fec_scheme::raptorq}}}, {fdt_generation::rfc3926, 0xFFFFF, 1000}};
    // The length is taken from the document itself, so the expected transfer length follows any
    // change to the XML.
    const std::string length = std::to_string(fdt_document(session.fdt, session.objects).size());
    EXPECT_THAT(dissect(fdt_packets(session), {"rmt-lct.toi", "rmt-lct.flute_version", "rmt-lct.fdt_instance_id",
                                               "rmt-fec.fti.transfer_length", "rmt-fec.esi", "xml.attribute"}),
                ElementsAre(testing::AllOf(testing::StartsWith("0 1 1048575 " + length + " 0x00000000 "),
                                           HasSubstr(R"(Expires="2208989800",Content-Location="a.txt",TOI="9")"),
                                           HasSubstr(R"(Content-MD5="kAFQmDzST7DWlj99KOF/cg==")"),
                                           testing::EndsWith(R"(FEC-OTI-Scheme-Specific-Info="AQABBA==")"))));
}

} // namespace
} // namespace ozu::broadcaster
