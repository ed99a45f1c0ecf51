#pragma once

#include "frontend/http_server/http_types.h"

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace HTTPServer {

class HTTPClientIfaceController;

/// The listening socket of one server instance, the private pipe that wakes its wait for connections, and the room
/// where accepted connections wait for a handler. Listening runs on the thread that starts the server, the wait on the
/// server thread, `SendInterrupt` on the stopping thread.
///
/// The server thread accepts every connection as it comes, whatever the pool holds, so that the kernel's queue (as long
/// as the pool) does not fill while the pool is full and drop a player's connect, which its TCP sends again only a
/// second later. A connection that no handler
/// can take yet waits in the room, watched by the server thread's one poll: once it has sent bytes it gets a handler
/// as soon as one is free, the pool making room if none is; one whose peer closes is closed at once; one that sends
/// nothing within `HTTPClientConnectionHandler::request_time_limit` of its accept is closed; and when the room is full,
/// the one that has waited longest without sending anything is closed for the newcomer. With the room full of
/// connections that have sent a request, the next ones wait in the kernel's queue until a handler takes one.
class HTTPServerConnectionHandler
{
public:
    /// The most connections that the room holds, whatever the backlog: the largest pool that the settings allow.
    static constexpr std::size_t waiting_room_limit = 256;
    /// The longest the server thread waits for a handler that it told to drop its connection, or before it looks again
    /// for one when every handler is at work.
    static constexpr std::chrono::milliseconds full_pool_retry{200};

    ~HTTPServerConnectionHandler();

    /// 0 when `address` (an IPv4 text) and `port` listen and the pipe exists; 1 otherwise, with nothing left open and,
    /// when `log_failure`, a log line. The room holds as many connections as `backlog` (the pool's size), at most
    /// `waiting_room_limit`: a full pool and a full room then cost twice the pool's descriptors.
    std::uint32_t StartListening(const std::string& address, std::uint32_t port, std::uint32_t backlog,
                                 bool log_failure = true);

    /// Server thread: accepts what the listening socket holds into the room and watches the room, until a connection
    /// there has sent bytes and a handler is free for it, or the interrupt arrives. 0: a connection for a handler in
    /// `socket`, or interrupted with `socket` untouched; 1: the wait failed for good; 2: try again.
    std::uint32_t WaitForConnections(int& socket, HTTPClientIfaceController& clients);

    /// Closes every connection that waits in the room. Only when the server thread no longer waits.
    void CloseWaiting();
    /// Closes the listening socket, the pipe and the room. Only when the server thread no longer waits.
    std::uint32_t CloseConnection();
    /// 1 for a descriptor below 1.
    std::uint32_t CloseSocket(int socket);
    /// Wakes the wait for good; true when the pipe took it, else the listening socket is shut down instead.
    bool SendInterrupt();

private:
    using clock = std::chrono::steady_clock;

    struct waiting
    {
        int socket;
        clock::time_point accepted;
        bool asked = false; ///< it has sent bytes: it is for the next free handler
    };

    /// Accepts what the listening socket holds, while the room has space or a connection that has sent nothing to close
    /// for the newcomer. False when the accept failed for good; a passing failure pauses accepting for
    /// `full_pool_retry`.
    bool AcceptAll();
    /// Reads the room's part of the poll, `watched[i]` for the connection at `i`: marks those that have sent bytes,
    /// and closes those whose peers have closed or whose time in the room has run out.
    void Watch(const pollfd* watched);
    /// Looks at the connection in the room at `index` without waiting: marks it once it has sent bytes, and closes it
    /// when its peer has closed, returning false then.
    bool Look(std::size_t index);
    /// The connection that has waited longest without sending anything, looking at each again and closing those whose
    /// peers have closed; none when every one has sent bytes.
    std::optional<std::size_t> Silent();
    /// Closes the connection in the room at `index`. One given up for `why` is reset, and `why` logged within the
    /// budget.
    void CloseWaitingAt(std::size_t index, const char* why = nullptr);
    /// How many connections in the room have sent bytes and wait for a handler.
    std::size_t Asking() const;

    int _listening = -1;
    int _read_interrupt = -1;
    int _write_interrupt = -1;
    std::atomic<bool> _closing{false};

    // The server thread's alone, but between its runs.
    std::deque<waiting> _room; ///< in the order accepted
    std::size_t _room_size = 1;
    std::vector<pollfd> _watched;
    clock::time_point _accept_paused_until{}; ///< after an accept that failed for a moment
    line_budget _room_lines{4};
};

} // namespace HTTPServer
