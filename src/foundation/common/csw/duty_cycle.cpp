/*
 * Decides before each unit whether a loop must pause. `sleep_before_unit` opens a period or ends a
 * spent one, and `charge`, called after the unit, adds the time it ran.
 */
#include "foundation/common/csw/duty_cycle.h"

#include "foundation/vkosal/debug.h"

namespace csw::base {

duty_cycle::duty_cycle(uint64_t duty_ms, uint64_t sleep_ms)
{
    constexpr uint64_t longest_period_ms = 999;
    // Subtracting instead of adding cannot overflow: 30 with 969 passes, 30 with 970 does not.
    if (duty_ms > longest_period_ms || sleep_ms > longest_period_ms - duty_ms) {
        VKOSAL_PRINT(ERROR, "sleep + duty cycle must be < 1 second, using default 30:90");
        return;
    }
    _duty = std::chrono::milliseconds(duty_ms);
    _sleep = std::chrono::milliseconds(sleep_ms);
}

duty_cycle::clock::duration duty_cycle::sleep_before_unit(clock::time_point now)
{
    if (!_period_start || now - *_period_start >= _duty + _sleep) {
        begin_period(now);
        return clock::duration::zero();
    }
    if (_busy < _duty) {
        return clock::duration::zero();
    }
    // The new period starts when the sleep ends.
    begin_period(now + _sleep);
    return _sleep;
}

void duty_cycle::charge(clock::duration elapsed)
{
    _busy += elapsed;
}

void duty_cycle::begin_period(clock::time_point start)
{
    _period_start = start;
    _busy = clock::duration::zero();
}

} // namespace csw::base
