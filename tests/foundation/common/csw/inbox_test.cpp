#include "foundation/common/csw/inbox.h"
#include "foundation/common/csw/io_service_single_threaded.h"
#include "foundation/common/csw/loop_timer.h"
#include "tests/support/foundation/manual_clock.h"

#include <gmock/gmock.h>

#include <future>
#include <limits>
#include <map>

using namespace csw::base;
using namespace std::chrono_literals;
using namespace ozu::test;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

using journal = std::vector<std::string>;

struct owner
{
    owner(shared_ptr<io_service> loop, journal& entries) : seen(entries), mail(this, std::move(loop)) {}

    void note(const std::string& text) { seen.push_back(text); }
    void note_both(std::string& text, std::unique_ptr<int> number) { note(text + std::to_string(*number)); }
    size_t tick() const noexcept { return seen.emplace_back("tick").size(); }

    journal& seen;
    loop_timer timer;
    inbox<owner> mail;
};

struct inbox_test : testing::Test
{
    manual_clock clock;
    shared_ptr<manual_loop> loop = manual_loop::create();
    journal seen;
    std::unique_ptr<owner> subject = std::make_unique<owner>(loop, seen);
};

TEST_F(inbox_test, runs_members_and_functions_later_with_the_arguments_as_they_were)
{
    char text[] = "first";
    subject->mail.post(&owner::note, text);
    subject->mail.post(&owner::note_both, text, std::make_unique<int>(2));
    subject->mail.post(&owner::tick);
    subject->mail.post_named("Last", [this, only = std::make_unique<int>()] { seen.emplace_back("last"); });
    text[0] = 'w';
    EXPECT_THAT(seen, IsEmpty());

    loop->run();
    EXPECT_THAT(seen, ElementsAre("first", "first2", "tick", "last"));
    EXPECT_EQ(subject->mail.prepare(&owner::tick)->name(), "ff_service_event");
}

TEST_F(inbox_test, drops_what_follows_the_work_that_destroyed_the_owner)
{
    subject->mail.post(&owner::note, "before");
    subject->mail.post([this] { subject.reset(); });
    subject->mail.post(&owner::note, "after");
    loop->run();
    EXPECT_THAT(seen, ElementsAre("before"));
}

TEST_F(inbox_test, a_callback_posts_and_outlives_owner_and_loop)
{
    const std::function<void(std::string)> callback = subject->mail.callback(&owner::note);
    callback("heard");
    EXPECT_THAT(seen, IsEmpty());
    loop->run();

    subject.reset();
    callback("owner gone");
    loop->run();
    loop.reset();
    callback("loop gone");
    EXPECT_THAT(seen, ElementsAre("heard"));
}

TEST_F(inbox_test, without_a_loop_nothing_runs)
{
    owner lonely(nullptr, seen);
    lonely.mail.post(&owner::tick);
    EXPECT_FALSE(lonely.timer.start(lonely.mail, 1s, &owner::tick));
    EXPECT_FALSE(lonely.timer.is_running());
    clock.advance(2s);
    EXPECT_THAT(seen, IsEmpty());
}

TEST_F(inbox_test, destroying_the_owner_waits_for_its_running_work)
{
    const auto threaded = make_shared<io_service_single_threaded>();
    threaded->start();
    subject = std::make_unique<owner>(threaded, seen);
    std::promise<void> entered;
    std::promise<void> release;
    subject->mail.post([&, self = subject.get()] {
        entered.set_value();
        release.get_future().wait();
        self->note("finished");
    });
    entered.get_future().wait();

    auto destruction = std::async(std::launch::async, [this] { subject.reset(); });
    EXPECT_EQ(destruction.wait_for(20ms), std::future_status::timeout);
    release.set_value();
    destruction.get();
    EXPECT_THAT(seen, ElementsAre("finished"));
    threaded->stop();
}

using loop_timer_test = inbox_test;

