/*
 * Sends the facade's requests to a recording gateway, or to none, and compares what was recorded,
 * answered and logged. The facade picks up `manager.dash_gateway` in `init`, so a test must set
 * that field first. Before that, and again after `reset`, requests go nowhere and the two that
 * answer give false.
 */
#include "control/service_manager/interface/service_list_info.h"
#include "services/bc_dash_gateway/facade/ozu_dash_impl.h"
#include "tests/support/bc_dash_gateway/recording_dash_gateway.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/manager/fake_component_access.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ozu::test {
namespace {

using ::testing::ElementsAre;

class ozu_dash_impl_test : public ::testing::Test
{
protected:
    /// Every operation once; the results of the two that answer.
    std::pair<bool, bool> call_each()
    {
        facade.registerDashService("app", callback, "1.10.0");
        facade.startService("app", 7);
        facade.stopService("app", -3);
        csw::base::shared_ptr<ServiceListInfo> listed;
        facade.getDashServices("app", listed);
        // Without a gateway this holds only while the facade leaves `listed` null, since that test
        // sets no `services` in the recorder.
        EXPECT_EQ(listed, gateway->services);
        facade.setOptInOptOut("app", 2);
        const bool filtered = facade.setServiceClassFilter("app", {"news", "sport"});
        facade.deregisterDashService("app");
        return {filtered, facade.isR12Supported("app")};
    }

    // Must stay above `facade`: members are built in declaration order, and a test looks for the
    // line that the facade's constructor logs. `manager` and `reports` come first too, as the
    // facade is given their addresses.
    capturing_log log{log_tag::ozu_mgr, csw::logging::level::error};
    fake_component_access manager;
    recording_component_callback reports;
    ozu_dash_impl facade{&manager, &reports};
    const std::shared_ptr<recording_dash_gateway> gateway = std::make_shared<recording_dash_gateway>();
    const csw::base::shared_ptr<bc_dash_callback_interface> callback;
};

TEST_F(ozu_dash_impl_test, each_call_reaches_the_gateway_unchanged_and_a_stop_cleans_up)
{
    EXPECT_TRUE(log.contains("New ozu_dash_impl constructor called"));
    gateway->services = std::make_shared<ServiceListInfo>();
    manager.dash_gateway = gateway;
    facade.init();
    EXPECT_EQ(call_each(), std::make_pair(true, true));
    // No caller passed the `true` after `-3`: the facade adds it to the stop.
    EXPECT_THAT(gateway->calls,
                ElementsAre("registerDashService app 1.10.0", "startService app 7", "stopService app -3 true",
                            "getDashServices app", "setOptInOptOut app 2", "setServiceClassFilter app news sport",
                            "deregisterDashService app", "isR12Supported app"));
    EXPECT_EQ(gateway->last_callback, callback.get());

    gateway->result = false;
    EXPECT_FALSE(facade.isR12Supported("app"));
    EXPECT_FALSE(facade.setServiceClassFilter("app", {}));
    EXPECT_FALSE(log.contains("pointer is nil"));
}

TEST_F(ozu_dash_impl_test, without_a_gateway_it_initialises_and_does_nothing)
{
    EXPECT_EQ(call_each(), std::make_pair(false, false)) << "before init";
    // One line for each of the eight requests in `call_each`; a request added there changes this
    // count.
    EXPECT_EQ(log.count("_theBCDGW pointer is nil"), 8U);

    facade.init();
    EXPECT_TRUE(log.contains("getBCDGW Failed inside ozu_dash_impl :"));
    EXPECT_THAT(reports.states(), ElementsAre(COMPONENT_INITIALIZED));
    EXPECT_EQ(facade.getInitializedValue(), corruptionDetectionEnum::none);
    EXPECT_EQ(static_cast<int>(corruptionDetectionEnum::none), 9);
    EXPECT_EQ(call_each(), std::make_pair(false, false));

    manager.dash_gateway = gateway;
    facade.init();
    facade.reset();
    EXPECT_EQ(call_each(), std::make_pair(false, false)) << "after reset";
    EXPECT_TRUE(gateway->calls.empty());
    // The two owners left are the fixture's member and `manager.dash_gateway`; a facade still
    // holding on would make three.
    EXPECT_EQ(gateway.use_count(), 2) << "reset let go of the gateway";
}

TEST_F(ozu_dash_impl_test, start_and_shutdown_only_report)
{
    // No `init` has run, so neither report depends on a gateway.
    facade.start({});
    facade.shutdown();
    EXPECT_THAT(reports.states(), ElementsAre(COMPONENT_STARTED, COMPONENT_SHUT));
}

} // namespace
} // namespace ozu::test
