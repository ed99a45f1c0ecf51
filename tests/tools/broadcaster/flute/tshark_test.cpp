// tshark reads the sender's packets, so that sender and receiver cannot share a mistake.

#include "tests/support/foundation/temp_storage.h"
#include "tools/broadcaster/flute/session.h"
#include "tools/broadcaster/flute/wire.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <sstream>

namespace ozu::broadcaster {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

/// A capture file of UDP datagrams to 239.1.0.1:5000, in raw IPv4 without checksums.
std::string pcap_of(const packet_list& packets)
{
    std::string file;
    for (const std::uint32_t word : {0xA1B2C3D4U, 0x00020004U, 0U, 0U, 65535U, 101U})
        put(file, word, 4);
    for (const std::string& packet : packets) {
        const std::uint32_t udp = 8 + packet.size();
        const std::uint32_t ip = 20 + udp;
        for (const std::uint32_t word : {0U, 0U, ip, ip, 0x45000000 | ip, 0U, 0x01110000U, 0x7F000001U, 0xEF010001U,
                                         5000U << 16 | 5000, udp << 16})
            put(file, word, 4);
        file += packet;
    }
    return file;
}

/// A line for each packet, with those of the fields that it has between blanks. What tshark objects to comes last.
std::vector<std::string> dissect(const packet_list& packets, std::initializer_list<const char*> fields)
{
    const test::temp_directory directory;
    test::write_file(directory.path("in.pcap"), pcap_of(packets));
    std::string command =
        "cd '" + directory.root() + "' && HOME=. tshark -n -r in.pcap -d udp.port==5000,alc -T fields";
    for (const char* field : fields)
        command += std::string(" -e ") + field;
    command += " -e _ws.malformed -e _ws.expert.message >out 2>errors";
    EXPECT_EQ(std::system(command.c_str()), 0) << test::read_file(directory.path("errors"));

    std::vector<std::string> lines;
    std::istringstream output(test::read_file(directory.path("out")));
    for (std::string line; std::getline(output, line);) {
        std::istringstream values(line);
        std::string& joined = lines.emplace_back();
        for (std::string value; values >> value;)
            joined += (joined.empty() ? "" : " ") + value;
    }
    return lines;
}

void append(packet_list& packets, const packet_list& more)
{
    packets.insert(packets.end(), more.begin(), more.end());
}

TEST(tshark, reads_the_header_the_payload_id_and_the_symbols)
{
    flute_session session{7};
    session.objects.push_back({5, "a", "abcdefghijklmnopq", {fec_scheme::no_code, 4, 3}});
    // Two blocks of 4 symbols, each in sub-blocks of 2 and of 1 byte a symbol.
    session.objects.push_back({6, "b", "AaBbCcDd0123EeFfGgHh45", {fec_scheme::raptor, 3, 4, 2, 2, 1, 0}});
    session.objects.push_back({7, "c", "xxxxyy", {fec_scheme::raptorq, 4, 1, 1, 1, 4, 0, 70000}});
    session.objects.back().withheld = [](std::uint32_t, std::uint32_t esi) { return esi > 0 && esi < 70000; };
    packet_list packets = object_packets(session);

    for (const auto& [tsi, toi] : std::initializer_list<std::pair<std::uint64_t, std::uint64_t>>{
             {65536, 1}, {1, 1ULL << 40}, {1ULL << 40, 1ULL << 47}, {(1ULL << 48) - 1, 1ULL << 60}})
        append(packets, object_packets({tsi, {{toi, "d", "z"}}}));

    using testing::MatchesRegex;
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
        object& file =
            session.objects.emplace_back(object{1, "a", sample_content(1'000'000), {scheme, 1024, 500, 1, 3}});
        file.in_band_fti = true;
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
    flute_session session{7, {{9, "a.txt", "abc", {fec_scheme::raptorq}}}, {fdt_generation::rfc3926, 0xFFFFF, 1000}};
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
