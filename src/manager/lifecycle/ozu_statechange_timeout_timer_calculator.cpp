/*
 * Turns the HTTP and time-fetch parameters into the seconds that the manager waits for a start-up
 * step. Constructing a calculator copies the parameters once, and a later change does not reach
 * it. The override for the phase then picks which worst case counts, and `wait_for` adds the
 * margin and applies the configured minimum. The factory at the end maps a phase to its
 * calculator.
 */
#include "manager/lifecycle/ozu_statechange_timeout_timer_calculator.h"

#include "control/ozu_params/interface/ozu_params_manager.h"
#include "foundation/common/csw/logging/logger.h"

#include <algorithm>

namespace ozu {
namespace {

csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_mgr);

constexpr std::uint32_t margin_seconds = 15;
constexpr std::uint32_t time_fetch_periods = 11;

// Counts HTTP time alone. The override is private here but still reachable, because callers hold
// the base type, where it is public.
class ozu_init_phase_statechange_timeout_timer_calculator : public ozu_statechange_timeout_timer_calculator
{
    std::uint32_t getStateChangeTimeOutimerValueSeconds() const override
    {
        return wait_for("ozu_init_phase_statechange_timeout_timer_calculator", myHTTPTimeOutSeconds);
    }
};

// Counts only the fetching of network time, so HTTP retries do not lengthen this wait.
class ozu_CTS_start_statechange_timeout_timer_calculator : public ozu_statechange_timeout_timer_calculator
{
    std::uint32_t getStateChangeTimeOutimerValueSeconds() const override
    {
        return wait_for("ozu_CTS_start_statechange_timeout_timer_calculator", myTimeFetchTimeOutSeconds);
    }
};

class ozu_start_phase_statechange_timeout_timer_calculator : public ozu_statechange_timeout_timer_calculator
{
    std::uint32_t getStateChangeTimeOutimerValueSeconds() const override
    {
        return wait_for("ozu_start_phase_statechange_timeout_timer_calculator", myHTTPTimeOutSeconds);
    }
};

} // namespace

ozu_statechange_timeout_timer_calculator::ozu_statechange_timeout_timer_calculator()
{
    getInputTimeOutValues();
}

void ozu_statechange_timeout_timer_calculator::getInputTimeOutValues()
{
    const OzuParamsManager* const params = OzuParamsManager::getInstance();
    // Without parameters all three values stay 0, and `wait_for` then yields the bare margin of 15
    // seconds.
    if (!params) {
        OZU_ERROR(logger, "getInputTimeOutValues() invoked - _ozu_manager is nil");
        return;
    }
    const auto retries = static_cast<std::uint32_t>(params->getHTTPRetryAttempts());
    const auto retry_period = static_cast<std::uint32_t>(params->getHTTPRetryPeriod());
    // The first attempt comes on top of the retries, and each attempt is charged its timeout,
    // turned from milliseconds into seconds, plus one retry period. With 3 retries, 20000 ms and a
    // period of 5 this gives 4 * (20 + 5) = 100.
    myHTTPTimeOutSeconds = (retries + 1) * (params->getHTTPClientTimeout() / 1000 + retry_period);
    myTimeFetchTimeOutSeconds = time_fetch_periods * params->getTimeFetchPeriodicity();
    myStateChangeTimerSeconds = params->getOZUStateChangeTimerValue();
}

std::uint32_t ozu_statechange_timeout_timer_calculator::getStateChangeTimeOutimerValueSeconds() const
{
    // Takes the longer of the two, not their sum.
    return wait_for("ozu_statechange_timeout_timer_calculator",
                    std::max(myHTTPTimeOutSeconds, myTimeFetchTimeOutSeconds));
}

std::uint32_t ozu_statechange_timeout_timer_calculator::wait_for(const char* calculator, std::uint32_t slowest) const
{
    // The margin goes on the work only, not on the configured value: for 100 seconds of work, a
    // configured 90 gives 115 and a configured 180 gives 180.
    const std::uint32_t seconds = std::max(slowest + margin_seconds, myStateChangeTimerSeconds);
    OZU_DEBUG(logger, calculator, "::getStateChangeTimeOutimerValueSeconds() invoked - value is ", seconds);
    return seconds;
}

csw::base::shared_ptr<ozu_statechange_timeout_timer_calculator>
getStateChangeTimeOutimerCalulator(ozu_statechange_phase phase)
{
    switch (phase) {
    case INIT_PHASE:
        OZU_DEBUG(logger, "getStateChangeTimeOutimerCalulator() invoked - INIT_PHASE case");
        return csw::base::make_shared<ozu_init_phase_statechange_timeout_timer_calculator>();
    case CTS_START_PHASE:
        OZU_DEBUG(logger, "getStateChangeTimeOutimerCalulator() invoked - CTS_START_PHASE case");
        return csw::base::make_shared<ozu_CTS_start_statechange_timeout_timer_calculator>();
    case COMPONENTS_START_PHASE:
        OZU_DEBUG(logger, "getStateChangeTimeOutimerCalulator() invoked - COMPONENTS_START_PHASE case");
        return csw::base::make_shared<ozu_start_phase_statechange_timeout_timer_calculator>();
    }
    // Reached by a value outside the three enumerators, which the enum's fixed underlying type can
    // hold.
    OZU_ERROR(logger, "getStateChangeTimeOutimerCalulator() invoked - default case");
    return csw::base::make_shared<ozu_statechange_timeout_timer_calculator>();
}

} // namespace ozu
