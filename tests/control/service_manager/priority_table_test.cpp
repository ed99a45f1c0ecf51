/*
 * Compares a priority table with plain walks over its storage, pins the order in which records are
 * kept, and measures the cost of its changes. Records are shared pointers: a test looks one up,
 * then passes it back to the table's setters, which must keep the look-ups by service and by TMGI
 * in step with the change. Storage order matters throughout, since it decides between equal claims
 * and sets the order in which suspended services come back.
 */
#include "control/service_manager/priority_table.h"
#include "tests/support/foundation/thread_time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace ozu {
namespace {

using state = record_type::record_state;

record_ptr make_record(std::uint32_t id, std::int32_t priority, std::uint64_t tmgi)
{
    return csw::base::make_shared<record_type>(id, priority, tmgi);
}

/// What a walk of the table in storage order finds: the first of the service, and the first of the best claim.
record_ptr walk_by_id(const PriorityTable& table, std::uint32_t id)
{
    for (const record_ptr& record : table.records()) {
        if (record->serviceId == id)
            return record;
    }
    return nullptr;
}

record_ptr walk_by_tmgi(const PriorityTable& table, std::uint64_t tmgi)
{
    // Pending counts before priority, so a pending record of priority 0 beats an activated one of
    // priority 2. The strict comparison below keeps the first of equals in storage order.
    const auto claim = [](const record_ptr& record) {
        return std::pair(record->state() == record_type::pending, record->priority);
    };
    record_ptr best;
    for (const record_ptr& record : table.records()) {
        if (record->tmgi() == tmgi && (!best || claim(best) < claim(record)))
            best = record;
    }
    return best;
}

TEST(priority_table, its_look_ups_find_what_a_walk_in_storage_order_finds_through_any_changes)
{
    // The fixed seed repeats the same steps in each run of one build, so a step number printed by
    // a failure can be reached again. With up to 60 services on 8 TMGIs, many records share one.
    std::mt19937 random(45);
    PriorityTable table;
    std::vector<record_ptr> gone;
    const auto pick = [&](std::uint32_t below) { return static_cast<std::uint32_t>(random() % below); };
    for (int step = 0; step < 4000; ++step) {
        const std::uint32_t id = 1 + pick(60);
        const record_ptr record = table.findRecordByServiceId(id);
        switch (pick(6)) {
        case 0:
            if (!record) {
                const std::size_t before = table.size();
                EXPECT_EQ(table.add_to_priority_table(make_record(id, static_cast<std::int32_t>(pick(3)), pick(8))),
                          before + 1);
            }
            break;
        case 1:
            table.removeFromPriorityTable(id);
            if (record)
                gone.push_back(record);
            break;
        case 2:
            if (record)
                table.setState(record, static_cast<state>(pick(4)));
            break;
        case 3:
            if (record)
                table.setTmgi(record, pick(8));
            break;
        case 4:
            table.markActivationConfirmed(pick(8));
            break;
        default:
            table.suspendLowerPriority(static_cast<std::int32_t>(pick(3)));
            break;
        }
        ASSERT_EQ(table.findRecordByServiceId(id), walk_by_id(table, id)) << step;
        // All 8 TMGIs are asked for, not the changed one alone, as a single step can change
        // several records; for one that nobody holds, both sides must give null.
        for (std::uint64_t tmgi = 0; tmgi < 8; ++tmgi)
            ASSERT_EQ(table.findRecordByTmgi(tmgi), walk_by_tmgi(table, tmgi)) << step << " tmgi " << tmgi;
    }
    // A removed service may have come back with a new record, so writing to the old one must not
    // disturb the new one of the same id, which the last loop looks up.
    for (const record_ptr& record : gone)
        table.setState(record, record_type::activated); // written as it stands, and the table knows nothing of it
    for (const record_ptr& record : table.records())
        EXPECT_EQ(table.findRecordByServiceId(record->serviceId), record);
}

TEST(priority_table, a_confirmation_activates_its_bearer_and_brings_back_the_suspended_in_storage_order)
{
    PriorityTable table;
    for (std::uint32_t id = 1; id <= 5; ++id)
        table.add_to_priority_table(make_record(id, id == 5 ? 1 : 0, 10 + id));
    // A successful add returns the new size, so 0 can stand for a refusal. The second record for
    // service 3 is refused although its priority and TMGI differ from the first.
    EXPECT_EQ(table.add_to_priority_table(make_record(3, 2, 99)), 0U) << "one record a service";
    EXPECT_EQ(table.add_to_priority_table(nullptr), 0U);
    for (const std::uint32_t id : {4U, 2U})
        table.setState(table.findRecordByServiceId(id), record_type::suspended);

    // The order is taken before the confirmation, because that moves service 5 to the front and so
    // shifts other records.
    std::vector<std::uint32_t> order;
    for (const record_ptr& record : table.records()) {
        if (record->state() == record_type::suspended)
            order.push_back(record->serviceId);
    }
    std::vector<std::uint32_t> back;
    for (const record_ptr& record : table.markActivationConfirmed(15))
        back.push_back(record->serviceId);
    EXPECT_EQ(back, order);
    EXPECT_EQ(table.findRecordByServiceId(5)->state(), record_type::activated);
    EXPECT_EQ(table.records().front()->serviceId, 5U) << "an activated service rises above the lower ones";
    EXPECT_EQ(table.findRecordByServiceId(2)->state(), record_type::pending);
    EXPECT_TRUE(table.markActivationConfirmed(15).empty());
}

std::vector<std::uint32_t> ids(const record_list& records)
{
    std::vector<std::uint32_t> found;
    for (const record_ptr& record : records)
        found.push_back(record->serviceId);
    return found;
}

TEST(priority_table, walks_take_equal_records_in_start_order_but_where_a_record_rose_or_the_last_filled_a_place)
{
    PriorityTable table;
    for (std::uint32_t id = 1; id <= 3; ++id)
        table.add_to_priority_table(make_record(id, 0, 10 + id));
    table.markActivationConfirmed(11);
    table.add_to_priority_table(make_record(9, 1, 19));

    // A conflict of the stream: the files give way, and the stream is started again.
    EXPECT_EQ(table.suspendLowerPriority(1), (std::vector<std::uint32_t>{1, 2, 3}));
    table.removeFromPriorityTable(9);
    table.add_to_priority_table(make_record(9, 1, 19));
    EXPECT_EQ(ids(table.markActivationConfirmed(19)), (std::vector<std::uint32_t>{1, 2, 3}));

    // The stream rose past its parents, each of which took its place; then the last takes the place of one that left.
    EXPECT_EQ(ids(table.records()), (std::vector<std::uint32_t>{9, 1, 3, 2}));
    // In {9, 1, 3, 2} the last is 2; it fills the front place that 9 leaves, while 1 and 3 stay,
    // which gives {2, 1, 3}.
    table.removeFromPriorityTable(9);
    EXPECT_EQ(ids(table.records()), (std::vector<std::uint32_t>{2, 1, 3}));
    EXPECT_EQ(table.suspendLowerPriority(1), (std::vector<std::uint32_t>{2, 1, 3}));
}

/// Many started file services on a few bearers, which a change of the cell's network leaves without a TMGI.
PriorityTable files_on_four_bearers(unsigned held)
{
    PriorityTable table;
    for (std::uint32_t id = 1; id <= held; ++id)
        table.add_to_priority_table(make_record(id, 0, 1 + id % 4));
    return table;
}

/// As the service manager moves each one.
void move_all_to_no_tmgi(PriorityTable& table)
{
    for (const record_ptr& record : table.records()) {
        table.setTmgi(record, 0);
        table.setState(record, record_type::no_tmgi);
    }
}

double cell_change_to_no_tmgi(unsigned held)
{
    PriorityTable table = files_on_four_bearers(held);
    // The clock starts after the table is built. The move can be measured once on a table, since
    // it leaves no service with a bearer, so each call builds its own.
    const double begin = test::thread_processor_seconds();
    move_all_to_no_tmgi(table);
    const double seconds = test::thread_processor_seconds() - begin;
    // All now have the same priority and state, so the first in storage holds the best claim.
    EXPECT_EQ(table.findRecordByTmgi(0)->serviceId, table.records().front()->serviceId);
    return seconds;
}

/// A thousand stops and starts of a service beside the others, all without a TMGI.
double stops_without_tmgi(unsigned held)
{
    PriorityTable table = files_on_four_bearers(held);
    move_all_to_no_tmgi(table);
    return test::least_thread_seconds(3, [&] {
        for (std::uint32_t k = 0; k < 1000; ++k) {
            // The factor is odd and the sizes measured are powers of two, so the thousand picks
            // all differ: of 2048 services, k = 0 takes 1 and k = 1 takes 1776.
            const record_ptr record = table.findRecordByServiceId(1 + (k * 7919) % held);
            table.removeFromPriorityTable(record->serviceId);
            table.add_to_priority_table(record);
        }
    });
}

TEST(priority_table, services_that_share_a_tmgi_move_and_stop_at_what_they_change)
{
    for (const unsigned held : {1024U, 2048U}) {
        // Twice the services should cost about twice as much; 2.5 leaves room for noise and still
        // catches a cost that grows with the square, which would be 4 times.
        const test::compared_costs costs = test::costs_within(
            2.5, 0.002, [&] { return cell_change_to_no_tmgi(held); }, [&] { return cell_change_to_no_tmgi(2 * held); });
        EXPECT_TRUE(costs.within) << costs << ", beside twice " << held << " and " << held;
    }
    EXPECT_EQ(test::first_growing_size({2048, 4096, 8192, 16384}, 0.002, stops_without_tmgi), "");
}

/// One service's look-ups, a change of its state and its TMGI, its removal and its return, a thousand times.
double one_service_events(unsigned held)
{
    PriorityTable table;
    for (std::uint32_t id = 1; id <= held; ++id)
        table.add_to_priority_table(make_record(id, static_cast<std::int32_t>(id % 3), 1000 + id));
    return test::least_thread_seconds(3, [&] {
        for (std::uint32_t k = 0; k < 1000; ++k) {
            const std::uint32_t id = 1 + (k * 7919) % held;
            const record_ptr record = table.findRecordByServiceId(id);
            table.setState(record, record_type::activated);
            // The TMGI is set to the one the record already holds, and the look-up must still find
            // it afterwards.
            table.setTmgi(record, 1000 + id);
            EXPECT_EQ(table.findRecordByTmgi(1000 + id), record);
            table.setState(record, record_type::pending);
            // The record goes back as pending under the same id, so the table has its full size
            // again for the next round.
            table.removeFromPriorityTable(id);
            table.add_to_priority_table(record);
        }
    });
}

TEST(priority_table, one_services_events_cost_a_logarithm_of_the_services_held)
{
    EXPECT_EQ(test::first_growing_size({2048, 4096, 8192, 16384}, 0.002, one_service_events), "");
}

} // namespace
} // namespace ozu
