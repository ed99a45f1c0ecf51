#pragma once

// The LCT header of RFC 3451, parsed in place. Its version is not checked. Nothing here logs or allocates.

#include "transport/flute_client/interface/alc_header.h"

#include <cstddef>
#include <cstdint>

namespace fdc::flute {

inline constexpr std::uint32_t EXT_FTI = 64;
inline constexpr std::uint32_t EXT_FDT = 192;

enum lct_result
{
    LCT_OK = 0,
    LCT_EXT_NOT_FOUND = 24306,
    LCT_HEADER_TOO_LONG = 24311, ///< for the datagram; or its fixed fields are, for HDR_LEN
    LCT_WIDE_TOI = 24312         ///< the TOI has bits above the 64 that a header holds
};

enum alc_result
{
    ALC_FDT_PACKET = 30000, ///< TOI 0
    ALC_OBJECT_PACKET = 30001,
    ALC_BAD_PACKET = 30004,
    ALC_WIDE_TOI = 30005 ///< the TOI does not fit in 64 bits; nothing but the TSI is known of the packet
};

/// Fills all of `header` but its flow. After ALC_BAD_PACKET only its extensions, which are none, have a meaning, and
/// after ALC_WIDE_TOI its TSI too.
alc_result parse_alc_packet(alc_header& header, const std::uint8_t* datagram, std::size_t length);

/// The fixed fields and the three pointers. `length` is at least 4.
lct_result parse_lct_header(alc_header& header, const std::uint8_t* datagram, std::size_t length);

/// Finds the first extension of that type. HET 0 ends the search, and so does an extension that is empty or runs past
/// the header.
lct_result collect_header_extensions(const alc_header& header, std::uint32_t het, header_extension& found);

} // namespace fdc::flute
