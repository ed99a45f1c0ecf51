#pragma once

// A schedule says how to solve the rows for the columns, by inactivation decoding.
//
// Peeling takes a row with only one active column left and lets it solve that column. When there is no such row, a
// column is declared inactive: an unknown that is carried along. Each row gets a vector, with one bit for each inactive
// column that its sum depends on. The rows that peeling has left over then solve for the inactive columns by Gaussian
// elimination on their vectors, and the costly half or HDPC rows are brought in only if that falls short.

#include "transport/raptor/engine/code.h"
#include "transport/raptor/support/arena.h"
#include "transport/raptor/support/bit_matrix.h"
#include "transport/raptor/support/min_pq.h"
#include "transport/raptor/support/slice.h"
#include "transport/raptor/support/union_find.h"

namespace tu {

enum class column_state : u8
{
    active,
    peeled,
    inactive,
    eliminated, ///< RaptorQ only: inactive, and solved for over GF(2)
};

struct column_record
{
    u16 row; ///< while active, the head of the list of rows that watch it; then the row that solves it
    u16 inactive_index : 14;
    u16 state_bits : 2;

    column_state state() const { return static_cast<column_state>(state_bits); }
    void become(column_state next) { state_bits = static_cast<u16>(next); }
};

enum class row_kind : u8
{
    lt, ///< a received symbol or a padding symbol
    ldpc,
    high_density, ///< half or HDPC
    placeholder,
};

/// A row's entry in the list of one of its columns.
struct watch
{
    u16 column;
    u16 next_row;
};

/// A row watches only its first, second and last active column. That tells when it is down to two and to one, and the
/// columns in between are counted off as a watch passes over them.
struct row_record
{
    struct walk
    {
        u16 start;
        u16 step;
    };

    union
    {
        u32 id;  ///< until the row is generated
        walk lt; ///< from then on
    };
    watch first; ///< once the row is used, its column is the one that the row solves
    watch second;
    watch last;
    u8 degree;
    u8 remaining;
    u16 vector_bits : 13; ///< the number of inactive columns when the row got its vector
    u16 kind_bits : 2;
    u16 used : 1;

    row_kind kind() const { return static_cast<row_kind>(kind_bits); }
    u32 target() const { return first.column; }
};

// The memory sizes that callers are told rest on these.
static_assert(sizeof(column_record) == 4 && sizeof(row_record) == 20);

/// There is room for one component of `schedule::pairs` for so many columns.
constexpr u32 columns_per_component = 8;

/// A limit for the inactive columns of n symbols, in whole words. It is a line, with a slope in 32768ths.
constexpr u32 inactive_estimate(u32 n, u32 base, u32 slope)
{
    constexpr u32 one = 32768;
    return round_up(base + (slope * n + one / 2) / one, word_bits);
}

/// Room that vectors are cut from one after another.
struct vector_area
{
    u32* begin;
    u32* next;
    u32* end;
};

/// What the schedules of the two codes share. The arrays follow the record in the caller's memory.
///
/// Rows 0 to `capacity` - 1 are the registered symbols, with RaptorQ's padding symbols after those that were there
/// when the build began. The S LDPC rows and the H high-density rows follow.
struct schedule
{
    int version;
    code_parameters code;
    bool initialised;
    bool set;       ///< K is known and the arrays are laid out
    bool resumable; ///< the build has failed for want of rows
    progress build;

    u16 capacity;
    u16 max_inactive;
    u16 registered; ///< rows, padding included
    u16 placeholders;
    u16 first_padding_row;
    u16 padding_rows;
    u16 mapped;    ///< rows entered in the source map
    u16 sources;   ///< distinct source symbols among them
    u16 generated; ///< rows that have their tuple
    u16 peeled;
    u16 inactive;    ///< the PI columns included
    u16 rank;        ///< pivots of the elimination over GF(2)
    u16 scan_column; ///< no column above it is active

    row_record* rows;
    column_record* columns;
    u16* order;            ///< the peeled rows in order, then the row that solves each inactive column
    u16* source_map;       ///< the slot of each source symbol, or `none`
    u16* inactive_columns; ///< by inactive index
    u16* dense_order;      ///< the inactive index of each pivot of the elimination

    /// The elimination, by pivot. Below the diagonal: the rows as given that add up to the row as reduced. Above it:
    /// the rows as reduced that add up to the solution.
    BitMatrix transform;

    // Raptor: a vector of the full length for every row.
    BitMatrix vector_matrix;

