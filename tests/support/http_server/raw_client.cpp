/*
 * Drives one TCP connection by hand so that a test sees exactly what a server sends and when.
 * `fill` moves received bytes into `_pending`, from which `read_response` cuts whole responses;
 * bytes beyond one response wait there for the next call. `read_some` and `drained_within` read
 * the socket themselves, and the yes-or-no checks look at `_pending` before they poll. `_fd` is -1
 * after a failed connect or an `abort`, which is what `connected` and the destructor test.
 */
#include "tests/support/http_server/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace ozu::test {
namespace {

// Bounds a single wait, not a whole response: a server that sends a little every 9 seconds never
// exceeds it.
constexpr int read_limit_ms = 10000;

sockaddr_in address_of(const std::string& text, std::uint16_t port)
{
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    ::inet_pton(AF_INET, text.c_str(), &where.sin_addr);
    return where;
}

} // namespace

raw_client::raw_client(const std::string& address, std::uint16_t port, const std::string& source, int receive_buffer,
                       int segment)
{
    _fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Both sizes are set before `connect`, because the handshake announces the window scale and
    // the largest segment to the server.
    if (receive_buffer > 0)
        ::setsockopt(_fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    if (segment > 0)
        ::setsockopt(_fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    if (!source.empty()) {
        // Port 0 fixes only the source address and leaves the choice of port to the kernel.
        const sockaddr_in from = address_of(source, 0);
        ::bind(_fd, reinterpret_cast<const sockaddr*>(&from), sizeof from);
    }
    const sockaddr_in to = address_of(address, port);
    if (::connect(_fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(_fd);
        _fd = -1;
    }
}

raw_client::~raw_client()
{
    if (_fd >= 0)
        ::close(_fd);
}

void raw_client::send(const std::string& bytes)
{
    ::send(_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// Waits for one batch of bytes and appends it to `_pending`. False covers a timeout, the end of
// the connection and an error alike.
bool raw_client::fill()
{
    pollfd watched{_fd, POLLIN, 0};
    if (::poll(&watched, 1, read_limit_ms) <= 0)
        return false;
    char buffer[65536];
    const ssize_t got = ::recv(_fd, buffer, sizeof buffer, 0);
    if (got <= 0)
        return false;
    _pending.append(buffer, static_cast<std::size_t>(got));
    return true;
}

std::optional<raw_client::response> raw_client::read_response(bool head)
{
    std::size_t end;
    while ((end = _pending.find("\r\n\r\n")) == std::string::npos)
        if (!fill())
            return std::nullopt;
    response answer;
    // Keeps the line end of the last header, so every line in `block` ends in CR LF. For "HTTP/1.1
    // 200 OK", "A: b" and the blank line, `end` is 21 and `block` has 23 bytes; the loop takes the
    // header at 17 and stops at 23.
    const std::string block = _pending.substr(0, end + 2);
    _pending.erase(0, end + 4);
    std::size_t line_end = block.find("\r\n");
    answer.status = block.substr(0, line_end);
    for (std::size_t at = line_end + 2; at < block.size(); at = line_end + 2) {
        line_end = block.find("\r\n", at);
        const std::string line = block.substr(at, line_end - at);
        const std::size_t colon = line.find(": ");
        // A line without ": " becomes a name with an empty value, and a repeated name keeps its
        // last value.
        answer.headers[line.substr(0, colon)] = colon == std::string::npos ? "" : line.substr(colon + 2);
    }
    const auto length = answer.headers.find("Content-Length");
    // The answer to a HEAD may announce a length although no body follows; waiting for it would
    // run into the time limit.
    const std::size_t wanted = head || length == answer.headers.end() ? 0 : std::stoul(length->second);
    while (_pending.size() < wanted)
        if (!fill())
            return std::nullopt;
    answer.body = _pending.substr(0, wanted);
    _pending.erase(0, wanted);
    return answer;
}

bool raw_client::closed_without_data()
{
    pollfd watched{_fd, POLLIN, 0};
    // Bytes left over from an earlier response count as data, so the socket is not even polled
    // then.
    if (!_pending.empty() || ::poll(&watched, 1, read_limit_ms) <= 0)
        return false;
    char byte;
    // An orderly end and a reset both count as closed.
    return ::recv(_fd, &byte, 1, 0) <= 0;
}

std::optional<std::size_t> raw_client::drained_within(int milliseconds)
{
    // One deadline covers the whole drain, so steady traffic cannot prolong it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    std::size_t count = _pending.size();
    _pending.clear();
    char buffer[65536];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd watched{_fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&watched, 1, static_cast<int>(left.count())) <= 0)
            return std::nullopt;
        const ssize_t got = ::recv(_fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return count;
        count += static_cast<std::size_t>(got);
    }
}

std::optional<std::string> raw_client::read_some(std::size_t most)
{
    // `most` must be above 0: a `recv` of no bytes returns 0, which would pass for the end of the
    // connection.
    std::string bytes(most, '\0');
    const ssize_t got = ::recv(_fd, bytes.data(), most, MSG_DONTWAIT);
    // Nothing to read yet gives an empty string, which differs from the empty optional that marks
    // the end.
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return std::string();
    if (got <= 0)
        return std::nullopt;
    bytes.resize(static_cast<std::size_t>(got));
    return bytes;
}

bool raw_client::readable_within(int milliseconds)
{
    pollfd watched{_fd, POLLIN, 0};
    // `poll` also reports a closed connection as readable, so true does not promise any bytes.
    return !_pending.empty() || ::poll(&watched, 1, milliseconds) > 0;
}

void raw_client::abort()
{
    // Lingering for 0 seconds makes `close` reset the connection at once instead of ending it in
    // order.
    linger hard{1, 0};
    ::setsockopt(_fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(_fd);
    // Keeps the destructor from closing the same descriptor number again.
    _fd = -1;
}

std::uint32_t raw_client::retransmissions() const
{
    tcp_info info{};
    socklen_t length = sizeof info;
    return ::getsockopt(_fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 ? info.tcpi_total_retrans : 0;
}

} // namespace ozu::test
