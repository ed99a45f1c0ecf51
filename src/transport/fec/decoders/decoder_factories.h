#pragma once

#include "transport/fec/interface/decoder_interface.h"
#include "transport/flute_client/interface/memory_allocator_interface.h"

namespace fdc::fec {

// The decoder factories of the three FEC schemes. The agents ask them for decoders on the delivery client's loop.

namespace compact_no_fec {

class NoFECDecoderFactory final : public DecoderFactoryInterface
{
public:
    std::unique_ptr<DecoderInterface> create() const override;
    std::int32_t get_fec_type() const override { return COMPACT_NO_CODE; }
};

} // namespace compact_no_fec

namespace raptor_fec {

class FECRaptorDecoderFactory final : public DecoderFactoryInterface
{
public:
    /// The pool of the decoders made from now on. A decoder keeps its pool alive, the factory does not. Without a pool
    /// a decoder cannot be initialised.
    static inline std::weak_ptr<common::memory_allocator_interface> allocator;

    std::unique_ptr<DecoderInterface> create() const override;
    std::int32_t get_fec_type() const override { return RAPTOR; }
};

} // namespace raptor_fec

namespace raptor_q_fec {

class FECRaptorQDecoderFactory final : public DecoderFactoryInterface
{
public:
    /// As for Raptor.
    static inline std::weak_ptr<common::memory_allocator_interface> allocator;

    std::unique_ptr<DecoderInterface> create() const override;
    std::int32_t get_fec_type() const override { return RAPTOR_Q; }
};

} // namespace raptor_q_fec

} // namespace fdc::fec
