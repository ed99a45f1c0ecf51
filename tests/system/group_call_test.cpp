#include "services/group_call/interface/group_call_service_interface.h"
#include "socket_app.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/support/group_call/recording_group_call_callback.h"
#include "tests/support/system/middleware.h"

#include <gmock/gmock.h>

#include <functional>

namespace ozu::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr std::uint64_t tmgi = 0x00003300F110;

/// The middleware started, with one app that has registered and then started the TMGI.
class started_call
{
public:
    explicit started_call(const std::function<void(fake_modem&)>& script = {})
    {
        if (script)
            script(*ozu.modem);
        EXPECT_EQ(ozu.start(), OzuStateEnum::STARTED);
        calls = ozu.manager().getGroupCallServiceInterface();
        EXPECT_TRUE(calls->registerGroupCall("app", app, "1.0"));
        ozu.settle();
        EXPECT_TRUE(calls->startGroupCallService("app", tmgi, {5}, {1300}));
        ozu.settle();
    }
    ~started_call() { ozu.stop(); }

    middleware ozu;
    const std::shared_ptr<recording_group_call_callback> app = std::make_shared<recording_group_call_callback>();
    csw::base::shared_ptr<GroupCallServiceInterface> calls;
};

TEST(GroupCall, AStartReachesTheModemAndItsConfirmationTheApp)
{
    started_call call;
    auto& [ozu, app, calls] = call;
    EXPECT_THAT(app->take(), ElementsAre("app interface lo 1", "app handle 855699728 61441", "app started 61441"));
    const auto seen = ozu.modem->seen();
    ASSERT_EQ(seen.descriptions.size(), 1U);
    EXPECT_EQ(seen.descriptions[0].tmgi, tmgi);
    EXPECT_THAT(seen.descriptions[0].keys, ElementsAre(2, 3));
    EXPECT_THAT(seen.descriptions[0].values, ElementsAre(3, 5));

    // An update hands the modem the new lists, and its confirmation tells the app again.
    ASSERT_TRUE(calls->updateGroupCallService("app", 61441, {6, 7}, {1400}));
    ozu.settle();
    ASSERT_FALSE(ozu.modem->seen().activations.empty());
    EXPECT_THAT(ozu.modem->seen().activations.back().sais, ElementsAre(6, 7));
    EXPECT_THAT(ozu.modem->seen().activations.back().frequencies, ElementsAre(1400));
    EXPECT_THAT(app->take(), ElementsAre("app started 61441"));

    ASSERT_TRUE(calls->deregisterGroupCall("app"));
    ozu.settle();
    EXPECT_THAT(app->take(), ElementsAre("app stopped 61441"));
    EXPECT_THAT(ozu.modem->seen().deactivations, ElementsAre(tmgi));
}

TEST(GroupCall, TheModemsFailuresReachTheAppAsStalls)
{
    struct failure
    {
        std::int32_t code;
        const char* notice;
    };
    // Codes that do not pass the modem link reach the app as its stalled notice, whose code is none.
    for (const auto& [code, notice] :
         {failure{8, "app stalled 61441 1003 Radio conflict"},
          failure{5, "app stalled 61441 30009 Bearer unavailable at Init"}, failure{6, "app stalled 61441 4294967295 "},
          failure{7, "app stalled 61441 4294967295 "}}) {
        SCOPED_TRACE(code);
        started_call call([code = code](fake_modem& modem) { modem.answer(fake_modem::request::activate, code); });
        EXPECT_THAT(call.app->take(), ElementsAre("app interface lo 1", "app handle 855699728 61441", notice));
    }
}

constexpr int register_network = 37;
constexpr int register_group_call = 56;
constexpr int deregister_group_call = 57;
constexpr int start_group_call = 58;
constexpr int stop_group_call = 59;
constexpr int update_group_call = 60;

/// An app of the socket, registered for group calls.
struct group_call_app : socket_app
{
    /// Registers and expects to hear of the network interface, and of `sais` where given.
    group_call_app(middleware& ozu, const std::string& id, const char* sais = nullptr) : socket_app(ozu, id)
    {
        EXPECT_EQ(ask(register_group_call, {}, group_call_header()), "success");
        if (sais)
            EXPECT_THAT(take(), ElementsAre("interface lo 1", sais));
        else
            EXPECT_THAT(take(), ElementsAre("interface lo 1"));
    }

