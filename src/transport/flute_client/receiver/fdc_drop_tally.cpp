/*
 * Two limiters on the monotonic clock share one period of a second: one sums drops between log
 * lines, the other counts passes within a window.
 */
#include "transport/flute_client/receiver/fdc_drop_tally.h"

#include "foundation/vkosal/clock.h"

namespace fdc::flute {
namespace {

constexpr csw::base::time_spec line_period{1, 0}; ///< also the window of a budget

csw::base::time_spec monotonic_now()
{
    csw::base::time_spec now;
    vkosal_time_get_monotonic(&now);
    return now;
}

} // namespace

std::uint64_t drop_tally::count(std::uint64_t dropped)
{
    _untold += dropped;
    if (_untold == 0)
        return 0;
    const csw::base::time_spec now = monotonic_now();
    // Drops in the quiet second stay in the sum: a first drop returns 1, five more at once return
    // 0, and one after the second returns 6.
    if (_last_line && now < *_last_line + line_period)
        return 0;
    _last_line = now;
    const std::uint64_t told = _untold;
    _untold = 0;
    return told;
}

bool drop_tally::idle() const
{
    return _untold == 0 && (!_last_line || !(monotonic_now() < *_last_line + line_period));
}

bool per_second_budget::take()
{
    const csw::base::time_spec now = monotonic_now();
    // A window starts at the first call after the last one has run out, not at whole seconds of
    // the clock.
    if (!_window_start || !(now < *_window_start + line_period)) {
        _window_start = now;
        _taken = 0;
    }
    if (_taken == _per_second)
        return false;
    ++_taken;
    return true;
}

} // namespace fdc::flute
