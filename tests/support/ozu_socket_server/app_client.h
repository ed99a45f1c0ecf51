#pragma once

#include <arpa/inet.h>
#include <json/json.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

namespace ozu::test {

/// A client application on the app socket, speaking through a plain blocking socket. The server writes its messages
/// back to back with no delimiter, so the client cuts them at the end of each top-level JSON value.
class app_client
{
public:
    /// Connects to 127.0.0.1 at `port`; `connected()` tells whether it worked.
    explicit app_client(std::uint16_t port)
    {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const auto address = loopback_address(port);
        if (::connect(_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(_fd);
            _fd = -1;
        }
        const int on = 1;
        if (_fd >= 0)
            ::setsockopt(_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    app_client(const app_client&) = delete;
    app_client& operator=(const app_client&) = delete;
    ~app_client() { close(); }

    bool connected() const { return _fd >= 0; }

    /// 127.0.0.1 at `port`.
    static sockaddr_in loopback_address(std::uint16_t port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    /// Writes all bytes; false when the connection failed.
    bool send(const std::string& bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const auto n = ::send(_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    /// The next message, or nothing when none is whole within `limit` or the server closed.
    std::optional<Json::Value> receive(std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (_messages.empty()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !read_some(static_cast<int>(left.count())))
                return std::nullopt;
        }
        auto next = std::move(_messages.front());
        _messages.pop_front();
        return next;
    }

    /// The next message whose typeId is `typeId`; those before it are dropped.
    std::optional<Json::Value> receive_type(int typeId, std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        while (auto next = receive(limit))
            if ((*next)["message"]["header"]["typeId"].asInt() == typeId)
                return next;
        return std::nullopt;
    }

    /// True when the server closes the connection within `limit`; messages still in the way are dropped.
    bool closed_by_server(std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (!read_some(static_cast<int>(left.count())))
                return _eof;
        }
        return false;
    }

    void close()
    {
        if (_fd >= 0)
            ::close(_fd);
        _fd = -1;
    }

    int descriptor() const { return _fd; }

    /// A request in the protocol's envelope.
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

private:
    /// Reads what is there, waiting at most `timeout_ms`; false on a time-out or the end of the stream.
    bool read_some(int timeout_ms)
    {
        if (_fd < 0)
            return false;
        pollfd wanted{_fd, POLLIN, 0};
        if (::poll(&wanted, 1, timeout_ms) <= 0)
            return false;
        char buffer[65536];
        const auto n = ::recv(_fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            _eof = true;
            return false;
        }
        cut(std::string_view(buffer, static_cast<std::size_t>(n)));
        return true;
    }

    void cut(std::string_view bytes)
    {
        for (const char c : bytes) {
            _pending += c;
            if (_in_string) {
                if (_escaped)
                    _escaped = false;
                else if (c == '\\')
                    _escaped = true;
                else if (c == '"')
                    _in_string = false;
                continue;
            }
            if (c == '"') {
                _in_string = true;
            } else if (c == '{' || c == '[') {
                ++_depth;
            } else if ((c == '}' || c == ']') && --_depth == 0) {
                Json::Value value;
                Json::CharReaderBuilder builder;
                const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
                std::string errors;
                if (reader->parse(_pending.data(), _pending.data() + _pending.size(), &value, &errors))
                    _messages.push_back(std::move(value));
                _pending.clear();
            } else if (_depth == 0 && (c == '\n' || c == ' ' || c == '\t' || c == '\r')) {
                _pending.clear();
            }
        }
    }

    int _fd = -1;
    bool _eof = false;
    std::string _pending;
    int _depth = 0;
    bool _in_string = false;
    bool _escaped = false;
    std::deque<Json::Value> _messages;
};

} // namespace ozu::test
