#include "transport/raptor/raptorq_engine.h"
#include "transport/raptor/rq/parameters.h"
#include "transport/raptor/rq/records.h"
#include "transport/raptor/rq/structures.h"

#include <new>
#include <numeric>

using namespace tu;

namespace {

void TuRQScheduleEliminate(TuRQSchedule& plan, u32 first_row, u32 end)
{
    eliminate_rows(plan, first_row, end, pivot_rule::highest_bit);
}

/// Closes the elimination over GF(2) if the HDPC rows can make up for what it lacks. Returns whether they are needed.
bool close_binary_elimination(TuRQSchedule& plan)
{
    if (plan.deficiency() > plan.code.H)
        return false;
    back_substitute(plan);
    for (u32 pivot = 0; pivot < plan.rank; ++pivot)
        plan.columns[plan.pivot_column(pivot)].become(column_state::eliminated);
    if (plan.deficiency() == 0)
        return false;
    rq::TuRQScheduleHdpcMasks(plan);
    return true;
}

int conclude_with_hdpc_rows(TuRQSchedule& plan)
{
    return conclude_build(plan, rq::eliminate_over_octets(plan, plan.high_density_row(0), plan.row_count()));
}

int TuRQScheduleResume(TuRQSchedule& plan)
{
    const u32 first = generate_late_rows(plan);
    if (plan.has_hdpc_rows)
        return conclude_build(plan, rq::eliminate_over_octets(plan, first, plan.registered));

    if (const int failure = give_vectors(plan, first, plan.registered))
        return failure;
    TuRQScheduleEliminate(plan, first, plan.registered);
    if (!close_binary_elimination(plan))
        return conclude_build(plan, plan.deficiency() == 0);
    for (u32 column = 0; column < plan.code.L; ++column)
        rq::TuRQScheduleHdpcRows(plan, column);
    return conclude_with_hdpc_rows(plan);
}

int build(TuRQSchedule& plan, int budget)
{
    slice work(plan.build, budget);
    if (const int failure = build_sparse_part(plan, work))
        return failure;

    if (work.enter(left_overs_ready_at)) {
        plan.has_hdpc_rows = false;
        begin_elimination(plan);
        TuRQScheduleEliminate(plan, 0, plan.registered);
        TuRQScheduleEliminate(plan, plan.ldpc_row(0), plan.high_density_row(0));
        if (!close_binary_elimination(plan))
            return conclude_build(plan, plan.deficiency() == 0);
        work.complete();
    }
    work.each(high_density_ready_at, plan.code.L, [&](u32 column) { rq::TuRQScheduleHdpcRows(plan, column); });
    return work.enter(whole_task) ? conclude_with_hdpc_rows(plan) : work.remaining();
}

vector_area take_vector_area(arena& memory, u32 words)
{
    u32* const begin = memory.take<u32>(words);
    return {begin, begin, begin + words};
}

void lay_out(TuRQSchedule& plan, void* caller_scratch)
{
    const code_parameters& code = plan.code;
    plan.max_inactive = TuRQGetMaxInactive(code.padded_K);
    plan.caller_scratch = caller_scratch != nullptr;

    arena memory(plan.rows);
    lay_out_arrays(plan, memory);
    plan.vectors = memory.take<u32*>(plan.row_count());
    plan.pi_walks = memory.take<progression>(plan.capacity);
    plan.ldpc_vectors = take_vector_area(memory, code.S * words_for(plan.max_inactive));
    memory.skip(TuRQOctetMatrixSetMemory(plan.octet_transform, memory.next(), code.H, code.H));
    memory.skip(TuRQOctetMatrixSetMemory(plan.octet_rows, memory.next(), code.H + 1, code.H));
    plan.masks = memory.take<u16>(code.L);

    arena scratch(caller_scratch ? caller_scratch : memory.next());
    plan.lt_vectors = take_vector_area(scratch, TuRQGetVectorAreaSize(plan.capacity, code.P) / sizeof(u32));
    scratch.skip(TuRQUnionFindSetMemory(plan.pairs, scratch.next(), code.W, code.W / columns_per_component));
    scratch.skip(TuRQMinPQSetMemory(plan.ready, scratch.next(), rq::ready_capacity));
}

bool is_systematic(const TuRQSchedule& plan)
{
    if (plan.registered != plan.code.padded_K)
        return false;
    for (u32 source = 0; source < plan.code.K; ++source)
        if (plan.source_map[source] != source)
            return false;
    return true;
}

/// Row r of the systematic schedule is internal symbol r whatever K is. Only where the padding begins changes.
int retarget(TuRQSchedule& plan, const code_parameters& code)
{
    if (code.K == plan.code.K)
        return 0;
    if (code.padded_K != plan.code.padded_K || !is_systematic(plan))
        return status::wrong_state;
    plan.code = code;
    plan.sources = plan.first_padding_row = code.K;
    plan.padding_rows = code.padded_K - code.K;
    std::iota(plan.source_map, plan.source_map + code.K, 0);
    return 0;
}

} // namespace

int TuRQScheduleInit(TuRQSchedule* schedule, int capacity, int version)
{
    if (!schedule)
        return status::null_schedule;
    if (const int size = TuRQScheduleMemSize(capacity, version); size < 0)
        return size;
    init_schedule(*new (schedule) TuRQSchedule{}, schedule + 1, capacity, version);
    return 0;
}

int TuRQScheduleReset(TuRQSchedule* schedule)
{
    return reset_schedule(schedule);
}

int TuRQScheduleAddSymbolIDs(TuRQSchedule* schedule, int first_id, int count)
{
    if (const int refusal = check_initialised(schedule))
        return refusal;
    if (count < 0 || !in_range(first_id, 0, rq::symbol_id_limit + 1 - count))
        return status::bad_symbol_id;
    return register_ids(*schedule, first_id, count);
}

int TuRQScheduleSetup(TuRQSchedule* schedule, int K, void* scratch)
{
    if (const int refusal = check_initialised(schedule))
        return refusal;
    if (!rq::is_source_count(K))
        return status::bad_symbol_count;
    if (!schedule->build.finished() && (schedule->build.started() || is_tied_to_another(*schedule, K)))
        return status::wrong_state;
    const code_parameters code = rq::parameters_for(K);
    if (code.padded_K > schedule->capacity)
        return status::bad_symbol_count;
    if (schedule->build.finished())
        return retarget(*schedule, code);
    schedule->code = code;
    lay_out(*schedule, scratch);
    return 0;
}

int TuRQScheduleSetupDefault(TuRQSchedule* schedule, int K)
{
    return TuRQScheduleSetup(schedule, K, nullptr);
}

int TuRQScheduleBuild(TuRQSchedule* schedule, int budget)
{
    if (const int refusal = check_buildable(schedule, budget))
        return refusal;
    if (schedule->build.finished())
        return 0;
    return resumes_elimination(*schedule) ? TuRQScheduleResume(*schedule) : build(*schedule, budget);
}

int TuRQScheduleCountSrc(TuRQSchedule* schedule)
{
    const int refusal = check_set(schedule);
    return refusal ? refusal : map_sources(*schedule);
}

int TuRQScheduleSrcPosition(TuRQSchedule* schedule, int source_index)
{
    const int refusal = check_set(schedule);
    return refusal ? refusal : source_position(*schedule, source_index);
}
