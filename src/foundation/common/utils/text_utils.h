#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

// Texts are bytes; letters and white space are those of ASCII, whatever the locale.

namespace ozu::ozu_utils {

/// Reads a signed decimal number as `strtoll` does, clamped, and stores its bits in `value` even on failure.
/// Returns whether that used up the text; the empty text is 0.
bool convertStringToLong(const std::string& text, std::uint64_t& value);

/// Removes the blanks, and no other white space, at both ends. A text of blanks alone stays as it is.
void trim(std::string& text);

/// Removes every blank, tab and line feed. Carriage returns stay.
void removeWhitespace(std::string& text);

/// Moves `position` past blanks, tabs and line ends.
void skipWhitespace(std::string_view text, std::size_t& position);

/// Appends the non-empty pieces between the delimiters to a vector or a list. An empty delimiter cuts nothing.
template <typename Texts>
void tokenize(std::string_view text, std::string_view delimiter, Texts& tokens)
{
    while (!text.empty()) {
        const std::string_view token = delimiter.empty() ? text : text.substr(0, text.find(delimiter));
        if (!token.empty())
            tokens.emplace_back(token);
        text.remove_prefix(token.size() == text.size() ? text.size() : token.size() + delimiter.size());
    }
}

bool startsWith(std::string_view text, std::string_view prefix);
bool equalsIgnoreCase(std::string_view a, std::string_view b);

/// Gives `first` alone, and an ERROR line, when both together are too long for a string.
std::string concatenateStrings(const std::string& first, const std::string& second);

/// The exclusive-or of the text's groups of four bytes, each read as a big-endian number.
std::uint32_t generateEsn(std::string_view text);

/// A divisor of 0 gives 1, or 0 for a dividend of 0.
std::uint32_t divideRoundUp(std::uint32_t dividend, std::uint32_t divisor);

void copyStringSet(const std::set<std::string>& source, std::set<std::string>& target);

} // namespace ozu::ozu_utils
