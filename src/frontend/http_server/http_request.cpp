/*
 * Cuts the byte stream of one connection into requests and parses each one's header block.
 * ProcessRequest first tries the bytes already held, and only then reads the socket and hands the
 * bytes to ProcessBytes; both go through ReceiveRequest, which takes a header block and then drops
 * the body. `_pending` keeps the bytes, while `_start`, `_searched` and `_body_left` record the
 * progress, so a call resumes where the last one stopped. A complete request stays until
 * ClearRequest, which must run before the next is parsed.
 */
#include "frontend/http_server/http_request.h"

#include "control/modem_link/interface/coordinated_time_service.h"
#include "foundation/common/csw/logging/logger.h"
#include "frontend/http_server/http_types.h"
#include "frontend/http_server/network_io.h"

#include <algorithm>
#include <limits>

namespace HTTPServer {
namespace {

constexpr std::string_view end_of_block = "\r\n\r\n";
constexpr std::string_view range_name = "Range: bytes=";
constexpr std::size_t read_size = 4096;

/// The decimal number at `at`, after blanks; a leading "-" negates it modulo 2^64, and an overflow gives the largest.
std::uint64_t read_number(std::string_view text, std::size_t at)
{
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+'))
        negative = text[at++] == '-';
    std::uint64_t value = 0;
    constexpr auto largest = std::numeric_limits<std::uint64_t>::max();
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        const unsigned digit = static_cast<unsigned>(text[at] - '0');
        // True just when `value * 10 + digit` would pass 2^64 - 1: after 1844674407370955161 a 5
        // still fits and gives the largest value, a 6 does not.
        if (value > (largest - digit) / 10) {
            value = largest;
            // The sign goes too, or the last line would turn the largest value into 1.
            negative = false;
            break;
        }
        value = value * 10 + digit;
    }
    return negative ? 0 - value : value;
}

void skip_blanks(std::string_view text, std::size_t& at)
{
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
}

/// The decimal digits at `at`, which moves past them; none without a digit. A value beyond 2^64 - 1 gives the largest.
std::optional<std::uint64_t> read_digits(std::string_view text, std::size_t& at)
{
    const std::size_t start = at;
    std::uint64_t value = 0;
    constexpr auto largest = std::numeric_limits<std::uint64_t>::max();
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        const unsigned digit = static_cast<unsigned>(text[at] - '0');
        // Once at the largest, the value stays there, but the loop goes on so that `at` ends
        // behind the last digit: the callers look at what follows the number.
        value = value > (largest - digit) / 10 ? largest : value * 10 + digit;
    }
    if (at == start)
        return std::nullopt;
    return value;
}

/// The same ASCII text, letter case aside.
bool same_letters(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

} // namespace

std::uint32_t HTTPRequest::ProcessRequest(NetworkIOIface& io, std::chrono::steady_clock::time_point deadline)
{
    if (_complete)
        return HTTP_SUCCESS;
    // A pipelined request may already be held whole, and its peer need not send more before the
    // answer: reading first could wait until the deadline for nothing.
    if (const std::uint32_t taken = ReceiveRequest(); taken != HTTP_TRY_AGAIN)
        return taken;

    char buffer[read_size];
    std::size_t received = 0;
    const NetworkIOResult result = io.ReceiveData(buffer, sizeof buffer, received, deadline);
    if (result == NETWORK_IO_RETRY)
        return HTTP_TRY_AGAIN;
    if (result == NETWORK_IO_TIMED_OUT)
        return HTTP_TIMED_OUT;
    if (result != NETWORK_IO_SUCCESS)
        return HTTP_FAILURE;
    // Once a request, however many reads it takes: the whole block is quoted when it is parsed.
    if (_pending.size() == _start)
        OZU_DEBUG(http_logger(), "HTTP  Request we recived from UI is :  ", excerpt({buffer, received}));
    return ProcessBytes({buffer, received});
}

std::uint32_t HTTPRequest::ProcessBytes(std::string_view bytes)
{
    // Nothing is appended while a request is complete, so ClearRequest must come before more bytes
    // are given.
    if (_complete)
        return HTTP_SUCCESS;
    // What was parsed goes once it is half of what is held: each byte is moved a bounded number of times, however
    // many requests arrive in one read.
    if (_start > 0 && _start >= _pending.size() / 2) {
        // With 6000 bytes held and 3000 parsed, the first 3000 go; both offsets must move with
        // them.
        _pending.erase(0, _start);
        _searched -= std::min(_searched, _start);
        _start = 0;
    }
    // The requests that these bytes complete arrived now; those parsed later from the bytes held arrived with them.
    if (!bytes.empty())
        _received = ozu::CoordinatedTimeService::now();
    _pending.append(bytes);
    return ReceiveRequest();
}

