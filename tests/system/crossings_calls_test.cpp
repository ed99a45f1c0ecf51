// Seeded random runs through the running middleware in which apps start, update and stop group calls whose
// activations the modem answers late, confirms or fails, and whose deactivations it answers at once or holds and
// answers late, while the modem ends the calls' sessions (out of service, or gone from its active list), the coverage
// goes and comes back, the apps deregister, and the middleware stops and starts again with activations, deactivations
// and the modem's answers still out, the answers then coming to the next run. No app hears of a call once it has
// deregistered or its run has stopped, and no late answer opens a bearer again. Once every app has gone and the late
// answers have come: the manager has heard the gateway go idle, every TMGI that was asked for has been freed at the
// modem (its last request there a deactivation, or the modem disabled since), and a new app's call starts; answers
// that come as the middleware stops and after leave every TMGI freed, and the process holds no descriptor more than
// before its first start. OZU_CROSSINGS_SEED plays one seed of one's own.

#include "foundation/common/csw/concat.h"
#include "over_the_air.h"
#include "services/group_call/interface/group_call_service_interface.h"
#include "tests/support/foundation/process_resources.h"
#include "tests/support/group_call/recording_group_call_callback.h"
#include "tests/support/system/middleware.h"

#include <gmock/gmock.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;

constexpr std::array<std::uint64_t, 2> tmgis{0x00003300F110, 0x00003301F110};
constexpr std::array<const char*, 3> apps{"first", "second", "third"};

class crossings_calls : public testing::TestWithParam<std::uint64_t>
{
protected:
    crossings_calls() { ozu.modem->ignore(fake_modem::request::activate); }

    struct app_state
    {
        std::shared_ptr<recording_group_call_callback> heard = std::make_shared<recording_group_call_callback>();
        bool registered = false;
        std::vector<std::uint32_t> handles; ///< of the calls it was told of
    };

    /// Takes what each app has heard; what a deregistered app hears is a stray.
    void listen()
    {
        ozu.settle();
        for (std::size_t at = 0; at < apps.size(); ++at) {
            app_state& app = _apps[at];
            for (const std::string& line : app.heard->take()) {
                if (!app.registered)
                    strays.push_back(line);
                std::uint64_t tmgi = 0;
                std::uint32_t handle = 0;
                if (std::sscanf(line.c_str(), "%*s handle %llu %u", reinterpret_cast<unsigned long long*>(&tmgi),
                                &handle) == 2)
                    app.handles.push_back(handle);
            }
        }
    }

    /// The modem's late answers, by hand, to the run that holds the link now; none while no run does.
    void activation_answer(std::int32_t code, std::uint64_t tmgi)
    {
        if (const auto link = ozu.modem->link())
            link->activateTMGIResponse(code, tmgi);
    }
    void deactivation_answer(std::int32_t code, std::uint64_t tmgi)
    {
        if (const auto link = ozu.modem->link())
            link->deactivateTMGIResponse(code, tmgi);
    }

    /// Every app goes with its run, which the middleware's stop ends, however far its calls had gone; what it hears
    /// afterwards is a stray.
    void stop_the_middleware()
    {
        ozu.stop();
        for (app_state& app : _apps) {
            app.heard->take();
            app.registered = false;
            app.handles.clear();
        }
    }

    /// The TMGIs whose last request at the modem was an activation, with no disable since: bearers that the middleware
    /// has left open.
    std::set<std::uint64_t> left_open() const
    {
        const auto seen = ozu.modem->seen();
        std::set<std::uint64_t> open;
        std::size_t activation = 0;
        std::size_t deactivation = 0;
        for (const fake_modem::request kind : seen.requests) {
            if (kind == fake_modem::request::activate && activation < seen.activations.size())
                open.insert(seen.activations[activation++].tmgi);
            else if (kind == fake_modem::request::deactivate && deactivation < seen.deactivations.size())
                open.erase(seen.deactivations[deactivation++]);
            else if (kind == fake_modem::request::disable)
                open.clear();
        }
        return open;
    }

    void deregister(std::size_t at)
    {
        calls->deregisterGroupCall(apps[at]);
        // The deregistering app hears its calls stop at once; what comes after, from notices in flight, is a stray.
        _apps[at].heard->take();
        _apps[at].registered = false;
        _apps[at].handles.clear();
    }

