/*
 * Solves the inactive columns by Gaussian elimination over their bit vectors. After
 * `begin_elimination`, `eliminate_rows` may run over several ranges of rows, as the rank and the
 * pivots stay in the schedule; `back_substitute` then clears what the pivots still share. The
 * transform matrix records the row additions, so that they can be repeated on symbols.
 */
#include "transport/raptor/engine/schedule.h"
#include "transport/raptor/status.h"

namespace tu {
namespace {

u32* pivot_vector(const schedule& plan, u32 pivot)
{
    return plan.vector(plan.order[plan.peeled + plan.dense_order[pivot]]);
}

/// `none` for a vector of zeros.
u32 choose_pivot_bit(const u32* vector, u32 words, pivot_rule rule)
{
    const bool lowest = rule == pivot_rule::lowest_bit;
    for (u32 i = 0; i < words; ++i) {
        const u32 word = lowest ? i : words - 1 - i;
        if (vector[word] != 0)
            return word * word_bits +
                   (lowest ? __builtin_ctz(vector[word]) : word_bits - 1 - __builtin_clz(vector[word]));
    }
    return none;
}

void eliminate_row(schedule& plan, u32 row, pivot_rule rule)
{
    u32* const vector = plan.vector(row);
    const u32 next = plan.rank;
    // Pivots must go in ascending order: adding one can set the bits of later pivots, but not of
    // earlier ones, which were cleared from it when it was made.
    for (u32 pivot = 0; pivot < next; ++pivot) {
        if (test_bit(vector, plan.dense_order[pivot])) {
            add_vector(vector, pivot_vector(plan, pivot), plan.inactive);
            BitMatrixEliminateRow(plan.transform, pivot, next, 0, pivot + 1);
        }
    }
    if (const u32 bit = choose_pivot_bit(vector, words_for(plan.inactive), rule); bit != none)
        return make_pivot(plan, row, plan.rank++, bit);
    // The row says nothing new, and the next one starts from a clean slate.
    BitMatrixSetZeroRow(plan.transform, next);
    // Puts back the identity row, dropping the additions noted for the useless row.
    flip_bit(plan.transform[next], next);
}

} // namespace

void begin_elimination(schedule& plan)
{
    BitMatrixSetSize(plan.transform, plan.inactive, plan.inactive);
    BitMatrixMakeIdentity(plan.transform);
}

void eliminate_rows(schedule& plan, u32 first, u32 end, pivot_rule rule)
{
    for (u32 row = first; row < end && plan.deficiency() > 0; ++row)
        if (!plan.rows[row].used && plan.rows[row].kind() != row_kind::placeholder)
            eliminate_row(plan, row, rule);
}

void make_pivot(schedule& plan, u32 row, u32 pivot, u32 inactive_index)
{
    const u32 column = plan.inactive_columns[inactive_index];
    plan.dense_order[pivot] = inactive_index;
    // Rows are filed by inactive index, not by pivot number; `dense_order` leads from one to the
    // other.
    plan.order[plan.peeled + inactive_index] = row;
    plan.columns[column].row = row;
    plan.rows[row].first.column = column;
    plan.rows[row].used = true;
}

void back_substitute(schedule& plan)
{
    // Runs from the last pivot down to 1, as pivot 0 has no earlier ones: a rank of 3 gives 2,
    // then 1. Each vector is thus already cleared of later pivots when it is added to earlier
    // ones.
    for (u32 pivot = plan.rank; pivot-- > 1;) {
        const u32* const solved = pivot_vector(plan, pivot);
        const u32 bit = plan.dense_order[pivot];
        for (u32 earlier = 0; earlier < pivot; ++earlier) {
            if (u32* const vector = pivot_vector(plan, earlier); test_bit(vector, bit)) {
                add_vector(vector, solved, plan.inactive);
                BitMatrixXORRows(plan.transform, pivot, earlier, pivot, plan.inactive);
            }
        }
    }
}

int conclude_build(schedule& plan, bool solved)
{
    // A build short of rows stays open, to go on when more symbols arrive.
    plan.resumable = !solved;
    if (!solved)
        return status::too_few_symbols;
    plan.build.finish();
    return 0;
}

} // namespace tu