// `_body_left` tells two phases apart: at 0 a header block comes next, above 0 the block is parsed
// and the body's rest is awaited.
std::uint32_t HTTPRequest::ReceiveRequest()
{
    if (_body_left == 0) {
        if (const std::uint32_t block = ReceiveHeaderBlock(); block != HTTP_SUCCESS)
            return block;
    }
    // The body goes as it comes: what follows it is the next request.
    const std::uint64_t dropped = std::min<std::uint64_t>(_body_left, _pending.size() - _start);
    // With a Content-Length of 10 and 4 bytes behind the block, 4 go now, `_body_left` becomes 6
    // and the call gives HTTP_TRY_AGAIN; the next 6 bytes complete the request.
    _start += static_cast<std::size_t>(dropped);
    _searched = _start;
    _body_left -= dropped;
    if (_body_left > 0)
        return HTTP_TRY_AGAIN;
    _arrival = _received;
    _complete = true;
    return HTTP_SUCCESS;
}

std::uint32_t HTTPRequest::ReceiveHeaderBlock()
{
    // The end may straddle two reads, so the search starts a little before the new bytes.
    const std::size_t from =
        std::max(_start, _searched < end_of_block.size() ? 0 : _searched - (end_of_block.size() - 1));
    // With 100 bytes searched and "\r\n\r" as the last three, the search starts at 97, and one
    // more "\n" completes the end. It never starts before `_start`: the "\r\n" closing the last
    // block and one opening this block would together look like an end.
    const std::size_t end = _pending.find(end_of_block, from);
    if (end == std::string::npos) {
        _searched = _pending.size();
        // At 8192 bytes without an end, the whole block would have to be longer than the limit, so
        // it fails at once and `_pending` cannot grow with an endless block.
        if (_pending.size() - _start < max_header_block)
            return HTTP_TRY_AGAIN;
        OZU_ERROR(http_logger(), "HTTP request header block beyond ", max_header_block, " bytes");
        return HTTP_FAILURE;
    }
    const std::size_t block_end = end + end_of_block.size();
    if (block_end - _start > max_header_block) {
        OZU_ERROR(http_logger(), "HTTP request header block beyond ", max_header_block, " bytes");
        return HTTP_FAILURE;
    }
    const bool parsed = ParseRequest(std::string_view(_pending).substr(_start, block_end - _start));
    _start = block_end;
    _searched = block_end;
    return parsed ? HTTP_SUCCESS : HTTP_FAILURE;
}

