#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace adp::test {

/// A client application's end of the app socket, on plain POSIX sockets. Blocking; every wait is limited.
class tcp_test_client
{
public:
    /// Connects to `address`:`port`; `connected()` says whether that worked. A `receive_buffer` above 0 makes the
    /// client's buffer that small, so that a client that does not read fills up soon.
    explicit tcp_test_client(std::uint16_t port, const char* address = "127.0.0.1", int receive_buffer = 0)
        : _fd(::socket(AF_INET, SOCK_STREAM, 0))
    {
        if (receive_buffer > 0)
            ::setsockopt(_fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &peer.sin_addr);
        _connected = _fd >= 0 && ::connect(_fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
    }

    tcp_test_client(const tcp_test_client&) = delete;
    tcp_test_client& operator=(const tcp_test_client&) = delete;
    ~tcp_test_client() { close(); }

    bool connected() const { return _connected; }
    int fd() const { return _fd; }

    void write(const std::string& bytes)
    {
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::send(_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                throw std::runtime_error("the test client cannot write");
            done += static_cast<std::size_t>(n);
        }
    }

    /// Reads until `done` holds for what has been read, the peer closes, or `limit` passes. All that has been read,
    /// without a copy: a long connection reads megabytes.
    template <typename Condition>
    const std::string& read_until(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done(_received) && !_closed) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready{_fd, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0)
                break;
            char buffer[65536];
            const ssize_t n = ::recv(_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                _closed = true;
            else
                _received.append(buffer, static_cast<std::size_t>(n));
        }
        return _received;
    }

    /// True once the server has closed the connection.
    bool wait_closed(std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        read_until([](const std::string&) { return false; }, limit);
        return _closed;
    }

    void close()
    {
        if (_fd >= 0)
            ::close(_fd);
        _fd = -1;
    }

    /// Closes with a reset rather than in order.
    void reset()
    {
        const linger abort{1, 0};
        ::setsockopt(_fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        close();
    }

private:
    int _fd;
    bool _connected = false;
    bool _closed = false;
    std::string _received;
};

} // namespace adp::test
