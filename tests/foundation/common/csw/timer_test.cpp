#include "foundation/common/csw/io_service_single_threaded.h"
#include "foundation/common/csw/timer.h"
#include "foundation/vkosal/library.h"
#include "foundation/vkosal/time.h"
#include "foundation/vkosal/timer.h"
#include "tests/support/foundation/manual_clock.h"

#include <gmock/gmock.h>

#include <future>

using namespace csw::base;
using namespace std::chrono_literals;
using namespace ozu::test;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

struct timer_owner : testing::Test, timer_callback
{
    void handle_timer_event(timer_id id) override
    {
        on_expiry();
        fired.push_back(id);
    }

    timer_id schedule(timer& on, uint64_t seconds, uint64_t milliseconds = 0)
    {
        timer_id id = 0;
        EXPECT_TRUE(on.schedule(this, id, seconds, milliseconds));
        return id;
    }

    std::function<void()> on_expiry = [] {};
    std::vector<timer_id> fired;
};

struct timers : timer_owner
{
    manual_clock clock;
    std::optional<timer> subject{std::in_place};
};

TEST_F(timers, each_expiry_comes_once_at_its_time)
{
    const timer_id late = schedule(*subject, 2, 1500);
    const timer_id at_once = schedule(*subject, 0);
    schedule(*subject, UINT64_MAX, UINT64_MAX);
    EXPECT_EQ(at_once, late + 1);
    EXPECT_THAT(fired, IsEmpty());

    clock.advance(3499ms);
    EXPECT_THAT(fired, ElementsAre(at_once));
    clock.advance(1ms);
    EXPECT_THAT(fired, ElementsAre(at_once, late));
    clock.advance(24h);
    EXPECT_EQ(fired.size(), 2U);
    EXPECT_FALSE(subject->unschedule(late));
}

TEST_F(timers, an_expiry_on_its_way_is_dropped_once_unscheduled)
{
    const timer_id id = schedule(*subject, 0);
    clock.timer_loop()->run_one();
    ASSERT_EQ(clock.timer_loop()->pending(), 1U);
    EXPECT_TRUE(subject->unschedule(id));

    schedule(*subject, 1);
    schedule(*subject, 2);
    subject->unscheduleAllPendingTimers();
    clock.advance(0s);
    EXPECT_EQ(vkosal_timer_next_wait(), std::nullopt);
    EXPECT_THAT(fired, IsEmpty());
}

TEST_F(timers, nothing_follows_the_callback_that_destroyed_the_timer)
{
    on_expiry = [this] { subject.reset(); };
    const timer_id first = schedule(*subject, 1);
    schedule(*subject, 1);
    schedule(*subject, 5);
    clock.advance(1s);
    EXPECT_THAT(fired, ElementsAre(first));
    EXPECT_EQ(vkosal_timer_next_wait(), std::nullopt);
}

TEST_F(timers, setting_the_time_moves_no_expiry)
{
    for (const int64_t step : {3600, -3600}) {
        const timer_id id = schedule(*subject, 10);
        clock.advance(1s);
        vkosal_clock_set_network_time(clock.now().seconds + step, 0);
        clock.advance(8999ms);
        EXPECT_THAT(fired, IsEmpty());
        clock.advance(1ms);
        EXPECT_THAT(std::exchange(fired, {}), ElementsAre(id));
    }
}

TEST_F(timers, an_absolute_start_counts_from_the_adjusted_time)
{
    vkosal_clock_set_network_time(1000, 700'000'000);
    timer_id past = 0;
    timer_id future = 0;
    ASSERT_TRUE(subject->start(this, past, 999, 0));
    ASSERT_TRUE(subject->start(this, future, 1003, 200'000'000));
    clock.advance(0ms);
    EXPECT_THAT(fired, IsEmpty());
    clock.advance(2499ms);
    EXPECT_THAT(fired, ElementsAre(past));
    clock.advance(1ms);
    EXPECT_THAT(fired, ElementsAre(past, future));
}

TEST_F(timers, a_timer_of_an_earlier_manager_leaves_new_ones_alone)
{
    const timer_id old_id = schedule(*subject, 1);
    clock.advance(0s);
    timer_manager_create(clock.timer_loop());
    timer newer;
    const timer_id new_id = schedule(newer, 1);

    subject->unschedule(old_id);
    subject.reset();
    clock.advance(1s);
    EXPECT_THAT(fired, ElementsAre(new_id));
}

TEST_F(timers, scheduling_fails_without_a_manager)
{
    timer_manager_create(nullptr);
    timer_id id = 0;
    EXPECT_FALSE(subject->schedule(this, id, 1, 0));
}

using real_timers = timer_owner;

TEST_F(real_timers, call_back_on_the_managers_loop_and_destruction_waits_for_that)
{
    ASSERT_EQ(vkosal_lib_init(), 1);
    const auto loop = make_shared<io_service_single_threaded>();
    vkosal_thread_t loop_thread = 0;
    loop->post(make_runnable("identify", [&] { loop_thread = vkosal_thread_self(); }));
    loop->start();
    timer_manager_create(loop);

    std::promise<void> entered;
    std::promise<void> release;
    on_expiry = [&] {
        EXPECT_EQ(vkosal_thread_self(), loop_thread);
        entered.set_value();
        release.get_future().wait();
    };
    auto subject = std::make_unique<timer>();
    const auto start = std::chrono::steady_clock::now();
    const timer_id id = schedule(*subject, 0, 20);
    entered.get_future().wait();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);

    auto destruction = std::async(std::launch::async, [&] { subject.reset(); });
    EXPECT_EQ(destruction.wait_for(20ms), std::future_status::timeout);
    release.set_value();
    destruction.get();
    EXPECT_THAT(fired, ElementsAre(id));

    loop->stop();
    timer_manager_create(nullptr);
    vkosal_lib_deinit();
}

} // namespace
