/*
 * Pairs rows with the columns they solve until each column is either peeled or inactive. Linking
 * puts each LT row on the lists of the columns it watches; peeling takes ready rows one at a time
 * and inactivates a column when none is ready. Taking a column out of its rows makes more rows
 * ready, or joins a row's last two columns in the union-find that guides inactivation. Progress is
 * kept in the schedule, so the work can stop at a quota and go on in a later call.
 */
#include "transport/raptor/engine/schedule.h"
#include "transport/raptor/status.h"

// Which row is peeled and which column is inactivated decides how many inactive columns a block needs, and there is
// room for only so many. The rules here, down to their ties, are the ones that the limits were measured for.

namespace tu {
namespace {

constexpr u8 high_density_degree = 255;

// Rows

void start_watching(schedule& plan, u32 row, watch& entry, u32 column)
{
    // The entry takes the old head of the column's list as its next link, so this must come before
    // the head is replaced.
    entry = {static_cast<u16>(column), plan.columns[column].row};
    plan.columns[column].row = row;
}

void generate_tuple(schedule& plan, u32 row, u32 internal_index)
{
    const tuple columns = plan.code.tuple_of(plan.code, internal_index);
    plan.rows[row].lt = {columns.lt.start, columns.lt.step};
    plan.rows[row].degree = columns.lt.degree;
    if (plan.pi_walks)
        plan.pi_walks[row] = columns.pi;
}

void generate_rows(schedule& plan, u32 end)
{
    map_sources(plan); // while the rows still have their IDs
    for (; plan.generated < end; ++plan.generated)
        if (const row_record& record = plan.rows[plan.generated]; record.kind() == row_kind::lt)
            generate_tuple(plan, plan.generated, plan.code.internal_index(record.id));
}

// Only the first two columns and the last are watched. Of columns a b c d e, the lists of a, b and
// e get the row; losing c or d goes unnoticed until a watch moves over it, and until then
// remaining still counts it.
void link_row(schedule& plan, u32 row)
{
    row_record& record = plan.rows[row];
    if (record.kind() == row_kind::placeholder)
        return;
    record.used = false;
    record.remaining = record.degree;

    const ring lt = plan.code.lt_ring();
    u32 column = lt.first(record.lt.start, record.lt.step);
    start_watching(plan, row, record.first, column);
    if (record.degree == 1) {
        record.last = record.second = record.first;
        MinPQInsert(plan.ready, row, record.degree);
        return;
    }
    column = lt.next(column, record.lt.step);
    start_watching(plan, row, record.second, column);
    if (record.degree == 2) {
        record.last = record.second;
        // While rows are being linked, joins take the pre-use form; link_rows makes the heap after
        // the last of them, and later joins use UnionFindJoin.
        UnionFindJoinPreUse(plan.pairs, record.first.column, column);
        return;
    }
    for (u32 passed = 2; passed < record.degree; ++passed)
        column = lt.next(column, record.lt.step);
    start_watching(plan, row, record.last, column);
}

int append_padding_rows(schedule& plan)
{
    const u32 count = plan.code.padded_K - plan.code.K;
    if (plan.registered + count > plan.capacity)
        return status::too_many_symbols;
    plan.first_padding_row = plan.registered;
    plan.padding_rows = count;
    for (u32 index = plan.code.K; index < plan.code.padded_K; ++index) {
        const u32 row = plan.registered++;
        plan.rows[row] = {};
        generate_tuple(plan, row, index);
        link_row(plan, row);
    }
    // Padding rows have no ID to map, so they count as mapped at once and map_sources passes them
    // by.
    plan.mapped = plan.generated = plan.registered;
    return 0;
}

void start_constraint_rows(schedule& plan)
{
    const code_parameters& code = plan.code;
    row_record blank{};
    blank.kind_bits = static_cast<u16>(row_kind::high_density);
    blank.degree = high_density_degree;
    std::fill_n(&plan.rows[plan.high_density_row(0)], code.H, blank);

    row_record* const ldpc = &plan.rows[plan.ldpc_row(0)];
    const u32 whole_cycles = code.B / code.S;
    blank.kind_bits = static_cast<u16>(row_kind::ldpc);
    // Every S columns bring each row ldpc_rows_per_column more, so only the rest is counted
    // singly. With B = 25 and S = 10, the degree starts at 2 * ldpc_rows_per_column + 1, and
    // columns 20 to 24 add theirs below.
    blank.degree = blank.remaining = ldpc_rows_per_column * whole_cycles + 1;
    std::fill_n(ldpc, code.S, blank);
    for (u32 column = whole_cycles * code.S; column < code.B; ++column)
        for_each_ldpc_row(code, column, [&](u32 index) { ldpc[index].remaining = ++ldpc[index].degree; });
}

void set_inactive(schedule& plan, u32 column)
{
    plan.columns[column].become(column_state::inactive);
    plan.columns[column].inactive_index = plan.inactive;
    plan.inactive_columns[plan.inactive++] = column;
}

void start_build(schedule& plan)
{
    plan.peeled = plan.inactive = plan.rank = 0;
    plan.scan_column = plan.code.W - 1;
    std::fill_n(plan.columns, plan.code.L, column_record{none, 0, 0});
    // The columns from W on are never peeled. They take the first L - W inactive indices.
    for (u32 column = plan.code.W; column < plan.code.L; ++column)
        set_inactive(plan, column);
    start_constraint_rows(plan);
    plan.lt_vectors.next = plan.lt_vectors.begin;
    plan.ldpc_vectors.next = plan.ldpc_vectors.begin;
    UnionFindInit(plan.pairs);
    plan.ready.count = 0;
}

int link_rows(schedule& plan, slice& work)
{
    // A build that starts over has its tuples and its padding already, and takes all rows at once.
    const bool starts_over = plan.resumable;
    const u32 first = plan.build.started() ? plan.generated : 0;
    const u32 count = plan.registered;
    const u32 end = starts_over ? count : std::min(count, first + work.quota(count));
    if (first == 0)
        start_build(plan);
    plan.resumable = false;
    // Only rows from plan.generated on get tuples, but linking runs from first. That is 0 in a
    // build that starts over, as start_build has emptied the lists.
    generate_rows(plan, end);
    for (u32 row = first; row < end; ++row)
        link_row(plan, row);
    if (end == count) {
        if (const int failure = starts_over ? 0 : append_padding_rows(plan))
            return failure;
        UnionFindMakeHeap(plan.pairs);
    }
    work.report(end, count);
    return 0;
}

// Taking a column out of its rows

bool is_active(const schedule& plan, u32 column)
{
    return plan.state(column) == column_state::active;
}

/// The row's nearest active column from `column` on, by steps of `step`. Counts off one column for each step.
u32 seek_active(schedule& plan, row_record& record, u32 column, u32 step)
{
    // The walk has no bound of its own: it must head for the row's other watch, which is on an
    // active column. Of a b c d e with d peeled, dropping e steps back past d to c, and remaining
    // falls from 5 to 3.
    const ring lt = plan.code.lt_ring();
    do {
        column = lt.next(column, step);
        --record.remaining;
    } while (!is_active(plan, column));
    return column;
}

/// Moves one of the two movable watches to `column`, where it may meet the other.
void move_watch(schedule& plan, u32 row, watch& moving, const watch& other, u32 column)
{
    if (column != other.column)
        return start_watching(plan, row, moving, column);
    // The row is in this column's list already, so the watch is copied with its next link instead
    // of being pushed again. The row is now down to two active columns, which ties them together.
    moving = other;
    UnionFindJoin(plan.pairs, plan.rows[row].first.column, column);
}

/// Returns the next row in the column's list.
u32 drop_from_lt_row(schedule& plan, u32 row, u32 column)
{
    row_record& record = plan.rows[row];
    const bool is_first = record.first.column == column;
    if (!is_first && record.second.column != column) {
        const u32 next_row = record.last.next_row;
        // On a ring of W_prime, this steps back by step: with W_prime 11 and step 3, 5 + 8 = 13
        // wraps to 2.
        const u32 backward = plan.code.W_prime - record.lt.step;
        move_watch(plan, row, record.last, record.second, seek_active(plan, record, column, backward));
        return next_row;
    }

    // The link is read before the watches change places. Of a b c, dropping a makes b the first;
    // the search from b meets c, and its single step lowers remaining from 3 to 2, which accounts
    // for a.
    const u32 next_row = is_first ? record.first.next_row : record.second.next_row;
    record.first = is_first ? record.second : record.first;
    if (record.remaining > 2) {
        move_watch(plan, row, record.second, record.last,
                   seek_active(plan, record, record.second.column, record.lt.step));
    } else if (--record.remaining == 1) {
        record.last = record.second = record.first;
        MinPQInsert(plan.ready, row, record.degree);
    }
    return next_row;
}

/// An LDPC row is in no list. It is told of every column, and looks for its last two when it is down to them.
void drop_from_ldpc_row(schedule& plan, u32 index, u32 column)
{
    row_record& record = plan.rows[plan.ldpc_row(index)];
    --record.remaining;
    if (record.remaining == 2) {
        // For these rows remaining is exact, so just two candidates are active and found never
        // needs a third place.
        watch* found = &record.first;
        for_each_ldpc_lt_column(plan.code, index, [&](u32 candidate) {
            if (is_active(plan, candidate)) {
                found->column = candidate;
                found = &record.second;
            }
        });
        UnionFindJoin(plan.pairs, record.first.column, record.second.column);
    } else if (record.remaining == 1) {
        if (record.first.column == column)
            record.first = record.second;
        MinPQInsert(plan.ready, plan.ldpc_row(index), record.degree);
    }
}

/// The column is no longer active.
void drop_column(schedule& plan, u32 column)
{
    // The state must have changed by now, or an LDPC row down to two columns would still find this
    // one. Each call may move the row to another column's list, so it hands back the next link.
    for (u32 row = plan.columns[column].row; row != none;)
        row = drop_from_lt_row(plan, row, column);
    for_each_ldpc_row(plan.code, column, [&](u32 index) { drop_from_ldpc_row(plan, index, column); });
}

// Peeling

/// A zeroed vector for the row, or null if there is no room.
u32* new_vector(schedule& plan, u32 row)
{
    // When a row is peeled, its other columns are already peeled or inactive, so its vector needs
    // no bits for columns inactivated later.
    plan.rows[row].vector_bits = plan.inactive;
    if (!plan.vectors) {
        BitMatrixSetZeroRow(plan.vector_matrix, row);
        return plan.vector_matrix[row];
    }
    vector_area& area = row < plan.capacity ? plan.lt_vectors : plan.ldpc_vectors;
    const u32 words = words_for(plan.inactive);
    if (area.end - area.next < static_cast<std::ptrdiff_t>(words))
        return nullptr;
    plan.vectors[row] = area.next;
    area.next = std::fill_n(area.next, words, 0);
    return plan.vectors[row];
}

/// Sums the row's columns but `except` into a new vector. Returns false if there is no room.
bool give_vector(schedule& plan, u32 row, u32 except)
{
    u32* const vector = new_vector(plan, row);
    if (vector && plan.inactive > 0) {
        for_each_column(plan, row, [&](u32 column) {
            if (column != except)
                add_column(plan, column, vector);
        });
    }
    return vector != nullptr;
}

/// Inactivating any column of a component lets all the others be peeled, so the largest component gains most.
u32 choose_inactive(schedule& plan)
{
    if (!UnionFindEmpty(plan.pairs)) {
        const u32 root = UnionFindDischarge(plan.pairs);
        UnionFindRemoveNode(plan.pairs, root);
        return root;
    }
    // No row is down to two columns, so the highest active column goes. The scan never has to turn
    // back, since no column becomes active again during a build, and peel only gets here while one
    // is left.
    while (!is_active(plan, plan.scan_column))
        --plan.scan_column;
    return plan.scan_column;
}

int inactivate(schedule& plan)
{
    const u32 column = choose_inactive(plan);
    set_inactive(plan, column);
    drop_column(plan, column);
    // At the limit the build is given up and marked as not started, before another column could
    // overrun inactive_columns.
    if (plan.inactive < plan.max_inactive)
        return 0;
    plan.build = {};
    return conclude_build(plan, false);
}

int peel_row(schedule& plan, u32 row)
{
    row_record& record = plan.rows[row];
    if (record.remaining == 0) // another row got to its column first
        return 0;
    const u32 column = record.target();
    if (!give_vector(plan, row, column))
        return status::schedule_overflow;
    record.used = true;
    plan.order[plan.peeled++] = row;
    plan.columns[column].become(column_state::peeled);
    drop_column(plan, column);
    // For an active column this field heads the list of watching rows; from here on it names the
    // row that solves the column. So it may change only after drop_column has walked the list.
    plan.columns[column].row = row;
    UnionFindRemoveNode(plan.pairs, column);
    return 0;
}

int peel(schedule& plan, slice& work)
{
    const u32 W = plan.code.W;
    const u32 target = plan.peeled + work.quota(W);
    const auto columns_left = [&] { return plan.peeled + plan.inactive < plan.code.L; };
    while (columns_left() && plan.peeled < target)
        if (const int failure = MinPQEmpty(plan.ready) ? inactivate(plan) : peel_row(plan, MinPQTop(plan.ready)))
            return failure;
    // Inactivated columns keep peeled from reaching W. With W = 100, 90 columns peeled and 10
    // inactivated, the loop ends at 90 and has to report 100.
    work.report(columns_left() ? plan.peeled : W, W);
    return 0;
}

} // namespace

bool resumes_elimination(const schedule& plan)
{
    // A build that hit the limit on inactive columns is excluded: it has to start over from
    // linking.
    return plan.resumable && plan.inactive < plan.max_inactive;
}

int build_sparse_part(schedule& plan, slice& work)
{
    if (work.enter(rows_generated_at))
        if (const int failure = link_rows(plan, work))
            return failure;
    if (work.enter(peeled_at))
        if (const int failure = peel(plan, work))
            return failure;
    if (work.enter(left_overs_ready_at)) {
        // The set of inactive columns is final now, so the vectors of the unpeeled LT and LDPC
        // rows span all of it. This step is not split by the budget.
        if (give_vectors(plan, 0, plan.registered) || give_vectors(plan, plan.ldpc_row(0), plan.high_density_row(0)))
            return status::schedule_overflow;
        work.complete();
    }
    return 0;
}

u32 generate_late_rows(schedule& plan)
{
    // The caller gets the first of the new rows, as the old value is gone once they are generated.
    const u32 first = plan.generated;
    generate_rows(plan, plan.registered);
    return first;
}

int give_vectors(schedule& plan, u32 first, u32 end)
{
    for (u32 row = first; row < end; ++row) {
        const row_record& record = plan.rows[row];
        if (!record.used && record.kind() != row_kind::placeholder && !give_vector(plan, row, none))
            return status::schedule_overflow;
    }
    return 0;
}

} // namespace tu
