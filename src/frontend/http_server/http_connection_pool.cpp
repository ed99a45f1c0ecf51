/*
 * Lends connection handlers to the server and takes them back through two lists, in use and idle,
 * that own them and share one mutex with the maximum. A new socket goes through the controller,
 * which fetches a handler and passes it the socket; the handler later returns by the controller's
 * callback, which moves it to idle and wakes waiters. With nothing free, a caller can have a quiet
 * connection dropped and then wait for that handler's return.
 */
#include "frontend/http_server/http_connection_pool.h"

#include "foundation/common/csw/logging/logger.h"
#include "frontend/http_server/http_client_connection_handler.h"
#include "frontend/http_server/http_types.h"

#include <algorithm>

namespace HTTPServer {
HTTPConnectionResourcePool::HTTPConnectionResourcePool() = default;

HTTPConnectionResourcePool::~HTTPConnectionResourcePool()
{
    CloseAllResources();
}

std::uint32_t HTTPConnectionResourcePool::FetchResource(HTTPClientConnectionHandler*& handler, bool persistent)
{
    handler = nullptr;
    const std::lock_guard lock(_mutex);
    if (!_idle.empty()) {
        _in_use.push_back(std::move(_idle.front()));
        _idle.pop_front();
    } else if (_in_use.size() < _maximum) {
        // Made only when none is idle: with a maximum of 2 and two in use, the next fetch returns
        // 1. The handler is listed as in use before its pointer is given out, so its return finds
        // it.
        _in_use.push_back(std::make_unique<HTTPClientConnectionHandler>(persistent));
    } else {
        return 1;
    }
    handler = _in_use.back().get();
    return 0;
}

std::uint32_t HTTPConnectionResourcePool::RestoreResource(HTTPClientConnectionHandler* handler)
{
    const std::lock_guard lock(_mutex);
    const auto found =
        std::find_if(_in_use.begin(), _in_use.end(), [&](const auto& held) { return held.get() == handler; });
    if (found == _in_use.end()) {
        OZU_DEBUG(http_logger(), "HTTPConnectionResourcePool: unable to find Resource in useList ", handler);
        return 1;
    }
    _idle.push_back(std::move(*found));
    _in_use.erase(found);
    _restored.notify_all();
    OZU_DEBUG(http_logger(), "HTTPConnectionResourcePool: Restoring Resource from useList to IdleList", handler);
    return 0;
}

void HTTPConnectionResourcePool::CloseAllResources()
{
    // Takes one handler per turn and looks at both lists afresh, since a handler may move to idle
    // between turns. Closing waits for the handler's thread, which may itself need the lock, so
    // the lock is released first.
    for (;;) {
        std::unique_ptr<HTTPClientConnectionHandler> handler;
        bool was_in_use = false;
        {
            const std::lock_guard lock(_mutex);
            if (!_in_use.empty()) {
                handler = std::move(_in_use.back());
                _in_use.pop_back();
                was_in_use = true;
            } else if (!_idle.empty()) {
                handler = std::move(_idle.front());
                _idle.pop_front();
            } else {
                return;
            }
        }
        // Its thread may be waiting for the lock in RestoreResource, which then finds nothing.
        if (handler->CloseConnection() != 0)
            OZU_ERROR(http_logger(), "HTTPConnectionResourcePool: Closed Failed on Resource proceeding with Delete",
                      handler.get());
        OZU_DEBUG(http_logger(),
                  was_in_use ? "HTTPConnectionResourcePool: Deleting Resource from inUseList"
                             : "HTTPConnectionResourcePool: Deleting Resource from IdleList",
                  handler.get());
    }
}

bool HTTPConnectionResourcePool::IsResourceAvailable() const
{
    const std::lock_guard lock(_mutex);
    return Available();
}

bool HTTPConnectionResourcePool::Available() const
{
    // The caller must hold the mutex, which is not recursive.
    return !_idle.empty() || _in_use.size() < _maximum;
}

bool HTTPConnectionResourcePool::MakeRoom(std::size_t wanted)
{
    const std::lock_guard lock(_mutex);
    if (Available())
        return false;
    HTTPClientConnectionHandler* longest = nullptr;
    std::optional<HTTPClientConnectionHandler::clock::time_point> since;
    std::size_t dropping = 0;
    for (const auto& handler : _in_use) {
        if (handler->Dropping()) {
            ++dropping;
            continue;
        }
        const auto waiting = handler->WaitingSince();
        // The earliest start is the longest wait: of 5 s and 9 s after the clock's start, 5 s
        // wins.
        if (waiting && (!since || *waiting < *since)) {
            since = waiting;
            longest = handler.get();
        }
    }
    // With two wanted and one already dropping, one more is dropped; with two dropping, none.
    if (dropping >= wanted)
        return true;
    // The connection may have ended since the scan, so the drop can still fail.
    if (!longest || !longest->DropConnection())
        return dropping > 0;
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(HTTPClientConnectionHandler::clock::now() - *since);
    if (std::uint64_t left_out = 0; _room_lines.take(left_out))
        OZU_INFO(http_logger(),
                 "every HTTP connection handler is in use: the connection that waited longest on its peer, ",
                 waited.count(), " ms, is closed for a new one", left_out_note(left_out));
    return true;
}

bool HTTPConnectionResourcePool::WaitForResource(std::chrono::milliseconds limit)
{
    std::unique_lock lock(_mutex);
    // The lock is released while waiting, or no handler could be restored.
    return _restored.wait_for(lock, limit, [this] { return Available(); });
}

void HTTPConnectionResourcePool::SetMaxResources(std::int32_t maximum)
{
    const std::lock_guard lock(_mutex);
    // Lowering the maximum deletes no handler; it only limits making new ones.
    if (maximum > 0)
        _maximum = static_cast<std::size_t>(maximum);
}

std::uint32_t HTTPClientIfaceController::HandleConnection(int socket, bool persistent)
{
    HTTPClientConnectionHandler* handler = nullptr;
    if (_pool.FetchResource(handler, persistent) == 0 && handler) {
        if (handler->HandleClientConnection(socket, _store, this, _bounds) == 0)
            return 0;
        // A refused socket starts no connection that would bring the handler back, so it is
        // returned here.
        _pool.RestoreResource(handler);
        return 1;
    }
    OZU_ERROR(http_logger(), "Fetch Resource failed for sockFD : ", socket);
    return 1;
}

void HTTPClientIfaceController::RestoreResource(HTTPClientConnectionHandler* handler)
{
    if (handler && _pool.RestoreResource(handler) != 0)
        OZU_ERROR(http_logger(), "RestoreResource failed for resource: ", handler);
}

} // namespace HTTPServer
