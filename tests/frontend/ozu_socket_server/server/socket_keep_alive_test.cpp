#include "tests/frontend/ozu_socket_server/server/socket_server_fixture.h"
#include "tests/support/foundation/manual_clock.h"

namespace adp::testing {
namespace {

using namespace std::chrono_literals;

/// The keep-alive and the connections' deadlines over real TCP, with the timers on the test's clock.
class SocketKeepAlive : public SocketServer
{
protected:
    SocketKeepAlive() { start(); }

    /// Lets the server's thread catch up with what the test sent, then lets time pass.
    void advance(std::chrono::seconds span, ozu::test::app_client& witness)
    {
        EXPECT_EQ(ask(witness, 52, "witness"), 53);
        clock.advance(span);
    }

    /// Waits until the server holds `count` connections, so that each was accepted at the time that stands now.
    bool holds(std::size_t count) const
    {
        return ozu::test::wait_until([&] { return server->connection_count() == count; });
    }

    ozu::test::manual_clock clock;
};

TEST_F(SocketKeepAlive, AFirstPongBringsPingsAndSilenceAClose)
{
    auto client = connect();
    auto witness = registered("witness");
    client->send(ozu::test::app_client::request(51, "app", Json::Value(Json::objectValue)));
    const auto first = client->receive_type(50);
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["message"]["body"]["pingPeriodicity"].asInt(), 10);
    EXPECT_EQ((*first)["message"]["body"]["timeoutDuration"].asInt(), 20);
    EXPECT_TRUE((*first)["message"]["body"]["timestamp"].isString());

    advance(10s, *witness);
    EXPECT_TRUE(client->receive_type(50));
    client->send(ozu::test::app_client::request(51, "app", Json::Value(Json::objectValue)));
    advance(19s, *witness);
    EXPECT_TRUE(client->receive_type(50));
    EXPECT_FALSE(client->closed_by_server(100ms));
    advance(1s, *witness);
    EXPECT_TRUE(client->closed_by_server());
    EXPECT_EQ(ask(*witness, 52, "witness"), 53);
}

TEST_F(SocketKeepAlive, ASilentClientIsTornDownOnTheThreadThatCarriesOutItsRequests)
{
    // Had the time-out's thread torn it down, a registration of the client's could slip in beside the teardown.
    auto client = connect();
    auto witness = registered("witness");
    EXPECT_EQ(ask(*client, 3, "app"), 30);
    client->send(ozu::test::app_client::request(51, "app", Json::Value(Json::objectValue)));
    ASSERT_TRUE(client->receive_type(50));
    advance(20s, *witness);
    EXPECT_TRUE(client->closed_by_server());
    ASSERT_TRUE(heard("fd_deregister app -1"));
    EXPECT_EQ(facades->thread_of("fd_deregister app -1"), facades->thread_of("fd_register app "));
}

TEST_F(SocketKeepAlive, ANewConnectionWithTheSameDescriptorInheritsNoTimer)
{
    auto witness = registered("witness");
    for (const bool registers : {false, true}) {
        SCOPED_TRACE(registers);
        auto earlier = connect();
        earlier->send(ozu::test::app_client::request(51, "app", Json::Value(Json::objectValue)));
        ASSERT_TRUE(earlier->receive_type(50));
        if (registers) {
            EXPECT_EQ(ask(*earlier, 3, "earlier"), 30);
        }
        earlier->close();
        ASSERT_TRUE(ozu::test::wait_until([&] { return server->connection_count() == 1; }));
        auto later = connect(); // given the descriptor that the earlier one's teardown freed
        advance(25s, *witness);
        EXPECT_FALSE(later->closed_by_server(std::chrono::milliseconds(200)));
        EXPECT_EQ(ask(*later, 52, "later"), 53);
    }
}

TEST_F(SocketKeepAlive, AClientThatNeverSendsAPongIsNeverPinged)
{
    auto witness = registered("witness");
    auto client = registered("app");
    advance(60s, *witness);
    EXPECT_EQ(ask(*client, 52, "app"), 53);
}

TEST_F(SocketKeepAlive, AConnectionWithoutARegistrationIsClosedAtItsDeadline)
{
    auto witness = registered("witness");
    auto idle = connect();
    auto asking = connect(); // asks, pings and pongs, but registers nothing
    auto leaving = registered("leaving");
    ASSERT_TRUE(holds(4));
    advance(20s, *witness);
    EXPECT_EQ(ask(*asking, 52, "asking"), 53);
    asking->send(ozu::test::app_client::request(51, "asking", Json::Value(Json::objectValue)));
    ASSERT_TRUE(asking->receive_type(50));
    EXPECT_EQ(ask(*leaving, 4, "leaving"), 30); // from now on it holds no registration
    advance(9s, *witness);
    EXPECT_FALSE(idle->closed_by_server(100ms));
    advance(1s, *witness);
    EXPECT_TRUE(idle->closed_by_server());
    EXPECT_TRUE(asking->closed_by_server());
    EXPECT_FALSE(leaving->closed_by_server(100ms)) << "its deadline runs from its deregistration";

    advance(19s, *witness);
    EXPECT_FALSE(leaving->closed_by_server(100ms));
    advance(1s, *witness);
    EXPECT_TRUE(leaving->closed_by_server());
    advance(60s, *witness);
    EXPECT_EQ(ask(*witness, 52, "witness"), 53) << "a registered connection stays";
}

TEST_F(SocketKeepAlive, AMessageThatTricklesInClosesItsConnectionAtItsDeadline)
{
    auto witness = registered("witness");
    auto slow = registered("slow");
    auto other = registered("other");
    // A whole request and, in the same write, the start of the next one, which then comes a byte every 2 s.
    const std::string next = ozu::test::app_client::request(52, "slow");
    slow->send(ozu::test::app_client::request(52, "slow") + next.substr(0, 20));
    ASSERT_TRUE(slow->receive_type(30));
    for (std::size_t n = 20; n < 29; ++n) {
        slow->send(next.substr(n, 1));
        advance(2s, *witness);
    }
    advance(1s, *witness);
    EXPECT_FALSE(slow->closed_by_server(100ms));
    advance(1s, *witness);
    EXPECT_TRUE(slow->closed_by_server());
    EXPECT_EQ(ask(*other, 52, "other"), 53);

    // Whole messages, however long the connection lasts, start no deadline.
    for (int n = 0; n < 5; ++n) {
        EXPECT_EQ(ask(*other, 52, "other"), 53);
        advance(15s, *witness);
    }
    EXPECT_EQ(ask(*other, 52, "other"), 53);
}

} // namespace
} // namespace adp::testing
