#include "socket_app.h"
#include "tests/support/allocation/allocation_count.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/support/system/middleware.h"

#include <gtest/gtest.h>

namespace ozu::test {
namespace {

/// One app registers for every kind of service and deregisters again, `rounds` times, each time on a connection of
/// its own, as an app does that comes and goes.
void churn(middleware& ozu, int rounds)
{
    const Json::Value leave_at_once = object({{"timeToLive", 0}});
    for (int round = 0; round < rounds; ++round) {
        socket_app app(ozu, "churn");
        for (const auto& [type, body] :
             {std::pair(1, Json::Value()), std::pair(3, leave_at_once), std::pair(37, Json::Value()),
              std::pair(2, Json::Value()), std::pair(4, leave_at_once), std::pair(38, Json::Value())})
            ASSERT_EQ(app.ask(type, body).rfind("success", 0), 0u) << "request " << type << " of round " << round;
        app.close();
        ozu.settle();
    }
}

// Each round makes the middleware active and idle again, and each activation asks for the carrier configuration. What
// the middleware keeps of a round that has ended is nothing: the heap's blocks in use after N more rounds and after 2N
// more are the same, but for a few that logs and caches take whatever the number of rounds.
TEST(AppChurn, AnAppThatComesAndGoesLeavesNothingOfItsRoundsBehind)
{
    middleware ozu;
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    constexpr int rounds = 150;
    churn(ozu, rounds); // whatever is made once
    if (testing::Test::HasFatalFailure())
        return;
    // The modem's stand-in keeps every diagnostic packet that it is given, one block each: not the middleware's.
    const auto packets = [&] { return static_cast<long long>(ozu.modem->seen().log_packets.size()); };
    const auto held = [&] {
        ozu.settle();
        return blocks_in_use() - packets();
    };
    // A block kept by every tenth round would be 15 here.
    constexpr long long few = 8;
    // The last round's work still on its way (a log line, a reply being sent) holds a few blocks for a moment, and
    // longer on a busy machine: what the rounds keep is what stays past it, so each count is waited for.
    const long long before = held();
    churn(ozu, rounds);
    long long after_n = held();
    EXPECT_TRUE(wait_until([&] { return (after_n = held()) - before <= few; }))
        << "blocks kept by " << rounds << " rounds: " << after_n - before;
    churn(ozu, rounds);
    long long after_2n = held();
    EXPECT_TRUE(wait_until([&] { return (after_2n = held()) - after_n <= few; }))
        << "blocks kept by the next " << rounds << " rounds: " << after_2n - after_n;
    std::printf("blocks in use: %lld, after %d rounds %+lld, after %d %+lld\n", before, rounds, after_n - before,
                2 * rounds, after_2n - before);
    ozu.stop();
}

} // namespace
} // namespace ozu::test
