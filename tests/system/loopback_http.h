#pragma once

#include "tests/support/system/fake_web.h"

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ozu::test {

/// A TCP connection to a port of the IPv4 loopback, or -1.
int connect_to(std::uint16_t port);

/// The request of an "http://127.0.0.1:port/..." URL over a real connection, as the application's HTTP client makes
/// it: a GET, or a POST of the request's content. Redirects are not followed. A server that cannot be reached gives
/// 503: the middleware's threads call it, and may still do so while a failed test ends the server.
fake_web::reply loopback_exchange(const fake_web::request& asked);

/// The content of a GET of such a URL answered 200, else nothing. Unlike `curl` it starts no process: the start of one
/// from a sanitized process, whose memory is vast, stalls every thread of the process for a while.
std::string loopback_get(const std::string& url);

/// nginx on the loopback from its construction to its destruction. Its one server listens on `port` with `server` as
/// the rest of its block; its configuration, logs and temporary files lie under `prefix`.
class nginx_process
{
public:
    nginx_process(const std::string& prefix, std::uint16_t port, const std::string& server);
    nginx_process(const nginx_process&) = delete;
    nginx_process& operator=(const nginx_process&) = delete;
    ~nginx_process();

private:
    pid_t _pid = 0;
};

/// nginx on the loopback as a report server: "/report" keeps the body of each POST in a file of its own and answers
/// 200. `more` adds to its server block.
class report_nginx
{
public:
    static constexpr std::uint16_t port = 18082;
    static constexpr char url[] = "http://127.0.0.1:18082";

    explicit report_nginx(const std::string& prefix, const std::string& more = "");

    /// The files of the bodies received, in order.
    std::vector<std::string> received() const;

private:
    const std::string _log;
    const nginx_process _process;
};

} // namespace ozu::test
