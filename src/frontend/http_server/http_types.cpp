#include "frontend/http_server/http_types.h"

#include "foundation/common/csw/logging/logger.h"

namespace HTTPServer {
namespace {

struct status
{
    std::string_view text;
    std::uint16_t code;
};

constexpr status statuses[] = {
    {"200 OK", 200},
    {"206 Partial Content", 206},
    {"400 Bad Request", 400},
    {"404 File Not Found", 404},
    {"", 0},
    {"416 Requested Range Not Satisfiable", 416},
    {"204 No Content", 204},
    {"500 Internal Server Error", 500},
};

} // namespace

const csw::logging::logger_iface* http_logger()
{
    static const auto* const instance = csw::logging::get_logger(ozu::log_tag::ozu_http);
    return instance;
}

std::string_view GetResponseText(std::uint32_t type)
{
    return type < std::size(statuses) ? statuses[type].text : std::string_view();
}

std::uint16_t GetStatusCode(std::uint32_t type)
{
    return type < std::size(statuses) ? statuses[type].code : 0;
}

std::string excerpt(std::string_view text)
{
    return csw::logging::excerpt(text);
}

bool EndsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

} // namespace HTTPServer
