#pragma once

#include <cstddef>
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

/// The BaseURL combinations of one MPD beyond one an element. A Period, an AdaptationSet and a Representation are
/// walked once for every choice of one BaseURL at each level above them and at their own (DASH's alternative
/// locations), so that a few BaseURLs at every level multiply: 32 at each of the four give a million segment URLs for
/// each Representation. An MPD may have its elements walked this many times beyond once each, and once more for each
/// of its elements (the MPD, its Periods, AdaptationSets and Representations): two locations for the whole
/// presentation always fit. One past that is refused, with a log line, before it replaces the one held. A real MPD
/// names a handful of locations.
inline constexpr std::uint64_t most_extra_base_url_combinations = 1'024;
inline constexpr std::uint64_t extra_base_url_combinations_per_element = 1;
/// The bytes of the records that the walk of one MPD makes: each holds its Representation's resolved segment URL and
/// the ids of its Representation and Period, so that a long BaseURL, media template or Period id above many
/// Representations is copied into each. Four times the largest MPD; one past it is refused, with a log line.
inline constexpr std::uint64_t most_record_bytes = std::uint64_t{16} << 20;
/// The nodes (elements, texts and attributes) of the SegmentTemplates that one MPD's walk copies for its broadcast
/// Representations, each of which is given the template in force for it: a long SegmentTimeline above many
/// Representations would be copied into each. Past it, the rest are given none, with a log line.
inline constexpr std::uint64_t most_template_copy_nodes = 262'144;
/// The records whose prefix begins one segment URI that a search tries: past this, the first in the list's order are
/// tried, with a log line. Many Periods of one segment URL pattern fit the same URI; a real MPD has a few.
inline constexpr std::size_t most_segment_matches = 64;

} // namespace ozu::mpd
