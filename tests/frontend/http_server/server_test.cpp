#include "frontend/http_server/http_request.h"
#include "frontend/http_server/http_response.h"
#include "frontend/http_server/http_server_iface_controller.h"
#include "frontend/http_server/http_types.h"
#include "frontend/http_server/interface/http_server_controller.h"
#include "tests/support/foundation/capturing_binary_logger.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/command_output.h"
#include "tests/support/foundation/process_resources.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/foundation/tcp_table.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/support/http_server/cut_off.h"
#include "tests/support/http_server/memory_store.h"
#include "tests/support/http_server/raw_client.h"
#include "tests/support/ozu_params/fake_params_manager.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>

namespace ozu::test {
namespace {

using HTTPServer::iHTTPServerController;
using namespace std::chrono_literals;

constexpr std::uint16_t dash_port = 4009;
constexpr char loopback[] = "127.0.0.1";

std::string numbered_bytes(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

std::string get(const std::string& url, const std::string& more = {})
{
    return "GET /" + url + " HTTP/1.1\r\nHost: localhost\r\n" + more + "\r\n";
}

/// Holds a port, as another program would.
int occupy(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    where.sin_addr.s_addr = htonl(INADDR_ANY);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where);
    ::listen(fd, 1);
    return fd;
}

std::size_t entries_of(const char* path)
{
    std::size_t count = 0;
    DIR* folder = ::opendir(path);
    while (::readdir(folder))
        ++count;
    ::closedir(folder);
    return count;
}

/// Takes every free descriptor up to `last` and lowers the process's limit to `limit` until `end`; the descriptors
/// are given back with the object.
class descriptor_shortage
{
public:
    descriptor_shortage(int last, rlim_t limit)
    {
        for (int fd = ::open("/dev/null", O_RDONLY); fd >= 0; fd = ::open("/dev/null", O_RDONLY)) {
            _fillers.push_back(fd);
            if (fd >= last)
                break;
        }
        ::getrlimit(RLIMIT_NOFILE, &_saved);
        rlimit lowered = _saved;
        lowered.rlim_cur = limit;
        _lowered = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~descriptor_shortage()
    {
        end();
        for (const int fd : _fillers)
            ::close(fd);
    }
    descriptor_shortage(const descriptor_shortage&) = delete;
    descriptor_shortage& operator=(const descriptor_shortage&) = delete;

    bool lowered() const { return _lowered; }
    void end()
    {
        if (_lowered)
            ::setrlimit(RLIMIT_NOFILE, &_saved);
        _lowered = false;
    }

private:
    std::vector<int> _fillers;
    rlimit _saved{};
    bool _lowered = false;
};

class HttpServerTest : public ::testing::Test
{
protected:
    std::shared_ptr<iHTTPServerController> make(bool persistent, std::uint64_t max_connections = 4,
                                                std::uint64_t range = 10, std::uint64_t port = dash_port)
    {
        auto server = iHTTPServerController::create(&store, &reports, port, range, max_connections, persistent ? 1 : 0);
        server->init();
        return server;
    }

    std::uint16_t port_of(iHTTPServerController& server)
    {
        std::uint64_t port = 0;
        EXPECT_TRUE(server.GetProperty(HTTPServer::HTTP_SERVER_PROPERTY_LISTENING_PORT, port));
        return static_cast<std::uint16_t>(port);
    }

    void SetUp() override
    {
        store.add("f/1000.bin", numbered_bytes(1000));
        store.add("f/empty.bin", "");
    }

    fake_params_manager params;
    capturing_binary_logger packets;
    memory_store store;
    recording_component_callback reports;
};

TEST_F(HttpServerTest, BindsTheFirstFreePortOfItsRangeOnlyWhenStarted)
{
    const auto server = make(true);
    EXPECT_EQ(port_of(*server), 0);
    server->start({});
    EXPECT_FALSE(raw_client(loopback, dash_port).connected()) << "start binds nothing";

    const int taken = occupy(dash_port);
    ASSERT_TRUE(server->StartServer());
    EXPECT_EQ(port_of(*server), dash_port + 1);
    EXPECT_TRUE(raw_client(loopback, dash_port + 1).connected());
    EXPECT_TRUE(server->StopServer());
    EXPECT_TRUE(server->StopServer());
    ::close(taken);

    EXPECT_FALSE(server->SetProperty(HTTPServer::HTTP_SERVER_PROPERTY_LISTENING_PORT, 1));
    EXPECT_FALSE(server->SetProperty(0x10002, 1));
}

TEST_F(HttpServerTest, FailsWithUnknownErrorWhenEveryPortIsTaken)
{
    std::vector<int> taken;
    for (std::uint16_t port = dash_port; port <= dash_port + 10; ++port)
        taken.push_back(occupy(port));
    const auto server = make(true);
    EXPECT_FALSE(server->StartServer());
    EXPECT_TRUE(reports.wait_for(COMPONENT_FAILED));
    EXPECT_EQ(server->getFailedReason(), 10008u);
    for (const int fd : taken)
        ::close(fd);
    EXPECT_TRUE(server->StartServer());
}

TEST_F(HttpServerTest, AnswersOnlyTheLoopbackUnlessItsHostNameIsSet)
{
    {
        const auto server = make(true);
        ASSERT_TRUE(server->StartServer());
        EXPECT_TRUE(raw_client(loopback, dash_port).connected());
        EXPECT_FALSE(raw_client("127.0.0.2", dash_port).connected());
    }
    params.setDASHServerHostname("device.local");
    const auto server = make(true);
    ASSERT_TRUE(server->StartServer());
    EXPECT_TRUE(raw_client("127.0.0.2", dash_port).connected());
}

struct range_case
{
    const char* range; ///< the Range header's value, or null for none
    const char* status;
    std::size_t first;
    std::size_t length;
    const char* content_range;
};

TEST_F(HttpServerTest, ServesRangesAndAnswersPartialContentWheneverTheBodyIsLessThanTheFile)
{
    const range_case cases[] = {
        {nullptr, "HTTP/1.0 200 OK", 0, 1000, "bytes 0-999/1000"},
        {"bytes=0-", "HTTP/1.0 200 OK", 0, 1000, "bytes 0-999/1000"},
        {"bytes=0-0", "HTTP/1.0 206 Partial Content", 0, 1, "bytes 0-0/1000"},
        {"bytes=100-199", "HTTP/1.0 206 Partial Content", 100, 100, "bytes 100-199/1000"},
        {"bytes=5-5", "HTTP/1.0 206 Partial Content", 5, 1, "bytes 5-5/1000"},
        {"bytes=100-", "HTTP/1.0 206 Partial Content", 100, 900, "bytes 100-999/1000"},
        {"bytes=999-", "HTTP/1.0 206 Partial Content", 999, 1, "bytes 999-999/1000"},
        {"bytes=100-5000", "HTTP/1.0 206 Partial Content", 100, 900, "bytes 100-999/1000"},
        {"bytes=0-499", "HTTP/1.0 206 Partial Content", 0, 500, "bytes 0-499/1000"},
        {"bytes=-10", "HTTP/1.0 206 Partial Content", 990, 10, "bytes 990-999/1000"},
        {"bytes=-1000", "HTTP/1.0 200 OK", 0, 1000, "bytes 0-999/1000"},
        {"bytes=-5000", "HTTP/1.0 200 OK", 0, 1000, "bytes 0-999/1000"},
        {"bytes=x-5", "HTTP/1.0 200 OK", 0, 1000, "bytes 0-999/1000"},
        {"bytes=500-100", "HTTP/1.0 416 Requested Range Not Satisfiable", 0, 0, "bytes */1000"},
        {"bytes=1500-", "HTTP/1.0 416 Requested Range Not Satisfiable", 0, 0, "bytes */1000"},
        {"bytes=1000-1000", "HTTP/1.0 416 Requested Range Not Satisfiable", 0, 0, "bytes */1000"},
        {"bytes=-0", "HTTP/1.0 416 Requested Range Not Satisfiable", 0, 0, "bytes */1000"},
    };
    const std::string file = numbered_bytes(1000);
    const auto server = make(true);
    ASSERT_TRUE(server->StartServer());
    raw_client client(loopback, dash_port);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range ? c.range : "no range");
        client.send(get("f/1000.bin", c.range ? std::string("Range: ") + c.range + "\r\n" : ""));
        const auto answer = client.read_response();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        EXPECT_EQ(answer->headers.at("Content-Length"), std::to_string(c.length));
        EXPECT_EQ(answer->body, file.substr(c.first, c.length));
        if (c.content_range)
            EXPECT_EQ(answer->headers.at("Content-Range"), c.content_range);
        else
            EXPECT_EQ(answer->headers.count("Content-Range"), 0u);
        EXPECT_EQ(answer->headers.at("Connection"), "Keep-Alive");
    }
    client.send("HEAD /f/1000.bin HTTP/1.1\r\n\r\n");
    const auto head = client.read_response(true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, "HTTP/1.0 200 OK");
    EXPECT_EQ(head->headers.at("Content-Length"), "1000");
    EXPECT_EQ(head->headers.count("Content-Range"), 0u);
    EXPECT_TRUE(wait_until([&] { return store.open_handles() == 0; }));
}

TEST_F(HttpServerTest, AgreesWithCurlOnRangesHeadersAndALargeFile)
{
    const std::string large = numbered_bytes(24 * 1024 * 1024 + 17);
    store.add("big/segment.m4s", large);
    const auto server = make(true);
    ASSERT_TRUE(server->StartServer());
    const std::string base = "http://127.0.0.1:4009/";

    EXPECT_EQ(curl("-r 100-199 " + base + "f/1000.bin"), numbered_bytes(1000).substr(100, 100));
    EXPECT_EQ(curl("-r 0-0 " + base + "f/1000.bin"), numbered_bytes(1000).substr(0, 1));
    EXPECT_EQ(curl("-r -10 " + base + "f/1000.bin"), numbered_bytes(1000).substr(990));
    EXPECT_EQ(curl("-o /dev/null -w '%{http_code} %{size_download}' -r -10 " + base + "f/1000.bin"), "206 10");
    EXPECT_EQ(curl("-o /dev/null -w '%{http_code} %{size_download}' -r 100- " + base + "f/1000.bin"), "206 900");
    EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' -r 1500- " + base + "f/1000.bin"), "416");
    EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' " + base + "missing"), "404");
    const std::string head = curl("-I " + base + "f/1000.bin");
    EXPECT_NE(head.find("Content-Length: 1000\r\n"), std::string::npos) << head;
    EXPECT_EQ(curl(base + "big/segment.m4s") == large, true);
    // Two files over one connection, as a player fetches them.
    EXPECT_EQ(curl(base + "f/1000.bin " + base + "f/1000.bin").size(), 2000u);
}

TEST_F(HttpServerTest, NamesTheManifestTypeAndItsSandUri)
{
    store.add("service_7/live.mpd", {"<MPD/>", "text/xml", "http://sand.example/7", true});
    store.add("service_7/plain.mpd", {"<MPD/>", "text/xml", "", true});
    store.add("service_7/list.m3u8", {"#EXTM3U", "text/plain", "", true});
    store.add("service_7/evil.mp4", {"x", "video/mp4\r\nSet-Cookie: a=b", "", true});
    const auto server = make(true);
    ASSERT_TRUE(server->StartServer());
    raw_client client(loopback, dash_port);

    client.send(get("service_7/live.mpd"));
    auto answer = client.read_response();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->headers.at("Content-Type"), "application/dash+xml");
    EXPECT_EQ(answer->headers.at("MPEG-DASH-SAND"), "http://sand.example/7");
    EXPECT_EQ(answer->headers.at("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(answer->headers.at("Server"), "KestHTTPServer");

    client.send("HEAD /service_7/live.mpd HTTP/1.1\r\n\r\n");
    answer = client.read_response(true);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->headers.count("MPEG-DASH-SAND"), 0u);

    client.send(get("service_7/plain.mpd"));
    answer = client.read_response();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->headers.count("MPEG-DASH-SAND"), 0u);

