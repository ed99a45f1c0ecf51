#include "transport/raptor/r10/parameters.h"
#include "transport/raptor/r10/records.h"
#include "transport/raptor/raptor_engine.h"

#include <new>

using namespace tu;

namespace {

constexpr u32 half_rows_worth_one_pass = 4;

/// The `Sums` (`high_density.h`) on vectors. The running sum is the vector after those of the rows.
struct half_vector_sums
{
    schedule& plan;

    u32* running() const { return plan.vector(plan.row_count()); }
    u32* half_row(u32 h) const { return plan.vector(plan.high_density_row(h)); }

    void start() const { std::fill(half_row(0), plan.vector(plan.row_count() + 1), 0); }
    void take(u32 column) const { add_column(plan, column, running()); }
    void spread(u32 h) const { add_vector(half_row(h), running(), plan.inactive); }
    void close(u32 h, u32 column) const { add_column(plan, column, half_row(h)); }
};

void add_to_half_vectors(TuSchedule& plan, u32 column)
{
    half_vector_sums sums{plan};
    r10::add_to_half_rows(plan.code, plan.gray, column, sums);
}

void eliminate(TuSchedule& plan, u32 first_row, u32 end)
{
    eliminate_rows(plan, first_row, end, pivot_rule::lowest_bit);
}

void eliminate_left_overs(TuSchedule& plan)
{
    plan.has_half_rows = false;
    begin_elimination(plan);
    eliminate(plan, 0, plan.registered);
    eliminate(plan, plan.ldpc_row(0), plan.high_density_row(0));
}

void eliminate_half_rows(TuSchedule& plan)
{
    plan.has_half_rows = true;
    eliminate(plan, plan.high_density_row(0), plan.row_count());
}

bool half_rows_may_help(const TuSchedule& plan)
{
    return !plan.has_half_rows && in_range(plan.deficiency(), 1, plan.code.H);
}

int conclude(TuSchedule& plan)
{
    if (plan.deficiency() > 0)
        return conclude_build(plan, false);
    back_substitute(plan);
    const u32 used = std::count_if(&plan.rows[plan.high_density_row(0)], &plan.rows[plan.row_count()],
                                   [](const row_record& row) { return row.used; });
    plan.many_half_rows = used >= half_rows_worth_one_pass;
    return conclude_build(plan, true);
}

int resume(TuSchedule& plan)
{
    const u32 first = generate_late_rows(plan);
    give_vectors(plan, first, plan.registered);
    eliminate(plan, first, plan.registered);
    if (half_rows_may_help(plan)) {
        for (u32 column = 0; column < plan.code.L; ++column)
            add_to_half_vectors(plan, column);
        eliminate_half_rows(plan);
    }
    return conclude(plan);
}

int build(TuSchedule& plan, int budget)
{
    slice work(plan.build, budget);
    if (const int failure = build_sparse_part(plan, work))
        return failure;

    if (work.enter(left_overs_ready_at)) {
        eliminate_left_overs(plan);
        if (!half_rows_may_help(plan))
            return conclude(plan);
        work.complete();
    }
    work.each(high_density_ready_at, plan.code.L, [&](u32 column) { add_to_half_vectors(plan, column); });
    if (!work.enter(whole_task))
        return work.remaining();
    eliminate_half_rows(plan);
    return conclude(plan);
}

void lay_out(TuSchedule& plan)
{
    const u32 L = plan.code.L;
    plan.max_inactive = r10::max_inactive(plan.code.K);
    arena memory(plan.rows);
    lay_out_arrays(plan, memory);
    memory.skip(BitMatrixSetMemory(plan.vector_matrix, memory.next(), plan.row_count() + 1, plan.max_inactive));
    memory.skip(UnionFindSetMemory(plan.pairs, memory.next(), L, L / columns_per_component));
    memory.skip(MinPQSetMemory(plan.ready, memory.next(), r10::ready_capacity));
}

int check_decoder(const TuSchedule* plan)
{
    if (const int refusal = check_set(plan))
        return refusal;
    return plan->version == r10::decoder_version ? 0 : status::bad_version;
}

} // namespace

int TuInitSchedule(TuSchedule* schedule, int N, int version)
{
    if (!schedule)
        return status::null_schedule;
    if (const int size = TuGetScheduleSize(N, version); size < 0)
        return size;
    init_schedule(*new (schedule) TuSchedule{}, schedule + 1, N, version);
    return 0;
}

int TuResetSchedulePct(TuSchedule* schedule)
{
    return reset_schedule(schedule);
}

int TuAddESIs(TuSchedule* schedule, int first_id, int count)
{
    if (const int refusal = check_initialised(schedule))
        return refusal;
    if (count < 1 || (first_id != r10::placeholder_id && !in_range(first_id, 0, r10::symbol_id_limit - count)))
        return status::bad_symbol_id;
    return register_ids(*schedule, first_id, count);
}

int TuSetSchedule(TuSchedule* schedule, int K)
{
    if (const int refusal = check_initialised(schedule))
        return refusal;
    if (!r10::is_source_count(K))
        return status::bad_symbol_count;
    if (is_tied_to_another(*schedule, K))
        return status::wrong_state;
    if (schedule->build.started())
        return schedule->build.finished() ? 0 : status::wrong_state;
    if (K > schedule->capacity)
        return status::bad_symbol_count;
    schedule->code = r10::parameters_for(K);
    lay_out(*schedule);
    return 0;
}

int TuBuildSchedule(TuSchedule* schedule, int budget)
{
    if (const int refusal = check_buildable(schedule, budget))
        return refusal;
    if (schedule->build.finished())
        return 0;
    return resumes_elimination(*schedule) ? resume(*schedule) : build(*schedule, budget);
}

int TuGetNumberOfReceivedSourceSymbols(TuSchedule* schedule)
{
    const int refusal = check_decoder(schedule);
    return refusal ? refusal : map_sources(*schedule);
}

int TuGetSourceSymbolPosition(TuSchedule* schedule, int source_index)
{
    const int refusal = check_decoder(schedule);
    return refusal ? refusal : source_position(*schedule, source_index);
}
