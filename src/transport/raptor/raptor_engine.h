#pragma once

// The engine below the Raptor decoder, for callers that encode or that decode in stripes.
//
// A schedule plans, from the symbol IDs alone, how to find the L intermediate symbols; a block record replays it on
// the symbols. To encode, build the schedule of the IDs 0 to K - 1, build the block of source symbols with it, and get
// any symbols.
//
// The records are the caller's memory, of the size that the size functions give and aligned to 8. Failures are
// numbers of `tu::status`. A call with a `budget` (1 to 100) does about that per cent of its task and returns the per
// cent still to do. `version` is `tu::r10::decoder_version` unless a call asks for the encoder's.

#include "transport/raptor/constants.h"
#include "transport/raptor/status.h"

struct TuSchedule;
struct TuBlockParams;
struct TuExpSchedule;

// Sizes, for K source symbols or room for N received symbols of T bytes

int TuGetPaddedSrcSymbolNumber(int K, int version);
int TuGetIntermediateSymbolNumber(int K, int version);
int TuGetScheduleSize(int N, int version);
int TuGetBlockParamsSize(int version);
int TuGetBlockSize(int N, int T, int version); ///< `bad_block_size` if it is beyond an `int`
int TuGetExpScheduleSize(int K, int kind, int version);

// Schedules

int TuInitSchedule(TuSchedule* schedule, int N, int version);
int TuResetSchedulePct(TuSchedule* schedule);
int TuAddESIs(TuSchedule* schedule, int first_id, int count);
int TuSetSchedule(TuSchedule* schedule, int K);

/// After `too_few_symbols`, add IDs and call again.
int TuBuildSchedule(TuSchedule* schedule, int budget);

int TuGetNumberOfReceivedSourceSymbols(TuSchedule* schedule);
int TuGetSourceSymbolPosition(TuSchedule* schedule, int source_index);

// Blocks

/// `block` holds the j-th registered symbol in slot j. `work` is the same memory or another, of `size` bytes: the
/// block size for the schedule's N. The option and the recovery flag are kept, so a new record must start out zeroed.
int TuInitBlockParams(TuBlockParams* record, void* block, void* work, int size, int version);
int TuSetBlockParams(TuBlockParams* record, int K, int T);
int TuSetBlockAddress(TuBlockParams* record, void* block, void* work, int size);
int TuResetBlockPct(TuBlockParams* record);
int TuSetPrecomputationOption(TuBlockParams* record, int option);

/// With 1, a block in place is recovered by encoding over the intermediate symbols; with 0, by undoing their solution.
int TuSetInplaceRecoveryFlag(TuBlockParams* record, int flag);

/// Leaves intermediate symbol c in slot c of the work memory. With `option::deferred` the schedule must outlive the
/// record's use.
int TuBuildBlock(TuBlockParams* record, const TuSchedule* schedule, int budget);

/// Leaves source symbol i in slot i of the block. Out of place it takes the schedule that built the block; in place
/// that of the IDs 0 to K - 1, and the intermediate symbols are lost.
int TuRecoverSourceBlock(TuBlockParams* record, const TuSchedule* schedule, int budget);

/// In place of both calls above, when every source symbol was received. The schedule need not be built.
int TuReOrderSourceBlock(TuBlockParams* record, TuSchedule* schedule);

/// Writes `count` consecutive encoding symbols of a built block.
int TuGetSymbols(TuBlockParams* record, int first_id, int count, void* output);

// The pre-code. Both take the source columns in order, `count` at a time, and return the number of them still to do.

/// Computes the LDPC and half symbols from the first K intermediate symbols. Needs `encoder_version`.
int TuCalculateStaticData(TuBlockParams* record, int start, int count);

/// Checks the half symbols of a built block. They are in use from the first call to the last, which restores them.
int TuVerifyBlockIntegrity(TuBlockParams* record, int start, int count);

// Expanded schedules: the symbol operations of an out-of-place decode as a flat program, to run on stripe after stripe

int TuInitExpSchedule(TuExpSchedule* expanded, int kind);
int TuResetExpSchedulePct(TuExpSchedule* expanded);

/// Returns `bad_memory` if the program does not fit in `TuGetExpScheduleSize`, as a recovery program may not once
/// more than about two thirds of the source symbols are missing.
int TuExpandSchedule(const TuSchedule* schedule, TuExpSchedule* expanded, int budget);

int TuBuildBlockStripe(TuBlockParams* record, const TuExpSchedule* expanded, int budget);
int TuRecoverSourceBlockStripe(TuBlockParams* record, const TuExpSchedule* expanded, int budget);