bool HTTPRequest::ParseRequest(std::string_view block)
{
    std::size_t at = block.find_first_not_of(" \t");
    if (at == std::string_view::npos)
        return false;
    OZU_DEBUG(http_logger(),
              "HTTP Request recieved from UI , just before extracting method :  ", excerpt(block.substr(at)));
    struct known
    {
        std::string_view name;
        HTTPMethod method;
        HTTPRequestType type;
        const char* logged;
    };
    constexpr known methods[] = {{"GET", HTTP_GET, HTTP_REQUEST_FULL_FILE, "HTTP_GET Request "},
                                 {"HEAD", HTTP_HEAD, HTTP_REQUEST_HEAD, "HTTP_HEAD Request "},
                                 {"DELETE", HTTP_DELETE, HTTP_REQUEST_DELETE, "HTTP_DELETE Request "}};
    const known* found = nullptr;
    for (const auto& candidate : methods)
        if (block.substr(at, candidate.name.size()) == candidate.name)
            found = &candidate;
    if (!found) {
        OZU_ERROR(http_logger(), "unable to find the HTTP Method");
        return false;
    }
    OZU_DEBUG(http_logger(), found->logged);
    _method = found->method;
    _type = found->type;

    // The target runs to " HTTP/" on the request line; the first byte is not part of the key.
    at = block.find_first_not_of(" \t", at + found->name.size());
    const std::size_t line_end = block.find("\r\n");
    const std::size_t version_at = block.find(" HTTP/", at);
    if (at == std::string_view::npos || version_at == std::string_view::npos || version_at > line_end ||
        version_at <= at || block.find('/', at) == std::string_view::npos) {
        OZU_ERROR(http_logger(), " URI not found");
        return false;
    }
    // For "GET /a/b.ts HTTP/1.1" `at` is 4 and `version_at` 11, so the 6 bytes from 5 give
    // "a/b.ts"; a target of "/" alone gives an empty key.
    _url.assign(block.substr(at + 1, version_at - at - 1));

    const std::size_t major_at = version_at + 6;
    const std::uint64_t major = read_number(block, major_at);
    const std::size_t dot = block.find('.', major_at);
    // A dot past the request line belongs to a header, such as a host name, so "HTTP/2" reads as
    // 2.0.
    const std::uint64_t minor = dot < line_end ? read_number(block, dot + 1) : 0;
    if (major == 1 && minor == 0) {
        OZU_DEBUG(http_logger(), "Version found in request is HTTP/1.0");
        _version = HTTP_VERSION_1_0;
    } else if (major == 1 && minor == 1) {
        OZU_DEBUG(http_logger(), "Version found in request is HTTP/1.1");
        _version = HTTP_VERSION_1_1;
    } else if (major == 2 && minor == 0) {
        OZU_DEBUG(http_logger(), "Version found in request is HTTP/2.0");
        _version = HTTP_VERSION_2_0;
    } else {
        OZU_ERROR(http_logger(), "Invalid HTTP request version: ", major, ".", minor, " Defaulting to HTTP/1.1");
        _version = HTTP_VERSION_1_1;
    }

    ParseByteRange(block);
    ParseConnection(block.substr(line_end + 2));
    if (!ParseBodyLength(block.substr(line_end + 2))) {
        // What follows cannot be told from the next request: the answer is the connection's last.
        _refused = true;
        _keep_alive = false;
        return false;
    }
    // Narrower than `_range`: "bytes=0-499" and "bytes=500-" keep the full-file type although
    // `_range` holds them, so the type alone does not tell which bytes were asked for.
    if (_method == HTTP_GET)
        _type = (_range.kind == byte_range::form::bounded && _range.first != 0 && _range.last != 0) ||
                        _range.kind == byte_range::form::suffix
                    ? HTTP_REQUEST_BYTE_RANGE
                    : HTTP_REQUEST_FULL_FILE;
    _arrival = _received;
    return true;
}

// Each early return leaves `_range` and `_range_text` as they were, which after ClearRequest means
// no range.
void HTTPRequest::ParseByteRange(std::string_view block)
{
    const std::size_t name = block.find(range_name);
    if (name == std::string_view::npos)
        return;
    std::string_view value = block.substr(name + range_name.size());
    // Only the first range of a list counts: "0-99,200-299" is cut to "0-99".
    value = value.substr(0, std::min(value.find("\r\n"), value.find(',')));
    std::size_t at = 0;
    skip_blanks(value, at);
    byte_range range;
    if (at < value.size() && value[at] == '-') {
        const auto length = read_digits(value, ++at);
        if (!length)
            return; // not a range: the whole body
        range = {byte_range::form::suffix, 0, *length};
        _range_text = std::string(range_name) + "-" + std::to_string(range.last);
    } else {
        const auto first = read_digits(value, at);
        skip_blanks(value, at);
        if (!first || at >= value.size() || value[at] != '-')
            return;
        skip_blanks(value, ++at);
        const auto last = read_digits(value, at);
        range = {last ? byte_range::form::bounded : byte_range::form::from, *first, last.value_or(0)};
        // Rebuilt from the numbers, not copied: "007 - 9" becomes "Range: bytes=7-9", and the open
        // "500-" becomes "Range: bytes=500-0".
        _range_text = std::string(range_name) + std::to_string(range.first) + "-" + std::to_string(range.last);
    }
    _range = range;
}

// Only turns `_keep_alive` off, so a wish to close holds until Release. With both options present
// "close" wins in either order, since `kept` merely spares an HTTP/1.0 connection from the last
// test.
void HTTPRequest::ParseConnection(std::string_view headers)
{
    bool kept = false;
    for (std::size_t at = 0; at < headers.size();) {
        const std::size_t line_end = std::min(headers.find("\r\n", at), headers.size());
        const std::string_view line = headers.substr(at, line_end - at);
        at = line_end + 2;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || !same_letters(line.substr(0, colon), "Connection"))
            continue;
        // A list of options; "close" among them ends the connection after the response.
        std::string_view options = line.substr(colon + 1);
        while (!options.empty()) {
            const std::size_t comma = std::min(options.find(','), options.size());
            std::string_view option = options.substr(0, comma);
            // Without a further comma `comma + 1` passes the end, and remove_prefix must not be
            // given more than the view holds.
            options.remove_prefix(std::min(comma + 1, options.size()));
            const std::size_t start = option.find_first_not_of(" \t");
            if (start == std::string_view::npos)
                continue;
            option = option.substr(start, option.find_last_not_of(" \t") + 1 - start);
            if (same_letters(option, "close"))
                _keep_alive = false;
            else if (same_letters(option, "keep-alive"))
                kept = true;
        }
    }
    // An HTTP/1.0 connection ends after its response unless the client asked to keep it.
    if (_version == HTTP_VERSION_1_0 && !kept)
        _keep_alive = false;
}

