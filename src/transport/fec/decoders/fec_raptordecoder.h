#pragma once

#include "transport/fec/decoders/fec_raptorblockdecoder.h"

namespace fdc::fec {

/// The decoder of both Raptor codes. It takes its ESI tables and the library's memory from `allocator`.
class raptor_decoder : public block_wise_decoder<raptor_block_decoder>
{
public:
    raptor_decoder(const raptor_code& code, csw::base::shared_ptr<common::memory_allocator_interface> allocator);
    ~raptor_decoder() override;

    bool initialize_decoder(const el_id& element, const ozu::datagram_buffer& fdcp, std::uint32_t offset) override;
    bool initialize_decoder(const el_id& element,
                            const csw::base::shared_ptr<fec_parameter_record>& parameters) override;
    bool finalize_decoder() final;

    bool add_fdp_header(const ozu::datagram_buffer& fdp, std::uint32_t offset, bool& discarded, bool& complete,
                        bool& decodable) override;
    bool add_symbols_info(const sbn_esi_list& symbols, bool& discarded, bool& complete, bool& decodable) override;
    void get_object_state(bool& complete, bool& decodable) const override;
    bool get_missing_symbols(sbn_esi_list& missing) const override;

    bool resolve(std::uint16_t sbn, std::uint32_t step, std::uint32_t& remaining) override;
    bool get_decoder_max_memory_size(std::uint16_t sbn, std::uint32_t symbol_size, std::uint32_t& persistent,
                                     std::uint32_t& scratch, std::uint32_t& receiver) override;
    bool get_block_memory_sizes(std::uint16_t sbn, std::uint32_t symbol_size,
                                std::vector<std::uint32_t>& sizes) override;
    bool get_receiver_block_locations(std::uint16_t sbn, std::vector<std::uint8_t*>& locations) const override;
    bool initialize_code_block(std::uint16_t sbn, const std::vector<std::uint8_t*>& buffers,
                               std::uint32_t symbol_size) override;
    bool decode_block(std::uint16_t sbn, std::uint32_t step, std::uint32_t& remaining) override;
    bool clear_block(std::uint16_t sbn) override;

    bool get_unique_systematic_symbols_stats(std::uint64_t& min, std::uint64_t& max,
                                             std::uint64_t& mean) const override;
    bool get_unique_repair_symbols_stats(std::uint64_t& min, std::uint64_t& max, std::uint64_t& mean) const override;
    bool get_total_received_symbols_stats(std::uint64_t& min, std::uint64_t& max, std::uint64_t& mean) const override;
    bool get_symbols_used_for_decoding_stats(std::uint64_t& min, std::uint64_t& max,
                                             std::uint64_t& mean) const override;
    bool get_total_systematic_symbols_stats(std::uint64_t& min, std::uint64_t& max, std::uint64_t& mean) const override;
    std::uint32_t get_total_max_symbols() const override;
    std::uint32_t get_incomplete_block_count() const override { return 0; }

private:
    bool set_up(const fec_parameter_record& parameters);
    bool accepts_block(std::uint16_t sbn) const;
    bool add_symbol_info(std::uint16_t sbn, std::uint32_t esi, bool& discarded, bool& complete, bool& decodable);
    void trace(const char* operation) const { OZU_ELEMENT_LOG(debug, ' ', _code.decoder_name, "::", operation); }

    const raptor_code& _code;
    const csw::base::shared_ptr<common::memory_allocator_interface> _allocator;
    std::size_t _collectingBlocks = 0; ///< how many are not done
    std::vector<bool> _readyBlocks;    ///< which have ever been decodable or done
    std::size_t _unreadyBlocks = 0;
};

namespace raptor_fec {

struct FECRaptorDecoder final : raptor_decoder
{
    explicit FECRaptorDecoder(csw::base::shared_ptr<common::memory_allocator_interface> allocator)
        : raptor_decoder(raptor_10, std::move(allocator))
    {}
};

} // namespace raptor_fec

namespace raptor_q_fec {

struct FECRaptorQDecoder final : raptor_decoder
{
    explicit FECRaptorQDecoder(csw::base::shared_ptr<common::memory_allocator_interface> allocator)
        : raptor_decoder(raptor_q, std::move(allocator))
    {}
};

} // namespace raptor_q_fec

} // namespace fdc::fec
