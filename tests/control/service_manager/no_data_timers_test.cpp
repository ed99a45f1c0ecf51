#include "control/service_manager/no_data_timers.h"
#include "tests/support/foundation/thread_time.h"

#include <gtest/gtest.h>

namespace ozu {
namespace {

numbered_timer numbered(std::uint64_t id)
{
    numbered_timer timer;
    timer.id = id;
    return timer;
}

TEST(no_data_timers, an_expiry_finds_the_service_of_its_timer_until_it_is_stopped_or_replaced)
{
    no_data_timers timers;
    timers.arm(7, numbered(1));
    timers.arm(8, numbered(2));
    timers.arm(7, numbered(3));
    EXPECT_EQ(timers.take(1), std::nullopt) << "replaced";
    EXPECT_EQ(timers.take(3), 7U);
    EXPECT_EQ(timers.take(3), std::nullopt) << "taken once";
    EXPECT_FALSE(timers.stop(7));
    EXPECT_TRUE(timers.stop(8));
    EXPECT_EQ(timers.take(2), std::nullopt) << "stopped";
    EXPECT_EQ(timers.size(), 0U);
}

/// A thousand timers armed, and each taken at its expiry, beside `held` others that run.
double expiries_beside(unsigned held)
{
    no_data_timers timers;
    std::uint64_t id = 0;
    for (std::uint32_t service = 1; service <= held; ++service)
        timers.arm(service, numbered(++id));
    return test::least_thread_seconds(3, [&] {
        for (std::uint32_t k = 0; k < 1000; ++k) {
            timers.arm(held + 1, numbered(++id));
            EXPECT_EQ(timers.take(id), held + 1);
        }
    });
}

TEST(no_data_timers, an_expiry_costs_a_logarithm_of_the_timers_running)
{
    EXPECT_EQ(test::first_growing_size({2048, 4096, 8192, 16384}, 0.002, expiries_beside), "");
}

} // namespace
} // namespace ozu
