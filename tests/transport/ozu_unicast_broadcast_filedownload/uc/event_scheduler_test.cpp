#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/transport/ozu_unicast_broadcast_filedownload/uc/unicast_fixture.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_event_scheduler.h"

#include <gmock/gmock.h>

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
    std::vector<std::uint32_t> fired;
};

/// A scheduler on a hand-driven loop, whose coordinated time moves with the clock.
class EventScheduler : public ::testing::Test
{
protected:
    EventScheduler() { scheduler.setCoordinatedTimeService(time); }

    void pass(std::chrono::seconds span)
    {
        clock.advance(span);
        time->seconds += span.count();
    }

    manual_clock clock;
    const std::shared_ptr<manual_loop> loop = manual_loop::create();
    const std::shared_ptr<fixed_time> time = std::make_shared<fixed_time>();
    ozu_ucbc_event_scheduler scheduler{loop};
    const std::shared_ptr<recording_event> callback = std::make_shared<recording_event>();
};

TEST_F(EventScheduler, FiresEventsInTimeOrderEachOnce)
{
    scheduler.addNewEvent("unicast_request_retry", 1, 30, callback);
    scheduler.addNewEvent("unicast_request_retry", 2, 10, callback);
    scheduler.addNewEvent("unicast_request_retry", 3, 20, callback);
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
    built->event_trigger_time = time->seconds + 20;
    built->event_callback = callback;
    const auto id = scheduler.addEvent(built);
    EXPECT_EQ(id, 2U);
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
    time->seconds -= 3600;
    clock.advance(10s);
    loop->run();
    EXPECT_THAT(callback->fired, ElementsAre(1U, 2U));
    EXPECT_EQ(scheduler.pendingEvents(), 1U);
}

TEST(EventSchedulerWithoutTimers, AnEventWhoseTimerCannotBeArmedStillFiresOnce)
{
    auto loop = manual_loop::create();
    ozu_ucbc_event_scheduler scheduler(loop); // no timer manager: arming fails
    auto callback = std::make_shared<recording_event>();
    scheduler.addNewEvent("unicast_request_retry", 5, 10, callback);
    loop->run();
    loop->run();
    EXPECT_THAT(callback->fired, ElementsAre(5U));
}

} // namespace
} // namespace ozu::test
