/*
 * Drives a GroupCallGateway through its life against fakes, checking what the apps are told and
 * what reaches the service manager. An app's start or stop is answered within the call, into the
 * recording callback, while the service manager's notices go to the gateway's listener and are
 * followed by a run of the manual loop. Both records are drained as they are read, so an
 * expectation covers just what happened since the read before it, and a notice left unread turns
 * up in the next check. The later tests cover cost, refusals, the bound on apps and restarts.
 */
#include "services/group_call/gcse_gateway.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/foundation/thread_time.h"
#include "tests/support/group_call/recording_group_call_callback.h"
#include "tests/support/manager/fake_component_access.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "tests/support/service_manager/fake_service_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace ozu {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Listener = ServiceManagerListenerInterface;

// Gives each test a gateway that is already initialised and started, with no app registered and no
// request left over from the start.
class GroupCallGatewayTest : public ::testing::Test
{
protected:
    // The service manager has to be in place before init, which puts the gateway's listener on it.
    // The last call drops whatever the start itself sent, so that a test sees its own requests
    // alone.
    void SetUp() override
    {
        manager.service_manager = services;
        gateway.init();
        gateway.start({});
        requests();
    }

    // The requests that reached the service manager since the last call. The fake's list keeps
    // growing, so seen marks how much of it was already returned: with 5 requests and seen at 3,
    // the last 2 come back and seen becomes 5.
    std::vector<std::string> requests()
    {
        auto all = services->requests();
        std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
        seen = all.size();
        return fresh;
    }

    /// As the service manager tells the listener that asked for the service.
    template <typename Notice, typename... Arguments>
    void tell(Notice notice, const Arguments&... arguments)
    {
        // The fake passes the notice to its listeners, and the run of the loop then lets the
        // gateway finish handling it before the test looks at the result.
        services->tell(notice, arguments...);
        loop->run();
    }

    /// The handle of the one notice told since the last take, a handle of `tmgi` for `app`; 0 if it is not that.
    std::uint32_t handle_told_to(const std::string& app)
    {
        const auto told = callback->take();
        const std::string prefix = app + " handle 7 ";
        // A search from the end that may match at position 0 alone is a test for a prefix. Exactly
        // one notice is required, so an extra one told to another app fails here as well.
        if (told.size() != 1 || told.front().rfind(prefix, 0) != 0) {
            ADD_FAILURE() << "told " << ::testing::PrintToString(told);
            return 0;
        }
        // What follows the prefix is the handle in decimal: "old handle 7 61442" gives 61442.
        return static_cast<std::uint32_t>(std::stoul(told.front().substr(prefix.size())));
    }

    // Registers each app with the shared callback. A failed assertion leaves this helper but not
    // the test that called it, which goes on to fail at its own expectations.
    void register_apps(std::initializer_list<const char*> apps)
    {
        for (const char* app : apps)
            ASSERT_TRUE(gateway.registerGroupCall(app, callback, "1.0"));
        // Each registration forwards a request to the service manager; dropping these here keeps
        // them out of the tests' request lists.
        requests();
    }

    std::shared_ptr<test::manual_loop> loop = test::manual_loop::create();
    // It is not handed to the gateway, yet the tests change the gateway's settings through it.
    test::fake_params_manager params;
    test::fake_component_access manager;
    std::shared_ptr<test::fake_service_manager> services = std::make_shared<test::fake_service_manager>();
    test::recording_component_callback reports;
    std::shared_ptr<test::recording_group_call_callback> callback =
        std::make_shared<test::recording_group_call_callback>();
    // Declared after the loop, the manager and the reports that it points to, so that it is
    // destroyed before them.
    GroupCallGateway gateway{&manager, loop, &reports};
    std::size_t seen = 0;
};

// The handle that a new gateway gives to its first service. Handles count up from here and a
// stopped service's handle is not given out again, so the next service gets 61442.
constexpr std::uint32_t first = 61441;
constexpr std::uint64_t tmgi = 7;

