#include "frontend/http_server/http_server_connection_handler.h"

#include "foundation/common/csw/logging/logger.h"
#include "frontend/http_server/http_client_control.h"
#include "frontend/http_server/http_connection_pool.h"
#include "frontend/http_server/http_types.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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
    _listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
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
    return 0;
}

std::uint32_t HTTPServerConnectionHandler::WaitForConnections(int& socket, const HTTPClientIfaceController& clients)
{
    pollfd watched[2] = {{_listening, POLLIN, 0}, {_read_interrupt, POLLIN, 0}};
    const int ready = ::poll(watched, 2, -1);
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
    if (!clients.IsResourceAvailable()) {
        OZU_DEBUG(http_logger(), "No Resource in IDLE to handle new Connections");
        return 2;
    }
    sockaddr_in client{};
    socklen_t length = sizeof client;
    const int accepted = ::accept4(_listening, reinterpret_cast<sockaddr*>(&client), &length, SOCK_CLOEXEC);
    if (accepted < 0) {
        const int error = errno;
        OZU_ERROR(http_logger(), "accept failed ", error);
        return is_passing(error) ? 2 : 1;
    }
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &client.sin_addr, text, sizeof text);
    OZU_DEBUG(http_logger(), "Connection request from Client :", text);
    ::ipaddress address;
    address.set_ipv4(client.sin_addr.s_addr);
    ClientAddressMap::instance().SetClientAddress(accepted, address);
    socket = accepted;
    return 0;
}

std::uint32_t HTTPServerConnectionHandler::CloseConnection()
{
    if (_listening >= 0)
        OZU_INFO(http_logger(), "CloseConnection for ServerConnectionHandler is called");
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

bool HTTPServerConnectionHandler::WaitForInterrupt(int milliseconds)
{
    pollfd watched = {_read_interrupt, POLLIN, 0};
    return ::poll(&watched, 1, milliseconds) > 0 || _closing;
}

} // namespace HTTPServer
