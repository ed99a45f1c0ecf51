#pragma once

// The steps of solving a Raptor block that the solver computes and an expanded schedule writes down.

#include "transport/raptor/engine/row_sums.h"
#include "transport/raptor/r10/parameters.h"
#include "transport/raptor/r10/records.h"

namespace tu::r10 {

// Per cent of solving
constexpr int arranged_at = 5;
constexpr int forward_pass_done_at = 40;
constexpr int half_rows_done_at = 45;
constexpr int transformed_at = 55;

template <class Sum>
void add_half_row_columns(Sum& sum, const schedule& plan, u32 h)
{
    const auto add_if_peeled = [&](u32 column) { sum.add(column, plan.state(column) == column_state::peeled); };
    GrayCode gray;
    start_half_code(gray, plan.code);
    for (u32 column = 0; column < plan.code.checked_columns(); ++column, GrayCodeNextState(gray))
        if (gray.code >> h & 1)
            add_if_peeled(column);
    add_if_peeled(plan.code.checked_columns() + h);
}

/// The forward pass: solves the row at a position of the order as if the inactive columns were zero. Half rows that
/// will be summed together only start from zero.
template <class Sum>
void solve_partially(Sum& sum, const TuSchedule& plan, u32 position)
{
    const u32 row = plan.order[position];
    if (plan.rows[row].kind() != row_kind::high_density)
        return solve_row(sum, plan, row, peeled_columns);
    sum.begin(plan.rows[row].target());
    if (!plan.many_half_rows)
        add_half_row_columns(sum, plan, row - plan.high_density_row(0));
    sum.end();
}

/// Out of place, completes a peeled column once the inactive ones are known. An LT row has fewer columns than its
/// vector has bits, so it is solved again.
template <class Sum>
void solve_finally(Sum& sum, const schedule& plan, u32 position)
{
    const u32 row = plan.order[position];
    if (plan.rows[row].vector_bits == 0)
        return;
    if (plan.rows[row].kind() == row_kind::lt)
        solve_row(sum, plan, row, any_column);
    else
        add_vector_columns(sum, plan, row, any_column);
}

} // namespace tu::r10
