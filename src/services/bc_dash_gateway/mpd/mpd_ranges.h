#pragma once

#include <cstdint>

// The ranges that the MPD's numbers are held to when read. A value outside its range, or one that is no number of its
// kind, is taken as absent, with a log line that names the attribute: so that no timer, count or product of them that
// the gateway computes can overflow.

namespace ozu::mpd {

/// minimumUpdatePeriod and timeShiftBufferDepth, in seconds: a year.
inline constexpr std::int64_t longest_mpd_period = 31'536'000;
/// A Period's start and duration, in seconds: a hundred years.
inline constexpr std::int64_t longest_period_offset = 3'153'600'000;
/// A segment's duration (duration over timescale) and a BaseURL's availabilityTimeOffset, in seconds: a day.
inline constexpr double longest_segment = 86'400.0;
/// startNumber, timescale, a segment's duration in ticks and bandwidth, as unsigned 32-bit numbers.
inline constexpr std::uint64_t largest_count = 4'294'967'295;
/// The years of an availabilityStartTime.
inline constexpr std::int32_t earliest_year = 1970;
inline constexpr std::int32_t latest_year = 9999;

} // namespace ozu::mpd