    client.send(get("service_7/list.m3u8"));
    answer = client.read_response();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->headers.at("Content-Type"), "application/vnd.apple.mpegurl");

    client.send(get("service_7/evil.mp4"));
    answer = client.read_response();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->headers.count("Set-Cookie"), 0u);
    EXPECT_EQ(answer->body, "x");
}

TEST_F(HttpServerTest, AnswersNotFoundWithAnEmptyBodyAndServesTheNextRequest)
{
    const auto server = make(true);
    ASSERT_TRUE(server->StartServer());
    raw_client client(loopback, dash_port);
    for (const char* url : {"missing", "f/empty.bin", "f/../f/1000.bin", "/f/1000.bin"}) {
        SCOPED_TRACE(url);
        client.send(get(url));
        const auto answer = client.read_response();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, "HTTP/1.0 404 File Not Found");
        EXPECT_EQ(answer->headers.at("Content-Length"), "0");
        EXPECT_EQ(answer->headers.at("Connection"), "Keep-Alive");
    }
    client.send(get("f/1000.bin"));
    const auto answer = client.read_response();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body.size(), 1000u);
}

TEST_F(HttpServerTest, ServesPipelinedAndSplitRequestsOnOnePersistentConnection)
{
    const auto server = make(true);
    ASSERT_TRUE(server->StartServer());
    raw_client client(loopback, dash_port);
    client.send(get("f/1000.bin", "Range: bytes=0-9\r\n") + get("missing") +
                get("f/1000.bin", "Range: bytes=10-19\r\n"));
    for (const char* status :
         {"HTTP/1.0 206 Partial Content", "HTTP/1.0 404 File Not Found", "HTTP/1.0 206 Partial Content"}) {
        const auto answer = client.read_response();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, status);
    }
    const std::string split = get("f/1000.bin", "Range: bytes=5-9\r\n");
    for (const char piece : split)
        client.send(std::string(1, piece));
    const auto answer = client.read_response();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, numbered_bytes(1000).substr(5, 5));
}

TEST_F(HttpServerTest, DropsTheBodyOfARequestAndRefusesOneWhoseEndItCannotTell)
{
    const auto server = make(true);
    ASSERT_TRUE(server->StartServer());
    // A body that is itself a whole request is dropped, not answered, whether it comes with its header block or after.
    const std::string inner = get("f/1000.bin");
    const std::string carrier = get("f/1000.bin", "Content-Length: " + std::to_string(inner.size()) + "\r\n");
    for (const bool apart : {false, true}) {
        SCOPED_TRACE(apart);
        raw_client client(loopback, dash_port);
        if (apart) {
            client.send(carrier);
            ASSERT_FALSE(client.readable_within(200)) << "answered before its body came";
            client.send(inner);
        } else {
            client.send(carrier + inner);
        }
        const auto answer = client.read_response();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, "HTTP/1.0 200 OK");
        EXPECT_EQ(answer->body, numbered_bytes(1000));
        client.send(get("missing"));
        const auto next = client.read_response();
        ASSERT_TRUE(next);
        EXPECT_EQ(next->status, "HTTP/1.0 404 File Not Found") << "the body was answered as a request";
    }
    // A body whose end is not one plain length: the answer says so, and is the connection's last.
    const std::string refused[] = {
        "Transfer-Encoding: chunked\r\n",
        "Transfer-Encoding: gzip, chunked\r\n",
        "transfer-encoding: chunked\r\nContent-Length: 5\r\n",
        "Content-Length: 5, 6\r\n",
        "Content-Length: 5\r\nContent-Length: 6\r\n",
        "Content-Length: -5\r\n",
        "Content-Length: 0x10\r\n",
        "Content-Length:\r\n",
        "Content-Length : 5\r\n",
        "Content-Length: " + std::to_string(HTTPServer::HTTPRequest::max_body + 1) + "\r\n",
        "Content-Length: 99999999999999999999999\r\n",
    };
    for (const std::string& framing : refused) {
        SCOPED_TRACE(framing);
        raw_client client(loopback, dash_port);
        client.send(get("f/1000.bin", framing) + "5\r\nGET /\r\n0\r\n\r\n" + inner);
        const auto answer = client.read_response();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, "HTTP/1.0 400 Bad Request");
        EXPECT_EQ(answer->headers.at("Connection"), "close");
        EXPECT_TRUE(client.closed_without_data());
    }
    {
        // A long body that is refused is read and dropped meanwhile, so that the answer is not lost to a reset.
        raw_client client(loopback, dash_port);
        client.send(get("f/1000.bin", "Transfer-Encoding: chunked\r\n") + "c350\r\n" + std::string(50000, 'x') +
                    "\r\n0\r\n\r\n");
        const auto answer = client.read_response();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, "HTTP/1.0 400 Bad Request");
        EXPECT_TRUE(client.closed_without_data());
    }
    // Repeated equal lengths, a length of 0 and one at the bound are one body each.
    const std::pair<std::string, std::size_t> read[] = {
        {"Content-Length: 3, 3\r\nContent-Length: 3\r\n", 3},
        {"Content-Length: 0\r\n", 0},
        {"content-length: " + std::to_string(HTTPServer::HTTPRequest::max_body) + "\r\n",
         HTTPServer::HTTPRequest::max_body},
    };
    for (const auto& [framing, length] : read) {
        SCOPED_TRACE(framing);
        raw_client client(loopback, dash_port);
        client.send(get("f/1000.bin", framing) + std::string(length, 'G') + get("missing"));
        for (const char* status : {"HTTP/1.0 200 OK", "HTTP/1.0 404 File Not Found"}) {
            const auto answer = client.read_response();
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->status, status);
        }
    }
}

