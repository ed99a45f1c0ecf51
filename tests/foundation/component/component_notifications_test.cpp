/*
 * Follows notifications from a component through its callback to the manager. The callback does
 * not call the manager itself but queues the call on the manager's loop, so nothing arrives until
 * a test runs that loop. The wait timer reaches the same manager from the clock, which the tests
 * move by hand. The manager is a strict mock, so any call that a test has not announced fails it.
 */
#include "foundation/component/component_notification_callback_impl.h"
#include "foundation/component/ozu_component.h"
#include "foundation/component/state_notification_wait_timer.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/manual_clock.h"

#include <gmock/gmock.h>

#include <thread>

namespace ozu {
namespace {

using namespace std::chrono_literals;

// Takes the manager's place at the end of both routes, the loop and the timer.
class mock_manager : public component_report_handler
{
public:
    MOCK_METHOD(void, handleComponentStateNotification, (std::uint32_t, ComponentState), (override));
    MOCK_METHOD(void, handleWarningNotification, (std::uint32_t), (override));
    MOCK_METHOD(void, handleActiveNotification, (std::uint32_t), (override));
    MOCK_METHOD(void, handleIdleNotification, (std::uint32_t), (override));
    MOCK_METHOD(void, setFailedReason, (std::uint32_t), (override));
    MOCK_METHOD(void, setCurrentState, (std::uint32_t), (override));
};

// Members are built in the order written, and each of the later ones points to an earlier one. The
// callback holds the address of manager_loop, not a copy, so a test can take the loop away and put
// it back. The sequence object makes expectations binding in the order in which they are set.
class component_notifications : public testing::Test
{
protected:
    component_notifications() { component.setComponentId(7); }

    test::manual_clock clock;
    testing::StrictMock<mock_manager> manager;
    const std::shared_ptr<test::manual_loop> loop = test::manual_loop::create();
    std::shared_ptr<csw::base::io_service> manager_loop = loop;
    ComponentNotificationCallbackImpl callback{&manager, &manager_loop};
    OZUComponent component{&callback};
    testing::InSequence in_order;
};

TEST_F(component_notifications, reach_the_manager_in_order_and_only_on_its_loop)
{
    // The thread has ended before any call is expected. A call made directly on it would therefore
    // meet a strict mock with no expectation.
    std::thread([this] {
        component.init();
        component.start({});
        component.sendActiveNotification();
        component.notifyWarning(42);
        component.sendIdleNotification();
        component.shutdown();
    }).join();

    EXPECT_CALL(manager, handleComponentStateNotification(7, ComponentState{1}));
    EXPECT_CALL(manager, handleComponentStateNotification(7, ComponentState{3}));
    EXPECT_CALL(manager, handleActiveNotification(7));
    // A warning carries its own code, 42, where the others carry the component's id.
    EXPECT_CALL(manager, handleWarningNotification(42));
    EXPECT_CALL(manager, handleIdleNotification(7));
    EXPECT_CALL(manager, handleComponentStateNotification(7, ComponentState{5}));
    loop->run();
}

TEST_F(component_notifications, are_dropped_while_there_is_no_loop_or_no_manager)
{
    test::capturing_log log(log_tag::ozu_mgr);
    ComponentNotificationCallbackImpl(nullptr, &manager_loop).activeNotification(7);
    EXPECT_TRUE(log.contains("ozu_manager is uninitialized, Notification will not be processed"));

    // The component still holds the same callback, which now finds no loop.
    manager_loop.reset();
    component.init();
    EXPECT_TRUE(log.contains("IO Service is uninitialized, Notification  will not be processed"));

    manager_loop = loop;
    component.setStateFailed(10008);
    EXPECT_CALL(manager, handleComponentStateNotification(7, ComponentState{6}));
    // Exactly one task ran, so what was dropped earlier had not been kept for later.
    EXPECT_EQ(loop->run(), 1U);
}

TEST_F(component_notifications, expired_wait_fails_the_manager)
{
    stateNotificationWaitTimer wait(&manager);
    wait.startTimer(30);
    // One second short of the limit the strict mock must still be untouched.
    clock.advance(29s);

    // The reason has to be set before the state, so that it is there when the manager changes
    // state.
    EXPECT_CALL(manager, setFailedReason(10000));
    EXPECT_CALL(manager, setCurrentState(9));
    clock.advance(1s);
}

TEST_F(component_notifications, wait_that_is_stopped_destroyed_or_without_a_manager_changes_nothing)
{
    stateNotificationWaitTimer stopped(&manager);
    stateNotificationWaitTimer orphan(nullptr);
    // The temporary is destroyed at the end of this statement, with its wait still running.
    stateNotificationWaitTimer(&manager).startTimer(30);
    stopped.startTimer(30);
    orphan.startTimer(30);
    clock.advance(29s);
    stopped.stopTimer();
    // Passes the 30 seconds of all three waits; the orphan's runs out with no manager to call.
    clock.advance(1h);
}

} // namespace
} // namespace ozu
