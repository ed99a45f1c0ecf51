/*
 * Fills two constant tables, one for Raptor and one for RaptorQ, with the limits, modes, log texts
 * and library calls in which the two decoders differ. RaptorQ's functions go into the table as
 * they are, while three small adapters give Raptor's calls the same signatures. The record that
 * the memory request fills is the one that initialisation reads, so it must be kept between the
 * two.
 */
#include "transport/fec/decoders/raptor_code.h"

namespace fdc::fec {

namespace {

int request_raptor_memory(int K, int T, int N, int mode, memory_requirement* requirement)
{
    TuDecMemRequirement sizes{};
    if (const int error = TuR10DecMemRequest(K, T, N, mode, &sizes))
        return error;
    *requirement = {};
    // Fields without a Raptor counterpart stay zero from the reset above. The mode is stored
    // because init_raptor gets nothing but this record.
    requirement->mode = mode;
    requirement->blockSize = sizes.blockSize;
    requirement->secondBlockSize = sizes.secondBlockSize;
    requirement->decoderSizeWithoutScratch = sizes.decoderSize;
    requirement->alignment = sizes.alignment;
    requirement->maxReceivedSymbols = sizes.maxReceivedSymbols;
    return 0;
}

int init_raptor(void* state, const memory_requirement* requirement)
{
    return TuR10DecInit(state, requirement->mode, requirement->maxReceivedSymbols);
}

int prepare_raptor(void* state, int K, int T, void* /*scratch*/, int per_mille)
{
    return TuR10DecPrepare(state, K, T, per_mille);
}

constexpr raptor_code describe_raptor()
{
    raptor_code code{};
    code.decoder_name = "FECRaptorDecoder";
    code.block_decoder_name = "FECRaptorBlockDecoder";
    code.library_prefix = "TuR10Dec";
    code.nothing_missing_text = " sbnEsiList.second.size() == 0 - Skipping source blk number";
    // With K = 100 a block takes up to 124 symbols and is reported decodable from 101 to 124.
    code.surplus = 24;
    code.first_decodable_surplus = 1;
    code.last_decodable_surplus = code.surplus;
    code.esi_limit = tu::r10::symbol_id_limit;
    code.standard_mode = tu::r10::mode_in_place;
    code.high_speed_mode = tu::r10::mode_two_blocks;
    code.request_memory = request_raptor_memory;
    code.init = init_raptor;
    code.reset = TuR10DecReset;
    code.add_symbol_ids = TuR10DecAddRcvSymbolIDs;
    code.prepare = prepare_raptor;
    code.attach = TuR10DecInitRcvBlock;
    code.recover_source = TuR10DecRecoverSource;
    code.error_string = TuR10DecErrorString;
    return code;
}

constexpr raptor_code describe_raptor_q()
{
    raptor_code code{};
    code.decoder_name = "FECRaptorQDecoder";
    code.block_decoder_name = "FECRaptorQBlockDecoder";
    code.library_prefix = "TuRQDec";
    code.nothing_missing_text = " =DBG= sbnEsiList.second.size() == 0 - Skipping source block number";
    code.traces_details = true;
    // With K = 100 a block takes up to 102 symbols, but is reported decodable at exactly 100 only.
    code.surplus = 2;
    code.first_decodable_surplus = 0;
    code.last_decodable_surplus = 0;
    code.esi_limit = tu::rq::symbol_id_limit;
    code.standard_mode = tu::rq::mode_in_place;
    code.high_speed_mode = tu::rq::mode_two_blocks;
    code.request_memory = TuRQDecMemRequest;
    code.init = TuRQDecInit;
    code.reset = TuRQDecReset;
    code.add_symbol_ids = TuRQDecAddRcvSymbolIDs;
    code.prepare = TuRQDecPrepareWithScratch;
    code.attach = TuRQDecInitRcvBlock;
    code.recover_source = TuRQDecRecoverSource;
    code.error_string = TuRQDecErrorString;
    return code;
}

} // namespace

// The extern declarations in the header give both constants external linkage, which constexpr
// alone would not.
constexpr raptor_code raptor_10 = describe_raptor();
constexpr raptor_code raptor_q = describe_raptor_q();

} // namespace fdc::fec
