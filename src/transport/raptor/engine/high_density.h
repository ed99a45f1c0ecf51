#pragma once

// A half or HDPC row has about half of all columns, or all of them. Yet one pass over the columns computes all H rows:
// a running sum takes in each column, and is added to two of the rows between one column and the next.
//
// Each code has a function that takes one column of that pass, and makes these calls on a `Sums`:
//
//     start()                  running sum = 0
//     take(column)             running sum += column
//     scale_and_take(column)   running sum = alpha running sum + column
//     scale()                  running sum = alpha running sum
//     spread(h)                row h += running sum
//     close(h, column)         row h += its own column

#include "transport/raptor/engine/block.h"

namespace tu {

/// The `Sums` on symbols. The running sum is the block's register.
class high_density_sums
{
public:
    /// For solving: a row that solves a column is summed in that column's slot, and inactive columns count as zero.
    high_density_sums(const block& record, const schedule& plan);

    /// For encoding and checking: each row is summed in the slot of its own column.
    explicit high_density_sums(const block& record);

    void start() const { XorRegsClear(_record.regs); }
    void take(u32 column) const;
    void scale_and_take(u32 column) const;
    void scale() const;
    void spread(u32 h) const;
    void close(u32 h, u32 column) const;

private:
    bool is_known(u32 column) const { return !_plan || _plan->state(column) != column_state::inactive; }

    const block& _record;
    const schedule* _plan = nullptr;
    u16 _targets[max_H] = {};
};

/// The column that high-density row h solves, or `none`.
u32 high_density_target(const schedule& plan, u32 h);

/// The columns that one call of a sliced pass over a block's columns takes. The caller counts only the K source
/// columns; the others go with the last of those.
struct column_range
{
    /// A `start` of K has nothing left to continue, and stands for the whole pass.
    column_range(const code_parameters& code, int start, int count);

    static bool is_valid(const code_parameters& code, int start, int count);

    u32 first;
    u32 end;
    int sources_left;
};

/// Checks the high-density rows of a solved block, in slices. `add_columns(first, end)` runs the code's pass.
/// Returns the number of source columns still to do, or a `status`.
int verify_high_density(block* record, int start, int count, void (*add_columns)(block& record, u32 first, u32 end));

} // namespace tu
