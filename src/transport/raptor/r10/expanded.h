#pragma once

// An expanded schedule is a sequence of records of 16-bit words. A record's first word has its type in the top 4 bits
// and, unless noted, its length in the other 12. The operands are slots of the received symbols or of the work memory.

#include "transport/raptor/status.h"
#include "transport/raptor/support/slice.h"

namespace tu::r10 {

enum class record_type : u16
{
    /// received s1 ... sk, t: each s gets the next one's symbol, and t gets that of s1
    rotate = 0,
    /// work s1 ... sk: each becomes zero
    zero = 1,
    /// received r, work w1 ... wk, work t: t = r + w1 + ... + wk
    sum_with_received = 2,
    /// work w1 (or none) ... wk, work t: t = w1 + ... + wk
    sum = 3,
    /// work w1 ... wk, received t: t = w1 + ... + wk
    generate = 4,
    /// The pass over the columns that sums m half rows; the header has m. Any operand may be none. The first column;
    /// for each further checked column, two rows to add the running sum to, and the column; m rows to add the final
    /// sum to; m pairs of a column and the row to add it to.
    half_rows = 5,
    end = 8,
};

constexpr u32 record_length_bits = 12;
constexpr u32 max_record_length = (1 << record_length_bits) - 1;

constexpr u16 record_header(record_type type, u32 length)
{
    return static_cast<u16>(static_cast<u32>(type) << record_length_bits | length);
}

} // namespace tu::r10

/// The words follow the record in the caller's memory.
struct TuExpSchedule
{
    int kind;
    tu::u32 words_used;
    tu::u32 records;
    tu::u16 K;
    bool initialised;
    bool overflowed;
    tu::progress expansion;
    tu::u16* words;
};

namespace tu::r10 {

inline int check_initialised(const TuExpSchedule* program)
{
    if (!program)
        return status::null_schedule;
    return program->initialised ? 0 : status::schedule_not_initialised;
}

} // namespace tu::r10
