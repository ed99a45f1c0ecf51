/*
 * Checks the keep-alive timing of ping_pong_handler on a manual clock, where time passes when a
 * test advances it. A client's first pong brings a ping at once and one every 10 seconds after
 * that; each pong moves the closing deadline to 20 seconds later. Pings and closes go to a
 * registered callback, here a recorder that stamps them with the test's second. Closing or
 * removing a client must leave no timer behind, because its id may be used again.
 */
#include "frontend/ozu_socket_server/server/ping_pong_handler.h"
#include "tests/support/foundation/manual_clock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace adp {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

/// Notes each ping and close with the second of the test's clock at which it came.
class recording_keep_alive : public ping_pong_callback_interface
{
public:
    explicit recording_keep_alive(const ozu::test::manual_clock& clock) : _clock(clock) {}

    void handle_ping_pong_teardown(std::uint32_t client_id) override { closes.push_back({client_id, now()}); }
    void send_ping(std::uint32_t client_id, const std::string& app) override
    {
        pings.push_back({client_id, now()});
        ping_apps.push_back(app);
    }

    struct at
    {
        std::uint32_t client;
        std::int64_t second;
        bool operator==(const at& other) const { return client == other.client && second == other.second; }
    };
    std::vector<at> pings;
    std::vector<at> closes;
    std::vector<std::string> ping_apps;

private:
    // Counted from the clock's start, so expected times read as plain seconds from 0.
    std::int64_t now() const { return _clock.now().seconds - ozu::test::manual_clock::default_start; }
    const ozu::test::manual_clock& _clock;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// recording_keep_alive.
void PrintTo(const recording_keep_alive::at& event, std::ostream* out)
{
    *out << "client " << event.client << " at " << event.second << " s";
}

class KeepAlive : public ::testing::Test
{
protected:
    KeepAlive() { handler.register_callback(&sink); }

    // The order matters: the sink keeps a reference to the clock, and the handler, declared last,
    // is destroyed first, while the sink it calls still exists.
    ozu::test::manual_clock clock;
    recording_keep_alive sink{clock};
    ping_pong_handler handler;
};

TEST_F(KeepAlive, ClientThatNeverSendsAPongIsNeitherPingedNorClosed)
{
    clock.advance(100s);
    // Removing a client that the handler has never heard from must not cause an event either.
    handler.remove_client(7);
    EXPECT_THAT(sink.pings, IsEmpty());
    EXPECT_THAT(sink.closes, IsEmpty());
}

TEST_F(KeepAlive, FirstPongPingsAtOnceThenEveryPeriodAndClosesTwentySecondsAfterTheLastPong)
{
    handler.handle_pong(7, "app", "1");
    EXPECT_THAT(sink.pings, ElementsAre(recording_keep_alive::at{7, 0}));
    EXPECT_THAT(sink.ping_apps, ElementsAre("app"));
    clock.advance(5s);
    handler.handle_pong(7, "other", "2"); // moves the deadline, not the pings
    // Now at second 24, one short of the deadline that the pong at 5 moved from 20 to 25.
    clock.advance(19s);
    EXPECT_THAT(sink.pings, ElementsAre(recording_keep_alive::at{7, 0}, recording_keep_alive::at{7, 10},
                                        recording_keep_alive::at{7, 20}));
    EXPECT_THAT(sink.ping_apps, ElementsAre("app", "app", "app"));
    EXPECT_THAT(sink.closes, IsEmpty());
    clock.advance(1s);
    EXPECT_THAT(sink.closes, ElementsAre(recording_keep_alive::at{7, 25}));
    clock.advance(60s);
    // The ping due at 30 does not come, because the close at 25 also ended the ping timer.
    EXPECT_EQ(sink.pings.size(), 3u);
    EXPECT_EQ(sink.closes.size(), 1u);
    EXPECT_EQ(handler.pending_timers(), 0u);
}

TEST_F(KeepAlive, ClientThatAnswersEveryPingStaysWithAtMostTwoTimers)
{
    handler.handle_pong(3, "app", "1");
    for (int second = 0; second < 300; ++second) {
        // True as long as the pings keep their schedule: at second 10 there are two pings and 10 /
        // 10 is 1. A missed ping would stop the pongs and so lead to a close.
        if (sink.pings.size() > static_cast<std::size_t>(second / 10))
            handler.handle_pong(3, "app", "1");
        // One timer for the next ping and one for the deadline: a pong has to replace the
        // deadline, not add another.
        EXPECT_LE(handler.pending_timers(), 2u);
        clock.advance(1s);
    }
    // Pings at 0, 10 and so on up to 300, where the loop leaves the clock.
    EXPECT_EQ(sink.pings.size(), 31u);
    EXPECT_THAT(sink.closes, IsEmpty());
}

TEST_F(KeepAlive, RemovedClientLeavesNothingForANewConnectionWithItsId)
{
    handler.handle_pong(9, "old", "1");
    clock.advance(15s);
    handler.remove_client(9);
    EXPECT_EQ(handler.pending_timers(), 0u);
    // Passes second 20, where the old deadline would have closed the client.
    clock.advance(15s);
    EXPECT_EQ(sink.pings.size(), 2u);
    EXPECT_THAT(sink.closes, IsEmpty());

    handler.handle_pong(9, "new", "1");
    EXPECT_EQ(sink.pings.back(), (recording_keep_alive::at{9, 30}));
    clock.advance(20s);
    EXPECT_THAT(sink.closes, ElementsAre(recording_keep_alive::at{9, 50}));
}

TEST_F(KeepAlive, ClientsAreKeptApart)
{
    using at = recording_keep_alive::at;
    handler.handle_pong(1, "a", "1");
    clock.advance(3s);
    handler.handle_pong(1, "a", "2");
    clock.advance(2s);
    handler.handle_pong(2, "b", "1");
    clock.advance(3s);
    handler.handle_pong(2, "b", "2");
    clock.advance(15s);
    // Client 1 last answered at 3 and closes at 23; client 2 last answered at 8 and closes at 28.
    EXPECT_THAT(sink.closes, ElementsAre(at{1, 23}));
    clock.advance(5s);
    EXPECT_THAT(sink.closes, ElementsAre(at{1, 23}, at{2, 28}));
    EXPECT_THAT(sink.pings, ElementsAre(at{1, 0}, at{2, 5}, at{1, 10}, at{2, 15}, at{1, 20}, at{2, 25}));
}

TEST(KeepAliveWithoutCallback, ArmsTimersButSendsAndClosesNothing)
{
    ozu::test::manual_clock clock;
    ping_pong_handler handler;
    handler.handle_pong(4, "app", "1");
    EXPECT_EQ(handler.pending_timers(), 2u);
    clock.advance(30s);
    EXPECT_EQ(handler.pending_timers(), 0u);
}

} // namespace
} // namespace adp
