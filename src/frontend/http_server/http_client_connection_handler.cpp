/*
 * Serves one client socket at a time on a thread of its own, answering GET and HEAD with files
 * from a store and DELETE for peers on this device. HandleClientConnection hands over a socket
 * under _mutex and wakes the thread, ServeConnection loops over requests and answers, and the
 * thread then closes the socket and gives the handler back through RestoreResource. Other threads
 * can look for a stalled peer with WaitingSince, end its connection with DropConnection or stop
 * the thread with CloseConnection. They merely shut the socket down, so its descriptor cannot be
 * reused while the connection thread still works with it.
 */
#include "frontend/http_server/http_client_connection_handler.h"

#include "control/modem_link/interface/coordinated_time_service.h"
#include "foundation/common/csw/logging/log_events.h"
#include "foundation/common/csw/logging/logger.h"
#include "frontend/http_server/http_client_control.h"
#include "frontend/http_server/http_response_log_event.h"
#include "frontend/http_server/http_types.h"
#include "frontend/http_server/interface/iDDFInterface.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <system_error>

namespace HTTPServer {
namespace {

/// A peer on this device: the loopback, or the connection's own local address.
bool is_local_peer(int socket)
{
    sockaddr_in peer{};
    sockaddr_in local{};
    socklen_t peer_length = sizeof peer;
    socklen_t local_length = sizeof local;
    // When either call fails or the peer is not IPv4, the peer counts as remote, so in doubt a
    // DELETE is refused.
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0 ||
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &local_length) != 0 || peer.sin_family != AF_INET)
        return false;
    // In host order the top byte is the first number of the dotted form, so the whole 127 block
    // counts as loopback.
    const std::uint32_t address = ntohl(peer.sin_addr.s_addr);
    return (address >> 24) == 127 || peer.sin_addr.s_addr == local.sin_addr.s_addr;
}

std::string content_type_of(const std::string& url, const DDFFileInfo& info)
{
    // For playlists and manifests the ending of the URL decides, whatever type the store reports.
    if (EndsWith(url, ".mpd"))
        return "application/dash+xml";
    if (EndsWith(url, ".m3u8") || EndsWith(url, ".m3u"))
        return "application/vnd.apple.mpegurl";
    // The type sits in a fixed array and may fill it without a terminating zero, so the length is
    // bounded by the array.
    return std::string(info.content_type, ::strnlen(info.content_type, sizeof info.content_type));
}

} // namespace

HTTPClientConnectionHandler::HTTPClientConnectionHandler(bool persistent) : _persistent(persistent)
{
    OZU_DEBUG(http_logger(), "HTTPClientConnectionHandler::HTTPClientConnectionHandler Function: Mutex initalized ",
              static_cast<const void*>(&_mutex));
}

HTTPClientConnectionHandler::~HTTPClientConnectionHandler()
{
    // The pool stops the thread first; a handler that nobody stopped is stopped here.
    if (_thread.joinable())
        CloseConnection();
    // The pipe is closed after the join, because the connection thread has its read end in use
    // through _io until then.
    for (const int end : _interrupt)
        if (end >= 0)
            ::close(end);
    OZU_DEBUG(http_logger(), "HTTPClientConnectionHandler::~HTTPClientConnectionHandler Function: Mutex destroyed ");
}

