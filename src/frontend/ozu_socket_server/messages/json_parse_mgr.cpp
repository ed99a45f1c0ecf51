#include "frontend/ozu_socket_server/messages/json_parse_mgr.h"

#include "foundation/common/csw/logging/logger.h"
#include "frontend/ozu_socket_server/messages/log_excerpt.h"

#include <json/json.h>

#include <cstring>
#include <exception>

namespace adp {

namespace {

/// What a scan of the text finds too much of, before the reader is given it.
enum class excess
{
    none,
    depth,
    values,
    number,
};

bool is_number_character(char c)
{
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

/// Whether arrays and objects nest deeper than `max_depth` anywhere in `text`, or it holds more than `max_values`
/// values and members, strings aside (brackets and commas in a comment count, which errs on the safe side). The
/// reader recurses once a level, so the depth is what keeps its stack in check; each value costs the reader about a
/// hundred bytes of memory however short its text, so their count is what keeps the memory of one message in
/// proportion to its bytes, whatever their shape. A number longer than `max_number_length` is refused too: the reader
/// copies a long one over and over to convert it.
excess exceeds(const char* text, std::size_t size)
{
    constexpr unsigned most_depth = json_parse_mgr::max_depth;
    constexpr std::size_t most_values = json_parse_mgr::max_values;
    unsigned depth = 0;
    std::size_t values = 1;
    std::size_t number = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = text[i];
        number = !in_string && is_number_character(c) ? number + 1 : 0;
        if (number > json_parse_mgr::max_number_length)
            return excess::number;
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > most_depth)
                return excess::depth;
            if (++values > most_values)
                return excess::values;
        } else if (c == ',') {
            if (++values > most_values)
                return excess::values;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return excess::none;
}

} // namespace

bool json_parse_mgr::within_bounds(const char* text, std::size_t size)
{
    return exceeds(text, size) == excess::none;
}

json_parse_mgr::json_parse_mgr() : _logger(csw::logging::get_logger(ozu::log_tag::ozi_pm))
{
    OZU_SCOPE_TRACE(_logger, "json_parse_mgr");
    OZU_DEBUG(_logger, "json_parse_mgr constructor has been initialised\n");
}

bool json_parse_mgr::parse(const csw::base::shared_ptr<std::string>& text, Json::Value& value) const
{
    if (!text)
        return false;
    OZU_DEBUG(_logger, "buff : ", excerpt(*text));
    const char* const begin = text->c_str();
    const std::size_t size = std::strlen(begin);
    switch (exceeds(begin, size)) {
    case excess::depth:
        OZU_ERROR(_logger, "Failed to parse JSON", "nested deeper than ", max_depth);
        return false;
    case excess::values:
        OZU_ERROR(_logger, "Failed to parse JSON: more than ", max_values, " values");
        return false;
    case excess::number:
        OZU_ERROR(_logger, "Failed to parse JSON: a number longer than ", max_number_length, " characters");
        return false;
    case excess::none:
        break;
    }
    return read(begin, size, value);
}

bool json_parse_mgr::parse_own(const std::string& text, Json::Value& value) const
{
    const char* const begin = text.c_str();
    return read(begin, std::strlen(begin), value);
}

bool json_parse_mgr::read(const char* begin, std::size_t size, Json::Value& value) const
{
    // Read in place: the text is not copied again.
    Json::Reader reader;
    try {
        if (reader.parse(begin, begin + size, value, false)) {
            OZU_DEBUG(_logger, "Parsing is successfull ");
            return true;
        }
    } catch (const std::exception& error) {
        OZU_ERROR(_logger, "Failed to parse JSON", error.what());
        return false;
    }
    OZU_ERROR(_logger, "Failed to parse JSON", reader.getFormattedErrorMessages());
    return false;
}

bool json_parse_mgr::toJsonString(const Json::Value& value, csw::base::shared_ptr<std::string>& text) const
{
    std::string styled = value.toStyledString();
    if (styled.empty()) {
        OZU_DEBUG(_logger, "Cannot get the data from JSON message ", excerpt(value.toStyledString()));
        return false;
    }
    OZU_DEBUG(_logger, "JSON String is ", excerpt(styled));
    text = csw::base::make_shared<std::string>(std::move(styled));
    OZU_DEBUG(_logger, "JSON string : ", excerpt(*text));
    return true;
}

} // namespace adp
