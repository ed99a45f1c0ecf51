#pragma once

// What the conversions of the simple types share.

#include "foundation/xml_binding/simple_type.h"

#include <charconv>
#include <type_traits>

namespace xml::lexical {

constexpr bool is_space(char c)
{
    return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

constexpr bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

inline std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

/// Takes `c` off the front of `text`, if it is there.
inline bool take(std::string_view& text, char c)
{
    if (text.empty() || text.front() != c)
        return false;
    text.remove_prefix(1);
    return true;
}

/// Takes the digits off the front of `text`; there may be none.
inline std::string_view take_digits(std::string_view& text)
{
    std::size_t length = 0;
    while (length < text.size() && is_digit(text[length]))
        ++length;
    const std::string_view digits = text.substr(0, length);
    text.remove_prefix(length);
    return digits;
}

/// Fails unless all of `text` is a decimal number that fits.
template <class Integer>
bool to_integer(std::string_view text, Integer& value)
{
    const char* const end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end;
}

/// Converts the number that the text begins with, or gives 0. One that is too large becomes infinite.
double to_double(std::string_view number);

/// Appends a finite value with at most `decimals` digits after the point, and without trailing zeros.
void append_fixed(std::string& text, double value, int decimals);

/// Makes a simple type of two functions that return whether the text, or the value, is valid.
template <class Value, bool (*Read)(std::string_view, Value&), bool (*Write)(const Value&, std::string&),
          schema_error Invalid = schema_error::none>
constexpr simple_type_of<Value> make_simple_type()
{
    simple_type_of<Value> type{};
    type.read = [](std::string_view text, void* value) {
        return Read(text, *static_cast<Value*>(value)) ? schema_error::none : Invalid;
    };
    type.write = [](const void* value, std::string& text) {
        return Write(*static_cast<const Value*>(value), text) ? schema_error::none : Invalid;
    };
    if constexpr (std::is_arithmetic_v<Value>)
        type.magnitude = [](const void* value) { return static_cast<double>(*static_cast<const Value*>(value)); };
    return type;
}

} // namespace xml::lexical
