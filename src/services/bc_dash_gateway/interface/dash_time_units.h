#pragma once

#include <cstdint>

namespace ozu {

/// The units in which the DASH gateway's time arithmetic carries nanoseconds into seconds and builds times from
/// milliseconds and microseconds.
inline constexpr std::int64_t nanoseconds_per_second = 1'000'000'000;
inline constexpr std::int64_t nanoseconds_per_millisecond = 1'000'000;
inline constexpr std::int64_t nanoseconds_per_microsecond = 1'000;

} // namespace ozu
