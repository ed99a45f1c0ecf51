/*
 * Splits Content-Type values into a media type and its parameters, and supplies the header table
 * whose names ignore letter case. The parser walks the value once from left to right, with one
 * position that never passes the end of the text. Both halves share the same ASCII folding, so
 * names match alike in either.
 */
#include "transport/file_repair/responses/media_type.h"

#include <algorithm>

namespace ozu::file_repair_io {
namespace {

// Folds only A to Z, so the result does not depend on the locale and other bytes stay as they are.
char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    // Text of blanks alone gives an empty view; the subtraction below needs at least one other
    // character.
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

} // namespace

media_type parse_media_type(std::string_view value)
{
    media_type result;
    const std::size_t semicolon = value.find(';');
    result.type = lowered(trimmed(value.substr(0, semicolon)));
    if (semicolon == std::string_view::npos)
        return result;
    result.has_parameters = true;
    std::size_t at = semicolon + 1;
    while (at < value.size()) {
        // For multipart/related; boundary="a;b"; x the first pass stops at "=" and stores a;b
        // under boundary, and the second finds no "=" and puts x into bare.
        const std::size_t end_of_name = value.find_first_of("=;", at);
        const std::string name = lowered(trimmed(value.substr(at, end_of_name - at)));
        if (end_of_name == std::string_view::npos || value[end_of_name] == ';') {
            if (!name.empty())
                result.bare.insert(name);
            at = end_of_name == std::string_view::npos ? value.size() : end_of_name + 1;
            continue;
        }
        at = end_of_name + 1;
        while (at < value.size() && (value[at] == ' ' || value[at] == '\t'))
            ++at;
        std::string parameter;
        if (at < value.size() && value[at] == '"') {
            if (!name.empty())
                result.quoted.insert(name);
            // A quoted value runs to its closing quote; a backslash takes the next character as it is.
            for (++at; at < value.size() && value[at] != '"'; ++at) {
                if (value[at] == '\\' && at + 1 < value.size())
                    ++at;
                parameter += value[at];
            }
            // Anything between the closing quote and the next semicolon is dropped. Without a
            // closing quote, the value runs to the end of the text.
            at = value.find(';', at);
            at = at == std::string_view::npos ? value.size() : at + 1;
        } else {
            const std::size_t end = value.find(';', at);
            parameter = std::string(trimmed(value.substr(at, end - at)));
            at = end == std::string_view::npos ? value.size() : end + 1;
        }
        if (!name.empty())
            result.parameters.emplace(name, std::move(parameter));
    }
    return result;
}

bool header_name_less::operator()(const std::string& a, const std::string& b) const
{
    // Content-Type and content-type are neither less than the other, so the map treats them as one
    // key.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return lower(x) < lower(y); });
}

void add_headers(header_table& table, const std::vector<std::string>& names, const std::vector<std::string>& values)
{
    for (std::size_t k = 0; k < std::min(names.size(), values.size()); ++k)
        table.emplace(names[k], values[k]);
}

} // namespace ozu::file_repair_io
