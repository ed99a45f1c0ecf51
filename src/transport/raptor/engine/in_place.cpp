#include "transport/raptor/constants.h"
#include "transport/raptor/engine/block.h"
#include "transport/raptor/engine/permutation.h"
#include "transport/raptor/engine/row_sums.h"

// In place, the received symbols are gone by the time the late columns are known, so a row cannot simply be solved
// again. These are the four ways around that.

namespace tu {
namespace {

/// The late columns are taken in groups, one for each byte of a bit vector.
constexpr u32 group_size = 8;
constexpr u32 groups_per_word = word_bits / group_size;
static_assert(1 << group_size <= spare_slots);

struct group
{
    group(const late_columns& late, u32 index)
        : late(late),
          index(index),
          members(late.columns + index * group_size),
          everyone((1u << std::min(group_size, late.count - index * group_size)) - 1)
    {}

    u32 lacked_by(u32 column) const
    {
        return late.lacked_by(column, index / groups_per_word) >> index % groups_per_word * group_size & everyone;
    }

    void add_members(symbol_sum& sum, u32 selection) const
    {
        for_each_bit(selection, [&](u32 member) { sum.add(members[member]); });
    }

    const late_columns& late;
    u32 index;
    const u16* members;
    u32 everyone; ///< a bit for each member
};

u32 group_count(const late_columns& late)
{
    return ceil_div(late.count, group_size);
}

u32 spare_slot(const block& record, u32 index)
{
    return record.late.plan->row_count() + index;
}

/// Spare slot x becomes the sum of the members that the bits of x select. In Gray code order, each takes one addition.
void fill_byte_table(block& record, const group& members)
{
    u32 previous = 0;
    std::memset(record.slot(spare_slot(record, previous)), 0, record.regs.symbol_size);
    for (u32 i = 1; i <= members.everyone; ++i) {
        const u32 changed = __builtin_ctz(i);
        const u32 entry = previous ^ 1u << changed;
        record.regs.add(record.slot(spare_slot(record, entry)), record.slot(spare_slot(record, previous)),
                        record.slot(members.members[changed]));
        previous = entry;
    }
}

void add_from_byte_table(block& record, u32 step)
{
    const group members(record.late, step / record.code.L);
    const u32 column = step % record.code.L;
    if (column == 0)
        fill_byte_table(record, members);
    if (record.late.contains(column))
        return;
    if (const u32 entry = members.lacked_by(column))
        record.regs.add(record.slot(column), record.slot(column), record.slot(spare_slot(record, entry)));
}

/// Spare slot g becomes the sum of group g.
void fill_group_sums(block& record)
{
    symbol_sum sum(record);
    for (u32 index = 0; index < group_count(record.late); ++index) {
        const group members(record.late, index);
        sum.begin(spare_slot(record, index));
        members.add_members(sum, members.everyone);
        sum.end();
    }
}

void add_from_group_sums(block& record, u32 column)
{
    if (column == 0)
        fill_group_sums(record);
    if (record.late.contains(column))
        return;
    symbol_sum sum(record);
    sum.begin(column);
    sum.add(column);
    for (u32 index = 0; index < group_count(record.late); ++index) {
        const group members(record.late, index);
        const u32 lacking = members.lacked_by(column);
        const bool most = static_cast<u32>(__builtin_popcount(lacking)) > group_size / 2;
        sum.add(spare_slot(record, index), most);
        members.add_members(sum, most ? lacking ^ members.everyone : lacking);
    }
    sum.end();
}

/// The eliminated columns that are not late themselves, and so lack late ones.
u32 early_pivots(const late_columns& late)
{
    return late.masks ? late.plan->rank : 0;
}

} // namespace

void arrange_by_column(block& record, const schedule& plan)
{
    const auto slot_of_its_row = [&](u32 column) -> u32 {
        const u32 row = plan.columns[column].row;
        return plan.has_symbol(row) ? plan.slot_of(row) : none;
    };
    for_each_chain(plan.code.L, slot_of_its_row, record.marks, symbol_mover{record.regs, record.work});
}

void add_lacking(block& record, u32 column)
{
    const late_columns& late = record.late;
    if (late.contains(column))
        return;
    symbol_sum sum(record);
    sum.begin(column);
    sum.add(column);
    for (u32 word = 0; word < words_for(late.count); ++word)
        for_each_bit(late.lacked_by(column, word), [&](u32 bit) { sum.add(late.columns[word * word_bits + bit]); });
    sum.end();
}

u32 undo_and_redo_steps(const late_columns& late)
{
    return 2 * late.plan->peeled + early_pivots(late);
}

// Going backward, each peeled column becomes its row's symbol again, plus the row's late columns. Going forward, the
// rows are solved as before, and so pass those on.
void undo_and_redo(block& record, const late_columns& late, u32 step)
{
    const schedule& plan = *late.plan;
    const u32 first_redo_step = plan.peeled + early_pivots(late);
    const bool undoing = step < plan.peeled;
    if (!undoing && step < first_redo_step)
        return add_lacking(record, plan.pivot_column(step - plan.peeled));

    const u32 row = plan.order[undoing ? plan.peeled - 1 - step : step - first_redo_step];
    if (plan.rows[row].vector_bits == 0)
        return;
    symbol_sum sum(record);
    if (undoing)
        toggle_row(sum, plan, row, any_column);
    else if (late.masks)
        toggle_row(sum, plan, row, all_but_inactive);
    else
        toggle_row(sum, plan, row, peeled_columns);
}

void add_late_columns(block& record, slice& work)
{
    const late_columns& late = record.late;
    const u32 L = record.code.L;
    switch (record.method) {
    case option::byte_tables:
        return work.each(whole_task, group_count(late) * L, [&](u32 step) { add_from_byte_table(record, step); });
    case option::group_sums:
        return work.each(whole_task, L, [&](u32 column) { add_from_group_sums(record, column); });
    case option::undo_and_redo:
        return work.each(whole_task, undo_and_redo_steps(late), [&](u32 step) { undo_and_redo(record, late, step); });
    default:
        return work.each(whole_task, L, [&](u32 column) { add_lacking(record, column); });
    }
}

} // namespace tu