// On success the socket belongs to the connection thread, which closes it; on HTTP_FAILURE it is
// left open for the caller. The handler holds a single socket, so it has to be free of a
// connection when this is called.
std::uint32_t HTTPClientConnectionHandler::HandleClientConnection(int socket, iDDFInterface* store,
                                                                  iHTTPClientControlCallback* callback,
                                                                  send_bounds bounds)
{
    if (!store || !callback || socket < 1) {
        OZU_ERROR(http_logger(), "HandleClientConnection: InValid sockFD or ClientCallBk ptr :", socket);
        return HTTP_FAILURE;
    }
    // The thread and its pipe are made for the first connection and kept for the later ones.
    if (!_thread.joinable()) {
        if (::pipe2(_interrupt, O_CLOEXEC) != 0) {
            OZU_ERROR(http_logger(), " couldn't create interrupt socket for closing  ");
            OZU_ERROR(http_logger(), "couldn't create Interrupt socket ");
            return HTTP_FAILURE;
        }
        OZU_DEBUG(http_logger(), " created a interrupt socket for closing  ");
        _store = store;
        _callback = callback;
        try {
            _thread = std::thread(&HTTPClientConnectionHandler::ClientConnectionThread, this);
        } catch (const std::system_error&) {
            // Threads ran short: the connection is refused, and a later one tries again.
            OZU_ERROR(http_logger(), "couldn't create the connection thread for sockFD : ", socket);
            for (int& end : _interrupt) {
                ::close(end);
                // Marks the ends as closed, so that the destructor does not close descriptors that
                // may by then belong to something else.
                end = -1;
            }
            return HTTP_FAILURE;
        }
        OZU_DEBUG(http_logger(), "HTTPClientConnectionHandler::HandleClientConnection Thread created ");
    } else {
        // A handler that is used again comes this way too: its thread is waiting in _wake for the
        // next connection.
        OZU_ERROR(http_logger(), "HandleClientConnection:ClientConnectionThread already running");
    }
    // The thread wakes on _has_connection and then copies the socket and bounds, so all of them
    // change under one lock.
    const std::lock_guard lock(_mutex);
    _store = store;
    _callback = callback;
    _socket = socket;
    _bounds = bounds;
    _has_connection = true;
    _dropped = false;
    _wake.notify_one();
    return HTTP_SUCCESS;
}

std::optional<HTTPClientConnectionHandler::clock::time_point> HTTPClientConnectionHandler::WaitingSince()
{
    // Under the lock, so that the socket asked is the connection's own and still open.
    const std::lock_guard lock(_mutex);
    if (!_has_connection || _dropped || _socket < 0)
        return std::nullopt;
    const auto since = _io.waiting_since();
    if (!since)
        return std::nullopt;
    // A peer that has taken as much since this wait began is at work, however long ago the handler last measured it.
    const std::uint64_t unsent = NetworkIOIface::unsent_of(_socket);
    // With 100000 bytes unsent when the wait began and 40000 now, the peer has taken 60000, and it
    // counts as active if active_bytes is no more than that. The first test keeps the unsigned
    // subtraction from wrapping when more has been queued since.
    if (unsent < _io.unsent_at_wait() && _io.unsent_at_wait() - unsent >= send_pace(_bounds).active_bytes())
        return std::nullopt;
    // A wait is reported only once it has lasted the quiet period, so a short pause does not make
    // a connection a candidate.
    if (clock::now() - *since < quiet_before_drop(_bounds))
        return std::nullopt;
    return since;
}

// Ends the connection but not the thread, which goes on to wait for the next one. The result is
// true for the call that did it; a repeated call, or one without a connection, gets false.
bool HTTPClientConnectionHandler::DropConnection()
{
    const std::lock_guard lock(_mutex);
    if (!_has_connection || _dropped || _socket < 0)
        return false;
    _dropped = true;
    // As at a stop: only the connection thread closes the socket, and shutting it down wakes its wait.
    ::shutdown(_socket, SHUT_RDWR);
    return true;
}

bool HTTPClientConnectionHandler::Dropping()
{
    const std::lock_guard lock(_mutex);
    // Until its next connection: a handler that has let its connection go but is not yet back in its pool counts.
    return _dropped;
}

std::uint32_t HTTPClientConnectionHandler::CloseConnection()
{
    OZU_DEBUG(http_logger(), "HTTPClientConnectionHandler::CloseConnection()");
    {
        // The lock is released before the join below: the thread needs it to close its socket and
        // could not finish while this call held it.
        const std::lock_guard lock(_mutex);
        _stop = true;
        // _stop is read under the lock by the thread's main loop; _stopping is the flag that the
        // serving code looks at between steps without taking the lock.
        _stopping = true;
        _io.SetShutdown();
        // Only the connection thread closes the socket; shutting it down wakes a blocked send or receive.
        if (_socket >= 0)
            ::shutdown(_socket, SHUT_RDWR);
        // The byte makes the pipe's read end readable, which ServeConnection gave to _io along
        // with the socket.
        if (_interrupt[1] >= 0) {
            const char wake = 0;
            if (const ssize_t written = ::write(_interrupt[1], &wake, 1); written != 1)
                OZU_ERROR(http_logger(), " Shutdown message is not send to interrupt socket :  ", written);
        }
        // An idle thread has no socket to be woken through and sleeps in _wake instead.
        _wake.notify_one();
    }
    if (!_thread.joinable()) {
        OZU_ERROR(http_logger(), "CloseConnection, Thread already exited :");
        return HTTP_SUCCESS;
    }
    // A thread cannot join itself, which is what a call from within the RestoreResource callback
    // would ask for. HTTP_FAILURE then means that the thread is still running on return.
    if (_thread.get_id() == std::this_thread::get_id()) {
        OZU_ERROR(http_logger(), "CloseConnection, error exiting the Thread:");
        _thread.detach();
        return HTTP_FAILURE;
    }
    _thread.join();
    return HTTP_SUCCESS;
}