// The handle is told within the start itself, before the modem has answered, and the started
// notice waits for the confirmation. The content description is likewise sent after the
// confirmation, not along with the activation request.
TEST_F(GroupCallGatewayTest, AStartGetsItsHandleThenStartedOnConfirmationWithTheContentDescription)
{
    register_apps({"a"});
    ASSERT_TRUE(gateway.startGroupCallService("a", tmgi, {1, 2}, {3}));
    EXPECT_THAT(callback->take(), ElementsAre("a handle 7 61441"));
    EXPECT_THAT(requests(), ElementsAre("activateGroupCallService 61441 7 1"));

    tell(&Listener::activationConfirmation, first);
    EXPECT_THAT(callback->take(), ElementsAre("a started 61441"));
    EXPECT_THAT(requests(), ElementsAre("contentDescriptionUpdate 7 0"));
    EXPECT_EQ(services->content_descriptions().back(), (ContentDescriptionParameters{{2, 3}, {3, 5}}));
}

// SetUp has already called init once, so one listener is expected before anything else happens.
TEST_F(GroupCallGatewayTest, TheListenerIsWithdrawnAtTheStopAndASecondLifeListensOnce)
{
    EXPECT_EQ(services->listeners.snapshot().size(), 1U);
    gateway.shutdown();
    EXPECT_TRUE(services->listeners.snapshot().empty());
    gateway.reset();
    gateway.init();
    // A repeated init must not add a second listener, or each notice would be handled twice.
    gateway.init();
    EXPECT_EQ(services->listeners.snapshot().size(), 1U);
    // This time reset comes without a shutdown before it, and has to withdraw the listener by
    // itself.
    gateway.reset();
    EXPECT_TRUE(services->listeners.snapshot().empty());
}

// The start gives two notices of its own, the handle and a stall with code 1011 and an empty text,
// hence the trailing space. The modem's failure with reason 6 maps to the same code but is still
// told, with its text: the first stall does not silence it.
TEST_F(GroupCallGatewayTest, OutOfCoverageAStartIsStalledAtOnce)
{
    register_apps({"a"});
    services->coverage = OUT_OF_COVERAGE;
    gateway.startGroupCallService("a", tmgi, {}, {});
    tell(&Listener::activationFailure, first, 6U);
    EXPECT_THAT(callback->take(),
                ElementsAre("a handle 7 61441", "a stalled 61441 1011 ", "a stalled 61441 1011 Out of coverage"));
}

// Follows one service through two holders: the first start activates it, later ones join it, and
// it is deactivated when nobody holds it any more.
TEST_F(GroupCallGatewayTest, AppsShareOneActivationUntilTheLastStop)
{
    register_apps({"a", "b"});
    gateway.startGroupCallService("a", tmgi, {}, {});
    tell(&Listener::activationConfirmation, first);
    // The service is already confirmed, so b hears its handle and started at once, and no second
    // activation is sent.
    gateway.startGroupCallService("b", tmgi, {}, {});
    EXPECT_THAT(requests(), ElementsAre("activateGroupCallService 61441 7 1", "contentDescriptionUpdate 7 0"));
    EXPECT_THAT(callback->take(),
                ElementsAre("a handle 7 61441", "a started 61441", "b handle 7 61441", "b started 61441"));

    // An update from either holder repeats the activation request under the handle that the
    // service already has.
    ASSERT_TRUE(gateway.updateGroupCallService("b", first, {9}, {}));
    EXPECT_THAT(requests(), ElementsAre("activateGroupCallService 61441 7 1"));

    // b still holds the service, so a is told that it stopped but the modem is asked nothing.
    ASSERT_TRUE(gateway.stopGroupCallService("a", tmgi, first));
    EXPECT_THAT(requests(), IsEmpty());
    // Leaving gives up what the app holds just as a stop does. As b was the last holder, the
    // service is deactivated and b is told so.
    ASSERT_TRUE(gateway.deregisterGroupCall("b"));
    EXPECT_THAT(requests(), ElementsAre("deactivateGroupCallService 61441"));
    EXPECT_THAT(callback->take(), ElementsAre("a stopped 61441", "b stopped 61441"));

    // The old service is gone, so the same TMGI gets a new service with the next handle, 61442
    // instead of 61441.
    gateway.startGroupCallService("a", tmgi, {}, {});
    EXPECT_THAT(callback->take(), ElementsAre("a handle 7 61442"));
}