TEST_F(loop_timer_test, expires_once_on_the_owners_loop)
{
    ASSERT_TRUE(subject->timer.start(subject->mail, 2500ms, &owner::note, "due"));
    clock.advance(2499ms);
    clock.jump(1ms);
    EXPECT_THAT(seen, IsEmpty());
    EXPECT_TRUE(subject->timer.is_running());

    loop->run();
    EXPECT_THAT(seen, ElementsAre("due"));
    EXPECT_FALSE(subject->timer.is_running());
    EXPECT_FALSE(subject->timer.stop());
    clock.advance(1h);
    EXPECT_EQ(seen.size(), 1U);
}

TEST_F(loop_timer_test, an_expiry_already_posted_can_still_be_called_off)
{
    const std::function<void()> ways[] = {
        [&] { EXPECT_TRUE(subject->timer.stop()); },
        [&] { subject->timer.start(subject->mail, 1h, &owner::tick); },
        [&] { subject->timer = {}; },
        [&] { subject->mail.close(); },
        [&] { subject.reset(); },
    };
    for (const auto& call_off : ways) {
        subject = std::make_unique<owner>(loop, seen);
        subject->timer.start(subject->mail, 1s, &owner::tick);
        clock.jump(1s);
        ASSERT_EQ(loop->pending(), 1U);
        call_off();
        clock.advance(1min);
        EXPECT_THAT(seen, IsEmpty());
    }
}

TEST_F(loop_timer_test, work_that_restarts_the_timer_sees_each_due_time)
{
    std::vector<int64_t> times;
    std::function<void()> again = [&] {
        times.push_back(clock.now().seconds - manual_clock::default_start);
        subject->timer.start(subject->mail, 10s, again);
    };
    subject->timer.start(subject->mail, -5s, again);
    clock.advance(35s);
    EXPECT_THAT(times, ElementsAre(0, 10, 20, 30));
}

TEST_F(loop_timer_test, any_delay_is_counted_in_milliseconds_without_overflow)
{
    using namespace std::chrono;
    const std::pair<milliseconds, milliseconds> delays[] = {
        {loop_timer::in_milliseconds(seconds::max()), milliseconds::max()},
        {loop_timer::in_milliseconds(hours::max()), milliseconds::max()},
        {loop_timer::in_milliseconds(seconds(std::numeric_limits<std::int64_t>::max() / 1000 + 1)),
         milliseconds::max()},
        {loop_timer::in_milliseconds(seconds::min()), 0ms},
        {loop_timer::in_milliseconds(duration<double>(std::numeric_limits<double>::infinity())), milliseconds::max()},
        {loop_timer::in_milliseconds(duration<double>(std::numeric_limits<double>::quiet_NaN())), 0ms},
        {loop_timer::in_milliseconds(nanoseconds(1'999'999)), 1ms},
        {loop_timer::in_milliseconds(seconds(31'536'000)), 31'536'000'000ms},
    };
    for (const auto& [taken, expected] : delays)
        EXPECT_EQ(taken, expected);

    // Started with the longest delay, the timer waits, and is called off as any other.
    ASSERT_TRUE(subject->timer.start(subject->mail, seconds::max(), &owner::tick));
    clock.advance(1h);
    EXPECT_THAT(seen, IsEmpty());
    EXPECT_TRUE(subject->timer.is_running());
    EXPECT_TRUE(subject->timer.stop());
}

TEST_F(loop_timer_test, timers_in_a_container_may_be_moved_and_erase_themselves)
{
    std::map<int, loop_timer> timers;
    for (const int key : {3, 1, 2}) {
        loop_timer timer;
        timer.start(subject->mail, key * 1s, [&, key] {
            timers.erase(key);
            subject->note(std::to_string(key));
        });
        timers[key] = std::move(timer);
    }
    clock.advance(3s);
    EXPECT_THAT(seen, ElementsAre("1", "2", "3"));
    EXPECT_THAT(timers, IsEmpty());
}

} // namespace
