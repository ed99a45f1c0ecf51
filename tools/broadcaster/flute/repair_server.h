#pragma once

#include "tools/broadcaster/flute/session.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A repair server for the objects of a session, as the network runs one behind the URIs of its associated delivery
// procedure. It reads the query of a symbol-based repair request,
//
//     http://repair.example.com/fr?fileURI=http://example.com/a.bin&Content-MD5=...&SBN=0;ESI=2,7-8&SBN=3;ESI=4
//
// and answers with a group for each run: two bytes of its symbol count, four of its first symbol's FEC payload ID
// (SBN and ESI, 16 bits each, or 8 and 24 with RaptorQ), then its symbols. A query that lists no symbol asks for the
// entire file, which comes as the first part of a multipart/related body.
namespace ozu::broadcaster {

struct repair_reply
{
    std::uint32_t status = 404;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

/// 404 for a file that the session does not send, 400 for a query that cannot be read or that names a symbol the
/// object does not have. Throws what else the encoder throws.
repair_reply answer_repair_request(const flute_session& session, const std::string& url);

/// The boundary of an entire file's body.
inline constexpr char repair_boundary[] = "ozu-repair-7c1f0b";

/// The same over HTTP/1.1 on a port of the IPv4 loopback, from its construction to its destruction: one connection at
/// a time, each closed after its answer, on a thread of its own; an encoder that fails gives 500. The session must
/// stay as it is meanwhile.
class repair_http_server
{
public:
    /// Throws when the port cannot be had.
    repair_http_server(const flute_session& session, std::uint16_t port);
    repair_http_server(const repair_http_server&) = delete;
    repair_http_server& operator=(const repair_http_server&) = delete;
    ~repair_http_server();

    /// "http://127.0.0.1:port".
    std::string origin() const;

private:
    void serve();
    void answer(int connection) const;

    const flute_session& _session;
    const std::uint16_t _port;
    int _listener = -1;
    std::atomic<bool> _stopping{false};
    std::thread _thread;
};

} // namespace ozu::broadcaster