// Every start is answered with the handle, but the app counts as one holder. While activating, the
// second start adds a second handle notice; the confirmation then tells started once, not twice;
// the third start, after it, is answered with handle and started together. Three starts therefore
// need one activation and one stop.
TEST_F(GroupCallGatewayTest, AnAppThatStartsItsOwnServiceAgainStillHoldsItOnce)
{
    register_apps({"a"});
    gateway.startGroupCallService("a", tmgi, {}, {});
    gateway.startGroupCallService("a", tmgi, {5}, {});
    tell(&Listener::activationConfirmation, first);
    gateway.startGroupCallService("a", tmgi, {}, {});
    EXPECT_THAT(callback->take(), ElementsAre("a handle 7 61441", "a handle 7 61441", "a started 61441",
                                              "a handle 7 61441", "a started 61441"));
    EXPECT_THAT(requests(), ElementsAre("activateGroupCallService 61441 7 1", "contentDescriptionUpdate 7 0"));

    // Were the starts counted, this stop would leave two of them and the deactivation would not be
    // sent.
    ASSERT_TRUE(gateway.stopGroupCallService("a", tmgi, first));
    EXPECT_THAT(requests(), ElementsAre("deactivateGroupCallService 61441"));
    EXPECT_THAT(callback->take(), ElementsAre("a stopped 61441"));
}

TEST_F(GroupCallGatewayTest, AnAppsManyServicesCostInProportionToTheirNumber)
{
    // Each start finds its TMGI's service, and each stop the app's own entry: by look-ups, not walks of every service,
    // or an app's services would cost the square of their number (480 times one service's cost, when they walked).
    // Both apps are timed here, by the processor time of this thread, so that neither the machine's speed nor a
    // busy machine's preemptions weigh on the ratio; the cheapest of three rounds in turns counts, at one of three
    // tries.
    constexpr std::uint64_t count = 10'000;
    constexpr int rounds = 3;
    // Measures the work alone; what a caller does before or after the call, such as registering
    // the apps, is left out of the cost.
    const auto seconds_of = [](auto&& work) {
        const double start = test::thread_processor_seconds();
        work();
        return test::thread_processor_seconds() - start;
    };
    bool told = false;
    // Both apps are registered before the one service's round, and each round's notices are taken after the many.
    const auto one_service = [&] {
        // Registers a as well, because many_services relies on it and does not register it itself.
        // Both apps leave at the end of their own work, so each round has to register them again.
        register_apps({"a", "b"});
        return seconds_of([&] {
            for (std::uint64_t n = 0; n < count; ++n)
                gateway.startGroupCallService("b", 1, {}, {});
            gateway.deregisterGroupCall("b");
        });
    };
    const auto many_services = [&] {
        const double seconds = seconds_of([&] {
            // TMGIs 100 to 10,099 are all different and keep clear of TMGI 1 above, so each start
            // creates a service of its own.
            for (std::uint64_t n = 0; n < count; ++n)
                gateway.startGroupCallService("a", 100 + n, {}, {});
            gateway.deregisterGroupCall("a");
        });
        // Taking the notices here, outside the timed part, also keeps the record from growing from
        // round to round.
        const auto notices = callback->take();
        // Checked in the first round only, since handles keep counting up. The first round of b
        // takes 61441 for its single service, the 10,000 services of a take 61442 to 71441, and
        // the last one stopped is thus first + count.
        if (!told) {
            EXPECT_EQ(notices.back(), "a stopped " + std::to_string(first + count));
            told = true;
        }
        return seconds;
    };
    const test::compared_costs costs = test::costs_within(12, 0, one_service, many_services, rounds);
    EXPECT_TRUE(costs.within) << costs;
}

