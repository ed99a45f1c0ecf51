/*
 * Writes a completed schedule out as a flat program of 16-bit records, either for building a block
 * or for recovering its source symbols. The build program comes from the same solver templates
 * that work on real symbols, but they are given a `sum_writer`, which notes each sum instead of
 * computing it. All output goes through `record_writer`, whose position lies in the program
 * itself, so that expansion can stop and resume between slices. If the words run out, the whole
 * program is reset and the caller gets an error.
 */
#include "transport/raptor/engine/high_density.h"
#include "transport/raptor/engine/permutation.h"
#include "transport/raptor/r10/expanded.h"
#include "transport/raptor/r10/solver.h"
#include "transport/raptor/raptor_engine.h"

#include <new>

using namespace tu;
using r10::record_type;

namespace {

constexpr int fixed_program_bytes = 232;
constexpr int build_bytes_per_symbol = 70;
constexpr int recovery_bytes_per_symbol = 10;

constexpr bool is_kind(int kind)
{
    return kind == r10::build_program || kind == r10::recovery_program;
}

/// Appends records to a program. What does not fit is not written, and marks the program as overflowed.
class record_writer
{
public:
    // The capacity follows from the program's K and kind, so both must be set before a writer is
    // made. The size includes the record in front of the words, which is taken off here.
    explicit record_writer(TuExpSchedule& program)
        : _program(program),
          _capacity((TuGetExpScheduleSize(program.K, program.kind, r10::decoder_version) - sizeof program) /
                    sizeof(u16))
    {}

    // Reserves the header word, which `close` fills in once the length is known.
    void open()
    {
        _header = _program.words_used;
        put(0);
    }

    void put(u32 word)
    {
        if (_program.words_used < _capacity)
            _program.words[_program.words_used++] = word;
        else
            _program.overflowed = true;
    }

    // Counts the header, so a record without operands has length 1.
    u32 length() const { return _program.words_used - _header; }
    void discard() { _program.words_used = _header; }
    void close(record_type type) { close(type, length()); }

    void close(record_type type, u32 count)
    {
        // After an overflow the header may lie past the last word, so it must not be written.
        if (_program.overflowed)
            return;
        _program.words[_header] = r10::record_header(type, count);
        ++_program.records;
    }

private:
    TuExpSchedule& _program;
    const u32 _capacity;
    u32 _header = 0;
};

/// The `Sum` (`row_sums.h`) that writes records. A sum too long for one record goes on from its subtotal in the next.
class sum_writer
{
public:
    explicit sum_writer(record_writer& out) : _out(out) {}

    void begin(u32 column)
    {
        _target = column;
        _type = record_type::sum;
        _changes_target = false;
        _out.open();
    }

    // Must come before any `add`, because the reader takes the first operand of this type as a
    // received slot. Its number says nothing about the target, which is in the work memory, so the
    // sum always counts as a change.
    void add_received(u32 slot)
    {
        _type = record_type::sum_with_received;
        _changes_target = true;
        _out.put(slot);
    }

    void add(u32 column, bool wanted = true)
    {
        if (!wanted)
            return;
        // One word is kept free for the target. At 4094 words the record is closed with it, and
        // the next one starts with the target as its first operand, which carries the subtotal
        // over.
        if (_out.length() + 1 == r10::max_record_length) {
            end();
            begin(_target);
            _out.put(_target);
        }
        // A target that is added to itself only keeps its value.
        _changes_target |= column != _target;
        _out.put(column);
    }

    // An empty sum has to clear its target, so begin(7), end() writes none and 7. A sum of the
    // target alone changes nothing, so begin(7), add(7), end() leaves no record.
    void end()
    {
        if (_out.length() == 1)
            _out.put(none);
        else if (!_changes_target)
            return _out.discard();
        _out.put(_target);
        _out.close(_type);
    }

private:
    record_writer& _out;
    u32 _target = 0;
    record_type _type = record_type::sum;
    bool _changes_target = false;
};

/// The mover (`permutation.h`) that writes records. Nobody wants the first symbol of an open chain or the last slot,
/// so every chain may as well be a rotation; and a long rotation is two that share a slot.
struct rotation_writer
{
    record_writer& out;

    void begin(u32 first, bool = false) const
    {
        out.open();
        out.put(first);
    }

    void pull(u32 to, u32 from) const
    {
        // The cut leaves the chain's first symbol in `to`, and the next rotation carries it on
        // from there to its own last slot.
        if (out.length() + 1 == r10::max_record_length) {
            end(to);
            begin(to);
        }
        out.put(from);
    }

