#include "control/service_manager/interface/service_manager_interface.h"
#include "foundation/common/csw/concat.h"
#include "foundation/common/csw/file.h"
#include "tests/support/consumption_reporting/xml_check.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/support/system/middleware.h"
#include "tools/broadcaster/announcement/announcement.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace ozu::test {
namespace {

using testing::ElementsAre;

constexpr std::uint32_t tv_handle = 1;
constexpr std::uint64_t tv_tmgi = 0x00002200F110;

/// nginx on the loopback as a consumption report server. "/moved" redirects to "/cr", which keeps the body of each
/// POST in a file of its own under `bodies()` and answers 200.
class report_server
{
public:
    static constexpr std::uint16_t port = 18081;

    explicit report_server(const std::string& prefix) : _prefix(prefix)
    {
        for (const char* folder : {"/logs/.keep", "/tmp/.keep", "/bodies/.keep"})
            write_file(prefix + folder, "");
        const std::string tmp = prefix + "/tmp";
        const std::string here = csw::base::concat("http://127.0.0.1:", port);
        write_file(prefix + "/nginx.conf",
                   csw::base::concat("daemon off; master_process off; user root root;\n"
                                     "error_log ",
                                     prefix, "/logs/error.log; pid ", prefix,
                                     "/nginx.pid;\n"
                                     "events { worker_connections 64; }\n"
                                     "http { access_log off; proxy_temp_path ",
                                     tmp, "; fastcgi_temp_path ", tmp, "; uwsgi_temp_path ", tmp, "; scgi_temp_path ",
                                     tmp, ";\n  server { listen 127.0.0.1:", port, ";\n",
                                     "    location = /moved { return 307 ", here, "/cr; }\n",
                                     "    location = /cr { client_body_temp_path ", bodies(),
                                     "; client_body_in_file_only on; proxy_pass ", here, "/ok; }\n",
                                     "    location = /ok { return 200; } } }\n"));
        const std::string conf = prefix + "/nginx.conf";
        const char* const argv[] = {"nginx", "-p", prefix.c_str(), "-c", conf.c_str(), nullptr};
        if (posix_spawnp(&_pid, "nginx", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
            throw std::runtime_error("nginx cannot be started");
        const auto listening = [] {
            const int socket = connected();
            return socket >= 0 && ::close(socket) == 0;
        };
        if (!wait_until(listening))
            throw std::runtime_error("nginx does not listen");
    }
    report_server(const report_server&) = delete;
    report_server& operator=(const report_server&) = delete;

    ~report_server()
    {
        ::kill(_pid, SIGTERM);
        ::waitpid(_pid, nullptr, 0);
    }

    std::string bodies() const { return _prefix + "/bodies"; }

    /// The files of the bodies received, in order.
    std::vector<std::string> received() const
    {
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(bodies())) {
            if (entry.path().filename() != ".keep")
                files.push_back(entry.path().string());
        }
        std::sort(files.begin(), files.end());
        return files;
    }

    /// The POST as the application's HTTP client makes it. Redirects are not followed.
    static fake_web::reply post(const fake_web::request& asked)
    {
        const std::size_t path = asked.url.find('/', asked.url.find("//") + 2);
        std::string request =
            "POST " + asked.url.substr(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
        for (const auto& [name, value] : asked.headers)
            request += name + ": " + value + "\r\n";
        request += csw::base::concat("Content-Length: ", asked.content.size(), "\r\n\r\n", asked.content);
        // It runs on the middleware's threads, which may still post while a failed test ends the server.
        const int socket = connected();
        if (socket < 0 || ::send(socket, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) {
            ::close(socket);
            return {503};
        }
        std::string answer;
        char buffer[4096];
        for (ssize_t got; (got = ::recv(socket, buffer, sizeof buffer, 0)) > 0;)
            answer.append(buffer, static_cast<std::size_t>(got));
        ::close(socket);
        const std::size_t end = answer.find("\r\n\r\n");
        if (answer.size() < 12 || end == std::string::npos)
            return {503};
        fake_web::reply reply{static_cast<std::uint32_t>(std::stoul(answer.substr(9, 3))), answer.substr(end + 4), {}};
        for (std::size_t line = answer.find("\r\n") + 2; line < end;) {
            const std::size_t next = answer.find("\r\n", line);
            const std::size_t colon = answer.find(':', line);
            reply.headers.emplace_back(answer.substr(line, colon - line), answer.substr(colon + 2, next - colon - 2));
            line = next + 2;
        }
        return reply;
    }

private:
    static int connected()
    {
        const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(socket, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0)
            return socket;
        ::close(socket);
        return -1;
    }

    const std::string _prefix;
    pid_t _pid = 0;
};

/// Stands for the DASH gateway that starts the stream.
struct player : ServiceManagerListenerInterface
{
    void activationConfirmation(std::uint32_t service) override { confirmed = service; }
    std::atomic<std::uint32_t> confirmed{0};
};

TEST(consumption_reporting, a_started_mood_stream_is_reported_to_a_real_server)
{
    middleware ozu;
    report_server server(ozu.storage.path("nginx"));
    const std::string here = csw::base::concat("http://127.0.0.1:", report_server::port);
    ozu.web.serve_with(here, &report_server::post);

    broadcaster::service tv = broadcaster::dash_service("tv", 1);
    tv.session.tmgis = {tv_tmgi};
    tv.service_areas = {20};
    tv.frequencies = {1300};
    tv.broadcast_patterns = {"video"};
    tv.unicast_patterns = {"video"};
    tv.procedures.emplace();
    tv.procedures->consumption.servers = {here + "/moved"};
    tv.procedures->consumption.location = "MBMS SAI";
    tv.procedures->consumption.report_client_id = true;
    write_file(ozu.internal("sa_ota.txt"), multipart(broadcaster::fragments_of({tv})));
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    ServiceManagerInterface& services = *ozu.manager().getServiceManagerInterface();
    services.forwardToEmbmsManager();
    ozu.settle();
    ASSERT_TRUE(services.isMoodService(tv_handle));
    ozu.modem->link()->saiNotification({20}, {1, 1}, {20, 21});
    ozu.settle();

    const auto gateway = std::make_shared<player>();
    ASSERT_TRUE(services.activate(tv_handle, services.addListener(gateway)));
    // Answered, the report's file is gone; nginx has then kept the whole body.
    const std::string folder = csw::base::file::map_path("consumption_report", csw::base::file::MOUNT_INTERNAL);
    ASSERT_TRUE(wait_until([&] {
        return server.received().size() == 1 && std::filesystem::exists(folder) && std::filesystem::is_empty(folder);
    }));

    // The server's redirect was followed with the same report.
    const auto posts = ozu.web.requests(here);
    ASSERT_EQ(posts.size(), 2U);
    EXPECT_EQ(posts[0].url, here + "/moved");
    EXPECT_EQ(posts[1].url, here + "/cr");
    EXPECT_EQ(posts[1].content, posts[0].content);
    EXPECT_EQ(posts[1].headers.at("Content-Type"), "application/mbms-consumption-report+xml");
    const std::string body = server.received()[0];
    EXPECT_EQ(read_file(body), posts[1].content);
    EXPECT_EQ(consumption_report_faults(body), "");
    const std::string text = read_file(body);
    EXPECT_NE(text.find("consumptionType=\"1\""), std::string::npos) << text;
    EXPECT_NE(text.find("serviceId=\"" + tv.id + "\""), std::string::npos) << text;
    EXPECT_NE(text.find("clientId=\"" + ozu.manager().getGUID() + "\""), std::string::npos) << text;
    EXPECT_NE(text.find("<intersection-SAI>\n      <MBMS-SAI>20</MBMS-SAI>"), std::string::npos) << text;
    // The modem link adds SAI 0 to every group; the camped group is not repeated among the others.
    EXPECT_NE(text.find("<intraFreq-SAI>\n      <MBMS-SAI>0</MBMS-SAI>\n      <MBMS-SAI>20</MBMS-SAI>"),
              std::string::npos)
        << text;
    EXPECT_NE(
        text.find("<interFreq-SAI>\n      <MBMS-SAI>0</MBMS-SAI>\n      <MBMS-SAI>21</MBMS-SAI>\n    </interFreq-SAI>\n"
                  "    <intersection-SAI>"),
        std::string::npos)
        << text;

    ozu.stop();
}

} // namespace
} // namespace ozu::test
