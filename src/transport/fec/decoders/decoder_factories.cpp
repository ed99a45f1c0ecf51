/*
 * Makes a new decoder, owned by the caller, on each create(), and gives the two Raptor kinds the
 * pool that is current at that moment.
 */
#include "transport/fec/decoders/decoder_factories.h"

#include "transport/fec/decoders/fec_nofecdecoder.h"
#include "transport/fec/decoders/fec_raptordecoder.h"

namespace fdc::fec {

std::unique_ptr<DecoderInterface> compact_no_fec::NoFECDecoderFactory::create() const
{
    return std::make_unique<NoFECDecoder>();
}

std::unique_ptr<DecoderInterface> raptor_fec::FECRaptorDecoderFactory::create() const
{
    // lock() gives null once the pool is gone, and that null is passed on.
    return std::make_unique<FECRaptorDecoder>(allocator.lock());
}

std::unique_ptr<DecoderInterface> raptor_q_fec::FECRaptorQDecoderFactory::create() const
{
    return std::make_unique<FECRaptorQDecoder>(allocator.lock());
}

} // namespace fdc::fec
