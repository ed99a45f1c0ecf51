#include "control/ozu_params/config/carrier_config_null.h"
#include "control/ozu_params/config/ozu_carrierconfig_update_agent_impl.h"
#include "tests/support/foundation/recording_component_callback.h"

#include <gmock/gmock.h>

namespace ozu {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

void run_lifecycle(OZUComponent& component)
{
    component.setComponentId(27);
    component.init();
    component.start({});
    component.OZUInActiveState();
    component.OZUInIdleState();
    component.reset();
    component.shutdown();
}

TEST(carrier_config, the_null_manager_lets_every_step_pass)
{
    OzuCarrierConfigManager_nullImplementation manager;
    EXPECT_EQ(manager.getCarrierConfigFileLocation(), "nil_location");
    EXPECT_EQ(manager.parseCarrierConfigFile("nil_location"), 1);
    EXPECT_EQ(manager.processCarrierConfigFile("/no/such/file", 1), 1);
    EXPECT_EQ(manager.updateCarrierConfigParams(), 1);
}

TEST(carrier_config, the_update_agent_reports_each_step_as_done)
{
    test::recording_component_callback manager;
    ozu_carrierconfig_update_agent_impl component(&manager);
    EXPECT_FALSE(component.handleReceivedFile("a.xml"));
    component.setCarrierConfigUpdateAgent(std::make_shared<OzuCarrierConfigUpdateAgent_nullImplementation>());
    EXPECT_TRUE(component.handleReceivedFile("a.xml"));

    run_lifecycle(component);
    EXPECT_THAT(manager.reports(), ElementsAre("27 state 1", "27 state 3", "27 state 5"));
    EXPECT_EQ(static_cast<int>(component.getInitializedValue()), 9);
}

TEST(carrier_config, a_delegate_takes_over_the_lifecycle)
{
    test::recording_component_callback own, delegated;
    ozu_carrierconfig_update_agent_impl component(&own);
    const auto delegate = std::make_shared<OZUComponent>(&delegated);
    component.setComponentImpl(delegate);

    run_lifecycle(component);
    EXPECT_THAT(own.reports(), IsEmpty());
    EXPECT_THAT(delegated.reports(), ElementsAre("27 state 1", "27 state 3", "27 state 5"));

    delegate->setStateFailed(10001);
    EXPECT_EQ(component.getState(), COMPONENT_FAILED);
    EXPECT_EQ(component.getFailedReason(), 10001u);
}

} // namespace
} // namespace ozu
