#include "frontend/ozu_socket_server/messages/message_template.h"

#include <array>
#include <charconv>

namespace adp {

namespace {

constexpr std::string_view flags_width_precision = "-+ #0123456789.";
constexpr std::string_view length_modifiers = "hlLqjzt";
constexpr std::string_view conversions = "diouxXeEfFgGcsp";

template <typename Number, typename... Format>
void append_number(std::string& out, Number number, Format... format)
{
    std::array<char, 400> digits;
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), number, format...);
    out.append(digits.data(), result.ptr);
}

} // namespace

void template_value::append_to(std::string& out) const
{
    switch (_kind) {
    case kind::text:
        append_json_escaped(out, _text);
        break;
    case kind::signed_number:
        append_number(out, _signed);
        break;
    case kind::unsigned_number:
        append_number(out, _unsigned);
        break;
    case kind::real:
        append_number(out, _real, std::chars_format::fixed, 6);
        break;
    }
}

const char* short_json_escape(char c)
{
    switch (c) {
    case '"':
        return "\\\"";
    case '\\':
        return "\\\\";
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    case '\b':
        return "\\b";
    case '\f':
        return "\\f";
    default:
        return nullptr;
    }
}

void append_json_escaped(std::string& out, std::string_view text)
{
    static constexpr char hex_digits[] = "0123456789abcdef";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (const char* const escape = short_json_escape(c)) {
            out += escape;
        } else if (byte < 0x20) {
            out += "\\u00";
            out += hex_digits[byte >> 4];
            out += hex_digits[byte & 0xF];
        } else {
            out += c;
        }
    }
}

std::string fill_template(std::string_view format, std::initializer_list<template_value> values)
{
    std::string out;
    out.reserve(format.size() + 64);
    const template_value* next = values.begin();
    std::size_t i = 0;
    while (i < format.size()) {
        const std::size_t percent = format.find('%', i);
        out.append(format.substr(i, percent - i));
        if (percent == std::string_view::npos)
            break;
        std::size_t end = percent + 1;
        if (end < format.size() && format[end] == '%') {
            out += '%';
            i = end + 1;
            continue;
        }
        while (end < format.size() && flags_width_precision.find(format[end]) != std::string_view::npos)
            ++end;
        while (end < format.size() && length_modifiers.find(format[end]) != std::string_view::npos)
            ++end;
        if (end < format.size() && conversions.find(format[end]) != std::string_view::npos) {
            if (next != values.end())
                (next++)->append_to(out);
            i = end + 1;
        } else {
            out += '%';
            i = percent + 1;
        }
    }
    return out;
}

} // namespace adp
