/*
 * Runs a network_gateway against a fake service manager, a manual loop and a manual clock, and
 * checks the coverage, roaming and signal level notices that registered apps get. Coverage and
 * roaming arrive from the service manager and are told when the loop runs; signal levels and the
 * polling of the modem follow timers that move only as a test advances the clock. Reading the
 * requests or an app's notices empties them, so each expectation covers the time since the last
 * read. Other tests cover the bound on apps, late timer expiries, and shutdown and restart.
 */
#include "services/network_gateway/network_gateway.h"
#include "tests/support/allocation/allocation_count.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/manager/fake_component_access.h"
#include "tests/support/network_gateway/recording_network_callback.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "tests/support/service_manager/fake_service_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

namespace ozu {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Holds the fakes and at most one gateway, which a test creates through started() once its
// settings are in place.
class NetworkGateway : public ::testing::Test
{
protected:
    void SetUp() override
    {
        manager.service_manager = services;
        // The lower bounds of the signal bands. A level is the number of bounds that the excess
        // SNR reaches: 5 reaches 0, 2 and 4, which is level 3, and anything from 8 up is level 5.
        params.setexcessSNRLevels({0, 2, 4, 6, 8});
    }

    // Creates, initialises and starts a gateway, and replaces the one from an earlier call, so a
    // reference from that call must not be used afterwards.
    network_gateway& started()
    {
        gateway = std::make_unique<network_gateway>(&manager, loop, &reports);
        gateway->init();
        gateway->start({});
        return *gateway;
    }

    /// The requests that reached the modem's side, forgotten afterwards.
    std::vector<std::string> requests()
    {
        auto all = services->requests();
        std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
        // The fake's list keeps growing, so this marks how much of it has been returned.
        seen = all.size();
        return fresh;
    }

    // The notice waits in the loop until it runs; one test tells the service manager directly to
    // look at the moment in between.
    void tell_coverage(bc_coverage_state_enum state)
    {
        services->tell(&ServiceManagerListenerInterface::broadcastCoverageNotification, state);
        loop->run();
    }
    void tell_roaming(roaming_state state)
    {
        services->tell(&ServiceManagerListenerInterface::roamingNotification, state);
        loop->run();
    }

