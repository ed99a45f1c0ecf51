#pragma once

// A block record replays a schedule on symbols. The work memory is an array of slots of T bytes:
//
//     | a slot for each row | at least 256 spare slots | register | a mark for each column, of one byte |
//
// When the block is solved, slot c holds intermediate symbol c. In place, the received symbols start out in the work
// memory; out of place they have a memory of their own, which solving only reads.

#include "transport/raptor/engine/schedule.h"
#include "transport/raptor/status.h"
#include "transport/raptor/support/xor_regs.h"

namespace tu {

constexpr u32 spare_slots = 256;

/// The bytes of a work memory for L columns or rows.
constexpr i64 work_memory_size(u32 L, u32 spare, u32 T)
{
    return i64{L + spare + 1 + ceil_div(L, T)} * T;
}

/// The inactive columns whose values come last, when the other columns have been solved as if they were zero, and
/// which of them each column still lacks.
struct late_columns
{
    const schedule* plan;
    const u16* columns;
    u32 count;
    const u16* masks; ///< by column; if null, all inactive columns are late and the vectors tell who lacks them

    static late_columns all_inactive(const schedule& plan) { return {&plan, plan.inactive_columns, plan.inactive, {}}; }

    bool contains(u32 column) const
    {
        return masks ? plan->state(column) == column_state::inactive : plan->state(column) != column_state::peeled;
    }

    /// Word `index` of the bit vector of late columns that a column, itself not late, lacks.
    u32 lacked_by(u32 column, u32 index) const;
};

/// What the block records of the two codes share.
struct block
{
    int version;
    code_parameters code;
    u8 initialised;
    u8 in_place_recovery;
    bool source_in_place; ///< slots 0 to K - 1 of the received symbols are the source symbols
    int option;           ///< as asked for
    int method;           ///< the option that this block is solved with

    u8* received;
    u8* work;
    u32 size; ///< of the work memory
    u8* marks;
    XorRegs regs;

    progress solving;
    progress recovery;
    late_columns late;

    bool in_place() const { return received == work; }
    u8* slot(u32 index) const { return regs.symbol(work, index); }
    bool holds_intermediate_symbols() const { return solving.finished() && !(in_place() && recovery.started()); }
};

/// Adds up symbols into one. The terms are only noted until `end`, which then passes over them all at once; so the
/// target may be among them. A long sum keeps its subtotal in the register.
class symbol_sum
{
public:
    explicit symbol_sum(const block& record) : _record(record), _work(record.work), _size(record.regs.symbol_size) {}

    void begin(u32 column) { begin(_record.slot(column)); }

    void begin(u8* target)
    {
        _target = target;
        _count = 0;
    }

    /// Has no branch on `wanted`, which tends to be unpredictable.
    void add(u32 column, bool wanted = true)
    {
        _terms[_count] = _work + column * _size;
        _count += wanted;
        if (_count == max_terms)
            take_subtotal();
    }

    /// Adds, as the first term, the received symbol of the row that solves the target. In place it is in the target.
    void add_received(u32 slot) { _terms[_count++] = _record.in_place() ? _target : _record.received + slot * _size; }

    void end()
    {
        if (_count == 0)
            std::memset(_target, 0, _size);
        else if (_count > 1 || _terms[0] != _target)
            _record.regs.kernels->sum(_target, _terms, _count, _size);
    }

private:
    static constexpr u32 max_terms = 32;

    void take_subtotal()
    {
        _record.regs.kernels->sum(_record.regs.accumulator, _terms, _count, _size);
        _terms[0] = _record.regs.accumulator;
        _count = 1;
    }

    const block& _record;
    u8* const _work;
    const std::size_t _size;
    u8* _target = nullptr;
    u32 _count = 0;
    const u8* _terms[max_terms];
};

// The record (block.cpp). An `int` is 0 or a `status`.

inline int check_initialised(const block* record)
{
    if (!record)
        return status::null_record;
    return record->initialised ? 0 : status::record_not_initialised;
}

/// The checks before a slice of solving.
int check_solvable(const block* record, const schedule* plan, int budget);

/// The checks before a slice of recovery, which only a record of the given version may do.
int check_solved(const block* record, int version);
int check_recoverable(const block* record, const schedule* plan, int budget, int version);

int check_memory(const block* record, const void* received, const void* work, bool size_is_valid);
int check_symbols(const block* record, bool K_is_valid, int T);
void init_block(block& record, void* received, void* work, u32 size, int version);
int reset_block(block* record);
int set_option(block* record, int option);
int set_in_place_recovery(block* record, int flag);

/// `needed` is the size of the work memory that this K and T need.
int set_symbols(block& record, const code_parameters& code, u32 T, i64 needed);
int move_block(block& record, void* received, void* work, u32 size, i64 needed);

/// The option asked for, or `automatic` where that is `deferred` and the block must yet be recovered in place.
int requested_method(const block& record, const schedule& plan);

/// Ends a slice of solving, and returns `remaining`.
int conclude_solving(block& record, const schedule& plan, int remaining);

/// The slots hold the whole intermediate symbols, by other means than a schedule.
void declare_solved(block& record);

// Solving in place (in_place.cpp)

/// Moves each received symbol to the slot of the column that its row solves.
void arrange_by_column(block& record, const schedule& plan);

/// The last phase of solving: adds the late columns to all others by the record's method.
void add_late_columns(block& record, slice& work);

/// Step `step` of the `undo_and_redo_steps` that add the late columns to all others, or take them out again.
void undo_and_redo(block& record, const late_columns& late, u32 step);
u32 undo_and_redo_steps(const late_columns& late);

/// Adds to a column, one by one, the late columns that it lacks.
void add_lacking(block& record, u32 column);

// Source symbols and encoding symbols (recovery.cpp). An `int` is the per cent still to do, or a `status`.

/// Needs the schedule that solved the block.
int recover_out_of_place(block& record, const schedule& plan, int budget);

/// Need the schedule of the IDs 0 to K - 1.
int recover_by_encoding(block& record, const schedule& systematic, int budget);
int recover_by_unsolving(block& record, const schedule& systematic, int budget);

int reorder_source(block* record, schedule* plan, int version);
int get_symbols(block* record, int first_id, int count, void* output, int id_count);

} // namespace tu