TEST_F(HttpServerTest, TheFileDeliveryInstanceClosesAfterTheBodyAndDeletes)
{
    const auto server = make(false);
    ASSERT_TRUE(server->StartServer());
    {
        raw_client client(loopback, dash_port);
        client.send(get("f/1000.bin"));
        const auto answer = client.read_response();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->headers.at("Connection"), "close");
        EXPECT_TRUE(client.closed_without_data());
    }
    raw_client client(loopback, dash_port);
    client.send("DELETE /f/1000.bin HTTP/1.1\r\n\r\n");
    auto answer = client.read_response(true);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, "HTTP/1.0 204 No Content");
    EXPECT_FALSE(store.has("f/1000.bin"));
    client.send("DELETE /f/1000.bin HTTP/1.1\r\n\r\n");
    answer = client.read_response();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, "HTTP/1.0 500 Internal Server Error");
    EXPECT_EQ(answer->headers.at("Content-Length"), "0");
    EXPECT_TRUE(client.closed_without_data());

    EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' http://127.0.0.1:4009/f/1000.bin"), "404");
}

TEST_F(HttpServerTest, TheDashInstanceAnswersDeleteAndKeepsTheSharedSegment)
{
    store.add("service_7/seg.m4s", {"x", "video/mp4", "", false});
    const auto server = make(true);
    ASSERT_TRUE(server->StartServer());
    raw_client client(loopback, dash_port);
    client.send("DELETE /service_7/seg.m4s HTTP/1.1\r\n\r\n");
    const auto answer = client.read_response(true);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, "HTTP/1.0 204 No Content");
    client.send(get("service_7/seg.m4s"));
    const auto segment = client.read_response();
    ASSERT_TRUE(segment);
    EXPECT_EQ(segment->body, "x");
}

TEST_F(HttpServerTest, DeletesOnlyForAPeerOnThisDevice)
{
    // A second address on the loopback stands for another host's: a client from it is not on this device unless it
    // speaks to that same address.
    ASSERT_EQ(std::system("ip addr add 10.1.2.3/32 dev lo"), 0);
    params.setFDServerHostname("device.local");
    const auto server = make(false);
    ASSERT_TRUE(server->StartServer());
    {
        raw_client remote(loopback, dash_port, "10.1.2.3");
        ASSERT_TRUE(remote.connected());
        remote.send("DELETE /f/1000.bin HTTP/1.1\r\n\r\n");
        const auto answer = remote.read_response();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, "HTTP/1.0 500 Internal Server Error");
        EXPECT_TRUE(store.has("f/1000.bin"));
    }
    raw_client own(std::string("10.1.2.3"), dash_port, "10.1.2.3");
    own.send("DELETE /f/1000.bin HTTP/1.1\r\n\r\n");
    const auto answer = own.read_response(true);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, "HTTP/1.0 204 No Content");
}

TEST_F(HttpServerTest, ClosesWithoutAnAnswerOnWhatItCannotReadAndServesTheNextClient)
{
    const auto server = make(true, 1);
    ASSERT_TRUE(server->StartServer());
    for (const std::string& bad :
         {std::string("POST /f/1000.bin HTTP/1.1\r\n\r\n"), std::string("\x16\x03\x01garbage\r\n\r\n"),
          "GET /f/1000.bin HTTP/1.1\r\nX: " + std::string(9000, 'x')}) {
        raw_client client(loopback, dash_port);
        client.send(bad);
        EXPECT_TRUE(client.closed_without_data());
    }
    {
        // A client that leaves in the middle of a body raises no signal.
        store.add("big", numbered_bytes(8 * 1024 * 1024));
        raw_client client(loopback, dash_port);
        client.send(get("big"));
        client.abort();
    }
    raw_client client(loopback, dash_port);
    client.send(get("f/1000.bin"));
    EXPECT_TRUE(client.read_response());
}

TEST_F(HttpServerTest, QuotesAClientsTextInItsLogOnlyUpToABoundAndOnOneLine)
{
    const auto server = make(true);
    ASSERT_TRUE(server->StartServer());
    capturing_log log(log_tag::ozu_http);
    const std::string target = "/" + std::string(3000, 'a') + "\x1b[2J\n" + std::string(3000, 'b');
    const std::string header = "X-Long: " + std::string(1500, 'x') + "\r\nConnection: close\r\n";
    for (const std::string& request :
         {"GET " + target + " HTTP/1.1\r\n" + header + "\r\n", "DELETE " + target + " HTTP/1.1\r\n" + header + "\r\n",
          "BREW " + target + " HTTP/1.1\r\n" + header + "\r\n"}) {
        SCOPED_TRACE(request.substr(0, 6));
        log.clear();
        raw_client client(loopback, dash_port);
        // A piece at a time, as a client that trickles its request.
        for (std::size_t at = 0; at < request.size(); at += 500)
            client.send(request.substr(at, 500));
        client.read_response();
        EXPECT_TRUE(wait_until([&] { return log.contains("NetworkIOIface::reset()"); }));
        const auto lines = log.lines();
        EXPECT_LE(lines.size(), 40u);
        for (const auto& line : lines) {
            EXPECT_LE(line.size(), 2 * HTTPServer::excerpt_limit) << line.substr(0, 100);
            EXPECT_EQ(line.find('\x1b'), std::string::npos) << line.substr(0, 100);
        }
    }
}

TEST_F(HttpServerTest, ClosesWhenTheAnnouncedBytesCannotBeSent)
{
    store.announce_size("f/1000.bin", 2000); // the file ends before what its handle tells
    const auto server = make(true);
    ASSERT_TRUE(server->StartServer());
    {
        raw_client client(loopback, dash_port);
        client.send(get("f/1000.bin"));
        EXPECT_FALSE(client.read_response()) << "1000 of 2000 bytes, then the close";
    }
    store.announce_size("f/1000.bin", 1000);
    store.fail_next_seek();
    raw_client client(loopback, dash_port);
    client.send(get("f/1000.bin", "Range: bytes=10-19\r\n"));
    const auto answer = client.read_response(true);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->headers.at("Content-Length"), "10");
    EXPECT_TRUE(client.closed_without_data()) << "nothing of the file's start is sent";
}

/// A store whose closes wait while held, as one slow to let a file go.
class slow_closing_store : public memory_store
{
public:
    /// Releases the closes held when it goes, so that a test that ends early leaves no handler waiting.
    class holding
    {
    public:
        explicit holding(slow_closing_store& store) : _store(store) {}
        ~holding() { _store.release(); }
        holding(const holding&) = delete;
        holding& operator=(const holding&) = delete;

    private:
        slow_closing_store& _store;
    };

    /// Holds the next `closes` closes, every one by default, until `release` or the end of what it returns.
    [[nodiscard]] holding hold(std::size_t closes = std::numeric_limits<std::size_t>::max())
    {
        const std::lock_guard lock(_mutex);
        _held = true;
        _to_hold = closes;
        return holding(*this);
    }
    void release()
    {
        const std::lock_guard lock(_mutex);
        _held = false;
        _to_hold = 0;
        _released.notify_all();
    }
    std::size_t waiting() const
    {
        const std::lock_guard lock(_mutex);
        return _waiting;
    }
    std::uint32_t DDF_fclose(std::uint64_t handle) override
    {
        {
            std::unique_lock lock(_mutex);
            if (_held && _to_hold > 0) {
                --_to_hold;
                ++_waiting;
                _released.wait(lock, [this] { return !_held; });
                --_waiting;
            }
        }
        return memory_store::DDF_fclose(handle);
    }

private:
    mutable std::mutex _mutex;
    std::condition_variable _released;
    bool _held = false;
    std::size_t _to_hold = 0; ///< of the closes to come, while held
    std::size_t _waiting = 0;
};

// The first's handler is slow to come back to wait for its next request, as on a busy machine, and the second is
// served meanwhile: the first still waited longest, from its answer, and is the one closed for a third.
TEST_F(HttpServerTest, MakesRoomForAClientBeyondTheMaximumByClosingTheConnectionIdleLongest)
{
    slow_closing_store slow;
    slow.add("f/1000.bin", numbered_bytes(1000));
    const auto server = iHTTPServerController::create(&slow, &reports, dash_port, 10, 2, 1);
    server->init();
    ASSERT_TRUE(server->StartServer());
    const auto held = slow.hold(1);
    raw_client first(loopback, dash_port);
    first.send(get("f/1000.bin"));
    ASSERT_TRUE(first.read_response());
    ASSERT_TRUE(wait_until([&] { return slow.waiting() == 1; }));
    raw_client second(loopback, dash_port);
    second.send(get("f/1000.bin"));
    ASSERT_TRUE(second.read_response());
    // The second's handler has closed its file and waits again before the first's comes back.
    ASSERT_TRUE(wait_until([&] { return slow.open_handles() == 1; }));
    slow.release();

    raw_client third(loopback, dash_port);
    third.send(get("f/1000.bin"));
    EXPECT_TRUE(third.read_response()) << "served in place of the first, which waited longest";
    EXPECT_TRUE(first.closed_without_data());
    second.send(get("f/1000.bin"));
    EXPECT_TRUE(second.read_response()) << "the second kept its connection";
}

