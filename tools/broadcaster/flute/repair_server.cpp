/*
 * Answers repair requests for the objects of a session, straight from a URL or over a small HTTP
 * server. `answer_repair_request` takes the query apart, finds the object by its URI and either
 * wraps the whole content or has an encoder make the requested symbols anew. The server's thread
 * accepts a connection, reads the request up to its blank line, passes the target to that function
 * and writes the reply before it takes the next connection. It runs until the destructor sets the
 * stop flag.
 */
#include "tools/broadcaster/flute/repair_server.h"

#include "tools/broadcaster/flute/symbol_encoder.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace ozu::broadcaster {
namespace {

/// The text with its "%" escapes decoded.
std::string unescaped(const std::string& text)
{
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "%" without two hex digits after it stays as it is, so "100%" comes out unchanged.
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            plain += static_cast<char>(std::strtoul(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            plain += text[i];
        }
    }
    return plain;
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // Empty pieces are kept, so "2,,4" gives three, and the empty one later fails to parse as a
    // number.
    for (std::size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1)
        pieces.push_back(text.substr(start, end - start));
    pieces.push_back(text.substr(start));
    return pieces;
}

bool number(const std::string& text, std::uint32_t& value)
{
    // `strtoul` by itself would accept signs, leading blanks and trailing text, so only digits get
    // as far as that.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    value = static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
    return true;
}

void append_group(symbol_encoder& encoder, bool wide_esi, std::uint32_t sbn, std::uint32_t first, std::uint32_t last,
                  std::string& body)
{
    const std::uint32_t count = last - first + 1;
    // SBN 3 and ESI 7 make 0x03000007 with the wide ESI and 0x00030007 without.
    const std::uint32_t payload_id = wide_esi ? (sbn << 24) | (first & 0xFFFFFF) : (sbn << 16) | (first & 0xFFFF);
    body += static_cast<char>(count >> 8);
    body += static_cast<char>(count & 0xFF);
    for (int shift = 24; shift >= 0; shift -= 8)
        body += static_cast<char>((payload_id >> shift) & 0xFF);
    for (std::uint32_t esi = first; esi <= last; ++esi)
        encoder.append_symbol(sbn, esi, body);
}

} // namespace

repair_reply answer_repair_request(const flute_session& session, const std::string& url)
{
    const std::size_t mark = url.find('?');
    if (mark == std::string::npos)
        return {400, {}, {}};
    std::string file;
    std::vector<std::string> blocks;
    for (const std::string& field : split(url.substr(mark + 1), '&')) {
        // Fields may come in any order, and others, such as Content-MD5, are passed over. Of
        // "SBN=0;ESI=2,7-8" the part "0;ESI=2,7-8" is kept.
        if (field.rfind("fileURI=", 0) == 0)
            file = unescaped(field.substr(8));
        else if (field.rfind("SBN=", 0) == 0)
            blocks.push_back(field.substr(4));
    }
    const auto sent = std::find_if(session.objects.begin(), session.objects.end(),
                                   [&file](const object& candidate) { return candidate.uri == file; });
    if (sent == session.objects.end())
        return {404, {}, {}};
    if (blocks.empty()) {
        const std::string body = std::string("\r\n--") + repair_boundary + "\r\nContent-Type: " + sent->content_type +
                                 "\r\n\r\n" + sent->content + "\r\n--" + repair_boundary + "--\r\n";
        return {200, body, {{"Content-Type", std::string("multipart/related; boundary=") + repair_boundary}}};
    }
    symbol_encoder encoder(*sent);
    const bool wide_esi = sent->fec.scheme == fec_scheme::raptorq;
    repair_reply reply{200, {}, {{"Content-Type", "application/simpleSymbolContainer"}}};
    for (const std::string& block : blocks) {
        const std::size_t semicolon = block.find(";ESI=");
        std::uint32_t sbn = 0;
        if (semicolon == std::string::npos || !number(block.substr(0, semicolon), sbn))
            return {400, {}, {}};
        for (const std::string& run : split(block.substr(semicolon + 5), ',')) {
            const std::size_t dash = run.find('-');
            std::uint32_t first = 0;
            std::uint32_t last = 0;
            // A run without a dash is its own end, so "2" asks for 2 to 2. One bad run fails the
            // whole request, and the groups already made are dropped.
            if (!number(run.substr(0, dash), first) ||
                !number(dash == std::string::npos ? run : run.substr(dash + 1), last) || last < first)
                return {400, {}, {}};
            // A group counts its symbols in 16 bits.
            try {
                // The run 0-69999 becomes two groups, 0-65534 with 65535 symbols and 65535-69999
                // with 4465.
                for (std::uint32_t from = first; from <= last && from >= first; from += 65535)
                    append_group(encoder, wide_esi, sbn, from, std::min(last, from + 65534), reply.body);
            } catch (const std::out_of_range&) {
                return {400, {}, {}}; // a block or symbol that the object does not have
            }
        }
    }
    return reply;
}

repair_http_server::repair_http_server(const flute_session& session, std::uint16_t port)
    : _session(session), _port(port)
{
    _listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // Lets a new server take the port while old connections on it still linger in TIME_WAIT.
    const int reuse = 1;
    ::setsockopt(_listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (_listener < 0 || ::bind(_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(_listener, 8) != 0) {
        // The destructor does not run for a constructor that throws, so the socket must be closed
        // here.
        if (_listener >= 0)
            ::close(_listener);
        throw std::runtime_error("the repair server cannot listen");
    }
    _thread = std::thread([this] { serve(); });
}

repair_http_server::~repair_http_server()
{
    // The thread must end before the listener closes, as it still polls it. The join may take one
    // poll, plus any answer under way.
    _stopping = true;
    _thread.join();
    ::close(_listener);
}

std::string repair_http_server::origin() const
{
    return "http://127.0.0.1:" + std::to_string(_port);
}

void repair_http_server::serve()
{
    constexpr int poll_ms = 50;
    while (!_stopping) {
        pollfd waiting{_listener, POLLIN, 0};
        // The timeout brings the loop back to the stop flag even if nobody connects.
        if (::poll(&waiting, 1, poll_ms) <= 0)
            continue;
        const int connection = ::accept(_listener, nullptr, nullptr);
        if (connection < 0)
            continue;
        answer(connection);
        ::close(connection);
    }
}

void repair_http_server::answer(int connection) const
{
    std::string request;
    char buffer[4096];
    // The header may arrive in pieces. A peer that closes before the blank line gets no answer.
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0)
            return;
        request.append(buffer, static_cast<std::size_t>(got));
    }
    // "GET <target> HTTP/1.1"
    const std::size_t target = request.find(' ') + 1;
    repair_reply reply{405, {}, {}};
    if (request.rfind("GET ", 0) == 0) {
        try {
            reply =
                answer_repair_request(_session, origin() + request.substr(target, request.find(' ', target) - target));
        } catch (const std::exception&) {
            reply = {500, {}, {}}; // the encoder failed: the thread goes on serving
        }
    }
    std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " Repair\r\nConnection: close\r\n" +
                           "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    for (const auto& [name, value] : reply.headers)
        response += name + ": " + value + "\r\n";
    response += "\r\n" + reply.body;
    // A call may take only part of the response, so the next goes on from there. MSG_NOSIGNAL
    // makes a closed connection an error instead of a SIGPIPE, which by default ends the process.
    for (std::size_t sent = 0; sent < response.size();) {
        const ssize_t put = ::send(connection, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
        if (put <= 0)
            return;
        sent += static_cast<std::size_t>(put);
    }
}

} // namespace ozu::broadcaster
