#include "tests/support/foundation/loopback.h"
#include "transport/flute_client/interface/intake_shares.h"

#include <gtest/gtest.h>

namespace fdc::flute {
namespace {

using namespace std::chrono_literals;
using ozu::test::loopback;

class intake : public testing::Test
{
protected:
    csw::logging::logger_iface* const logger = csw::logging::get_logger(ozu::log_tag::fdc_ddf);
    intake_shares shares{8192, logger};
    const ipaddressport flooded = loopback(4000);
    const ipaddressport other = loopback(4001);
};

TEST_F(intake, shares_its_room_evenly_among_the_flows_with_some_waiting)
{
    EXPECT_TRUE(shares.admit(flooded, 8000));
    EXPECT_TRUE(shares.admit(other, 100)) << "a flow with nothing waiting always gets its batch in";
    EXPECT_FALSE(shares.admit(flooded, 1)) << "past its half";
    EXPECT_TRUE(shares.admit(other, 3996));
    shares.release(flooded, 8000);
    EXPECT_TRUE(shares.admit(flooded, 4000));
    EXPECT_FALSE(shares.admit(flooded, 100));
}

TEST_F(intake, holds_what_waits_to_a_tenth_of_a_second_of_the_loop_s_work)
{
    shares.handled(100, 100us);
    EXPECT_EQ(shares.limit(), 8192u) << "a microsecond a datagram: the bound of the count holds";
    shares.handled(100, 10ms);
    EXPECT_LT(shares.limit(), 8192u) << "one slow batch moves the average an eighth of the way";
    for (int batch = 0; batch < 100; ++batch)
        shares.handled(100, 10ms);
    EXPECT_EQ(shares.limit(), 1000u) << "a tenth of a millisecond each";
    EXPECT_TRUE(shares.admit(flooded, 1000));
    EXPECT_FALSE(shares.admit(flooded, 1));

    for (int batch = 0; batch < 100; ++batch)
        shares.handled(1, 1s);
    EXPECT_EQ(shares.limit(), intake_shares::min_waiting) << "however slow the loop";
    for (int batch = 0; batch < 200; ++batch)
        shares.handled(1000, 1ms);
    EXPECT_EQ(shares.limit(), 8192u) << "and once it is fast again";
    shares.handled(0, 1s);
    EXPECT_EQ(shares.limit(), 8192u) << "an empty batch tells nothing";
}

} // namespace
} // namespace fdc::flute
