#pragma once

#include "foundation/common/csw/net/tcpclientsocket.h"

#include <memory>

namespace csw::net {

/// A listening socket: `open`, `Bind` and `listen`, then `accept_connection` whenever it is readable.
class tcpserversocket : public tcp_socket
{
public:
    socket_result listen(std::uint32_t backlog);
    std::uint32_t get_backlog() const { return _backlog; }

    /// Returns the next connection, in blocking mode, or null. Waits for one unless this socket is non-blocking.
    /// A limited wait is not offered: a `wait_ms` above 0 gives null at once.
    std::unique_ptr<tcpclientsocket> accept_connection(std::int64_t wait_ms = 0);

private:
    std::uint32_t _backlog = 0;
};

} // namespace csw::net
