#include "frontend/http_server/http_server_connection_handler.h"

#include "foundation/common/csw/logging/logger.h"
#include "frontend/http_server/http_client_connection_handler.h"
#include "frontend/http_server/http_client_control.h"
#include "frontend/http_server/http_connection_pool.h"
#include "frontend/http_server/http_types.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace HTTPServer {
namespace {

void close_descriptor(int& descriptor)
{
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
}

/// Failures that pass: the client left first, a signal came, or descriptors or memory ran short for a moment.
bool is_passing(int error)
{
    return error == ECONNABORTED || error == EINTR || error == EAGAIN || error == EWOULDBLOCK || error == EMFILE ||
           error == ENFILE || error == ENOBUFS || error == ENOMEM || error == EPROTO || error == EPERM;
}

constexpr auto room_time_limit = HTTPClientConnectionHandler::request_time_limit;

} // namespace

HTTPServerConnectionHandler::~HTTPServerConnectionHandler()
{
    CloseConnection();
}

std::uint32_t HTTPServerConnectionHandler::StartListening(const std::string& address, std::uint32_t port,
                                                          std::uint32_t backlog, bool log_failure)
{
    CloseConnection();
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<std::uint16_t>(port));
    if (port > 0xFFFF || ::inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1)
        return 1;
    // Never blocking: the server thread accepts until the queue is empty.
    _listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (_listening < 0)
        return 1;
    const int on = 1;
    ::setsockopt(_listening, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(_listening, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
        if (log_failure)
            OZU_ERROR(http_logger(), "Bind Error ", errno);
        close_descriptor(_listening);
        return 1;
    }
    if (::listen(_listening, static_cast<int>(backlog)) != 0) {
        if (log_failure)
            OZU_ERROR(http_logger(), "Listen Error ", errno);
        close_descriptor(_listening);
        return 1;
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        OZU_ERROR(http_logger(), "Error creating the named pipe");
        OZU_ERROR(http_logger(), "couldn't create Interrupt Pipe ");
        close_descriptor(_listening);
        return 1;
    }
    _read_interrupt = ends[0];
    _write_interrupt = ends[1];
    OZU_DEBUG(http_logger(), "pipe m_readIntrFd =", _read_interrupt, "m_writeIntrFd =", _write_interrupt);
    _closing = false;
    _room_size = std::clamp<std::size_t>(backlog, 1, waiting_room_limit);
    _accept_paused_until = {};
    return 0;
}

std::uint32_t HTTPServerConnectionHandler::WaitForConnections(int& socket, HTTPClientIfaceController& clients)
{
    if (_closing)
        return 0;
    // A connection that has sent bytes goes to a handler, the one accepted first before the others.
    const std::size_t asking = Asking();
    const bool asked = asking > 0;
    if (asked) {
        if (!clients.IsResourceAvailable() && clients.MakeRoom(asking))
            clients.WaitForResource(full_pool_retry);
        if (clients.IsResourceAvailable()) {
            const auto first = std::find_if(_room.begin(), _room.end(), [](const waiting& one) { return one.asked; });
            socket = first->socket;
            _room.erase(first);
            return 0;
        }
    }
    const auto now = clock::now();
    const bool room_for_one = _room.size() < _room_size ||
                              std::any_of(_room.begin(), _room.end(), [](const waiting& one) { return !one.asked; });
    const bool accepting = room_for_one && now >= _accept_paused_until;
    _watched.clear();
    _watched.push_back({_listening, static_cast<short>(accepting ? POLLIN : 0), 0});
    _watched.push_back({_read_interrupt, POLLIN, 0});
    for (const waiting& one : _room)
        _watched.push_back({one.socket, static_cast<short>(one.asked ? 0 : POLLIN), 0});
    // Until the room's first connection runs out of time, and no longer than the retry while one waits for a handler
    // or accepting pauses.
    int timeout = -1;
    if (!_room.empty())
        timeout = milliseconds_until(_room.front().accepted + room_time_limit);
    if (asked || (room_for_one && !accepting)) {
        const int retry = static_cast<int>(full_pool_retry.count());
        timeout = timeout < 0 ? retry : std::min(timeout, retry);
    }
    const int ready = ::poll(_watched.data(), _watched.size(), timeout);
    if (_closing) {
        OZU_DEBUG(http_logger(), "Close in Progress...");
        return 0;
    }
    if (ready < 0) {
        if (errno == EINTR)
            return 2;
        OZU_ERROR(http_logger(), "Select Error ", errno);
        return 1;
    }
    Watch(_watched.data() + 2);
    if (_watched[0].revents != 0 && !AcceptAll())
        return 1;
    return 2;
}

std::size_t HTTPServerConnectionHandler::Asking() const
{
    return static_cast<std::size_t>(
        std::count_if(_room.begin(), _room.end(), [](const waiting& one) { return one.asked; }));
}

