/*
 * Checks the components that the feature factory creates when they are given null pointers. The
 * authentication component accepts calls and logs one message in all, and both components report
 * each lifecycle state as soon as it is asked for.
 */
#include "manager/features/ozu_feature_factory.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/recording_component_callback.h"

#include <gmock/gmock.h>

namespace ozu::test {
namespace {

using testing::ElementsAre;

TEST(feature_factory, application_authentication_only_says_that_it_checks_nothing)
{
    // Exists before the component does, so messages from its creation would count as well; exactly
    // one is expected for the creation and all three calls.
    capturing_log log(log_tag::ozu_mgr, csw::logging::level::info);
    const auto component = ozu_feature_factory::create_app_authentication(nullptr, nullptr, nullptr);
    component->authenticate("secret");
    component->set_implementation(nullptr);
    component->authenticate("secret");
    EXPECT_THAT(log.messages(),
                ElementsAre("[ERROR] This is dummy implementation of app_authentication_nullImplementation"));
}

TEST(feature_factory, its_components_hold_up_neither_start_up_nor_shut_down)
{
    recording_component_callback reports;
    const auto agent = ozu_feature_factory::create_carrierconfigupdate_agent_component(nullptr, nullptr, &reports);
    const std::shared_ptr<OZUComponent> components[] = {
        ozu_feature_factory::create_app_authentication(nullptr, nullptr, &reports), agent};
    for (const auto& component : components) {
        // Drops the reports of the previous component, so that each one must deliver the three
        // states itself.
        reports.clear();
        component->init();
        component->start({});
        component->shutdown();
        // Read without any waiting: the reports must have arrived by the time shutdown() returns.
        EXPECT_THAT(reports.states(), ElementsAre(COMPONENT_INITIALIZED, COMPONENT_STARTED, COMPONENT_SHUT));
    }
    EXPECT_TRUE(agent->handleReceivedFile("carrier.xml")); // false without an agent
}

} // namespace
} // namespace ozu::test