TEST_F(GroupCallGatewayTest, ManyAppsOfOneServiceCostInProportionToTheirNumber)
{
    // Each stop finds the app among the service's apps by a look-up, not a walk, or the apps of one service, stopped
    // from the last, would cost the square of their number (about 10 times as much as apps of their own services,
    // when they walked). Timed as above, by this thread's processor time, the cheapest of three rounds in turns, at one
    // of three tries.
    constexpr std::size_t count = 10'000;
    constexpr int rounds = 3;
    std::vector<std::string> apps;
    for (std::size_t n = 0; n < count; ++n)
        apps.push_back("app" + std::to_string(n));
    // Takes a function from an app's index to its TMGI, so that the same starts and stops run
    // either with one service per app or with a single shared one. Registering and deregistering
    // the apps stay outside the timed part.
    const auto seconds_of = [&](auto tmgi_of) {
        for (const auto& app : apps)
            gateway.registerGroupCall(app, callback, "1.0");
        const double start = test::thread_processor_seconds();
        for (std::size_t n = 0; n < count; ++n)
            gateway.startGroupCallService(apps[n], tmgi_of(n), {}, {});
        // The index is tested before it is decreased, so the unsigned count runs from 9,999 down
        // to 0 and ends there. The stop goes by TMGI alone, because the handles are not kept.
        for (std::size_t n = count; n-- > 0;)
            gateway.stopGroupCallService(apps[n], tmgi_of(n), GroupCallServiceInterface::no_service);
        const double spent = test::thread_processor_seconds() - start;
        for (const auto& app : apps)
            gateway.deregisterGroupCall(app);
        callback->take();
        return spent;
    };
    // The first work gives each app its own TMGI from 100 up, the second gives all of them TMGI 7.
    // The calls are the same in number, so a difference in cost comes from the sharing.
    const test::compared_costs costs = test::costs_within(
        4, 0, [&] { return seconds_of([](std::size_t n) { return 100 + n; }); },
        [&] { return seconds_of([](std::size_t) { return tmgi; }); }, rounds);
    EXPECT_TRUE(costs.within) << costs;
}

// The TMGI is in use, but by a alone. Both stops by b return true; the one with a handle is
// silent, and the one by TMGI alone is answered with no_service, printed as 4294967295.
TEST_F(GroupCallGatewayTest, AStopOfAServiceThatTheAppDoesNotHoldChangesNothing)
{
    register_apps({"a", "b"});
    gateway.startGroupCallService("a", tmgi, {}, {});
    tell(&Listener::activationConfirmation, first);
    callback->take();
    requests();

    EXPECT_TRUE(gateway.stopGroupCallService("b", tmgi, first));
    EXPECT_THAT(callback->take(), IsEmpty());
    EXPECT_TRUE(gateway.stopGroupCallService("b", tmgi, GroupCallServiceInterface::no_service));
    EXPECT_THAT(callback->take(), ElementsAre("b stopped 4294967295")) << "the answer to the handle that it used";
    EXPECT_THAT(requests(), IsEmpty());

    // That a is still a holder shows here: its own stop is the one that deactivates the service.
    ASSERT_TRUE(gateway.stopGroupCallService("a", tmgi, first));
    EXPECT_THAT(requests(), ElementsAre("deactivateGroupCallService 61441"));
}

// No confirmation ever arrives in this test. An app that stops early still hears started before
// stopped, so its notices come in a complete pair, while the other holder hears nothing of it.
TEST_F(GroupCallGatewayTest, AStopWhileActivatingTellsTheStoppingAppAloneOfTheStart)
{
    register_apps({"a", "b"});
    gateway.startGroupCallService("a", tmgi, {}, {});
    gateway.startGroupCallService("b", tmgi, {}, {});
    callback->take();
    requests();
    gateway.stopGroupCallService("a", tmgi, first);
    EXPECT_THAT(callback->take(), ElementsAre("a started 61441", "a stopped 61441"));

    // By TMGI alone: the handle of the answer is the one the app used, once.
    gateway.stopGroupCallService("b", tmgi, GroupCallServiceInterface::no_service);
    EXPECT_THAT(callback->take(), ElementsAre("b started 61441", "b stopped 4294967295"));
    // The list covers both stops: the first sends nothing because b still holds the service, and
    // the second deactivates it although it was never confirmed.
    EXPECT_THAT(requests(), ElementsAre("deactivateGroupCallService 61441"));
}