/// The bytes that the sockets of local port `port` hold unsent or unacknowledged, all together.
std::uint64_t queued_from(std::uint16_t port)
{
    std::uint64_t queued = 0;
    for (const auto& socket : tcp_sockets())
        if (socket.local_port == port && socket.state == 1) // established
            queued += socket.send_queue;
    return queued;
}

// The handler told to drop a deaf connection for a newcomer takes its time to let its file go: the server waits for
// it rather than closing a second connection, a player's between two requests.
TEST_F(HttpServerTest, ClosesOneConnectionForANewcomerEvenWhenItsHandlerIsSlowToComeBack)
{
    slow_closing_store slow;
    slow.add("big", numbered_bytes(8 * 1024 * 1024));
    slow.add("f/1000.bin", numbered_bytes(1000));
    const auto server = iHTTPServerController::create(&slow, &reports, dash_port, 10, 2, 1);
    server->init();
    ASSERT_TRUE(server->StartServer());
    raw_client deaf(loopback, dash_port, "", 4096);
    deaf.send(get("big"));
    // Its handler waits on it once the kernel holds all it takes; the player's waits from later on.
    std::uint64_t before = 0;
    int unchanged = 0;
    ASSERT_TRUE(wait_until([&] {
        const std::uint64_t now = queued_from(dash_port);
        unchanged = now > 0 && now == before ? unchanged + 1 : 0;
        before = now;
        return unchanged >= 50; // looks a millisecond or more apart
    }));
    raw_client player(loopback, dash_port);
    player.send(get("f/1000.bin"));
    ASSERT_TRUE(player.read_response());

    // The player's handler has let its file go: only the deaf connection's is open.
    ASSERT_TRUE(wait_until([&] { return slow.open_handles() == 1; }));
    const auto held = slow.hold();
    raw_client newcomer(loopback, dash_port);
    newcomer.send(get("f/1000.bin"));
    ASSERT_TRUE(wait_until([&] { return slow.waiting() == 1; })) << "the deaf connection was not dropped";
    EXPECT_FALSE(newcomer.readable_within(2000)) << "served at another connection's cost";
    slow.release();
    const auto answer = newcomer.read_response();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, numbered_bytes(1000));
    player.send(get("f/1000.bin"));
    EXPECT_TRUE(player.read_response()) << "the player lost its connection";
}

TEST_F(HttpServerTest, KeepsAcceptingAfterDescriptorsRanShort)
{
    const auto server = make(true, 1);
    ASSERT_TRUE(server->StartServer());
    const std::size_t started = entries_of("/proc/self/fd");
    {
        raw_client first(loopback, dash_port); // makes the one handler, with its pipe
        first.send(get("f/1000.bin"));
        ASSERT_TRUE(first.read_response());
    }
    // The handler closes the served file and its end of the first connection in its own time, and a descriptor
    // freed later would let the accept below succeed. Only the handler's pipe stays.
    ASSERT_TRUE(wait_until([&] { return entries_of("/proc/self/fd") <= started + 2; }));
    // Every descriptor below the limit is taken once the client has connected, so the accept fails. The limit is
    // lowered before the connection exists, since the server thread may accept it at once.
    descriptor_shortage shortage(199, 201);
    ASSERT_TRUE(shortage.lowered());
    raw_client waiting(loopback, dash_port);
    ASSERT_TRUE(waiting.connected());
    waiting.send(get("f/1000.bin"));
    EXPECT_FALSE(waiting.readable_within(500));

    shortage.end();
    EXPECT_TRUE(waiting.read_response()) << "the server thread tried again";
}

TEST_F(HttpServerTest, ClosesAConnectionThatNoHandlerCanTakeAndServesTheNext)
{
    const auto server = make(true, 1);
    ASSERT_TRUE(server->StartServer());
    capturing_log log(log_tag::ozu_http, csw::logging::level::error);
    {
        // One descriptor is left for the client and one for the accept, none for the new handler's pipe.
        descriptor_shortage shortage(198, 201);
        ASSERT_TRUE(shortage.lowered());
        raw_client refused(loopback, dash_port);
        ASSERT_TRUE(refused.connected());
        refused.send(get("f/1000.bin"));
        EXPECT_TRUE(refused.closed_without_data());
    }
    EXPECT_TRUE(log.contains("Failed to handle Client Connection with connFD "));

    raw_client served(loopback, dash_port);
    served.send(get("f/1000.bin"));
    const auto answer = served.read_response();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, numbered_bytes(1000));
}

std::atomic<std::uint64_t> heard_event{0};

/// The descriptor of this process's socket that listens on `port`; -1 for none.
int listening_socket(std::uint16_t port)
{
    for (int fd = 0; fd < 1024; ++fd) {
        sockaddr_in own{};
        socklen_t length = sizeof own;
        int listening = 0;
        socklen_t flag_length = sizeof listening;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length) == 0 && own.sin_family == AF_INET &&
            ntohs(own.sin_port) == port && ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flag_length) == 0 &&
            listening)
            return fd;
    }
    return -1;
}

