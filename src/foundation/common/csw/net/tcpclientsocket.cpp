/*
 * Connects, sends and receives over one TCP socket. Every transfer swaps the wanted size in
 * `*length` for 0 and then adds what each system call moved, so the count is right on early
 * returns too. The plain forms share send_more and count_received, which log and translate the
 * outcome of one call. The timed forms make the socket non-blocking through nonblocking_scope and
 * poll it, sleeping between tries as long as retry_budget allows. A socket must be open before
 * connect, and connected before a transfer.
 */
#include "foundation/common/csw/net/tcpclientsocket.h"

#include "foundation/common/csw/net/socket_address.h"
#include "foundation/vkosal/debug.h"
#include "foundation/vkosal/error.h"
#include "foundation/vkosal/thread.h"

#include <algorithm>
#include <utility>

namespace csw::net {

namespace {

/// Makes a socket non-blocking while it lives.
class nonblocking_scope
{
public:
    // `_changed` is true only if the socket was blocking and the switch worked. A socket that was
    // non-blocking already is therefore left so by the destructor.
    explicit nonblocking_scope(base_socket& socket)
        : _socket(socket), _changed(!socket.is_nonblocking() && socket.set_nonblocking())
    {}
    nonblocking_scope(const nonblocking_scope&) = delete;
    nonblocking_scope& operator=(const nonblocking_scope&) = delete;
    ~nonblocking_scope()
    {
        if (_changed)
            _socket.set_blocking();
    }

private:
    base_socket& _socket;
    const bool _changed;
};

/// How often a transfer with a time-out may find its socket blocked.
class retry_budget
{
public:
    // The division rounds down: 1000 ms gives 50 retries, 19 ms gives none, so the first blocked
    // call then ends the transfer.
    explicit retry_budget(std::int64_t timeout_ms) : _left(timeout_ms / timeout_ms_per_retry) {}

    /// Sleeps for a moment, unless no retry is left.
    bool take()
    {
        // One budget serves a whole transfer. Bytes that get through do not refill it.
        if (_left-- <= 0)
            return false;
        vkosal_thread_sleep_ms(1);
        return true;
    }

private:
    static constexpr std::int64_t timeout_ms_per_retry = 20;

