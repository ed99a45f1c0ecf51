#pragma once

#include "foundation/common/csw/time_value.h"
#include "frontend/http_server/http_types.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace HTTPServer {

class NetworkIOIface;

/// What the first range of a Range header asks for.
struct byte_range
{
    enum class form
    {
        none,    ///< no Range header, or one that cannot be read: the whole body
        bounded, ///< "first-last"
        from,    ///< "first-": from the first byte to the end
        suffix,  ///< "-length": the last `length` bytes
    };

    form kind = form::none;
    std::uint64_t first = 0; ///< bounded and from
    std::uint64_t last = 0;  ///< bounded: the last byte; suffix: the length

    /// The first and last byte that it picks of a body of `size` bytes (`size` above 0): all of them without a
    /// range, the end of the body for a last byte past it or a suffix longer than it; none when it picks nothing (a
    /// first byte past the end or after the last, a suffix of 0 bytes).
    std::optional<std::pair<std::uint64_t, std::uint64_t>> pick(std::uint64_t size) const;
};

/// Reads the requests of one connection after another, on the connection's thread. A header block ends with an empty
/// line and may arrive in any number of reads, or several in one read. No request needs a body: one that a
/// "Content-Length" announces, up to `max_body` bytes, is read and dropped before the request is complete, so that it
/// is never taken for the next request; a body framed in any other way, or one beyond the bound, is refused.
class HTTPRequest
{
public:
    /// The most bytes of one header block, its empty line included. A longer one fails the request.
    static constexpr std::size_t max_header_block = 8192;
    /// The most bytes of a body that is read and dropped. A longer one is refused.
    static constexpr std::uint64_t max_body = 64 * 1024;

    /// 0 a request is complete (until `ClearRequest`), 1 failure (the connection must close; `refused()` says whether
    /// the request is to be answered "400 Bad Request" first), 2 not yet complete, 5 nothing came by `deadline`. Waits
    /// on the peer until `deadline` at most.
    std::uint32_t ProcessRequest(NetworkIOIface& io, std::chrono::steady_clock::time_point deadline);
    /// Takes bytes as if they had been received; the same results. For the tests of the parser.
    std::uint32_t ProcessBytes(std::string_view bytes);

    bool complete() const { return _complete; }
    /// Whether the last failure was a request whose header block was read but whose body cannot be framed: a
    /// "Transfer-Encoding", a "Content-Length" that is not one decimal number, or one beyond `max_body`. Its method,
    /// URL and version answer; the connection does not outlive the answer.
    bool refused() const { return _refused; }
    HTTPMethod GetRequestMethod() const { return _method; }
    /// The target less its first byte, exactly as sent.
    const std::string& GetRequestURL() const { return _url; }
    const byte_range& range() const { return _range; }
    /// False once a request of the connection asked to close it after its response: with "close" among the options of
    /// its "Connection" header or, for HTTP/1.0, without "keep-alive" among them.
    bool IsKeepAlive() const { return _keep_alive; }
    HTTPVersion GetHTTPVersion() const { return _version; }
    HTTPRequestType GetRequestType() const { return _type; }
    /// "Range: bytes=" first "-" last (0 for an open range), "Range: bytes=-" length, or empty.
    const std::string& GetRangeHeader() const { return _range_text; }
    /// When the bytes that completed the request were received.
    const csw::base::time_spec& GetRequestReceivedTime() const { return _arrival; }

    /// Between two requests of a connection: bytes already received stay for the next.
    void ClearRequest();
    /// At the end of a connection: nothing received stays.
    void Release();

private:
    std::uint32_t ReceiveRequest();
    /// Parses the next header block once it is whole.
    std::uint32_t ReceiveHeaderBlock();
    bool ParseRequest(std::string_view block);
    void ParseByteRange(std::string_view block);
    void ParseConnection(std::string_view headers);
    /// Finds how long the body is that follows the header block; false when it cannot be told or is too long.
    bool ParseBodyLength(std::string_view headers);

    std::string _pending;      ///< received; parsed up to `_start`
    std::size_t _start = 0;    ///< where the bytes not yet parsed begin
    std::size_t _searched = 0; ///< bytes of `_pending` known to hold no end of block
    bool _complete = false;
    bool _refused = false;
    std::uint64_t _body_left = 0; ///< bytes of the request's body still to be dropped
    HTTPMethod _method = HTTP_NO_METHOD;
    std::string _url;
    byte_range _range;
    bool _keep_alive = true;
    HTTPVersion _version = HTTP_VERSION_1_1;
    HTTPRequestType _type = HTTP_REQUEST_FULL_FILE;
    std::string _range_text;
    csw::base::time_spec _arrival{};
    csw::base::time_spec _received{}; ///< of the last bytes taken
};

} // namespace HTTPServer