TEST_F(HttpServerTest, TriesNoPortPastTheLastAndRefusesAStartingPortOutOfRange)
{
    capturing_log log(log_tag::ozu_http, csw::logging::level::error);
    std::vector<int> taken;
    for (std::uint16_t port = 65530; port != 0; ++port)
        taken.push_back(occupy(port));
    for (const std::uint64_t range : {std::uint64_t{70000}, std::uint64_t{4'000'000'000}, ~std::uint64_t{0}}) {
        SCOPED_TRACE(range);
        log.clear();
        auto server = iHTTPServerController::create(&store, &reports, 65530, range, 4, 1);
        server->init();
        EXPECT_FALSE(server->StartServer());
        EXPECT_TRUE(log.contains("port range " + std::to_string(range) + " from port 65530 passes port 65535"));
        ASSERT_LE(log.lines().size(), 20u) << "a bounded number of lines, whatever the range";
    }
    ::close(taken.back()); // 65535
    auto server = iHTTPServerController::create(&store, &reports, 65530, 70000, 4, 1);
    server->init();
    ASSERT_TRUE(server->StartServer());
    EXPECT_EQ(port_of(*server), 65535);
    server->StopServer();
    taken.pop_back();
    for (const int fd : taken)
        ::close(fd);

    for (const std::uint64_t start :
         {std::uint64_t{0}, std::uint64_t{65536}, std::uint64_t{70000}, std::uint64_t{1} << 33}) {
        SCOPED_TRACE(start);
        log.clear();
        auto refused = iHTTPServerController::create(&store, &reports, start, 10, 4, 1);
        refused->init();
        EXPECT_FALSE(refused->StartServer());
        EXPECT_TRUE(log.contains("starting port out of range 1 to 65535, refused: " + std::to_string(start)));
        EXPECT_EQ(port_of(*refused), 0);
    }
}

TEST_F(HttpServerTest, ReportsAListenerThatFailsAndCanStartAgain)
{
    const auto server = make(true);
    EXPECT_FALSE(server->RegisterEventCallback(nullptr));
    ASSERT_TRUE(server->RegisterEventCallback([](std::uint64_t event) { heard_event = event; }));
    ASSERT_TRUE(server->StartServer());
    const int listener = listening_socket(dash_port);
    ASSERT_GE(listener, 0);
    // The listener stops listening under the server thread, whose next accept then fails.
    ::shutdown(listener, SHUT_RD);
    EXPECT_TRUE(wait_until([] { return heard_event.load() == HTTPServer::HTTP_SERVER_EVENT_ACCEPT_ERROR; }));

    EXPECT_TRUE(server->StopServer());
    ASSERT_TRUE(server->StartServer());
    raw_client client(loopback, port_of(*server));
    client.send(get("f/1000.bin"));
    EXPECT_TRUE(client.read_response());
}

TEST_F(HttpServerTest, ClosesAfterTheResponseWhenTheClientAsks)
{
    const auto server = make(true);
    ASSERT_TRUE(server->StartServer());
    const struct
    {
        std::string request;
        const char* status;
        bool head;
    } cases[] = {
        {get("f/1000.bin", "Connection: close\r\n"), "HTTP/1.0 200 OK", false},
        {get("f/1000.bin", "Range: bytes=0-9\r\nconnection: keep-alive, Close\r\n"), "HTTP/1.0 206 Partial Content",
         false},
        {get("missing", "Connection: close\r\n"), "HTTP/1.0 404 File Not Found", false},
        {"HEAD /f/1000.bin HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.0 200 OK", true},
        // HTTP/1.0 closes unless the client asks to keep the connection.
        {"GET /f/1000.bin HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", false},
        {"GET /missing HTTP/1.0\r\nConnection: TE\r\n\r\n", "HTTP/1.0 404 File Not Found", false},
        {"HEAD /f/1000.bin HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", true},
        {"DELETE /f/1000.bin HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.0 204 No Content", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        raw_client client(loopback, dash_port);
        client.send(c.request);
        const auto answer = client.read_response(c.head);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        if (answer->headers.count("Server")) { // the 204 carries no header
            EXPECT_EQ(answer->headers.at("Connection"), "close");
        }
        EXPECT_TRUE(client.closed_without_data());
    }
    raw_client kept(loopback, dash_port);
    for (int n = 0; n < 2; ++n) {
        kept.send("GET /missing HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
        const auto answer = kept.read_response();
        ASSERT_TRUE(answer) << n;
        EXPECT_EQ(answer->headers.at("Connection"), "Keep-Alive");
    }
}

// Both instances: the DASH one keeps connections between requests, the file-delivery one does not.
TEST_F(HttpServerTest, ClosesAConnectionThatSendsOrReadsNothingForTwentySeconds)
{
    store.add("big", numbered_bytes(32 * 1024 * 1024));
    capturing_log log(log_tag::ozu_http, csw::logging::level::info);
    constexpr std::uint16_t delivery_port = 4600;
    const auto dash = make(true);
    const auto delivery = make(false, 4, 10, delivery_port);
    ASSERT_TRUE(dash->StartServer());
    ASSERT_TRUE(delivery->StartServer());
    const auto start = std::chrono::steady_clock::now();
    struct held
    {
        const char* what;
        std::unique_ptr<raw_client> client;
        bool deaf = false;
    };
    std::vector<held> clients;
    for (const std::uint16_t port : {dash_port, delivery_port}) {
        clients.push_back({"silent", std::make_unique<raw_client>(loopback, port)});
        clients.push_back({"unfinished", std::make_unique<raw_client>(loopback, port)});
        clients.back().client->send("GET /f/1000.bin HTTP/1.1\r\n");
        clients.push_back({"deaf", std::make_unique<raw_client>(loopback, port, "", 4096), true});
        clients.back().client->send(get("big"));
    }
    // A persistent connection between two requests.
    clients.push_back({"kept", std::make_unique<raw_client>(loopback, dash_port)});
    clients.back().client->send(get("f/1000.bin"));
    ASSERT_TRUE(clients.back().client->read_response());

    // Closed at the deadline, not before.
    ASSERT_TRUE(clients.front().client->drained_within(35000)) << "still open";
    EXPECT_GE(std::chrono::steady_clock::now() - start, 19s);
    // A deaf client is given up 20 s after it last read: a read before then would let its body go on. Its response
    // also began then, so that the bound on its pace may come first.
    ASSERT_TRUE(wait_until([&] {
        return log.count("HTTP client read nothing for 20000 ms, its connection is closed") +
                   log.count("bytes a second, its connection is closed") >=
               2;
    }));
    for (auto& [what, client, deaf] : clients) {
        SCOPED_TRACE(what);
        const auto read = client->drained_within(5000);
        ASSERT_TRUE(read) << "still open";
        if (deaf)
            EXPECT_LT(*read, 32u * 1024 * 1024) << "what it never took is dropped";
        else
            EXPECT_EQ(*read, 0u);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    raw_client next(loopback, dash_port);
    next.send(get("f/1000.bin"));
    EXPECT_TRUE(next.read_response());
}

TEST_F(HttpServerTest, ClosesAConnectionThatTakesAResponseTooSlowlyAndServesOneThatKeepsUp)
{
    constexpr std::size_t size = 4 * 1024 * 1024;
    store.add("big", numbered_bytes(size));
    capturing_log log(log_tag::ozu_http, csw::logging::level::error);
    const auto server = make(true);
    ASSERT_TRUE(server->StartServer());
    const auto start = std::chrono::steady_clock::now();
    // The slow client takes 1 KiB every 100 ms, 10 KiB a second, through small segments that keep the server's send
    // buffer small, so that it never pauses long enough to stall its response; the steady one 16 KiB, 160 KiB a
    // second, above the bound, so that its body lasts past the first 20 s.
    struct reader
    {
        raw_client client;
        std::size_t step;
        std::string read;
        std::optional<std::chrono::steady_clock::duration> closed;
    };
    reader slow{raw_client(loopback, dash_port, "", 4096, 536), 1024, {}, {}};
    reader steady{raw_client(loopback, dash_port, "", 65536), 16 * 1024, {}, {}};
    const auto whole = [&] {
        return steady.read.size() > size && steady.read.find("\r\n\r\n") == steady.read.size() - size - 4;
    };
    for (reader* r : {&slow, &steady})
        r->client.send(get("big"));
    while (!(slow.closed && (steady.closed || whole())) && std::chrono::steady_clock::now() - start < 60s) {
        for (reader* r : {&slow, &steady}) {
            if (r->closed || (r == &steady && whole()))
                continue;
            const auto got = r->client.read_some(r->step);
            if (got)
                r->read += *got;
            else
                r->closed = std::chrono::steady_clock::now() - start;
        }
        std::this_thread::sleep_for(100ms); // the readers' pace
    }
    ASSERT_TRUE(slow.closed) << "still open after 60 s";
    EXPECT_GE(*slow.closed, 19s);
    EXPECT_LT(*slow.closed, 30s);
    EXPECT_LT(slow.read.size(), size / 4);
    EXPECT_TRUE(log.wait_for("less than 65536 bytes a second, its connection is closed"));
    EXPECT_FALSE(steady.closed);
    ASSERT_TRUE(whole());
    EXPECT_EQ(steady.read.substr(steady.read.size() - size), numbered_bytes(size));
}

/// Reads from `client` no faster than `rate` bytes a second since `start`, what has arrived: false once the
/// connection has ended.
bool read_at_pace(raw_client& client, std::string& read, std::uint64_t rate,
                  std::chrono::steady_clock::time_point start)
{
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    const std::uint64_t allowed = static_cast<std::uint64_t>(elapsed.count()) * rate / 1'000'000;
    if (allowed <= read.size())
        return true;
    const auto got = client.read_some(static_cast<std::size_t>(allowed - read.size()));
    if (!got)
        return false;
    read += *got;
    return true;
}

/// The bodies of the whole responses at the start of `bytes`, each by its Content-Length.
std::vector<std::string> bodies_of(const std::string& bytes)
{
    std::vector<std::string> bodies;
    for (std::size_t at = 0;;) {
        const std::size_t end = bytes.find("\r\n\r\n", at);
        if (end == std::string::npos)
            return bodies;
        const std::size_t length_at = bytes.find("Content-Length: ", at);
        if (length_at == std::string::npos || length_at > end)
            return bodies;
        const std::size_t length = std::stoul(bytes.substr(length_at + 16));
        if (bytes.size() < end + 4 + length)
            return bodies;
        bodies.push_back(bytes.substr(end + 4, length));
        at = end + 4 + length;
    }
}

// Every handler serves a reader at the pace: a newcomer waits for one to come free, and costs none of them its
// connection, however long ago the handler last measured its reader. Once a reader stops, the newcomer has its handler.
TEST_F(HttpServerTest, GivesANewcomerTheHandlerOfAQuietPeerNeverOneOfAReaderAtThePace)
{
    constexpr std::size_t size = 4 * 1024 * 1024;
    constexpr std::uint64_t rate = 128 * 1024;
    store.add("big", numbered_bytes(size));
    capturing_log log(log_tag::ozu_http, csw::logging::level::info);
    const auto server = make(true, 2);
    ASSERT_TRUE(server->StartServer());
    struct reader
    {
        raw_client client;
        std::string read;
        bool closed = false;
    };
    reader readers[] = {{raw_client(loopback, dash_port, "", 65536), {}},
                        {raw_client(loopback, dash_port, "", 65536), {}}};
    for (reader& r : readers)
        r.client.send(get("big"));
    const auto start = std::chrono::steady_clock::now();
    std::optional<raw_client> newcomer;
    std::optional<std::chrono::steady_clock::duration> served;
    const auto step = [&](bool first_reads) {
        for (reader& r : readers)
            if (!r.closed && (first_reads || &r != &readers[0]))
                r.closed = !read_at_pace(r.client, r.read, rate, start);
        if (newcomer && !served && newcomer->readable_within(0)) {
            const auto answer = newcomer->read_response();
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->body, numbered_bytes(1000));
            served = std::chrono::steady_clock::now() - start;
        }
        std::this_thread::sleep_for(20ms); // the readers' step
    };
    while (std::chrono::steady_clock::now() - start < 5s) {
        if (!newcomer && std::chrono::steady_clock::now() - start >= 1s) {
            newcomer.emplace(loopback, dash_port);
            newcomer->send(get("f/1000.bin"));
        }
        step(true);
    }
    EXPECT_FALSE(readers[0].closed || readers[1].closed) << "a reader at the pace was cut off for a newcomer";
    EXPECT_FALSE(served) << "served while every handler served a reader at the pace";
    // The first reader stops: its handler goes to the newcomer once its peer has been quiet for a while.
    const auto stopped = std::chrono::steady_clock::now() - start;
    while (!served && !readers[1].closed && std::chrono::steady_clock::now() - start < stopped + 15s)
        step(false);
    ASSERT_TRUE(served) << "the newcomer never had the quiet reader's handler";
    EXPECT_GE(*served - stopped, 2s);
    EXPECT_TRUE(log.contains("is closed for a new one"));
    EXPECT_FALSE(readers[1].closed) << "the reader that kept the pace lost its connection";
    EXPECT_TRUE(readers[0].client.drained_within(10000));
}

// A player with many requests in flight: the server's send queue still holds much of one answer when the next begins.
// What the peer takes of it counts for the next, so that a reader at the pace is never cut off; one that stops
// reading still is. The bounds are shrunk, and small segments and a small window keep the server's queue to some 40
// KiB, more than the readers take in the stall of 1 s.
TEST_F(HttpServerTest, ServesEveryPipelinedAnswerWholeToAReaderAtThePaceAndCutsOffOneThatStops)
{
    constexpr std::size_t requests = 20;
    constexpr std::size_t size = 8 * 1024;
    constexpr std::uint64_t rate = 16 * 1024;
    const HTTPServer::send_bounds bounds{1500ms, rate};
    store.add("seg", numbered_bytes(size));
    capturing_log log(log_tag::ozu_http, csw::logging::level::error);
    const auto server = make(true);
    std::dynamic_pointer_cast<HTTPServer::HTTPServerIfaceController>(server)->SetSendBounds(bounds);
    ASSERT_TRUE(server->StartServer());

    struct reader
    {
        raw_client client;
        std::string read;
        bool closed = false;
    };
    reader steady{raw_client(loopback, dash_port, "", 2048, 536), {}};
    reader stopping{raw_client(loopback, dash_port, "", 2048, 536), {}};
    std::string pipelined;
    for (std::size_t i = 0; i < requests; ++i)
        pipelined += get("seg");
    for (reader* r : {&steady, &stopping})
        r->client.send(pipelined);
    const auto start = std::chrono::steady_clock::now();
    // The stopping reader takes a quarter of the first answer, at the pace, and then nothing.
    while (bodies_of(steady.read).size() < requests && !steady.closed &&
           std::chrono::steady_clock::now() - start < 120s) {
        steady.closed = !read_at_pace(steady.client, steady.read, rate, start);
        if (stopping.read.size() < size / 4)
            stopping.closed = !read_at_pace(stopping.client, stopping.read, rate, start);
        std::this_thread::sleep_for(20ms); // the readers' step
    }
    EXPECT_FALSE(steady.closed)
        << "cut off after " << steady.read.size() << " bytes, in "
        << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()
        << " ms";
    const auto bodies = bodies_of(steady.read);
    ASSERT_EQ(bodies.size(), requests);
    for (const auto& body : bodies)
        EXPECT_EQ(body, numbered_bytes(size));

    EXPECT_TRUE(stopping.client.drained_within(30000)) << "a reader that stopped is still served";
    // One line says why; whether it took nothing for the stall or too little for the rate is the kernel's timing.
    ASSERT_TRUE(wait_until([&] { return !cut_off_lines(log.messages()).empty(); }));
    const auto cut = cut_off_lines(log.messages());
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_TRUE(cut_off_for_its_pace(cut.front(), bounds.stall, bounds.rate)) << cut.front();
}

// A player that asks again once it has read an answer whole: the server handed that answer to its socket at once, and
// the socket holds most of it for as long as the player takes to read it, longer than a request may take. The time of
// the next request runs from when the peer has taken the answer before; until then the pace holds it.
TEST_F(HttpServerTest, GivesAReaderAtThePaceTheTimeOfItsNextRequestFromWhenItHasTakenTheAnswerBefore)
{
    constexpr std::size_t size = 768 * 1024;
    constexpr std::uint64_t rate = 256 * 1024; // three seconds an answer
    const HTTPServer::send_bounds bounds{1500ms, 64 * 1024, 1500ms};
    store.add("seg", numbered_bytes(size));
    const auto server = make(true);
    std::dynamic_pointer_cast<HTTPServer::HTTPServerIfaceController>(server)->SetSendBounds(bounds);
    ASSERT_TRUE(server->StartServer());

    raw_client client(loopback, dash_port);
    std::string read;
    bool closed = false;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t asked = 1; asked <= 2 && !closed; ++asked) {
        client.send(get("seg"));
        while (bodies_of(read).size() < asked && !closed && std::chrono::steady_clock::now() - start < 120s) {
            closed = !read_at_pace(client, read, rate, start);
            std::this_thread::sleep_for(20ms); // the reader's step
        }
    }
    EXPECT_FALSE(closed) << "cut off after " << read.size() << " bytes";
    const auto bodies = bodies_of(read);
    ASSERT_EQ(bodies.size(), 2u);
    for (const auto& body : bodies)
        EXPECT_EQ(body, numbered_bytes(size));
}

// The server fills the socket and waits for room; the reader takes a little meanwhile, too little for the kernel to
// wake the server, and then nothing. It is cut off a stall after it took that, not a stall after the server next
// looked: the server looks at least four times a stall.
TEST_F(HttpServerTest, CutsOffAReaderThatStopsAStallAfterItLastTookSomething)
{
    constexpr std::size_t burst = 64 * 1024;
    const HTTPServer::send_bounds bounds{2000ms, 1}; // a byte a second: only the stall is in play
    store.add("big", numbered_bytes(8 * 1024 * 1024));
    capturing_log log(log_tag::ozu_http, csw::logging::level::error);
    const auto server = make(true);
    std::dynamic_pointer_cast<HTTPServer::HTTPServerIfaceController>(server)->SetSendBounds(bounds);
    ASSERT_TRUE(server->StartServer());

    raw_client client(loopback, dash_port);
    const auto asked = std::chrono::steady_clock::now();
    client.send(get("big"));
    ASSERT_TRUE(client.readable_within(30000));
    std::this_thread::sleep_until(asked + bounds.stall / 4);
    const auto taking = std::chrono::steady_clock::now();
    for (std::size_t taken = 0; taken < burst;) {
        const auto got = client.read_some(burst - taken);
        ASSERT_TRUE(got);
        taken += got->size();
    }
    ASSERT_TRUE(log.wait_for("HTTP client read nothing for 2000 ms, its connection is closed"));
    const auto cut = std::chrono::steady_clock::now();
    EXPECT_GE(cut - taking, bounds.stall);
    EXPECT_LT(cut - taking, bounds.stall * 3 / 2);
    EXPECT_TRUE(client.drained_within(30000));
}

// Were the pool locked out by the crowd, a player would wait until a held connection's time limit ran out: the deaf
// ones' responses began before any player came, so none is given up sooner than `send_time_limit` after that. A
// player is let in far sooner, by a connection given up to make room, on a machine several times slower or under a
// sanitizer as well.
TEST_F(HttpServerTest, ServesAPlayerAtOnceWhileSilentAndDeafConnectionsOutnumberThePool)
{
    constexpr std::size_t pool = 50;
    constexpr auto bound = HTTPServer::send_time_limit / 4;
    store.add("big", numbered_bytes(2 * 1024 * 1024));
    capturing_log log(log_tag::ozu_http, csw::logging::level::info);
    const auto server = make(true, pool);
    ASSERT_TRUE(server->StartServer());
    std::vector<std::unique_ptr<raw_client>> held;
    for (std::size_t i = 0; i < pool; ++i) {
        held.push_back(std::make_unique<raw_client>(loopback, dash_port));
        ASSERT_TRUE(held.back()->connected());
    }
    for (std::size_t i = 0; i < pool; ++i) {
        held.push_back(std::make_unique<raw_client>(loopback, dash_port, "", 4096));
        ASSERT_TRUE(held.back()->connected());
        held.back()->send(get("big"));
    }
    // The server takes each connection as it comes: the silent ones wait in its room, the deaf ones hold handlers.
    for (int player = 0; player < 3; ++player) {
        SCOPED_TRACE(player);
        const auto before = std::chrono::steady_clock::now();
        raw_client client(loopback, dash_port);
        client.send(get("f/1000.bin"));
        const auto answer = client.read_response();
        EXPECT_LT(std::chrono::steady_clock::now() - before, bound);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->body, numbered_bytes(1000));
    }
    EXPECT_TRUE(log.contains("is closed for a new one"));
    EXPECT_FALSE(log.contains("its connection is closed")) << "a handler came free only when its time ran out";
}

// Each connection of the pool sends its requests a byte now and then, each whole within the request's time, and
// starts the next once answered: none is ever idle for long, yet none makes progress that counts. A player asking
// beside them has one of their handlers, not the room's close for want of one.
TEST_F(HttpServerTest, GivesAPlayerTheHandlerOfAConnectionThatDripsItsRequests)
{
    constexpr std::size_t pool = 2;
    capturing_log log(log_tag::ozu_http, csw::logging::level::info);
    const auto server = make(true, pool);
    ASSERT_TRUE(server->StartServer());
    const std::string request = "GET /f/1000.bin HTTP/1.1\r\n\r\n"; // 7 s a request at a byte every 250 ms
    std::atomic<bool> stop{false};
    std::vector<std::thread> drippers;
    for (std::size_t i = 0; i < pool; ++i)
        drippers.emplace_back([&] {
            raw_client client(loopback, dash_port);
            while (!stop) {
                for (const char byte : request) {
                    if (stop)
                        return;
                    client.send(std::string(1, byte));
                    std::this_thread::sleep_for(250ms);
                }
                if (!client.read_response())
                    return;
            }
        });
    std::this_thread::sleep_for(1s);
    raw_client player(loopback, dash_port);
    player.send(get("f/1000.bin"));
    // The room would close it after 20 s; the client gives up after 10.
    const auto answer = player.read_response();
    stop = true;
    for (auto& dripper : drippers)
        dripper.join();
    ASSERT_TRUE(answer) << "no handler came free beside connections that drip their requests";
    EXPECT_EQ(answer->body, numbered_bytes(1000));
    EXPECT_TRUE(log.contains("is closed for a new one"));
}

/// Starts a connect to the local port without waiting for it: the socket, which the caller closes.
int connect_at_once(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, loopback, &to.sin_addr);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return fd;
}

/// Whether the connect of `fd` still waits for the server's kernel to take it.
bool still_connecting(int fd)
{
    tcp_info info{};
    socklen_t length = sizeof info;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_state == TCP_SYN_SENT;
}

/// Whether the kernel holds no connection to `port` that the server has not accepted: none in its queue, none whose
/// handshake it has yet to finish.
bool kernel_holds_none(std::uint16_t port)
{
    constexpr int syn_received = 3;
    constexpr int listening = 10;
    const auto sockets = tcp_sockets();
    return std::none_of(sockets.begin(), sockets.end(), [port](const tcp_socket& socket) {
        return socket.local_port == port &&
               (socket.state == syn_received || (socket.state == listening && socket.receive_queue != 0));
    });
}

/// Every connect of `fds` has been answered, and the server has accepted each one that its kernel took.
bool all_taken(const std::vector<int>& fds, std::uint16_t port)
{
    return std::none_of(fds.begin(), fds.end(), still_connecting) && kernel_holds_none(port);
}

/// Closes the sockets with the object.
struct sockets
{
    std::vector<int> fds;
    ~sockets()
    {
        for (const int fd : fds)
            ::close(fd);
    }
};

/// Lets the store's opens go with the object, so that a failing test still stops its server.
struct held_opens
{
    memory_store& store;
    ~held_opens() { store.release_opens(); }
};

// A connect or a request that meets a full queue is dropped by the server's kernel and sent again a second later or
// more: the player's end counts it. The bound only catches a hang.
TEST_F(HttpServerTest, ServesAPlayerAtOnceWhileMoreConnectionsThanPoolRoomAndBacklogAreOpen)
{
    constexpr std::size_t pool = 4; // and so the backlog and the room
    constexpr auto bound = HTTPServer::send_time_limit / 4;
    const auto server = make(true, pool);
    ASSERT_TRUE(server->StartServer());
    {
        raw_client first(loopback, dash_port); // a server that has served, as a player meets it
        first.send(get("f/1000.bin"));
        ASSERT_TRUE(first.read_response());
    }
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        sockets silent;
        for (std::size_t i = 0; i < 2 * (pool + pool) + 10; ++i)
            silent.fds.push_back(connect_at_once(dash_port));
        // A connect that met a full queue is sent again a second later.
        ASSERT_TRUE(wait_until([&] { return all_taken(silent.fds, dash_port); }));
        const auto before = std::chrono::steady_clock::now();
        raw_client player(loopback, dash_port);
        player.send(get("f/1000.bin"));
        const auto answer = player.read_response();
        EXPECT_LT(std::chrono::steady_clock::now() - before, bound);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->body, numbered_bytes(1000));
        EXPECT_EQ(player.retransmissions(), 0u) << "its connect or its request met a full queue";
    }
}

