#pragma once

#include "transport/fec/decoders/block_wise_decoder.h"
#include "transport/fec/decoders/esi_table.h"
#include "transport/fec/decoders/raptor_code.h"

#include <array>

namespace fdc::fec {

/// One Raptor or RaptorQ source block: its received ESIs, then its decoder state in the library. Its operations are
/// those of `DecoderInterface`, less the block number.
class raptor_block_decoder
{
public:
    enum class readiness
    {
        waiting,
        decodable, ///< worth a try, though more symbols are welcome
        done,      ///< takes no more symbols
    };

    /// `element` and `code` must outlive the block.
    raptor_block_decoder(const el_id& element, const csw::logging::logger_iface* logger, const raptor_code& code,
                         csw::base::shared_ptr<common::memory_allocator_interface> allocator, std::uint16_t esLen);
    ~raptor_block_decoder() { finalize_decoder(); }

    bool initialize_decoder(std::uint16_t sbn, std::uint32_t K);
    /// Sets the block up as `first`, a block of the same size that `initialize_decoder` has set up, without asking
    /// the library again.
    void set_up_like(const raptor_block_decoder& first, std::uint16_t sbn);

    /// Gives all memory back. Only the counters answer afterwards.
    void finalize_decoder();

    /// False once the block no longer collects.
    bool add_symbol(std::uint32_t esi, bool& discarded);

    /// `waiting` once the block no longer collects.
    readiness get_readiness() const;

    std::uint32_t K() const { return _k; }
    std::uint32_t maxSymbols() const { return _k + _code.surplus; }
    std::uint32_t received() const { return _sourceReceived + _repairReceived; }
    std::uint32_t sourceReceived() const { return _sourceReceived; }
    std::uint32_t repairReceived() const { return _repairReceived; }
    std::uint32_t discarded() const { return _discarded; }
    std::uint32_t get_fraction_collected() const;
    bool get_missing_symbols(esi_list& esis) const;

    bool resolve(std::uint32_t step, std::uint32_t& remaining);
    bool get_decoder_max_memory_size(std::uint32_t symbol_size, std::uint32_t& persistent, std::uint32_t& scratch,
                                     std::uint32_t& receiver);
    bool get_block_memory_sizes(std::uint32_t symbol_size, std::vector<std::uint32_t>& sizes);
    const std::array<std::uint8_t*, 2>& blockLocations() const { return _blockLocations; }
    bool initialize_code_block(const std::vector<std::uint8_t*>& buffers, std::uint32_t symbol_size);
    bool decode_block(std::uint32_t step, std::uint32_t& remaining);

private:
    enum class state
    {
        created,
        collecting,
        resolving,
        resolved,
        finalized,
    };

    struct aligned_memory
    {
        common::pool_block base;
        std::uint8_t* address = nullptr;
    };

    bool choose_memory_mode();
    bool register_symbol(std::uint32_t esi);
    bool begin_resolving();
    bool request_memory(std::uint32_t symbol_size);
    bool succeeded(int result, const char* call) const;
    bool aligned_alloc(aligned_memory& memory, std::uint64_t size);
    void aligned_dealloc(aligned_memory& memory);

    const el_id& _el_id;
    const csw::logging::logger_iface* const _logger;
    const raptor_code& _code;
    const csw::base::shared_ptr<common::memory_allocator_interface> _allocator;
    const std::uint16_t _esLen;
    std::uint16_t _sbn = 0;
    state _state = state::created;
    int _memoryMode = 0;

    std::uint32_t _k = 0;
    std::uint32_t _sourceReceived = 0;
    std::uint32_t _repairReceived = 0;
    std::uint32_t _discarded = 0;
    esi_table _esis; ///< while collecting; it grows with the symbols

    memory_requirement _memReq{}; ///< the latest that was asked for
    aligned_memory _decoderMemory;
    aligned_memory _scratchMemory;                  ///< while resolving
    std::array<std::uint8_t*, 2> _blockLocations{}; ///< within the caller's buffers
};

} // namespace fdc::fec
