/*
 * Feeds request text to the parser in whole, cut and pipelined form, and checks range selection,
 * log excerpts, response headers and the pace demanded of a reader, all without a socket.
 * ProcessBytes asks for more until a header block is complete, then reports one request.
 * ClearRequest drops that request but keeps the bytes behind it, so a further call with empty
 * input moves on to the next; Release forgets everything held for the connection. Each step of
 * this cycle has to come in that order, and the tests for pipelining depend on it.
 */
#include "frontend/http_server/http_request.h"
#include "frontend/http_server/http_response.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/http_server/cut_off.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace HTTPServer {
namespace {

using form = byte_range::form;

// One request with everything the getters must tell about it. For a suffix range, last holds the
// number of bytes asked for and first is 0; for an open range, last is 0.
struct parse_case
{
    const char* request;
    HTTPMethod method;
    const char* url;
    form kind;
    std::uint64_t first;
    std::uint64_t last;
    HTTPRequestType type;
    const char* range_text;
};

TEST(HttpRequestTest, ParsesTheRequestLineAndTheFirstRange)
{
    // The URL loses its leading slash, and the range text is rebuilt from the parsed numbers:
    // 0100-0200 comes back as 100-200, and only the first of several ranges counts. A number too
    // large for 64 bits becomes the largest one, 18446744073709551615, instead of wrapping to a
    // small offset. The name Range is matched with its capital, unlike Connection. A HEAD keeps
    // its own type even with a range.
    const parse_case cases[] = {
        {"GET /a/b.mpd HTTP/1.1\r\nHost: x\r\n\r\n", HTTP_GET, "a/b.mpd", form::none, 0, 0, HTTP_REQUEST_FULL_FILE, ""},
        {"GET /a HTTP/1.1\r\nRange: bytes=100-199\r\n\r\n", HTTP_GET, "a", form::bounded, 100, 199,
         HTTP_REQUEST_BYTE_RANGE, "Range: bytes=100-199"},
        {"GET /a HTTP/1.1\r\nRange: bytes=0-499\r\n\r\n", HTTP_GET, "a", form::bounded, 0, 499, HTTP_REQUEST_FULL_FILE,
         "Range: bytes=0-499"},
        {"GET /a HTTP/1.1\r\nRange: bytes=0-0\r\n\r\n", HTTP_GET, "a", form::bounded, 0, 0, HTTP_REQUEST_FULL_FILE,
         "Range: bytes=0-0"},
        {"GET /a HTTP/1.1\r\nRange: bytes=500-\r\n\r\n", HTTP_GET, "a", form::from, 500, 0, HTTP_REQUEST_FULL_FILE,
         "Range: bytes=500-0"},
        {"GET /a HTTP/1.1\r\nRange: bytes=-10\r\n\r\n", HTTP_GET, "a", form::suffix, 0, 10, HTTP_REQUEST_BYTE_RANGE,
         "Range: bytes=-10"},
        {"GET /a HTTP/1.1\r\nRange: bytes=0100-0200,300-399\r\n\r\n", HTTP_GET, "a", form::bounded, 100, 200,
         HTTP_REQUEST_BYTE_RANGE, "Range: bytes=100-200"},
        {"GET /a HTTP/1.1\r\nRange: bytes=99999999999999999999-\r\n\r\n", HTTP_GET, "a", form::from,
         0 - std::uint64_t{1}, 0, HTTP_REQUEST_FULL_FILE, "Range: bytes=18446744073709551615-0"},
        // What cannot be read as a range asks for the whole body.
        {"GET /a HTTP/1.1\r\nRange: bytes=x-5\r\n\r\n", HTTP_GET, "a", form::none, 0, 0, HTTP_REQUEST_FULL_FILE, ""},
        {"GET /a HTTP/1.1\r\nRange: bytes=-\r\n\r\n", HTTP_GET, "a", form::none, 0, 0, HTTP_REQUEST_FULL_FILE, ""},
        {"GET /a HTTP/1.1\r\nRange: bytes=5\r\n\r\n", HTTP_GET, "a", form::none, 0, 0, HTTP_REQUEST_FULL_FILE, ""},
        {"GET /a HTTP/1.1\r\nrange: bytes=1-2\r\n\r\n", HTTP_GET, "a", form::none, 0, 0, HTTP_REQUEST_FULL_FILE, ""},
        {"HEAD /TARGET.mp4 HTTP/1.0\r\nRange: bytes=1-2\r\n\r\n", HTTP_HEAD, "TARGET.mp4", form::bounded, 1, 2,
         HTTP_REQUEST_HEAD, "Range: bytes=1-2"},
        {"DELETE /x HTTP/1.1\r\n\r\n", HTTP_DELETE, "x", form::none, 0, 0, HTTP_REQUEST_DELETE, ""},
        // The key is the target as sent: no decoding, no query splitting, no folding.
        {"GET /x?t=1 HTTP/1.1\r\n\r\n", HTTP_GET, "x?t=1", form::none, 0, 0, HTTP_REQUEST_FULL_FILE, ""},
        {"GET /a%20b/../c HTTP/1.1\r\n\r\n", HTTP_GET, "a%20b/../c", form::none, 0, 0, HTTP_REQUEST_FULL_FILE, ""},
        {"  GET /a HTTP/1.1\r\n\r\n", HTTP_GET, "a", form::none, 0, 0, HTTP_REQUEST_FULL_FILE, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        HTTPRequest request;
        ASSERT_EQ(request.ProcessBytes(c.request), HTTP_SUCCESS);
        EXPECT_EQ(request.GetRequestMethod(), c.method);
        EXPECT_EQ(request.GetRequestURL(), c.url);
        EXPECT_EQ(request.range().kind, c.kind);
        EXPECT_EQ(request.range().first, c.first);
        EXPECT_EQ(request.range().last, c.last);
        EXPECT_EQ(request.GetRequestType(), c.type);
        EXPECT_EQ(request.GetRangeHeader(), c.range_text);
    }
}

TEST(HttpRequestTest, PicksTheBytesOfARangeAsHttpHasIt)
{
    // All cases pick from a body of 1000 bytes, and both ends of a pick are inclusive, so the last
    // byte is 999. An end past the body is cut to 999, and a suffix of 10 starts at 1000 - 10 =
    // 990. Nothing is picked when the start lies at or past the size, the ends are reversed or the
    // suffix is 0.
    struct
    {
        byte_range range;
        std::optional<std::pair<std::uint64_t, std::uint64_t>> picked;
    } const cases[] = {
        {{form::none, 0, 0}, {{0, 999}}},
        {{form::bounded, 0, 0}, {{0, 0}}},
        {{form::bounded, 100, 199}, {{100, 199}}},
        {{form::bounded, 100, 5000}, {{100, 999}}},
        {{form::bounded, 999, 999}, {{999, 999}}},
        {{form::bounded, 500, 100}, std::nullopt},
        {{form::bounded, 1000, 1005}, std::nullopt},
        {{form::from, 100, 0}, {{100, 999}}},
        {{form::from, 1000, 0}, std::nullopt},
        {{form::suffix, 0, 10}, {{990, 999}}},
        {{form::suffix, 0, 1000}, {{0, 999}}},
        {{form::suffix, 0, 5000}, {{0, 999}}},
        {{form::suffix, 0, 0}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.range.kind) << " " << c.range.first << " "
                                        << c.range.last);
        EXPECT_EQ(c.range.pick(1000), c.picked);
    }
}

TEST(HttpRequestTest, ReadsTheVersion)
{
    HTTPRequest request;
    ASSERT_EQ(request.ProcessBytes("GET /a HTTP/1.0\r\n\r\n"), HTTP_SUCCESS);
    EXPECT_EQ(request.GetHTTPVersion(), HTTP_VERSION_1_0);

    HTTPRequest other;
    ASSERT_EQ(other.ProcessBytes("GET /a HTTP/3.0\r\n\r\n"), HTTP_SUCCESS);
    // A version other than 1.0, here 3.0, is not refused but treated as 1.1, which also decides
    // whether the connection is kept by default.
    EXPECT_EQ(other.GetHTTPVersion(), HTTP_VERSION_1_1);
}

TEST(HttpRequestTest, HearsWhetherTheClientKeepsTheConnection)
{
    // HTTP/1.1 keeps a connection unless asked to close it, HTTP/1.0 only when asked to keep it.
    const struct
    {
        const char* version;
        const char* headers;
        bool kept;
    } cases[] = {
        {"1.1", "Connection: close\r\n", false},
        {"1.1", "connection:Close\r\n", false},
        {"1.1", "Connection: keep-alive, close\r\n", false},
        {"1.1", "Host: x\r\nCONNECTION: TE,  close \r\n", false},
        {"1.1", "Connection: keep-alive\r\n", true},
        {"1.1", "Connection: closed\r\n", true},
        {"1.1", "X-Connection: close\r\n", true},
        {"1.1", "X-Note: Connection: close\r\n", true},
        {"1.0", "", false},
        {"1.0", "Connection: TE\r\n", false},
        {"1.0", "Connection: keep-alive\r\n", true},
        {"1.0", "connection: TE, Keep-Alive\r\n", true},
        {"1.0", "Connection: keep-alive, close\r\n", false},
        {"1.0", "X-Note: keep-alive\r\n", false},
    };
    // Names and values match in any case, but only as a whole: "closed" is not close, X-Connection
    // is another header, and the words inside another header's value do not count. Where close and
    // keep-alive both appear, close wins in either version.
    for (const auto& [version, headers, kept] : cases) {
        SCOPED_TRACE(std::string(version) + " " + headers);
        HTTPRequest request;
        ASSERT_EQ(request.ProcessBytes(std::string("GET /a HTTP/") + version + "\r\n" + headers + "\r\n"),
                  HTTP_SUCCESS);
        EXPECT_EQ(request.IsKeepAlive(), kept);
    }
    // The target holds the header's name and value as text, and must not be searched for them.
    HTTPRequest in_target;
    ASSERT_EQ(in_target.ProcessBytes("GET /Connection:%20close HTTP/1.1\r\n\r\n"), HTTP_SUCCESS);
    EXPECT_TRUE(in_target.IsKeepAlive());
}

TEST(HttpRequestTest, RefusesWhatIsNotAGetHeadOrDelete)
{
    // Each text ends in an empty line, so the refusal concerns its content and not missing bytes.
    // Two of them lack a target or have the version on the wrong line.
    for (const char* bad : {"POST /a HTTP/1.1\r\n\r\n", "OPTIONS /a HTTP/1.1\r\n\r\n", "\x01\x02garbage\r\n\r\n",
                            "GET HTTP/1.1\r\n\r\n", "GET /a\r\nHost: x HTTP/1.1\r\n\r\n", "\r\n\r\n"}) {
        SCOPED_TRACE(bad);
        HTTPRequest request;
        EXPECT_EQ(request.ProcessBytes(bad), HTTP_FAILURE);
    }
}

TEST(HttpRequestTest, FindsTheEndOfABlockAcrossReadsWhereverTheyCut)
{
    const std::string block = "GET /seg/1.m4s HTTP/1.1\r\nHost: x\r\nRange: bytes=5-9\r\n\r\n";
    // The cuts also fall inside the four bytes that end the block, so the search for the end must
    // look back over bytes of the read before.
    for (std::size_t cut = 1; cut < block.size(); ++cut) {
        SCOPED_TRACE(cut);
        HTTPRequest request;
        // The piece is a temporary that is gone by the next call, so the request has to keep its
        // own copy of what it has read.
        ASSERT_EQ(request.ProcessBytes(block.substr(0, cut)), HTTP_TRY_AGAIN);
        ASSERT_EQ(request.ProcessBytes(block.substr(cut)), HTTP_SUCCESS);
        EXPECT_EQ(request.GetRequestURL(), "seg/1.m4s");
        EXPECT_EQ(request.range().last, 9u);
    }
}

TEST(HttpRequestTest, ParsesPipelinedRequestsOneAfterTheOther)
{
    HTTPRequest request;
    // Two requests and the start of a third arrive at once, yet only the first is reported; the
    // others wait in the buffer.
    ASSERT_EQ(request.ProcessBytes("GET /one HTTP/1.1\r\n\r\nGET /two HTTP/1.1\r\nConnection: close\r\n\r\nGET /th"),
              HTTP_SUCCESS);
    EXPECT_EQ(request.GetRequestURL(), "one");
    EXPECT_TRUE(request.IsKeepAlive());
    request.ClearRequest();
    ASSERT_EQ(request.ProcessBytes(""), HTTP_SUCCESS);
    EXPECT_EQ(request.GetRequestURL(), "two");
    EXPECT_FALSE(request.IsKeepAlive());
    request.ClearRequest();
    EXPECT_EQ(request.ProcessBytes(""), HTTP_TRY_AGAIN);
    EXPECT_EQ(request.ProcessBytes("ree HTTP/1.1\r\n\r\n"), HTTP_SUCCESS);
    EXPECT_EQ(request.GetRequestURL(), "three");
    // The third request asks for nothing itself. The close asked for by the second still holds,
    // because ClearRequest does not undo it; only Release, for a new connection, does.
    EXPECT_FALSE(request.IsKeepAlive());

    request.Release();
    EXPECT_TRUE(request.IsKeepAlive());
    EXPECT_EQ(request.ProcessBytes(""), HTTP_TRY_AGAIN) << "nothing of the last connection stays";
}

TEST(HttpRequestTest, ParsesEveryOneOfManyPipelinedRequestsWhateverTheReadsHoldOfThem)
{
    std::string stream;
    // Every seventh request has a range and the others have none, so a range left over from the
    // request before would show.
    for (int i = 0; i < 600; ++i)
        stream +=
            "GET /" + std::to_string(i) + (i % 7 == 0 ? " HTTP/1.1\r\nRange: bytes=1-2\r\n\r\n" : " HTTP/1.1\r\n\r\n");
    for (const std::size_t read : {std::size_t{1}, std::size_t{13}, std::size_t{4096}, stream.size()}) {
        SCOPED_TRACE(read);
        HTTPRequest request;
        int next = 0;
        for (std::size_t at = 0; at < stream.size(); at += read) {
            std::uint32_t result = request.ProcessBytes(std::string_view(stream).substr(at, read));
            // One read can complete many requests, so the loop empties the buffer before the next
            // read. With reads of 4096 bytes, stopping after the first success would leave
            // requests behind, and the numbering would stay behind the stream.
            while (result == HTTP_SUCCESS) {
                ASSERT_EQ(request.GetRequestURL(), std::to_string(next));
                EXPECT_EQ(request.range().kind, next % 7 == 0 ? form::bounded : form::none);
                ++next;
                request.ClearRequest();
                result = request.ProcessBytes({});
            }
            ASSERT_EQ(result, HTTP_TRY_AGAIN);
        }
        EXPECT_EQ(next, 600);
    }
}

TEST(HttpRequestTest, DropsABodyOfAContentLengthWhereverTheReadsCutIt)
{
    // The body is 22 bytes that look like a request plus four x, together the 26 announced.
    // Counting wrongly would either report "body" as a URL or spoil the request that follows.
    const std::string stream =
        "GET /one HTTP/1.1\r\nContent-Length: 26\r\n\r\nGET /body HTTP/1.1\r\n\r\nxxxxGET /two HTTP/1.1\r\n\r\n";
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        HTTPRequest request;
        std::vector<std::string> urls;
        for (const std::string_view piece :
             {std::string_view(stream).substr(0, cut), std::string_view(stream).substr(cut)})
            for (std::uint32_t result = request.ProcessBytes(piece); result == HTTP_SUCCESS;
                 result = request.ProcessBytes({})) {
                urls.push_back(request.GetRequestURL());
                request.ClearRequest();
            }
        EXPECT_EQ(urls, (std::vector<std::string>{"one", "two"}));
    }
}

