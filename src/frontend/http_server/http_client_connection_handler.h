#pragma once

#include "frontend/http_server/http_request.h"
#include "frontend/http_server/http_response.h"
#include "frontend/http_server/network_io.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class iDDFInterface;

namespace HTTPServer {

class iHTTPClientControlCallback;
struct http_response_record;

/// Serves one accepted connection at a time on a thread of its own, which it keeps for the next connection. GET and
/// HEAD read from the store by the exact URL; DELETE asks the store, for a peer on this device only.
///
/// A persistent handler keeps the connection for the next request, unless the client asked to close it; any handler
/// closes it when a body cannot be sent whole, or the client's request is malformed. A connection whose request is not
/// whole within `request_time_limit` of the start of its wait (the first byte included), whose peer takes nothing of a
/// response for `send_time_limit`, or whose peer takes a response more slowly than `min_send_rate` once it has gone
/// on for `send_time_limit`, is closed (`send_pace`: what the peer took is counted for the connection, so that the
/// bytes of an answer still queued when the next begins count for the next as they are taken). The wait for the next
/// request begins once the peer has taken every byte of the answers before, which the socket may hold for long after
/// the server handed them over; until then the peer is held to the last answer's pace.
class HTTPClientConnectionHandler
{
public:
    using clock = std::chrono::steady_clock;

    /// Bytes read from a file and sent at a time.
    static constexpr std::size_t chunk_size = 64 * 1024;
    /// A connection whose request is still incomplete this long after its wait began is closed: after its handover to
    /// the handler, or once its peer has taken the responses before. The server's room gives a connection as long for
    /// its first byte.
    static constexpr std::chrono::milliseconds request_time_limit = HTTPServer::request_time_limit;

    explicit HTTPClientConnectionHandler(bool persistent);
    /// Stops the thread first, as `CloseConnection` does.
    ~HTTPClientConnectionHandler();

    /// Accept thread: takes the socket, which the handler then closes. 0 accepted, 1 refused (the socket stays the
    /// caller's). `store` and `callback` must outlive the handler. The connection's responses are held to `bounds`.
    std::uint32_t HandleClientConnection(int socket, iDDFInterface* store, iHTTPClientControlCallback* callback,
                                         send_bounds bounds = {});

    /// Any other thread: ends the connection (a blocked send or receive returns) and waits for the thread. 0 done.
    std::uint32_t CloseConnection();

    /// Any thread: since when the connection in hand has waited on its peer (for a request, or for room to send) with
    /// its peer idle, from the last time it found the peer at work (`send_pace::active`), or for a request not yet
    /// whole from the start of the wait for it, whatever bytes of it came since; none while the handler works
    /// on its own, has no connection, or was told to drop it, and none while the peer has taken `active_bytes` since
    /// the wait began or has been idle for less than `quiet_before_drop`: a reader at the pace is never one that waits.
    /// Asks the socket, under the handler's lock.
    std::optional<clock::time_point> WaitingSince();
    /// Any thread: ends the connection in hand as if the peer had gone, without waiting; the handler then goes back to
    /// its pool. False when it has none, or was told already.
    bool DropConnection();
    /// Any thread: whether it was told to drop its connection and has not had another since: while it is still in use,
    /// it is on its way back to its pool.
    bool Dropping();

    HTTPClientConnectionHandler(const HTTPClientConnectionHandler&) = delete;
    HTTPClientConnectionHandler& operator=(const HTTPClientConnectionHandler&) = delete;

private:
    void ClientConnectionThread();
    void ServeConnection(int socket);
    /// The time by which the next request must be whole, or at which to look again. While `taking`, the peer still has
    /// bytes of the answers before in the socket and is held to their pace; once it has taken them all, `taking` ends
    /// and `wait_start` is that moment as near as the handler knows it, whenever it comes to look: the later of the
    /// last look that found bytes held and the send that handed over the last byte. None when the peer fell behind the
    /// pace: the connection is cut off.
    std::optional<clock::time_point> NextRequestDeadline(clock::time_point& wait_start, bool& taking);
    /// Answers the request in hand; false when the connection must close.
    bool HandleHTTPRequest(int socket);
    /// The log record of the request in hand, before it is answered.
    http_response_record RecordOfRequest(int socket) const;
    /// Answers "400 Bad Request" to a request whose body cannot be told from what follows it; the connection then
    /// closes.
    void RefuseRequest(int socket);
    bool HandleGetOrHead(int socket, http_response_record& record);
    bool HandleDelete(int socket, http_response_record& record);
    /// Whether the connection stays open after this response: a persistent handler, and a client that did not ask to
    /// close it.
    bool KeepsConnection() const;
    /// An empty response; a 416 names the size of the body in `content_range` ("bytes */size").
    bool SendHTTPErrorResponse(std::uint32_t type, http_response_record& record, const std::string& content_range = {});
    /// Sends the status line and headers for the record's response type and logs the response, sent or not; false
    /// when they could not be sent.
    bool Send(http_response_record& record, bool body_follows = false);
    /// `sent` counts the body's bytes that went out.
    bool SendBody(std::uint64_t first, std::uint64_t length, std::uint64_t& sent);
    void SetResponseHeaders(HTTPMethod method, std::uint64_t size, const std::string& content_type, std::uint64_t first,
                            std::uint64_t last);
    void CloseFile();
    void Log(http_response_record& record);

    const bool _persistent;
    iDDFInterface* _store = nullptr;
    iHTTPClientControlCallback* _callback = nullptr;

    std::mutex _mutex; // guards the five below; a leaf
    std::condition_variable _wake;
    int _socket = -1;
    send_bounds _bounds;
    bool _stop = false;
    bool _has_connection = false;
    bool _dropped = false; ///< the connection in hand, or the last one, was ended from outside

    std::atomic<bool> _stopping{false};
    int _interrupt[2] = {-1, -1}; ///< a private pipe: a byte written ends every wait of the connection
    std::thread _thread;

    // The connection thread's alone.
    NetworkIOIface _io;
    HTTPRequest _request;
    HTTPResponse _response;
    std::vector<char> _buffer;
    send_pace _pace; ///< of the connection, and of the response in hand from its first byte
    std::uint64_t _file = 0;
    bool _unsent = false; ///< the connection ends with bytes its peer never took: they are dropped, not sent on
};

} // namespace HTTPServer
