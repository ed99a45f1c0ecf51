/*
 * Sends a GET over a loopback connection with a small receive buffer and gathers the raw answer in
 * `_answer`. The constructor connects and sends; the read methods then extend `_answer` only as
 * far as the test asks, and what is left unread holds the server back. `status`, `body` and
 * `announced_length` parse `_answer` afresh on each call, so they reflect just what has been read
 * so far.
 */
#include "tests/support/http_server/slow_reader.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

namespace ozu::test {

std::string get_request(const std::string& url, const std::string& headers)
{
    const std::size_t host = url.find("//") + 2;
    return "GET " + url.substr(url.find('/', host)) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n" +
           headers + "\r\n";
}

slow_reader::slow_reader(const std::string& url, const std::string& headers, const std::string& then)
{
    const std::size_t host = url.find("//") + 2;
    const std::size_t colon = url.find(':', host);
    const std::size_t path = url.find('/', host);
    const auto port = static_cast<std::uint16_t>(std::stoul(url.substr(colon + 1, path - colon - 1)));
    _socket = ::socket(AF_INET, SOCK_STREAM, 0);
    // Set before `connect`, so that the window is small from the handshake on.
    const int small = 4096;
    ::setsockopt(_socket, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const timeval limit{20, 0};
    ::setsockopt(_socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(_socket, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
        return;
    const std::string request = get_request(url, headers) + then;
    _sent = ::send(_socket, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size());
}

slow_reader::~slow_reader()
{
    ::close(_socket);
}

void slow_reader::read_up_to(std::size_t bytes)
{
    char buffer[4096];
    while (_answer.size() < bytes) {
        const ssize_t got = ::recv(_socket, buffer, sizeof buffer, 0);
        // A read that times out gives EAGAIN and leaves `_ended` false: the connection is stalled,
        // not over.
        _ended = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        _reset = got < 0 && errno == ECONNRESET;
        if (got <= 0)
            return;
        // `_answer` can pass the target, since a `recv` takes up to 4096 bytes whatever is still
        // wanted.
        _answer.append(buffer, static_cast<std::size_t>(got));
    }
}

void slow_reader::read_the_body()
{
    const std::size_t head = _answer.find("\r\n\r\n");
    // With the blank line at 100 and a length of 5000 the target is 5104. Without a complete head
    // there is no target, and reading goes on until the end or a timeout.
    read_up_to(head == std::string::npos ? std::string::npos : head + 4 + announced_length());
}

std::string slow_reader::body() const
{
    const std::size_t end = _answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : _answer.substr(end + 4, announced_length());
}

std::size_t slow_reader::announced_length() const
{
    const std::size_t at = _answer.find("Content-Length: ");
    // Skips the 16 characters of the name and separator; `stoul` stops at the CR.
    return at == std::string::npos ? 0 : std::stoul(_answer.substr(at + 16));
}

} // namespace ozu::test
