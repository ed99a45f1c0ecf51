#pragma once

#include "transport/raptor/engine/block.h"
#include "transport/raptor/support/octet_matrix.h"

/// The elimination over GF(2) leaves up to H inactive columns without a pivot: the missing columns. Every other column
/// is then known but for a sum of missing ones, which a mask of 16 bits names. So the HDPC rows need only be worked
/// out, and eliminated over GF(256), for those few columns.
struct TuRQSchedule : tu::schedule
{
    bool caller_scratch; ///< the vectors of the LT rows may be gone once the schedule is complete
    bool has_hdpc_rows;  ///< the rest of this record is in use

    tu::u16 missing_columns[tu::max_H];
    tu::u16* masks; ///< by column: the missing columns that it lacks, or that it is

    /// Row h is HDPC row h over the missing columns, until it turns out to be of no use; then a received row may take
    /// its place. Row H is the running sum.
    tu::TuRQOctetMatrix octet_rows;

    /// Like `transform`, for the pivots over GF(256), and with the diagonal in the upper part.
    tu::TuRQOctetMatrix octet_transform;

    struct octet_pivot
    {
        tu::u8 octet_row;
        tu::u8 missing_column;
    };
    octet_pivot octet_pivots[tu::max_H];
    tu::u8 octet_rank;
};

struct TuRQBlockParams : tu::block
{};

namespace tu::rq {

constexpr u32 schedule_head_size = 568;
constexpr u32 block_record_size = 256;
constexpr u32 ready_capacity = 500;

static_assert(sizeof(TuRQSchedule) <= schedule_head_size && sizeof(TuRQBlockParams) <= block_record_size);

// The part of the build over GF(256) (hdpc.cpp)

/// Finds the missing columns and the masks.
void TuRQScheduleHdpcMasks(TuRQSchedule& plan);

/// Takes one column into the octet rows. All L are due, in order.
void TuRQScheduleHdpcRows(TuRQSchedule& plan, u32 column);

/// Takes the HDPC rows, or LT rows registered after those fell short, into the elimination over GF(256).
/// Returns whether that is complete.
bool eliminate_over_octets(TuRQSchedule& plan, u32 first_row, u32 end);

} // namespace tu::rq
