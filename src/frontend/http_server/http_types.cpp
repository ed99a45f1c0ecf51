/*
 * Turns response types into status lines and codes, and gives the log and the socket waits small
 * helpers. One table answers both status lookups, so a type's text and code stay together. The
 * line budget keeps its window and counts between calls and takes no lock of its own.
 */
#include "frontend/http_server/http_types.h"

#include "foundation/common/csw/logging/logger.h"

#include <algorithm>
#include <climits>

namespace HTTPServer {
namespace {

struct status
{
    std::string_view text;
    std::uint16_t code;
};

// The position is the `HTTPResponseType` value, so entries keep the enum's order: type 3 gives
// 404. The blank entry holds place 4, the type without a status line; dropping it would give that
// type 416.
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

int milliseconds_until(std::chrono::steady_clock::time_point until)
{
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        return 0;
    const auto rounded = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<decltype(rounded)>(rounded, INT_MAX));
}

bool line_budget::take(std::uint64_t& left_out)
{
    const auto now = std::chrono::steady_clock::now();
    // With 2 lines per second, five calls in one window let two through and hold three back; the
    // next line let through, in a later window, gets `left_out` 3.
    if (_taken == 0 || now - _window >= std::chrono::seconds(1)) {
        _window = now;
        _taken = 0;
    }
    if (_taken >= _per_second) {
        ++_held_back;
        return false;
    }
    ++_taken;
    left_out = _held_back;
    _held_back = 0;
    return true;
}

std::string left_out_note(std::uint64_t left_out)
{
    return left_out == 0 ? std::string() : " (and " + std::to_string(left_out) + " more such lines left out)";
}

bool EndsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

} // namespace HTTPServer