// Checks how the modem's reasons map to the code and text that apps get: 8 to 1003, 4 to 1009, 5
// to 30009 and 6 to 1011. Reasons outside the mapping, here 0 and 9, fall back to 1012, whose text
// ends in a space.
TEST_F(GroupCallGatewayTest, FailureReasonsStallEveryAppOfTheServiceOnce)
{
    struct failure
    {
        std::uint32_t reason;
        std::string notice;
    };
    register_apps({"a", "b"});
    // Kept in step with the gateway's own count: each round starts one new service, so its handle
    // is one above the last.
    std::uint32_t id = first;
    for (const auto& [reason, notice] :
         {failure{8, "1003 Radio conflict"}, failure{4, "1009 Out of service"},
          failure{5, "30009 Bearer unavailable at Init"}, failure{6, "1011 Out of coverage"},
          failure{0, "1012 No Reason code "}, failure{9, "1012 No Reason code "}}) {
        SCOPED_TRACE(reason);
        // A TMGI of its own for each round, 61448 in the first. The services of earlier rounds are
        // never stopped, and with the same TMGI a start would join the old one and get its old
        // handle.
        const auto service = tmgi + id;
        gateway.startGroupCallService("a", service, {}, {});
        gateway.startGroupCallService("b", service, {}, {});
        callback->take();
        tell(&Listener::activationFailure, id, reason);
        const auto stalled = " stalled " + std::to_string(id) + " " + notice;
        EXPECT_THAT(callback->take(), ElementsAre("a" + stalled, "b" + stalled));
        // The service is stalled already, so neither the same failure nor a stalled notice with
        // another code is passed on.
        tell(&Listener::activationFailure, id, reason);
        tell(&Listener::stalledNotification, id, true, 1U);
        EXPECT_THAT(callback->take(), IsEmpty());
        // A stall is not the end of the service: a later confirmation is still told, once to each
        // of the two apps.
        tell(&Listener::activationConfirmation, id);
        EXPECT_THAT(callback->take().size(), 2U);
        ++id;
    }
}

// Of four notices one is told. The first says that a service which was not stalled is not stalled,
// the third repeats the second, and the last names a handle that no service has. The code is
// passed on unchanged, even at the largest 32-bit value, with an empty text.
TEST_F(GroupCallGatewayTest, StalledNoticesPassTheirCodeOnceAndNeverAsErrors)
{
    register_apps({"a"});
    gateway.startGroupCallService("a", tmgi, {}, {});
    callback->take();
    tell(&Listener::stalledNotification, first, false, 3U);
    tell(&Listener::stalledNotification, first, true, 0xFFFFFFFFU);
    tell(&Listener::stalledNotification, first, true, 0xFFFFFFFFU);
    tell(&Listener::stalledNotification, 99U, true, 1U);
    EXPECT_THAT(callback->take(), ElementsAre("a stalled 61441 4294967295 "));
}

TEST_F(GroupCallGatewayTest, ARefusedActivationIsReportedAsAFailure)
{
    register_apps({"a"});
    // Set after the registration, so that the activation is the request that gets refused.
    services->accepts_requests = false;
    // The start itself succeeds and gives out a handle; the refusal follows as a stall with the
    // fallback code 1012, as if the modem had failed the activation without a known reason.
    ASSERT_TRUE(gateway.startGroupCallService("a", tmgi, {}, {}));
    loop->run();
    EXPECT_THAT(callback->take(), ElementsAre("a handle 7 61441", "a stalled 61441 1012 No Reason code "));
}

// The refused calls are, in order: an unknown app, a start without a TMGI, an update by an app
// that does not hold the service, a stop of a TMGI that has no service, a stop without a TMGI even
// though its handle is valid, and a registration without a callback.
TEST_F(GroupCallGatewayTest, RefusedRequestsReachNoModem)
{
    register_apps({"a", "b"});
    gateway.startGroupCallService("a", tmgi, {}, {});
    requests();
    callback->take();
    EXPECT_FALSE(gateway.startGroupCallService("x", 8, {}, {}));
    EXPECT_FALSE(gateway.startGroupCallService("a", GroupCallServiceInterface::no_tmgi, {}, {}));
    EXPECT_FALSE(gateway.updateGroupCallService("b", first, {}, {}));
    EXPECT_FALSE(gateway.stopGroupCallService("a", 8, GroupCallServiceInterface::no_service));
    EXPECT_FALSE(gateway.stopGroupCallService("a", GroupCallServiceInterface::no_tmgi, first));
    EXPECT_FALSE(gateway.registerGroupCall("c", nullptr, "1.0"));
    EXPECT_THAT(requests(), IsEmpty());
    EXPECT_THAT(callback->take(), IsEmpty());
}

