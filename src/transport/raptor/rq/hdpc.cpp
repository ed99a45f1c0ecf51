#include "transport/raptor/rq/parameters.h"
#include "transport/raptor/rq/records.h"

namespace tu::rq {
namespace {

/// The `Sums` (`high_density.h`) on masks, spelt out as octets.
struct octet_sums
{
    TuRQOctetMatrix& rows;
    const u16* masks;

    u32 running() const { return rows.rows - 1; }

    void start() const { TuRQOctetMatrixInit(rows); }
    void scale() const { TuRQOctetMatrixMulAlpha(rows, running(), 0, rows.columns); }
    void spread(u32 h) const { TuRQOctetMatrixEliminateRow(rows, running(), h, 0, rows.columns); }
    void close(u32 h, u32 column) const { TuRQOctetMatrixAddBitWord(masks[column], rows, h); }

    void scale_and_take(u32 column) const
    {
        scale();
        TuRQOctetMatrixAddBitWord(masks[column], rows, running());
    }
};

u32 sum_of_masks(const TuRQSchedule& plan, u32 row)
{
    u32 mask = 0;
    for_each_column(plan, row, [&](u32 column) { mask ^= plan.masks[column]; });
    return mask;
}

u32 mask_from_vector(const TuRQSchedule& plan, const u32* vector)
{
    u32 mask = 0;
    for (u32 m = 0; m < plan.deficiency(); ++m)
        mask |= test_bit(vector, plan.columns[plan.missing_columns[m]].inactive_index) << m;
    return mask;
}

/// Puts an LT row into an octet row that no pivot has. That one has been reduced to zero.
u32 spell_out(TuRQSchedule& plan, u32 row)
{
    u32 taken = 0;
    for (u32 pivot = 0; pivot < plan.octet_rank; ++pivot)
        taken |= 1u << plan.octet_pivots[pivot].octet_row;
    const u32 octet_row = __builtin_ctz(~taken);
    TuRQOctetMatrixSetBitWord(sum_of_masks(plan, row), plan.octet_rows, octet_row);
    return octet_row;
}

void eliminate_row(TuRQSchedule& plan, u32 row, u32 octet_row)
{
    const u32 width = plan.deficiency();
    const u32 next = plan.octet_rank;
    const u8* const octets = plan.octet_rows[octet_row];
    for (u32 pivot = 0; pivot < next; ++pivot) {
        const auto [pivot_row, m] = plan.octet_pivots[pivot];
        if (octets[m] == 0)
            continue;
        const u8 e = exponent_of_quotient(octets[m], plan.octet_rows[pivot_row][m]);
        TuRQOctetMatrixAddScaledRow(plan.octet_rows, pivot_row, octet_row, 0, width, e);
        TuRQOctetMatrixAddScaledRow(plan.octet_transform, pivot, next, 0, width, e);
    }

    const u32 m = std::find_if(octets, octets + width, [](u8 octet) { return octet != 0; }) - octets;
    if (m == width) {
        TuRQOctetMatrixSetZeroRow(plan.octet_transform, next);
        plan.octet_transform[next][next] = 1;
        return;
    }
    plan.octet_pivots[plan.octet_rank++] = {static_cast<u8>(octet_row), static_cast<u8>(m)};
    make_pivot(plan, row, plan.rank + next, plan.columns[plan.missing_columns[m]].inactive_index);
}

/// Only the transform is kept up: a pivot, once its turn has come, is a single 1 and changes no other column.
void back_substitute_octets(TuRQSchedule& plan)
{
    for (u32 pivot = plan.octet_rank; pivot-- > 0;) {
        const auto [pivot_row, m] = plan.octet_pivots[pivot];
        const u8 inverse = exponent_of_quotient(1, plan.octet_rows[pivot_row][m]);
        TuRQOctetMatrixScaleRowFrom(plan.octet_transform, pivot, pivot, inverse);
        for (u32 earlier = 0; earlier < pivot; ++earlier)
            if (const u8 octet = plan.octet_rows[plan.octet_pivots[earlier].octet_row][m])
                TuRQOctetMatrixAddScaledRowFrom(plan.octet_transform, pivot, earlier, pivot, OCT_LOG[octet]);
    }
}

} // namespace

void TuRQScheduleHdpcMasks(TuRQSchedule& plan)
{
    std::fill_n(plan.masks, plan.code.L, 0);
    for (u32 index = 0, m = 0; index < plan.inactive; ++index) {
        if (const u32 column = plan.inactive_columns[index]; plan.state(column) == column_state::inactive) {
            plan.missing_columns[m] = column;
            plan.masks[column] = 1u << m++;
        }
    }
    for (u32 pivot = 0; pivot < plan.rank; ++pivot) {
        const u32 column = plan.pivot_column(pivot);
        plan.masks[column] = mask_from_vector(plan, plan.vector(plan.columns[column].row));
    }
    for (u32 position = 0; position < plan.peeled; ++position) {
        const u32 row = plan.order[position];
        plan.masks[plan.rows[row].target()] = sum_of_masks(plan, row); // its own is still zero
    }

    TuRQOctetMatrixSetSize(plan.octet_rows, plan.code.H + 1, plan.deficiency());
    TuRQOctetMatrixSetSize(plan.octet_transform, plan.deficiency(), plan.deficiency());
    TuRQOctetMatrixMakeIdentity(plan.octet_transform);
    plan.octet_rank = 0;
    plan.has_hdpc_rows = true;
}

void TuRQScheduleHdpcRows(TuRQSchedule& plan, u32 column)
{
    const octet_sums sums{plan.octet_rows, plan.masks};
    add_to_hdpc_rows(plan.code, column, sums);
}

bool eliminate_over_octets(TuRQSchedule& plan, u32 first_row, u32 end)
{
    for (u32 row = first_row; row < end; ++row) {
        eliminate_row(plan, row, row < plan.capacity ? spell_out(plan, row) : row - plan.high_density_row(0));
        if (plan.octet_rank == plan.deficiency()) {
            back_substitute_octets(plan);
            return true;
        }
    }
    return false;
}

} // namespace tu::rq
