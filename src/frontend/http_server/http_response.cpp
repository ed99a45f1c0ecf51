#include "frontend/http_server/http_response.h"

#include "foundation/common/csw/logging/logger.h"
#include "frontend/http_server/http_types.h"
#include "frontend/http_server/network_io.h"

#include <algorithm>

namespace HTTPServer {
namespace {

bool breaks_line(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

} // namespace

bool HTTPResponse::SetHeader(std::string_view key, std::string_view value)
{
    if (key.empty() || key.size() > max_text || value.size() > max_text || _headers.size() >= max_headers) {
        OZU_DEBUG(http_logger(), "header refused, key length ", key.size(), " value length ", value.size(), " headers ",
                  _headers.size());
        return false;
    }
    if (breaks_line(key) || breaks_line(value)) {
        OZU_ERROR(http_logger(), "header refused, a line end in: ", key);
        return false;
    }
    const auto same =
        std::find_if(_headers.begin(), _headers.end(), [&](const auto& header) { return header.first == key; });
    if (same != _headers.end())
        same->second.assign(value);
    else
        _headers.emplace_back(key, value);
    return true;
}

bool HTTPResponse::BuildResponseHeader(std::uint32_t type)
{
    const std::string_view status = GetResponseText(type);
    if (status.empty()) {
        OZU_DEBUG(http_logger(), "Unsupported response code : ", type);
        return false;
    }
    _text.assign("HTTP/1.0 ").append(status).append("\r\n");
    for (const auto& [key, value] : _headers)
        _text.append(key).append(": ").append(value).append("\r\n");
    _text.append("\r\n");
    return true;
}

std::uint32_t HTTPResponse::SendResponse(std::uint32_t type, NetworkIOIface& io, send_pace& pace, bool more)
{
    if (!BuildResponseHeader(type))
        return HTTP_FAILURE;
    return send_all(io, _text, more, pace) ? HTTP_SUCCESS : HTTP_FAILURE;
}

void HTTPResponse::Reset()
{
    _headers.clear();
    _text.clear();
}

send_pace::clock::time_point send_pace::deadline(std::uint64_t unsent) const
{
    // Capped at a year's worth, so that the product cannot overflow.
    constexpr std::uint64_t year = 365ULL * 24 * 3600;
    const std::uint64_t counted = std::min(taken(unsent), year * min_send_rate);
    return _start + send_time_limit + std::chrono::microseconds(counted * 1'000'000 / min_send_rate);
}

bool send_all(NetworkIOIface& io, std::string_view bytes, bool more, send_pace& pace, const std::atomic<bool>* stop)
{
    using clock = NetworkIOIface::clock;
    while (!bytes.empty()) {
        std::size_t sent = 0;
        const auto stalled = clock::now() + send_time_limit;
        NetworkIOResult result = NETWORK_IO_RETRY;
        while (result == NETWORK_IO_RETRY) {
            if (stop && *stop)
                return false;
            const std::uint64_t unsent = io.Unsent();
            const auto slow = pace.deadline(unsent);
            const auto now = clock::now();
            if (now >= slow) {
                OZU_ERROR(http_logger(), "HTTP client took ", pace.taken(unsent), " bytes of a response in ",
                          std::chrono::duration_cast<std::chrono::milliseconds>(now - pace.start()).count(),
                          " ms, less than ", min_send_rate, " bytes a second, its connection is closed");
                return false;
            }
            result = io.SendData(bytes.data(), bytes.size(), sent, std::min(stalled, slow), more);
            // At the pace's deadline the peer may have taken more meanwhile: it is measured again.
            if (result == NETWORK_IO_TIMED_OUT && clock::now() < stalled)
                result = NETWORK_IO_RETRY;
        }
        if (result == NETWORK_IO_TIMED_OUT)
            OZU_ERROR(http_logger(), "HTTP client read nothing for ", send_time_limit.count(),
                      " ms, its connection is closed");
        if (result != NETWORK_IO_SUCCESS)
            return false;
        pace.sent(sent);
        bytes.remove_prefix(sent);
    }
    return true;
}

} // namespace HTTPServer
