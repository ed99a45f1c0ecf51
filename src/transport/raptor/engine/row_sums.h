#pragma once

// The sums that solve a block. `Sum` is a `symbol_sum`, which computes them, or something that writes them down.
// Each takes a filter that picks columns by their state.

#include "transport/raptor/engine/schedule.h"

namespace tu {

// Filters
inline constexpr auto any_column = [](column_state) { return true; };
inline constexpr auto peeled_columns = [](column_state state) { return state == column_state::peeled; };
inline constexpr auto eliminated_columns = [](column_state state) { return state == column_state::eliminated; };
inline constexpr auto all_but_inactive = [](column_state state) { return state != column_state::inactive; };

/// Adds the row's columns other than the one it solves.
template <class Sum, class Filter>
void add_other_columns(Sum& sum, const schedule& plan, u32 row, Filter filter)
{
    const u32 target = plan.rows[row].target();
    const column_record* const columns = plan.columns;
    for_each_column(plan, row,
                    [&](u32 column) { sum.add(column, (column != target) & filter(columns[column].state())); });
}

/// target = the row's symbol + its other columns
template <class Sum, class Filter>
void solve_row(Sum& sum, const schedule& plan, u32 row, Filter filter)
{
    sum.begin(plan.rows[row].target());
    if (plan.has_symbol(row))
        sum.add_received(plan.slot_of(row));
    add_other_columns(sum, plan, row, filter);
    sum.end();
}

/// target += the row's other columns. This solves a row whose symbol is in the target, and it undoes that.
template <class Sum, class Filter>
void toggle_row(Sum& sum, const schedule& plan, u32 row, Filter filter)
{
    sum.begin(plan.rows[row].target());
    sum.add(plan.rows[row].target());
    add_other_columns(sum, plan, row, filter);
    sum.end();
}

/// target += the inactive columns of the row's vector
template <class Sum, class Filter>
void add_vector_columns(Sum& sum, const schedule& plan, u32 row, Filter filter)
{
    const row_record& record = plan.rows[row];
    sum.begin(record.target());
    sum.add(record.target());
    for_each_bit(plan.vector(row), 0, record.vector_bits, [&](u32 index) {
        const u32 column = plan.inactive_columns[index];
        sum.add(column, filter(plan.state(column)));
    });
    sum.end();
}

inline u32 transform_steps(const schedule& plan)
{
    return 2 * plan.rank;
}

/// One step of the elimination, replayed on the slots of its pivots: the lower triangle from the bottom up, then the
/// upper triangle from the top down, so that each step reads only slots that its triangle has not changed yet. Every
/// step is its own inverse.
template <class Sum>
void apply_transform(Sum& sum, const schedule& plan, u32 step)
{
    const bool lower = step < plan.rank;
    const u32 pivot = lower ? plan.rank - 1 - step : step - plan.rank;
    sum.begin(plan.pivot_column(pivot));
    for_each_bit(plan.transform[pivot], lower ? 0 : pivot, lower ? pivot + 1 : plan.rank,
                 [&](u32 other) { sum.add(plan.pivot_column(other)); });
    sum.end();
}

} // namespace tu
