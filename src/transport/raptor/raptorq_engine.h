#pragma once

// The engine below the RaptorQ decoder. It is used like the Raptor engine, whose header has the conventions and the
// contracts that are not repeated here. `version` is `tu::rq::version`.
//
// A block is padded with zero symbols to K' source symbols, so a schedule's capacity, and the n of every size, counts
// the received symbols and the K' - K padding symbols. To encode, it is K'.

#include "transport/raptor/constants.h"
#include "transport/raptor/status.h"

#include <cstdint>

struct TuRQSchedule;
struct TuRQBlockParams;

// Parameters and sizes

int TuRQGetPaddedK(int K, int version);
void TuRQGetSystematicParams(int K, int* S, int* H, int* W, int* P);
int TuRQGetIntermediateCount(int K, int version);
int TuRQGetAlignment();

/// A schedule fails once this many columns are inactive.
int TuRQGetMaxInactive(int n);

int TuRQGetVectorAreaSize(int n, int P);
int TuRQScheduleMemSize(int n, int version);
int TuRQScratchMemSize(int n, int version);
int TuRQScheduleScratchMemSize(int n, int version); ///< the sum of the two above
int TuRQBlockParamsSize(int version);
std::int64_t TuRQBlockMemSize(int n, int T, int version);

// Schedules

int TuRQScheduleInit(TuRQSchedule* schedule, int capacity, int version);
int TuRQScheduleReset(TuRQSchedule* schedule);
int TuRQScheduleAddSymbolIDs(TuRQSchedule* schedule, int first_id, int count);

/// `scratch` is needed until the schedule is complete. If it is null, the schedule's memory must be
/// `TuRQScheduleScratchMemSize` bytes. The complete schedule of the IDs 0 to K - 1 takes any K of the same K'.
int TuRQScheduleSetup(TuRQSchedule* schedule, int K, void* scratch);
int TuRQScheduleSetupDefault(TuRQSchedule* schedule, int K);

int TuRQScheduleBuild(TuRQSchedule* schedule, int budget);
int TuRQScheduleCountSrc(TuRQSchedule* schedule);
int TuRQScheduleSrcPosition(TuRQSchedule* schedule, int source_index);

// Blocks

int TuRQBlockInit(TuRQBlockParams* record, void* block, void* work, std::int64_t size, int version);
int TuRQBlockSetup(TuRQBlockParams* record, int K, int T);
int TuRQBlockSetMemory(TuRQBlockParams* record, void* block, void* work, std::int64_t size);
int TuRQBlockReset(TuRQBlockParams* record);

/// `option::deferred` reads the scratch area, so it is dropped for a schedule that was given the caller's.
int TuRQBlockSetOption(TuRQBlockParams* record, int option);
int TuRQBlockSetInPlace(TuRQBlockParams* record, int flag);

int TuRQBlockSolve(TuRQBlockParams* record, const TuRQSchedule* schedule, int budget);
int TuRQBlockRecoverSource(TuRQBlockParams* record, const TuRQSchedule* schedule, int budget);
int TuRQBlockReorderSource(TuRQBlockParams* record, TuRQSchedule* schedule);
int TuRQBlockGetSymbols(TuRQBlockParams* record, int first_id, int count, void* output);

/// Checks the HDPC symbols of a solved block.
int TuRQBlockVerifyIntegrity(TuRQBlockParams* record, int first_column, int count);

/// How many of the n steps of a pass make `percent` of its work, as the first steps are the cheapest.
int TuRQStepsForPercent(int n, int percent);
