/*
 * Fills and solves the memory block of the R10 code and hands out its symbols. A caller
 * initialises a record, sets K and T, then calls TuBuildBlock with a schedule until no work
 * remains. Each call spends one budget, and the progress is kept in the record, so the phases in
 * `solve` run in a fixed order across calls. TuCalculateStaticData is a second way to a solved
 * block, for the encoder version and without a schedule. Both ways depend on the Gray code state
 * in the record, which ties them to visiting columns in ascending order.
 */
#include "transport/raptor/engine/high_density.h"
#include "transport/raptor/r10/solver.h"
#include "transport/raptor/raptor_engine.h"

using namespace tu;

namespace {

constexpr int min_block_size = 4;
constexpr int max_block_size = r10::max_capacity * max_symbol_size;

/// The automatic choice of a method: group sums for small blocks, else the cheaper by these costs.
constexpr struct
{
    u32 largest_small_K = 600;
    // The weights are only compared with each other, so their ratios matter and their unit does
    // not.
    u64 redo_per_block_byte = 15520;
    u64 redo_fixed = 599565;
    u64 table_per_inactive_byte = 37576;
    u64 lookup_per_block_byte_and_inactive = 137;
} BACKSUB_CFG;

// The arguments are 64 bits wide because the products outgrow 32: K = 1000 and T = 1000 already
// give 15520 * 10^6. With K = 1000 and T = 1, 100 inactive columns cost 16119565 for redoing
// against 17457600 for tables, so redoing wins; with 80 the tables cost 13966080 and win.
int cheapest_method(u64 K, u64 T, u64 inactive)
{
    const auto& cost = BACKSUB_CFG;
    if (K <= cost.largest_small_K)
        return option::group_sums;
    const u64 redo = cost.redo_per_block_byte * K * T + cost.redo_fixed;
    const u64 tables = (cost.lookup_per_block_byte_and_inactive * K + cost.table_per_inactive_byte) * T * inactive;
    return redo <= tables ? option::undo_and_redo : option::byte_tables;
}

// Runs before the first slice only, so that the method stays the same for all later slices of the
// build.
void begin_solving(TuBlockParams& record, const TuSchedule& plan)
{
    record.method = requested_method(record, plan);
    if (record.method == option::automatic)
        record.method = cheapest_method(record.code.K, record.regs.symbol_size, plan.inactive);
    record.late = late_columns::all_inactive(plan);
}

/// Ends with the values of the inactive columns.
void solve_inactive_columns(TuBlockParams& record, const TuSchedule& plan, slice& work)
{
    symbol_sum sum(record);
    const high_density_sums half_sums(record, plan);
    // The Gray code steps on from one column to the next and starts afresh at column 0. It is kept
    // in the record because a slice can end between two columns.
    work.each(r10::half_rows_done_at, plan.many_half_rows ? plan.code.L : 0,
              [&](u32 column) { r10::add_to_half_rows(plan.code, record.gray, column, half_sums); });
    // The transform adds up rows as they were given, so the half rows must have their sums first.
    work.each(r10::transformed_at, transform_steps(plan), [&](u32 step) { apply_transform(sum, plan, step); });
}

int solve(TuBlockParams& record, const TuSchedule& plan, int budget)
{
    symbol_sum sum(record);
    slice work(record.solving, budget);
    if (record.in_place())
        work.once(r10::arranged_at, [&] { arrange_by_column(record, plan); });
    work.each(r10::forward_pass_done_at, plan.code.L, [&](u32 position) { r10::solve_partially(sum, plan, position); });
    // Without inactive columns the forward pass has left nothing out, and the values are final.
    if (plan.inactive == 0)
        return work.end_here();

    solve_inactive_columns(record, plan, work);
    // A deferred solve stops here: the inactive columns have their values, but the peeled ones
    // still lack what the inactive ones contribute.
    if (record.method == option::deferred)
        return work.end_here();
    if (record.in_place())
        add_late_columns(record, work);
    else
        work.each(whole_task, plan.peeled, [&](u32 position) { r10::solve_finally(sum, plan, position); });
    return work.remaining();
}

// Takes the base type because verify_high_density calls it too, but the record must be a
// TuBlockParams for the cast to hold. Successive ranges have to join up from column 0, since the
// Gray code goes on where the last call left it.
void add_to_half_symbols(block& record, u32 first, u32 end)
{
    const high_density_sums sums(record);
    for (u32 column = first; column < end; ++column)
        r10::add_to_half_rows(record.code, static_cast<TuBlockParams&>(record).gray, column, sums);
}

void add_to_ldpc_symbols(const block& record, u32 column)
{
    for_each_ldpc_row(record.code, column, [&](u32 row) {
        u8* const symbol = record.slot(record.code.B + row);
        record.regs.add(symbol, symbol, record.slot(column));
    });
}

} // namespace