    std::string start(const std::vector<std::uint32_t>& sais = {5},
                      const std::vector<std::uint32_t>& frequencies = {1300})
    {
        return ask(start_group_call, group_call_body("tmgi", tmgi, sais, frequencies), group_call_header());
    }

    /// By the handle, or by the TMGI alone with the handle -1.
    std::string stop(std::int32_t handle)
    {
        return ask(stop_group_call, object({{"serviceHandle", handle}, {"tmgi", Json::UInt64(tmgi)}}),
                   group_call_header());
    }
};

TEST(GroupCall, AppsOfTheSocketShareACallThatTheModemCarries)
{
    middleware ozu;
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    // An app of the socket that has not registered for group calls starts none.
    socket_app stranger(ozu, "stranger");
    EXPECT_EQ(stranger.ask(register_network), "success");
    EXPECT_EQ(stranger.ask(start_group_call, group_call_body("tmgi", tmgi, {5}, {1300}), group_call_header()),
              "success 0");
    EXPECT_THAT(stranger.take(), ElementsAre("roaming 1"));
    // Nor do an update of a handle that the app does not hold and a stop of a TMGI that nobody started; the replies
    // say only that the requests reached the gateway.
    group_call_app first(ozu, "first");
    EXPECT_EQ(first.ask(update_group_call, group_call_body("serviceHandle", 61441, {6}, {1400}), group_call_header()),
              "success 61441");
    EXPECT_EQ(first.stop(-1), "success -1");
    EXPECT_THAT(first.take(), IsEmpty());
    EXPECT_EQ(ozu.modem->count(fake_modem::request::activate), 0U);
    EXPECT_EQ(ozu.modem->count(fake_modem::request::deactivate), 0U);

    EXPECT_EQ(first.start(), "success 0");
    EXPECT_THAT(first.take(), ElementsAre("handle 855699728 61441", "started 61441"));
    auto seen = ozu.modem->seen();
    ASSERT_EQ(seen.activations.size(), 1U);
    EXPECT_THAT(seen.activations[0].sais, ElementsAre(5));
    EXPECT_THAT(seen.activations[0].frequencies, ElementsAre(1300));
    ASSERT_EQ(seen.descriptions.size(), 1U);
    EXPECT_EQ(seen.descriptions[0].tmgi, tmgi);
    EXPECT_THAT(seen.descriptions[0].keys, ElementsAre(2, 3));
    EXPECT_THAT(seen.descriptions[0].values, ElementsAre(3, 5));

    // The modem's service areas reach the app, and a later one at its registration; the modem link adds SAI 0 to
    // every group.
    ozu.modem->link()->saiNotification({10}, {2, 1}, {10, 20, 30});
    EXPECT_THAT(first.take(), ElementsAre("sai [0,10] [0,10,20] [0,30]"));

    // The second app joins the running call without a second activation.
    group_call_app second(ozu, "second", "sai [0,10] [0,10,20] [0,30]");
    EXPECT_EQ(second.start({}, {}), "success 0");
    EXPECT_THAT(second.take(), ElementsAre("handle 855699728 61441", "started 61441"));
    EXPECT_EQ(ozu.modem->count(fake_modem::request::activate), 1U);

    // An update hands the modem the new lists; its confirmation tells both apps.
    EXPECT_EQ(
        first.ask(update_group_call, group_call_body("serviceHandle", 61441, {6, 7}, {1400}), group_call_header()),
        "success 61441");
    seen = ozu.modem->seen();
    ASSERT_EQ(seen.activations.size(), 2U);
    EXPECT_THAT(seen.activations[1].sais, ElementsAre(6, 7));
    EXPECT_THAT(seen.activations[1].frequencies, ElementsAre(1400));
    EXPECT_THAT(first.take(), ElementsAre("started 61441"));
    EXPECT_THAT(second.take(), ElementsAre("started 61441"));

    // The first stop leaves the call running; the last app's departure ends it, once. A departing app has left the
    // socket's registrations before the gateway stops its calls, so it hears only the reply.
    EXPECT_EQ(first.stop(61441), "success 61441");
    EXPECT_THAT(first.take(), ElementsAre("stopped 61441"));
    EXPECT_THAT(ozu.modem->seen().deactivations, IsEmpty());
    EXPECT_EQ(second.ask(deregister_group_call, {}, group_call_header()), "success -1 57");
    EXPECT_THAT(second.take(), IsEmpty());
    EXPECT_THAT(ozu.modem->seen().deactivations, ElementsAre(tmgi));
    EXPECT_THAT(first.take(), IsEmpty());

    // A new start is a new service, which a stop by the TMGI alone ends.
    EXPECT_EQ(first.start(), "success 0");
    EXPECT_THAT(first.take(), ElementsAre("handle 855699728 61442", "started 61442"));
    EXPECT_EQ(first.stop(-1), "success -1");
    EXPECT_THAT(first.take(), ElementsAre("stopped -1"));
    EXPECT_THAT(ozu.modem->seen().deactivations, ElementsAre(tmgi, tmgi));
    ozu.stop();
}

