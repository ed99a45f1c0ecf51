#pragma once

#include "frontend/http_server/http_types.h"

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace HTTPServer {

class NetworkIOIface;

/// The status line and headers of one response, on the connection's thread.
class HTTPResponse
{
public:
    static constexpr std::size_t max_headers = 50;
    static constexpr std::size_t max_text = 2048;

    /// Adds a header, or replaces the value of one with the same key (compared with its case), which keeps its place.
    /// Refuses an empty key, a text longer than `max_text`, a 51st header, and a key or value with CR or LF.
    bool SetHeader(std::string_view key, std::string_view value);

    /// "HTTP/1.0", the status and the headers in order; false for a type without a status line.
    bool BuildResponseHeader(std::uint32_t type);
    const std::string& text() const { return _text; }

    /// Builds and sends the whole text: 0 sent, 1 failure. `more` keeps the last piece back for the body that follows.
    std::uint32_t SendResponse(std::uint32_t type, NetworkIOIface& io, bool more = false);

    void Reset();

private:
    std::vector<std::pair<std::string, std::string>> _headers;
    std::string _text;
};

/// A peer that takes none of the bytes sent to it for this long is given up.
constexpr std::chrono::milliseconds send_time_limit{20000};

/// Sends all of `bytes`, waiting for what the socket does not take at once, up to `send_time_limit` at a time. False
/// when the connection failed, the peer took nothing within the limit (logged), or `stop` became true.
bool send_all(NetworkIOIface& io, std::string_view bytes, bool more, const std::atomic<bool>* stop = nullptr);

} // namespace HTTPServer
