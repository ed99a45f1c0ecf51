#pragma once

#include "foundation/common/utils/time_utils.h"
#include "foundation/xml_binding/date_time.h"

namespace ozu {

template <class Setting, class Value>
bool take_setting(Setting& setting, bool present, const Value& value)
{
    if (present)
        setting = static_cast<Setting>(value);
    return present;
}

template <class Setting>
bool take_setting(Setting& setting, bool present, const xml::duration& value)
{
    return take_setting(setting, present, ozu_utils::durationToSeconds(value));
}

} // namespace ozu

/// Copies an optional element of a parameter file into its setting, a duration as whole seconds. An absent element
/// leaves the setting as it is. Yields whether the element was there.
#define TAKE_SETTING(setting, section, element)                                                                        \
    ::ozu::take_setting(setting, (section).element##_present(), (section).element())
