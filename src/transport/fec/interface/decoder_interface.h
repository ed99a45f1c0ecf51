#pragma once

#include "transport/flute_client/interface/datagram.h"
#include "transport/flute_client/interface/element_id.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace fdc::fec {

/// FEC encoding IDs.
enum FECTypeEnum : std::int32_t
{
    COMPACT_NO_CODE = 0,
    RAPTOR = 1,
    RAPTOR_Q = 6,
};

/// Where the decoders find their fields in the FDCP message, which carries an object's FEC parameters. In host order.
namespace fdcp_offset {
inline constexpr std::size_t transfer_length = 3;   ///< 32 bits
inline constexpr std::size_t symbol_length = 8;     ///< 16 bits
inline constexpr std::size_t max_block_length = 10; ///< 16 bits; no code only
inline constexpr std::size_t source_blocks = 10;    ///< 16 bits; this and the next two not without a code
inline constexpr std::size_t sub_blocks = 12;       ///< 16 bits
inline constexpr std::size_t alignment = 14;        ///< 8 bits
} // namespace fdcp_offset

/// The same for the FDP message, which carries a symbol.
namespace fdp_offset {
inline constexpr std::size_t sbn = 3; ///< 16 bits
inline constexpr std::size_t esi = 5; ///< 16 bits without a code, else 32
} // namespace fdp_offset

/// The FEC parameters of an object that is loaded from its symbol file.
struct fec_parameter_record
{
    std::uint32_t transfer_length = 0; ///< F
    std::uint16_t source_blocks = 0;   ///< Z
    std::uint16_t symbol_length = 0;   ///< T
    std::uint16_t sub_blocks = 0;      ///< N
    std::uint8_t alignment = 0;        ///< Al
    std::uint8_t scheme_code = 0;      ///< 0, 1 or 128 as in the FDCP message; no decoder reads it
};

/// Encoding symbol IDs, by source block number.
using esi_list = std::vector<std::uint32_t>;
using sbn_esi_list = std::vector<std::pair<std::uint16_t, esi_list>>;

/// Decodes one delivery object, on the delivery client's loop. While symbols arrive it only counts them; their data
/// reaches it later, a block at a time, in buffers that stay the caller's.
///
///     initialize_decoder, then add_fdp_header or add_symbols_info until the object is complete or decodable
///     for each block:
///         resolve until nothing remains
///         for each of its sub-blocks, with that sub-block's symbol size:
///             get_block_memory_sizes, allocate, initialize_code_block, get_receiver_block_locations,
///             put the accepted symbols at location 0 in the order of their acceptance,
///             decode_block until nothing remains, take the source symbols from location 0
///         clear_block
///
/// Nothing throws. False or 0 is the answer to a block number out of range, and to a call that comes out of turn.
class DecoderInterface
{
public:
    virtual ~DecoderInterface() = default;

    /// Once, before anything else; the FDCP message begins at `offset`. False when such an object can never be decoded,
    /// and when it has more than 2^24 source symbols.
    virtual bool initialize_decoder(const el_id& element, const ozu::datagram_buffer& fdcp, std::uint32_t offset) = 0;
    virtual bool initialize_decoder(const el_id& element,
                                    const csw::base::shared_ptr<fec_parameter_record>& parameters) = 0;

    /// Releases every block, as destruction does. Always true.
    virtual bool finalize_decoder() = 0;

    /// Counts the symbol of the FDP message at `offset`. Its data is to be stored unless the result is false or it is
    /// `discarded`. `complete`: the object takes no more symbols. `decodable`: it could be resolved, but more symbols
    /// would improve its chances. The two are news, which only a symbol that is taken brings, and not each such symbol.
    virtual bool add_fdp_header(const ozu::datagram_buffer& fdp, std::uint32_t offset, bool& discarded, bool& complete,
                                bool& decodable) = 0;

