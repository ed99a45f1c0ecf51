#pragma once

#include "frontend/http_server/http_types.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace HTTPServer {

class NetworkIOIface;
class send_pace;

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

    /// Builds and sends the whole text within `pace`: 0 sent, 1 failure. `more` keeps the last piece back for the body
    /// that follows.
    std::uint32_t SendResponse(std::uint32_t type, NetworkIOIface& io, send_pace& pace, bool more = false);

    void Reset();

private:
    std::vector<std::pair<std::string, std::string>> _headers;
    std::string _text;
};

/// A peer that takes none of the bytes sent to it for this long is given up.
constexpr std::chrono::milliseconds send_time_limit{20000};
/// Once a response has gone on for `send_time_limit`, its peer must have taken this many bytes for each second past
/// those first ones at least: a reader that takes a little now and then cannot keep its connection for as long as the
/// body lasts. A player that reads what it asked for is far faster.
constexpr std::uint64_t min_send_rate = 64 * 1024;

/// The time bound of one response, headers and body: by `send_time_limit` + n / `min_send_rate` after its start, its
/// peer has acknowledged n bytes or more. What the kernel holds unacknowledged does not count.
class send_pace
{
public:
    using clock = std::chrono::steady_clock;

    explicit send_pace(clock::time_point start = clock::now()) : _start(start) {}

    /// The time by which the peer must have taken more than it has now, with `unsent` of the bytes sent still in
    /// the socket.
    clock::time_point deadline(std::uint64_t unsent) const;
    void sent(std::uint64_t bytes) { _sent += bytes; }
    /// The bytes that the socket took and the peer acknowledged.
    std::uint64_t taken(std::uint64_t unsent) const { return _sent - std::min(unsent, _sent); }
    clock::time_point start() const { return _start; }

private:
    clock::time_point _start;
    std::uint64_t _sent = 0;
};

/// Sends all of `bytes`, waiting for what the socket does not take at once, up to `send_time_limit` at a time and
/// within `pace`. False when the connection failed, the peer took nothing within the limit or fell behind the pace
/// (both logged), or `stop` became true.
bool send_all(NetworkIOIface& io, std::string_view bytes, bool more, send_pace& pace,
              const std::atomic<bool>* stop = nullptr);

} // namespace HTTPServer
