#include "tests/support/foundation/loopback.h"
#include "tests/support/foundation/manual_clock.h"
#include "transport/flute_client/interface/intake_shares.h"

#include <gtest/gtest.h>

namespace fdc::flute {
namespace {

using namespace std::chrono_literals;
using ozu::test::loopback;
using ozu::test::manual_clock;

class intake : public testing::Test
{
protected:
    /// The loop takes `count` of the flooded flow every 10 ms, `times` times.
    void take(std::size_t count, int times)
    {
        for (int i = 0; i < times; ++i) {
            clock.advance(10ms);
            shares.release(flooded, count);
        }
    }

    manual_clock clock;
    csw::logging::logger_iface* const logger = csw::logging::get_logger(ozu::log_tag::fdc_ddf);
    intake_shares shares{8192, logger};
    const ipaddressport flooded = loopback(4000);
    const ipaddressport other = loopback(4001);
};

TEST_F(intake, shares_its_room_evenly_among_the_flows_with_some_waiting_and_takes_what_fits_of_a_batch)
{
    EXPECT_EQ(shares.admit(flooded, 8000), 8000u);
    EXPECT_EQ(shares.admit(other, 100), 100u) << "a flow with nothing waiting always gets in";
    EXPECT_EQ(shares.admit(flooded, 1), 0u) << "past its half";
    EXPECT_EQ(shares.admit(other, 4000), 3996u) << "the first ones, up to its half";
    shares.release(flooded, 8000);
    EXPECT_EQ(shares.admit(flooded, 5000), 4096u);
    EXPECT_EQ(shares.admit(flooded, 100), 0u);
}

TEST_F(intake, holds_what_waits_to_what_the_loop_takes_in_a_tenth_of_a_second)
{
    ASSERT_EQ(shares.admit(flooded, 8192), 8192u);
    take(100, 11); // the first begins the window: 1,000 in the 100 ms after it
    EXPECT_EQ(shares.limit(), 1000u);
    EXPECT_EQ(shares.admit(flooded, 1), 0u) << "7,092 wait already";

    take(7092, 1);
    take(0, 10);
    EXPECT_EQ(shares.limit(), 2000u) << "the queue ran empty: the loop keeps up again";
    ASSERT_EQ(shares.admit(flooded, 3000), 2000u);
    take(1, 10);
    take(1, 10);
    EXPECT_EQ(shares.limit(), intake_shares::min_waiting) << "however slow the loop";

    take(1998, 1);
    for (int window = 0; window < 5; ++window)
        take(0, 10);
    EXPECT_EQ(shares.limit(), 8192u) << "doubling up to its bound";
}

} // namespace
} // namespace fdc::flute
