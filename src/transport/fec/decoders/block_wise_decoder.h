#pragma once

#include "foundation/common/csw/logging/logger.h"
#include "transport/fec/interface/decoder_interface.h"
#include "transport/flute_client/interface/fec_arithmetic.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>

/// A line about the object, from a class with a `_logger` and an `_el_id`: `OZU_ELEMENT_LOG(info, " text: ", value)`.
#define OZU_ELEMENT_LOG(line_level, ...)                                                                               \
    OZU_LOG(_logger, ::csw::logging::level::line_level, "el_id: ", _el_id, __VA_ARGS__)

namespace fdc::fec {

inline constexpr std::uint32_t whole_per_mille = 1000;

/// The most source symbols of an object. Its bookkeeping, a few bytes a symbol, is taken only as the symbols come.
inline constexpr std::uint32_t max_source_symbols_per_object = 1U << 24;

/// An object of more source symbols than this must have symbols of `least_mean_symbol_length` bytes on average: the
/// bookkeeping of a symbol, here and in the symbol file, costs about as much as the bytes of a short one, so an
/// object cut into tiny symbols (one byte each, say, for 16 MiB) would cost far more than its bytes.
inline constexpr std::uint32_t source_symbols_of_any_length = 1U << 16;
inline constexpr std::uint32_t least_mean_symbol_length = 256;

/// Reads a field of an FDCP or FDP message. False when the message ends before it does.
template <class Field>
bool read_field(const ozu::datagram_buffer& message, std::size_t offset, Field& field)
{
    return message && read_packet_bytes(message, &field, sizeof field, offset);
}

/// Stores a byte count in the 32 bits of the decoder interface, if it fits.
inline bool narrow(std::uint64_t bytes, std::uint32_t& result)
{
    if (bytes > std::numeric_limits<std::uint32_t>::max())
        return false;
    result = static_cast<std::uint32_t>(bytes);
    return true;
}

/// What all decoders share: one `Block` for each source block, and the questions that only go round them.
template <class Block>
class block_wise_decoder : public DecoderInterface
{
public:
    block_wise_decoder() = default;
    block_wise_decoder(const block_wise_decoder&) = delete;
    block_wise_decoder& operator=(const block_wise_decoder&) = delete;

    std::uint32_t get_symbols_received(std::uint16_t sbn) const final
    {
        return has_block(sbn) ? view(sbn).received() : 0;
    }

    std::uint32_t get_fraction_collected(std::uint16_t sbn) const final
    {
        return has_block(sbn) ? view(sbn).get_fraction_collected() : 0;
    }

    bool get_discarded_duplicate_symbols_stats(std::uint64_t& min, std::uint64_t& max, std::uint64_t& mean) const final
    {
        return statistic([](const Block& block) { return block.discarded(); }, min, max, mean);
    }

protected:
    bool has_block(std::uint16_t sbn) const { return sbn < _blocks.size(); }

    /// Whether this decoder is new, and may be set up for an object of `F` bytes in so many source symbols of `T`
    /// bytes in so many blocks.
    bool can_hold(std::uint32_t F, std::uint32_t T, std::uint32_t Kt, std::uint32_t Z) const
    {
        const std::uint32_t most_symbols =
            std::min(max_source_symbols_per_object,
                     std::max(source_symbols_of_any_length, ceil_div(F, least_mean_symbol_length)));
        if (_blocks.empty() && T > 0 && Kt <= most_symbols && Z <= std::numeric_limits<std::uint16_t>::max() &&
            (Z > 0 || Kt == 0))
            return true;
        OZU_ELEMENT_LOG(error, " cannot set up ", Kt, " source symbols of ", T, " bytes in ", Z, " source blocks");
        return false;
    }

