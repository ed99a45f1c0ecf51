#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace HTTPServer {

enum NetworkIOResult : std::uint32_t
{
    NETWORK_IO_SUCCESS = 0,
    NETWORK_IO_FAILURE = 1,
    NETWORK_IO_RETRY = 2,     ///< nothing was transferred; try again
    NETWORK_IO_TIMED_OUT = 3, ///< the peer sent or took nothing by the deadline
};

/// The socket of one connection, and the interrupt that ends a wait on it. Runs on the connection's thread, but for
/// `SetShutdown` and `waiting_since`. The descriptors are the handler's, which closes them.
///
/// Every wait on the peer has a deadline, so that a peer that sends nothing, or reads nothing, holds the connection's
/// thread no longer than its caller allows.
class NetworkIOIface
{
public:
    using clock = std::chrono::steady_clock;

    /// `interrupt_fd` is the read end of the handler's private pipe; a byte there makes every later wait fail.
    bool Initialize(int connection_fd, int interrupt_fd);

    /// Waits until `deadline` for data, the peer's close or the interrupt. Success only with at least one byte.
    NetworkIOResult ReceiveData(char* buffer, std::size_t capacity, std::size_t& received, clock::time_point deadline);
    /// Sends what the socket takes, waiting until `deadline` while it takes nothing. A partial send is a success and
    /// `sent` tells how much. A closed peer gives failure, not a signal. `more` tells the kernel that further bytes
    /// follow at once.
    NetworkIOResult SendData(const char* bytes, std::size_t length, std::size_t& sent, clock::time_point deadline,
                             bool more = false);

    /// Bytes that the socket took and its peer has not yet acknowledged; 0 when that cannot be told.
    std::uint64_t Unsent() const;
    /// A moment just before the socket last took bytes, read before the send: the peer cannot have had them earlier,
    /// however late this thread ran after. The clock's epoch before the connection's first.
    clock::time_point last_sent() const { return _last_sent; }

    /// Any thread: when the connection began its present wait on the peer; none while it works on its own. A wait that
    /// continues an earlier one, as `count_wait_from` tells, counts from that one's start.
    std::optional<clock::time_point> waiting_since() const;
    /// Any thread: the bytes that the socket held unacknowledged when the present wait began, as `Unsent` told them.
    std::uint64_t unsent_at_wait() const { return _unsent_at_wait; }
    /// `Unsent` of any connected socket `fd`.
    static std::uint64_t unsent_of(int fd);
    /// The waits that follow, until it is told none, continue a wait on the peer that began at `since`: the peer has
    /// made no progress since.
    void count_wait_from(std::optional<clock::time_point> since);

    /// Any thread: the next receive fails, even with data waiting.
    void SetShutdown();
    /// Forgets the connection socket without closing it.
    void reset();

    int socket() const { return _connection_fd; }

private:
    /// Waits for `events` on the socket, or the interrupt, until `deadline`.
    NetworkIOResult Wait(short events, clock::time_point deadline);

    int _connection_fd = -1;
    int _interrupt_fd = -1;
    std::atomic<bool> _shutdown{false};
    std::atomic<clock::rep> _waiting_since{0}; ///< 0 while not waiting
    std::atomic<clock::rep> _waiting_from{0};  ///< 0 unless the waits continue an earlier one
    std::atomic<std::uint64_t> _unsent_at_wait{0};
    clock::time_point _last_sent{};
};

} // namespace HTTPServer
