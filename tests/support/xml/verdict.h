#pragma once

#include "foundation/xml_binding/document.h"

#include <stdexcept>

namespace xml::testing {

inline constexpr const char* accepted = "accepted";
inline constexpr const char* expected_attribute = "expected attribute not encountered";
inline constexpr const char* unexpected_attribute = "unexpected attribute encountered";
inline constexpr const char* expected_element = "expected element not encountered";
inline constexpr const char* unexpected_element = "unexpected element encountered";
inline constexpr const char* unexpected_characters = "unexpected characters encountered";

/// `accepted`, or the text of the error with which the document is refused.
template <class Root>
std::string verdict(const document<Root>& kind, std::string_view text)
{
    try {
        kind.parse(text);
        return accepted;
    } catch (const parser::exception& error) {
        return error.text();
    }
}

/// `text` with the first occurrence of `from`, which must be there, replaced by `to`.
inline std::string edited(std::string text, std::string_view from, std::string_view to)
{
    const std::size_t at = text.find(from);
    if (at == std::string::npos)
        throw std::invalid_argument("the document does not hold " + std::string(from));
    return text.replace(at, from.size(), to);
}

/// One change to a valid document, and the verdict that it must bring.
struct edit
{
    std::string from;
    std::string to;
    std::string outcome;
};

} // namespace xml::testing
