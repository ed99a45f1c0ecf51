#include "transport/raptor/engine/high_density.h"
#include "transport/raptor/engine/row_sums.h"
#include "transport/raptor/raptorq_engine.h"
#include "transport/raptor/rq/parameters.h"
#include "transport/raptor/rq/records.h"
#include "transport/raptor/support/symbol_ops.h"

// Solving goes in three rounds, each of which makes more columns known and then carries them into the peeled ones:
// first none of the inactive columns, then those eliminated over GF(2), then the missing columns.

using namespace tu;

namespace {

constexpr i64 max_block_size = i64{rq::max_capacity} * max_symbol_size;

/// The automatic choice of a method: byte tables, where there are enough columns to pay for filling them.
constexpr struct
{
    u32 largest_small_K = 150;
} RQ_BACKSUB_CFG;

// Per cent of solving
constexpr int arranged_at = 5;
constexpr int forward_pass_done_at = 30;
constexpr int forward_pass_cost = 25;
constexpr int undone_at = 50;
constexpr int folded_in_at = 70;
constexpr int hdpc_rows_done_at = 85;
constexpr int lower_transform_done_at = 87;
constexpr int missing_columns_solved_at = 90;

/// One slice of solving.
class solver
{
public:
    solver(block& record, const TuRQSchedule& plan, int budget)
        : _record(record), _plan(plan), _work(record.solving, budget), _sum(record)
    {}

    int run()
    {
        if (_record.in_place())
            _work.once(arranged_at, [&] { arrange_by_column(_record, _plan); });
        forward_pass();
        _work.once(forward_pass_done_at, [&] { solve_eliminated_columns(); });
        if (_record.method == option::deferred && !_plan.has_hdpc_rows)
            return _work.end_here();

        if (_record.in_place())
            fold_in_by_undo_and_redo();
        else
            fold_in();
        if (!_plan.has_hdpc_rows)
            return _work.end_here();

        solve_missing_columns();
        if (_record.method == option::deferred)
            return _work.end_here();
        if (_record.in_place())
            add_late_columns(_record, _work);
        else
            final_pass();
        return _work.remaining();
    }

private:
    bool is_ldpc(u32 row) const { return _plan.rows[row].kind() == row_kind::ldpc; }
    u32 peeled_steps(u32 percent) const { return TuRQStepsForPercent(_plan.peeled, percent); }
    u32 missing_pivot_column(u32 pivot) const { return _plan.pivot_column(_plan.rank + pivot); }

    /// Solves the rows as if all inactive columns were zero. Those of the missing columns wait for their round.
    void forward_pass()
    {
        constexpr u32 source_share = 80; // the last L - K' rows are the long ones
        const u32 padded_K = _plan.code.padded_K;
        const auto steps_for = [&](u32 percent) -> u32 {
            if (percent < source_share)
                return TuRQStepsForPercent(padded_K, percent * whole_task / source_share);
            return padded_K + (_plan.code.L - padded_K) * (percent - source_share) / (whole_task - source_share);
        };
        _work.paced(forward_pass_done_at, forward_pass_cost, steps_for, [&](u32 position) {
            const u32 row = _plan.order[position];
            const u32 target = _plan.rows[row].target();
            if (_plan.state(target) != column_state::inactive)
                solve_row(_sum, _plan, row, peeled_columns);
            else if (_plan.rows[row].kind() == row_kind::high_density)
                std::memset(_record.slot(target), 0, _record.regs.symbol_size);
        });
    }

    void solve_eliminated_columns()
    {
        for (u32 step = 0; step < transform_steps(_plan); ++step)
            apply_transform(_sum, _plan, step);
    }

    /// Carries the eliminated columns into a peeled one without reading the vector of an LT row, which may be gone.
    void fold_in_row(u32 row)
    {
        if (is_ldpc(row))
            add_vector_columns(_sum, _plan, row, eliminated_columns);
        else
            solve_row(_sum, _plan, row, all_but_inactive);
    }

    void fold_in()
    {
        const auto steps_for = [&](u32 q) { return peeled_steps(q * (q + whole_task) / (2 * whole_task)); };
        _work.paced(folded_in_at, folded_in_at - forward_pass_done_at, steps_for,
                    [&](u32 position) { fold_in_row(_plan.order[position]); });
    }

    /// In place, a received symbol must first be got back from the column that it solved.
    void fold_in_by_undo_and_redo()
    {
        const auto undo_steps_for = [&](u32 q) {
            return _plan.peeled - peeled_steps((whole_task - q) * (2 * whole_task - q) / (2 * whole_task));
        };
        _work.paced(undone_at, undone_at - forward_pass_done_at, undo_steps_for, [&](u32 step) {
            if (const u32 row = _plan.order[_plan.peeled - 1 - step]; _plan.has_symbol(row))
                toggle_row(_sum, _plan, row, all_but_inactive);
        });
        const auto redo_steps_for = [&](u32 q) { return peeled_steps(q); };
        _work.paced(folded_in_at, folded_in_at - undone_at, redo_steps_for, [&](u32 position) {
            if (const u32 row = _plan.order[position]; _plan.has_symbol(row))
                toggle_row(_sum, _plan, row, peeled_columns);
            else
                fold_in_row(row);
        });
    }