// Reads on after a match, since lengths given on several lines must agree. `_body_left` is set
// only on success, so a refused request leaves it as it was.
bool HTTPRequest::ParseBodyLength(std::string_view headers)
{
    std::optional<std::uint64_t> length;
    for (std::size_t at = 0; at < headers.size();) {
        const std::size_t line_end = std::min(headers.find("\r\n", at), headers.size());
        const std::string_view line = headers.substr(at, line_end - at);
        at = line_end + 2;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string_view name = line.substr(0, colon);
        // Trimmed so that "Content-Length : 5" is recognised and refused below, not passed over
        // with its body taken for the next request.
        const std::size_t name_end = name.find_last_not_of(" \t");
        const bool blank_before_colon = name_end != std::string_view::npos && name_end + 1 < name.size();
        name = name.substr(0, name_end == std::string_view::npos ? 0 : name_end + 1);
        const bool transfer_encoding = same_letters(name, "Transfer-Encoding");
        if (!transfer_encoding && !same_letters(name, "Content-Length"))
            continue;
        if (blank_before_colon) {
            OZU_ERROR(http_logger(),
                      "HTTP request refused: a blank between a header's name and its colon: ", excerpt(line));
            return false;
        }
        if (transfer_encoding) {
            OZU_ERROR(http_logger(),
                      "HTTP request refused: a body of a Transfer-Encoding is not read: ", excerpt(line));
            return false;
        }
        // One decimal number, which a list may repeat; any other value leaves the body's end unknown.
        std::string_view values = line.substr(colon + 1);
        // Runs at least once, so that an empty value is refused for its missing number. "5, 5"
        // gives 5; "5, 6" fails because the two differ, "5x" because `digit` stops at 1 of 2
        // characters.
        do {
            const std::size_t comma = std::min(values.find(','), values.size());
            std::string_view value = values.substr(0, comma);
            values.remove_prefix(std::min(comma + 1, values.size()));
            std::size_t digit = 0;
            skip_blanks(value, digit);
            const auto number = read_digits(value, digit);
            skip_blanks(value, digit);
            if (!number || digit != value.size() || (length && *length != *number)) {
                OZU_ERROR(http_logger(),
                          "HTTP request refused: a Content-Length that is not one number: ", excerpt(line));
                return false;
            }
            length = number;
        } while (!values.empty());
    }
    // A number too large for 64 bits was read as the largest value and so fails here as well;
    // 65536 passes, 65537 does not.
    if (length && *length > max_body) {
        OZU_ERROR(http_logger(), "HTTP request refused: a body of ", *length, " bytes, beyond ", max_body);
        return false;
    }
    _body_left = length.value_or(0);
    return true;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> byte_range::pick(std::uint64_t size) const
{
    switch (kind) {
    case form::none:
        return std::pair{std::uint64_t{0}, size - 1};
    case form::bounded:
    case form::from: {
        // Of 1000 bytes, "900-1999" gives 900 to 999, "1000-" nothing as 1000 is past 999, and
        // "500-200" nothing either.
        const std::uint64_t end = kind == form::bounded ? std::min(last, size - 1) : size - 1;
        if (first > end)
            return std::nullopt;
        return std::pair{first, end};
    }
    case form::suffix:
        if (last == 0)
            return std::nullopt;
        // Of 1000 bytes, a suffix of 300 gives 700 to 999; one of 5000 is cut to 1000 and gives 0
        // to 999.
        return std::pair{size - std::min(last, size), size - 1};
    }
    return std::nullopt;
}

// Call it only once the request is complete: with `_body_left` set to 0 midway, the rest of a body
// would be read as a header block. `_keep_alive` stays, since it belongs to the connection.
void HTTPRequest::ClearRequest()
{
    _complete = false;
    _refused = false;
    _body_left = 0;
    _method = HTTP_NO_METHOD;
    _url.clear();
    _range = {};
    _type = HTTP_REQUEST_FULL_FILE;
    _range_text.clear();
}

void HTTPRequest::Release()
{
    ClearRequest();
    _pending.clear();
    _start = 0;
    _searched = 0;
    _keep_alive = true;
    _version = HTTP_VERSION_1_1;
}

} // namespace HTTPServer
