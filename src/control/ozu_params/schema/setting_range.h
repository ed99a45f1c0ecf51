#pragma once

#include "foundation/common/csw/logging/logger.h"

namespace ozu {

/// The longest time that a timer setting may ask for: 24 days, which in milliseconds still fits an `int32_t`.
constexpr int32_t longest_timer_seconds = 24 * 86400;

/// What a value outside its setting's range is replaced with.
enum class out_of_range
{
    use_default,       ///< For a value whose neighbours mean something else, such as a port or a choice.
    use_nearest_bound, ///< For an amount: too much memory or too long a time becomes the most that is allowed.
};

/// While one lives, `keep_in_range` on its thread brings values into range without a word: for a copy whose lines were
/// told when it was first read, so that each setting outside its range is named once a start.
class quiet_ranges
{
public:
    quiet_ranges() { ++depth(); }
    ~quiet_ranges() { --depth(); }
    quiet_ranges(const quiet_ranges&) = delete;
    quiet_ranges& operator=(const quiet_ranges&) = delete;

    static bool active() { return depth() > 0; }

private:
    static int& depth()
    {
        thread_local int nested = 0;
        return nested;
    }
};

/// Brings a setting that a parameter file gave into the range that docs/configuration.md documents for it, and logs a
/// line that names it when it was outside. A value that is no number (a NaN) gets the default whatever the policy.
/// Returns whether the value was in range.
template <class Value, class Low, class High>
bool keep_in_range(Value& value, const Value& default_value, const char* name, Low lowest, High highest,
                   out_of_range policy)
{
    const auto low = static_cast<Value>(lowest);
    const auto high = static_cast<Value>(highest);
    if (value >= low && value <= high)
        return true;

    const bool to_default = policy == out_of_range::use_default || value != value;
    const Value replacement = to_default ? default_value : (value < low ? low : high);
    if (!quiet_ranges::active())
        OZU_ERROR(csw::logging::get_logger(log_tag::ozu_mgr), "The setting ", name, " is ", value, ", outside ", low,
                  " to ", high, "; ", to_default ? "the default " : "the nearest bound ", replacement, " is used");
    value = replacement;
    return false;
}

/// Checks `record.field` against `defaults.field`.
#define OZU_KEEP_IN_RANGE(record, defaults, field, name, lowest, highest, policy)                                      \
    ::ozu::keep_in_range((record).field, (defaults).field, name, lowest, highest, ::ozu::out_of_range::policy)

} // namespace ozu
