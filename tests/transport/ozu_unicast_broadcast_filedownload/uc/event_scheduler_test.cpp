/*
 * Drives the event scheduler by hand and checks which events fire, in what order and how often, by
 * the message IDs that a recording callback collects. Two sources of time are at work: the manual
 * clock makes timers expire, and the coordinated time service gives the time that trigger times
 * are stated in. The tests move the two together, move them apart, or tie the second to the first.
 */
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/transport/ozu_unicast_broadcast_filedownload/uc/unicast_fixture.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_event_scheduler.h"

#include <gmock/gmock.h>

#include <functional>
#include <utility>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

class recording_event : public ozu_ucbc_cb_event_callback_interface
{
public:
    void handle_event(const csw::base::shared_ptr<ozu_ucbc_cb_event_data>& event) override
    {
        fired.push_back(event->theUnicastRequestMessageID);
    }
    // Kept in firing order with repeats, so an exact match proves both the order and that nothing
    // fired twice.
    std::vector<std::uint32_t> fired;
};

/// A scheduler on a hand-driven loop, whose coordinated time moves with the clock.
class EventScheduler : public ::testing::Test
{
protected:
    EventScheduler() { scheduler.setCoordinatedTimeService(time); }

    void pass(std::chrono::seconds span)
    {
        // The clock moves first, so an event that fires during the advance still reads the
        // coordinated time from before the step.
        clock.advance(span);
        time->seconds += span.count();
    }

    manual_clock clock;
    const std::shared_ptr<manual_loop> loop = manual_loop::create();
    const std::shared_ptr<fixed_time> time = std::make_shared<fixed_time>();
    // Members are built in declaration order: the loop must exist before the scheduler takes it,
    // and the clock outlives both.
    ozu_ucbc_event_scheduler scheduler{loop};
    const std::shared_ptr<recording_event> callback = std::make_shared<recording_event>();
};

TEST_F(EventScheduler, FiresEventsInTimeOrderEachOnce)
{
    scheduler.addNewEvent("unicast_request_retry", 1, 30, callback);
    scheduler.addNewEvent("unicast_request_retry", 2, 10, callback);
    scheduler.addNewEvent("unicast_request_retry", 3, 20, callback);
    // The steps reach 40 seconds, past the last due time of 30, which leaves room for a repeat to
    // show.
    for (int step = 0; step < 4; ++step) {
        pass(10s);
        loop->run();
    }
    EXPECT_THAT(callback->fired, ElementsAre(2U, 3U, 1U));
    EXPECT_EQ(scheduler.pendingEvents(), 0U);
}

TEST_F(EventScheduler, ARemovedOrClearedEventNeverFires)
{
    scheduler.addNewEvent("unicast_request_retry", 1, 10, callback);
    auto built = std::make_shared<ozu_ucbc_cb_event_data>();
    built->theUnicastRequestMessageID = 2;
    // A ready-built event carries an absolute coordinated time, whereas addNewEvent takes a delay
    // in seconds.
    built->event_trigger_time = time->seconds + 20;
    built->event_callback = callback;
    const auto id = scheduler.addEvent(built);
    EXPECT_EQ(id, 2U);
    // The argument is the scheduler's own id, counted from 1 in order of adding, which here equals
    // the message ID.
    scheduler.removeEvent(1);
    pass(15s);
    EXPECT_TRUE(callback->fired.empty());
    pass(10s);
    EXPECT_THAT(callback->fired, ElementsAre(2U));

    scheduler.addNewEvent("unicast_request_retry", 3, 10, callback);
    scheduler.clearAllEvents();
    EXPECT_FALSE(scheduler.hasScheduledEvents());
    clock.advance(30s);
    EXPECT_THAT(callback->fired, ElementsAre(2U));
}

