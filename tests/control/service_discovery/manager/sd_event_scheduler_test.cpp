/*
 * Drives the event scheduler with a manual clock and loop, so that time passes only when a test
 * moves it. The fixture adds events whose shared callback writes name, id and second of firing
 * into a list, and the tests compare that list. The scheduler has one armed event, the next to
 * fire, and keeps the others waiting; many cases turn on that difference. The last test measures
 * processor time to show that finding and removing an event does not slow down with the number
 * that wait.
 */
#include "control/service_discovery/manager/sd_event_scheduler.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/manual_clock.h"

#include <gmock/gmock.h>
#include <time.h>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr std::int64_t start = 1000;

struct function_callback : sd_event_callback
{
    // The function has to be set before an event fires, as calling an empty one throws.
    void handle_event(std::shared_ptr<sd_cb_event_data> event) override { call(*event); }

    std::function<void(const sd_cb_event_data&)> call;
};

class event_scheduler : public testing::Test
{
protected:
    event_scheduler()
    {
        callback->call = [this](const sd_cb_event_data& event) {
            fired.push_back(csw::base::concat(event._eventName, '#', event._eventId, '@', clock.now().seconds - start));
            // Adds an event from within a callback, which the scheduler has to allow while it is
            // firing.
            if (event._eventName == "chain")
                add("link", 7);
        };
    }

    std::uint32_t add(const std::string& name, std::int64_t seconds_from_start)
    {
        const auto event = std::make_shared<sd_cb_event_data>();
        event->_eventName = name;
        event->_triggerTime = start + seconds_from_start;
        // Takes the callback held at this moment, so a test that resets it beforehand adds an
        // event without one.
        event->_callback = callback;
        return scheduler->addEvent(event);
    }

    manual_clock clock{start};
    capturing_log log{log_tag::ozu_sd};
    const std::shared_ptr<manual_loop> loop = manual_loop::create();
    std::shared_ptr<function_callback> callback = std::make_shared<function_callback>();
    std::unique_ptr<sd_event_scheduler> scheduler = std::make_unique<sd_event_scheduler>(loop);
    std::vector<std::string> fired; ///< "name#id@seconds"
};

TEST_F(event_scheduler, fires_in_the_order_of_time_and_lets_a_callback_add_the_next)
{
    EXPECT_EQ(add("late", 30), 1u);
    EXPECT_EQ(add("chain", 5), 2u);
    EXPECT_EQ(add("middle", 10), 3u);
    clock.advance(1min);
    // Ids count up from 1 in the order of adding, so link, added while chain fires, gets 4. Due at
    // 7, it still comes before middle at 10.
    EXPECT_THAT(fired, ElementsAre("chain#2@5", "link#4@7", "middle#3@10", "late#1@30"));
}

TEST_F(event_scheduler, puts_a_new_event_before_the_armed_one_of_the_same_time)
{
    // After b the order is b, a; adding c turns it into a, b, and adding d back into b, a. The
    // waiting c and d keep the order in which they were added.
    add("a", 5);
    add("b", 5);
    add("c", 9);
    add("d", 9);
    clock.advance(10s);
    // Each later addition has made a and b change places again.
    EXPECT_THAT(fired, ElementsAre("b#2@5", "a#1@5", "c#3@9", "d#4@9"));
}

TEST_F(event_scheduler, fires_an_overdue_event_after_100_ms_on_its_own_loop)
{
    add("past", -500);
    clock.advance(99ms);
    // Completes the 100 ms without running the loop, so the event is due but its callback has not
    // been called.
    clock.jump(1ms);
    EXPECT_THAT(fired, IsEmpty());

    // Once due, the event can no longer be found or removed, yet it still fires when the loop
    // runs.
    EXPECT_FALSE(scheduler->isThereEventScheduledWithGivenName("past"));
    EXPECT_FALSE(scheduler->removeEvent(1));
    loop->run();
    EXPECT_THAT(fired, ElementsAre("past#1@0"));
}

TEST_F(event_scheduler, removes_by_id_and_arms_the_next)
{
    const std::uint32_t armed = add("a", 1);
    const std::uint32_t waiting = add("b", 2);
    add("c", 3);
    EXPECT_TRUE(scheduler->removeEvent(waiting));
    EXPECT_TRUE(scheduler->removeEvent(armed));
    EXPECT_FALSE(scheduler->removeEvent(99));
    clock.advance(5s);
    EXPECT_THAT(fired, ElementsAre("c#3@3"));
}