TEST(HttpRequestTest, BoundsAHeaderBlock)
{
    const std::string start = "GET /a HTTP/1.1\r\nX-Long: ";
    HTTPRequest within;
    // The filler leaves room for the start and the four closing bytes, so the block is exactly as
    // long as the maximum, which is still accepted.
    EXPECT_EQ(
        within.ProcessBytes(start + std::string(HTTPRequest::max_header_block - start.size() - 4, 'x') + "\r\n\r\n"),
        HTTP_SUCCESS);

    HTTPRequest beyond;
    std::uint32_t result = HTTP_TRY_AGAIN;
    // The block never ends, so the parser must give up by itself. The loop sends at most 25 + 99 *
    // 1000 bytes, which has to stay above the maximum for the test to mean anything.
    for (int piece = 0; piece < 100 && result == HTTP_TRY_AGAIN; ++piece)
        result = beyond.ProcessBytes(piece == 0 ? start : std::string(1000, 'x'));
    EXPECT_EQ(result, HTTP_FAILURE);
}

TEST(HttpLogTest, QuotesAClientsTextOnOneLineAndCutsIt)
{
    // Control bytes and bytes above ASCII become visible escapes, so a client can neither start a
    // new log line nor send codes to a terminal.
    EXPECT_EQ(excerpt("GET /a HTTP/1.1\r\n\tx\x1b[2J\x7f\xff"), "GET /a HTTP/1.1\\r\\n\\tx\\x1b[2J\\x7f\\xff");
    const std::string long_text(excerpt_limit + 10, 'a');
    // Text one byte or more past the limit is cut and followed by the number of bytes left out;
    // text of exactly the limit stays as it is.
    EXPECT_EQ(excerpt(long_text), std::string(excerpt_limit, 'a') + "... (10 more bytes)");
    EXPECT_EQ(excerpt(std::string(excerpt_limit, 'a')), std::string(excerpt_limit, 'a'));
}

