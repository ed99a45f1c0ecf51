/*
 * Checks a component alone, with a callback that records reports as text. Setters change the
 * stored state and report it on each call, and without a callback the state changes just the same.
 */
#include "foundation/component/ozu_component.h"
#include "tests/support/foundation/recording_component_callback.h"

#include <gmock/gmock.h>

namespace ozu {
namespace {

TEST(ozu_component, setters_report_on_every_call_and_keep_their_values)
{
    test::recording_component_callback manager;
    OZUComponent component(&manager);
    component.setComponentId(7);
    EXPECT_EQ(component.getState(), 0U);
    EXPECT_EQ(static_cast<int>(component.getInitializedValue()), 9);
    EXPECT_EQ(component.getFailedReason(), 998U);

    // The same failure twice gives two reports, as repeats are not filtered out. reset() adds no
    // report and changes none of the three values, so the failure reason outlasts the later
    // initialized state.
    component.setStateFailed(10008);
    component.setStateFailed(10008);
    component.setStateInitialized(corruptionDetectionEnum::app_table_corrupt);
    component.reset();

    EXPECT_THAT(manager.reports(), testing::ElementsAre("7 state 6", "7 state 6", "7 state 1"));
    EXPECT_EQ(component.getState(), COMPONENT_INITIALIZED);
    EXPECT_EQ(component.getInitializedValue(), corruptionDetectionEnum::app_table_corrupt);
    EXPECT_EQ(component.getFailedReason(), 10008U);
}

TEST(ozu_component, changes_state_without_a_callback)
{
    OZUComponent component(nullptr);
    component.init();
    component.start({});
    component.notifyWarning(1);
    component.sendActiveNotification();
    component.sendIdleNotification();
    // Warnings and activity leave the state alone.
    EXPECT_EQ(component.getState(), COMPONENT_STARTED);
}

TEST(ozu_component, has_no_next_event_and_leaves_the_rest_of_the_record)
{
    // Four different values show that only the time is set to 0.
    NextScheduledEvent event{1, 2, 3, 4};
    OZUComponent(nullptr).getNextScheduledEvent(event);
    EXPECT_EQ(std::tie(event.eventTime, event._serviceId, event.compState, event.eventType),
              std::make_tuple(0U, 2U, 3U, 4U));
}

} // namespace
} // namespace ozu