    std::int64_t _left;
};

/// The lines of one way of sending.
struct send_lines
{
    // send_more and finish_send pass fixed arguments, so each set of lines must take the same ones
    // in the same order: flags, expected, sent and errno for the first two, bytes, expected, sent
    // and flags for `sent`, and the last three of these for `done`.
    const char* failed;
    const char* nothing_sent;
    const char* sent;
    const char* done;
};

// A reference can be a template argument only if it names an object with static storage, hence
// these constants at namespace scope.
constexpr send_lines single_send_lines{
    "TCPClientSocket::Send(const char *...) Error:, flag:%d, Expected len: %ld, sent so far:%ld, errno:%d ",
    "TCPClientSocket::Send(const char *...) Error:, Zero bytes sent flag:%d, Expected len: %ld, sent so far:%ld, "
    "errno:%d ",
    "TCPClientSocket::Send(const char *...) system send return bytes:%d, Expected len: %ld, sent so far:%ld, flag:%d ",
    "TCPClientSocket::Send(const char *...)  Expected len: %ld, sent so far:%ld, flag:%d "};

constexpr send_lines loop_send_lines{
    "TCPClientSocket::SendLoop(const char *...) Error:, flag:%d, Expected len: %ld, sent so far:%ld, errno:%d ",
    "TCPClientSocket::SendLoop(const char *...) Error:, Zero bytes sent flag:%d, Expected len: %ld, sent so far:%ld, "
    "errno:%d ",
    "TCPClientSocket::SendLoop(const char *...) system send return bytes:%d, Expected len: %ld, sent so far:%ld, "
    "flag:%d ",
    "TCPClientSocket::SendLoop(const char *...)  Expected len: %ld, sent so far:%ld, flag:%d "};

/// One send of what is left of `expected` bytes. `Lines` is a template argument, so that the compiler checks them.
template <const send_lines& Lines>
socket_result send_more(int fd, const char* buffer, long expected, std::uint32_t& sent, int flags)
{
    // `sent` must be 0 before the first call. It is both the offset into the buffer and the count
    // reported to the caller.
    const ssize_t bytes = vkosal_net_send(fd, buffer + sent, expected - sent, flags);
    if (bytes < 0) {
        // Read before logging, since a later library call may change errno.
        const std::uint32_t code = vkosal_get_errno();
        VKOSAL_PRINT(MED, Lines.failed, flags, expected, long{sent}, code);
        return send_failure(code);
    }
    // Counted as a failure, else SendLoop would spin on a call that moves nothing.
    if (bytes == 0) {
        VKOSAL_PRINT(MED, Lines.nothing_sent, flags, expected, long{sent}, vkosal_get_errno());
        return SOCKET_OTHER_ERROR;
    }
    sent += bytes;
    VKOSAL_PRINT(MED, Lines.sent, static_cast<int>(bytes), expected, long{sent}, flags);
    return SOCKET_OK;
}

// Cannot fail; it adds the closing log line to a send that succeeded.
template <const send_lines& Lines>
socket_result finish_send(long expected, long sent, int flags)
{
    VKOSAL_PRINT(MED, Lines.done, expected, sent, flags);
    return SOCKET_OK;
}

/// The lines of one way of receiving.
struct receive_lines
{
    const char* closed;
    const char* received;
};

constexpr receive_lines single_receive_lines{
    "[tcpclientsocket::Recv] with char *, got len so far: %ld, peer socket closed",
    "[tcpclientsocket::Recv] with char *, got len so far: %ld, continue recv"};

constexpr receive_lines loop_receive_lines{
    "[tcpclientsocket::RecvLoop] with char *, got len so far: %ld, peer socket closed",
    "[tcpclientsocket::RecvLoop] with char *, got len so far: %ld, continue recv"};

/// Counts what one receive has brought, if it did not fail.
template <const receive_lines& Lines>
socket_result count_received(ssize_t bytes, std::uint32_t& received)
{
    // `bytes` must not be negative, as it would wrap the unsigned count. Callers handle that case
    // before they come here.
    received += bytes;
    // On a stream, 0 means that the peer has closed its side. What arrived earlier stays counted
    // in `received`.
    if (bytes == 0) {
        VKOSAL_PRINT(ERROR, Lines.closed, long{received});
        return SOCKET_NOT_CONNECTED;
    }
    VKOSAL_PRINT(LOW, Lines.received, long{received});
    return SOCKET_OK;
}

// Waits for a connect that is under way on a non-blocking socket. It must end within `timeout_ms`.
socket_result await_connection(int fd, socket_address& peer, std::int64_t timeout_ms)
{
    vkosal_fd_set readable;
    vkosal_net_fd_set(fd, &readable);
    vkosal_fd_set writable = readable;
    vkosal_fd_set exceptional = readable;
    // 2500 ms becomes 2 s and 500000 us.
    const vkosal_timeval timeout{timeout_ms / 1000, timeout_ms % 1000 * 1000};
    if (const int ready = vkosal_net_select(fd + 1, &readable, &writable, &exceptional, &timeout); ready <= 0) {
        VKOSAL_PRINT(ERROR, "[socket::connect] failed with error = %d", vkosal_get_errno());
        return ready == 0 ? SOCKET_TIMED_OUT : SOCKET_OTHER_ERROR;
    }
    // Being ready only says that the attempt has ended, as a refused connection makes a socket
    // ready too. This call finds out how it ended.
    if (vkosal_net_connect_complete(fd, peer.get(), peer.length(), &writable) != 0) {
        VKOSAL_PRINT(ERROR, "[socket::connect] failed with get error with getsockopt error = %d", vkosal_get_errno());
        return SOCKET_OTHER_ERROR;
    }
    return SOCKET_OK;
}

} // namespace

socket_result tcpclientsocket::open(int fd)
{
    socket_address peer;
    // This also shows that the socket is connected: without a peer the call fails.
    if (vkosal_net_getpeername(fd, peer.get(), &peer.length()) != 0) {
        const std::uint32_t code = vkosal_get_errno();
        VKOSAL_PRINT(ERROR, "[tcpclientsocket::open] open failed error = %d", code);
        return adopt_failure(code);
    }
    if (peer.family() != AF_INET) {
        VKOSAL_PRINT(ERROR, "[socket::open] Invalid Addr Family");
        return SOCKET_BAD_FAMILY;
    }
    // Comes after both checks, so that a refused `fd` is never taken over. tcpserversocket relies
    // on this when it closes the descriptor itself.
    adopt(fd);
    _peer_address = peer.to_ipaddressport();
    _connected = true;
    // Only logged, since the connection works without a known local address.
    if (!learn_local_address())
        VKOSAL_PRINT(ERROR, "[socket::Open] vkosal_net_getpeername() failed");
    return SOCKET_OK;
}

void tcpclientsocket::close()
{
    // Cleared first, so that is_connected does not go on reporting true while the descriptor is
    // being closed.
    _connected = false;
    tcp_socket::close();
}

socket_result tcpclientsocket::connect(const ipaddressport& peer)
{
    // Stored before the attempt, so it stays after a failure. The timed form stores it only on
    // success.
    _peer_address = peer;
    socket_address native(AF_INET, peer);
    if (vkosal_net_connect(get_fd(), native.get(), native.length()) != 0) {
        const std::uint32_t code = vkosal_get_errno();
        VKOSAL_PRINT(ERROR, "[tcpclientsocket::connect] connect return error = %d", code);
        return blocking_connect_failure(code);
    }
    // The system picks the local port while connecting, so the address is asked for only now.
    if (learn_local_address()) {
        VKOSAL_PRINT(LOW,
                     "[tcpclientsocket::connect] vkosal_net_getsockname() after calling connect(), local ipport = %s",
                     get_local_address().to_string().c_str());
    } else {
        VKOSAL_PRINT(ERROR, "[tcpclientsocket::connect] vkosal_net_getsockname() failed");
    }
    _connected = true;
    return SOCKET_OK;
}

socket_result tcpclientsocket::connect(const ipaddressport& peer, std::int64_t timeout_ms)
{
    if (timeout_ms < 1)
        return connect(peer);
    // Restores the blocking mode on every return below.
    const nonblocking_scope nonblocking(*this);
    socket_address native(AF_INET, peer);
    if (vkosal_net_connect(get_fd(), native.get(), native.length()) != 0) {
        // VKOSAL_EINPROGRESS is the normal answer of a non-blocking connect. Any other code means
        // that the attempt has failed already.
        if (const std::uint32_t code = vkosal_get_errno(); code != VKOSAL_EINPROGRESS)
            return connect_failure(code);
        // SOCKET_OK is 0, so the condition holds for failures alone.
        if (const socket_result result = await_connection(get_fd(), native, timeout_ms))
            return result;
    }
    _peer_address = peer;
    _connected = true;
    return SOCKET_OK;
}

socket_result tcpclientsocket::Send(const char* buffer, std::uint32_t* length, int flags)
{
    // From here on `*length` counts bytes sent. If 1000 are wanted and the system takes 400, the
    // caller gets SOCKET_OK with 400 and must send the rest.
    const std::uint32_t expected = std::exchange(*length, 0);
    if (const socket_result result = send_more<single_send_lines>(get_fd(), buffer, expected, *length, flags))
        return result;
    return finish_send<single_send_lines>(expected, *length, flags);
}

socket_result tcpclientsocket::SendLoop(const char* buffer, std::uint32_t* length, int flags)
{
    const std::uint32_t expected = std::exchange(*length, 0);
    // For 1000 bytes of which the first call takes 400, the second starts at offset 400 and asks
    // for 600. With 0 bytes wanted, no call is made.
    while (*length < expected) {
        if (const socket_result result = send_more<loop_send_lines>(get_fd(), buffer, expected, *length, flags))
            return result;
    }
    return finish_send<loop_send_lines>(expected, *length, flags);
}

socket_result tcpclientsocket::Send(const char* buffer, std::uint32_t* length, std::int64_t timeout_ms, int flags)
{
    VKOSAL_PRINT(LOW, "TCPClientSocket::Send(const char *...) waitTime:%ld, flag:%d, expect size:%d", long{timeout_ms},
                 flags, *length);
    if (timeout_ms < 1)
        return Send(buffer, length, flags);
    const nonblocking_scope nonblocking(*this);
    retry_budget retries(timeout_ms);
    for (const std::uint32_t expected = std::exchange(*length, 0); *length < expected;) {
        const ssize_t bytes = vkosal_net_send(get_fd(), buffer + *length, expected - *length, flags);
        // Taken before any logging, and meaningful only if `bytes` is negative. That is why the
        // branches test for more than 0 and for 0 first.
        const std::uint32_t code = vkosal_get_errno();
        if (bytes > 0) {
            *length += bytes;
            VKOSAL_PRINT(LOW,
                         "TCPClientSocket::Send(const char *:expected length %ld, this round sent bytes: %ld, so far "
                         "has sent bytes %ld",
                         long{expected}, long{bytes}, long{*length});
        } else if (bytes == 0) {
            VKOSAL_PRINT(LOW,
                         "TCPClientSocket::Send(const char *...) system send return 0, other end closed, sent so "
                         "far:%ld, errno: %d",
                         long{*length}, code);
            return SOCKET_OTHER_ERROR;
        } else if (code != VKOSAL_EWOULDBLOCK) {
            VKOSAL_PRINT(
                LOW, "TCPClientSocket::Send(const char *...), failed,  fd:%d , error other than EWOULDBLOCK, exception",
                get_fd());
            // VKOSAL_EINVAL is singled out because send_failure would give SOCKET_INVALID_ARGUMENT
            // for it.
            return code == VKOSAL_EINVAL ? SOCKET_OTHER_ERROR : send_failure(code);
        } else if (!retries.take()) {
            VKOSAL_PRINT(LOW, "TCPClientSocket::Send(const char *...)  fd: %d max retry done, timeout", get_fd());
            return SOCKET_TIMED_OUT;
        }
    }
    return SOCKET_OK;
}

socket_result tcpclientsocket::Send(const std::string& buffer, std::uint32_t* length, std::int64_t timeout_ms,
                                    int flags)
{
    *length = static_cast<std::uint32_t>(std::min<std::size_t>(*length, buffer.size()));
    // `*length` is already cut to the text: 10 wanted of a text of 5 sends 5.
    return timeout_ms < 1 ? Send(buffer.data(), length, flags) : Send(buffer.data(), length, timeout_ms, flags);
}

socket_result tcpclientsocket::Recv(char* buffer, std::uint32_t* length, int flags)
{
    // The exchange passes the wanted size on and leaves 0, which is what the caller sees if the
    // call fails.
    const ssize_t bytes = vkosal_net_recv(get_fd(), buffer, std::exchange(*length, 0), flags);
    if (bytes >= 0)
        return count_received<single_receive_lines>(bytes, *length);
    const std::uint32_t code = vkosal_get_errno();
    VKOSAL_PRINT(ERROR, "[tcpclientsocket::Recv] with char *, recv return error, errno = %d,", code);
    return receive_failure(code);
}

socket_result tcpclientsocket::RecvLoop(char* buffer, std::uint32_t* length, int flags)
{
    for (const std::uint32_t expected = std::exchange(*length, 0); *length < expected;) {
        const ssize_t bytes = vkosal_net_recv(get_fd(), buffer + *length, expected - *length, flags);
        if (bytes < 0) {
            const std::uint32_t code = vkosal_get_errno();
            VKOSAL_PRINT(
                ERROR, "[tcpclientsocket::RecvLoop] with char *, recv return error, errno = %d, totalNumBytesRead: %ld",
                code, long{*length});
            // receive_failure has no entry for a reset, so it is reported here in the same way as
            // a peer that closed.
            return code == VKOSAL_ECONNRESET ? SOCKET_NOT_CONNECTED : receive_failure(code);
        }
        // Ends the loop if the peer closes early: with 60 of 100 bytes received, the result is
        // SOCKET_NOT_CONNECTED and `*length` is 60.
        if (const socket_result result = count_received<loop_receive_lines>(bytes, *length))
            return result;
    }
    return SOCKET_OK;
}

socket_result tcpclientsocket::Recv(char* buffer, std::uint32_t* length, std::int64_t timeout_ms, int flags)
{
    if (timeout_ms < 1)
        return Recv(buffer, length, flags);
    const nonblocking_scope nonblocking(*this);
    // Shared by all rounds of the loop, so a peer that trickles its data can use it up before
    // everything has come.
    retry_budget retries(timeout_ms);
    for (const std::uint32_t expected = std::exchange(*length, 0); *length < expected;) {
        const ssize_t bytes = vkosal_net_recv(get_fd(), buffer + *length, expected - *length, flags);
        if (bytes > 0) {
            *length += bytes;
            continue;
        }
        // Tested before errno is read, as a call that returns 0 does not set it.
        if (bytes == 0)
            return SOCKET_NOT_CONNECTED;
        if (const std::uint32_t code = vkosal_get_errno(); code != VKOSAL_EWOULDBLOCK)
            return receive_failure(code);
        // Sleeps before the next try. On a time-out `*length` still tells how much has arrived.
        if (!retries.take())
            return SOCKET_TIMED_OUT;
        VKOSAL_PRINT(LOW, "CSW_TCPSock::Recv() recv() error: EWOULDBLOCK retrying...");
    }
    return SOCKET_OK;
}

socket_result tcpclientsocket::Recv(std::string& buffer, std::uint32_t* length, std::int64_t timeout_ms, int flags)
{
    const std::size_t kept = buffer.size();
    // Makes room behind the present text. The pointer is taken only afterwards, as resizing may
    // move the text.
    buffer.resize(kept + *length);
    const socket_result result = Recv(buffer.data() + kept, length, timeout_ms, flags);
    // Cuts the unused room off, also after a failure. With 3 bytes kept, 10 wanted and 4 received,
    // the size goes from 3 to 13 to 7.
    buffer.resize(kept + *length);
    return result;
}

} // namespace csw::net