TEST_F(event_scheduler, means_one_event_by_a_name_and_prefers_a_waiting_one)
{
    add("same", 3);
    add("same", 1);
    add("same", 2);
    // A value that no event has, to show that a failed lookup leaves the argument alone.
    std::uint64_t time = 77;
    EXPECT_FALSE(scheduler->getScheduleTimeForGivenEvent("other", time));
    EXPECT_EQ(time, 77u);

    sd_event_scheduler::event_ptr copy;
    ASSERT_TRUE(scheduler->getEventWithGivenName("same", copy));
    // Event 2, at second 1, is armed; 3 and 1 wait, for seconds 2 and 3. The name finds the
    // earlier of the waiting ones, and the copy comes without its callback.
    EXPECT_EQ(copy->_eventId, 3u);
    EXPECT_FALSE(copy->_callback);

    scheduler->removeEventFromEventScheduler("other");
    // Takes away event 3, the one just found, so the armed event 2 still fires at second 1.
    scheduler->removeEventFromEventScheduler("same");
    clock.advance(2s);
    EXPECT_TRUE(scheduler->getScheduleTimeForGivenEvent("same", time));
    EXPECT_EQ(time, start + 3u);
    // Event 1 is the last one left; with none waiting, the name now reaches the armed one.
    scheduler->removeEventFromEventScheduler("same");
    clock.advance(5s);
    EXPECT_THAT(fired, ElementsAre("same#2@1"));
}

TEST_F(event_scheduler, fires_nothing_that_was_cleared_nor_after_its_end)
{
    add("armed", 1);
    add("waiting", 2);
    // An id that belongs to no armed timer is logged and fires nothing.
    scheduler->handle_timer_event(987654);
    EXPECT_TRUE(log.contains("Triggered event is not the pending one."));
    scheduler->clearAllEvents();
    clock.advance(5s);

    // Clearing does not start the ids again: the next is 3.
    EXPECT_EQ(add("posted", 6), 3u);
    add("armed", 7);
    // The clock stands at second 6: "posted" is due but the loop has not run, and "armed" still
    // has a second to go. Destroying the scheduler has to silence both.
    clock.jump(1s);
    scheduler.reset();
    clock.advance(5s);
    EXPECT_THAT(fired, IsEmpty());
}

TEST_F(event_scheduler, drops_an_event_without_a_callback)
{
    callback.reset();
    add("mute", 1);
    clock.advance(1s);
    EXPECT_TRUE(log.contains("Callback pointer is NULL"));
}

} // namespace
} // namespace ozu::test

namespace ozu::test {
namespace {

TEST_F(event_scheduler, removes_an_event_found_by_its_time_and_arms_the_next)
{
    // An event with just an id and a time is enough to name the one to remove; both have to match.
    const auto event_of = [](std::uint32_t id, std::int64_t seconds_from_start) {
        auto event = std::make_shared<sd_cb_event_data>();
        event->_eventId = id;
        event->_triggerTime = start + seconds_from_start;
        return event;
    };
    const std::uint32_t armed = add("a", 1);
    const std::uint32_t waiting = add("b", 2);
    add("c", 2);
    EXPECT_FALSE(scheduler->removeEvent(*event_of(waiting, 3))) << "not at that time";
    // Another event waits for the same second, so the id has to decide between the two.
    EXPECT_TRUE(scheduler->removeEvent(*event_of(waiting, 2)));
    EXPECT_TRUE(scheduler->removeEvent(*event_of(armed, 1)));
    EXPECT_FALSE(scheduler->removeEvent(*event_of(99, 2)));
    clock.advance(5s);
    EXPECT_THAT(fired, ElementsAre("c#3@2"));
}

double thread_seconds()
{
    // Counts the processor time of this thread alone, so waiting and other threads do not distort
    // the measurement.
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

TEST_F(event_scheduler, finds_and_removes_a_waiting_event_by_name_or_id_without_a_walk_of_all_that_wait)
{
    // Each round asks for the last event by its name, removes it by its id and adds it again, as a renewed plan does.
    const auto seconds_of_rounds = [&](std::int64_t held) {
        for (std::int64_t n = 0; n < held; ++n)
            add("service", 100 + n);
        // Its time lies behind that of all the others, so a walk from the front would pass every
        // one of them.
        std::uint32_t last = add("clean-up", 100 + held);
        const double begun = thread_seconds();
        for (int round = 0; round < 500; ++round) {
            EXPECT_TRUE(scheduler->isThereEventScheduledWithGivenName("clean-up"));
            EXPECT_TRUE(scheduler->removeEvent(last));
            last = add("clean-up", 100 + held);
        }
        const double spent = thread_seconds() - begun;
        // Leaves the scheduler and the log empty, so the next measurement is not burdened by this
        // one.
        scheduler->clearAllEvents();
        log.clear();
        return spent;
    };
    const double few = seconds_of_rounds(16);
    // 1,024 times as many events may cost eight times as much plus 10 ms. A search whose cost
    // grows with the logarithm stays within that: 14 steps against 4 is 3.5 times.
    const double many = seconds_of_rounds(16'384);
    // A walk of the waiting events costs some thousand times as much with a thousand times the events.
    EXPECT_LT(many, 8 * few + 0.01) << few << " s among 16 events, " << many << " s among 16,384";
}

} // namespace
} // namespace ozu::test
