#include "services/network_gateway/interface/network_gateway_interface.h"
#include "socket_app.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/support/network_gateway/recording_network_callback.h"
#include "tests/support/system/middleware.h"

#include <gmock/gmock.h>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;
using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr int register_network = 37;
constexpr int deregister_network = 38;
constexpr int start_monitoring = 34;
constexpr int stop_monitoring = 35;
constexpr int register_group_call = 56;

TEST(NetworkGateway, CoverageAndTheModemsSignalReachTheApp)
{
    middleware ozu;
    ozu.modem->configure([](fake_modem::settings& settings) { settings.signal_strength.excessSNRs = {-3}; });
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    ozu.stop_the_clocks();
    const auto gateway = ozu.manager().getNETGW();
    const auto app = std::make_shared<recording_network_callback>();
    gateway->network_service_register("app", app);
    ozu.modem->link()->broadcastCoverageNotification(OUT_OF_COVERAGE);
    ozu.settle();
    EXPECT_THAT(app->take(), Contains("app coverage 1"));

    gateway->enable_signal_level_monitoring("app", 5);
    ozu.settle();
    ozu.skip_time(5s);
    // Below every threshold: the lowest level.
    EXPECT_THAT(app->take(), ElementsAre("app level 0 1"));
    gateway->network_service_deregister("app");
    ozu.stop();
}

TEST(NetworkGateway, CoverageAndRoamingReachTheAppsOfTheSocket)
{
    middleware ozu;
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    socket_app first(ozu, "first");
    // The coverage is not known yet; the roaming state is, from the start-up's network state.
    EXPECT_EQ(first.ask(register_network), "success");
    EXPECT_THAT(first.take(), ElementsAre("roaming 1"));

    const auto coverage = [&](bc_coverage_state_enum state) {
        ozu.modem->link()->broadcastCoverageNotification(state);
    };
    coverage(OUT_OF_COVERAGE);
    EXPECT_THAT(first.take(), ElementsAre("coverage 1"));
    // The modem link passes on changes only.
    coverage(IN_COVERAGE);
    coverage(IN_COVERAGE);
    EXPECT_THAT(first.take(), ElementsAre("coverage 0"));

    // Roaming is told once for each change.
    const auto roaming = [&](const std::string& cell, bool roams) {
        ozu.manager().networkStateUpdate(cell, roams, false, true);
        ozu.settle();
    };
    roaming("310410", true);
    roaming("310410", true);
    EXPECT_THAT(first.take(), ElementsAre("roaming 2"));
    roaming("00101", false);
    EXPECT_THAT(first.take(), ElementsAre("roaming 1"));

    // A late app hears the last states, and the others hear nothing of it.
    socket_app second(ozu, "second");
    EXPECT_EQ(second.ask(register_network), "success");
    EXPECT_THAT(second.take(), ElementsAre("coverage 0", "roaming 1"));
    EXPECT_THAT(first.take(), IsEmpty());

    // After leaving, the app hears no more, though its group-call registration would still let it.
    EXPECT_EQ(first.ask(register_group_call, {}, group_call_header()), "success");
    EXPECT_EQ(first.ask(deregister_network), "success -1 38");
    coverage(OUT_OF_COVERAGE);
    EXPECT_THAT(first.take(), ElementsAre("interface lo 1"));
    EXPECT_THAT(second.take(), ElementsAre("coverage 1"));
    ozu.stop();
}

