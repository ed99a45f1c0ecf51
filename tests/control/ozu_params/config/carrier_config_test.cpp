/*
 * Drives the carrier configuration component through its operations and its lifecycle, and checks
 * where the calls end up. Operations such as `requestFile()` go to an agent set from outside, and
 * the lifecycle and state calls go to a delegate once one is set. A recording callback shows which
 * state reports come out. The null manager and null agent do no work and answer as if the step had
 * succeeded.
 */
#include "control/ozu_params/config/carrier_config_null.h"
#include "control/ozu_params/config/ozu_carrierconfig_update_agent_impl.h"
#include "tests/support/foundation/recording_component_callback.h"

#include <gmock/gmock.h>

namespace ozu {
namespace {

using testing::ElementsAre;
using testing::InSequence;
using testing::IsEmpty;
using testing::Return;

class mock_agent : public OzuCarrierConfigUpdateAgentInterface
{
public:
    MOCK_METHOD(void, startUpdate, (), (override));
    MOCK_METHOD(bool, handleReceivedFile, (const std::string& path), (override));
    MOCK_METHOD(void, requestFile, (bool freshDownload), (override));
    MOCK_METHOD(void, stopUpdate, (), (override));
};

void run_lifecycle(OZUComponent& component)
{
    // The id is set first because the reports begin with it, as in `27 state 1`. The six steps
    // after it leave three reports.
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
    // The path does not exist, so a result of 1 means that the file is not looked at.
    EXPECT_EQ(manager.processCarrierConfigFile("/no/such/file", 1), 1);
    EXPECT_EQ(manager.updateCarrierConfigParams(), 1);
}

TEST(carrier_config, the_update_agent_reports_each_step_as_done)
{
    test::recording_component_callback manager;
    ozu_carrierconfig_update_agent_impl component(&manager);
    // Without an agent a received file counts as not handled; the null agent below turns this into
    // true.
    EXPECT_FALSE(component.handleReceivedFile("a.xml"));
    component.setCarrierConfigUpdateAgent(std::make_shared<OzuCarrierConfigUpdateAgent_nullImplementation>());
    EXPECT_TRUE(component.handleReceivedFile("a.xml"));

    run_lifecycle(component);
    EXPECT_THAT(manager.reports(), ElementsAre("27 state 1", "27 state 3", "27 state 5"));
    EXPECT_EQ(static_cast<int>(component.getInitializedValue()), 9);
}

TEST(carrier_config, the_update_agent_hands_each_operation_to_its_agent)
{
    test::recording_component_callback manager;
    ozu_carrierconfig_update_agent_impl component(&manager);
    // With no agent set, these calls have to return without effect.
    component.startUpdate();
    component.requestFile(true);
    component.stopUpdate();

    const auto agent = std::make_shared<mock_agent>();
    component.setCarrierConfigUpdateAgent(agent);
    EXPECT_EQ(component.getCarrierConfigUpdateAgent(), agent);
    {
        // Ties the expectations in this block to one order. The agent's false and both values of
        // the flag have to come through unchanged.
        const InSequence in_order;
        EXPECT_CALL(*agent, startUpdate());
        EXPECT_CALL(*agent, handleReceivedFile("carrier.xml")).WillOnce(Return(false));
        EXPECT_CALL(*agent, requestFile(true));
        EXPECT_CALL(*agent, requestFile(false));
        EXPECT_CALL(*agent, stopUpdate());
    }
    component.startUpdate();
    EXPECT_FALSE(component.handleReceivedFile("carrier.xml"));
    component.requestFile(true);
    component.requestFile(false);
    component.stopUpdate();
    EXPECT_THAT(manager.reports(), IsEmpty());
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

    // Set on the delegate and read through the component, so the getters are forwarded as well.
    delegate->setStateFailed(10001);
    EXPECT_EQ(component.getState(), COMPONENT_FAILED);
    EXPECT_EQ(component.getFailedReason(), 10001u);
}

} // namespace
} // namespace ozu