TEST_F(EventScheduler, EventsOfOneTimeFireTogetherThoughTheClockSteppedBackMeanwhile)
{
    scheduler.addNewEvent("unicast_request_retry", 1, 10, callback);
    scheduler.addNewEvent("unicast_request_retry", 2, 10, callback);
    scheduler.addNewEvent("unicast_request_retry", 3, 20, callback);
    // The timer is already armed for 10 seconds. When it expires, the coordinated time is 3,610
    // seconds short of the trigger time, yet both events must fire and the one due at 20 must
    // stay.
    time->seconds -= 3600;
    clock.advance(10s);
    loop->run();
    EXPECT_THAT(callback->fired, ElementsAre(1U, 2U));
    EXPECT_EQ(scheduler.pendingEvents(), 1U);
}

/// The coordinated time as the manual clock has it, so that each expiry on the clock's way sees its own time. It runs
/// `meanwhile` once, at its next reading: another thread's add, landing between one add's look at the earliest event
/// and its arming of the timer.
class clock_time : public CoordinatedTimeServiceInterface
{
public:
    explicit clock_time(const manual_clock& clock) : _clock(clock) {}
    csw::base::time_spec getCurrentTime() const override
    {
        // Emptied before it runs, because the add inside it may read the time again and would
        // otherwise recurse.
        if (auto work = std::exchange(meanwhile, nullptr)) {
            work();
        }
        return _clock.now();
    }
    void startPeriodicTimeFetch() override {}
    mutable std::function<void()> meanwhile;

private:
    const manual_clock& _clock;
};

class EventSchedulerOnTheClock : public EventScheduler
{
protected:
    // Replaces the fixed time that the base constructor set, so these tests advance the clock
    // directly; pass would move a time that the scheduler no longer reads.
    EventSchedulerOnTheClock() { scheduler.setCoordinatedTimeService(onClock); }
    const std::shared_ptr<clock_time> onClock = std::make_shared<clock_time>(clock);
};

TEST_F(EventSchedulerOnTheClock, AnEarlierEventAddedWhileALaterOneIsArmedIsNotDelayedByIt)
{
    auto late = std::make_shared<ozu_ucbc_cb_event_data>();
    late->theUnicastRequestMessageID = 60;
    late->event_trigger_time = scheduler.getCurrentTime() + 60;
    late->event_callback = callback;
    // Set after the trigger time is worked out, since an earlier reading of the service would use
    // it up.
    onClock->meanwhile = [&] { scheduler.addNewEvent("unicast_request_retry", 5, 5, callback); };
    scheduler.addEvent(late);
    clock.advance(5s);
    EXPECT_THAT(callback->fired, ElementsAre(5U));
    clock.advance(55s);
    EXPECT_THAT(callback->fired, ElementsAre(5U, 60U));
}

TEST_F(EventSchedulerOnTheClock, RemovingOneOfManyEventsKeepsTheOthersInOrder)
{
    for (std::uint32_t n = 1; n <= 100; ++n) {
        // Each new event is due before all earlier ones: event 1 after 100 seconds, event 100
        // after 1.
        scheduler.addNewEvent("unicast_request_retry", n, 101 - n, callback);
    }
    // Ids match message IDs here, so the odd ones remain: 99 fires first, at 2 seconds, and 1
    // last, at 100.
    for (std::uint32_t id = 2; id <= 100; id += 2) {
        scheduler.removeEvent(id);
    }
    scheduler.removeEvent(1000); // not one of them
    EXPECT_EQ(scheduler.pendingEvents(), 50U);
    clock.advance(100s);
    ASSERT_EQ(callback->fired.size(), 50U);
    EXPECT_EQ(callback->fired.front(), 99U);
    EXPECT_EQ(callback->fired.back(), 1U);
    EXPECT_EQ(scheduler.pendingEvents(), 0U);
}

TEST(EventSchedulerWithoutTimers, AnEventWhoseTimerCannotBeArmedStillFiresOnce)
{
    auto loop = manual_loop::create();
    ozu_ucbc_event_scheduler scheduler(loop); // no timer manager: arming fails
    auto callback = std::make_shared<recording_event>();
    scheduler.addNewEvent("unicast_request_retry", 5, 10, callback);
    // No clock moves here, so the event fires from the loop without its 10 seconds passing; the
    // second run would show a repeat.
    loop->run();
    loop->run();
    EXPECT_THAT(callback->fired, ElementsAre(5U));
}

} // namespace
} // namespace ozu::test
