#pragma once

// The two header extensions of a packet of the FDT. The readers log nothing but at DEBUG: a packet is the sender's, and
// its caller tells of a refusal within a bound.

#include "transport/flute_client/interface/alc_header.h"

#include <cstdint>
#include <optional>

namespace fdc::flute {

/// EXT_FTI, in the layout of Compact No-Code FEC.
struct ext_fti
{
    /// The length of that layout, in words.
    static constexpr std::uint32_t expected_hel = 4;

    std::uint32_t fti_het = 0;
    std::uint32_t fti_hel = 0;
    std::uint64_t transfer_length = 0; ///< 48 bits
    std::uint16_t fec_instance_id = 0;
    std::uint16_t encoding_symbol_length = 0;
    std::uint32_t max_source_block_length = 0;
};

/// Empty when the extension is absent or shorter than that layout. It may be longer.
std::optional<ext_fti> read_ext_fti(const alc_header& packet);

/// The FDT Instance ID. The FLUTE version beside it is not checked.
std::optional<std::uint32_t> read_ext_fdt(const alc_header& packet);

} // namespace fdc::flute
