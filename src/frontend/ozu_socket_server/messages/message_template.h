#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace adp {

/// One value for a placeholder of a message template. It refers to its value, so it lives only within the call.
class template_value
{
public:
    template_value(const std::string& text) : _kind(kind::text), _text(text) {}
    template_value(const char* text) : _kind(kind::text), _text(text) {}
    template_value(std::string_view text) : _kind(kind::text), _text(text) {}
    template_value(double number) : _kind(kind::real), _real(number) {}
    template_value(float number) : _kind(kind::real), _real(number) {}

    template <typename Integer, std::enable_if_t<std::is_integral_v<Integer>, int> = 0>
    template_value(Integer number)
    {
        if constexpr (std::is_signed_v<Integer>) {
            _kind = kind::signed_number;
            _signed = number;
        } else {
            _kind = kind::unsigned_number;
            _unsigned = number;
        }
    }

    void append_to(std::string& out) const;

private:
    enum class kind
    {
        text,
        signed_number,
        unsigned_number,
        real
    };

    kind _kind;
    union
    {
        std::string_view _text;
        std::int64_t _signed;
        std::uint64_t _unsigned;
        double _real;
    };
};

/// Fills a message template, whatever its length. Each conversion ("%s", "%d", "%u", "%ld", "%llu", "%f" and the
/// like; flags, width and precision are passed over) takes the next value and writes it as the value's own type
/// asks: a text JSON-escaped, so that it stays one string whatever bytes it holds; an integer whole, in decimal; a
/// real with six decimals. "%%" writes "%". Missing values write nothing.
std::string fill_template(std::string_view format, std::initializer_list<template_value> values);

/// The two-character escape of `c` within a JSON string (the quote, the backslash, \b, \f, \n, \r, \t); null for
/// any other character.
const char* short_json_escape(char c);

/// Appends `text` escaped for a JSON string, without the quotes.
void append_json_escaped(std::string& out, std::string_view text);

} // namespace adp