TEST_F(GroupCallGatewayTest, EachRequestOfAnUnknownAppSaysSoInItsLog)
{
    register_apps({"a"});
    gateway.startGroupCallService("a", tmgi, {}, {});
    requests();
    callback->take();
    // The capture begins after the valid calls, so the count below belongs to the four requests of
    // x.
    const test::capturing_log log(log_tag::ozu_gcse, csw::logging::level::error);
    EXPECT_FALSE(gateway.startGroupCallService("x", tmgi, {}, {}));
    EXPECT_FALSE(gateway.updateGroupCallService("x", first, {}, {}));
    EXPECT_FALSE(gateway.stopGroupCallService("x", tmgi, first));
    // Deregistering an unknown app is logged like the others but returns true, since the app is
    // not registered afterwards either way.
    EXPECT_TRUE(gateway.deregisterGroupCall("x"));
    // The message and the app's id are joined without a space, so the x at the end is the id.
    EXPECT_EQ(log.count("app_instance_id is not presentx"), 4U);
    EXPECT_THAT(requests(), IsEmpty());
    EXPECT_THAT(callback->take(), IsEmpty());
}

// The gateway keeps the last interface and the last SAI groups and tells them to an app within its
// registration. The notice lists the groups' members, here 1 and 2.
TEST_F(GroupCallGatewayTest, LateRegistrantsGetTheLastInterfaceAndSaiGroups)
{
    register_apps({"a"});
    tell(&Listener::interfaceUpdate, std::string("rmnet0"), 4U);
    tell(&Listener::saiListUpdate, SaiList{1}, SaiGroups{{1}, {2}});
    EXPECT_THAT(callback->take(), ElementsAre("a interface rmnet0 4", "a sais 1 2"));
    gateway.registerGroupCall("b", callback, "1.0");
    EXPECT_THAT(callback->take(), ElementsAre("b interface rmnet0 4", "b sais 1 2"));
    // The one request comes from the registration of b; the interface and SAI notices cause none.
    EXPECT_THAT(requests(), ElementsAre("forwardToEmbmsManager"));

    // Empty groups replace the kept ones, so there is nothing left to tell c except the interface.
    tell(&Listener::saiListUpdate, SaiList{}, SaiGroups{});
    callback->take();
    gateway.registerGroupCall("c", callback, "1.0");
    EXPECT_THAT(callback->take(), ElementsAre("c interface rmnet0 4"));
}

TEST_F(GroupCallGatewayTest, PastItsBoundOfAppsARegistrationIsRefusedAndToldNothing)
{
    // With an interface known, an accepted registration is always answered by a notice, which
    // gives the silence after the refused one its meaning.
    tell(&Listener::interfaceUpdate, std::string("rmnet0"), 4U);
    for (std::size_t n = 0; n < GroupCallServiceInterface::max_apps; ++n)
        ASSERT_TRUE(gateway.registerGroupCall("app" + std::to_string(n), callback, "1.0"));
    callback->take();
    requests();

    // One more is refused, hears nothing and cannot start; one that is registered may register again.
    EXPECT_FALSE(gateway.registerGroupCall("late", callback, "1.0"));
    EXPECT_THAT(callback->take(), IsEmpty());
    EXPECT_THAT(requests(), IsEmpty());
    EXPECT_FALSE(gateway.startGroupCallService("late", tmgi, {}, {}));
    // An app that is already registered takes no further place, so a full gateway still accepts
    // it.
    EXPECT_TRUE(gateway.registerGroupCall("app0", callback, "1.0"));
    callback->take();

    // Once one has left, there is room again.
    gateway.deregisterGroupCall("app1");
    EXPECT_TRUE(gateway.registerGroupCall("late", callback, "1.0"));
    EXPECT_THAT(callback->take(), ElementsAre("late interface rmnet0 4"));
}

