#pragma once

#include "foundation/common/csw/time_value.h"
#include "frontend/http_server/http_types.h"

#include <cstdint>
#include <string>

namespace HTTPServer {

class NetworkIOIface;

/// Reads the requests of one connection after another, on the connection's thread. Requests carry no body; a header
/// block ends with an empty line and may arrive in any number of reads, or several in one read.
class HTTPRequest
{
public:
    /// The most bytes of one header block, its empty line included. A longer one fails the request.
    static constexpr std::size_t max_header_block = 8192;

    /// 0 a request is complete (until `ClearRequest`), 1 failure (the connection must close), 2 not yet complete.
    std::uint32_t ProcessRequest(NetworkIOIface& io);
    /// Takes bytes as if they had been received; the same results. For the tests of the parser.
    std::uint32_t ProcessBytes(std::string_view bytes);

    bool complete() const { return _complete; }
    HTTPMethod GetRequestMethod() const { return _method; }
    /// The target less its first byte, exactly as sent.
    const std::string& GetRequestURL() const { return _url; }
    /// Both 0 without a Range header; last 0 for an open range.
    std::uint64_t first_byte() const { return _first; }
    std::uint64_t last_byte() const { return _last; }
    bool IsKeepAlive() const { return _keep_alive; }
    HTTPVersion GetHTTPVersion() const { return _version; }
    HTTPRequestType GetRequestType() const { return _type; }
    /// "Range: bytes=" first "-" last, or empty.
    const std::string& GetRangeHeader() const { return _range_text; }
    const csw::base::time_spec& GetRequestReceivedTime() const { return _arrival; }

    /// Between two requests of a connection: bytes already received stay for the next.
    void ClearRequest();
    /// At the end of a connection: nothing received stays.
    void Release();

private:
    std::uint32_t ReceiveRequest();
    bool ParseRequest(std::string_view block);
    void ParseByteRange(std::string_view block);

    std::string _pending;      ///< received and not yet parsed
    std::size_t _searched = 0; ///< bytes of `_pending` known to hold no end of block
    bool _complete = false;
    HTTPMethod _method = HTTP_NO_METHOD;
    std::string _url;
    std::uint64_t _first = 0;
    std::uint64_t _last = 0;
    bool _keep_alive = true;
    HTTPVersion _version = HTTP_VERSION_1_1;
    HTTPRequestType _type = HTTP_REQUEST_FULL_FILE;
    std::string _range_text;
    csw::base::time_spec _arrival{};
};

} // namespace HTTPServer
