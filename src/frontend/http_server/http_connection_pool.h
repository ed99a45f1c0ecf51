#pragma once

#include "frontend/http_server/http_client_control.h"
#include "frontend/http_server/http_response.h"
#include "frontend/http_server/http_types.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class iDDFInterface;

namespace HTTPServer {

/// At most `maximum` connection handlers, made on demand and reused, the one idle longest first. Only the server
/// thread fetches; handlers come back from their own threads.
///
/// When every handler is in use and a client waits, the connection that has waited on its peer longest makes room, so
/// that peers that send nothing, or read nothing, cannot keep others out. Lock order: the pool's, then a handler's.
class HTTPConnectionResourcePool
{
public:
    HTTPConnectionResourcePool();
    ~HTTPConnectionResourcePool();

    /// 0 with a handler, 1 when none is free.
    std::uint32_t FetchResource(HTTPClientConnectionHandler*& handler, bool persistent);
    /// 0 when the handler moved from in use to idle, 1 when it was not in use.
    std::uint32_t RestoreResource(HTTPClientConnectionHandler* handler);
    /// Stops and deletes every handler; waits for their threads, never under the pool's lock.
    void CloseAllResources();
    bool IsResourceAvailable() const;
    /// Ignores a value below 1.
    void SetMaxResources(std::int32_t maximum);

    /// With every handler in use, for `wanted` clients that wait: tells the one whose connection has waited on its peer
    /// longest to drop it, and returns true; true too, dropping none, while as many handlers told before are still
    /// ending their connections, so that a handler slow to come back costs no other peer its connection. False when a
    /// handler is free, or none waits on a quiet peer (each works on a request, or serves a peer that takes what it
    /// is sent): the client then waits for a handler to come free.
    bool MakeRoom(std::size_t wanted = 1);
    /// Waits up to `limit` until a handler is free; true when one is.
    bool WaitForResource(std::chrono::milliseconds limit);

private:
    bool Available() const;

    mutable std::mutex _mutex; // then a handler's
    std::condition_variable _restored;
    std::size_t _maximum = 2;
    std::vector<std::unique_ptr<HTTPClientConnectionHandler>> _in_use;
    std::deque<std::unique_ptr<HTTPClientConnectionHandler>> _idle;
    line_budget _room_lines{4}; ///< of the line for each connection closed to make room
};

/// The pool's front for the server thread, and the callback through which handlers come back.
class HTTPClientIfaceController : public iHTTPClientControlCallback
{
public:
    /// `store` is not owned and must outlive the controller.
    explicit HTTPClientIfaceController(iDDFInterface* store) : _store(store) {}

    /// 0 when a handler took the socket; otherwise the socket stays the caller's.
    std::uint32_t HandleConnection(int socket, bool persistent);
    bool IsResourceAvailable() const { return _pool.IsResourceAvailable(); }
    bool MakeRoom(std::size_t wanted = 1) { return _pool.MakeRoom(wanted); }
    bool WaitForResource(std::chrono::milliseconds limit) { return _pool.WaitForResource(limit); }
    void CloseAllConnections() { _pool.CloseAllResources(); }
    void SetMaxConnections(std::int32_t maximum) { _pool.SetMaxResources(maximum); }
    /// The time bounds of the connections handed over from now on. On the server thread, or before it runs.
    void SetSendBounds(send_bounds bounds) { _bounds = bounds; }

    void RestoreResource(HTTPClientConnectionHandler* handler) override;

private:
    HTTPConnectionResourcePool _pool;
    iDDFInterface* const _store;
    send_bounds _bounds;
};

} // namespace HTTPServer
