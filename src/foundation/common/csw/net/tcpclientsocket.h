#pragma once

#include "foundation/common/csw/net/base_socket.h"

namespace csw::net {

/// One TCP connection, accepted or connected out.
///
/// A transfer takes the bytes wanted in `*length` and leaves there the bytes moved, also after a failure. A peer that
/// has closed gives SOCKET_NOT_CONNECTED, never SIGPIPE. A `timeout_ms` below 1 selects the form without one, and no
/// operation changes the blocking mode for good.
class tcpclientsocket : public tcp_socket
{
public:
    using tcp_socket::open;
    /// Adopts a connected IPv4 socket. After a failure `fd` is still the caller's.
    socket_result open(int fd) override;
    void close() override;

    socket_result connect(const ipaddressport& peer);
    socket_result connect(const ipaddressport& peer, std::int64_t timeout_ms);
    bool is_connected() const { return _connected; }
    const ipaddressport& get_peer_address() const { return _peer_address; }

    // One system call, which may move fewer bytes than wanted.
    socket_result Send(const char* buffer, std::uint32_t* length, int flags);
    socket_result Recv(char* buffer, std::uint32_t* length, int flags);

    // Until all bytes are moved or a call fails, which on a non-blocking socket may be with SOCKET_WOULD_BLOCK.
    socket_result SendLoop(const char* buffer, std::uint32_t* length, int flags);
    socket_result RecvLoop(char* buffer, std::uint32_t* length, int flags);

    // Until all bytes are moved, or SOCKET_TIMED_OUT after `timeout_ms / 20` sleeps of a millisecond.
    socket_result Send(const char* buffer, std::uint32_t* length, std::int64_t timeout_ms, int flags);
    socket_result Recv(char* buffer, std::uint32_t* length, std::int64_t timeout_ms, int flags);

    /// Sends no more than the text holds.
    socket_result Send(const std::string& buffer, std::uint32_t* length, std::int64_t timeout_ms, int flags);
    /// Appends to `buffer`.
    socket_result Recv(std::string& buffer, std::uint32_t* length, std::int64_t timeout_ms, int flags);

private:
    ipaddressport _peer_address;
    std::atomic<bool> _connected{false};
};

} // namespace csw::net
