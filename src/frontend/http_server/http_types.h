#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace csw::logging {
class logger_iface;
}

// The values that the parser, the handler, the response builder and the log event share.

namespace HTTPServer {

enum HTTPResponseType : std::uint32_t
{
    HTTP_RESPONSE_OK = 0,
    HTTP_RESPONSE_PARTIAL_CONTENT = 1,
    HTTP_RESPONSE_BAD_REQUEST = 2,
    HTTP_RESPONSE_FILE_NOT_FOUND = 3,
    HTTP_RESPONSE_METHOD_NOT_SUPPORTED = 4, ///< has no status line
    HTTP_RESPONSE_RANGE_NOT_SATISFIABLE = 5,
    HTTP_RESPONSE_DELETE_SUCCESS = 6,
    HTTP_RESPONSE_DELETE_FAILED = 7,
};

enum HTTPMethod : std::uint32_t
{
    HTTP_NO_METHOD = 0,
    HTTP_HEAD = 1,
    HTTP_GET = 2,
    HTTP_DELETE = 3,
};

enum HTTPRequestType : std::uint32_t
{
    HTTP_REQUEST_FULL_FILE = 0,
    HTTP_REQUEST_BYTE_RANGE = 1,
    HTTP_REQUEST_HEAD = 2,
    HTTP_REQUEST_DELETE = 3,
};

enum HTTPVersion : std::uint32_t
{
    HTTP_VERSION_1_0 = 0,
    HTTP_VERSION_1_1 = 1,
    HTTP_VERSION_2_0 = 2,
};

/// The results of the server's small operations.
enum HTTPResult : std::uint32_t
{
    HTTP_SUCCESS = 0,
    HTTP_FAILURE = 1,
    HTTP_TRY_AGAIN = 2,
    HTTP_CREATION_FAILED = 3,
    HTTP_BUFFER_TOO_SMALL = 4,
    HTTP_TIMED_OUT = 5, ///< the peer sent or read nothing by the deadline
};

/// The logger of every part of the server, "ozu_http".
const csw::logging::logger_iface* http_logger();

/// "200 OK" and the others; empty for a type without a status line.
std::string_view GetResponseText(std::uint32_t type);

/// The status code that the log event records; 0 for a type without a status line.
std::uint16_t GetStatusCode(std::uint32_t type);

/// The most bytes of a client's text (a request, a header, a URL) that one log line quotes.
constexpr std::size_t excerpt_limit = 256;

/// `text` as a log line quotes it, through the log's own `csw::logging::excerpt`: at most `excerpt_limit` bytes, each
/// byte outside printable ASCII written as \r, \n, \t or \xHH, and then how many bytes were left out, if any. One
/// line, whatever the client sent.
std::string excerpt(std::string_view text);

/// Milliseconds from now to `until`, rounded up so that a wait never ends before it; 0 once it has passed. For `poll`.
int milliseconds_until(std::chrono::steady_clock::time_point until);

/// Lets at most `lines_per_second` lines of one kind through in each second of the steady clock, so that what peers do
/// costs a bounded number of log lines; counts those it holds back. Its owner guards it.
class line_budget
{
public:
    explicit line_budget(std::uint32_t lines_per_second) : _per_second(lines_per_second) {}

    /// Whether this line is written; if so, `left_out` is how many were held back since the last one written.
    bool take(std::uint64_t& left_out);

private:
    const std::uint32_t _per_second;
    std::uint32_t _taken = 0;
    std::uint64_t _held_back = 0;
    std::chrono::steady_clock::time_point _window{};
};

/// " (and N more such lines left out)" for a line after `left_out` held back; empty for none.
std::string left_out_note(std::uint64_t left_out);

/// Where `text` ends with `suffix`, compared byte for byte.
bool EndsWith(std::string_view text, std::string_view suffix);

} // namespace HTTPServer
