#pragma once

#include "tests/support/ozu_socket_server/tcp_test_client.h"

#include <json/json.h>
#include <netinet/tcp.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace ozu::test {

/// A client application that speaks the app protocol over a `tcp_test_client`. The server writes its messages back
/// to back with no delimiter, so the client cuts them at the end of each top-level JSON value.
class app_client
{
public:
    /// Connects to 127.0.0.1 at `port`; `connected()` tells whether it worked.
    explicit app_client(std::uint16_t port) : _socket(port)
    {
        const int on = 1;
        ::setsockopt(_socket.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }

    bool connected() const { return _socket.connected(); }

    /// Writes all bytes; false when the connection failed.
    bool send(const std::string& bytes)
    {
        try {
            _socket.write(bytes);
            return true;
        } catch (const std::runtime_error&) {
            return false;
        }
    }

    /// The bytes of the next message as they came, from its first bracket to its last; nothing when none is whole
    /// within `limit` or the server closed.
    std::optional<std::string> receive_text(std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        std::size_t end = 0;
        const auto& text =
            _socket.read_until([&](const std::string& bytes) { return (end = value_end(bytes)) != 0; }, limit);
        if (end == 0)
            return std::nullopt;
        std::string message = text.substr(_cut, end - _cut);
        _cut = end;
        return message;
    }

    /// The next message, or nothing when none is whole within `limit` or the server closed.
    std::optional<Json::Value> receive(std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        const auto text = receive_text(limit);
        if (!text)
            return std::nullopt;
        Json::Value value;
        Json::CharReaderBuilder builder;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        const bool parsed = reader->parse(text->data(), text->data() + text->size(), &value, &errors);
        return parsed ? std::optional<Json::Value>(std::move(value)) : std::nullopt;
    }

    /// The next message whose typeId is `typeId`; those before it are dropped.
    std::optional<Json::Value> receive_type(int typeId, std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        while (auto next = receive(limit))
            if ((*next)["message"]["header"]["typeId"].asInt() == typeId)
                return next;
        return std::nullopt;
    }

    /// True when the server closes the connection within `limit`.
    bool closed_by_server(std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        return _socket.wait_closed(limit);
    }

    void close() { _socket.close(); }
    /// Closes with a reset, dropping what the server sent and this end did not read.
    void reset() { _socket.reset(); }

    /// A request in the protocol's envelope, on one line.
    static std::string request(int typeId, const std::string& app, const Json::Value& body = Json::Value(),
                               const Json::Value& header_extra = Json::Value())
    {
        Json::Value root;
        auto& message = root["message"];
        message["appInstanceId"] = app;
        message["header"]["version"] = "1.0";
        message["header"]["typeId"] = typeId;
        message["header"]["type"] = "request";
        for (const auto& key : header_extra.getMemberNames())
            message["header"][key] = header_extra[key];
        if (!body.isNull())
            message["body"] = body;
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        return Json::writeString(writer, root);
    }

    /// 127.0.0.1 at `port`.
    static sockaddr_in loopback_address(std::uint16_t port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

private:
    /// Where the first whole value after `_cut` ends; 0 while there is none. Blanks between values are skipped. Goes
    /// on from where the last look stopped, so that a value that comes in many reads is scanned once.
    std::size_t value_end(const std::string& bytes)
    {
        for (_scanned = std::max(_scanned, _cut); _scanned < bytes.size();) {
            const char c = bytes[_scanned++];
            if (_in_string) {
                if (_escaped)
                    _escaped = false;
                else if (c == '\\')
                    _escaped = true;
                else if (c == '"')
                    _in_string = false;
            } else if (c == '"') {
                _in_string = true;
            } else if (c == '{' || c == '[') {
                ++_depth;
            } else if ((c == '}' || c == ']') && --_depth == 0) {
                const std::size_t end = _scanned;
                _scanned = 0; // the next value is scanned from its cut
                return end;
            } else if (_depth == 0) {
                _cut = _scanned; // a blank between two values
            }
        }
        return 0;
    }

    adp::test::tcp_test_client _socket;
    std::size_t _cut = 0; ///< what has been cut into values already
    // How far the value after `_cut` has been scanned, and where that left the scan.
    std::size_t _scanned = 0;
    int _depth = 0;
    bool _in_string = false;
    bool _escaped = false;
};

} // namespace ozu::test
