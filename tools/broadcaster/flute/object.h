#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ozu::broadcaster {

/// The values are the FEC encoding IDs.
enum class fec_scheme : std::uint8_t
{
    no_code = 0, ///< RFC 5445
    raptor = 1,  ///< RFC 5053
    raptorq = 6, ///< RFC 6330
};

struct fec_options
{
    fec_scheme scheme = fec_scheme::no_code;
    std::uint16_t symbol_length = 1400;
    std::uint16_t max_block_length = 3008; ///< In symbols. It gives way to what the code can carry.
    std::uint16_t symbols_per_packet = 1;

    // Only with a code.
    std::uint16_t sub_blocks = 1;
    std::uint8_t alignment = 4;
    std::uint32_t repair_percent = 10;      ///< Of each block's source symbols, rounded up.
    std::uint32_t extra_repair_symbols = 0; ///< For each block, on top of those.
};

/// One file, and how it is announced and sent.
struct object
{
    std::uint64_t toi = 1;
    std::string uri;
    std::string content; ///< As it is sent, so after any content encoding.
    fec_options fec{};

    std::string content_type = "application/octet-stream";
    std::string content_encoding{};
    std::optional<std::uint64_t> content_length{}; ///< Before the content encoding.
    std::optional<std::string> md5{};              ///< 16 bytes to announce in place of the true digest, or none.

    // Not in an FDT of RFC 3926. Of the three cache directives only the first that is set is announced.
    bool no_cache = false;
    bool max_stale = false;
    std::optional<std::uint64_t> cache_expires{}; ///< In seconds since 1970.

    // Only in an FDT of Release 12.
    std::string etag{};
    std::vector<std::string> alternate_locations{};

    bool in_band_fti = false; ///< Each packet repeats the FEC parameters in an EXT_FTI.

    /// Names the packets that are never sent, by their first symbol.
    std::function<bool(std::uint32_t sbn, std::uint32_t esi)> withheld{};
};

/// Bytes without a pattern, the same for the same seed.
std::string sample_content(std::size_t size, std::uint64_t seed = 1);

/// How an object is cut up, in the letters of the RFCs.
struct object_layout
{
    /// An object of fewer symbols than its code needs goes with no code. Throws `std::invalid_argument` for options
    /// that contradict each other, and for an object that the scheme cannot carry.
    explicit object_layout(const object& sent);

    std::uint32_t K(std::uint32_t sbn) const { return Kt / Z + (sbn < Kt % Z ? 1 : 0); }

    /// Where the block begins in the object.
    std::uint64_t block_offset(std::uint32_t sbn) const;

    std::uint32_t sub_symbol_length(std::uint32_t sub_block) const;

    /// Z, N and Al as the scheme writes them. Empty with no code.
    std::string scheme_specific_info() const;

    fec_scheme scheme = fec_scheme::no_code;
    std::uint64_t F;      ///< Bytes.
    std::uint32_t T;      ///< Bytes in a symbol.
    std::uint32_t Kt = 0; ///< Source symbols.
    std::uint32_t B;      ///< The most of them in a block.
    std::uint32_t Z = 0;  ///< Source blocks.
    std::uint32_t N = 1;  ///< Sub-blocks in each.
    std::uint32_t Al = 1; ///< Bytes of which a sub-symbol has a multiple.
};

} // namespace ozu::broadcaster
