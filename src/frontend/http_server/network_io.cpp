/*
 * Moves bytes over one connection's socket without letting a call block past its deadline. Sends
 * and receives use non-blocking calls, and waiting happens in one place, a `poll` that watches the
 * socket and the interrupt descriptor together. `Initialize` comes first, and `reset` clears the
 * object for another socket. What a wait records in atomics lets other threads see how long the
 * peer has kept this one waiting.
 */
#include "frontend/http_server/network_io.h"

#include "foundation/common/csw/logging/logger.h"
#include "frontend/http_server/http_types.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace HTTPServer {

bool NetworkIOIface::Initialize(int connection_fd, int interrupt_fd)
{
    OZU_DEBUG(http_logger(), "NetworkIOIface::Initialize()");
    // A negative value keeps the interrupt descriptor from an earlier call, which `reset` also
    // leaves in place.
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

NetworkIOResult NetworkIOIface::Wait(short events, clock::time_point deadline)
{
    pollfd watched[2] = {{_connection_fd, events, 0}, {_interrupt_fd, POLLIN, 0}};
    const nfds_t count = _interrupt_fd >= 0 ? 2 : 1;
    // Before the wait's start is told, so that whoever sees the start sees what the socket held then.
    _unsent_at_wait = Unsent();
    _waiting_since = clock::now().time_since_epoch().count();
    const int ready = ::poll(watched, count, milliseconds_until(deadline));
    // Kept at once, since later calls may overwrite `errno`.
    const int error = errno;
    _waiting_since = 0;
    if (ready < 0)
        return error == EINTR ? NETWORK_IO_RETRY : NETWORK_IO_FAILURE;
    // One `poll` waits at most INT_MAX milliseconds, so a zero before a far deadline means try
    // again, not a timeout.
    if (ready == 0)
        return clock::now() >= deadline ? NETWORK_IO_TIMED_OUT : NETWORK_IO_RETRY;
    // The interrupt wins over waiting data, and its byte is not read here, so later waits fail as
    // well. An error or hang-up on the socket passes as success; the `recv` or `send` that follows
    // reports it.
    if (_shutdown || (count == 2 && watched[1].revents != 0) || watched[0].revents == 0)
        return NETWORK_IO_FAILURE;
    return NETWORK_IO_SUCCESS;
}

NetworkIOResult NetworkIOIface::ReceiveData(char* buffer, std::size_t capacity, std::size_t& received,
                                            clock::time_point deadline)
{
    received = 0;
    if (!buffer || capacity == 0 || _connection_fd < 0)
        return NETWORK_IO_FAILURE;
    if (const NetworkIOResult waited = Wait(POLLIN, deadline); waited != NETWORK_IO_SUCCESS)
        return waited;
    const ssize_t got = ::recv(_connection_fd, buffer, capacity, MSG_DONTWAIT);
    // A count of 0 is the peer's orderly close and so a failure, while a wake-up with nothing to
    // read is a retry.
    if (got <= 0)
        return got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) ? NETWORK_IO_RETRY
                                                                                      : NETWORK_IO_FAILURE;
    received = static_cast<std::size_t>(got);
    return NETWORK_IO_SUCCESS;
}

NetworkIOResult NetworkIOIface::SendData(const char* bytes, std::size_t length, std::size_t& sent,
                                         clock::time_point deadline, bool more)
{
    sent = 0;
    if (!bytes || length == 0 || _connection_fd < 0)
        return NETWORK_IO_FAILURE;
    const int flags = MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0);
    auto sending = clock::now();
    ssize_t done = ::send(_connection_fd, bytes, length, flags);
    if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // The peer has not read what it was sent: wait for room, as long as the deadline allows.
        if (const NetworkIOResult waited = Wait(POLLOUT, deadline); waited != NETWORK_IO_SUCCESS)
            return waited;
        // Read again, because the wait may have been long and `_last_sent` must lie just before
        // the send that took the bytes.
        sending = clock::now();
        done = ::send(_connection_fd, bytes, length, flags);
    }
    if (done > 0) {
        sent = static_cast<std::size_t>(done);
        _last_sent = sending;
        return NETWORK_IO_SUCCESS;
    }
    if (done == 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return NETWORK_IO_RETRY;
    OZU_ERROR(http_logger(), "Error Writing Data to Socket ", _connection_fd, "err ", errno);
    return NETWORK_IO_FAILURE;
}

std::uint64_t NetworkIOIface::Unsent() const
{
    return unsent_of(_connection_fd);
}

std::uint64_t NetworkIOIface::unsent_of(int fd)
{
    int unsent = 0;
    if (fd < 0 || ::ioctl(fd, SIOCOUTQ, &unsent) != 0 || unsent < 0)
        return 0;
    return static_cast<std::uint64_t>(unsent);
}

std::optional<NetworkIOIface::clock::time_point> NetworkIOIface::waiting_since() const
{
    const clock::rep since = _waiting_since;
    if (since == 0)
        return std::nullopt;
    const clock::rep from = _waiting_from;
    // The earlier start counts: with `from` 100 and `since` 250, the wait is told as begun at 100.
    // With `from` 0 it is 250.
    return clock::time_point(clock::duration(from != 0 ? std::min(from, since) : since));
}

void NetworkIOIface::count_wait_from(std::optional<clock::time_point> since)
{
    _waiting_from = since ? since->time_since_epoch().count() : 0;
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
    _waiting_from = 0;
    _last_sent = {};
}

} // namespace HTTPServer