    void end(u32 last, bool = false) const
    {
        out.put(last);
        out.close(record_type::rotate);
    }
};

template <class Visit>
void for_each_used_half_row(const schedule& plan, Visit visit)
{
    for (u32 h = 0; h < plan.code.H; ++h)
        if (const u32 target = high_density_target(plan, h); target != none)
            visit(h, target);
}

// The half-row record only adds to its targets, so they must start from zero.
void write_zeroed_half_rows(record_writer& out, const schedule& plan)
{
    out.open();
    for_each_used_half_row(plan, [&](u32, u32 target) { out.put(target); });
    out.close(record_type::zero);
}

// A row with the columns 3 to 5 gets the running sum at 3 and again at 6: columns 0 to 2 cancel
// out, and 3 to 5 remain. Hence the two changing rows stand before the column that is added next.
void write_half_rows(record_writer& out, const schedule& plan)
{
    // Inactive columns have no value yet at this stage and are left out.
    const auto if_known = [&](u32 column) { return plan.state(column) == column_state::peeled ? column : none; };
    GrayCode gray;
    r10::start_half_code(gray, plan.code);
    out.open();
    out.put(if_known(0));
    for (u32 column = 1; column < plan.code.checked_columns(); ++column) {
        GrayCodeNextState(gray);
        out.put(high_density_target(plan, gray.pos1));
        out.put(high_density_target(plan, gray.pos2));
        out.put(if_known(column));
    }
    u32 rows = 0;
    for_each_used_half_row(plan, [&](u32 h, u32 target) {
        // A row whose bit is still set after the last column has an open run, which the final sum
        // closes.
        out.put(gray.code >> h & 1 ? target : none);
        ++rows;
    });
    for_each_used_half_row(plan, [&](u32 h, u32 target) {
        out.put(if_known(plan.code.checked_columns() + h));
        out.put(target);
    });
    // The header holds the number of rows because the length may not fit in 12 bits: 2000 checked
    // columns take 5998 words before the rows even begin.
    out.close(record_type::half_rows, rows);
}

void expand_build(record_writer& out, const TuSchedule& plan, slice& work)
{
    sum_writer sum(out);
    work.each(r10::forward_pass_done_at, plan.code.L, [&](u32 position) {
        if (plan.many_half_rows && position == 0)
            write_zeroed_half_rows(out, plan);
        // Half rows have the highest row numbers. When there are many, they are left to the single
        // record written below.
        if (!plan.many_half_rows || plan.order[position] < plan.high_density_row(0))
            r10::solve_partially(sum, plan, position);
    });
    if (plan.inactive == 0) {
        work.end_here();
        return;
    }
    // A single step, since the Gray code here is local and would not outlast a slice.
    work.each(r10::half_rows_done_at, plan.many_half_rows ? 1 : 0, [&](u32) { write_half_rows(out, plan); });
    work.each(r10::transformed_at, transform_steps(plan), [&](u32 step) { apply_transform(sum, plan, step); });
    work.each(whole_task, plan.peeled, [&](u32 position) { r10::solve_finally(sum, plan, position); });
}

void expand_recovery(record_writer& out, const schedule& plan, slice& work)
{
    const code_parameters& code = plan.code;
    // The chains are written in one step because the marks are on the stack. With 80 of 100
    // sources received, this step counts as four fifths of the task.
    work.once(whole_task * plan.sources / code.K, [&] {
        u8 marks[r10::max_source_symbols];
        for_each_chain(
            code.K, [&](u32 source) { return plan.source_map[source]; }, marks, rotation_writer{out});
    });
    // Generating comes after the rotations, which would otherwise move the new symbols away or
    // overwrite them. A record needs no splitting: the largest degree is 40, which makes 42 words
    // with header and target.
    work.each(whole_task, code.K, [&](u32 source) {
        if (plan.source_map[source] != none)
            return;
        out.open();
        for_each_column(code, code.tuple_of(code, source), [&](u32 column) { out.put(column); });
        out.put(source);
        out.close(record_type::generate);
    });
}

} // namespace

int TuGetExpScheduleSize(int K, int kind, int version)
{
    if (const int padded_K = TuGetPaddedSrcSymbolNumber(K, version); padded_K < 0)
        return padded_K;
    if (!is_kind(kind))
        return status::bad_option;
    return fixed_program_bytes + K * (kind == r10::build_program ? build_bytes_per_symbol : recovery_bytes_per_symbol);
}

// The caller must provide the bytes that TuGetExpScheduleSize gives, as K is still unknown here
// and nothing can be checked. `words` points into the same memory, so the record must not be moved
// afterwards.
int TuInitExpSchedule(TuExpSchedule* expanded, int kind)
{
    if (!expanded)
        return status::null_schedule;
    if (!is_kind(kind))
        return status::bad_option;
    new (expanded) TuExpSchedule{};
    expanded->kind = kind;
    expanded->words = reinterpret_cast<u16*>(expanded + 1);
    expanded->initialised = true;
    return 0;
}

int TuResetExpSchedulePct(TuExpSchedule* expanded)
{
    if (const int refusal = r10::check_initialised(expanded))
        return refusal;
    return TuInitExpSchedule(expanded, expanded->kind);
}

int TuExpandSchedule(const TuSchedule* schedule, TuExpSchedule* expanded, int budget)
{
    if (const int refusal = schedule ? r10::check_initialised(expanded) : status::null_schedule)
        return refusal;
    if (const int refusal = check_complete(schedule))
        return refusal;
    if (!is_budget(budget))
        return status::bad_budget;
    // Another call after the end must not append a second end record.
    if (expanded->expansion.finished())
        return 0;
    if (!is_kind(expanded->kind))
        return status::wrong_state;

    expanded->K = schedule->code.K;
    record_writer out(*expanded);
    slice work(expanded->expansion, budget);
    if (expanded->kind == r10::build_program)
        expand_build(out, *schedule, work);
    else
        expand_recovery(out, *schedule, work);
    // Only the slice that finishes the work gets here, and it adds a lone header word, 0x8001.
    if (expanded->expansion.finished()) {
        out.open();
        out.close(record_type::end);
    }
    if (!expanded->overflowed)
        return work.remaining();
    // A partial program is of no use, so the next call starts from the beginning.
    TuResetExpSchedulePct(expanded);
    return status::bad_memory;
}