TEST(NetworkGateway, SignalLevelNoticesFollowTheModemAtTheirPeriod)
{
    middleware ozu;
    ozu.modem->ignore(fake_modem::request::signal_strength);
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    ozu.stop_the_clocks();
    const auto polls = [&] { return ozu.modem->count(fake_modem::request::signal_strength); };
    socket_app app(ozu, "app");
    EXPECT_EQ(app.ask(register_network), "success");
    EXPECT_EQ(app.ask(start_monitoring, object({{"periodicity", 5}})), "success 0");
    EXPECT_THAT(app.take(), ElementsAre("roaming 1"));
    EXPECT_EQ(polls(), 1U);

    // The modem is polled every 2.56 s, not 2.056 s. Until it answers, the level is 3; the first notice comes after
    // one period.
    ozu.skip_time(2550ms);
    EXPECT_EQ(polls(), 1U);
    ozu.skip_time(10ms);
    EXPECT_EQ(polls(), 2U);
    ozu.skip_time(2430ms);
    EXPECT_THAT(app.take(), IsEmpty());
    ozu.skip_time(10ms);
    EXPECT_THAT(app.take(), ElementsAre("level 3 1"));

    ozu.modem->answer(fake_modem::request::signal_strength);
    struct answer
    {
        std::vector<float> excess_snrs;
        const char* notice;
    };
    // The default thresholds are 0, 1, 2, 3 and 4.
    std::string told_before = "level 3 1";
    for (const auto& [excess_snrs, notice] :
         {answer{{-3}, "level 0 1"}, answer{{0.5F}, "level 1 1"}, answer{{2.5F}, "level 3 1"}, answer{{9}, "level 5 1"},
          answer{{-1, 7}, "level 1 1"}, answer{{4, 3.5F}, "level 4 1"}}) {
        SCOPED_TRACE(notice);
        ozu.modem->configure(
            [&](fake_modem::settings& settings) { settings.signal_strength.excessSNRs = excess_snrs; });
        // A notice tells the level of the last answer, so wait for a poll under the new settings; a notice before it
        // tells the old level.
        const auto asked = polls();
        for (auto waited = 0ms; polls() == asked && waited < 3s; waited += 100ms)
            ozu.skip_time(100ms);
        ASSERT_GT(polls(), asked);
        app.take();
        // The modem's answer reaches the gateway on a thread of its own: a notice that falls due before it is taken
        // in still tells the level before, and the next one tells the new level.
        std::vector<std::string> told;
        for (auto waited = 0ms; (told.empty() || told.back() != notice) && waited < 11s; waited += 100ms) {
            ozu.skip_time(100ms);
            for (std::string& line : app.take())
                told.push_back(std::move(line));
        }
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told.back(), notice);
        told.pop_back();
        EXPECT_THAT(told, testing::Each(told_before));
        EXPECT_LE(told.size(), 1U);
        told_before = notice;
    }

    // Stopping ends the notices and the polling.
    EXPECT_EQ(app.ask(stop_monitoring), "success 0");
    const auto stopped = polls();
    ozu.skip_time(15s);
    EXPECT_THAT(app.take(), IsEmpty());
    EXPECT_EQ(polls(), stopped);

    // So does leaving, though the app's group-call registration would still let it hear them.
    EXPECT_EQ(app.ask(register_group_call, {}, group_call_header()), "success");
    EXPECT_EQ(app.ask(start_monitoring, object({{"periodicity", 2}})), "success 0");
    ozu.skip_time(2s);
    EXPECT_THAT(app.take(), ElementsAre("interface lo 1", "level 4 1"));
    EXPECT_EQ(app.ask(deregister_network), "success -1 38");
    const auto left = polls();
    ozu.skip_time(10s);
    EXPECT_THAT(app.take(), IsEmpty());
    EXPECT_EQ(polls(), left);

    // A periodicity of 0 gives no notice.
    EXPECT_EQ(app.ask(register_network), "success");
    EXPECT_EQ(app.ask(start_monitoring, object({{"periodicity", 0}})), "success 0");
    ozu.skip_time(10s);
    EXPECT_THAT(app.take(), ElementsAre("roaming 1"));

    // It still counts for the polling, until its connection closes: then 3 s pass without a poll.
    EXPECT_GT(polls(), left);
    app.close();
    EXPECT_TRUE(wait_until([&] {
        const auto before = polls();
        ozu.skip_time(3s);
        return polls() == before;
    }));
    ozu.stop();
}

} // namespace
} // namespace ozu::test
