// The readers of the local HTTP server: the request head of one request, a connection's pipelined requests and the
// Range header, each read as a connection thread reads them, in pieces of a socket read.
#include "bench/cost/cost.h"
#include "frontend/http_server/http_request.h"

#include <string>

namespace {

using HTTPServer::HTTPRequest;
using ozu::bench::cost::reader;
using ozu::bench::cost::shape;

/// What one receive hands the parser at most.
constexpr std::size_t read_size = 4096;
/// The body size that a Range is picked against.
constexpr std::uint64_t body_size = 1ULL << 30;

/// `line` (which ends in CR LF) repeated until `text` is about `bytes` long.
std::string filled(std::string text, const std::string& line, std::size_t bytes)
{
    while (text.size() + line.size() < bytes)
        text += line;
    return text;
}

/// An ordinary player's request, with a Range when `range` is not empty.
std::string player_request(const std::string& range = {})
{
    return "GET /service_7/video/segment_000123.m4s HTTP/1.1\r\nHost: 127.0.0.1:4009\r\n"
           "User-Agent: player/2.1 (Linux; Android 13)\r\nAccept: */*\r\nAccept-Encoding: identity\r\n" +
           (range.empty() ? std::string() : "Range: bytes=" + range + "\r\n") + "Connection: keep-alive\r\n";
}

/// One header block of about `bytes` bytes: `start`, then `line` over and over, then the empty line.
std::string block(const std::string& start, const std::string& line, std::size_t bytes)
{
    return filled(start, line, bytes - 2) + "\r\n";
}

/// Feeds `input` to one request parser in socket-sized pieces, and each request that completes to `use`.
template <typename Use>
void parse_all(const std::string& input, Use&& use)
{
    HTTPRequest request;
    for (std::size_t at = 0; at < input.size(); at += read_size) {
        std::uint32_t result = request.ProcessBytes(std::string_view(input).substr(at, read_size));
        while (result == HTTPServer::HTTP_SUCCESS) {
            use(request);
            request.ClearRequest();
            result = request.ProcessBytes({});
        }
        if (result == HTTPServer::HTTP_FAILURE)
            return;
    }
}

reader head_reader()
{
    reader r;
    r.bound = HTTPRequest::max_header_block;
    const std::string ordinary = "X-Player-Session: 5f0c2a9e-7d4b-4e21-9c3a-1b2d3e4f5a6b\r\n";
    r.plain = [=](std::size_t bytes) { return block(player_request(), ordinary, bytes); };
    r.hostile = {
        {"folded", [](std::size_t bytes) { return block(player_request() + "X-Folded: a\r\n", "\t b\r\n", bytes); }},
        {"tiny_lines", [](std::size_t bytes) { return block(player_request(), "a:\r\n", bytes); }},
        {"repeated_connection",
         [](std::size_t bytes) { return block(player_request(), "Connection: keep-alive\r\n", bytes); }},
        {"connection_options",
         [](std::size_t bytes) {
             return filled(player_request() + "Connection: keep-alive", ",a", bytes - 4) + "\r\n\r\n";
         }},
        {"long_target",
         [](std::size_t bytes) {
             const std::string tail = " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
             return "GET /" + std::string(bytes - tail.size() - 5, 'a') + tail;
         }},
        {"slashes_and_blanks",
         [](std::size_t bytes) {
             const std::string tail = "HTTP/1.1\r\n\r\n";
             return "GET " + filled("", "/ ", bytes - tail.size() - 4) + tail;
         }},
        {"bare_line_ends", [](std::size_t bytes) { return block(player_request(), "\r\r\n\n", bytes); }},
    };
    r.read = [](const std::string& input) { parse_all(input, [](const HTTPRequest&) {}); };
    return r;
}

reader pipelined_reader()
{
    reader r;
    // A connection has no bound of its own: each request has, and a connection's reads come one after another. The
    // row sends as much as a player's few seconds of requests.
    r.bound = 1 << 20;
    r.plain = [](std::size_t bytes) { return filled("", player_request("0-65535") + "\r\n", bytes); };
    r.hostile = {
        {"tiny_requests", [](std::size_t bytes) { return filled("", "GET / HTTP/1.1\r\n\r\n", bytes); }},
        {"straddling_reads",
         [](std::size_t bytes) {
             // Each block ends across a read boundary.
             std::string one = player_request() + "X: " + std::string(read_size / 2, 'b') + "\r\n\r\n";
             return filled("", one, bytes);
         }},
    };
    r.read = [](const std::string& input) { parse_all(input, [](const HTTPRequest&) {}); };
    return r;
}

reader range_reader()
{
    reader r;
    r.bound = HTTPRequest::max_header_block;
    const std::string ordinary = "X-Player-Session: 5f0c2a9e-7d4b-4e21-9c3a-1b2d3e4f5a6b\r\n";
    r.plain = [=](std::size_t bytes) { return block(player_request("100-199"), ordinary, bytes); };
    r.hostile = {
        {"many_tiny_ranges",
         [](std::size_t bytes) {
             return filled(player_request() + "Range: bytes=0-0", ",1-1", bytes - 4) + "\r\n\r\n";
         }},
        {"overlapping_ranges",
         [](std::size_t bytes) {
             return filled(player_request() + "Range: bytes=0-1073741823", ",0-1073741823", bytes - 4) + "\r\n\r\n";
         }},
        {"suffix_ranges",
         [](std::size_t bytes) { return filled(player_request() + "Range: bytes=-1", ",-1", bytes - 4) + "\r\n\r\n"; }},
        {"long_numbers",
         [](std::size_t bytes) {
             const std::string digits((bytes - player_request().size()) / 2 - 20, '0');
             return player_request() + "Range: bytes=" + digits + "1-" + digits + "9\r\n\r\n";
         }},
        {"repeated_range_headers",
         [](std::size_t bytes) { return block(player_request(), "Range: bytes=5-9\r\n", bytes); }},
    };
    r.read = [](const std::string& input) {
        parse_all(input, [](const HTTPRequest& request) { (void)request.range().pick(body_size); });
    };
    return r;
}

} // namespace

OZU_COST_READER(http_request_head, head_reader);
OZU_COST_READER(http_pipelined_requests, pipelined_reader);
OZU_COST_READER(http_range, range_reader);