    test::manual_clock clock;
    std::shared_ptr<test::manual_loop> loop = test::manual_loop::create();
    test::fake_params_manager params;
    test::fake_component_access manager;
    std::shared_ptr<test::fake_service_manager> services = std::make_shared<test::fake_service_manager>();
    test::recording_component_callback reports;
    std::shared_ptr<test::recording_network_callback> app = std::make_shared<test::recording_network_callback>();
    std::unique_ptr<network_gateway> gateway;
    std::size_t seen = 0;
};

// Nothing is told for a state that has not been reported yet. Once both are known, a new app hears
// them within its registration, coverage first, without a run of the loop.
TEST_F(NetworkGateway, LateRegistrantHearsKnownStatesAndNothingWhileUnknown)
{
    auto& subject = started();
    subject.network_service_register("a", app);
    EXPECT_THAT(app->take(), IsEmpty());

    tell_coverage(OUT_OF_COVERAGE);
    tell_roaming(OUT_OF_NETWORK);
    EXPECT_THAT(app->take(), ElementsAre("a coverage 1", "a roaming 2"));

    subject.network_service_register("b", app);
    EXPECT_THAT(app->take(), ElementsAre("b coverage 1", "b roaming 2"));
}

// All three apps share one callback object, so a notice sent to a or b because of c would show up
// in the same list. Deregistering tells nothing, so each round adds just the two states told to c.
TEST_F(NetworkGateway, AnAppsComingsAndGoingsAreToldToItAloneAndCostTheOthersNothing)
{
    auto& subject = started();
    subject.network_service_register("a", app);
    subject.network_service_register("b", app);
    tell_coverage(IN_COVERAGE);
    tell_roaming(OUT_OF_NETWORK);
    app->take();

    std::vector<std::string> expected;
    for (int round = 0; round < 3; ++round) {
        subject.network_service_register("c", app);
        subject.network_service_deregister("c");
        expected.insert(expected.end(), {"c coverage 0", "c roaming 2"});
    }
    // A second registration of a registered app is its own, too.
    subject.network_service_register("a", app);
    expected.insert(expected.end(), {"a coverage 0", "a roaming 2"});
    EXPECT_EQ(app->take(), expected);
}

// An unknown roaming state at the beginning is no change and is not told; the first IN_NETWORK is,
// and its repetition is not. Coverage is told on each report, even when it is the same, and the
// number 3 is passed on as it came.
TEST_F(NetworkGateway, RoamingIsSentOnChangeAndCoverageAlways)
{
    auto& subject = started();
    subject.network_service_register("a", app);
    tell_roaming(UNKNOWN_NETWORK_STATE);
    tell_roaming(IN_NETWORK);
    tell_roaming(IN_NETWORK);
    tell_coverage(IN_COVERAGE);
    tell_coverage(IN_COVERAGE);
    tell_coverage(static_cast<bc_coverage_state_enum>(3));
    EXPECT_THAT(app->take(), ElementsAre("a roaming 1", "a coverage 0", "a coverage 0", "a coverage 3"));
}

// When a registers, the newer state is still waiting in the loop, so a hears 0 from the
// registration and 1 when the loop runs. b comes after that and hears just the 1.
TEST_F(NetworkGateway, RegistrationSendsTheLatestCoverageThatTheLoopHasTaken)
{
    auto& subject = started();
    tell_coverage(IN_COVERAGE);
    services->tell(&ServiceManagerListenerInterface::broadcastCoverageNotification, OUT_OF_COVERAGE);
    subject.network_service_register("a", app); // before the loop takes the newer state
    loop->run();
    subject.network_service_register("b", app);
    EXPECT_THAT(app->take(), ElementsAre("a coverage 0", "a coverage 1", "b coverage 1"));
}

TEST_F(NetworkGateway, ActiveAtFirstRegistrationWhenBootstrappingAndIdleWhenTheLastLeaves)
{
    for (const bool bootstrap : {true, false}) {
        SCOPED_TRACE(bootstrap);
        params.setBootstrapOnGroupCallRegistration(bootstrap);
        // Cleared before the start, because the start's own report of being idle is the first
        // value expected below.
        reports.clear();
        auto& subject = started();
        subject.network_service_register("z", nullptr); // registers nothing
        subject.network_service_register("a", app);
        subject.network_service_register("b", app);
        // A second registration of b must not count as a second app, or the single deregistration
        // below would not leave the gateway idle.
        subject.network_service_register("b", app);
        subject.network_service_deregister("x");
        subject.network_service_deregister("a");
        subject.network_service_deregister("b");
        // True is reported once, at a: z has no callback and does not count, and b finds the
        // gateway already active. Without bootstrapping, registrations report nothing, but the
        // last app's leaving still reports idle.
        if (bootstrap)
            EXPECT_THAT(reports.activity(), ElementsAre(false, true, false));
        else
            EXPECT_THAT(reports.activity(), ElementsAre(false, false));
    }
}

TEST_F(NetworkGateway, PastItsBoundOfAppsARegistrationIsRefusedAndToldNothing)
{
    auto& subject = started();
    // With coverage known, an accepted app hears of it at once, so silence after a registration
    // means that it was refused.
    tell_coverage(IN_COVERAGE);
    for (std::size_t n = 0; n < network_gateway_interface::max_apps; ++n)
        ASSERT_TRUE(subject.network_service_register("app" + std::to_string(n), app));
    app->take();

    // One more is refused and told so, and hears nothing of its own; one that is registered may register again.
    EXPECT_FALSE(subject.network_service_register("late", app));
    EXPECT_THAT(app->take(), IsEmpty());
    // A refused app cannot monitor the signal either: a full period passes without a notice.
    subject.enable_signal_level_monitoring("late", 5);
    clock.advance(5s);
    EXPECT_THAT(app->take(), IsEmpty());
    EXPECT_TRUE(subject.network_service_register("app0", app));
    EXPECT_THAT(app->take(), ElementsAre("app0 coverage 0"));

    // Once one has left, there is room again.
    subject.network_service_deregister("app1");
    EXPECT_TRUE(subject.network_service_register("late", app));
    EXPECT_THAT(app->take(), ElementsAre("late coverage 0"));
}

TEST_F(NetworkGateway, AnAppThatEnablesAgainHearsOneNoticeAPeriodAndOneDisableStopsThePolling)
{
    auto& subject = started();
    subject.network_service_register("a", app);
    subject.enable_signal_level_monitoring("a", 5);
    // Both requests come from the enable: the first one asks for the signal strength straight away
    // instead of waiting for the first polling interval.
    EXPECT_THAT(requests(), ElementsAre("getSignalStrength", "forwardToEmbmsManager"));
    clock.advance(2s);
    // Each enable starts the period again, and leaves no timer of the one before.
    test::capturing_log log(log_tag::ozu_netgw, csw::logging::level::error);
    // The period now runs from second 2 and ends at second 7. Nothing may come at second 6,
    // although the first period would have ended at 5, and at second 7 there is one notice, not
    // one for each enable.
    subject.enable_signal_level_monitoring("a", 5);
    subject.enable_signal_level_monitoring("a", 5);
    EXPECT_THAT(requests(), IsEmpty());
    clock.advance(4s);
    EXPECT_THAT(app->take(), IsEmpty());
    clock.advance(1s);
    EXPECT_THAT(app->take(), ElementsAre("a level 3 1"));
    // An expiry of a replaced timer would be logged as unknown, so its absence shows that the
    // earlier timers were really stopped.
    EXPECT_FALSE(log.contains("unknown"));
    subject.disable_signal_level_monitoring("a");
    // Drops the polls that were made while monitoring was on, so that the check after 60 seconds
    // sees later ones alone.
    requests();
    clock.advance(60s);
    EXPECT_THAT(app->take(), IsEmpty());
    EXPECT_THAT(requests(), IsEmpty());
}

TEST_F(NetworkGateway, NoticesComeEachPeriodUntilDisableOrDeregistration)
{
    auto& subject = started();
    subject.network_service_register("a", app);
    subject.network_service_register("b", app);
    subject.network_service_register("c", app);
    subject.network_service_register("d", app);
    subject.enable_signal_level_monitoring("a", 5);
    subject.enable_signal_level_monitoring("b", 5);
    // A period of zero or less gives no notices at all: c and d stay silent throughout.
    subject.enable_signal_level_monitoring("c", 0);
    subject.enable_signal_level_monitoring("d", -5);
    clock.advance(4999ms);
    EXPECT_THAT(app->take(), IsEmpty());
    clock.advance(1ms);
    EXPECT_THAT(app->take(), ElementsAre("a level 3 1", "b level 3 1"));
    subject.disable_signal_level_monitoring("a");
    subject.network_service_deregister("b");
    // Long enough for four more periods, so a timer left by either way of stopping would be heard.
    clock.advance(20s);
    EXPECT_THAT(app->take(), IsEmpty());
}

// One notice a second, with these answers from the modem: the fake's default gives level 3; 5
// gives 3; 9 and 7 are in bands 5 and 4, and the lower one counts; an empty answer keeps the 4
// from before.
TEST_F(NetworkGateway, LevelFollowsTheModemsExcessSnrsAndKeepsTheLastWithoutAnswer)
{
    auto& subject = started();
    subject.network_service_register("a", app);
    subject.enable_signal_level_monitoring("a", 1);
    clock.advance(1s);
    services->excess_snrs = {5};
    clock.advance(1s);
    services->excess_snrs = {9, 7};
    clock.advance(1s);
    services->excess_snrs = {};
    clock.advance(1s);
    EXPECT_THAT(app->take(), ElementsAre("a level 3 1", "a level 3 1", "a level 4 1", "a level 4 1"));
}

// One polling timer serves all monitoring apps: b's enable sends nothing more, and a's disable
// leaves the polling running for b. Here the interval is 2,560 ms, checked to the millisecond. The
// apps' own period of 100 seconds keeps their notices out of the time measured.
TEST_F(NetworkGateway, PollsFromTheFirstEnableToTheLastDisable)
{
    auto& subject = started();
    subject.network_service_register("a", app);
    subject.network_service_register("b", app);
    requests();
    subject.enable_signal_level_monitoring("x", 100); // not registered
    EXPECT_THAT(requests(), IsEmpty());
    subject.enable_signal_level_monitoring("a", 100);
    subject.enable_signal_level_monitoring("b", 100);
    EXPECT_THAT(requests(), ElementsAre("getSignalStrength", "forwardToEmbmsManager"));
    clock.advance(2559ms);
    EXPECT_THAT(requests(), IsEmpty());
    clock.advance(1ms);
    EXPECT_THAT(requests(), ElementsAre("getSignalStrength"));
    subject.disable_signal_level_monitoring("a");
    clock.advance(2560ms);
    EXPECT_THAT(requests(), ElementsAre("getSignalStrength"));
    subject.disable_signal_level_monitoring("b");
    clock.advance(60s);
    EXPECT_THAT(requests(), IsEmpty());
}

TEST_F(NetworkGateway, PollingIntervalIsTakenAsAFractionOfASecond)
{
    struct polling
    {
        float seconds;
        std::chrono::milliseconds period; ///< 0 for none
    };
    // The value 2.05F is stored slightly below 2.05, so cutting off its exact number of
    // milliseconds would give 2,049; the expected 2,050 needs rounding. An interval of 0 turns
    // polling off.
    for (const auto& [seconds, period] :
         {polling{0.5F, 500ms}, polling{3, 3000ms}, polling{2.05F, 2050ms}, polling{0, 0ms}}) {
        SCOPED_TRACE(seconds);
        params.setRSSIPollingInterval(seconds);
        auto& subject = started();
        subject.network_service_register("a", app);
        requests();
        subject.enable_signal_level_monitoring("a", 1000);
        // Without an interval even the immediate request for the signal strength is left out; the
        // enable sends just the forwarded request.
        if (period == 0ms) {
            EXPECT_THAT(requests(), ElementsAre("forwardToEmbmsManager"));
            clock.advance(60s);
            EXPECT_THAT(requests(), IsEmpty());
        } else {
            // Drops the requests of the enable itself, so that the next one seen is the first
            // timed poll.
            requests();
            clock.advance(period - 1ms);
            EXPECT_THAT(requests(), IsEmpty());
            clock.advance(1ms);
            EXPECT_THAT(requests(), ElementsAre("getSignalStrength"));
        }
        subject.network_service_deregister("a");
    }
}

TEST_F(NetworkGateway, AnExpiryThatArrivesAfterDisableOrShutdownRearmsNothing)
{
    // Timer ids count from 1; these stand for expiries already under way when their timers were stopped.
    const auto expire_every_id = [this] {
        // Passes ids to the handler directly, stopped timers and ids never given out alike; the
        // gateway has to ignore each of them.
        for (csw::base::timer_id id = 1; id < 100; ++id)
            gateway->handle_timer_event(id);
    };
    auto& subject = started();
    subject.network_service_register("a", app);
    subject.enable_signal_level_monitoring("a", 5);
    subject.disable_signal_level_monitoring("a");
    requests();
    expire_every_id();
    // If an expiry had armed its timer again, a notice or a poll would follow within this minute.
    clock.advance(60s);
    EXPECT_THAT(app->take(), IsEmpty());
    EXPECT_THAT(requests(), IsEmpty());

    // The same once more, with the timers stopped by the shutdown instead of a disable.
    subject.enable_signal_level_monitoring("a", 5);
    subject.shutdown();
    requests();
    expire_every_id();
    clock.advance(60s);
    EXPECT_THAT(app->take(), IsEmpty());
    EXPECT_THAT(requests(), IsEmpty());
}

TEST_F(NetworkGateway, AfterShutdownReportsReachNoApp)
{
    auto& subject = started();
    subject.network_service_register("a", app);
    subject.enable_signal_level_monitoring("a", 5);
    subject.shutdown();
    // The shutdown withdraws the listener, so the coverage told next finds nobody to take it.
    EXPECT_TRUE(services->listeners.snapshot().empty());
    tell_coverage(OUT_OF_COVERAGE);
    // Covers six of the app's periods, to show that its timer ended with the shutdown, too.
    clock.advance(30s);
    EXPECT_THAT(app->take(), IsEmpty());
}

// An app's request may still come between the gateway's stop and its reset, or after: it arms no timer, so that
// nothing polls the modem or tells the app once the gateway has stopped.
TEST_F(NetworkGateway, AnEnableAfterShutdownArmsNothing)
{
    auto& subject = started();
    subject.network_service_register("a", app);
    subject.shutdown();
    requests();
    subject.enable_signal_level_monitoring("a", 5);
    clock.advance(30s);
    EXPECT_THAT(app->take(), IsEmpty());
    EXPECT_THAT(requests(), IsEmpty());

    // After the reset the app is no longer registered, and its enable must still do nothing.
    subject.reset();
    subject.enable_signal_level_monitoring("a", 5);
    clock.advance(30s);
    EXPECT_THAT(app->take(), IsEmpty());

    subject.init();
    subject.start({});
    subject.network_service_register("a", app); // the last life's apps went with it
    subject.enable_signal_level_monitoring("a", 5);
    clock.advance(5s);
    EXPECT_THAT(app->take(), ElementsAre("a level 3 1")) << "a start serves again";
}

// Apps of the last life that never deregistered, some of them monitoring the signal, leave nothing behind that a new
// app, or the same one under its old id, meets after a restart.
TEST_F(NetworkGateway, ARestartForgetsTheAppsOfTheLastLife)
{
    // One way to end a life and begin the next. The last shape leaves the gateway full, so a new
    // app is accepted only if the old ones are forgotten.
    struct shape
    {
        const char* name;
        std::size_t apps_before; // registered before the stop, "old" among them, each monitoring the signal
        const char* app_after;
    };
    const shape shapes[] = {
        {"a new app after one that never left", 1, "new"},
        {"the same app under its old id", 1, "old"},
        {"a new app after a full gateway", network_gateway_interface::max_apps, "new"},
    };
    // The reports of becoming active depend on this setting, so the test does not rely on its
    // default.
    params.setBootstrapOnGroupCallRegistration(true);
    for (const auto& [name, apps_before, app_after] : shapes) {
        SCOPED_TRACE(name);
        reports.clear();
        auto& subject = started();
        subject.network_service_register("old", app);
        subject.enable_signal_level_monitoring("old", 5);
        // Counts from 1 because "old" already takes one of the places.
        for (std::size_t n = 1; n < apps_before; ++n)
            ASSERT_TRUE(subject.network_service_register("app" + std::to_string(n), app));
        subject.shutdown();
        subject.reset();
        subject.init();
        subject.start({});
        // What the first life and the restart left in the records is dropped, so that the checks
        // below concern the new app alone.
        requests();
        app->take();
        reports.clear();

        ASSERT_TRUE(subject.network_service_register(app_after, app));
        EXPECT_THAT(reports.activity(), ElementsAre(true)) << "the first app of a life makes the gateway active";
        subject.enable_signal_level_monitoring(app_after, 5);
        // The immediate request for the signal strength shows that this enable counts as the first
        // one; with a polling app left from before, none would be sent.
        EXPECT_THAT(requests(), ElementsAre("getSignalStrength", "forwardToEmbmsManager"));
        clock.advance(5s);
        // Exactly one notice: a timer kept from the old app would add its own at about the same
        // time.
        EXPECT_THAT(app->take(), ElementsAre(std::string(app_after) + " level 3 1"));
        subject.network_service_deregister(app_after);
        EXPECT_THAT(reports.activity(), ElementsAre(true, false)) << "and its last leaves it idle";
        // This resets the pointer and so destroys the gateway, unlike subject.reset() above, which
        // ends a life of the component. The next shape creates another.
        gateway.reset();
    }
}

// Each value gets its band from the bounds in SetUp, and the lowest band wins: 1 and 9 are in
// bands 1 and 5, which gives 1. A band of 0 beside a higher one counts as 1, as with -1 and 7, but
// if all are 0 the result is 0. NaN reaches no bound and gives 0, and no values at all give -1.
TEST_F(NetworkGateway, SignalCombineTakesTheLowestBandAndCountsZeroesAsOne)
{
    struct combination
    {
        std::vector<float> snrs;
        std::int32_t level;
    };
    auto& subject = started();
    for (const auto& [snrs, level] : std::vector<combination>{{{5}, 3},
                                                              {{2}, 2},
                                                              {{0}, 1},
                                                              {{8}, 5},
                                                              {{1, 9}, 1},
                                                              {{0, 0}, 1},
                                                              {{-1, 7}, 1},
                                                              {{-1, -2}, 0},
                                                              {{std::nanf("")}, 0},
                                                              {{}, -1}}) {
        EXPECT_EQ(subject.signal_combine(snrs.data(), static_cast<std::int32_t>(snrs.size())), level);
    }
}

/// Counts the notices, and keeps nothing.
class counting_network_callback : public network_callback_interface
{
public:
    // Storing each notice as text would allocate memory and spoil the count taken in the test
    // below.
    void signal_level_notification(const std::string&, const std::uint32_t&, const float&) override { ++heard; }
    void broadcast_coverage_notification(const std::string&, const std::uint32_t&, const std::uint32_t&,
                                         const std::string&) override
    {
        ++heard;
    }
    void roamingStateNotification(const std::string&, const std::uint32_t&) override { ++heard; }
    std::size_t heard = 0;
};

TEST_F(NetworkGateway, ANoticeToEveryAppCopiesNoneOfThem)
{
    auto& subject = started();
    const auto counting = std::make_shared<counting_network_callback>();
    // Fills the gateway to its bound, so that a copy made for each app would show clearly in the
    // count.
    for (std::size_t n = 0; n < network_gateway_interface::max_apps; ++n)
        ASSERT_TRUE(subject.network_service_register("app" + std::to_string(n), counting));
    for (const auto notice : {0, 1}) {
        counting->heard = 0;
        // The count also takes in the fake's own work and the run of the loop, which is why the
        // limit is a small number and not zero.
        const std::size_t before = test::allocations();
        if (notice == 0)
            tell_coverage(OUT_OF_COVERAGE);
        else
            tell_roaming(OUT_OF_NETWORK);
        // Before, each notice copied the table of apps: an allocation or more for each.
        EXPECT_LT(test::allocations() - before, 100U) << notice;
        // Shows that each app was really told; a notice that reached nobody would pass the limit
        // on allocations as well.
        EXPECT_EQ(counting->heard, network_gateway_interface::max_apps);
    }
}

} // namespace
} // namespace ozu
