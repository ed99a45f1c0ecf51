/*
 * Drives the clock, calendar and timer functions with a manual_clock that is set and moved by
 * hand, so that exact results can be compared without waiting. The os_timer fixture arms timers
 * whose callback notes its argument in the shared list fired, and its destructor deletes the
 * timers and empties the list for the next test. The last two tests start the library instead and
 * let its timer thread fire in real time, so they pass results through atomics.
 */
#include "foundation/vkosal/library.h"
#include "foundation/vkosal/time.h"
#include "foundation/vkosal/timer.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/wait_until.h"

#include <gmock/gmock.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

using namespace std::chrono_literals;
using namespace ozu::test;
using testing::ElementsAre;

namespace {

TEST(clock, tells_system_time_until_network_time_runs_on_the_monotonic_clock)
{
    manual_clock clock(5000);
    EXPECT_EQ(vkosal_time_get(), 5000);

    // Network time starts at 1000.5 s and follows the monotonic clock: 2.25 s later it is 1002.75,
    // although the system time has been set to 77 meanwhile.
    vkosal_clock_set_network_time(1000, 500'000'000);
    clock.advance(2250ms);
    clock.set_system_time({77, 0});
    EXPECT_EQ(clock.now(), (vkosal_timespec{1002, 750'000'000}));
    EXPECT_EQ(vkosal_time_now(), 77);

    EXPECT_EQ(vkosal_clock_set_network_time(UINT64_MAX, 0), -1);
    EXPECT_EQ(vkosal_time_get(), 1002);
}

TEST(clock, truncates_each_part_of_network_time_to_milliseconds)
{
    manual_clock clock;
    // Both parts are cut to 999 ms before they are added, giving 1001.998. Cutting only the sum
    // would give 1001.999.
    vkosal_clock_set_network_time(1000, 999'999'999);
    clock.advance(999'999'999ns);
    EXPECT_EQ(clock.now(), (vkosal_timespec{1001, 998'000'000}));
}

TEST(clock, reports_a_source_that_cannot_be_read)
{
    static constexpr vkosal_clock_source broken{[](vkosal_timespec&) { return false; },
                                                [](vkosal_timespec&) { return false; }};
    // Declared before the broken source is set, so that its destructor runs after the last check
    // and later tests do not inherit that source.
    const manual_clock restores_the_source;
    vkosal_clock_set_source(&broken);
    vkosal_timeval time;
    EXPECT_EQ(vkosal_clock_set_network_time(1, 0), -1);
    EXPECT_EQ(vkosal_time_get_time_of_day(&time), -1);
}

TEST(time, adjusted_functions_add_the_offset)
{
    manual_clock clock(5000);
    vkosal_time_lib_deinit();
    vkosal_time_lib_init();
    // With the system time at 5000 this makes an offset of -4900, so 2.5 s later the adjusted time
    // is 102.5. The elapsed count ignores the offset and starts at the init above.
    vkosal_time_set(100);
    clock.advance(2500ms);

    uint64_t ticks = 0;
    int64_t elapsed = 0;
    vkosal_time_get_ticks(&ticks);
    vkosal_time_get_elapsed_secs(&elapsed);
    EXPECT_EQ(vkosal_time_get(), 102);
    EXPECT_EQ(ticks, 102U * 32768 + 16384);
    EXPECT_EQ(vkosal_time_elapsed_ms({100, 750'000}), 1750);
    EXPECT_EQ(elapsed, 2);
}

TEST(time, breaks_down_and_rebuilds_calendar_time)
{
    constexpr int64_t leap_day_noon = 1'709'208'000; // 2024-02-29T12:00:00Z, a Thursday
    // POSIX reverses the sign: EET-2 lies two hours east of UTC, hence hour 14 and the offset of
    // 7200 s.
    setenv("TZ", "EET-2", 1);
    tzset();

    vkosal_tm tm;
    ASSERT_EQ(vkosal_time_gmtime(leap_day_noon, &tm), &tm);
    // Years count from 1900, and months, weekdays (from Sunday) and days of the year from 0:
    // January's 31 days and 28 of February make 59.
    EXPECT_THAT((std::vector{tm.year, tm.month, tm.day_of_month, tm.hour, tm.day_of_week, tm.day_of_year}),
                ElementsAre(124, 1, 29, 12, 4, 59));

    vkosal_timezone zone;
    ASSERT_EQ(vkosal_time_localtime(leap_day_noon, &tm), &tm);
    EXPECT_EQ(tm.hour, 14);
    EXPECT_EQ(vkosal_time_mktime(&tm, &zone), leap_day_noon);
    EXPECT_EQ(zone.utc_offset, 7200);
    EXPECT_EQ(vkosal_time_gmtime(INT64_MAX, &tm), nullptr);
    unsetenv("TZ");
    tzset();
}

TEST(time, sums_and_differences_carry)
{
    // The nanoseconds add up to exactly one second, which must be carried and leave 0.
    EXPECT_EQ((vkosal_timespec{1, 600'000'000} + vkosal_timespec{2, 400'000'000}), (vkosal_timespec{4, 0}));
    EXPECT_EQ((vkosal_timespec{3, 100} - vkosal_timespec{1, 200}), (vkosal_timespec{1, 999'999'900}));
    const vkosal_timeval sum = vkosal_time_add(1, 999'999, 2, 2);
    EXPECT_EQ(std::pair(sum.seconds, sum.microseconds), std::pair(int64_t{4}, int64_t{1}));
}

struct os_timer : testing::Test
{
    ~os_timer() override
    {
        for (const vkosal_timer_t id : created) {
            vkosal_timer_delete(id);
        }
        fired.clear();
    }

    // In value the interval comes first and the time to expiry second, so {{}, {3, 0}} fires once
    // after 3 s.
    vkosal_timer_t arm(uint64_t argument, vkosal_timer_value value, int flags = VKOSAL_TIMER_RELATIVE)
    {
        const vkosal_timer_notification notification{1, 0, function, argument};
        vkosal_timer_t& id = created.emplace_back();
        EXPECT_EQ(vkosal_timer_create(0, &notification, &id), 0);
        EXPECT_EQ(vkosal_timer_settime(id, flags, &value, nullptr), 0);
        return id;
    }

    // Static because the callback is a plain function pointer, whose lambda cannot capture the
    // fixture.
    static inline std::vector<uint64_t> fired;
    void (*function)(uint64_t) = [](uint64_t argument) { fired.push_back(argument); };
    std::vector<vkosal_timer_t> created;
};

TEST_F(os_timer, those_found_together_fire_in_order_of_id)
{
    manual_clock clock;
    arm(1, {{}, {3, 0}});
    arm(2, {{}, {1, 0}});
    vkosal_timer_delete(arm(3, {{}, {1, 0}}));
    arm(4, {{}, {0, 999'999}});
    // Added to the current time, this must not overflow into the past and fire at once.
    arm(5, {{}, {INT64_MAX, 0}});
    EXPECT_THAT(fired, ElementsAre(4));
    // One jump passes both expiries, so timer 1, due at 3 s, comes before timer 2, due at 1 s.
    clock.jump(5s);
    EXPECT_THAT(fired, ElementsAre(4, 1, 2));
}

TEST_F(os_timer, a_wake_costs_the_same_however_many_timers_wait)
{
    // The time of a thousand looks at the next expiry and passes that find nothing due, with a few timers armed for
    // an hour on and with sixteen times as many: linear in the timers, it would be sixteen times as long.
    manual_clock clock;
    const auto thousand_wakes = [&](std::size_t timers) {
        // Tops up the timers of earlier calls, so the last call adds 15,360 to the 1,024 already
        // armed.
        for (std::size_t n = created.size(); n < timers; ++n)
            arm(n, {{}, {3600, static_cast<int64_t>(n)}});
        const auto processor = [] {
            timespec now{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
            return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
        };
        const auto start = processor();
        for (int wake = 0; wake < 1000; ++wake) {
            EXPECT_TRUE(vkosal_timer_next_wait().has_value());
            vkosal_timer_fire_expired();
        }
        return processor() - start;
    };
    thousand_wakes(1024); // the allocator's and the caches' first use is not the cost of a wake
    const auto few = thousand_wakes(1024);
    const auto many = thousand_wakes(16384);
    EXPECT_LT(many, 4 * few + 20ms) << "1,024 timers: " << few.count() << " ns, 16,384: " << many.count() << " ns";
    EXPECT_TRUE(fired.empty());
}

TEST_F(os_timer, an_absolute_timer_with_an_interval_repeats)
{
    manual_clock clock(100);
    const vkosal_timer_t id = arm(1, {{2, 0}, {110, 0}}, VKOSAL_TIMER_ABSOLUTE);
    // From 100 to 114.5 the timer fires at 110, 112 and 114. The next expiry is 116, which leaves
    // 1.5 s.
    clock.advance(14500ms);
    EXPECT_EQ(fired.size(), 3U);

    vkosal_timer_value left;
    ASSERT_EQ(vkosal_timer_gettime(id, &left), 0);
    EXPECT_EQ(left.value, (vkosal_timespec{1, 500'000'000}));
}

TEST_F(os_timer, refuses_bad_arguments)
{
    const vkosal_timer_notification other_kind{2, 0, function, 0};
    vkosal_timer_t id = 0;
    EXPECT_EQ(vkosal_timer_create(0, &other_kind, &id), -1);
    EXPECT_EQ(vkosal_timer_delete(0), -1);
    EXPECT_EQ(vkosal_timer_settime(1, 0, nullptr, nullptr), -1);
}

TEST_F(os_timer, the_timer_thread_works_again_after_a_restart)
{
    static std::atomic<uint64_t> last{0};
    function = [](uint64_t argument) { last = argument; };
    for (const uint64_t round : {1, 2}) {
        ASSERT_EQ(vkosal_lib_init(), 1);
        ASSERT_EQ(vkosal_lib_init(), 1);
        // With this one armed first, the thread has to notice that a nearer expiry is added
        // afterwards.
        arm(0, {{}, {3600, 0}});
        arm(round, {{}, {0, 2'000'000}});
        EXPECT_TRUE(wait_until([&] { return last == round; }));
        vkosal_lib_deinit();
    }
}

TEST_F(os_timer, a_pass_by_hand_returns_once_the_timer_thread_has_told_what_it_took)
{
    static std::atomic<bool> taken;
    static std::atomic<bool> released;
    static std::atomic<bool> told;
    taken = released = told = false;
    function = [](uint64_t) {
        taken = true;
        while (!released) {
            std::this_thread::yield();
        }
        told = true;
    };
    ASSERT_EQ(vkosal_lib_init(), 1);
    arm(1, {{}, {0, 1'000'000}});
    // The pass below must start while the callback is running, or there would be nothing to wait
    // for. Since told is set only after the release, finding it true shows that the pass waited.
    EXPECT_TRUE(wait_until([] { return taken.load(); }));
    // The timer thread holds the timer; it lets go later than a pass that did not wait for it would return.
    std::thread releaser([] {
        std::this_thread::sleep_for(100ms);
        released = true;
    });
    vkosal_timer_fire_expired();
    EXPECT_TRUE(told);
    releaser.join();
    vkosal_lib_deinit();
}

} // namespace
