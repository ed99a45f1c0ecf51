/*
 * Guards a block record and keeps its state while solving and recovery work on it in slices.
 * `init_block` gives a record its memories, then `set_symbols` its K and T, which fixes where the
 * register and the marks lie at the end of the work memory; `reset_block` makes it ready for
 * another block. The check functions change nothing and return 0 or a status, so they can run
 * ahead of a slice.
 */
#include "transport/raptor/engine/block.h"

#include "transport/raptor/constants.h"
#include "transport/raptor/status.h"

namespace tu {
namespace {

// Two ranges of equal length overlap if they start less than that length apart: for 100 bytes,
// 1000 and 1099 do, 1000 and 1100 do not. Equal addresses do not count, since they mean solving in
// place.
bool overlap(const void* a, const void* b, u64 bytes)
{
    const auto [low, high] = std::minmax({reinterpret_cast<std::uintptr_t>(a), reinterpret_cast<std::uintptr_t>(b)});
    return low != high && high - low < bytes;
}

void place_register_and_marks(block& record, u32 T)
{
    // The marks take the last L bytes, and the register the last whole slot before them. With a
    // size of 1000, L = 30 and T = 64, the marks start at 970 and the register at 14 * 64 = 896.
    // Needs T > 0 and at least L + T bytes, or the unsigned arithmetic wraps.
    const u32 slot_bytes = record.size - record.code.L;
    record.marks = record.work + slot_bytes;
    XorRegsSetMemory(record.regs, record.work + (slot_bytes / T - 1) * T, T);
    XorRegsInit(record.regs);
}

void set_addresses(block& record, void* received, void* work, u32 size)
{
    record.received = static_cast<u8*>(received);
    record.work = static_cast<u8*>(work);
    record.size = size;
}

} // namespace

u32 late_columns::lacked_by(u32 column, u32 index) const
{
    // A column has one mask for all late columns, so `index` plays no part here.
    if (masks)
        return masks[column];
    const u32 row = plan->columns[column].row;
    // A row's vector may be shorter than the count of late columns; words past its end read as
    // zero. With 40 bits, words 0 and 1 are read and word 2 is not.
    return index * word_bits < plan->rows[row].vector_bits ? plan->vector(row)[index] : 0;
}

int check_solvable(const block* record, const schedule* plan, int budget)
{
    if (const int refusal = check_initialised(record))
        return refusal;
    if (const int refusal = check_complete(plan))
        return refusal;
    if (!is_budget(budget))
        return status::bad_budget;
    if (record->code.K != plan->code.K)
        return status::mismatch;
    // The record was sized knowing only K. In place, the schedule's capacity decides which slots are used.
    const u64 slots = plan->row_count() + std::max<u32>(spare_slots, plan->max_inactive);
    // The bytes ahead of the register, which the rows and spare slots must not run into. The
    // product below is taken in 64 bits, so it cannot wrap.
    const u64 room = record->regs.accumulator - record->work;
    return record->in_place() && slots * record->regs.symbol_size > room ? status::bad_memory : 0;
}

int check_solved(const block* record, int version)
{
    if (const int refusal = check_initialised(record))
        return refusal;
    if (record->version != version)
        return status::bad_version;
    return record->solving.finished() ? 0 : status::block_not_solved;
}

int check_recoverable(const block* record, const schedule* plan, int budget, int version)
{
    if (const int refusal = check_solved(record, version))
        return refusal;
    if (const int refusal = check_complete(plan))
        return refusal;
    if (record->code.K != plan->code.K)
        return status::mismatch;
    if (!is_budget(budget))
        return status::bad_budget;
    // True for a schedule of exactly the IDs 0 to K - 1 and the padding. Recovery in place needs
    // that one, unless it has already finished; out of place the received symbols are still there,
    // so another schedule will do.
    const bool systematic = plan->registered == plan->code.padded_K && plan->sources == plan->code.K;
    return systematic || !record->in_place() || record->recovery.finished() ? 0 : status::mismatch;
}

int check_memory(const block* record, const void* received, const void* work, bool size_is_valid)
{
    if (!record)
        return status::null_record;
    if (!received || !work)
        return status::null_block;
    return size_is_valid ? 0 : status::bad_block_size;
}

int check_symbols(const block* record, bool K_is_valid, int T)
{
    if (const int refusal = check_initialised(record))
        return refusal;
    if (!K_is_valid)
        return status::bad_symbol_count;
    return in_range(T, 1, max_symbol_size) ? 0 : status::bad_symbol_size;
}

void init_block(block& record, void* received, void* work, u32 size, int version)
{
    record.version = version;
    record.code = {};
    // Leaves the symbol size at 0, by which `move_block` knows that no symbols have been set.
    record.regs = {};
    record.initialised = true;
    set_addresses(record, received, work, size);
    reset_block(&record);
}

// Keeps the memories, K, T and the option asked for; only the progress and what solving decided
// are dropped.
int reset_block(block* record)
{
    if (!record)
        return status::null_record;
    record->solving = record->recovery = {};
    record->method = option::automatic;
    record->late = {};
    record->source_in_place = true;
    return 0;
}

int set_option(block* record, int option)
{
    if (!record)
        return status::null_record;
    if (!in_range(option, option::automatic, option::deferred))
        return status::bad_option;
    record->option = option;
    return 0;
}

int set_in_place_recovery(block* record, int flag)
{
    if (!record)
        return status::null_record;
    if (!in_range(flag, 0, 1))
        return status::bad_option;
    record->in_place_recovery = flag;
    return 0;
}

int set_symbols(block& record, const code_parameters& code, u32 T, i64 needed)
{
    // Comes before any write, so a refused call leaves the record as it was. The received symbols
    // must either share the start of the work memory or lie clear of it.
    if (needed < 0 || needed > record.size || overlap(record.received, record.work, u64{code.K} * T))
        return status::bad_memory;
    record.code = code;
    place_register_and_marks(record, T);
    return 0;
}

// Changes addresses only and copies no symbols. Before K and T are set there is no size to check
// and no register to place.
int move_block(block& record, void* received, void* work, u32 size, i64 needed)
{
    const u32 T = record.regs.symbol_size;
    if (T > 0 && needed > size)
        return status::bad_memory;
    set_addresses(record, received, work, size);
    if (T > 0)
        place_register_and_marks(record, T);
    return 0;
}

int requested_method(const block& record, const schedule& plan)
{
    const bool may_defer = !record.in_place() || plan.sources == plan.code.K;
    return record.option == option::deferred && !may_defer ? option::automatic : record.option;
}

int conclude_solving(block& record, const schedule& plan, int remaining)
{
    // The flag outlasts a slice only out of place, with all K sources received and work remaining.
    // In place, even an unfinished slice may have overwritten source symbols.
    if (remaining == 0 || record.in_place() || plan.sources < plan.code.K)
        record.source_in_place = false;
    return remaining;
}

void declare_solved(block& record)
{
    record.solving.finish();
    // Replaces a possible `deferred`, which would make `verify_high_density` take the slots for
    // partial values and skip its check.
    record.method = option::direct;
    record.source_in_place = false;
}

} // namespace tu