void HTTPServerConnectionHandler::Watch(const pollfd* watched)
{
    const auto now = clock::now();
    // From the back, so that a connection closed leaves the indexes before it as they were.
    for (std::size_t index = _room.size(); index-- > 0;) {
        if (watched[index].revents != 0) {
            // One that asked is watched for nothing: only a reset or a hang-up wakes the poll for it.
            if (_room[index].asked) {
                CloseWaitingAt(index);
                continue;
            }
            if (!Look(index))
                continue;
        }
        const waiting& one = _room[index];
        if (now - one.accepted >= room_time_limit)
            CloseWaitingAt(index, one.asked ? "no handler was free in time" : "it sent no request in time");
    }
}

bool HTTPServerConnectionHandler::Look(std::size_t index)
{
    waiting& one = _room[index];
    char byte;
    const ssize_t got = ::recv(one.socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got > 0) {
        one.asked = true;
        return true;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return true;
    OZU_DEBUG(http_logger(), "a connection waiting for a handler was closed by its peer");
    CloseWaitingAt(index);
    return false;
}

std::optional<std::size_t> HTTPServerConnectionHandler::Silent()
{
    for (std::size_t index = 0; index < _room.size();) {
        if (!_room[index].asked) {
            if (!Look(index))
                continue; // closed: the next one is at its place
            if (!_room[index].asked)
                return index;
        }
        ++index;
    }
    return std::nullopt;
}

bool HTTPServerConnectionHandler::AcceptAll()
{
    // No more a round than the room can hold, so that a flood of connects cannot keep the room from being served.
    for (std::size_t count = 0; count < waiting_room_limit; ++count) {
        // Looked at now, not at the last poll: one that has sent its request since, or closed, is not taken for silent.
        const auto longest = _room.size() < _room_size ? std::nullopt : Silent();
        if (_room.size() >= _room_size && !longest)
            return true; // every one waits for a handler: the next wait in the kernel's queue
        sockaddr_in client{};
        socklen_t length = sizeof client;
        const int accepted = ::accept4(_listening, reinterpret_cast<sockaddr*>(&client), &length, SOCK_CLOEXEC);
        if (accepted < 0) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK)
                return true;
            OZU_ERROR(http_logger(), "accept failed ", error);
            _accept_paused_until = clock::now() + full_pool_retry;
            return is_passing(error);
        }
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &client.sin_addr, text, sizeof text);
        OZU_DEBUG(http_logger(), "Connection request from Client :", text);
        ::ipaddress address;
        address.set_ipv4(client.sin_addr.s_addr);
        ClientAddressMap::instance().SetClientAddress(accepted, address);
        if (longest && _room.size() >= _room_size)
            CloseWaitingAt(*longest, "the room is full, and it waited longest without a request");
        _room.push_back({accepted, clock::now()});
    }
    return true;
}

void HTTPServerConnectionHandler::CloseWaitingAt(std::size_t index, const char* why)
{
    const waiting one = _room[index];
    _room.erase(_room.begin() + static_cast<std::ptrdiff_t>(index));
    if (why) {
        // Given up, with a reset: it costs the server thread the least, and leaves no state behind.
        const linger hard{1, 0};
        ::setsockopt(one.socket, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    ::close(one.socket);
    std::uint64_t left_out = 0;
    if (why && _room_lines.take(left_out)) {
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - one.accepted);
        OZU_INFO(http_logger(), "an HTTP connection that waited ", waited.count(), " ms for a handler is closed: ", why,
                 left_out_note(left_out));
    }
}

void HTTPServerConnectionHandler::CloseWaiting()
{
    for (const waiting& one : _room)
        ::close(one.socket);
    _room.clear();
}

std::uint32_t HTTPServerConnectionHandler::CloseConnection()
{
    if (_listening >= 0)
        OZU_INFO(http_logger(), "CloseConnection for ServerConnectionHandler is called");
    CloseWaiting();
    close_descriptor(_listening);
    close_descriptor(_read_interrupt);
    close_descriptor(_write_interrupt);
    _closing = false;
    return 0;
}

std::uint32_t HTTPServerConnectionHandler::CloseSocket(int socket)
{
    if (socket < 1)
        return 1;
    ::close(socket);
    return 0;
}

bool HTTPServerConnectionHandler::SendInterrupt()
{
    _closing = true;
    OZU_DEBUG(http_logger(), "Sending the Interrupt over Pipe");
    const char wake[4] = {};
    if (_write_interrupt < 0 || ::write(_write_interrupt, wake, sizeof wake) != static_cast<ssize_t>(sizeof wake)) {
        OZU_ERROR(http_logger(), "Error Sending the Interrupt over Pipe");
        // Closing the socket would not wake the wait; shutting it down does.
        if (_listening >= 0)
            ::shutdown(_listening, SHUT_RDWR);
        return false;
    }
    return true;
}

} // namespace HTTPServer
