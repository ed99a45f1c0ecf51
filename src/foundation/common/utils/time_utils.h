#pragma once

#include "foundation/vkosal/time.h"
#include "foundation/xml_binding/date_time.h"

#include <cstdint>
#include <string>

namespace ozu::ozu_utils {

/// The whole seconds since the epoch of a date and time; one without a zone is UTC. A year before 1970 counts as
/// 1970 and one after 2037 as 2037, and an instant that its zone puts before the epoch as 0.
void setVkosalTime(const xml::date_time& parsed_time, std::uint64_t& seconds);

/// Prints without leading zeros, as in "2024-3-5 7:4:9".
void formatDateTime(const vkosal_tm& time, std::string& text);

/// The whole seconds of a duration, at most 2147483647. A year has 365 days and a month a twelfth of that. The sign
/// is ignored.
std::uint32_t durationToSeconds(const xml::duration& duration);

/// The whole part of `value` as an unsigned 32-bit number: 0 for a value below 1 or NaN, 4294967295 for one at or
/// above it. For durations and counts computed from what a file says.
std::uint32_t whole_uint32(double value);

/// The same for 64 bits: 0 for a value below 1 or NaN, 18446744073709551615 for one at or above 2 to the 64th.
std::uint64_t whole_uint64(double value);

/// The value truncated toward zero as a signed 64-bit number, saturated at both ends; 0 for NaN.
std::int64_t whole_int64(double value);

} // namespace ozu::ozu_utils
