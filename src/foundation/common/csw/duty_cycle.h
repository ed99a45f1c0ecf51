#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace csw::base {

/// The account of a loop's share of the processor: within each period of duty plus sleep it may work for the duty.
/// A plain value, unguarded: the loop's own thread keeps its account, and a new cycle reaches it as a copy.
class duty_cycle
{
public:
    using clock = std::chrono::steady_clock;

    duty_cycle() = default;

    /// A period of a second or more is logged and replaced by the default. A sleep of 0 never throttles.
    duty_cycle(uint64_t duty_ms, uint64_t sleep_ms);

    /// How long to sleep before a unit that would start at `now`; the next period begins after that sleep.
    clock::duration sleep_before_unit(clock::time_point now);

    /// Charges a unit's running time to the period.
    void charge(clock::duration elapsed);

    /// A unit that runs longer than this is worth a warning.
    clock::duration error_threshold() const { return _duty + std::chrono::milliseconds(20); }

private:
    void begin_period(clock::time_point start);

    std::chrono::milliseconds _duty{30};
    std::chrono::milliseconds _sleep{90};
    std::optional<clock::time_point> _period_start;
    clock::duration _busy{0};
};

} // namespace csw::base
