#include "services/group_call/interface/group_call_service_interface.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/support/group_call/recording_group_call_callback.h"
#include "tests/support/system/middleware.h"

#include <gmock/gmock.h>

#include <functional>

namespace ozu::test {
namespace {

using testing::ElementsAre;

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

} // namespace
} // namespace ozu::test
