#pragma once

#include <cstddef>
#include <string>

namespace ozu::test {

/// A GET of `url` ("http://127.0.0.1:<port>/<target>") over a connection whose receive window is small, read a piece
/// at a time, so that the server's send of the body is still under way while the test does something else. Every read
/// waits 20 seconds at most.
class slow_reader
{
public:
    /// `headers` (each ending in CR LF) are added to the request. `then`, when given, is sent right behind it on the
    /// same connection: the request that a player sends next without waiting for the answer before.
    explicit slow_reader(const std::string& url, const std::string& headers = {}, const std::string& then = {});
    ~slow_reader();
    slow_reader(const slow_reader&) = delete;
    slow_reader& operator=(const slow_reader&) = delete;

    bool sent() const { return _sent; }

    /// Reads until `bytes` have come or the connection ends.
    void read_up_to(std::size_t bytes);
    /// Reads the body whose length the head announced, or until the connection ends or stalls.
    void read_the_body();
    /// Whether the server ended the connection.
    bool ended() const { return _ended; }
    /// Whether it ended by a reset, which may have dropped what the server had sent before.
    bool reset() const { return _reset; }

    std::string status() const { return _answer.substr(0, _answer.find("\r\n")); }
    /// What came after the head, up to the length that the head announced.
    std::string body() const;
    std::size_t announced_length() const;

private:
    int _socket = -1;
    bool _sent = false;
    bool _ended = false;
    bool _reset = false;
    std::string _answer;
};

/// "HTTP 1.1 GET" of the target of `url`, kept alive, with `headers` (each ending in CR LF) added.
std::string get_request(const std::string& url, const std::string& headers = {});

} // namespace ozu::test
