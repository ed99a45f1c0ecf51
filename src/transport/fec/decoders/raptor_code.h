#pragma once

#include "transport/raptor/decoder.h"

#include <cstdint>

namespace fdc::fec {

/// RaptorQ's record has the fields of both codes. Raptor needs no scratch area.
using memory_requirement = TuRQDecMemRequirement;

/// All that the Raptor and the RaptorQ decoder differ in.
struct raptor_code
{
    // For the log.
    const char* decoder_name;
    const char* block_decoder_name;
    const char* library_prefix;
    const char* nothing_missing_text;
    bool traces_details; ///< each stored symbol and each allocation

    /// How many symbols beyond K a block takes.
    std::uint32_t surplus;
    /// A block is reported decodable from the first to the last of these many symbols beyond K.
    std::uint32_t first_decodable_surplus;
    std::uint32_t last_decodable_surplus;
    /// The library knows only the ESIs below it.
    std::uint32_t esi_limit;

    int standard_mode;
    int high_speed_mode;

    // The library's calls.
    int (*request_memory)(int K, int T, int N, int mode, memory_requirement* requirement);
    int (*init)(void* state, const memory_requirement* requirement);
    int (*reset)(void* state);
    int (*add_symbol_ids)(void* state, int first_id, int count);
    int (*prepare)(void* state, int K, int T, void* scratch, int per_mille);
    int (*attach)(void* state, void* block, void* work_block);
    int (*recover_source)(void* state, int per_mille);
    const char* (*error_string)(int number);
};

/// RFC 5053.
extern const raptor_code raptor_10;

/// RFC 6330.
extern const raptor_code raptor_q;

} // namespace fdc::fec
