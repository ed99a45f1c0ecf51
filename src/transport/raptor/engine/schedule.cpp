/*
 * Keeps the books of a schedule: which IDs are registered, where its arrays lie, and what state it
 * is in. The checks build on one another and return 0 or the status that refuses the call. IDs go
 * into rows first, and map_sources later notes which slot holds each source symbol, which it must
 * do before tuples take the place of the IDs.
 */
#include "transport/raptor/engine/schedule.h"

#include "transport/raptor/status.h"

namespace tu {

int check_initialised(const schedule* plan)
{
    if (!plan)
        return status::null_schedule;
    return plan->initialised ? 0 : status::schedule_not_initialised;
}

int check_set(const schedule* plan)
{
    if (const int refusal = check_initialised(plan))
        return refusal;
    return plan->set ? 0 : status::schedule_not_set;
}

int check_complete(const schedule* plan)
{
    if (const int refusal = check_initialised(plan))
        return refusal;
    return plan->build.finished() ? 0 : status::schedule_not_complete;
}

int check_buildable(const schedule* plan, int budget)
{
    if (const int refusal = check_set(plan))
        return refusal;
    if (!is_budget(budget))
        return status::bad_budget;
    // Placeholders bring no symbol: with K = 10, 12 registered rows of which 3 are placeholders
    // leave 9, which is too few.
    return plan->registered - plan->placeholders < plan->code.K ? status::too_few_symbols : 0;
}

void init_schedule(schedule& plan, void* arrays, u32 capacity, int version)
{
    plan.version = version;
    plan.capacity = capacity;
    // Registering IDs touches no other array, so it can begin before lay_out_arrays has run.
    plan.rows = static_cast<row_record*>(arrays);
    plan.initialised = true;
}

int reset_schedule(schedule* plan)
{
    if (!plan)
        return status::null_schedule;
    plan->resumable = false;
    plan->build = {};
    plan->registered = plan->placeholders = plan->first_padding_row = plan->padding_rows = 0;
    plan->mapped = plan->sources = plan->generated = 0;
    plan->peeled = plan->inactive = plan->rank = 0;
    return 0;
}

int register_ids(schedule& plan, int first_id, int count)
{
    if (plan.build.started() && !plan.resumable)
        return status::wrong_state;
    // What fits is registered even when the call fails: with room for 2, a count of 5 stores two
    // rows and returns too_many_symbols.
    const int fitting = std::min(count, plan.capacity - plan.registered);
    const bool placeholders = first_id < 0;
    for (int i = 0; i < fitting; ++i) {
        row_record& row = plan.rows[plan.registered++] = {};
        row.id = placeholders ? ~0u : first_id + i;
        row.kind_bits = static_cast<u16>(placeholders ? row_kind::placeholder : row_kind::lt);
        plan.placeholders += placeholders;
    }
    return fitting == count ? 0 : status::too_many_symbols;
}

bool is_tied_to_another(const schedule& plan, u32 K)
{
    // Generated tuples hold for one K only.
    return plan.generated > 0 && plan.code.K != K;
}

void lay_out_arrays(schedule& plan, arena& memory)
{
    plan.rows = memory.take<row_record>(plan.row_count());
    plan.columns = memory.take<column_record>(plan.code.L);
    plan.order = memory.take<u16>(plan.code.L);
    plan.source_map = memory.take<u16>(plan.code.padded_K);
    plan.inactive_columns = memory.take<u16>(plan.max_inactive);
    plan.dense_order = memory.take<u16>(plan.max_inactive);
    memory.skip(BitMatrixSetMemory(plan.transform, memory.next(), plan.max_inactive, plan.max_inactive));
    // Without tuples the IDs are still there, so the map can be filled afresh in its new place.
    // Afterwards it could not be rebuilt, and mapped must stand.
    if (plan.generated == 0)
        plan.mapped = 0;
    plan.set = true;
}

int map_sources(schedule& plan)
{
    if (plan.mapped == 0) {
        std::fill_n(plan.source_map, plan.code.K, none);
        plan.sources = 0;
    }
    for (; plan.mapped < plan.registered; ++plan.mapped) {
        const u32 id = plan.rows[plan.mapped].id;
        // Repair symbols and placeholders have IDs of K or more. Of duplicates the first counts:
        // source 5 in rows 2 and 9 maps to the slot of row 2 and adds one to sources.
        if (id < plan.code.K && plan.source_map[id] == none) {
            plan.source_map[id] = plan.slot_of(plan.mapped);
            ++plan.sources;
        }
    }
    return plan.sources;
}

int source_position(schedule& plan, int source_index)
{
    if (!in_range(source_index, 0, plan.code.K - 1))
        return status::bad_symbol_id;
    map_sources(plan);
    const u16 slot = plan.source_map[source_index];
    return slot == none ? status::source_not_received : slot;
}

} // namespace tu
