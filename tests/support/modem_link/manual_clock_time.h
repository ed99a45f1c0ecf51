#pragma once

#include "control/modem_link/interface/coordinated_time_service.h"
#include "tests/support/foundation/manual_clock.h"

namespace ozu::test {

/// The coordinated time as a manual clock has it; it fetches nothing. The clock outlives it.
class manual_clock_time : public CoordinatedTimeServiceInterface
{
public:
    explicit manual_clock_time(const manual_clock& clock) : _clock(clock) {}
    csw::base::time_spec getCurrentTime() const override { return _clock.now(); }
    void startPeriodicTimeFetch() override {}

private:
    const manual_clock& _clock;
};

} // namespace ozu::test
