#include "transport/raptor/r10/expanded.h"
#include "transport/raptor/r10/records.h"
#include "transport/raptor/raptor_engine.h"

using namespace tu;
using r10::record_type;

namespace {

/// The words of a record after its header.
struct operands
{
    const u16* first;
    const u16* last;
};

void run_rotate(const block& record, operands slots)
{
    XorRegsLoad(record.regs, record.received, *slots.first);
    for (const u16* slot = slots.first; slot + 1 < slots.last; ++slot)
        XorRegsCopy(record.regs, record.received, slot[0], record.received, slot[1]);
    XorRegsStore(record.regs, record.received, *slots.last);
}

void run_zero(const block& record, operands slots)
{
    for (const u16* slot = slots.first; slot <= slots.last; ++slot)
        std::memset(record.slot(*slot), 0, record.regs.symbol_size);
}

void run_sum(const block& record, record_type type, operands slots)
{
    symbol_sum sum(record);
    sum.begin(record.regs.symbol(type == record_type::generate ? record.received : record.work, *slots.last));
    if (type == record_type::sum_with_received)
        sum.add_received(*slots.first++);
    for (const u16* slot = slots.first; slot < slots.last; ++slot)
        if (*slot != none)
            sum.add(*slot);
    sum.end();
}

/// Returns the word after the record.
const u16* run_half_rows(const block& record, const u16* word, u32 rows)
{
    const auto take = [&](u32 column) {
        if (column != none)
            XorRegsAddFrom(record.regs, record.work, column);
    };
    const auto spread = [&](u32 row) {
        if (row != none)
            XorRegsAddTo(record.regs, record.work, row);
    };
    XorRegsClear(record.regs);
    take(*word++);
    for (u32 column = 1; column < record.code.checked_columns(); ++column) {
        spread(*word++);
        spread(*word++);
        take(*word++);
    }
    for (u32 row = 0; row < rows; ++row)
        spread(*word++);
    for (u32 row = 0; row < rows; ++row) {
        XorRegsClear(record.regs);
        take(*word++);
        spread(*word++);
    }
    return word;
}

bool belongs_in(record_type type, int kind)
{
    switch (type) {
    case record_type::rotate:
    case record_type::generate:
        return kind == r10::recovery_program;
    case record_type::zero:
    case record_type::sum_with_received:
    case record_type::sum:
    case record_type::half_rows:
        return kind == r10::build_program;
    default:
        return false;
    }
}

/// Returns the next record.
const u16* run_record(const block& record, record_type type, const u16* header)
{
    const u32 count = *header & r10::max_record_length;
    if (type == record_type::half_rows)
        return run_half_rows(record, header + 1, count);
    const operands slots{header + 1, header + count - 1};
    if (type == record_type::rotate)
        run_rotate(record, slots);
    else if (type == record_type::zero)
        run_zero(record, slots);
    else
        run_sum(record, type, slots);
    return header + count;
}

int run_program(TuBlockParams& record, const TuExpSchedule& program, progress& task, int budget)
{
    if (task.finished())
        return 0;
    if (task.steps == 0)
        record.program_position = 0;
    const u32 limit = ceil_div(program.records * std::min(whole_task, task.percent + budget), whole_task);
    for (; task.steps < limit; ++task.steps) {
        const u16* const header = program.words + record.program_position;
        const auto type = static_cast<record_type>(*header >> r10::record_length_bits);
        if (type == record_type::end) {
            task.finish();
            return 0;
        }
        if (!belongs_in(type, program.kind))
            return status::wrong_state;
        record.program_position = run_record(record, type, header) - program.words;
    }
    if (task.steps == program.records) // and none was the end
        return status::wrong_state;
    task.percent = whole_task * task.steps / program.records;
    return whole_task - task.percent;
}

int check_program(const block& record, const TuExpSchedule* program, int kind, int budget)
{
    if (const int refusal = r10::check_initialised(program))
        return refusal;
    if (!program->expansion.finished())
        return status::schedule_not_complete;
    if (!is_budget(budget))
        return status::bad_budget;
    if (program->kind != kind || program->K != record.code.K || record.in_place())
        return status::mismatch;
    return program->records > 0 ? 0 : status::wrong_state;
}

} // namespace

int TuBuildBlockStripe(TuBlockParams* record, const TuExpSchedule* expanded, int budget)
{
    if (const int refusal = check_initialised(record))
        return refusal;
    if (const int refusal = check_program(*record, expanded, r10::build_program, budget))
        return refusal;
    const int remaining = run_program(*record, *expanded, record->solving, budget);
    if (remaining == 0)
        declare_solved(*record);
    return remaining;
}

int TuRecoverSourceBlockStripe(TuBlockParams* record, const TuExpSchedule* expanded, int budget)
{
    if (const int refusal = check_solved(record, r10::decoder_version))
        return refusal;
    if (record->method == option::deferred) // a program reads whole intermediate symbols
        return status::block_not_solved;
    if (const int refusal = check_program(*record, expanded, r10::recovery_program, budget))
        return refusal;
    const int remaining = run_program(*record, *expanded, record->recovery, budget);
    if (remaining == 0)
        record->source_in_place = true;
    return remaining;
}
