#pragma once

#include "transport/raptor/engine/block.h"
#include "transport/raptor/support/gray_code.h"

namespace tu::r10 {

constexpr u32 schedule_head_size = 1380;
constexpr u32 ready_capacity = 150;

} // namespace tu::r10

struct TuSchedule : tu::schedule
{
    bool has_half_rows;  ///< their vectors are computed, and they have been offered to the elimination
    bool many_half_rows; ///< so many are pivots that one pass for all is cheaper than one for each
    tu::GrayCode gray;
};

struct TuBlockParams : tu::block
{
    tu::GrayCode gray;
    tu::u32 program_position; ///< the next word of an expanded schedule
};
