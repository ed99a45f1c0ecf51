/*
 * Converts strings, tokens, language tags and base64 data to and from XML text. The collapsing
 * readers and the lists in the record tables split text with take_word, which consumes its
 * argument word by word. The writers of tokens and language tags refuse a value that their reader
 * would not give back unchanged, rather than alter it.
 */
#include "foundation/xml_binding/lexical.h"

#include <algorithm>

namespace xml {

using namespace lexical;

namespace {

constexpr std::size_t longest_subtag = 8;

// A character's position is its six-bit value, so the same string serves reading and writing.
constexpr std::string_view base64_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Must be a multiple of 3, as write_base64 looks for the end of a line only after whole groups. 57
// bytes make 76 characters.
constexpr std::size_t base64_bytes_per_line = 57;

bool read_string(std::string_view text, std::string& value)
{
    value = text;
    return true;
}

bool write_string(const std::string& value, std::string& text)
{
    text += value;
    return true;
}

// Drops white space at both ends and turns each run inside into one space: "  a \n b " becomes "a
// b".
bool read_collapsed(std::string_view text, std::string& value)
{
    value = take_word(text);
    for (auto word = take_word(text); !word.empty(); word = take_word(text))
        value.append(1, ' ').append(word);
    return true;
}

bool write_token(const std::string& value, std::string& text)
{
    std::string collapsed;
    read_collapsed(value, collapsed);
    return collapsed == value && write_string(value, text);
}

/// Subtags of one to eight letters joined by hyphens; all but the first may hold digits too.
bool is_language(std::string_view text)
{
    bool first = true;
    std::size_t length = 0;
    for (const char c : text) {
        // A hyphen that follows no letter or digit falls through to the test below and is refused,
        // as in "-en" or "a--b". One at the end leaves `length` at 0, which the return refuses,
        // along with empty text.
        if (c == '-' && length != 0) {
            first = false;
            length = 0;
            continue;
        }
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (!first && is_digit(c));
        if (!allowed || ++length > longest_subtag)
            return false;
    }
    return length != 0;
}

bool read_language(std::string_view text, std::string& value)
{
    value = trimmed(text);
    return is_language(value);
}

bool write_language(const std::string& value, std::string& text)
{
    return is_language(value) && write_string(value, text);
}

// Appends to `value` without clearing it first.
bool read_base64(std::string_view text, buffer& value)
{
    value.reserve(text.size() / 4 * 3);
    std::size_t digits = 0;
    std::size_t padding = 0;
    std::uint32_t bits = 0;
    for (const char c : text) {
        if (is_space(c))
            continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        const std::size_t digit = base64_alphabet.find(c);
        if (digit == std::string_view::npos || padding != 0)
            return false;
        // Older digits shift out at the top, and the cast below keeps just the eight bits wanted.
        // For "TW" the digits 19 and 22 make 1238, and 1238 >> 4 is 77, the letter M.
        bits = bits << 6 | static_cast<std::uint32_t>(digit);
        // Each digit but the first of its four completes a byte.
        if (const std::size_t place = digits++ % 4; place != 0)
            value.push_back(static_cast<std::uint8_t>(bits >> (6 - 2 * place)));
    }
    // "TQ==" passes with two digits and two pads; "T===" has too many pads, and "TWF" is not a
    // multiple of four.
    return digits != 0 && padding <= 2 && (digits + padding) % 4 == 0;
}

bool write_base64(const buffer& value, std::string& text)
{
    for (std::size_t at = 0; at < value.size();) {
        const std::size_t bytes = std::min<std::size_t>(3, value.size() - at);
        std::uint32_t bits = 0;
        // Bytes beyond the end count as zero, so a last group of one or two still fills 24 bits.
        for (std::size_t i = 0; i < 3; ++i)
            bits = bits << 8 | (i < bytes ? value[at++] : 0u);
        // n bytes need n + 1 digits, and pads fill the rest: the single byte 77 gives "TQ==".
        for (std::size_t i = 0; i < 4; ++i)
            text += i <= bytes ? base64_alphabet[bits >> (18 - 6 * i) & 0x3f] : '=';
        if (at % base64_bytes_per_line == 0 || at == value.size())
            text += '\n';
    }
    return true;
}

} // namespace

// The result is a view into the caller's characters, which must outlive it. White space after the
// word stays in `text` until the next call.
std::string_view take_word(std::string_view& text)
{
    std::size_t begin = 0;
    while (begin < text.size() && is_space(text[begin]))
        ++begin;
    std::size_t end = begin;
    while (end < text.size() && !is_space(text[end]))
        ++end;
    const std::string_view word = text.substr(begin, end - begin);
    text.remove_prefix(end);
    return word;
}

constexpr simple_type_of<std::string> xs_string = make_simple_type<std::string, read_string, write_string>();
// Collapses when read but writes the value as it stands; neither function can fail, so no error is
// named.
constexpr simple_type_of<std::string> xs_anyURI = make_simple_type<std::string, read_collapsed, write_string>();
constexpr simple_type_of<std::string> xs_token =
    make_simple_type<std::string, read_collapsed, write_token, schema_error::invalid_token_value>();
constexpr simple_type_of<std::string> xs_language =
    make_simple_type<std::string, read_language, write_language, schema_error::invalid_language_value>();
constexpr simple_type_of<buffer> xs_base64Binary =
    make_simple_type<buffer, read_base64, write_base64, schema_error::invalid_base64_binary_value>();

} // namespace xml