// Apps of the last life that never deregistered, and the services they held, leave nothing behind that a new app, or
// the same one under its old id, meets after a restart: each is taken, and its start asks for its own activation.
TEST_F(GroupCallGatewayTest, ARestartForgetsTheAppsAndServicesOfTheLastLife)
{
    // One way to end a life and begin the next; the gateway object stays the same through all of
    // them.
    struct shape
    {
        const char* name;
        std::size_t apps_before; // registered before the stop, "old" among them, holding the TMGI
        const char* app_after;
    };
    const shape shapes[] = {
        {"a new app after one that never left", 1, "new"},
        {"the same app under its old id", 1, "old"},
        {"a new app after a full gateway", GroupCallServiceInterface::max_apps, "new"},
    };
    for (const auto& [name, apps_before, app_after] : shapes) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(gateway.registerGroupCall("old", callback, "1.0"));
        ASSERT_TRUE(gateway.startGroupCallService("old", tmgi, {}, {}));
        // The handle is read from the notice, not assumed, because it differs from round to round.
        // The confirmation makes the old service a running one before the stop.
        tell(&Listener::activationConfirmation, handle_told_to("old"));
        // Counts from 1 because "old" already takes one place, so the last shape fills the gateway
        // exactly to its bound.
        for (std::size_t n = 1; n < apps_before; ++n)
            ASSERT_TRUE(gateway.registerGroupCall("app" + std::to_string(n), callback, "1.0"));
        // The old app neither stops its service nor deregisters; the shutdown and reset have to
        // clear both.
        gateway.shutdown();
        gateway.reset();
        gateway.init();
        gateway.start({});
        // Whatever the stop and the new start told, asked or reported is dropped, so that the
        // checks below see the new app alone.
        callback->take();
        requests();
        reports.clear();

        ASSERT_TRUE(gateway.registerGroupCall(app_after, callback, "1.0"));
        EXPECT_THAT(reports.activity(), ElementsAre(true)) << "the first app of a life makes the gateway active";
        ASSERT_TRUE(gateway.startGroupCallService(app_after, tmgi, {}, {}));
        const auto handle = std::to_string(handle_told_to(app_after));
        // The first request comes from the registration. The activation proves that the old
        // service is gone: had it survived under TMGI 7, the start would have joined it and asked
        // for nothing.
        EXPECT_THAT(requests(), ElementsAre("forwardToEmbmsManager",
                                            ::testing::StartsWith("activateGroupCallService " + handle + " 7 ")));
        gateway.deregisterGroupCall(app_after);
        callback->take();
        EXPECT_THAT(reports.activity(), ElementsAre(true, false)) << "and its last leaves it idle";
        // Starts the gateway afresh for the next shape, which registers "old" again.
        gateway.shutdown();
        gateway.reset();
        gateway.init();
        gateway.start({});
    }
}

TEST_F(GroupCallGatewayTest, NothingIsToldWhileUnknownOrAfterShutdown)
{
    register_apps({"a"});
    // No interface or SAI groups have arrived yet, so the registration has nothing to tell.
    EXPECT_THAT(callback->take(), IsEmpty());
    gateway.startGroupCallService("a", tmgi, {}, {});
    callback->take();
    gateway.shutdown();
    // Told without the helper, so that the result of the loop's run can be checked: 0 means that
    // nothing was even queued, as the listener left at the shutdown.
    services->tell(&Listener::activationConfirmation, first);
    services->tell(&Listener::interfaceUpdate, std::string("rmnet0"), 4U);
    EXPECT_EQ(loop->run(), 0U);
    EXPECT_THAT(callback->take(), IsEmpty());
}

// The first false comes from the start in SetUp. Registering a gives true and b adds nothing; a
// leaves unnoticed while b remains, and b's leaving gives false. With the setting off, c's
// registration reports nothing, but its leaving still reports false.
TEST_F(GroupCallGatewayTest, ActiveAtFirstRegistrationWhenBootstrappingAndIdleWhenTheLastLeaves)
{
    register_apps({"a", "b"});
    gateway.deregisterGroupCall("a");
    gateway.deregisterGroupCall("b");
    params.setBootstrapOnGroupCallRegistration(false);
    register_apps({"c"});
    gateway.deregisterGroupCall("c");
    EXPECT_THAT(reports.activity(), ElementsAre(false, true, false, false));
}

} // namespace
} // namespace ozu
