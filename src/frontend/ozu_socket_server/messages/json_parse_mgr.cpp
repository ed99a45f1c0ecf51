#include "frontend/ozu_socket_server/messages/json_parse_mgr.h"

#include "foundation/common/csw/logging/logger.h"
#include "frontend/ozu_socket_server/messages/log_excerpt.h"

#include <json/json.h>

#include <cstring>
#include <exception>

namespace adp {

namespace {

/// Whether arrays and objects nest deeper than `limit` anywhere in `text`, strings aside (brackets in a comment
/// count, which errs on the safe side). The reader
/// recurses once a level, so this bound is what keeps its stack in check, whatever its own limits are.
bool nests_deeper_than(const std::string& text, unsigned limit)
{
    unsigned depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

} // namespace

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
    const std::string document(text->c_str(), std::strlen(text->c_str()));
    if (nests_deeper_than(document, max_depth)) {
        OZU_ERROR(_logger, "Failed to parse JSON", "nested deeper than ", max_depth);
        return false;
    }
    Json::Reader reader;
    try {
        if (reader.parse(document, value, false)) {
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
