#pragma once

#include "foundation/common/csw/concat.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Pieces of XML text.

namespace ozu::broadcaster::markup {

/// Receivers take a part's first line without a colon for the start of its body, so each document begins with this.
inline constexpr char declaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

/// `in_attribute` also keeps tabs and line feeds, which a reader would turn into blanks there.
std::string escaped(std::string_view text, bool in_attribute = false);
std::string base64(std::string_view bytes);

/// As in "2020-01-01T00:00:00Z".
std::string date_time(std::uint64_t seconds);
/// The empty text for no time.
std::string date_time(std::optional<std::uint64_t> seconds);

/// As in "PT300S".
std::string duration(std::uint32_t seconds);

/// ` name="value"`, or nothing for an empty value.
template <typename Value>
std::string attribute(std::string_view name, const Value& value)
{
    const std::string text = escaped(csw::base::concat(value), true);
    return text.empty() ? text : csw::base::concat(' ', name, "=\"", text, '"');
}

/// An element around other markup.
std::string element(std::string_view name, std::string_view attributes, std::string_view children = {});

/// An element around a value, or nothing for an empty one.
template <typename Value>
std::string leaf(std::string_view name, const Value& value, std::string_view attributes = {})
{
    const std::string text = escaped(csw::base::concat(value));
    return text.empty() ? text : csw::base::concat('<', name, attributes, '>', text, "</", name, ">\n");
}

template <typename Value>
std::string leaf(std::string_view name, const std::optional<Value>& value)
{
    return value ? leaf(name, *value) : std::string();
}

/// One `leaf` for each value.
template <typename Values>
std::string leaves(std::string_view name, const Values& values)
{
    std::string text;
    for (const auto& value : values)
        text += leaf(name, value);
    return text;
}

} // namespace ozu::broadcaster::markup
