// What the receiver's events cost against the sessions that it holds: a batch finds its sessions on its channel by
// their TSI, a stop leaves the session's own channels and flows, and the deletion pass visits the sessions with
// packets waiting, however many others are held.
#include "tests/support/flute_client/receiver_fixture.h"
#include "tests/support/foundation/thread_time.h"

namespace fdc::flute {
namespace {

using namespace ozu::test;
using namespace std::chrono_literals;

constexpr std::size_t few = 64;
constexpr std::size_t many = 4096; // the delivery client's bound of monitored sessions
constexpr int rounds = 15;
/// What a busy machine may add to a cost that does not grow; far less than walking `many` sessions takes.
constexpr double floor_seconds = 40e-6;

class flute_manager_held : public receiver_fixture
{
protected:
    static session_key own_channel_session(std::size_t n)
    {
        return {address_of(csw::base::concat("239.2.", n / 250, '.', n % 250 + 1), 5000), 9};
    }

    /// Sessions on channels of their own, in a manager of their own.
    void hold_apart(std::size_t sessions)
    {
        manager.reset();
        create_manager(network);
        for (std::size_t n = 0; n < sessions; ++n)
            tune(own_channel_session(n), {own_channel_session(n).address});
        loop->run();
    }

    /// The least that one stop of a session took, and the least that one idle deletion pass took.
    std::pair<double, double> stop_and_pass(std::size_t sessions)
    {
        hold_apart(sessions);
        std::size_t next = 0;
        const double stop = least_thread_seconds(rounds, [&] { manager->stop_session(own_channel_session(next++)); });
        const double pass = least_thread_seconds(rounds, [&] { clock.advance(1s); });
        return {stop, pass};
    }
};

TEST_F(flute_manager_held, a_batch_on_a_shared_channel_costs_the_same_beside_few_or_many_sessions)
{
    std::vector<std::string> datagrams;
    for (std::uint16_t esi = 0; esi < 4; ++esi)
        datagrams.push_back(object_packet(100, 5, esi, "a"));
    const ozu::datagram_batch batch = batch_of(datagrams);
    std::size_t held = 0;
    std::size_t batches = 0;
    // The batch's session is the one started first on the channel, which every later one comes before. The sessions
    // held are all on the channel and only grow, so the larger count is timed after the smaller: again, twice at most,
    // if it seems to grow. A walk of the channel's sessions, or of all that the manager holds, grows with them; a batch
    // of four packets costs some 16 us here, such a walk of 4,096 sessions about 100 us more.
    const auto batch_beside = [&](unsigned sessions) {
        for (; held < sessions; ++held)
            tune({channel, 100 + held}, {channel});
        if (batches == 0)
            download(2, {channel, 100}, {5});
        return least_thread_seconds(rounds, [&] {
            ++batches;
            network->receive(channel, batch);
            loop->run();
        });
    };
    EXPECT_EQ(first_growing_size({unsigned{few}, unsigned{many}}, floor_seconds, batch_beside, 2), "");
    EXPECT_EQ(above->calls.size(), batches);
}

TEST_F(flute_manager_held, a_stop_and_the_idle_deletion_pass_cost_the_same_beside_few_or_many_sessions)
{
    for (const bool pass : {false, true}) {
        SCOPED_TRACE(pass ? "the idle deletion pass" : "a stop");
        const auto seconds_beside = [&](std::size_t sessions) {
            const auto [stop, passed] = stop_and_pass(sessions);
            EXPECT_EQ(network->monitors.size(), sessions - rounds) << "each stop leaves its own flow";
            return pass ? passed : stop;
        };
        const compared_costs costs = costs_within(
            2, floor_seconds, [&] { return seconds_beside(few); }, [&] { return seconds_beside(many); });
        EXPECT_TRUE(costs.within) << costs << ", beside " << many << " sessions and " << few;
    }
}

} // namespace
} // namespace fdc::flute
