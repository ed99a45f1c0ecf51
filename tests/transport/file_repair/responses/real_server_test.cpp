/*
 * Checks the byte range parser against answers from a real nginx instead of bodies written by
 * hand. The test writes a file, starts the server on it, lets curl fetch two ranges into a header
 * file and a body file, and hands the received Content-Type with the body to the parser. The
 * server must find its folder and the file in place when it starts, and it is stopped before the
 * folder goes away because it is declared later.
 */
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/foundation/wait_until.h"
#include "transport/file_repair/responses/multipart_mime_parser.h"

#include <gtest/gtest.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>

namespace ozu::test {
namespace {

/// Stock nginx on the loopback of the test's own network namespace, serving one folder.
class nginx_server
{
public:
    nginx_server(const temp_directory& folder, int port) : _port(port)
    {
        // The server stays in the foreground as a single process, so the pid from fork is the one
        // to stop. Its temporary paths lie in the test's folder, which keeps it out of the
        // system's directories.
        write_file(folder.path("nginx.conf"),
                   "user root root; daemon off; master_process off; pid " + folder.path("nginx.pid") + "; error_log " +
                       folder.path("error.log") + ";\nevents {}\nhttp { access_log off; client_body_temp_path " +
                       folder.path("body_temp") + "; proxy_temp_path " + folder.path("proxy_temp") +
                       "; fastcgi_temp_path " + folder.path("fastcgi_temp") + "; uwsgi_temp_path " +
                       folder.path("uwsgi_temp") + "; scgi_temp_path " + folder.path("scgi_temp") +
                       "; server { listen 127.0.0.1:" + std::to_string(port) + "; root " + folder.path("www") +
                       "; } }\n");
        _pid = fork();
        if (_pid == 0) {
            execl("/usr/sbin/nginx", "nginx", "-q", "-e", folder.path("error.log").c_str(), "-p", folder.root().c_str(),
                  "-c", folder.path("nginx.conf").c_str(), static_cast<char*>(nullptr));
            // Reached only if execl fails. _exit ends the child without running the exit handlers
            // it inherited from the test.
            _exit(127);
        }
    }
    ~nginx_server()
    {
        // A failed fork leaves -1, and kill with -1 would signal every process the test may reach.
        if (_pid > 0) {
            kill(_pid, SIGTERM);
            waitpid(_pid, nullptr, 0);
        }
    }

    std::string url(const std::string& name) const { return "http://127.0.0.1:" + std::to_string(_port) + "/" + name; }

private:
    int _port;
    pid_t _pid = -1;
};

std::string content_type_of(const std::string& headers)
{
    std::istringstream lines(headers);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("Content-Type:", 0) == 0) {
            line = line.substr(13);
            line.erase(0, line.find_first_not_of(' '));
            // getline leaves the CR of each header line, which would otherwise end up in the
            // boundary.
            return line.substr(0, line.find_last_not_of("\r") + 1);
        }
    }
    return {};
}

TEST(real_server, multipart_byteranges_give_the_exact_parts)
{
    temp_storage storage;
    std::string file;
    // Zero bytes win over CR, and CR over LF: 77 gives a zero, 143 a CR and 13 an LF. Parts thus
    // hold bytes that a reader working on text lines or C strings would damage.
    for (int k = 0; k < 900; ++k)
        file += static_cast<char>(k % 7 == 0 ? 0 : k % 11 == 0 ? '\r' : k % 13 == 0 ? '\n' : 'a' + k % 26);
    write_file(storage.path("www/file.bin"), file);
    const nginx_server server(storage, 18080);

    const std::string command = "curl -s -H 'Range: bytes=100-199,700-899' -D " + storage.path("headers") + " -o " +
                                storage.path("body") + " " + server.url("file.bin");
    // The server may not be listening yet, so curl is repeated until it exits with 0.
    ASSERT_TRUE(wait_until([&] { return std::system(command.c_str()) == 0; }));
    const std::string type = content_type_of(read_file(storage.path("headers")));
    ASSERT_EQ(type.rfind("multipart/byteranges; boundary=", 0), 0U) << type;

    FileRepairMultipartMimeParser parser;
    std::list<ByteRangeData> ranges;
    ASSERT_TRUE(parser.parse_http_response(storage.path("body"), {"Content-Type"}, {type}, ranges));
    ASSERT_EQ(ranges.size(), 2U);
    // HTTP ranges include their last byte, so 100-199 is 100 bytes from offset 100 and 700-899 is
    // 200 bytes.
    EXPECT_EQ(ranges.front().startRange, 100U);
    EXPECT_EQ(ranges.front().data, file.substr(100, 100));
    EXPECT_EQ(ranges.back().startRange, 700U);
    EXPECT_EQ(ranges.back().data, file.substr(700, 200));
}

} // namespace
} // namespace ozu::test
