/*
 * Feeds the OS layer's clocks from two atomics: the monotonic clock reads `uptime`, the system
 * clock `boot_time` plus `uptime`. Moving time on raises `uptime` and then fires the expired
 * timers, whose work runs when the manual loops are run.
 */
#include "tests/support/foundation/manual_clock.h"

#include "foundation/common/csw/timer.h"
#include "foundation/vkosal/time.h"
#include "foundation/vkosal/timer.h"

#include <algorithm>
#include <atomic>

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

namespace ozu::test {

namespace {

constexpr nanoseconds uptime_at_start = 1000s;

// Outside the object, since other threads may still read the clock while it is destroyed.
std::atomic<nanoseconds> uptime{0ns};
std::atomic<nanoseconds> boot_time{0ns};

bool read_system(vkosal_timespec& time)
{
    time = vkosal_timespec::from(boot_time.load() + uptime.load());
    return true;
}

bool read_monotonic(vkosal_timespec& time)
{
    time = vkosal_timespec::from(uptime);
    return true;
}

constexpr vkosal_clock_source manual_source{read_system, read_monotonic};

void pass(nanoseconds span)
{
    // A separate load and store, so only one thread at a time may move the clock. The new time is
    // set before the timers fire.
    uptime = uptime.load() + span;
    vkosal_timer_fire_expired();
}

/// Exact only while the clock stands still.
void clear_time_offset()
{
    vkosal_time_set(vkosal_time_now());
}

} // namespace

manual_clock::manual_clock(int64_t start)
{
    // Must come before `set_system_time`, which subtracts it: a start of 1,700,000,000 s gives a
    // `boot_time` of 1,699,999,000 s.
    uptime = uptime_at_start;
    set_system_time({start, 0});
    vkosal_clock_set_source(&manual_source);
    clear_time_offset();
    csw::base::timer_manager_create(_timer_loop);
}

manual_clock::~manual_clock()
{
    csw::base::timer_manager_create(nullptr);
    // Done before the source is handed back, while the clock still stands.
    clear_time_offset();
    vkosal_clock_set_source(nullptr);
}

void manual_clock::advance(nanoseconds span)
{
    manual_loop::run_all();
    while (span > 0ns) {
        // With 5 s to pass and a lone timer due in 2 s, the steps are 2 s and 3 s.
        const nanoseconds step = std::min(span, vkosal_timer_next_wait().value_or(span));
        span -= step;
        pass(step);
        manual_loop::run_all();
    }
}

void manual_clock::jump(nanoseconds span)
{
    _timer_loop->run();
    pass(span);
    _timer_loop->run();
}

void manual_clock::set_system_time(csw::base::time_spec time)
{
    boot_time = std::chrono::seconds(time.seconds) + nanoseconds(time.nanoseconds) - uptime.load();
}

csw::base::time_spec manual_clock::now() const
{
    csw::base::time_spec time;
    vkosal_time_get_timespec(&time);
    return time;
}

} // namespace ozu::test
