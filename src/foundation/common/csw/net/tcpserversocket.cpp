/*
 * Puts a bound socket into the listening state and turns each accepted descriptor into a
 * tcpclientsocket that the caller owns.
 */
#include "foundation/common/csw/net/tcpserversocket.h"

#include "foundation/common/csw/net/socket_address.h"
#include "foundation/vkosal/debug.h"
#include "foundation/vkosal/error.h"

namespace csw::net {

socket_result tcpserversocket::listen(std::uint32_t backlog)
{
    // Stored before the call, so get_backlog tells the last value asked for, even if listening
    // failed.
    _backlog = backlog;
    return vkosal_net_listen(get_fd(), static_cast<int>(backlog)) == 0 ? SOCKET_OK : listen_failure(vkosal_get_errno());
}

std::unique_ptr<tcpclientsocket> tcpserversocket::accept_connection(std::int64_t wait_ms)
{
    VKOSAL_PRINT(LOW, "tcpserversocket::accept_connection, server fd= %d", get_fd());
    if (wait_ms > 0)
        return nullptr;
    socket_address peer;
    const int fd = vkosal_net_accept(get_fd(), peer.get(), &peer.length());
    // Covers a non-blocking socket with no connection pending as well, so null need not mean a
    // broken listener.
    if (fd < 0) {
        VKOSAL_PRINT(ERROR, "tcpserversocket::accept_connection, error %d", vkosal_get_errno());
        return nullptr;
    }
    VKOSAL_PRINT(LOW, "tcpserversocket::accept_connection, new client fd= %d", fd);
    auto connection = std::make_unique<tcpclientsocket>();
    if (connection->open(fd) == SOCKET_OK)
        return connection;
    // A failed open has not adopted the descriptor, so it would leak if it were not closed here.
    vkosal_net_close(fd);
    return nullptr;
}

} // namespace csw::net
