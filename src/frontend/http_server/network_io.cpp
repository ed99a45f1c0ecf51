#include "frontend/http_server/network_io.h"

#include "foundation/common/csw/logging/logger.h"
#include "frontend/http_server/http_types.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace HTTPServer {
bool NetworkIOIface::Initialize(int connection_fd, int interrupt_fd)
{
    OZU_DEBUG(http_logger(), "NetworkIOIface::Initialize()");
    if (interrupt_fd >= 0)
        _interrupt_fd = interrupt_fd;
    if (connection_fd < 1) {
        OZU_ERROR(http_logger(), "Invalid socket");
        return false;
    }
    _connection_fd = connection_fd;
    _shutdown = false;
    return true;
}

NetworkIOResult NetworkIOIface::ReceiveData(char* buffer, std::size_t capacity, std::size_t& received)
{
    received = 0;
    if (!buffer || capacity == 0 || _connection_fd < 0)
        return NETWORK_IO_FAILURE;
    pollfd watched[2] = {{_connection_fd, POLLIN, 0}, {_interrupt_fd, POLLIN, 0}};
    const nfds_t count = _interrupt_fd >= 0 ? 2 : 1;
    const int ready = ::poll(watched, count, -1);
    if (ready < 0)
        return errno == EINTR ? NETWORK_IO_RETRY : NETWORK_IO_FAILURE;
    if (ready == 0)
        return NETWORK_IO_RETRY;
    if (_shutdown || watched[0].revents == 0)
        return NETWORK_IO_FAILURE;
    const ssize_t got = ::recv(_connection_fd, buffer, capacity, 0);
    if (got <= 0)
        return got < 0 && errno == EINTR ? NETWORK_IO_RETRY : NETWORK_IO_FAILURE;
    received = static_cast<std::size_t>(got);
    return NETWORK_IO_SUCCESS;
}

NetworkIOResult NetworkIOIface::SendData(const char* bytes, std::size_t length, std::size_t& sent, bool more)
{
    sent = 0;
    if (!bytes || length == 0 || _connection_fd < 0)
        return NETWORK_IO_FAILURE;
    const ssize_t done = ::send(_connection_fd, bytes, length, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
    if (done > 0) {
        sent = static_cast<std::size_t>(done);
        return NETWORK_IO_SUCCESS;
    }
    if (done == 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return NETWORK_IO_RETRY;
    OZU_ERROR(http_logger(), "Error Writing Data to Socket ", _connection_fd, "err ", errno);
    return NETWORK_IO_FAILURE;
}

void NetworkIOIface::SetShutdown()
{
    _shutdown = true;
    OZU_DEBUG(http_logger(), "Shutdown flag is set to   ", true);
}

void NetworkIOIface::reset()
{
    OZU_DEBUG(http_logger(), "NetworkIOIface::reset()");
    _shutdown = false;
    _connection_fd = -1;
}

} // namespace HTTPServer