    /// Counts symbols that are stored already, until the object is complete. Skips what it cannot take.
    virtual bool add_symbols_info(const sbn_esi_list& symbols, bool& discarded, bool& complete, bool& decodable) = 0;

    virtual void get_object_state(bool& complete, bool& decodable) const = 0;
    virtual std::uint32_t get_symbols_received(std::uint16_t sbn) const = 0;

    /// In per mille of the most symbols that the block takes, which with a code is more than K.
    virtual std::uint32_t get_fraction_collected(std::uint16_t sbn) const = 0;

    /// Appends the lowest missing source symbols of each block, as many as it has room for. False after a `resolve`.
    virtual bool get_missing_symbols(sbn_esi_list& missing) const = 0;

    /// Does about `step` per mille of preparing the block, and tells how many per mille remain. A failure is final.
    virtual bool resolve(std::uint16_t sbn, std::uint32_t step, std::uint32_t& remaining) = 0;

    /// The bytes that a collecting block will need: `persistent` from `resolve` until `clear_block`, `scratch` only
    /// while it resolves, `receiver` for the caller's buffers.
    virtual bool get_decoder_max_memory_size(std::uint16_t sbn, std::uint32_t symbol_size, std::uint32_t& persistent,
                                             std::uint32_t& scratch, std::uint32_t& receiver) = 0;

    /// The sizes of the one or two buffers to allocate. They need no alignment.
    virtual bool get_block_memory_sizes(std::uint16_t sbn, std::uint32_t symbol_size,
                                        std::vector<std::uint32_t>& sizes) = 0;

    /// Entry 0 is where the block's symbols lie within the attached buffers.
    virtual bool get_receiver_block_locations(std::uint16_t sbn, std::vector<std::uint8_t*>& locations) const = 0;

    /// Attaches buffers, at least as large as `get_block_memory_sizes` last asked, to a resolved block. It may wipe
    /// them.
    virtual bool initialize_code_block(std::uint16_t sbn, const std::vector<std::uint8_t*>& buffers,
                                       std::uint32_t symbol_size) = 0;

    /// Does about `step` per mille of the decoding, and tells how many per mille remain.
    virtual bool decode_block(std::uint16_t sbn, std::uint32_t step, std::uint32_t& remaining) = 0;

    /// Releases the memory of a block whose data has been written. Its counters stay.
    virtual bool clear_block(std::uint16_t sbn) = 0;

    // One counter over all blocks, for the reception log. False, with the outputs untouched, when there are no blocks.
    // clang-format off
    virtual bool get_unique_systematic_symbols_stats(std::uint64_t& min, std::uint64_t& max, std::uint64_t& mean) const = 0;
    virtual bool get_unique_repair_symbols_stats(std::uint64_t& min, std::uint64_t& max, std::uint64_t& mean) const = 0;
    virtual bool get_total_received_symbols_stats(std::uint64_t& min, std::uint64_t& max, std::uint64_t& mean) const = 0;
    virtual bool get_discarded_duplicate_symbols_stats(std::uint64_t& min, std::uint64_t& max, std::uint64_t& mean) const = 0;
    virtual bool get_symbols_used_for_decoding_stats(std::uint64_t& min, std::uint64_t& max, std::uint64_t& mean) const = 0;
    virtual bool get_total_systematic_symbols_stats(std::uint64_t& min, std::uint64_t& max, std::uint64_t& mean) const = 0;
    // clang-format on

    /// The most symbols that all blocks together take; 0 without a code.
    virtual std::uint32_t get_total_max_symbols() const = 0;

    /// The blocks that still lack a symbol; 0 with a code.
    virtual std::uint32_t get_incomplete_block_count() const = 0;
};

/// Makes the decoders of one FEC scheme.
class DecoderFactoryInterface
{
public:
    virtual ~DecoderFactoryInterface() = default;

    virtual std::unique_ptr<DecoderInterface> create() const = 0;

    /// A `FECTypeEnum`.
    virtual std::int32_t get_fec_type() const = 0;
};

} // namespace fdc::fec
