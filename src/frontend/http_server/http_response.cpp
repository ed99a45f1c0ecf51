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

std::uint32_t HTTPResponse::SendResponse(std::uint32_t type, NetworkIOIface& io, bool more)
{
    if (!BuildResponseHeader(type))
        return HTTP_FAILURE;
    return send_all(io, _text, more) ? HTTP_SUCCESS : HTTP_FAILURE;
}

void HTTPResponse::Reset()
{
    _headers.clear();
    _text.clear();
}

bool send_all(NetworkIOIface& io, std::string_view bytes, bool more, const std::atomic<bool>* stop)
{
    while (!bytes.empty()) {
        if (stop && *stop)
            return false;
        std::size_t sent = 0;
        const auto deadline = NetworkIOIface::clock::now() + send_time_limit;
        NetworkIOResult result = NETWORK_IO_RETRY;
        while (result == NETWORK_IO_RETRY && !(stop && *stop))
            result = io.SendData(bytes.data(), bytes.size(), sent, deadline, more);
        if (result == NETWORK_IO_TIMED_OUT)
            OZU_ERROR(http_logger(), "HTTP client read nothing for ", send_time_limit.count(),
                      " ms, its connection is closed");
        if (result != NETWORK_IO_SUCCESS)
            return false;
        bytes.remove_prefix(sent);
    }
    return true;
}

} // namespace HTTPServer