    void solve_missing_columns()
    {
        const high_density_sums sums(_record, _plan);
        _work.each(hdpc_rows_done_at, _plan.code.L,
                   [&](u32 column) { rq::add_to_hdpc_rows(_plan.code, column, sums); });

        const u32 pivots = _plan.octet_rank;
        _work.once(lower_transform_done_at, [&] {
            for (u32 pivot = 0; pivot < pivots; ++pivot)
                if (const u32 row = _plan.columns[missing_pivot_column(pivot)].row; row < _plan.capacity)
                    solve_row(_sum, _plan, row, all_but_inactive);
            for (u32 pivot = pivots; pivot-- > 1;)
                apply_octet_transform(pivot, 1, 0, pivot);
        });
        _work.once(missing_columns_solved_at, [&] {
            for (u32 pivot = 0; pivot < pivots; ++pivot)
                apply_octet_transform(pivot, _plan.octet_transform[pivot][pivot], pivot + 1, pivots);
        });
    }

    /// pivot = `diagonal` pivot + the pivots from `first` up to `end`, each times its octet of the transform
    void apply_octet_transform(u32 pivot, u8 diagonal, u32 first, u32 end)
    {
        const TuRQSymbolOps& ops = _record.regs;
        TuRQSymbolLoadScaledAcc(ops, OCT_LOG[diagonal], _record.work, missing_pivot_column(pivot));
        for (u32 other = first; other < end; ++other)
            if (const u8 octet = _plan.octet_transform[pivot][other])
                TuRQSymbolAddScaledToAcc(ops, OCT_LOG[octet], _record.work, missing_pivot_column(other));
        TuRQSymbolStoreAcc(ops, _record.work, missing_pivot_column(pivot));
    }

    /// Carries the missing columns into the eliminated ones, then into the peeled ones.
    void final_pass()
    {
        _work.each(whole_task, _plan.rank + _plan.peeled, [&](u32 step) {
            if (step < _plan.rank)
                return add_lacking(_record, _plan.pivot_column(step));
            const u32 row = _plan.order[step - _plan.rank];
            if (is_ldpc(row))
                add_lacking(_record, _plan.rows[row].target());
            else
                solve_row(_sum, _plan, row, any_column);
        });
    }

    block& _record;
    const TuRQSchedule& _plan;
    slice _work;
    symbol_sum _sum;
};

void begin_solving(block& record, const TuRQSchedule& plan)
{
    record.method = requested_method(record, plan);
    if (record.method == option::automatic || (record.method == option::deferred && plan.caller_scratch))
        record.method = record.code.K <= RQ_BACKSUB_CFG.largest_small_K ? option::direct : option::byte_tables;
    record.late = plan.has_hdpc_rows ? late_columns{&plan, plan.missing_columns, plan.deficiency(), plan.masks}
                                     : late_columns::all_inactive(plan);
}

void add_to_hdpc_symbols(block& record, u32 first, u32 end)
{
    const high_density_sums sums(record);
    for (u32 column = first; column < end; ++column)
        rq::add_to_hdpc_rows(record.code, column, sums);
}

} // namespace

int TuRQStepsForPercent(int n, int percent)
{
    // Each fifth of the work covers half as many steps as the fifth before: 16, 8, 4, 2 and 1 in 31.
    constexpr int fifth = whole_task / 5;
    constexpr int whole = 31 * fifth;
    i64 covered = 0;
    for (int rate = 16; percent > 0; rate /= 2, percent -= fifth)
        covered += rate * std::min(percent, fifth);
    return static_cast<int>((n * covered + whole - 1) / whole);
}

int TuRQBlockInit(TuRQBlockParams* record, void* block, void* work, i64 size, int version)
{
    if (version != rq::version)
        return status::bad_version;
    if (const int refusal = check_memory(record, block, work, in_range(size, 1, max_block_size)))
        return refusal;
    init_block(*record, block, work, size, version);
    return 0;
}

int TuRQBlockSetup(TuRQBlockParams* record, int K, int T)
{
    if (const int refusal = check_symbols(record, rq::is_source_count(K), T))
        return refusal;
    return set_symbols(*record, rq::parameters_for(K), T, TuRQBlockMemSize(K, T, rq::version));
}

int TuRQBlockSetMemory(TuRQBlockParams* record, void* block, void* work, i64 size)
{
    if (const int refusal = check_memory(record, block, work, in_range(size, 1, max_block_size)))
        return refusal;
    return move_block(*record, block, work, size,
                      TuRQBlockMemSize(record->code.K, record->regs.symbol_size, rq::version));
}

int TuRQBlockReset(TuRQBlockParams* record)
{
    return reset_block(record);
}

int TuRQBlockSetOption(TuRQBlockParams* record, int option)
{
    return set_option(record, option);
}

int TuRQBlockSetInPlace(TuRQBlockParams* record, int flag)
{
    return set_in_place_recovery(record, flag);
}

int TuRQBlockSolve(TuRQBlockParams* record, const TuRQSchedule* schedule, int budget)
{
    if (const int refusal = check_solvable(record, schedule, budget))
        return refusal;
    if (!record->solving.started())
        begin_solving(*record, *schedule);
    return conclude_solving(*record, *schedule, solver(*record, *schedule, budget).run());
}

int TuRQBlockRecoverSource(TuRQBlockParams* record, const TuRQSchedule* schedule, int budget)
{
    if (const int refusal = check_recoverable(record, schedule, budget, rq::version))
        return refusal;
    return (record->in_place() ? recover_by_encoding : recover_out_of_place)(*record, *schedule, budget);
}

int TuRQBlockReorderSource(TuRQBlockParams* record, TuRQSchedule* schedule)
{
    return reorder_source(record, schedule, rq::version);
}

int TuRQBlockGetSymbols(TuRQBlockParams* record, int first_id, int count, void* output)
{
    return get_symbols(record, first_id, count, output, rq::symbol_id_limit + 1);
}

int TuRQBlockVerifyIntegrity(TuRQBlockParams* record, int first_column, int count)
{
    return verify_high_density(record, first_column, count, add_to_hdpc_symbols);
}
