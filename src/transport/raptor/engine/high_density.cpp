/*
 * Sums the half or HDPC rows of a block through its register, and checks a solved block against
 * them. The constructor decides which slots collect the rows, and the pass of each code then
 * drives the small steps. Between the slices of a check the sums stay in those slots, so the
 * slices must follow one another from column 0 to the end.
 */
#include "transport/raptor/engine/high_density.h"

#include "transport/raptor/constants.h"
#include "transport/raptor/status.h"
#include "transport/raptor/support/symbol_ops.h"

#include <functional>
#include <numeric>

namespace tu {

high_density_sums::high_density_sums(const block& record, const schedule& plan) : _record(record), _plan(&plan)
{
    for (u32 h = 0; h < plan.code.H; ++h)
        _targets[h] = high_density_target(plan, h);
}

high_density_sums::high_density_sums(const block& record) : _record(record)
{
    // Row h gets column K' + S + h. Without a plan, all columns count as known.
    std::iota(_targets, _targets + record.code.H, record.code.checked_columns());
}

void high_density_sums::take(u32 column) const
{
    if (is_known(column))
        XorRegsAddFrom(_record.regs, _record.work, column);
}

void high_density_sums::scale_and_take(u32 column) const
{
    u8* const sum = _record.regs.accumulator;
    // An inactive column adds nothing, but the sum must still be scaled, or the later columns
    // would get the wrong power of alpha.
    _record.regs.add_scaled(sum, OCT_LOG[alpha], sum, is_known(column) ? _record.slot(column) : nullptr);
}

void high_density_sums::scale() const
{
    TuRQSymbolAlphaAcc(_record.regs);
}

void high_density_sums::spread(u32 h) const
{
    if (_targets[h] != none)
        XorRegsAddTo(_record.regs, _record.work, _targets[h]);
}

void high_density_sums::close(u32 h, u32 column) const
{
    // A row that solves this very column is passed over, because adding a symbol to itself would
    // wipe out the sum.
    if (_targets[h] != none && _targets[h] != column && is_known(column))
        _record.regs.add(_record.slot(_targets[h]), _record.slot(_targets[h]), _record.slot(column));
}

u32 high_density_target(const schedule& plan, u32 h)
{
    const row_record& row = plan.rows[plan.high_density_row(h)];
    return row.used ? row.target() : none;
}

column_range::column_range(const code_parameters& code, int start, int count)
    : first(start < code.K ? start : 0), sources_left(std::max(0, code.K - start - count))
{
    // With K = 10, a start of 4 and a count of 3 give columns 4 to 6 and leave 3. A start of 8 and
    // a count of 5 leave none, so the range runs on to L.
    end = sources_left > 0 ? start + count : code.L;
}

bool column_range::is_valid(const code_parameters& code, int start, int count)
{
    return code.K > 0 && in_range(start, 0, code.K) && count >= 1;
}

int verify_high_density(block* record, int start, int count, void (*add_columns)(block& record, u32 first, u32 end))
{
    if (const int refusal = check_initialised(record))
        return refusal;
    const code_parameters& code = record->code;
    if (!record->holds_intermediate_symbols())
        return status::block_not_solved;
    if (!column_range::is_valid(code, start, count))
        return status::bad_range;
    if (record->method == option::deferred) // the slots hold partial values, which satisfy nothing
        return 0;

    const column_range columns(code, start, count);
    add_columns(*record, columns.first, columns.end);
    // Until the last slice, the slots of the high-density symbols hold unfinished sums and not
    // their symbols.
    if (columns.sources_left > 0)
        return columns.sources_left;

    // Each row's sum has been added to the symbol that should equal it. Adding it again brings the symbol back.
    const bool intact = std::all_of(record->slot(code.checked_columns()), record->slot(code.L), std::logical_not{});
    // Runs over all columns in this one call, even if the first pass was sliced, and also when the
    // check has failed.
    add_columns(*record, 0, code.L);
    return intact ? 0 : status::integrity_failure;
}

} // namespace tu
