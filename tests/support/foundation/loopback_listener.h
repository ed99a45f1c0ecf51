// A TCP listener on 127.0.0.1, for tests that need accepted sockets of this process's own connections.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace ozu::test {

/// Listens on 127.0.0.1 at a port that the kernel picks, with room for 64 connections not yet accepted. Closed with
/// the object; the sockets that it connects and accepts are the caller's to close.
class loopback_listener
{
public:
    loopback_listener()
    {
        _address.sin_family = AF_INET;
        _address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof _address;
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (_fd >= 0 &&
            (::bind(_fd, reinterpret_cast<const sockaddr*>(&_address), sizeof _address) != 0 ||
             ::getsockname(_fd, reinterpret_cast<sockaddr*>(&_address), &length) != 0 || ::listen(_fd, 64) != 0)) {
            ::close(_fd);
            _fd = -1;
        }
    }
    ~loopback_listener()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    loopback_listener(const loopback_listener&) = delete;
    loopback_listener& operator=(const loopback_listener&) = delete;

    /// False when the socket could not be bound or made to listen.
    bool listening() const { return _fd >= 0; }

    /// The port, in host order.
    std::uint16_t port() const { return ntohs(_address.sin_port); }

    /// A new socket connected to the listener, or -1 when it could not connect.
    int connect() const
    {
        const int peer = ::socket(AF_INET, SOCK_STREAM, 0);
        if (peer >= 0 && ::connect(peer, reinterpret_cast<const sockaddr*>(&_address), sizeof _address) != 0) {
            ::close(peer);
            return -1;
        }
        return peer;
    }

    /// The accepted end of the oldest connection; waits for one. -1 on failure.
    int accept() const { return ::accept(_fd, nullptr, nullptr); }

private:
    int _fd = -1;
    sockaddr_in _address{};
};

} // namespace ozu::test