TEST(HttpResponseTest, WritesTheStatusLineAndTheHeadersInTheOrderOfTheirKeys)
{
    HTTPResponse response;
    ASSERT_TRUE(response.BuildResponseHeader(HTTP_RESPONSE_OK));
    EXPECT_EQ(response.text(), "HTTP/1.0 200 OK\r\n\r\n");
    EXPECT_EQ(response.text().size(), 19u);

    EXPECT_TRUE(response.SetHeader("Server", "a"));
    EXPECT_TRUE(response.SetHeader("Content-Length", "5"));
    // Setting a key again replaces its value but keeps its first place, so Server still comes
    // before Content-Length. Keys differ by case: "server" is a header of its own.
    EXPECT_TRUE(response.SetHeader("Server", "KestHTTPServer"));
    EXPECT_TRUE(response.SetHeader("server", "other"));
    ASSERT_TRUE(response.BuildResponseHeader(HTTP_RESPONSE_RANGE_NOT_SATISFIABLE));
    // The second build replaces the text of the first rather than adding to it, and uses the
    // headers set in between.
    EXPECT_EQ(response.text(), "HTTP/1.0 416 Requested Range Not Satisfiable\r\nServer: KestHTTPServer\r\n"
                               "Content-Length: 5\r\nserver: other\r\n\r\n");
    EXPECT_FALSE(response.BuildResponseHeader(HTTP_RESPONSE_METHOD_NOT_SUPPORTED));
    EXPECT_FALSE(response.BuildResponseHeader(9));
}

