#pragma once

#include "foundation/xml_binding/date_time.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace ozu {

/// Whole seconds, the sign ignored, and no more than an `int32_t` holds, however large the fields are.
inline uint32_t whole_seconds_of(const xml::duration& duration)
{
    constexpr double most = std::numeric_limits<int32_t>::max();
    const double seconds = duration.years() * 31536000.0 + duration.months() * 2628000.0 + duration.days() * 86400.0 +
                           duration.hours() * 3600.0 + duration.minutes() * 60.0 + duration.seconds();
    return seconds >= 1 ? static_cast<uint32_t>(std::min(seconds, most)) : 0;
}

/// A whole number that its setting cannot hold becomes the nearest that it can, so that a range check sees it as too
/// large rather than as its low bits.
template <class Setting, class Value>
Setting saturated(const Value& value)
{
    if constexpr (std::is_integral_v<Setting> && std::is_integral_v<Value> && !std::is_same_v<Setting, bool>) {
        using limits = std::numeric_limits<Setting>;
        if (value < 0) {
            if constexpr (std::is_unsigned_v<Setting>)
                return 0;
            else
                return static_cast<int64_t>(value) < int64_t{limits::min()} ? limits::min()
                                                                            : static_cast<Setting>(value);
        }
        return static_cast<uint64_t>(value) > uint64_t{limits::max()} ? limits::max() : static_cast<Setting>(value);
    } else {
        return static_cast<Setting>(value);
    }
}

template <class Setting, class Value>
bool take_setting(Setting& setting, bool present, const Value& value)
{
    if (present)
        setting = saturated<Setting>(value);
    return present;
}

template <class Setting>
bool take_setting(Setting& setting, bool present, const xml::duration& value)
{
    return take_setting(setting, present, whole_seconds_of(value));
}

} // namespace ozu

/// Copies an optional element of a parameter file into its setting, a duration as whole seconds. An absent element
/// leaves the setting as it is. Yields whether the element was there.
#define TAKE_SETTING(setting, section, element)                                                                        \
    ::ozu::take_setting(setting, (section).element##_present(), (section).element())