int TuInitBlockParams(TuBlockParams* record, void* block, void* work, int size, int version)
{
    if (!r10::is_version(version))
        return status::bad_version;
    // Only the limits of the size can be checked here. What the block really needs depends on K
    // and T, which come with TuSetBlockParams.
    if (const int refusal = check_memory(record, block, work, in_range(size, min_block_size, max_block_size)))
        return refusal;
    init_block(*record, block, work, size, version);
    return 0;
}

int TuSetBlockParams(TuBlockParams* record, int K, int T)
{
    if (const int refusal = check_symbols(record, r10::is_source_count(K), T))
        return refusal;
    return set_symbols(*record, r10::parameters_for(K), T, TuGetBlockSize(K, T, record->version));
}

int TuSetBlockAddress(TuBlockParams* record, void* block, void* work, int size)
{
    if (const int refusal = check_memory(record, block, work, in_range(size, min_block_size, max_block_size)))
        return refusal;
    return move_block(*record, block, work, size,
                      TuGetBlockSize(record->code.K, record->regs.symbol_size, record->version));
}

int TuResetBlockPct(TuBlockParams* record)
{
    return reset_block(record);
}

int TuSetPrecomputationOption(TuBlockParams* record, int option)
{
    return set_option(record, option);
}

int TuSetInplaceRecoveryFlag(TuBlockParams* record, int flag)
{
    return set_in_place_recovery(record, flag);
}

int TuBuildBlock(TuBlockParams* record, const TuSchedule* schedule, int budget)
{
    if (const int refusal = check_solvable(record, schedule, budget))
        return refusal;
    if (!record->solving.started())
        begin_solving(*record, *schedule);
    return conclude_solving(*record, *schedule, solve(*record, *schedule, budget));
}

int TuRecoverSourceBlock(TuBlockParams* record, const TuSchedule* schedule, int budget)
{
    if (const int refusal = check_recoverable(record, schedule, budget, r10::decoder_version))
        return refusal;
    if (!record->in_place())
        return recover_out_of_place(*record, *schedule, budget);
    // In place, the flag picks between encoding the source symbols again and undoing the solution.
    return (record->in_place_recovery ? recover_by_encoding : recover_by_unsolving)(*record, *schedule, budget);
}

int TuReOrderSourceBlock(TuBlockParams* record, TuSchedule* schedule)
{
    return reorder_source(record, schedule, r10::decoder_version);
}

int TuGetSymbols(TuBlockParams* record, int first_id, int count, void* output)
{
    return get_symbols(record, first_id, count, output, r10::symbol_id_limit + 1);
}

// Sums the LDPC and half symbols straight from the source symbols, range by range, and returns how
// many are left to do.
int TuCalculateStaticData(TuBlockParams* record, int start, int count)
{
    if (const int refusal = check_initialised(record))
        return refusal;
    const code_parameters& code = record->code;
    if (!column_range::is_valid(code, start, count))
        return status::bad_range;
    if (record->version != r10::encoder_version)
        return status::bad_version;

    const column_range columns(code, start, count);
    // The check symbols are built up by adding, so they must be zero before the first column
    // arrives.
    if (columns.first == 0)
        std::fill(record->slot(code.K), record->slot(code.L), 0);
    // LDPC rows take source columns here, and a range may reach beyond K.
    for (u32 column = columns.first; column < std::min<u32>(columns.end, code.K); ++column)
        add_to_ldpc_symbols(*record, column);
    // Half rows cover the LDPC symbols as well. This pass therefore follows the loop above, which
    // has completed them by the time column K is reached.
    add_to_half_symbols(*record, columns.first, columns.end);
    if (columns.sources_left == 0)
        declare_solved(*record);
    return columns.sources_left;
}

int TuVerifyBlockIntegrity(TuBlockParams* record, int start, int count)
{
    return verify_high_density(record, start, count, add_to_half_symbols);
}