TEST(HttpResponseTest, RefusesHeadersThatWouldBreakTheResponse)
{
    HTTPResponse response;
    // A line break in a key or value would end the header early and let the rest pass as another
    // header, here Set-Cookie, so the whole header is refused.
    EXPECT_FALSE(response.SetHeader("Content-Type", "video/mp4\r\nSet-Cookie: a=b"));
    EXPECT_FALSE(response.SetHeader("MPEG-DASH-SAND", "http://x/\n"));
    EXPECT_FALSE(response.SetHeader("X\rY", "v"));
    EXPECT_FALSE(response.SetHeader("", "v"));
    EXPECT_TRUE(response.SetHeader(std::string(HTTPResponse::max_text, 'k'), "v"));
    EXPECT_FALSE(response.SetHeader(std::string(HTTPResponse::max_text + 1, 'k'), "v"));
    // The long key above already takes one place, so counting from 1 fills the table exactly.
    // After that even a key that is present cannot be set again.
    for (std::size_t i = 1; i < HTTPResponse::max_headers; ++i)
        ASSERT_TRUE(response.SetHeader("H" + std::to_string(i), "v"));
    EXPECT_FALSE(response.SetHeader("H1", "replaced")) << "the count is checked first";
    ASSERT_TRUE(response.BuildResponseHeader(HTTP_RESPONSE_OK));
    EXPECT_EQ(response.text().find('\n', 0), response.text().find("\r\n") + 1);
    EXPECT_EQ(response.text().find("Set-Cookie"), std::string::npos);
}

