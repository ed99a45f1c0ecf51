// Seeded random runs through the running middleware in which apps start, update and stop group calls whose
// activations the modem answers late, confirms or fails, while the modem ends the calls' sessions (out of service, or
// gone from its active list), the coverage goes and comes back, and the apps deregister. No app hears of a call once it
// has deregistered. Once every app has gone and the late answers have come: the manager has heard the gateway go idle,
// every TMGI that was asked for has been freed at the modem, and a new app's call starts. OZU_CROSSINGS_SEED plays one
// seed of one's own.

#include "foundation/common/csw/concat.h"
#include "over_the_air.h"
#include "services/group_call/interface/group_call_service_interface.h"
#include "tests/support/group_call/recording_group_call_callback.h"
#include "tests/support/system/middleware.h"

#include <gmock/gmock.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <random>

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
    std::vector<std::string> strays; ///< what apps heard after they deregistered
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
        // coverage lost and back 1, the modem answers and the app deregisters at once 2.
        static constexpr int kinds[] = {0, 0, 0, 1, 1, 2, 2, 2, 3, 4, 4, 5, 5, 5, 5, 6, 6, 7, 8, 8};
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
            ozu.modem->link()->activateTMGIResponse(code, tmgi);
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
            ozu.modem->link()->activateTMGIResponse(0, tmgi);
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

    // Every app goes, with activations still unanswered; then the late answers come.
    for (std::size_t at = 0; at < apps.size(); ++at)
        if (_apps[at].registered)
            deregister(at);
    played += "every app deregisters\n";
    SCOPED_TRACE(played);
    for (const std::uint64_t tmgi : tmgis) {
        ozu.modem->link()->activateTMGIResponse(0, tmgi);
        ozu.modem->link()->activateTMGIResponse(8, tmgi);
        ozu.modem->link()->oosNotification(0, {tmgi});
    }
    listen();
    EXPECT_THAT(strays, testing::IsEmpty());
    EXPECT_TRUE(idle(ozu)) << testing::PrintToString(ozu.reported().notices());
    // Each TMGI asked for has been freed at the modem.
    const auto seen = ozu.modem->seen();
    for (const auto& activation : seen.activations)
        EXPECT_THAT(seen.deactivations, testing::Contains(activation.tmgi));
    const std::size_t asked = seen.activations.size();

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

    ozu.stop();
    std::printf("%s asked the modem for %zu activations\n", played.substr(0, played.find('\n')).c_str(), asked);
    if (std::getenv("OZU_CROSSINGS_SEED"))
        std::printf("%s", played.c_str()); // what a seed of one's own played
}

INSTANTIATE_TEST_SUITE_P(seeds, crossings_calls, testing::Values(1, 2, 3, 4, 5));

} // namespace
} // namespace ozu::test
