/*
 * Runs pryl_client_socket_interface against a bare TCP server on the loopback address. The test
 * connects, lets the server accept, writes messages from the server's side and waits until the
 * recorder has noted their type ids; then it sends one message back and closes the connection to
 * provoke the teardown event. The recorder locks a mutex because events may arrive while the test
 * is reading them.
 */
#include "frontend/ozu_socket_server/server/pryl_socket_client_callback_interface.h"
#include "frontend/ozu_socket_server/server/pryl_socket_interface.h"
#include "tests/support/foundation/wait_until.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

namespace adp {
namespace {

// Shared by both tests: the first listens on it, and the second relies on nobody listening there.
constexpr std::uint16_t port = 5008;

/// The events of the client role, in order: a message's typeId, or -1 for the teardown.
class recording_client_events : public pryl_socket_client_callback_interface
{
public:
    void message_received(const Json::Value& message, const std::uint32_t& /*client_id*/) override
    {
        const std::lock_guard lock(_mutex);
        _events.push_back(message["message"]["header"]["typeId"].asInt());
    }

    void connection_teardown(const std::uint32_t& /*client_id*/) override
    {
        const std::lock_guard lock(_mutex);
        _events.push_back(-1);
    }

    std::vector<int> events() const
    {
        // Returns a copy made under the lock, so the caller compares a list that can no longer
        // change.
        const std::lock_guard lock(_mutex);
        return _events;
    }

private:
    mutable std::mutex _mutex;
    std::vector<int> _events;
};

/// A bare server on the loopback address, for one connection.
class bare_server
{
public:
    bare_server() : _listening(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Lets bind succeed while an earlier connection on this port still lingers in TIME_WAIT.
        const int reuse = 1;
        ::setsockopt(_listening, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        EXPECT_EQ(::bind(_listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(_listening, 1), 0);
    }

    ~bare_server()
    {
        close_connection();
        ::close(_listening);
    }

    void accept() { _connection = ::accept(_listening, nullptr, nullptr); }
    void write(const std::string& text)
    {
        EXPECT_EQ(::send(_connection, text.data(), text.size(), 0), ssize_t(text.size()));
    }

    std::string read_some()
    {
        char buffer[4096];
        // A single read, so it suits short messages that arrive in one piece. A closed connection
        // and an error both give an empty string.
        const ssize_t n = ::recv(_connection, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }

    void close_connection()
    {
        if (_connection >= 0)
            ::close(_connection);
        // Marks the connection as closed, so the destructor does not close the same number again
        // after it may have been reused.
        _connection = -1;
    }

private:
    int _listening;
    int _connection = -1;
};

TEST(pryl_client_socket, serves_its_one_connection_as_the_server_serves_each)
{
    bare_server server;
    const auto events = std::make_shared<recording_client_events>();
    pryl_client_socket_interface client;

    const int id = client.connect("127.0.0.1", port, events);
    ASSERT_GT(id, 0);
    // The client was already connected through the listen backlog; accepting afterwards gives the
    // server its descriptor for reading and writing.
    server.accept();

    // Two messages in one write with nothing between them: the client has to split them and report
    // 50 and 53 separately.
    server.write(R"({"message":{"header":{"typeId":50}}}{"message":{"header":{"typeId":53}}})");
    EXPECT_TRUE(ozu::test::wait_until([&] { return events->events().size() == 2; }));

    Json::Value pong;
    pong["message"]["header"]["typeId"] = 51;
    EXPECT_TRUE(client.send_message(pong, static_cast<std::uint32_t>(id)));
    Json::Value written;
    EXPECT_TRUE(Json::Reader().parse(server.read_some(), written));
    EXPECT_EQ(written, pong);

    server.close_connection();
    // The third event is the teardown, recorded as -1 behind the two messages.
    EXPECT_TRUE(ozu::test::wait_until([&] { return events->events().size() == 3; }));
    EXPECT_EQ(events->events(), (std::vector<int>{50, 53, -1}));
}

TEST(pryl_client_socket, an_unreachable_server_gives_minus_one)
{
    pryl_client_socket_interface client;
    EXPECT_EQ(client.connect("127.0.0.1", port, std::make_shared<recording_client_events>()), -1);
    // After the failed connect there is no connection to send on, so the id 3 names nothing and
    // the send is refused.
    EXPECT_FALSE(client.send_message(Json::Value(1), 3));
}

} // namespace
} // namespace adp
