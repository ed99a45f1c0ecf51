#include "services/network_gateway/ozu_network_impl.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/manager/fake_component_access.h"
#include "tests/support/network_gateway/recording_network_callback.h"
#include "tests/support/network_gateway/recording_network_gateway.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ozu::test {
namespace {

using ::testing::ElementsAre;

class ozu_network_impl_test : public ::testing::Test
{
protected:
    void call_each()
    {
        facade.network_service_register("app", callback);
        facade.enable_signal_level_monitoring("app", 5);
        facade.disable_signal_level_monitoring("app");
        facade.network_service_deregister("app");
    }

    capturing_log log{log_tag::ozu_mgr, csw::logging::level::info};
    fake_component_access manager;
    recording_component_callback reports;
    ozu_network_impl facade{&manager, &reports};
    const std::shared_ptr<recording_network_gateway> gateway = std::make_shared<recording_network_gateway>();
    const csw::base::shared_ptr<network_callback_interface> callback = std::make_shared<recording_network_callback>();
};

TEST_F(ozu_network_impl_test, hands_all_four_operations_unchanged_to_the_gateway)
{
    EXPECT_TRUE(log.contains("New ozu_network_impl constructor called"));
    manager.network_gateway = gateway;
    facade.init();
    call_each();
    EXPECT_THAT(gateway->calls, ElementsAre("network_service_register app", "enable_signal_level_monitoring app 5",
                                            "disable_signal_level_monitoring app", "network_service_deregister app"));
    EXPECT_EQ(gateway->last_callback, callback.get());
    EXPECT_TRUE(log.contains("enable_signal_level_monitoring. App = app periodicity = 5"));
}

TEST_F(ozu_network_impl_test, reports_initialised_with_nine_even_without_a_gateway_and_skips_every_call)
{
    call_each();
    EXPECT_EQ(log.count("_NETGW pointer is nil"), 4U) << "before init";

    facade.init();
    EXPECT_TRUE(log.contains("getNETGW Failed inside ozu_network_impl :"));
    EXPECT_THAT(reports.states(), ElementsAre(COMPONENT_INITIALIZED));
    EXPECT_EQ(static_cast<int>(facade.getInitializedValue()), 9);
    call_each();

    manager.network_gateway = gateway;
    facade.init();
    facade.reset();
    call_each();
    EXPECT_TRUE(gateway->calls.empty());
    EXPECT_EQ(log.count("_NETGW pointer is nil"), 12U);

    facade.init();
    facade.disable_signal_level_monitoring("app");
    EXPECT_THAT(gateway->calls, ElementsAre("disable_signal_level_monitoring app")) << "a later init finds it again";
}

TEST_F(ozu_network_impl_test, start_and_shutdown_only_report)
{
    facade.start({});
    facade.shutdown();
    EXPECT_THAT(reports.states(), ElementsAre(COMPONENT_STARTED, COMPONENT_SHUT));
}

} // namespace
} // namespace ozu::test
