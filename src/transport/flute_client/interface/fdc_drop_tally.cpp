#include "transport/flute_client/interface/fdc_drop_tally.h"

#include "foundation/vkosal/clock.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace fdc::flute {
namespace {

constexpr csw::base::time_spec line_period{1, 0}; ///< also the window of a budget
constexpr std::int64_t nanoseconds_per_second = 1'000'000'000;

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

void per_second_budget::roll()
{
    const csw::base::time_spec now = monotonic_now();
    if (!_window_start || !(now < *_window_start + line_period)) {
        _window_start = now;
        _taken = 0;
    }
}

bool per_second_budget::take()
{
    if (!available())
        return false;
    ++_taken;
    return true;
}

bool per_second_budget::available()
{
    roll();
    return _taken < _per_second;
}

void rate_budget::refill(csw::base::time_spec now)
{
    if (!_refilled)
        _refilled = now;
    const csw::base::time_spec elapsed = now - *_refilled;
    // A time before the last refill, of a piece taken out of its order, gains nothing, and moves nothing back.
    if (elapsed.seconds >= 0) {
        // A day's worth at most, which pays back any debt, so the product stays within 64 bits for any 32-bit rate.
        const auto seconds = static_cast<std::uint64_t>(std::min<std::int64_t>(elapsed.seconds, 86400));
        const std::uint64_t gained = _rate * seconds + _rate * static_cast<std::uint64_t>(elapsed.nanoseconds) /
                                                           static_cast<std::uint64_t>(nanoseconds_per_second);
        // What is gained, below 2^49, counts whole against what is owed: a long pause after a large piece fills the
        // budget to what it holds and no further.
        if (_left + static_cast<std::int64_t>(gained) >= static_cast<std::int64_t>(_in_hand)) {
            _left = static_cast<std::int64_t>(_in_hand);
            _refilled = now;
        } else if (gained != 0) {
            // Only the time that the units gained stand for is spent: the rest goes on counting towards the next
            // unit, however often the budget is asked. Below what is in hand and the debt, the product stays within
            // 64 bits.
            _left += static_cast<std::int64_t>(gained);
            *_refilled = *_refilled + csw::base::time_spec::from(std::chrono::nanoseconds(
                                          static_cast<std::int64_t>(gained * nanoseconds_per_second / _rate)));
        }
    }
}

bool rate_budget::take(std::uint64_t units)
{
    return take(units, monotonic_now());
}

bool rate_budget::take(std::uint64_t units, csw::base::time_spec came)
{
    if (!available(came))
        return false;
    _left -= static_cast<std::int64_t>(std::min<std::uint64_t>(units, INT32_MAX));
    return true;
}

bool rate_budget::available()
{
    return available(monotonic_now());
}

bool rate_budget::available(csw::base::time_spec came)
{
    refill(came);
    return _left > 0;
}

std::optional<left_out> line_budget::take()
{
    if (!_budget.take()) {
        ++_left_out;
        return std::nullopt;
    }
    return left_out{std::exchange(_left_out, 0)};
}

} // namespace fdc::flute
