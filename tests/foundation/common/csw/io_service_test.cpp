#include "foundation/common/csw/duty_cycle.h"
#include "foundation/common/csw/io_service_single_threaded.h"
#include "foundation/common/csw/service_event.h"
#include "foundation/vkosal/error.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/wait_until.h"

#include <gmock/gmock.h>

#include <future>
#include <numeric>
#include <thread>
#include <utility>

using namespace csw::base;
using namespace std::chrono_literals;
using namespace ozu::test;
using std::chrono::steady_clock;
using testing::ElementsAre;

namespace {

struct event_loop : testing::Test
{
    template <class Work>
    void post(Work work)
    {
        loop->post(make_runnable("test unit", std::move(work)));
    }

    /// Waits for everything posted so far.
    void drain()
    {
        const auto done = make_shared<std::promise<void>>();
        post([done] { done->set_value(); });
        done->get_future().wait();
    }

    shared_ptr<io_service> loop = make_shared<io_service_single_threaded>();
};

TEST_F(event_loop, runs_the_work_of_several_threads_once_and_in_order_on_its_own)
{
    constexpr int count = 2000;
    std::vector<int> seen[3];
    std::set<std::thread::id> runners;
    std::vector<std::thread> posters;
    for (auto& list : seen) {
        posters.emplace_back([&] {
            for (int i = 0; i < count; ++i) {
                post([&, i] {
                    list.push_back(i);
                    runners.insert(std::this_thread::get_id());
                });
            }
        });
    }
    ASSERT_EQ(loop->start(), 0U);
    for (auto& poster : posters) {
        poster.join();
    }
    drain();

    std::vector<int> expected(count);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_THAT(seen, testing::Each(expected));
    EXPECT_THAT(runners, ElementsAre(testing::Ne(std::this_thread::get_id())));
}

TEST_F(event_loop, stop_lets_the_running_unit_finish_and_drops_the_rest)
{
    std::promise<void> entered;
    std::vector<int> ran;
    // What a unit that never runs holds goes with the stop, not later with the loop.
    auto held = make_shared<int>();
    const std::weak_ptr<int> dropped = held;
    post([&] {
        // Behind the units of this batch, waiting for the next.
        post([&, kept = std::exchange(held, nullptr)] { ran.push_back(3); });
        entered.set_value();
        // Once the loop is stopping it keeps nothing that is posted.
        EXPECT_TRUE(wait_until([&] {
            const auto probe = make_runnable("probe", [] {});
            loop->post(probe);
            return probe.use_count() == 1;
        }));
        ran.push_back(1);
    });
    post([&] { ran.push_back(2); });
    loop->start();
    entered.get_future().wait();
    EXPECT_FALSE(loop->is_stopped());

    EXPECT_EQ(loop->stop(), 0U);
    EXPECT_TRUE(loop->is_stopped());
    EXPECT_THAT(ran, ElementsAre(1));
    EXPECT_TRUE(dropped.expired()) << "a unit that the stop dropped is kept until the loop goes";
    EXPECT_EQ(loop->stop(), VKOSAL_EINVAL);
}

TEST_F(event_loop, can_be_stopped_at_once_after_start_or_even_before)
{
    for (int i = 0; i < 100; ++i) {
        io_service_single_threaded brief;
        ASSERT_EQ(brief.start(), 0U);
        ASSERT_EQ(brief.stop(), 0U);
    }
    auto held = make_shared<int>();
    const std::weak_ptr<int> dropped = held;
    post([kept = std::move(held)] { ADD_FAILURE(); });
    loop->stop();
    EXPECT_TRUE(dropped.expired()) << "what waited on a loop that never ran outlives its stop";
    EXPECT_FALSE(loop->is_stopped());
    loop->start();
    EXPECT_TRUE(loop->is_stopped());
}

TEST_F(event_loop, a_unit_may_stop_and_destroy_its_own_loop)
{
    std::atomic<uint32_t> result{0};
    auto alive = make_shared<int>();
    const std::weak_ptr<int> unit = alive;
    io_service& started = *loop;
    post([&, kept = std::move(alive)] {
        const uint32_t stopped = loop->stop();
        loop.reset();
        result = stopped;
    });
    post([] { ADD_FAILURE(); });
    started.start();
    ASSERT_TRUE(wait_until([&] { return result != 0 && unit.expired(); }));
    EXPECT_EQ(result, VKOSAL_EDEADLK);
}

TEST_F(event_loop, reports_slow_and_throwing_units_and_goes_on)
{
    const capturing_log log;
    loop->set_duty_cycle(1, 0);
    post([] { throw std::runtime_error("bad input"); });
    post([] { std::this_thread::sleep_for(22ms); });
    loop->start();
    drain();
    EXPECT_TRUE(log.contains("test unit ended with an exception: bad input"));
    EXPECT_TRUE(log.contains("test unit took more than error_thresh-hold. "));
    loop->stop();
}

TEST_F(event_loop, sleeps_when_its_duty_is_spent)
{
    loop->set_duty_cycle(1, 500);
    post([] { std::this_thread::sleep_for(1ms); });
    const auto start = steady_clock::now();
    loop->start();
    drain();
    EXPECT_GE(steady_clock::now() - start, 501ms);
}

TEST_F(event_loop, a_service_event_carries_a_copy_of_its_argument)
{
    struct component
    {
        void handle(const std::string& text) { heard += text; }
        std::string heard;
    } owner;
    using event = ozu::service_event<component, std::string>;

    std::string text = "posted";
    post_handler(loop, make_shared<event>(&owner, &component::handle, text));
    text = "changed";
    const auto withdrawn = make_shared<event>(&owner, &component::handle, text);
    withdrawn->invalidate();
    post_handler(loop, withdrawn);
    loop->start();
    drain();
    EXPECT_EQ(owner.heard, "posted");
}

/// The times, in milliseconds, at which a steady stream of 10 ms units would start.
std::vector<int64_t> starts_under(duty_cycle cycle)
{
    std::vector<int64_t> starts;
    steady_clock::time_point now;
    while (starts.size() < 7) {
        now += cycle.sleep_before_unit(now);
        starts.push_back(now.time_since_epoch() / 1ms);
        now += 10ms;
        cycle.charge(10ms);
    }
    return starts;
}

TEST(duty_cycle, throttles_a_steady_load)
{
    const auto by_default = ElementsAre(0, 10, 20, 120, 130, 140, 240);
    EXPECT_THAT(starts_under({}), by_default);
    EXPECT_THAT(starts_under({600, 400}), by_default);
    EXPECT_THAT(starts_under({2, UINT64_MAX}), by_default);
    EXPECT_THAT(starts_under({50, 949}), ElementsAre(0, 10, 20, 30, 40, 999, 1009));
    EXPECT_THAT(starts_under({15, 0}), ElementsAre(0, 10, 20, 30, 40, 50, 60));
    EXPECT_THAT(starts_under({0, 20}), ElementsAre(0, 30, 60, 90, 120, 150, 180));
}

TEST(duty_cycle, an_idle_spell_renews_the_budget)
{
    duty_cycle cycle;
    const steady_clock::time_point start;
    cycle.sleep_before_unit(start);
    cycle.charge(100ms);
    EXPECT_EQ(cycle.sleep_before_unit(start + 120ms), 0ms);
    EXPECT_EQ(cycle.error_threshold(), 50ms);
}

TEST(thread, runs_its_handler_and_passes_signals_to_it)
{
    vkosal_signals received = 0;
    thread worker(make_runnable("waiter", [&] { received = thread::wait_signals(0x6); }));
    EXPECT_EQ(worker.join(), VKOSAL_EINVAL);
    EXPECT_EQ(worker.set_priority(2), 0U);
    ASSERT_EQ(worker.start(), 0U);
    worker.signal(0x2);
    EXPECT_EQ(worker.join(), 0U);
    EXPECT_EQ(received, 0x2U);
}

} // namespace