void HTTPClientConnectionHandler::ClientConnectionThread()
{
    OZU_DEBUG(http_logger(), "ClientConnection Thread Running");
    for (;;) {
        int socket = -1;
        send_bounds bounds;
        {
            std::unique_lock lock(_mutex);
            if (!_stop && !_has_connection)
                OZU_DEBUG(http_logger(),
                          "ClientConnection :No Client Connection to serve...waiting for new Connection");
            // The condition is tested before sleeping, so a connection or a stop announced before
            // the thread got here is not missed.
            _wake.wait(lock, [this] { return _stop || _has_connection; });
            // A connection handed over just before the stop is still closed below, unserved.
            if (_stop && !_has_connection)
                break;
            // Copied under the lock and served without it, so that WaitingSince, DropConnection
            // and CloseConnection can get in while a connection is served.
            socket = _socket;
            bounds = _bounds;
        }
        OZU_DEBUG(http_logger(), "ClientConnection :Initializing Client Connection on sockFd", socket);
        _pace.connect(bounds);
        ServeConnection(socket);
        // Whatever the connection left behind, such as a request received in part, is cleared
        // before the next one can arrive.
        CloseFile();
        _request.Release();
        _response.Reset();
        _io.reset();
        bool stop = false;
        {
            const std::lock_guard lock(_mutex);
            // An ordinary end skips this, so the kernel can still deliver the last bytes of an
            // answer after the close.
            if (_unsent || _dropped) {
                // What the peer never read is dropped with a reset rather than kept for it by the kernel.
                const linger hard{1, 0};
                ::setsockopt(_socket, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            }
            ::close(_socket);
            // Set under the same lock as the close, so that a later DropConnection or
            // CloseConnection does not shut down a descriptor that has been given to another
            // connection.
            _socket = -1;
            _has_connection = false;
            _unsent = false;
            stop = _stop;
        }
        if (stop)
            break;
        // Has to come last and without the lock: from here on the handler may be given a new
        // connection, and HandleClientConnection takes _mutex. A stopped handler is not given
        // back.
        _callback->RestoreResource(this);
    }
    OZU_DEBUG(http_logger(), "HTTP Client Connection Exiting...");
}

void HTTPClientConnectionHandler::ServeConnection(int socket)
{
    if (!_io.Initialize(socket, _interrupt[0])) {
        OZU_DEBUG(http_logger(), "HTTPStack Initialization failed...Exiting");
        return;
    }
    // Small writes go out at once instead of being held until the peer acknowledges earlier data.
    const int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto wait_start = clock::now();
    bool taking = false; // the peer has yet to take bytes of the answers before
    while (!_stopping) {
        const auto deadline = NextRequestDeadline(wait_start, taking);
        // No deadline means that the peer takes the earlier answers too slowly. Setting _unsent
        // makes the close a reset, which discards what is still queued.
        if (!deadline) {
            _unsent = true;
            return;
        }
        // Until the request is whole, the peer is waited on from the start of this wait, not from its last byte: one
        // that sends a byte now and then makes no progress that counts, and is given up for a newcomer as an idle one.
        if (!taking)
            _io.count_wait_from(wait_start);
        const std::uint32_t received = _request.ProcessRequest(_io, *deadline);
        // From here the server is the one at work, so the peer must not appear in WaitingSince
        // while its answer is prepared.
        if (received == HTTP_SUCCESS)
            _io.count_wait_from(std::nullopt);
        // While answers are still being taken, the deadline was just the time for the next
        // measurement, so running into it is no failure. Otherwise wait_start stays as it was, and
        // another attempt does not give the peer more time.
        if (received == HTTP_TRY_AGAIN || (received == HTTP_TIMED_OUT && taking))
            continue;
        if (received == HTTP_TIMED_OUT) {
            OZU_INFO(http_logger(), "HTTP client sent no whole request within ", _pace.bounds().request.count(),
                     " ms, its connection is closed");
            return;
        }
        if (received != HTTP_SUCCESS) {
            OZU_DEBUG(http_logger(), "Failed to receive Request from Client");
            // A refused request is answered before the connection ends; after other failures it is
            // closed without an answer.
            if (_request.refused())
                RefuseRequest(socket);
            return;
        }
        const bool keep = HandleHTTPRequest(socket);
        _request.ClearRequest();
        _response.Reset();
        if (!keep || _stopping) {
            OZU_DEBUG(http_logger(), "Connection is not persistent or Stop Issued from server");
            return;
        }
        // The answer may still lie in the kernel's send buffer, so the time for the next request
        // does not start until the peer has taken it.
        taking = true;
    }
}

std::optional<HTTPClientConnectionHandler::clock::time_point>
HTTPClientConnectionHandler::NextRequestDeadline(clock::time_point& wait_start, bool& taking)
{
    // Two kinds of deadline come from here. While the peer still holds back bytes, it is the time
    // of the next pace measurement; after that, it is the end of the time allowed for a whole
    // request.
    if (taking) {
        const auto now = clock::now();
        const std::uint64_t unsent = _io.Unsent();
        if (unsent > 0) {
            clock::time_point measure_again;
            // A peer that has fallen behind gets no further deadline, which makes the caller end
            // the connection.
            if (!keeps_pace(_pace, unsent, now, measure_again))
                return std::nullopt;
            _io.count_wait_from(_pace.active());
            wait_start = now; // the peer still held bytes at this look
            return measure_again;
        }
        // The peer took the last byte after the last look that found it holding some, and after the send that handed
        // it over: the wait counts from the later of the two, not from this look, which a busy machine may delay past
        // a later peer's whole exchange, making the peer that waited longest seem the newer.
        taking = false;
        wait_start = std::max(wait_start, _io.last_sent());
        _io.count_wait_from(std::nullopt);
    }
    // With a request bound of 5 seconds and the last send at second 12, the deadline is second 17,
    // even if this look took place at second 13.
    return wait_start + _pace.bounds().request;
}

// The result tells ServeConnection whether the connection may carry another request.
bool HTTPClientConnectionHandler::HandleHTTPRequest(int socket)
{
    http_response_record record = RecordOfRequest(socket);
    OZU_DEBUG(http_logger(), "Requested URI: ", excerpt(record.url));

    switch (_request.GetRequestMethod()) {
    case HTTP_DELETE:
        return HandleDelete(socket, record);
    case HTTP_GET:
    case HTTP_HEAD:
        return HandleGetOrHead(socket, record);
    default:
        // Other methods get no response here; the connection simply ends.
        return false;
    }
}

http_response_record HTTPClientConnectionHandler::RecordOfRequest(int socket) const
{
    http_response_record record;
    record.client = ClientAddressMap::instance().GetClientAddress(socket);
    record.received = _request.GetRequestReceivedTime();
    record.url = _request.GetRequestURL();
    record.version = _request.GetHTTPVersion();
    record.request_type = _request.GetRequestType();
    record.range_text = _request.GetRangeHeader();
    return record;
}

void HTTPClientConnectionHandler::RefuseRequest(int socket)
{
    http_response_record record = RecordOfRequest(socket);
    // The result can be ignored, as the caller ends the connection in either case.
    SendHTTPErrorResponse(HTTP_RESPONSE_BAD_REQUEST, record);
}

bool HTTPClientConnectionHandler::HandleDelete(int socket, http_response_record& record)
{
    // A remote peer gets the same response type as a deletion that the store could not carry out.
    if (!is_local_peer(socket)) {
        OZU_ERROR(http_logger(),
                  "[HTTPREQUEST] [DELETE] refused for a peer that is not on this device: ", record.client.to_string());
        return SendHTTPErrorResponse(HTTP_RESPONSE_DELETE_FAILED, record);
    }
    if (_store->DDF_deleteFile(record.url) != 1) {
        OZU_ERROR(http_logger(),
                  "[HTTPREQUEST] [DELETE] handleHTTPDeleteRequest() DDF_deleteFile failed  problem in "
                  "deleting the file ",
                  excerpt(record.url));
        OZU_ERROR(http_logger(), "Deletion failed, setting response to HTTP_RESPONSE_DELETE_FAILED");
        OZU_DEBUG(http_logger(), "[HTTPREQUEST] [DELETE] Response code is  ",
                  GetResponseText(HTTP_RESPONSE_DELETE_FAILED));
        return SendHTTPErrorResponse(HTTP_RESPONSE_DELETE_FAILED, record);
    }
    OZU_DEBUG(http_logger(), "[HTTPREQUEST] [DELETE] handleHTTPDeleteRequest() File deleted ", excerpt(record.url));
    OZU_DEBUG(http_logger(), "[HTTPREQUEST] [DELETE] Response code is  ",
              GetResponseText(HTTP_RESPONSE_DELETE_SUCCESS));
    record.response_type = HTTP_RESPONSE_DELETE_SUCCESS;
    return Send(record) && _request.IsKeepAlive();
}

bool HTTPClientConnectionHandler::KeepsConnection() const
{
    // The handler has to be set up for persistent connections and the request has to allow it;
    // either one alone leads to a close.
    return _persistent && _request.IsKeepAlive();
}

bool HTTPClientConnectionHandler::HandleGetOrHead(int socket, http_response_record& record)
{
    (void)socket;
    const bool head = _request.GetRequestMethod() == HTTP_HEAD;
    if (_store->DDF_fopen(record.url.c_str(), &_file) != 1 || _file == 0) {
        // A _file of 0 means that no file is open. It is reset because a failed open may have left
        // another value, which CloseFile would then try to close.
        _file = 0;
        return SendHTTPErrorResponse(HTTP_RESPONSE_FILE_NOT_FOUND, record);
    }
    // The size comes from the open file, so that a file replaced meanwhile cannot change what is announced.
    std::uint64_t size = 0;
    // An empty file is answered as not found, so the range arithmetic below can count on a size of
    // at least 1.
    if (_store->DDF_ioctl(_file, DDF_IOCTL_FILE_SIZE, &size) != 1 || size == 0) {
        OZU_DEBUG(http_logger(), "Invalid Content Length for FileDescriptor ,returning File Not Found");
        return SendHTTPErrorResponse(HTTP_RESPONSE_FILE_NOT_FOUND, record);
    }
    DDFFileInfo info;
    // A failure here is logged and does not stop the response, since the size is already known
    // from the open file.
    if (_store->DDF_getFileInfo(record.url.c_str(), &info) != 1)
        OZU_ERROR(http_logger(), "Error in accessing th stats of file in HTTP server  ", excerpt(record.url));
    const std::string content_type = content_type_of(record.url, info);
    OZU_DEBUG(http_logger(), "content type  :", content_type, " file size ", size);

    if (head) {
        OZU_DEBUG(http_logger(), "[HTTPREQUEST] [HEAD] content length to be sent ", size);
        // A HEAD announces the size of the whole file whatever range was asked for, and the two
        // zero offsets are not used.
        SetResponseHeaders(HTTP_HEAD, size, content_type, 0, 0);
        record.response_type = HTTP_RESPONSE_OK;
        record.content_length = size;
        OZU_DEBUG(http_logger(), "[HTTPREQUEST] [HEAD] HTTP HEAD Request Completed");
        OZU_DEBUG(http_logger(), "[HTTPREQUEST] [HEAD] Response code is  ", GetResponseText(HTTP_RESPONSE_OK));
        CloseFile();
        const bool sent = Send(record);
        if (sent)
            OZU_DEBUG(http_logger(), "[HTTPREQUEST] [HEAD] resetting the request and response");
        return sent && _request.IsKeepAlive();
    }

    const auto picked = _request.range().pick(size);
    if (!picked) {
        record.request_type = HTTP_REQUEST_BYTE_RANGE;
        OZU_DEBUG(http_logger(), "[HTTPREQUEST] [GET] Response code is  ",
                  GetResponseText(HTTP_RESPONSE_RANGE_NOT_SATISFIABLE));
        return SendHTTPErrorResponse(HTTP_RESPONSE_RANGE_NOT_SATISFIABLE, record, "bytes */" + std::to_string(size));
    }
    const auto [first, last] = *picked;
    // Both ends are inclusive: 500 to 999 is 500 bytes. A range from 0 to 999 of a 1000-byte file
    // has the full length and is therefore answered as a full file, not as partial content.
    const std::uint64_t length = last - first + 1;
    const bool partial = length < size;
    if (partial)
        OZU_DEBUG(http_logger(), "[HTTPRequest] [GET]  Byte Range Request request received");
    else
        OZU_DEBUG(http_logger(), "[HTTPRequest] [GET] Full File request received");
    OZU_DEBUG(http_logger(), "startByteOffSet - ", first, " endByteOffSet - ", last, " nContentLength - ", size);
    record.response_type = partial ? HTTP_RESPONSE_PARTIAL_CONTENT : HTTP_RESPONSE_OK;
    record.request_type = partial ? HTTP_REQUEST_BYTE_RANGE : HTTP_REQUEST_FULL_FILE;
    record.content_length = length;
    SetResponseHeaders(HTTP_GET, size, content_type, first, last);
    OZU_DEBUG(http_logger(), "[HTTPREQUEST] [GET] Response code is  ", GetResponseText(record.response_type));
    const bool sent = Send(record, true);
    // A body that is not sent whole would be taken for the start of the next response: the connection ends.
    std::uint64_t body_sent = 0;
    const bool whole = sent && SendBody(first, length, body_sent);
    OZU_DEBUG(http_logger(), " EDone Sending Data,Total Bytes read from File: ", size, "Total bytes Sent", body_sent,
              " requested Start OffSet : ", first, "end offset : ", last, whole ? " sent whole" : " not sent whole");
    CloseFile();
    return whole && KeepsConnection();
}

// Adds to sent only after a chunk has gone out whole, so after a failure the count may be lower
// than what the peer received.
bool HTTPClientConnectionHandler::SendBody(std::uint64_t first, std::uint64_t length, std::uint64_t& sent)
{
    OZU_DEBUG(http_logger(), "HTTPClientConnectionHandler::SendData()");
    // A freshly opened file is at its start, so offset 0 needs no seek.
    if (first > 0 && _store->DDF_seek(_file, static_cast<std::int64_t>(first), 0) != 1) {
        OZU_ERROR(http_logger(), "unable to Seek File : ", first);
        return false;
    }
    // The buffer is allocated for the first body and kept for later ones, so a handler that sends
    // no body does without it.
    if (_buffer.empty())
        _buffer.resize(chunk_size);
    std::uint64_t remaining = length;
    while (remaining > 0) {
        // Looked at before each chunk, so a stop does not have to wait for the rest of a large
        // file.
        if (_stopping)
            return false;
        // The minimum is taken in 64 bits before narrowing: a remainder of 4294967296 cast first
        // would become 0.
        const auto wanted = static_cast<std::uint32_t>(std::min<std::uint64_t>(remaining, _buffer.size()));
        std::int32_t count = 0;
        // A count of 0 would keep the loop going without progress, and one above wanted would make
        // the unsigned remainder wrap, so both end the body.
        if (_store->DDF_fread(_file, _buffer.data(), wanted, &count) != 1 || count <= 0 ||
            static_cast<std::uint32_t>(count) > wanted) {
            OZU_ERROR(http_logger(), "the file ended ", remaining, " bytes before the announced length");
            return false;
        }
        remaining -= static_cast<std::uint32_t>(count);
        // The remainder is already reduced, so the flag says whether more follows: a body of two
        // and a half chunks passes true, true and false.
        if (!send_all(_io, {_buffer.data(), static_cast<std::size_t>(count)}, remaining > 0, _pace, &_stopping)) {
            _unsent = true;
            OZU_ERROR(http_logger(), " Error Writing data to Stack");
            return false;
        }
        sent += static_cast<std::uint32_t>(count);
        OZU_DEBUG(http_logger(), " Sent  bytes to Client", sent);
    }
    return true;
}

void HTTPClientConnectionHandler::SetResponseHeaders(HTTPMethod method, std::uint64_t size,
                                                     const std::string& content_type, std::uint64_t first,
                                                     std::uint64_t last)
{
    const bool get = method == HTTP_GET;
    _response.SetHeader("Server", "KestHTTPServer");
    // A GET for bytes 500 to 999 announces 500, while a HEAD announces the full size.
    _response.SetHeader("Content-Length", std::to_string(get ? last - first + 1 : size));
    // SetHeader can turn a value down; the response is then sent without this header.
    if (!_response.SetHeader("Content-Type", content_type))
        OZU_ERROR(http_logger(), "Content-Type left out of the header for: ", excerpt(_request.GetRequestURL()));
    _response.SetHeader("Access-Control-Allow-Origin", "*");
    if (get) {
        // A full GET carries this header as well: a file of 2000 bytes gives bytes 0-1999/2000.
        _response.SetHeader("Content-Range",
                            "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
        if (EndsWith(_request.GetRequestURL(), ".mpd")) {
            OZU_DEBUG(http_logger(), "Adding MPEG-DASH-SAND Header");
            std::string sand;
            if (_store->DDF_getSandUri(_request.GetRequestURL(), sand) == 1) {
                OZU_DEBUG(http_logger(), "SAND URI Found MPD URI: ", excerpt(_request.GetRequestURL()),
                          " SAND URI: ", excerpt(sand));
                if (_response.SetHeader("MPEG-DASH-SAND", sand))
                    OZU_DEBUG(http_logger(), "SAND URI Added To Header");
                else
                    OZU_ERROR(http_logger(),
                              "SAND URI left out of the header for MPD URI: ", excerpt(_request.GetRequestURL()));
            } else {
                OZU_DEBUG(http_logger(), "SAND URI NOT Found for MPD URI: ", excerpt(_request.GetRequestURL()));
            }
        }
    }
    // Uses the same test that decides after the body whether to go on, so the peer is told what
    // the server will do if the body is sent whole.
    _response.SetHeader("Connection", KeepsConnection() ? "Keep-Alive" : "close");
    if (_persistent)
        OZU_DEBUG(http_logger(), "HTTPserver  persistent connection establised ");
    else
        OZU_DEBUG(http_logger(), " HTTPserver Non-persistent connection establised ");
}

bool HTTPClientConnectionHandler::SendHTTPErrorResponse(std::uint32_t type, http_response_record& record,
                                                        const std::string& content_range)
{
    // Errors can occur with the file open and headers already set, so both are cleared first;
    // otherwise the announced length of the file could go out with an empty answer.
    CloseFile();
    _response.Reset();
    _response.SetHeader("Server", "KestHTTPServer");
    // Without a body, a length of 0 shows the peer where this answer ends, so the connection can
    // be kept for the next request.
    _response.SetHeader("Content-Length", "0");
    if (!content_range.empty())
        _response.SetHeader("Content-Range", content_range);
    _response.SetHeader("Connection", KeepsConnection() ? "Keep-Alive" : "close");
    record.response_type = type;
    record.content_length = 0;
    _pace.begin(_io.Unsent());
    const bool sent = _response.SendResponse(type, _io, _pace) == HTTP_SUCCESS;
    OZU_DEBUG(http_logger(), "HTTP Error is : ", type);
    // An error response that could not be sent is not entered in the response log, unlike one that
    // fails in Send.
    if (!sent) {
        _unsent = true;
        OZU_ERROR(http_logger(), "Failed to Send Response to Client");
        return false;
    }
    Log(record);
    OZU_DEBUG(http_logger(), "[HTTPREQUEST] resetting the request and response");
    return KeepsConnection();
}

bool HTTPClientConnectionHandler::Send(http_response_record& record, bool body_follows)
{
    OZU_DEBUG(http_logger(), "[HTTPREQUEST] sending response - response type enum code ", record.response_type);
    // The pace of a response runs from its first byte: a store that takes its time to open a file costs the peer
    // nothing. What the peer takes meanwhile of the answers before counts for this one.
    _pace.begin(_io.Unsent());
    const bool sent = _response.SendResponse(record.response_type, _io, _pace, body_follows) == HTTP_SUCCESS;
    if (!sent) {
        _unsent = true;
        OZU_ERROR(http_logger(), "Failed to Send Response to Client");
    }
    // Logged whether or not the send worked. For a GET this happens before the body goes out, so
    // content_length in the record is the announced length and not the bytes delivered.
    Log(record);
    return sent;
}

void HTTPClientConnectionHandler::CloseFile()
{
    // Harmless when no file is open, so each path may call it. _file is cleared even if the store
    // fails to close it, and no second attempt is made.
    if (_file != 0 && _store->DDF_fclose(_file) != 1)
        OZU_ERROR(http_logger(), "Error closing File ");
    _file = 0;
}

void HTTPClientConnectionHandler::Log(http_response_record& record)
{
    record.logged = ozu::CoordinatedTimeService::now();
    csw::logging::log_events::get_instance()->log_event(HTTPResponseLogEvent(record));
}

} // namespace HTTPServer