    std::mt19937_64 random{chosen_seed(GetParam())};
    middleware ozu;
    csw::base::shared_ptr<GroupCallServiceInterface> calls;
    std::array<app_state, apps.size()> _apps;
    std::vector<std::string> strays;    ///< what apps heard after they deregistered
    std::size_t stops_with_bearers = 0; ///< restarts while a bearer asked for had not been deactivated
    bool holds_deactivations = false;   ///< the modem answers no deactivation until the test does
};

/// Whether the manager has last heard every component go idle.
bool idle(const middleware& ozu)
{
    const auto notices = ozu.reported().notices();
    for (auto notice = notices.rbegin(); notice != notices.rend(); ++notice) {
        if (*notice == "active")
            return false;
        if (notice->rfind("idle", 0) == 0)
            return true;
    }
    return false;
}

TEST_P(crossings_calls, a_gone_app_hears_nothing_and_every_call_is_freed)
{
    std::string played = csw::base::concat("seed ", chosen_seed(GetParam()), ":\n");
    const std::size_t descriptors_before = open_descriptor_count();
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    calls = ozu.manager().getGroupCallServiceInterface();
    ASSERT_TRUE(calls);

    constexpr int steps = 80;
    for (int step = 0; step < steps; ++step) {
        const std::size_t at = random() % apps.size();
        const char* const id = apps[at];
        const std::uint64_t tmgi = tmgis[random() % tmgis.size()];
        app_state& app = _apps[at];
        // By weight: register 3, deregister 2, start 3, update 1, stop 2, the modem answers 4, a session ends 2,
        // coverage lost and back 1, the modem answers and the app deregisters at once 2, the modem holds its
        // deactivation answers or gives them at once again 1, it answers a deactivation late 2, the middleware
        // restarts with answers on their way 1.
        static constexpr int kinds[] = {0, 0, 0, 1, 1, 2, 2, 2, 3, 4, 4, 5, 5, 5, 5, 6, 6, 7, 8, 8, 9, 10, 10, 11};
        switch (kinds[random() % std::size(kinds)]) {
        case 0:
            played += csw::base::concat(id, " registers\n");
            app.registered = calls->registerGroupCall(id, app.heard, "1.0") || app.registered;
            break;
        case 1:
            played += csw::base::concat(id, " deregisters\n");
            deregister(at);
            break;
        case 2:
            played += csw::base::concat(id, " starts ", tmgi, "\n");
            calls->startGroupCallService(id, tmgi, {5}, {1300});
            break;
        case 3:
            if (app.handles.empty())
                break;
            played += csw::base::concat(id, " updates ", app.handles.back(), "\n");
            calls->updateGroupCallService(id, app.handles.back(), {6}, {1400});
            break;
        case 4:
            played += csw::base::concat(id, " stops ", tmgi, "\n");
            calls->stopGroupCallService(id, tmgi, GroupCallServiceInterface::no_service);
            break;
        case 5: {
            static constexpr std::int32_t codes[] = {0, 0, 8, 5, 1};
            const std::int32_t code = codes[random() % std::size(codes)];
            played += csw::base::concat("the modem answers ", tmgi, " with ", code, "\n");
            activation_answer(code, tmgi);
            break;
        }
        case 9:
            holds_deactivations = !holds_deactivations;
            played += holds_deactivations ? "the modem holds its deactivation answers\n"
                                          : "the modem answers deactivations at once\n";
            if (holds_deactivations)
                ozu.modem->ignore(fake_modem::request::deactivate);
            else
                ozu.modem->answer(fake_modem::request::deactivate);
            break;
        case 10: {
            static constexpr std::int32_t codes[] = {0, 0, 1};
            const std::int32_t code = codes[random() % std::size(codes)];
            played += csw::base::concat("the modem answers the deactivation of ", tmgi, " with ", code, "\n");
            deactivation_answer(code, tmgi);
            break;
        }
        case 11: {
            // The answers are on their way to the modem link's loop as the stop begins, or come to the next run.
            const bool before = random() % 2 == 0;
            played += csw::base::concat("the middleware restarts, the modem answering ", tmgi,
                                        before ? " as it stops\n" : " once it has started again\n");
            if (!left_open().empty())
                ++stops_with_bearers;
            if (before) {
                activation_answer(0, tmgi);
                deactivation_answer(0, tmgi);
            }
            stop_the_middleware();
            ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
            calls = ozu.manager().getGroupCallServiceInterface();
            ASSERT_TRUE(calls);
            if (!before) {
                activation_answer(0, tmgi);
                activation_answer(8, tmgi);
                deactivation_answer(0, tmgi);
            }
            break;
        }
        case 6:
            if (random() % 2 == 0) {
                played += csw::base::concat("the modem's session of ", tmgi, " goes out of service\n");
                ozu.modem->link()->oosNotification(0, {tmgi});
            } else {
                played += csw::base::concat("the modem's active list leaves out ", tmgi, "\n");
                ozu.modem->link()->activeTMGIListNotification({tmgis[0] == tmgi ? tmgis[1] : tmgis[0]});
            }
            break;
        case 8:
            played += csw::base::concat("the modem confirms ", tmgi, " and at once ", id, " deregisters\n");
            activation_answer(0, tmgi);
            deregister(at);
            break;
        default:
            played += "coverage lost and back\n";
            ozu.modem->link()->broadcastCoverageNotification(OUT_OF_COVERAGE);
            ozu.settle();
            ozu.modem->link()->broadcastCoverageNotification(IN_COVERAGE);
            break;
        }
        listen();
    }

    // Every app goes, with activations and deactivations still unanswered; then the late answers come, which open
    // nothing again.
    for (std::size_t at = 0; at < apps.size(); ++at)
        if (_apps[at].registered)
            deregister(at);
    played += "every app deregisters\n";
    SCOPED_TRACE(played);
    listen();
    const std::size_t activations_before = ozu.modem->count(fake_modem::request::activate);
    for (const std::uint64_t tmgi : tmgis) {
        activation_answer(0, tmgi);
        activation_answer(8, tmgi);
        deactivation_answer(0, tmgi);
        ozu.modem->link()->oosNotification(0, {tmgi});
    }
    listen();
    EXPECT_THAT(strays, testing::IsEmpty());
    EXPECT_TRUE(idle(ozu)) << testing::PrintToString(ozu.reported().notices());
    EXPECT_EQ(ozu.modem->count(fake_modem::request::activate), activations_before);
    // Each TMGI asked for has been freed at the modem.
    EXPECT_THAT(left_open(), testing::IsEmpty());
    const std::size_t asked = ozu.modem->seen().activations.size();
    ozu.modem->answer(fake_modem::request::deactivate);

    // A new app's call starts, and its departure frees it.
    const std::size_t deactivated = ozu.modem->count(fake_modem::request::deactivate);
    app_state& fresh = _apps[0];
    ASSERT_TRUE(calls->registerGroupCall(apps[0], fresh.heard, "1.0"));
    fresh.registered = true;
    fresh.heard->take();
    ASSERT_TRUE(calls->startGroupCallService(apps[0], tmgis[0], {5}, {1300}));
    ozu.settle();
    ozu.modem->link()->activateTMGIResponse(0, tmgis[0]);
    ozu.settle();
    const auto heard = fresh.heard->take();
    ASSERT_FALSE(heard.empty());
    EXPECT_THAT(heard.back(), testing::MatchesRegex("first started [0-9]+"));
    deregister(0);
    ozu.settle();
    EXPECT_EQ(ozu.modem->count(fake_modem::request::deactivate), deactivated + 1);
    EXPECT_TRUE(idle(ozu));

    // The middleware stops with a new call's activation out, whose confirmation is on its way as the stop begins,
    // and with the modem holding its deactivation answers: the bearer is freed all the same.
    ASSERT_TRUE(calls->registerGroupCall(apps[1], _apps[1].heard, "1.0"));
    ASSERT_TRUE(calls->startGroupCallService(apps[1], tmgis[1], {5}, {1300}));
    ozu.settle();
    ozu.modem->ignore(fake_modem::request::deactivate);
    activation_answer(0, tmgis[1]);
    stop_the_middleware();
    EXPECT_THAT(left_open(), testing::IsEmpty());
    EXPECT_EQ(open_descriptor_count(), descriptors_before) << "descriptors that the runs left open";
    std::printf("%s asked the modem for %zu activations, stopped %zu times with bearers asked for\n",
                played.substr(0, played.find('\n')).c_str(), asked, stops_with_bearers);
    if (std::getenv("OZU_CROSSINGS_SEED"))
        std::printf("%s", played.c_str()); // what a seed of one's own played
}

INSTANTIATE_TEST_SUITE_P(seeds, crossings_calls, testing::Values(1, 2, 3, 4, 5));

} // namespace
} // namespace ozu::test
