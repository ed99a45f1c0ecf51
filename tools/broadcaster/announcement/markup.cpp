#include "tools/broadcaster/announcement/markup.h"

#include "foundation/common/utils/encoding_utils.h"

#include <ctime>

namespace ozu::broadcaster::markup {

using csw::base::concat;

std::string escaped(std::string_view text, bool in_attribute)
{
    std::string out;
    for (const char c : text) {
        if (c == '<' || c == '>' || c == '&' || c == '"' || c == '\r' || (in_attribute && (c == '\t' || c == '\n')))
            out += concat("&#", static_cast<int>(c), ';');
        else
            out += c;
    }
    return out;
}

std::string base64(std::string_view bytes)
{
    std::string text;
    ozu_utils::base64Encode(bytes.data(), static_cast<std::uint32_t>(bytes.size()), text);
    return text;
}

std::string date_time(std::uint64_t seconds)
{
    const auto time = static_cast<std::time_t>(seconds);
    std::tm fields{};
    gmtime_r(&time, &fields);
    char text[32];
    return {text, std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &fields)};
}

std::string date_time(std::optional<std::uint64_t> seconds)
{
    return seconds ? date_time(*seconds) : std::string();
}

std::string duration(std::uint32_t seconds)
{
    return concat("PT", seconds, 'S');
}

std::string element(std::string_view name, std::string_view attributes, std::string_view children)
{
    if (children.empty())
        return concat('<', name, attributes, "/>\n");
    return concat('<', name, attributes, ">\n", children, "</", name, ">\n");
}

} // namespace ozu::broadcaster::markup
