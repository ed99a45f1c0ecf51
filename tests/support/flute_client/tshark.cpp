/*
 * Writes datagrams into a capture file in a temporary directory, lets the tshark program dissect
 * it there as ALC, and turns its output into one string per line. The capture is built in memory
 * first, with a synthetic IP and UDP header before each datagram.
 */
#include "tests/support/flute_client/tshark.h"

#include "tests/support/flute_client/alc_packets.h"
#include "tests/support/foundation/temp_storage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace ozu::test {
namespace {

/// A capture file of UDP datagrams to 239.1.0.1:5000, in raw IPv4 without checksums.
std::string pcap_of(const std::vector<std::string>& datagrams)
{
    std::string file;
    for (const std::uint32_t word : {0xA1B2C3D4U, 0x00020004U, 0U, 0U, 65535U, 101U})
        file += big_endian(word, 4);
    for (const std::string& datagram : datagrams) {
        // Each length includes its own header: 100 bytes of datagram give 108 for `udp` and 128
        // for `ip`.
        const std::uint32_t udp = 8 + datagram.size();
        const std::uint32_t ip = 20 + udp;
        // `ip` comes first as the record's captured and original lengths, then in the low 16 bits
        // of the first IPv4 word. It has to stay below 65536, or it would spill into the bits
        // above.
        for (const std::uint32_t word : {0U, 0U, ip, ip, 0x45000000 | ip, 0U, 0x01110000U, 0x7F000001U, 0xEF010001U,
                                         5000U << 16 | 5000, udp << 16})
            file += big_endian(word, 4);
        file += datagram;
    }
    return file;
}

} // namespace

std::vector<std::string> dissect_alc(const std::vector<std::string>& datagrams,
                                     std::initializer_list<const char*> fields)
{
    const temp_directory directory;
    write_file(directory.path("in.pcap"), pcap_of(datagrams));
    // HOME is set to the temporary directory so that the personal tshark settings of whoever runs
    // the test do not alter the output.
    std::string command =
        "cd '" + directory.root() + "' && HOME=. tshark -n -r in.pcap -d udp.port==5000,alc -T fields";
    for (const char* field : fields)
        command += std::string(" -e ") + field;
    command += " -e _ws.malformed -e _ws.expert.message >out 2>errors";
    // A failure does not stop the function: it still returns whatever lines tshark wrote.
    EXPECT_EQ(std::system(command.c_str()), 0) << read_file(directory.path("errors"));

    std::vector<std::string> lines;
    std::istringstream output(read_file(directory.path("out")));
    for (std::string line; std::getline(output, line);) {
        std::istringstream values(line);
        std::string& joined = lines.emplace_back();
        // Extraction skips runs of blanks and tabs, so a field without a value leaves no gap: "7",
        // two tabs and "10" become "7 10". A value's position therefore does not tell which field
        // it belongs to.
        for (std::string value; values >> value;)
            joined += (joined.empty() ? "" : " ") + value;
    }
    return lines;
}

} // namespace ozu::test