// The kernel's queue is as long as the pool: were connections taken only when a handler is free, a crowd would fill it,
// and every later connect would wait for the next handler, a player's among them.
TEST_F(HttpServerTest, TakesEveryConnectionAsItComesWhileEveryHandlerIsAtWork)
{
    constexpr std::size_t pool = 4;
    const auto server = make(true, pool);
    ASSERT_TRUE(server->StartServer());
    store.hold_opens();
    const held_opens release{store};
    std::vector<std::unique_ptr<raw_client>> working;
    for (std::size_t i = 0; i < pool; ++i) {
        working.push_back(std::make_unique<raw_client>(loopback, dash_port));
        working.back()->send(get("f/1000.bin"));
    }
    ASSERT_TRUE(wait_until([&] { return store.waiting_opens() == pool; }));

    sockets silent;
    for (std::size_t i = 0; i < 2 * (pool + pool) + 10; ++i)
        silent.fds.push_back(connect_at_once(dash_port));
    ASSERT_TRUE(wait_until([&] { return all_taken(silent.fds, dash_port); })) << "connects wait for a free handler";
    raw_client player(loopback, dash_port);
    player.send(get("f/1000.bin"));
    EXPECT_FALSE(player.readable_within(200)) << "no handler is free yet";

    store.release_opens();
    for (const auto& client : working)
        EXPECT_TRUE(client->read_response());
    const auto answer = player.read_response();
    ASSERT_TRUE(answer) << "it waited in the room for the first handler free";
    EXPECT_EQ(answer->body, numbered_bytes(1000));
}

