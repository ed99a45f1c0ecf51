#pragma once

#include "foundation/common/csw/time_value.h"

#include <cstdint>
#include <optional>

namespace fdc::flute {

/// Counts what is dropped for one reason, so that a flood costs a log line a second and not one a packet. A plain
/// value: its owner guards it.
class drop_tally
{
public:
    /// Counts `dropped` more. When a line is due, at the first drop and then at most once a second on the monotonic
    /// clock, returns how many were dropped since the last line, these included; otherwise 0.
    std::uint64_t count(std::uint64_t dropped = 1);

    /// Nothing is waiting to be told, and a line would be due at once.
    bool idle() const;

private:
    std::uint64_t _untold = 0;
    std::optional<csw::base::time_spec> _last_line;
};

/// Lets at most so many through in each second of the monotonic clock. A plain value: its owner guards it.
class per_second_budget
{
public:
    explicit per_second_budget(std::uint32_t per_second) : _per_second(per_second) {}

    /// Whether one more may pass now; if so, it is counted.
    bool take();

private:
    const std::uint32_t _per_second;
    std::uint32_t _taken = 0;
    std::optional<csw::base::time_spec> _window_start;
};

} // namespace fdc::flute
