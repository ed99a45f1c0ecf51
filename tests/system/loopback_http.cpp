/*
 * Speaks HTTP over real loopback sockets and runs an nginx process to answer it. An exchange uses
 * one connection: the request is written whole, the answer is read until it ends, and only then is
 * it taken apart. The server side writes a configuration, spawns nginx on it and leaves its
 * constructor only once a connection succeeds, so a caller may send at once. The report server
 * builds on that process and learns of bodies through a log that nginx appends to and received()
 * reads.
 */
#include "loopback_http.h"

#include "foundation/common/csw/concat.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/foundation/wait_until.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace ozu::test {

int connect_to(std::uint16_t port)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Without a socket, connect fails on the -1 as well, so both failures return the same -1. On
    // success the caller owns the descriptor and has to close it.
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0)
        return socket;
    ::close(socket);
    return -1;
}

fake_web::reply loopback_exchange(const fake_web::request& asked)
{
    // The URL needs both a port and a path. With host at 7, colon at 16 and path at 22, the port
    // is the 5 characters from 17.
    const std::size_t host = asked.url.find("//") + 2;
    const std::size_t path = asked.url.find('/', host);
    const std::size_t colon = asked.url.find(':', host);
    const auto port = static_cast<std::uint16_t>(std::stoul(asked.url.substr(colon + 1, path - colon - 1)));
    // "Connection: close" makes the server hang up after its answer, and that ends the recv loop
    // below.
    std::string request = csw::base::concat(asked.is_post ? "POST " : "GET ", asked.url.substr(path),
                                            " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n");
    for (const auto& [name, value] : asked.headers)
        request += name + ": " + value + "\r\n";
    request += asked.is_post ? csw::base::concat("Content-Length: ", asked.content.size(), "\r\n\r\n", asked.content)
                             : std::string("\r\n");
    const int socket = connect_to(port);
    const timeval limit{20, 0}; // a server that stops answering ends the exchange, as the host's time-out would
    // A partial send counts as a failure too, as the server would go on waiting for the rest.
    if (socket < 0 || ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
        ::send(socket, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) {
        ::close(socket);
        return {503};
    }
    std::string answer;
    char buffer[65536];
    for (ssize_t got; (got = ::recv(socket, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(got));
    ::close(socket);
    const std::size_t end = answer.find("\r\n\r\n");
    // In a status line such as "HTTP/1.1 200" the code sits at 9 to 11, so an answer needs at
    // least 12 characters to hold it.
    if (answer.size() < 12 || end == std::string::npos)
        return {503};
    fake_web::reply reply{static_cast<std::uint32_t>(std::stoul(answer.substr(9, 3))), answer.substr(end + 4), {}};
    // The last header's line break is the one found at end, so line then becomes end + 2 and the
    // loop stops. A colon and one space are skipped between name and value: "Server: nginx" gives
    // "Server" and "nginx".
    for (std::size_t line = answer.find("\r\n") + 2; line < end;) {
        const std::size_t next = answer.find("\r\n", line);
        const std::size_t separator = answer.find(':', line);
        reply.headers.emplace_back(answer.substr(line, separator - line),
                                   answer.substr(separator + 2, next - separator - 2));
        line = next + 2;
    }
    return reply;
}

std::string loopback_get(const std::string& url)
{
    fake_web::request asked;
    asked.url = url;
    fake_web::reply reply = loopback_exchange(asked);
    return reply.status == 200 ? std::move(reply.content) : std::string();
}

nginx_process::nginx_process(const std::string& prefix, std::uint16_t port, const std::string& server)
{
    const std::string tmp = prefix + "/tmp";
    write_file(prefix + "/logs/.keep", "");
    write_file(tmp + "/.keep", "");
    // With the daemon and the master process off, the spawned process is the server itself, so
    // _pid is the one to signal and reap.
    write_file(
        prefix + "/nginx.conf",
        csw::base::concat("daemon off; master_process off; user root root;\n"
                          "error_log ",
                          prefix, "/logs/error.log; pid ", prefix,
                          "/nginx.pid;\n"
                          "events { worker_connections 64; }\n"
                          "http { access_log off; log_format body_file '$http_x_body_file'; client_body_temp_path ",
                          tmp, "; proxy_temp_path ", tmp, "; fastcgi_temp_path ", tmp, "; uwsgi_temp_path ", tmp,
                          "; scgi_temp_path ", tmp, ";\n  server { listen 127.0.0.1:", port, "; ", server, " } }\n"));
    const std::string conf = prefix + "/nginx.conf";
    const char* const argv[] = {"nginx", "-p", prefix.c_str(), "-c", conf.c_str(), nullptr};
    if (posix_spawnp(&_pid, "nginx", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        throw std::runtime_error("nginx cannot be started");
    const auto listening = [port] {
        const int socket = connect_to(port);
        return socket >= 0 && ::close(socket) == 0;
    };
    // A constructor that throws gets no destructor call, so the child is ended and reaped here.
    if (!wait_until(listening)) {
        ::kill(_pid, SIGTERM);
        ::waitpid(_pid, nullptr, 0);
        throw std::runtime_error("nginx does not listen");
    }
}

// Waiting for the exit frees the port before a next server may want it, and leaves no zombie.
nginx_process::~nginx_process()
{
    ::kill(_pid, SIGTERM);
    ::waitpid(_pid, nullptr, 0);
}

// nginx creates a body's file before it writes the body, and passes the request on only once the whole body is on
// disk: so a body counts as received when the request it came with reaches /ok, which logs the body's file.
report_nginx::report_nginx(const std::string& prefix, const std::string& more)
    : _log(prefix + "/logs/bodies.log"),
      _process(prefix, port,
               csw::base::concat("location = /report { client_body_temp_path ", prefix,
                                 "/bodies; client_body_in_file_only on; proxy_set_header X-Body-File "
                                 "$request_body_file; proxy_pass ",
                                 url, "/ok; } location = /ok { access_log ", _log, " body_file; return 200; } ", more))
{}

std::vector<std::string> report_nginx::received() const
{
    std::vector<std::string> files;
    if (!std::filesystem::exists(_log))
        return files;
    std::istringstream log(read_file(_log));
    for (std::string line; std::getline(log, line);) {
        // nginx logs "-" for an absent or empty header, so such a line names no file.
        if (!log.eof() && !line.empty() && line != "-") // a line not yet ended is still being written
            files.push_back(line);
    }
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace ozu::test
