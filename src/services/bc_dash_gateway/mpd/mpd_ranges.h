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
/// each Representation. An MPD may have its elements walked 1,024 times beyond once each, and once more for every 64
/// bytes of its text: two locations for a whole presentation of ordinary elements fit. One past that is refused, with
/// a log line, before it replaces the one held. A real MPD names a handful of locations.
inline constexpr std::uint64_t most_extra_base_url_combinations = 1'024;
inline constexpr std::uint64_t bytes_per_extra_base_url_combination = 64;
/// The bytes of the records that the walk of one MPD makes: each holds its Representation's resolved segment URL and
/// the ids of its Representation and Period, so that a long BaseURL, media template or Period id above many
/// Representations would be copied into each. 64 KiB and twice the MPD's text; one past it is refused, with a log line.
inline constexpr std::uint64_t record_bytes_allowed(std::uint64_t text_bytes)
{
    return (std::uint64_t{64} << 10) + 2 * text_bytes;
}
/// The SegmentTemplate copies given to an MPD's broadcast Representations, each of which is given the template in
/// force for it, counted as 64 bytes a node and its attributes' text: a template of long attributes above many
/// Representations would be copied into each. A copy leaves out the template's SegmentTimeline, which the
/// Representation inherits from the level that has it. 64 KiB and twice the MPD's text; past it, the rest are given
/// none, with a log line.
inline constexpr std::uint64_t template_copy_bytes_allowed(std::uint64_t text_bytes)
{
    return (std::uint64_t{64} << 10) + 2 * text_bytes;
}
inline constexpr std::uint64_t bytes_a_copied_node = 64;
/// The bytes of the URLs that the walk of one MPD learns as listed for the unicast fallback, beside its segment
/// patterns: each Representation's SegmentList entries, index and initialization URLs and BaseURL, resolved against
/// each of its BaseURL combinations, every element looked at counted as one byte at least. A SegmentList above many
/// Representations is resolved for each. 64 KiB and four times the MPD's text; past it, the rest are not learnt, and
/// the listing refuses no URL for lying beside a listed pattern or for being one that an earlier MPD named whole, with
/// a log line. The listing keeps as many bytes again of the URLs that earlier MPDs named whole and this one does not.
inline constexpr std::uint64_t listed_url_bytes_allowed(std::uint64_t text_bytes)
{
    return (std::uint64_t{64} << 10) + 4 * text_bytes;
}
/// The records whose prefix begins one segment URI that a search tries: past this, the first in the list's order are
/// tried, with a log line. Many Periods of one segment URL pattern fit the same URI; a real MPD has a few.
inline constexpr std::size_t most_segment_matches = 64;

} // namespace ozu::mpd
