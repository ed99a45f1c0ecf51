#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace ozu::test {

/// A raw TCP client of the local HTTP server, with a generous time limit on every read.
class raw_client
{
public:
    /// Connects to `address`:`port`, from `source` when one is given. `connected()` says whether that worked. A
    /// `receive_buffer` above 0 makes the client's window small, so that what it does not read soon stalls the sender;
    /// a `segment` above 0 makes the segments that the server sends that small, and with them its send buffer.
    raw_client(const std::string& address, std::uint16_t port, const std::string& source = {}, int receive_buffer = 0,
               int segment = 0);
    ~raw_client();

    bool connected() const { return _fd >= 0; }
    void send(const std::string& bytes);

    struct response
    {
        std::string status; ///< the status line, without its line end
        std::map<std::string, std::string> headers;
        std::string body;
    };

    /// One response, its body as long as its Content-Length says (none for a HEAD). Empty when the connection ends
    /// or nothing comes in time.
    std::optional<response> read_response(bool head = false);
    /// True when the server closes the connection, with nothing more sent, within the time limit.
    bool closed_without_data();
    /// Reads and drops what comes until the server closes the connection; the bytes read, or none when it stays open
    /// for `milliseconds`.
    std::optional<std::size_t> drained_within(int milliseconds);
    /// Reads what has arrived, `most` bytes at most, without waiting: the bytes, or none once the connection has ended.
    std::optional<std::string> read_some(std::size_t most);
    /// True when something arrives within `milliseconds`.
    bool readable_within(int milliseconds);
    /// Leaves without reading what the server still sends.
    void abort();
    /// How many segments its end has sent again, its connect's included: a connect or a request that the server's
    /// kernel dropped is sent again only after a second or more.
    std::uint32_t retransmissions() const;

private:
    bool fill();

    int _fd = -1;
    std::string _pending;
};

} // namespace ozu::test
