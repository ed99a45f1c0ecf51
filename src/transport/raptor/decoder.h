#pragma once

// Decodes source blocks of Raptor (RFC 5053, `TuR10Dec`) and RaptorQ (RFC 6330, `TuRQDec`): K source symbols of T
// bytes, from at most N received symbols.
//
//     once:       MemRequest, allocate, Init
//     per block:  Reset, AddRcvSymbolIDs ..., Prepare until 0,
//                 put the j-th registered symbol into slot j, InitRcvBlock, RecoverSource until 0,
//                 read source symbol i from slot i
//
// The library allocates nothing and keeps nothing outside the memory it is given, which stays the caller's and must
// stay in place while it is in use. `state` is the decoder memory, aligned as the requirement says. One thread at a
// time may use it. It serves any K up to the one that it was sized for.
//
// A call returns 0 or, on failure, a number of `tu::error`; where setting up the engine fails, a number of
// `tu::status`. The calls that take `per_mille` (1 to 1000) do about that share of their task and return the per mille
// still to do: a multiple of 10, and 0 only when finished.

#include "transport/raptor/constants.h"
#include "transport/raptor/status.h"

#include <cstdint>

/// The alignment that block addresses need.
int TuGetMaximumAlignment();

/// The engine status behind the last failure of a state of either code, 0 if there was none since the last reset.
int TuDecErrorNumber(const void* state);

// Raptor

struct TuDecMemRequirement
{
    std::int64_t blockSize;       ///< the block that holds the received symbols, and finally the source symbols
    std::int64_t secondBlockSize; ///< the work block of `mode_two_blocks`, else 0
    std::uint64_t decoderSize;
    std::int32_t alignment;
    std::int32_t maxReceivedSymbols; ///< the N to initialise with
};

/// N = 0 asks for a default a little above K. `mode` is one of `tu::r10`.
int TuR10DecMemRequest(int K, int T, int N, int mode, TuDecMemRequirement* requirement);
int TuR10DecInit(void* state, int mode, int N);

/// Forgets the registered IDs, for the next block.
int TuR10DecReset(void* state);

/// Registers `count` consecutive IDs, or as many placeholders. Of too many, those that fit stay registered.
int TuR10DecAddRcvSymbolIDs(void* state, int first_id, int count);

/// Plans the decoding from the IDs alone. After `insufficient_symbols`, register more and call again.
/// Once it has finished, a further call only records T.
int TuR10DecPrepare(void* state, int K, int T, int per_mille);

/// Attaches the memory of the block (`work_block` only in `mode_two_blocks`) and starts recovery anew.
int TuR10DecInitRcvBlock(void* state, void* block, void* work_block);
int TuR10DecRecoverSource(void* state, int per_mille);

/// The place, in the order of registration, of the first symbol that carried this source symbol.
int TuR10DecObtainSrcSymbolPosition(void* state, int source_index);

const char* TuR10DecErrorString(int number);
const char* TuR10DecVersion();

/// No platform of this library has a DMA engine: both return `unsupported_mode`.
int TuR10DecEnableDMA(void* state, const void* parameters);
int TuR10DecDisableDMA(void* state);

// RaptorQ. The calls are those of Raptor, except as noted.

struct TuRQDecMemRequirement
{
    std::int32_t mode;
    std::int64_t blockSize;
    std::int64_t secondBlockSize;
    std::uint64_t decoderSize;               ///< with a scratch area inside
    std::uint64_t decoderSizeWithoutScratch; ///< for a caller of `TuRQDecPrepareWithScratch`
    std::uint64_t scratchSize;
    std::int32_t alignment;
    std::int32_t maxReceivedSymbols;
    std::int32_t capacity; ///< the received symbols and the K' - K padding symbols
};

/// `mode` is one of `tu::rq`.
int TuRQDecMemRequest(int K, int T, int N, int mode, TuRQDecMemRequirement* requirement);
int TuRQDecInit(void* state, const TuRQDecMemRequirement* requirement);
int TuRQDecReset(void* state);

/// There are no placeholders.
int TuRQDecAddRcvSymbolIDs(void* state, int first_id, int count);

/// `scratch` must stay the same, and untouched, until the preparation has finished; then it may be freed. The first
/// preparation of a state decides whether it has the caller's scratch area or (null) its own. In place, a K of a
/// larger K' than the memory was requested for is an invalid number of symbols.
int TuRQDecPrepareWithScratch(void* state, int K, int T, void* scratch, int per_mille);
int TuRQDecPrepare(void* state, int K, int T, int per_mille);

int TuRQDecInitRcvBlock(void* state, void* block, void* work_block);
int TuRQDecRecoverSource(void* state, int per_mille);
int TuRQDecObtainSrcSymbolPosition(void* state, int source_index);
const char* TuRQDecErrorString(int number);
int TuRQDecErrorNumber(const void* state);
