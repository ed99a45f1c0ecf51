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

/// A persistent connection's next request must be whole this long after the start of its wait: the connect, or the
/// moment its peer had taken every byte of the answers before. Until that moment the peer is held to the pace of the
/// last answer, as while it was sent.
constexpr std::chrono::milliseconds request_time_limit{20000};

/// The time bounds of a connection: `send_time_limit`, `min_send_rate` and `request_time_limit` unless a server is
/// given others.
struct send_bounds
{
    std::chrono::milliseconds stall = send_time_limit;
    std::uint64_t rate = min_send_rate; ///< bytes a second, above 0
    std::chrono::milliseconds request = request_time_limit;
};

/// How long a connection's peer must have been idle (taking less than `send_pace::active_bytes` at a time) before its
/// handler may be given up for a newcomer: twice the interval at which a waiting handler measures its peer, 2 s with
/// the usual bounds. A reader at the pace, which the kernel finds taking 64 KiB about once a second or more often, is
/// never taken for one that waits.
std::chrono::steady_clock::duration quiet_before_drop(const send_bounds& bounds);

/// The time bounds of a connection's responses, headers and body. By `stall` + n / `rate` after a response's start,
/// its peer has taken n bytes more than it had then, and it never goes `stall` without taking any. What the peer has
/// taken is counted for the connection, across its responses: the bytes that the socket took from the server, less
/// those it still holds unacknowledged. So the bytes of an answer before, still queued when a pipelined one begins,
/// count for the new one as the peer takes them, and a reader at `rate` is never cut off, however many requests it
/// has in flight. While the server waits on the peer, it measures it at least every `measure_interval`, so that the
/// bytes the peer takes count from within that of their coming, not from the end of a long wait.
class send_pace
{
public:
    using clock = std::chrono::steady_clock;

    explicit send_pace(send_bounds bounds = {}) : _bounds(bounds) {}

    /// A new connection, with the bounds it is held to: nothing sent yet.
    void connect(send_bounds bounds);
    /// A response begins at `now`, with `unsent` bytes of the connection still in the socket.
    void begin(std::uint64_t unsent, clock::time_point now = clock::now());
    /// The socket took `bytes` more.
    void sent(std::uint64_t bytes) { _written += bytes; }

    /// Measures the peer with `unsent` bytes in the socket at `now`; the time by which it must take more.
    clock::time_point measure(std::uint64_t unsent, clock::time_point now);
    /// Whether, at the last measure, the peer had taken nothing for `stall` by `now`; past the deadline but not so, it
    /// has fallen behind the rate.
    bool stalled(clock::time_point now) const { return now >= _progress + _bounds.stall; }
    /// A quarter of the stall, and at most a second.
    clock::duration measure_interval() const;

    /// The bytes that the peer took since the response began, at the last measure.
    std::uint64_t taken() const { return _taken - _taken_at_start; }
    clock::time_point start() const { return _start; }
    /// The last measure that found the peer had taken more, or the response's start.
    clock::time_point progress() const { return _progress; }
    /// The last measure that found the peer had taken `active_bytes` or more since the one before that did, or the
    /// response's start: a peer that takes a few bytes now and then, as a kernel's small window lets them through, is
    /// not at work. What the pool looks at when it chooses a connection to give up.
    clock::time_point active() const { return _active; }
    /// A quarter of what the rate asks for in `measure_interval`, 16 KiB with the usual bounds; at least 1.
    std::uint64_t active_bytes() const;
    const send_bounds& bounds() const { return _bounds; }

private:
    clock::time_point pace_deadline() const;

    send_bounds _bounds;
    std::uint64_t _written = 0;        ///< bytes of the connection that the socket took
    std::uint64_t _taken = 0;          ///< of those, the most the peer had acknowledged at a measure
    std::uint64_t _taken_at_start = 0; ///< the same when the response began
    clock::time_point _start{};
    clock::time_point _progress{}; ///< the last measure that found the peer had taken more, or the response's start
    clock::time_point _active{};
    std::uint64_t _taken_when_active = 0;
};

/// Measures the peer of `pace` with `unsent` bytes in the socket at `now`. False when it took nothing for the pace's
/// stall or fell behind its rate (both logged: its connection is to be cut off); else `wait_until` is the time at which
/// it is to be measured again, at the latest.
bool keeps_pace(send_pace& pace, std::uint64_t unsent, send_pace::clock::time_point now,
                send_pace::clock::time_point& wait_until);

/// Sends all of `bytes`, waiting for what the socket does not take at once, within `pace`. False when the connection
/// failed, the peer took nothing for the pace's stall or fell behind its rate (both logged), or `stop` became true.
bool send_all(NetworkIOIface& io, std::string_view bytes, bool more, send_pace& pace,
              const std::atomic<bool>* stop = nullptr);

} // namespace HTTPServer
