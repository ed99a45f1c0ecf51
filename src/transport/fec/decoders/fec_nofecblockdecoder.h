#pragma once

#include "transport/fec/decoders/block_wise_decoder.h"
#include "transport/fec/decoders/esi_table.h"

#include <variant>

namespace fdc::fec::compact_no_fec {

/// One source block without a code: it notes the order in which its symbols arrive, and later sorts them in place.
/// Its operations are those of `DecoderInterface`, less the block number.
class NoFECBlockDecoder
{
public:
    /// `element` must outlive the block.
    NoFECBlockDecoder(const el_id& element, const csw::logging::logger_iface* logger) : _el_id(element), _logger(logger)
    {}
    ~NoFECBlockDecoder() { finalize_decoder(); }

    bool initialize_decoder(std::uint16_t sbn, std::uint32_t K);
    /// Sets the block up as `first`, a block of the same size that `initialize_decoder` has set up.
    void set_up_like(const NoFECBlockDecoder& first, std::uint16_t sbn);
    void finalize_decoder();

    /// False for an ESI outside the block, and once the block is complete.
    bool add_fdp_header(std::uint16_t esi, bool& discarded);

    /// It has all its symbols, and is not resolved yet.
    bool is_complete() const { return std::holds_alternative<NoFECDecoderResolveStateClass>(_state); }

    std::uint32_t received() const { return _received; }
    std::uint32_t discarded() const { return _discarded; }
    std::uint32_t get_fraction_collected() const;
    bool get_missing_symbols(esi_list& esis) const;

    bool resolve();
    bool get_decoder_total_memory(std::uint32_t symbol_size, std::uint32_t& persistent, std::uint32_t& scratch,
                                  std::uint32_t& receiver) const;
    bool get_block_memory_sizes(std::uint32_t symbol_size, std::vector<std::uint32_t>& sizes) const;
    bool get_receiver_block_locations(std::vector<std::uint8_t*>& locations) const;
    bool initialize_receiver_block(const std::vector<std::uint8_t*>& buffers, std::uint32_t symbol_size);
    bool decode_receiver_block(std::uint32_t step, std::uint32_t& remaining);

private:
    struct NoFECDecoderInitStateClass
    {};

    /// The ESIs accepted, in the order of their slots. It grows with the symbols, on the general heap.
    struct NoFECDecoderCollectStateClass
    {
        esi_table arrivalOrder;
    };

    struct NoFECDecoderResolveStateClass
    {
        std::vector<std::uint16_t> arrivalOrder;
    };

    struct NoFECDecoderDecodeStateClass
    {
        std::vector<std::uint16_t> swapList; ///< step i exchanges slot i with this one, and brings ESI i home
        std::uint8_t* blockMemory = nullptr;
        std::uint32_t symbolSize = 0;
        std::uint32_t progress = 0;
    };

    struct finalized
    {};

    bool is_collecting() const { return std::holds_alternative<NoFECDecoderCollectStateClass>(_state); }
    void swapdatablocks(const NoFECDecoderDecodeStateClass& decoding, std::size_t slot) const;

    const el_id& _el_id;
    const csw::logging::logger_iface* const _logger;
    std::uint16_t _sbn = 0;
    std::uint32_t _maxSymbols = 0; ///< K
    std::uint32_t _received = 0;
    std::uint32_t _discarded = 0;
    std::variant<NoFECDecoderInitStateClass, NoFECDecoderCollectStateClass, NoFECDecoderResolveStateClass,
                 NoFECDecoderDecodeStateClass, finalized>
        _state;
};

} // namespace fdc::fec::compact_no_fec