TEST_F(HttpServerTest, ARoomFullOfSilentConnectionsGivesWayToANewcomer)
{
    capturing_log log(log_tag::ozu_http, csw::logging::level::info);
    const auto server = make(true, 2); // a room of 2
    ASSERT_TRUE(server->StartServer());
    const std::size_t started = entries_of("/proc/self/fd");
    raw_client first(loopback, dash_port);
    raw_client second(loopback, dash_port);
    // Each connection costs its client's socket and the server's.
    ASSERT_TRUE(wait_until([&] { return entries_of("/proc/self/fd") == started + 4; }));

    raw_client newcomer(loopback, dash_port);
    newcomer.send(get("f/1000.bin"));
    const auto answer = newcomer.read_response();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, numbered_bytes(1000));
    EXPECT_TRUE(first.closed_without_data()) << "the one that waited longest gave way";
    EXPECT_FALSE(second.readable_within(200)) << "the other still waits";
    EXPECT_TRUE(log.contains("the room is full, and it waited longest without a request"));
}

TEST_F(HttpServerTest, ClosesAWaitingConnectionAtOnceWhenItsPeerClosesAndGivesItNoHandler)
{
    const auto server = make(true, 2);
    ASSERT_TRUE(server->StartServer());
    const std::size_t descriptors = entries_of("/proc/self/fd");
    const std::size_t threads = thread_count();
    {
        raw_client silent(loopback, dash_port);
        ASSERT_TRUE(wait_until([&] { return entries_of("/proc/self/fd") == descriptors + 2; }));
        EXPECT_EQ(thread_count(), threads) << "a connection that has sent nothing takes no handler";
    }
    EXPECT_TRUE(wait_until([&] { return entries_of("/proc/self/fd") == descriptors; }))
        << "the server's end is left open: " << entries_of("/proc/self/fd") << " for " << descriptors;
}

TEST_F(HttpServerTest, StopsPromptlyWithTheRoomFullAndLeavesNoDescriptor)
{
    const std::size_t descriptors = entries_of("/proc/self/fd");
    const std::size_t threads = thread_count();
    const auto server = make(true, 2);
    ASSERT_TRUE(server->StartServer());
    const std::size_t listening = entries_of("/proc/self/fd");
    std::vector<std::unique_ptr<raw_client>> silent;
    for (int i = 0; i < 5; ++i)
        silent.push_back(std::make_unique<raw_client>(loopback, dash_port));
    // The room holds 2, the 3 before them gave way.
    ASSERT_TRUE(wait_until([&] { return entries_of("/proc/self/fd") == listening + 5 + 2; }));

    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(server->StopServer());
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    for (const auto& client : silent)
        EXPECT_TRUE(client->closed_without_data());
    EXPECT_EQ(entries_of("/proc/self/fd"), descriptors + 5) << "only the clients' own sockets stay";
    EXPECT_TRUE(wait_until([&] { return thread_count() == threads; }));
}