    // RaptorQ: vectors of just the length needed, those of the LT rows in the scratch area.
    u32** vectors;
    vector_area lt_vectors;
    vector_area ldpc_vectors;
    progression* pi_walks;

    UnionFind pairs; ///< the columns, joined by the rows that have two left
    MinPQ ready;     ///< the rows that have one left, the sparsest first

    u32 ldpc_row(u32 index) const { return capacity + index; }
    u32 high_density_row(u32 index) const { return capacity + code.S + index; }
    u32 row_count() const { return capacity + code.S + code.H; }
    u32* vector(u32 row) const { return vectors ? vectors[row] : vector_matrix[row]; }
    column_state state(u32 column) const { return columns[column].state(); }
    u32 pivot_column(u32 pivot) const { return inactive_columns[dense_order[pivot]]; }
    u32 deficiency() const { return inactive - rank; }

    /// Whether the row's sum is a received symbol. Otherwise it is zero.
    bool has_symbol(u32 row) const { return row < capacity && row - first_padding_row >= padding_rows; }
    u32 slot_of(u32 row) const { return row < first_padding_row ? row : row - padding_rows; }
};

/// Visits the columns of a generated LT row or of an LDPC row.
template <class Visit>
void for_each_column(const schedule& plan, u32 row, Visit visit)
{
    if (row >= plan.capacity)
        return for_each_ldpc_column(plan.code, row - plan.capacity, visit);
    const row_record& record = plan.rows[row];
    const progression lt{record.lt.start, record.lt.step, record.degree};
    for_each_column(plan.code, tuple{lt, plan.pi_walks ? plan.pi_walks[row] : progression{}}, visit);
}

// Registration (schedule.cpp). An `int` is 0 or a count, or else a `status`.

int check_initialised(const schedule* plan);
int check_set(const schedule* plan);
int check_complete(const schedule* plan);

/// The checks before a slice of the build, the number of rows among them.
int check_buildable(const schedule* plan, int budget);

/// `plan` is zeroed, and `arrays` is the memory after its record.
void init_schedule(schedule& plan, void* arrays, u32 capacity, int version);

/// Forgets the rows and the build. K and the layout stay.
int reset_schedule(schedule* plan);

/// Adds as many rows as fit. A negative ID adds placeholders.
int register_ids(schedule& plan, int first_id, int count);

/// Whether rows have been generated for the current K, so that it can no longer change to this one.
bool is_tied_to_another(const schedule& plan, u32 K);

/// Lays out the arrays that both codes have, the rows first.
void lay_out_arrays(schedule& plan, arena& memory);

/// Brings the source map up to date, and returns the number of distinct source symbols.
int map_sources(schedule& plan);
int source_position(schedule& plan, int source_index);

// Peeling (peeling.cpp)

constexpr int rows_generated_at = 15; ///< per cent of a build
constexpr int peeled_at = 65;
constexpr int left_overs_ready_at = 70;
constexpr int high_density_ready_at = 85;

/// Whether a failed build got past peeling, so that only the new rows need work. If not, it starts over.
bool resumes_elimination(const schedule& plan);

/// Runs the phases up to `left_overs_ready_at`.
int build_sparse_part(schedule& plan, slice& work);

/// Gives the rows registered since a failed build their tuples. Returns the first of them.
u32 generate_late_rows(schedule& plan);

/// Gives vectors to the unused rows from `first` up to `end`.
int give_vectors(schedule& plan, u32 first, u32 end);

/// Adds to a vector what the column stands for: the vector of the row that peeled it, or its own bit.
inline void add_column(const schedule& plan, u32 column, u32* vector)
{
    const column_record record = plan.columns[column];
    if (record.state() == column_state::peeled)
        add_vector(vector, plan.vector(record.row), plan.rows[record.row].vector_bits);
    else
        flip_bit(vector, record.inactive_index);
}

// Elimination over GF(2) (elimination.cpp)

enum class pivot_rule
{
    lowest_bit,
    highest_bit,
};

void begin_elimination(schedule& plan);

/// Takes the unused rows from `first` up to `end` into the elimination, until its rank is full.
void eliminate_rows(schedule& plan, u32 first, u32 end, pivot_rule rule);

/// Records that the row solves an inactive column, as pivot number `pivot`.
void make_pivot(schedule& plan, u32 row, u32 pivot, u32 inactive_index);

/// Clears every pivot's column from the other pivots. Only once: no row can be taken in afterwards.
void back_substitute(schedule& plan);

/// Ends a build that has run all it can: it is complete, or it waits for more rows.
int conclude_build(schedule& plan, bool solved);

} // namespace tu