// A reader that stops is cut off by the stall or by the rate, whichever its last bytes bring first; the tests take
// either line, and each says what the server promises.
TEST(HttpPaceTest, SaysInOneLineWhyItCutsOffAReaderWhicheverBoundComesFirst)
{
    using namespace std::chrono_literals;
    // Time is simulated: every check adds to one starting point, so the 20 s cost no waiting and
    // the limits can be tested to the millisecond.
    const send_bounds bounds{20000ms, 64 * 1024};
    const auto start = send_pace::clock::now();
    struct ending
    {
        std::uint64_t taken; ///< by the time given
        std::chrono::milliseconds at;
        std::chrono::milliseconds cut;
        const char* line;
    };
    // With nothing taken, the stall of 20000 ms ends it. In the second case bytes were taken at
    // 19000 ms, so the stall would last until 39000 ms and the rate comes first: 80896 / 65536 is
    // 1.234 s, and after the first 20 s that gives 21234.4 ms, so 21235 is the first whole
    // millisecond too late.
    const ending endings[] = {
        {0, 0ms, 20000ms, "[ERROR] HTTP client read nothing for 20000 ms, its connection is closed"},
        {80896, 19000ms, 21235ms,
         "[ERROR] HTTP client took 80896 bytes of a response in 21235 ms, less than 65536 bytes a second, its "
         "connection is closed"},
    };
    for (const ending& e : endings) {
        SCOPED_TRACE(e.line);
        ozu::test::capturing_log log(ozu::log_tag::ozu_http, csw::logging::level::error);
        send_pace pace;
        pace.connect(bounds);
        pace.sent(1024 * 1024);
        pace.begin(1024 * 1024, start);
        send_pace::clock::time_point again;
        // What the reader took is told by what is left of the 1 MiB. This call lets the pace note
        // the progress at that time, from which the stall then runs.
        ASSERT_TRUE(keeps_pace(pace, 1024 * 1024 - e.taken, start + e.at, again));
        // One millisecond earlier the reader must still be served, which pins the limit from both
        // sides.
        ASSERT_TRUE(keeps_pace(pace, 1024 * 1024 - e.taken, start + e.cut - 1ms, again));
        EXPECT_FALSE(keeps_pace(pace, 1024 * 1024 - e.taken, start + e.cut, again));
        const auto cut = ozu::test::cut_off_lines(log.messages());
        ASSERT_EQ(cut, std::vector<std::string>{e.line});
        EXPECT_TRUE(ozu::test::cut_off_for_its_pace(cut.front(), bounds.stall, bounds.rate));
        // The same line must not count as a proper cut-off under a stall twice as long, or the
        // helper would accept a server that gives up too early.
        EXPECT_FALSE(ozu::test::cut_off_for_its_pace(cut.front(), bounds.stall * 2, bounds.rate));
    }
}

} // namespace
} // namespace HTTPServer