TEST_F(HttpServerTest, StopsPromptlyDespiteSilentAndStalledClientsAndStartsAgain)
{
    store.add("big", numbered_bytes(32 * 1024 * 1024));
    const std::size_t descriptors = entries_of("/proc/self/fd");
    const std::size_t threads = thread_count();
    const auto server = make(true, 4);
    ASSERT_TRUE(server->StartServer());
    raw_client silent(loopback, dash_port);
    raw_client half(loopback, dash_port);
    half.send("GET /f/1000.bin HTTP/1.1\r\n");
    raw_client stalled(loopback, dash_port); // never reads its body
    stalled.send(get("big"));
    raw_client waiting(loopback, dash_port);
    waiting.send(get("f/1000.bin"));
    ASSERT_TRUE(waiting.read_response());

    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(server->StopServer());
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_TRUE(silent.closed_without_data());
    EXPECT_EQ(store.open_handles(), 0u);
    // A thread that is ending may still be letting go of what it held.
    EXPECT_TRUE(wait_until([&] { return entries_of("/proc/self/fd") == descriptors + 4; }))
        << "only the clients' own sockets stay: " << entries_of("/proc/self/fd") << " for " << descriptors + 4;
    EXPECT_TRUE(wait_until([&] { return thread_count() == threads; }));

    ASSERT_TRUE(server->StartServer());
    raw_client again(loopback, dash_port);
    again.send(get("f/1000.bin"));
    EXPECT_TRUE(again.read_response());
}

/// How many sockets the process holds.
std::size_t open_sockets()
{
    std::size_t count = 0;
    for (const int fd : open_descriptors()) {
        char target[64] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        if (::readlink(link.c_str(), target, sizeof target - 1) > 0 && std::string(target).rfind("socket:", 0) == 0)
            ++count;
    }
    return count;
}

// The store answers an open only after the client has gone, as a unicast fetch may: the late answer goes nowhere, and
// the next connection on the same handler gets its own answer and nothing of the one before.
TEST_F(HttpServerTest, SendsALateAnswerForAClientThatLeftToNoOtherConnection)
{
    store.add("f/other.bin", std::string(300, 'o'));
    const auto server = make(true, 1);
    ASSERT_TRUE(server->StartServer());
    const std::size_t sockets = open_sockets();
    store.hold_opens();
    const held_opens release{store};
    auto gone = std::make_unique<raw_client>(loopback, dash_port);
    gone->send(get("f/1000.bin"));
    ASSERT_TRUE(wait_until([&] { return store.waiting_opens() == 1; }));
    gone.reset();
    raw_client next(loopback, dash_port);
    next.send(get("f/other.bin"));
    ASSERT_TRUE(wait_until([&] { return open_sockets() == sockets + 3; }))
        << "the gone client's connection, the next one's and its client socket";

    store.release_opens();
    for (int request = 0; request < 2; ++request) {
        const auto answer = next.read_response();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, "HTTP/1.0 200 OK");
        EXPECT_EQ(answer->body, std::string(300, 'o'));
        EXPECT_FALSE(next.readable_within(300)) << "bytes of the late answer followed";
        next.send(get("f/other.bin"));
    }
    EXPECT_TRUE(next.read_response());
    EXPECT_TRUE(wait_until([&] { return store.open_handles() == 0; }));
    EXPECT_TRUE(wait_until([&] { return open_sockets() == sockets + 2; }))
        << "the gone client's connection is still open";
}

// A stop comes while the store has yet to answer an open: the stop waits for it, the file it opens late is closed
// unsent, and a start after serves its clients only what they ask.
TEST_F(HttpServerTest, ClosesAFileOpenedAfterItsStopAndSendsItToNoOne)
{
    const std::size_t descriptors = open_descriptor_count();
    const std::size_t threads = thread_count();
    const auto server = make(true, 2);
    ASSERT_TRUE(server->StartServer());
    store.hold_opens();
    const held_opens release{store};
    raw_client waiting(loopback, dash_port);
    waiting.send(get("f/1000.bin"));
    ASSERT_TRUE(wait_until([&] { return store.waiting_opens() == 1; }));
    std::thread stopping([&] { server->StopServer(); });
    EXPECT_TRUE(waiting.closed_without_data()) << "the stop did not end the connection";
    store.release_opens();
    stopping.join();
    EXPECT_EQ(store.open_handles(), 0u);
    EXPECT_TRUE(wait_until([&] { return open_descriptor_count() == descriptors + 1; }))
        << "only the client's own socket stays: " << open_descriptor_count() << " for " << descriptors + 1;
    EXPECT_TRUE(wait_until([&] { return thread_count() == threads; }));

    ASSERT_TRUE(server->StartServer());
    raw_client again(loopback, dash_port);
    again.send(get("f/1000.bin"));
    const auto answer = again.read_response();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, numbered_bytes(1000));
    EXPECT_FALSE(again.readable_within(300));
}

TEST_F(HttpServerTest, TellsInTheTextLogHowEachRequestWasAnswered)
{
    store.add("service_7/live.mpd", {"<MPD/>", "text/xml", "http://sand.example/7", true});
    const auto server = make(true);
    ASSERT_TRUE(server->StartServer());
    capturing_log log(log_tag::ozu_http);
    raw_client client(loopback, dash_port);
    struct
    {
        std::string request;
        bool head;
        std::vector<std::string> lines;
    } const cases[] = {
        {get("service_7/live.mpd"),
         false,
         {"HTTP_GET Request ", "Version found in request is HTTP/1.1",
          "SAND URI Found MPD URI: service_7/live.mpd SAND URI: http://sand.example/7", "SAND URI Added To Header",
          "[HTTPREQUEST] [GET] Response code is  200 OK", "Total bytes Sent6"}},
        {"HEAD /f/1000.bin HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n",
         true,
         {"HTTP_HEAD Request ", "Version found in request is HTTP/1.0",
          "[HTTPREQUEST] [HEAD] content length to be sent 1000", "[HTTPREQUEST] [HEAD] Response code is  200 OK",
          "[HTTPREQUEST] [HEAD] resetting the request and response"}},
        {"DELETE /missing HTTP/1.1\r\n\r\n",
         true,
         {"HTTP_DELETE Request ", "Deletion failed, setting response to HTTP_RESPONSE_DELETE_FAILED",
          "[HTTPREQUEST] [DELETE] Response code is  500 Internal Server Error",
          "[HTTPREQUEST] resetting the request and response"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        log.clear();
        client.send(c.request);
        ASSERT_TRUE(client.read_response(c.head));
        for (const auto& line : c.lines)
            EXPECT_TRUE(log.wait_for(line)) << line;
    }
    server->StopServer();
    EXPECT_TRUE(log.contains("HTTPConnectionResourcePool: Deleting Resource from inUseList"));
}

TEST_F(HttpServerTest, LogsOnePacketForEachResponse)
{
    const auto server = make(true);
    ASSERT_TRUE(server->StartServer());
    raw_client client(loopback, dash_port);
    client.send(get("f/1000.bin", "Range: bytes=100-199\r\n"));
    ASSERT_TRUE(client.read_response());
    client.send(get("missing"));
    ASSERT_TRUE(client.read_response());
    client.send("HEAD /f/1000.bin HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(client.read_response(true));

    ASSERT_TRUE(wait_until([&] { return packets.payloads(2, 0).size() == 3; }));
    const auto logged = packets.payloads(2, 0);
    // version, sub packet id, time (16), address type and address, received time (8), URL length and URL
    const std::string url = std::string("f/1000.bin") + '\0';
    const std::size_t after_time = 2 + 16;
    EXPECT_EQ(hex_of(logged[0].substr(0, 2)), "02 00");
    EXPECT_EQ(hex_of(logged[0].substr(after_time, 9)), "04 7f 00 00 01 00 00 00 00");
    const std::size_t url_at = after_time + 9 + 8;
    EXPECT_EQ(hex_of(logged[0].substr(url_at, 2)), "0b 00");
    EXPECT_EQ(logged[0].substr(url_at + 2, url.size()), url);
    const std::string range = "Range: bytes=100-199";
    // status 206, HTTP/1.1, byte range, the range text, content length 100
    EXPECT_EQ(hex_of(logged[0].substr(url_at + 2 + url.size())),
              hex_of(std::string("\xce\x00\x01\x01\x14\x00", 6) + range + std::string("\x64\0\0\0\0\0\0\0", 8)));
    EXPECT_EQ(hex_of(logged[1].substr(logged[1].size() - 12)), "94 01 01 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(hex_of(logged[2].substr(logged[2].size() - 4)), "c8 00 01 02");
}

} // namespace
} // namespace ozu::test
