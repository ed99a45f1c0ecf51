/*
 * Checks the order in which no-data timers fall due and what an expiry costs. The tests pass the
 * time in as a plain duration, so nothing sleeps until a timer is due. Arming a service again
 * replaces its earlier timer, and taking a due timer removes it.
 */
#include "control/service_manager/no_data_timers.h"
#include "tests/support/foundation/thread_time.h"

#include <gtest/gtest.h>

namespace ozu {
namespace {

using namespace std::chrono_literals;

std::optional<std::uint32_t> serviceDue(no_data_timers& timers, no_data_timers::due_time now)
{
    const auto due = timers.takeDue(now);
    return due ? std::optional<std::uint32_t>(due->serviceId) : std::nullopt;
}

TEST(no_data_timers, each_service_is_due_once_at_its_last_arming_unless_stopped)
{
    no_data_timers timers;
    timers.arm(7, 1, 100ms);
    timers.arm(8, 2, 200ms);
    timers.arm(7, 3, 300ms);
    timers.arm(9, 4, 300ms);
    EXPECT_EQ(timers.next(), 200ms) << "the first of 7 was replaced";
    EXPECT_EQ(serviceDue(timers, 199ms), std::nullopt);
    const auto due = timers.takeDue(250ms);
    ASSERT_TRUE(due);
    EXPECT_EQ(due->serviceId, 8U);
    EXPECT_EQ(due->id, 2U);
    EXPECT_EQ(serviceDue(timers, 250ms), std::nullopt) << "taken once";
    // Service 7 was armed again as id 3, before 9 as id 4, so at the shared 300 ms it comes first.
    EXPECT_EQ(serviceDue(timers, 300ms), 7U) << "those due together come in the order they were armed";
    EXPECT_EQ(serviceDue(timers, 300ms), 9U);
    EXPECT_FALSE(timers.stop(7));
    timers.arm(10, 5, 400ms);
    EXPECT_TRUE(timers.stop(10));
    EXPECT_EQ(serviceDue(timers, 1000ms), std::nullopt) << "stopped";
    EXPECT_EQ(timers.next(), std::nullopt);
    EXPECT_EQ(timers.size(), 0U);
}

/// A thousand timers armed, and each taken when due, beside `held` others that run.
double expiries_beside(unsigned held)
{
    no_data_timers timers;
    std::uint64_t id = 0;
    for (std::uint32_t service = 1; service <= held; ++service)
        timers.arm(service, ++id, 1h);
    return test::least_thread_seconds(3, [&] {
        for (std::uint32_t k = 0; k < 1000; ++k) {
            // The extra timer is due at 1 s and the held ones at 1 h, so it is the one taken, and
            // each round leaves the set as it was.
            timers.arm(held + 1, ++id, 1s);
            EXPECT_EQ(serviceDue(timers, 1s), held + 1);
        }
    });
}

TEST(no_data_timers, an_expiry_costs_a_logarithm_of_the_timers_running)
{
    // From 2048 to 16384 a logarithm grows from 11 to 14, while a walk of the timers would cost 8
    // times as much.
    EXPECT_EQ(test::first_growing_size({2048, 4096, 8192, 16384}, 0.002, expiries_beside), "");
}

} // namespace
} // namespace ozu