/// The middleware, whose modem answers no activation, and two apps that have started the TMGI.
struct activating_call
{
    activating_call()
    {
        EXPECT_EQ(first.start(), "success 0");
        EXPECT_EQ(second.start(), "success 0");
        EXPECT_THAT(first.take(), ElementsAre("handle 855699728 61441"));
        EXPECT_THAT(second.take(), ElementsAre("handle 855699728 61441"));
    }
    ~activating_call() { ozu.stop(); }

    middleware ozu;
    const bool started = [this] {
        ozu.modem->ignore(fake_modem::request::activate);
        return ozu.start() == OzuStateEnum::STARTED;
    }();
    group_call_app first{ozu, "first"};
    group_call_app second{ozu, "second"};
};

TEST(GroupCall, AnAppThatStopsACallStillActivatingAloneHearsOfItsStart)
{
    activating_call call;
    auto& [ozu, started, first, second] = call;
    ASSERT_TRUE(started);
    EXPECT_EQ(first.stop(61441), "success 61441");
    EXPECT_THAT(first.take(), ElementsAre("started 61441", "stopped 61441"));
    EXPECT_THAT(second.take(), IsEmpty());
    EXPECT_THAT(ozu.modem->seen().deactivations, IsEmpty());
    EXPECT_EQ(second.stop(-1), "success -1");
    EXPECT_THAT(second.take(), ElementsAre("started 61441", "stopped -1"));
    EXPECT_THAT(ozu.modem->seen().deactivations, ElementsAre(tmgi));
}

TEST(GroupCall, AClosedConnectionEndsTheCallsOfItsApp)
{
    middleware ozu;
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    group_call_app app(ozu, "app");
    EXPECT_EQ(app.start(), "success 0");
    EXPECT_THAT(app.take(), ElementsAre("handle 855699728 61441", "started 61441"));
    app.close();
    EXPECT_TRUE(wait_until([&] { return ozu.modem->seen().deactivations == TmgiList{tmgi}; }));
    ozu.stop();
}

TEST(GroupCall, AFailureOfTheModemStallsEveryAppOfTheCallOnce)
{
    struct failure
    {
        std::int32_t code;
        const char* notice;
    };
    // A code that the modem link does not pass on reaches the apps as its stalled notice, whose code is none.
    for (const auto& [code, notice] : {failure{8, "stalled 61441 1003"}, failure{5, "stalled 61441 30009"},
                                       failure{1, "stalled 61441 1012"}, failure{7, "stalled 61441 -1"}}) {
        SCOPED_TRACE(code);
        activating_call call;
        auto& [ozu, started, first, second] = call;
        ASSERT_TRUE(started);
        ozu.modem->link()->activateTMGIResponse(code, tmgi);
        EXPECT_THAT(first.take(), ElementsAre(notice));
        EXPECT_THAT(second.take(), ElementsAre(notice));
        // A repeated failure tells nobody; only a confirmation ends the stall.
        ozu.modem->link()->activateTMGIResponse(code, tmgi);
        EXPECT_THAT(first.take(), IsEmpty());
        EXPECT_THAT(second.take(), IsEmpty());
        ozu.modem->link()->activateTMGIResponse(0, tmgi);
        EXPECT_THAT(first.take(), ElementsAre("started 61441"));
        EXPECT_THAT(second.take(), ElementsAre("started 61441"));
    }
}

TEST(GroupCall, AStartOutOfCoverageStallsTheAppAtOnceAndOnTheModemLinksFailure)
{
    middleware ozu;
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    ozu.modem->link()->broadcastCoverageNotification(OUT_OF_COVERAGE);
    ozu.settle();
    group_call_app app(ozu, "app");
    EXPECT_EQ(app.start(), "success 0");
    EXPECT_THAT(app.take(), ElementsAre("handle 855699728 61441", "stalled 61441 1011", "stalled 61441 1011"));
    EXPECT_EQ(ozu.modem->count(fake_modem::request::activate), 0U);
    ozu.stop();
}

} // namespace
} // namespace ozu::test
