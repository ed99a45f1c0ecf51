#include "transport/raptor/constants.h"
#include "transport/raptor/engine/block.h"
#include "transport/raptor/engine/permutation.h"
#include "transport/raptor/engine/row_sums.h"
#include "transport/raptor/status.h"

namespace tu {
namespace {

/// No block has more inactive columns.
constexpr u32 max_late_columns = 1248;

// Per cent of a recovery in place
constexpr int encoded_at = 85;
constexpr int late_columns_removed_at = 65;
constexpr int transform_undone_at = 75;
constexpr int rows_unsolved_at = 95;

/// The columns still lack the late ones, so the tuple's share of those is collected and added here.
void add_deferred_columns(symbol_sum& sum, const block& record, const tuple& columns)
{
    const late_columns& late = record.late;
    u32 lacking[words_for(max_late_columns)] = {};
    for_each_column(record.code, columns, [&](u32 column) {
        sum.add(column, !late.contains(column));
        if (late.masks)
            lacking[0] ^= late.masks[column];
        else
            add_column(*late.plan, column, lacking);
    });
    for_each_bit(lacking, 0, late.count, [&](u32 index) { sum.add(late.columns[index]); });
}

void encode_symbol(const block& record, u32 id, u8* output)
{
    const tuple columns = record.code.tuple_of(record.code, record.code.internal_index(id));
    symbol_sum sum(record);
    sum.begin(output);
    if (record.method == option::deferred)
        add_deferred_columns(sum, record, columns);
    else
        for_each_column(record.code, columns, [&](u32 column) { sum.add(column); });
    sum.end();
}

void sort_received_sources(block& record, const schedule& plan)
{
    const auto received_in = [&](u32 source) { return plan.source_map[source]; };
    for_each_chain(record.code.K, received_in, record.marks, symbol_mover{record.regs, record.received});
}

/// Recovery in place works on the slots themselves, so what solving has deferred is due now.
void settle_deferred(block& record)
{
    if (record.method != option::deferred)
        return;
    for (u32 column = 0; column < record.code.L; ++column)
        add_lacking(record, column);
    record.method = option::direct;
}

/// Moves the symbol of each row of the systematic schedule from `slot_of(row)` to where it belongs.
template <class Slot>
void sort_rows(block& record, const schedule& systematic, Slot slot_of)
{
    const auto found_in = [&](u32 index) {
        return slot_of(index < record.code.K ? systematic.source_map[index] : index);
    };
    for_each_chain(record.code.padded_K, found_in, record.marks, symbol_mover{record.regs, record.work});
}

int conclude_recovery(block& record, const slice& work)
{
    if (record.recovery.finished())
        record.source_in_place = true;
    return work.remaining();
}

} // namespace

int recover_out_of_place(block& record, const schedule& plan, int budget)
{
    const u32 K = record.code.K;
    slice work(record.recovery, budget);
    work.once(whole_task * plan.sources / K, [&] { sort_received_sources(record, plan); });
    work.each(whole_task, K, [&](u32 source) {
        if (plan.source_map[source] == none)
            encode_symbol(record, source, record.regs.symbol(record.received, source));
    });
    return conclude_recovery(record, work);
}

// A peeled row reads only inactive columns and columns peeled before its own. So, going backward, each row's symbol
// can replace the column that it solved. The rows of the inactive columns read anything: they go first, to spare slots.
int recover_by_encoding(block& record, const schedule& systematic, int budget)
{
    const u32 L = record.code.L;
    const auto slot_of = [&](u32 row) -> u32 {
        const u32 target = systematic.rows[row].target();
        const column_record column = systematic.columns[target];
        return column.state() == column_state::peeled ? target : L + column.inactive_index;
    };
    symbol_sum sum(record);
    const auto encode_row = [&](u32 step) {
        const u32 row = systematic.order[L - 1 - step];
        if (systematic.rows[row].kind() != row_kind::lt)
            return;
        sum.begin(slot_of(row));
        for_each_column(systematic, row, [&](u32 column) { sum.add(column); });
        sum.end();
    };

    settle_deferred(record);
    slice work(record.recovery, budget);
    work.each(encoded_at, L, encode_row);
    work.once(whole_task, [&] { sort_rows(record, systematic, slot_of); });
    return conclude_recovery(record, work);
}

// The intermediate symbols are what solving the systematic schedule would make of the source symbols, and every step
// of that can be run backward.
int recover_by_unsolving(block& record, const schedule& systematic, int budget)
{
    const late_columns late = late_columns::all_inactive(systematic);
    const u32 L = record.code.L;
    const u32 steps = transform_steps(systematic);
    symbol_sum sum(record);

    settle_deferred(record);
    slice work(record.recovery, budget);
    work.each(late_columns_removed_at, undo_and_redo_steps(late), [&](u32 step) { undo_and_redo(record, late, step); });
    work.each(transform_undone_at, steps, [&](u32 step) { apply_transform(sum, systematic, steps - 1 - step); });
    work.each(rows_unsolved_at, L, [&](u32 step) {
        if (const u32 row = systematic.order[L - 1 - step]; systematic.rows[row].kind() == row_kind::lt)
            toggle_row(sum, systematic, row, peeled_columns);
    });
    work.once(whole_task,
              [&] { sort_rows(record, systematic, [&](u32 row) { return systematic.rows[row].target(); }); });
    return conclude_recovery(record, work);
}

int reorder_source(block* record, schedule* plan, int version)
{
    if (const int refusal = check_initialised(record))
        return refusal;
    if (record->version != version)
        return status::bad_version;
    if (record->recovery.finished())
        return 0;
    if (record->solving.started())
        return status::wrong_state;
    if (const int refusal = check_set(plan))
        return refusal;
    if (record->code.K != plan->code.K || map_sources(*plan) < plan->code.K)
        return status::mismatch;
    sort_received_sources(*record, *plan);
    record->recovery.finish();
    return 0;
}

int get_symbols(block* record, int first_id, int count, void* output, int id_count)
{
    if (record && !output)
        return status::null_block;
    if (const int refusal = check_initialised(record))
        return refusal;
    if (first_id < 0 || !in_range(count, 1, id_count - first_id))
        return status::bad_symbol_id;
    if (!record->code.tuple_of)
        return status::wrong_state;

    const XorRegs& regs = record->regs;
    if (first_id + count <= record->code.K && record->source_in_place) {
        std::memmove(output, regs.symbol(record->received, first_id), std::size_t{regs.symbol_size} * count);
        return 0;
    }
    if (!record->holds_intermediate_symbols())
        return status::block_not_solved;
    for (int i = 0; i < count; ++i)
        encode_symbol(*record, first_id + i, regs.symbol(static_cast<u8*>(output), i));
    return 0;
}

} // namespace tu
