/*
 * Declares the decoder that puts the symbols of an object without a code into order. The calls
 * follow a fixed course: initialize_decoder() once, then symbols until complete is reported, then
 * for each block resolve(), initialize_code_block(), decode_block() until nothing remains, and
 * clear_block(). Calls that name a block return false for a number outside the object.
 */
#pragma once

#include "transport/fec/decoders/fec_nofecblockdecoder.h"

namespace fdc::fec::compact_no_fec {

/// Compact No-Code FEC (RFC 5445): every symbol is a source symbol, and its ESI is its place in its block.
class NoFECDecoder final : public block_wise_decoder<NoFECBlockDecoder>
{
public:
    NoFECDecoder();
    ~NoFECDecoder() override;

    bool initialize_decoder(const el_id& element, const ozu::datagram_buffer& fdcp, std::uint32_t offset) override;
    bool initialize_decoder(const el_id& element,
                            const csw::base::shared_ptr<fec_parameter_record>& parameters) override;
    bool finalize_decoder() override;

    bool add_fdp_header(const ozu::datagram_buffer& fdp, std::uint32_t offset, bool& discarded, bool& complete,
                        bool& decodable) override;
    // Returns true even if some symbols were refused, and stops early when the object becomes
    // complete.
    bool add_symbols_info(const sbn_esi_list& symbols, bool& discarded, bool& complete, bool& decodable) override;
    void get_object_state(bool& complete, bool& decodable) const override;
    bool get_missing_symbols(sbn_esi_list& missing) const override;

    // Fails unless the block has all its symbols, and on a second call.
    bool resolve(std::uint16_t sbn, std::uint32_t step, std::uint32_t& remaining) override;
    bool get_decoder_max_memory_size(std::uint16_t sbn, std::uint32_t symbol_size, std::uint32_t& persistent,
                                     std::uint32_t& scratch, std::uint32_t& receiver) override;
    bool get_block_memory_sizes(std::uint16_t sbn, std::uint32_t symbol_size,
                                std::vector<std::uint32_t>& sizes) override;
    bool get_receiver_block_locations(std::uint16_t sbn, std::vector<std::uint8_t*>& locations) const override;
    bool initialize_code_block(std::uint16_t sbn, const std::vector<std::uint8_t*>& buffers,
                               std::uint32_t symbol_size) override;
    // The step and remaining are in thousandths of the block; a step of 0 counts as 1, and one
    // above 1000 as 1000.
    bool decode_block(std::uint16_t sbn, std::uint32_t step, std::uint32_t& remaining) override;
    bool clear_block(std::uint16_t sbn) override;

    bool get_unique_systematic_symbols_stats(std::uint64_t& min, std::uint64_t& max,
                                             std::uint64_t& mean) const override;
    bool get_unique_repair_symbols_stats(std::uint64_t& min, std::uint64_t& max, std::uint64_t& mean) const override;
    bool get_total_received_symbols_stats(std::uint64_t& min, std::uint64_t& max, std::uint64_t& mean) const override;
    bool get_symbols_used_for_decoding_stats(std::uint64_t& min, std::uint64_t& max,
                                             std::uint64_t& mean) const override;
    bool get_total_systematic_symbols_stats(std::uint64_t& min, std::uint64_t& max, std::uint64_t& mean) const override;
    std::uint32_t get_total_max_symbols() const override { return 0; }
    // Blocks that still lacked a symbol at the last count; resolving or clearing a block does not
    // alter it.
    std::uint32_t get_incomplete_block_count() const override { return _incompleteBlocks; }

private:
    bool set_up(std::uint32_t F, std::uint32_t T, std::uint32_t Z);
    // Unlike has_block(), it also logs an error for an unknown block.
    bool accepts_block(std::uint16_t sbn) const;
    // The block must exist, and the caller must have set complete to false.
    bool add_symbol_info(std::uint16_t sbn, std::uint16_t esi, bool& discarded, bool& complete);

    std::uint32_t _incompleteBlocks = 0;
};

} // namespace fdc::fec::compact_no_fec
