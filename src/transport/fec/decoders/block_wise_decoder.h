#pragma once

#include "foundation/common/csw/logging/logger.h"
#include "transport/fec/interface/decoder_interface.h"
#include "transport/flute_client/interface/fec_arithmetic.h"

#include <algorithm>
#include <limits>

/// A line about the object, from a class with a `_logger` and an `_el_id`: `OZU_ELEMENT_LOG(info, " text: ", value)`.
#define OZU_ELEMENT_LOG(line_level, ...)                                                                               \
    OZU_LOG(_logger, ::csw::logging::level::line_level, "el_id: ", _el_id, __VA_ARGS__)

namespace fdc::fec {

inline constexpr std::uint32_t whole_per_mille = 1000;

/// Set-up takes a few bytes for each source symbol, on the broadcast's word and before any admission check.
inline constexpr std::uint32_t max_source_symbols_per_object = 1U << 24;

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
        return has_block(sbn) ? _blocks[sbn]->received() : 0;
    }

    std::uint32_t get_fraction_collected(std::uint16_t sbn) const final
    {
        return has_block(sbn) ? _blocks[sbn]->get_fraction_collected() : 0;
    }

    bool get_discarded_duplicate_symbols_stats(std::uint64_t& min, std::uint64_t& max, std::uint64_t& mean) const final
    {
        return statistic([](const Block& block) { return block.discarded(); }, min, max, mean);
    }

protected:
    bool has_block(std::uint16_t sbn) const { return sbn < _blocks.size(); }

    /// Whether this decoder is new, and may be set up for so many source symbols of `T` bytes in so many blocks.
    bool can_hold(std::uint32_t T, std::uint32_t Kt, std::uint32_t Z) const
    {
        if (_blocks.empty() && T > 0 && Kt <= max_source_symbols_per_object &&
            Z <= std::numeric_limits<std::uint16_t>::max() && (Z > 0 || Kt == 0))
            return true;
        OZU_ELEMENT_LOG(error, " cannot set up ", Kt, " source symbols of ", T, " bytes in ", Z, " source blocks");
        return false;
    }

    /// Makes the blocks in order, each from `arguments`, and sets them up. If one refuses, none is left.
    template <class... Arguments>
    bool create_blocks(const partitioning& layout, const Arguments&... arguments)
    {
        const auto [KL, KS, ZL, ZS] = layout;
        _blocks.reserve(ZL + ZS);
        for (std::uint16_t sbn = 0; sbn < ZL + ZS; ++sbn) {
            _blocks.push_back(std::make_unique<Block>(_el_id, _logger, arguments...));
            if (!_blocks.back()->initialize_decoder(sbn, sbn < ZL ? KL : KS)) {
                OZU_ELEMENT_LOG(error, " initialize block decoder failed for block: ", sbn);
                _blocks.clear();
                return false;
            }
        }
        return true;
    }

    void finalize_blocks()
    {
        for (auto& block : _blocks) {
            block->finalize_decoder();
            block.reset();
        }
        _blocks.clear();
    }

    /// `report_whole` is told the number of each block that misses nothing.
    template <class Report>
    bool list_missing_symbols(sbn_esi_list& missing, Report report_whole) const
    {
        for (std::uint16_t sbn = 0; has_block(sbn); ++sbn) {
            esi_list esis;
            if (!_blocks[sbn]->get_missing_symbols(esis))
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
        for (const auto& block : _blocks) {
            const std::uint64_t value = counter(*block);
            min = std::min(min, value);
            max = std::max(max, value);
            sum += value;
        }
        mean = sum / _blocks.size();
        return true;
    }

    const csw::logging::logger_iface* const _logger = csw::logging::get_logger(ozu::log_tag::fdc_fec);
    el_id _el_id;                                ///< the blocks refer to it
    std::vector<std::unique_ptr<Block>> _blocks; ///< by source block number
};

} // namespace fdc::fec
