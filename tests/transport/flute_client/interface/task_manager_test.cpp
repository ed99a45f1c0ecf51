/*
 * Checks that the manager counts tasks only for elements it has been given, drops the count
 * together with the element, and stays exact when two threads change it.
 */
#include "tests/support/flute_client/alc_packets.h"
#include "tests/support/foundation/capturing_log.h"
#include "transport/flute_client/interface/task_manager.h"

#include <gmock/gmock.h>

#include <thread>

namespace fdc::fec {
namespace {

using namespace ozu::test;

TEST(task_manager, removing_an_element_cancels_its_tasks)
{
    const capturing_log log(ozu::log_tag::fdc_fec);
    TaskManager tasks;
    const el_id element = element_of(1, {}, {5});
    const el_id other = element_of(2, {}, {5});
    EXPECT_FALSE(tasks.increment_task(element));
    ASSERT_TRUE(tasks.add_element(element) && tasks.add_element(other));
    for (const el_id& each : {element, element, element, other})
        EXPECT_TRUE(tasks.increment_task(each));

    // The same id 1 with other fields counts as the same element: the add is refused and the count
    // of 3 stays as it was.
    EXPECT_FALSE(tasks.add_element(element_of(1, {address_of("239.1.1.1", 1), 9}, {6})));
    EXPECT_EQ(tasks.get_task_count(element), 3U);

    EXPECT_TRUE(tasks.remove_element(element));
    EXPECT_TRUE(log.contains("el_id: 1 removed ignoring pending tasks: 3 count: 1"));
    EXPECT_TRUE(log.contains("el_id: 1 removed task counting: total entries: 1 count: 1"));
    EXPECT_FALSE(tasks.decrement_task(element) || tasks.has_element(element) || tasks.remove_element(element));
    EXPECT_EQ(tasks.get_task_count(element), 0U);
}

TEST(task_manager, counts_from_two_threads)
{
    TaskManager tasks;
    const el_id element;
    tasks.add_element(element);
    std::thread repair([&] {
        for (int i = 0; i < 10001; ++i)
            tasks.increment_task(element);
    });
    // These may run ahead of the increments and meet a count of zero; a decrement lost there would
    // leave more than 1 at the end.
    for (int i = 0; i < 10000; ++i)
        tasks.decrement_task(element);
    repair.join();
    EXPECT_EQ(tasks.get_task_count(element), 1U);
}

} // namespace
} // namespace fdc::fec
