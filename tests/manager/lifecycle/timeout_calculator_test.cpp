/*
 * Checks how long each start-up phase may take, first without a parameter manager and then with
 * changing settings. Every call of waits() asks for new calculators, so a changed setting counts
 * at once.
 */
#include "manager/lifecycle/ozu_statechange_timeout_timer_calculator.h"
#include "tests/support/ozu_params/fake_params_manager.h"

#include <gmock/gmock.h>

namespace ozu::test {
namespace {

using testing::Each;
using testing::ElementsAre;

/// For the three phases and an unknown one.
std::vector<uint32_t> waits()
{
    std::vector<uint32_t> seconds;
    for (const auto phase : {INIT_PHASE, CTS_START_PHASE, COMPONENTS_START_PHASE, ozu_statechange_phase{3}}) {
        seconds.push_back(getStateChangeTimeOutimerCalulator(phase)->getStateChangeTimeOutimerValueSeconds());
    }
    return seconds;
}

TEST(timeout_calculator, each_phase_outlasts_its_slowest_work)
{
    // Must run before the fake manager exists, as it shows the fallback of 15 s.
    EXPECT_THAT(waits(), Each(15U));

    fake_params_manager params;
    EXPECT_THAT(waits(), ElementsAre(195, 3315, 195, 3315));

    params.setHTTPRetryAttempts(3);
    params.setHTTPClientTimeout(30999);
    params.setHTTPRetryPeriod(10);
    params.setTimeFetchPeriodicity(5);
    params.setOZUStateChangeTimerValue(5);
    // The unknown phase gets the longest of the three waits, here 175.
    EXPECT_THAT(waits(), ElementsAre(175, 70, 175, 175));

    // This setting is a lower bound: 5 left the 70 above alone, while 1000 lifts all four.
    params.setOZUStateChangeTimerValue(1000);
    EXPECT_THAT(waits(), Each(1000U));
}

} // namespace
} // namespace ozu::test
