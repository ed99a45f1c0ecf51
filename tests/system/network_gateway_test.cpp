#include "services/network_gateway/interface/network_gateway_interface.h"
#include "tests/support/network_gateway/recording_network_callback.h"
#include "tests/support/system/middleware.h"

#include <gmock/gmock.h>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;
using testing::Contains;
using testing::ElementsAre;

TEST(NetworkGateway, CoverageAndTheModemsSignalReachTheApp)
{
    middleware ozu;
    ozu.modem->configure([](fake_modem::settings& settings) { settings.signal_strength.excessSNRs = {-3}; });
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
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

} // namespace
} // namespace ozu::test
