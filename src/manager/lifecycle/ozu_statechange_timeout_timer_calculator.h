#pragma once

#include "foundation/common/csw/shared_ptr.h"

#include <cstdint>

namespace ozu {

/// What the manager waits for during start-up.
enum ozu_statechange_phase : std::uint32_t
{
    INIT_PHASE = 0,             ///< every component to be initialised
    CTS_START_PHASE = 1,        ///< the coordinated time service to start
    COMPONENTS_START_PHASE = 2, ///< the other components to start
};

/// Says how long the manager waits: somewhat longer than the slowest thing that a component may be doing, and at least
/// the configured state-change timer value. This base allows for both an HTTP request with all its retries and
/// fetching network time. A calculator holds the parameters of the moment it was made.
class ozu_statechange_timeout_timer_calculator
{
public:
    ozu_statechange_timeout_timer_calculator();
    virtual ~ozu_statechange_timeout_timer_calculator() = default;

    virtual std::uint32_t getStateChangeTimeOutimerValueSeconds() const;

protected:
    /// The wait for work that takes `slowest` seconds. `calculator` names the class in the log.
    std::uint32_t wait_for(const char* calculator, std::uint32_t slowest) const;

    std::uint32_t myHTTPTimeOutSeconds = 0;
    std::uint32_t myTimeFetchTimeOutSeconds = 0;

private:
    void getInputTimeOutValues();

    std::uint32_t myStateChangeTimerSeconds = 0;
};

/// Never empty. An unknown phase gets the base calculator.
csw::base::shared_ptr<ozu_statechange_timeout_timer_calculator>
getStateChangeTimeOutimerCalulator(ozu_statechange_phase phase);

} // namespace ozu