    /// Plans `layout`: a block is made by `make` and set up only when a symbol or a step of decoding first comes for
    /// it, so that what the parameters announce costs a pointer a block before the symbols come. The first block of
    /// each size is set up now, and answers for the blocks of its size that have not been made; if it refuses,
    /// there are no blocks.
    bool create_blocks(const partitioning& layout, std::function<std::unique_ptr<Block>()> make)
    {
        const auto [KL, KS, ZL, ZS] = layout;
        _layout = layout;
        _make = std::move(make);
        _blocks.clear();
        _blocks.resize(ZL + ZS);
        _large.reset();
        _small.reset();
        const auto set_up_first = [&](std::unique_ptr<Block>& first, std::uint32_t sbn, std::uint32_t K) {
            first = _make();
            if (first->initialize_decoder(static_cast<std::uint16_t>(sbn), K))
                return true;
            OZU_ELEMENT_LOG(error, " initialize block decoder failed for block: ", sbn);
            _blocks.clear();
            _large.reset();
            _small.reset();
            return false;
        };
        if (ZL > 0 && !set_up_first(_large, 0, KL))
            return false;
        if (ZS > 0 && !set_up_first(_small, ZL, KS))
            return false;
        return true;
    }

    /// The block of `sbn`, which must be in range, made now if it had not been.
    Block& block(std::uint16_t sbn)
    {
        std::unique_ptr<Block>& slot = _blocks[sbn];
        if (!slot) {
            slot = _make();
            slot->set_up_like(stand_in(sbn), sbn);
        }
        return *slot;
    }

    /// The block of `sbn`, which must be in range, or while it has not been made, the one that answers for it.
    const Block& view(std::uint16_t sbn) const { return _blocks[sbn] ? *_blocks[sbn] : stand_in(sbn); }
    /// As `view`, for the questions that note what they asked.
    Block& probe(std::uint16_t sbn) { return _blocks[sbn] ? *_blocks[sbn] : stand_in(sbn); }

    /// Ends every block in order, as if each had been made.
    void finalize_blocks()
    {
        for (std::uint16_t sbn = 0; has_block(sbn); ++sbn) {
            block(sbn).finalize_decoder();
            _blocks[sbn].reset();
        }
        _blocks.clear();
        _large.reset();
        _small.reset();
    }

    /// `report_whole` is told the number of each block that misses nothing.
    template <class Report>
    bool list_missing_symbols(sbn_esi_list& missing, Report report_whole) const
    {
        for (std::uint16_t sbn = 0; has_block(sbn); ++sbn) {
            esi_list esis;
            if (!view(sbn).get_missing_symbols(esis))
                return false;
            if (esis.empty())
                report_whole(sbn);
            else
                missing.emplace_back(sbn, std::move(esis));
        }
        return true;
    }

    template <class Counter>
    bool statistic(Counter counter, std::uint64_t& min, std::uint64_t& max, std::uint64_t& mean) const
    {
        if (_blocks.empty())
            return false;
        min = std::numeric_limits<std::uint64_t>::max();
        max = 0;
        std::uint64_t sum = 0;
        for (std::uint16_t sbn = 0; has_block(sbn); ++sbn) {
            const std::uint64_t value = counter(view(sbn));
            min = std::min(min, value);
            max = std::max(max, value);
            sum += value;
        }
        mean = sum / _blocks.size();
        return true;
    }

    const csw::logging::logger_iface* const _logger = csw::logging::get_logger(ozu::log_tag::fdc_fec);
    el_id _el_id; ///< the blocks refer to it

private:
    Block& stand_in(std::uint16_t sbn) const { return sbn < _layout.JL ? *_large : *_small; }

    partitioning _layout{};
    std::function<std::unique_ptr<Block>()> _make;
    std::vector<std::unique_ptr<Block>> _blocks; ///< by source block number; null until the block is first used
    std::unique_ptr<Block> _large;               ///< the first large block, set up but never used
    std::unique_ptr<Block> _small;               ///< the same of the small blocks
};

} // namespace fdc::fec
