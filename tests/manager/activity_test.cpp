/*
 * Drives a whole middleware built of probes and checks when it tells the application that it is
 * active, idle or wanted in the foreground. Each test starts it, lets single components send their
 * notifications and compares what the application hears after each. The middleware remembers
 * earlier notifications, so the order of the calls within a test matters.
 */
#include "tests/manager/probed_middleware.h"

namespace ozu::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

class activity : public probed_middleware
{
protected:
    /// Each returns what the application is told of it.
    std::vector<std::string> turn_active(std::uint32_t id)
    {
        return notices_of([&] { component(id).sendActiveNotification(); });
    }

    std::vector<std::string> turn_idle(std::uint32_t id)
    {
        return notices_of([&] { component(id).sendIdleNotification(); });
    }

    // Counts the notices before the action and returns only the later ones. Settling must come
    // before the second read, or a notice still under way would be missed.
    std::vector<std::string> notices_of(const std::function<void()>& action)
    {
        const std::size_t before = ozu.reported().notices().size();
        action();
        ozu.settle();
        const auto notices = ozu.reported().notices();
        return {notices.begin() + before, notices.end()};
    }
};

TEST_F(activity, the_first_active_component_makes_the_middleware_active)
{
    ASSERT_EQ(ozu.start(), state::STARTED);
    EXPECT_THAT(turn_active(SERVICE_MANAGER_COMPONENT), IsEmpty());
    EXPECT_THAT(turn_active(20), ElementsAre("active"));
    EXPECT_THAT(turn_active(10), IsEmpty());
    EXPECT_EQ(calls.ids("active"), probed);
}

// The socket server stops after the gateways, so an app may still register with one after its stop.
TEST_F(activity, a_gateway_that_turns_active_after_its_stop_makes_the_middleware_active_no_more)
{
    scripts[NETWORK_GATEWAY_COMPONENT].shutdown = [](probe& self) {
        self.setStateShut();
        self.sendActiveNotification();
    };
    ASSERT_EQ(ozu.start(), state::STARTED);
    const std::size_t before = ozu.reported().notices().size();
    ozu.stop();
    EXPECT_EQ(ozu.reported().notices().size(), before);
    EXPECT_EQ(calls.ids("active"), id_list{});
}

TEST_F(activity, a_component_that_was_active_too_early_does_not_hide_the_next)
{
    // Sent before the component reports itself initialized. Were this early notification
    // remembered as the change to active, component 15 would bring no notice later.
    scripts[22].init = [](probe& self) {
        self.sendActiveNotification();
        self.setStateInitialized();
    };
    ASSERT_EQ(ozu.start(), state::STARTED);
    EXPECT_THAT(ozu.reported().notices(), IsEmpty());
    EXPECT_THAT(turn_active(15), ElementsAre("active"));
}

TEST_F(activity, idle_needs_all_seven_and_an_early_gateway_asks_for_the_foreground)
{
    ASSERT_EQ(ozu.start(), state::STARTED);
    turn_active(22);
    for (const std::uint32_t id : {14, 15, 32})
        EXPECT_THAT(turn_idle(id), ElementsAre("foreground 1")) << id;
    // 20 reports twice to show that a repeat does not count as another component, and 6 is not one
    // of the seven, so 22 is still awaited.
    for (const std::uint32_t id : {16, 10, 20, 20, 6})
        EXPECT_THAT(turn_idle(id), IsEmpty()) << id;

    EXPECT_THAT(turn_idle(22), ElementsAre("idle 0 0"));
    EXPECT_THAT(turn_idle(22), IsEmpty());
    EXPECT_EQ(calls.ids("idle"), probed);

    // The other six still count as idle, so component 15 alone can end this round and the next.
    EXPECT_THAT(turn_active(15), ElementsAre("active"));
    EXPECT_THAT(turn_idle(15), ElementsAre("idle 0 0"));
}

class busy_probe : public probe
{
public:
    using probe::probe;
    void getNextScheduledEvent(NextScheduledEvent& event) override { event.compState = busy; }

    // Atomic, since the test changes it while the middleware is running.
    std::atomic<bool> busy{true};
};

TEST_F(activity, an_idle_notice_that_the_lifecycle_manager_refuses_is_tried_again)
{
    use<busy_probe>(FILE_REPAIR_COMPONENT);
    ASSERT_EQ(ozu.start(), state::STARTED);
    for (const std::uint32_t id : {14, 15, 16, 10, 32, 22})
        turn_idle(id);
    // 20 is the last of the seven, but while it is busy neither the application nor the components
    // are told of idle.
    EXPECT_THAT(turn_idle(20), IsEmpty());
    EXPECT_THAT(calls.ids("idle"), IsEmpty());

    component<busy_probe>(20).busy = false;
    // A repeated notification from 20 is enough for a new attempt; the other six need not report
    // again.
    EXPECT_THAT(turn_idle(20), ElementsAre("idle 0 0"));
}

TEST_F(activity, the_last_application_leaving_during_a_download_asks_for_the_foreground)
{
    ASSERT_EQ(ozu.start(), state::STARTED);
    const auto leave = [&] { ozu.manager().allAppsDeregistered(); };
    EXPECT_THAT(notices_of(leave), IsEmpty());
    turn_active(15);
    EXPECT_THAT(notices_of(leave), ElementsAre("foreground 1"));
}

} // namespace
} // namespace ozu::test
