#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace HTTPServer {

enum NetworkIOResult : std::uint32_t
{
    NETWORK_IO_SUCCESS = 0,
    NETWORK_IO_FAILURE = 1,
    NETWORK_IO_RETRY = 2, ///< nothing was transferred; try again
};

/// The socket of one connection, and the interrupt that ends a wait on it. Runs on the connection's thread, but for
/// `SetShutdown`. The descriptors are the handler's, which closes them.
class NetworkIOIface
{
public:
    /// `interrupt_fd` is the read end of the handler's private pipe; a byte there makes every later receive fail.
    bool Initialize(int connection_fd, int interrupt_fd);

    /// Waits without a time-out for data, the peer's close or the interrupt. Success only with at least one byte.
    NetworkIOResult ReceiveData(char* buffer, std::size_t capacity, std::size_t& received);
    /// One send; a partial send is a success and `sent` tells how much. A closed peer gives failure, not a signal.
    /// `more` tells the kernel that further bytes follow at once.
    NetworkIOResult SendData(const char* bytes, std::size_t length, std::size_t& sent, bool more = false);

    /// Any thread: the next receive fails, even with data waiting.
    void SetShutdown();
    /// Forgets the connection socket without closing it.
    void reset();

    int socket() const { return _connection_fd; }

private:
    int _connection_fd = -1;
    int _interrupt_fd = -1;
    std::atomic<bool> _shutdown{false};
};

} // namespace HTTPServer
