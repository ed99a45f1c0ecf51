#pragma once

#include <cstdint>

namespace ozu {

/// The units in which the DASH gateway, its store and its SAND messages turn a time into the MPD's and the log
/// events' microseconds and milliseconds.
inline constexpr std::int64_t nanoseconds_per_second = 1'000'000'000;
inline constexpr std::int64_t nanoseconds_per_millisecond = 1'000'000;
inline constexpr std::int64_t nanoseconds_per_microsecond = 1'000;

} // namespace ozu
