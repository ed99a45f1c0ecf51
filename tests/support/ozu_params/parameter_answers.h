#pragma once

#include "control/ozu_params/interface/ozu_params_manager_interface.h"
#include "foundation/common/csw/concat.h"

#include <map>
#include <string>
#include <type_traits>

namespace ozu::test {

/// The answers of the plain accessors, by name, as texts. Lists and records other than the tune-away priorities
/// answer the empty text.
using answers = std::map<std::string, std::string>;

template <class Value>
std::string answer_text(const Value& value)
{
    std::string text;
    if constexpr (std::is_same_v<Value, TuneAwayPriorityMap>) {
        for (const auto& [service, priority] : value)
            text += csw::base::concat(service, ':', priority, ';');
    } else if constexpr (std::is_arithmetic_v<Value> || std::is_same_v<Value, std::string>) {
        text = csw::base::concat(value);
    }
    return text;
}

inline answers all_answers(const OzuParamsManagerInterface& params)
{
    answers all;
#define OZU_PARAMETER(type, accessor, setter, field) all[#accessor] = answer_text(params.accessor());
#include "control/ozu_params/interface/parameters.inc"
#undef OZU_PARAMETER
    return all;
}

/// The answers of `now` that differ from those of `before`.
inline answers changed_answers(const answers& before, answers now)
{
    for (const auto& [accessor, value] : before) {
        if (now[accessor] == value)
            now.erase(accessor);
    }
    return now;
}

} // namespace ozu::test
