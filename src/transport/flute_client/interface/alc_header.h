#pragma once

#include "foundation/common/csw/net/ipaddress.h"
#include "foundation/common/csw/time_value.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace fdc::flute {

/// The FEC payload ID, which opens the payload, has this size in every FEC scheme that is received.
inline constexpr std::size_t fec_payload_id_size = 4;

/// One LCT header extension, from its HET byte on. It lies wholly within the header.
struct header_extension
{
    const std::uint8_t* begin = nullptr; ///< null when the packet has no such extension
    std::size_t length = 0;
};

/// The header extensions that FLUTE uses: of each kind, the first in the packet.
struct header_extensions
{
    header_extension fti; ///< EXT_FTI
    header_extension fdt; ///< EXT_FDT
};

/// One parsed ALC packet, in host byte order. It points into its datagram, which must be kept beside it.
struct alc_header
{
    const std::uint8_t* ext_begin = nullptr;     ///< null without header extensions
    const std::uint8_t* payload_begin = nullptr; ///< the FEC payload ID, at byte `hdr_len` * 4
    const std::uint8_t* packet_end = nullptr;

    std::uint32_t version = 0;
    std::uint32_t cci_flag = 0;
    std::uint32_t tsi_flag = 0;
    std::uint32_t toi_flag = 0;
    std::uint32_t half_word_flag = 0;
    std::uint32_t sct_flag = 0;
    std::uint32_t ert_flag = 0;
    std::uint32_t close_session_flag = 0;
    std::uint32_t close_object_flag = 0;
    std::uint32_t hdr_len = 0;   ///< in 32-bit words; at least 2
    std::uint32_t codepoint = 0; ///< the FEC Encoding ID

    std::array<std::uint32_t, 4> cci{}; ///< the first `cci_flag` + 1 words count
    std::uint64_t tsi = 0;
    std::uint64_t toi = 0; ///< a longer TOI is taken only with its high bits 0
    std::uint32_t sct = 0; ///< only with `sct_flag`
    std::uint32_t ert = 0; ///< only with `ert_flag`

    header_extensions ext_map;
    ipaddressport flow_address; ///< the multicast flow that carried the datagram
    /// On the monotonic clock: when the datagram was taken off its socket, or, where that is not known, when the loop
    /// took it.
    csw::base::time_spec arrived{};

    /// May be less than `fec_payload_id_size`, and even 0.
    std::size_t payload_size() const { return static_cast<std::size_t>(packet_end - payload_begin); }
};

} // namespace fdc::flute
