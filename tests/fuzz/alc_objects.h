#pragma once

// The objects of the ALC fuzzer's seeds, one for each code, and how a seed holds their packets.

#include "tests/support/fec/sent_object.h"
#include "tools/broadcaster/flute/session.h"

#include <array>
#include <cstdint>
#include <string>

namespace ozu::fuzz {

namespace bc = ozu::broadcaster;

inline constexpr std::uint64_t alc_tsi = 7;

/// Small enough that a seed holds every packet of one, with two source blocks to each.
inline std::array<bc::object, 3> alc_objects()
{
    using test::object_of;
    return {object_of(bc::fec_scheme::no_code, 1200, 100, 8, 1), object_of(bc::fec_scheme::raptor, 2000, 64, 16, 2),
            object_of(bc::fec_scheme::raptorq, 2000, 64, 16, 2)};
}

/// A fuzzer input: each datagram after its length in two bytes, big-endian.
inline std::string alc_input(const bc::packet_list& datagrams)
{
    std::string input;
    for (const std::string& datagram : datagrams) {
        input += static_cast<char>(datagram.size() >> 8);
        input += static_cast<char>(datagram.size() & 0xff);
        input += datagram;
    }
    return input;
}

} // namespace ozu::fuzz
