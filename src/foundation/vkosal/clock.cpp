#include "foundation/vkosal/clock.h"

#include "foundation/vkosal/debug.h"
#include "foundation/vkosal/error.h"

#include <cinttypes>
#include <ctime>
#include <limits>

using std::chrono::milliseconds;

namespace {

template <clockid_t Clock>
bool read_os_clock(vkosal_timespec& time)
{
    timespec native{};
    const bool read = clock_gettime(Clock, &native) == 0;
    time = {native.tv_sec, native.tv_nsec};
    return read;
}

constexpr vkosal_clock_source os_clocks{read_os_clock<CLOCK_REALTIME>, read_os_clock<CLOCK_MONOTONIC>};
std::atomic<const vkosal_clock_source*> clocks{&os_clocks};

/// How far the network time is ahead of the monotonic clock. One word, so that it is published whole.
constexpr milliseconds no_network_time = milliseconds::min();
std::atomic<milliseconds> network_lead{no_network_time};

bool read_ticks(milliseconds& ticks)
{
    vkosal_timespec now;
    if (vkosal_time_get_monotonic(&now) != 0) {
        VKOSAL_PRINT(ERROR, "Clock ticks are not received correctly while time request");
        return false;
    }
    ticks = now.to_milliseconds();
    return true;
}

int get_system_time(vkosal_timeval& time)
{
    vkosal_timespec now;
    if (vkosal_clock_get_system_time(&now) != 0) {
        return -1;
    }
    time = {now.seconds, now.microseconds()};
    VKOSAL_PRINT(LOW, "system time %" PRId64 " useconds %" PRId64 " ", time.seconds, time.microseconds);
    return 0;
}

int get_network_time(milliseconds lead, vkosal_timeval& time)
{
    milliseconds ticks;
    if (!read_ticks(ticks)) {
        return -1;
    }
    const int64_t now = (ticks + lead).count();
    time = {now / 1000, now % 1000 * 1000};
    VKOSAL_PRINT(LOW, "network time sec %" PRId64 "  useconds %" PRId64 " ", time.seconds, time.microseconds);
    return 0;
}

} // namespace

int vkosal_clock_set_network_time(uint64_t seconds, uint64_t nanoseconds)
{
    // The time comes from outside; beyond this the arithmetic on it would overflow.
    constexpr uint64_t latest = std::numeric_limits<int64_t>::max() / 1'000'000;
    if (seconds > latest) {
        return vkosal_fail(VKOSAL_EINVAL);
    }
    milliseconds ticks;
    if (!read_ticks(ticks)) {
        return -1;
    }
    network_lead = milliseconds(seconds * 1000 + nanoseconds / 1'000'000) - ticks;
    return 0;
}

int vkosal_clock_get_time(vkosal_timeval* time)
{
    if (time == nullptr) {
        return vkosal_fail(VKOSAL_EINVAL);
    }
    const milliseconds lead = network_lead;
    return lead == no_network_time ? get_system_time(*time) : get_network_time(lead, *time);
}

int vkosal_clock_get_system_time(vkosal_timespec* time)
{
    if (time == nullptr) {
        return vkosal_fail(VKOSAL_EINVAL);
    }
    return clocks.load()->read_system(*time) ? 0 : -1;
}

int vkosal_time_get_monotonic(vkosal_timespec* time)
{
    if (time == nullptr) {
        return vkosal_fail(VKOSAL_EINVAL);
    }
    return clocks.load()->read_monotonic(*time) ? 0 : -1;
}

void vkosal_clock_set_source(const vkosal_clock_source* source)
{
    network_lead = no_network_time;
    clocks = source != nullptr ? source : &os_clocks;
}
