/*
 * Offers the time of day, calendar conversion and time arithmetic. `vkosal_time_set` does not
 * touch the system clock; it stores an offset, which `vkosal_time_get_time_of_day` adds, and with
 * it the functions built on `adjusted_now`. `vkosal_time_now` leaves the offset out, so the
 * seconds counted since `vkosal_time_lib_init` are not moved by it. The shared state is three
 * atomics, with no lock around them.
 */
#include "foundation/vkosal/time.h"

#include "foundation/vkosal/error.h"

#include <atomic>
#include <ctime>

namespace {

constexpr int64_t microseconds_per_second = 1'000'000;
constexpr int64_t ticks_per_second = 32768;

std::atomic<bool> initialised{false};
std::atomic<int64_t> start_time{0};
std::atomic<int64_t> offset{0};

vkosal_timeval adjusted_now()
{
    vkosal_timeval now;
    vkosal_time_get_time_of_day(&now);
    return now;
}

vkosal_timezone zone_of(const std::tm& local)
{
    // A negative tm_isdst means unknown and counts as no daylight saving.
    return {local.tm_gmtoff, static_cast<uint16_t>(local.tm_isdst > 0)};
}

vkosal_tm* break_down(std::tm* (*convert)(const time_t*, std::tm*), time_t seconds, vkosal_tm* tm)
{
    if (tm == nullptr) {
        vkosal_set_errno(VKOSAL_EINVAL);
        return nullptr;
    }
    std::tm native{};
    // `tm` is left untouched when the conversion fails, as for a year that does not fit.
    if (convert(&seconds, &native) == nullptr) {
        return nullptr;
    }
    tm->second = native.tm_sec;
    tm->minute = native.tm_min;
    tm->hour = native.tm_hour;
    tm->day_of_month = native.tm_mday;
    // Months and years keep the C numbering: March 2024 is month 2 of year 124.
    tm->month = native.tm_mon;
    tm->year = native.tm_year;
    tm->day_of_week = native.tm_wday;
    tm->day_of_year = native.tm_yday;
    tm->daylight_saving = native.tm_isdst > 0;
    return tm;
}

} // namespace

int vkosal_time_set(int64_t seconds)
{
    // With the clock at 1000, setting 1600 stores 600. A later call replaces the offset rather
    // than adding to it, since `vkosal_time_now` ignores it.
    offset = seconds - vkosal_time_now();
    return 0;
}

int64_t vkosal_time_get(int64_t* seconds)
{
    const int64_t now = adjusted_now().seconds;
    if (seconds != nullptr) {
        *seconds = now;
    }
    return now;
}

int vkosal_time_get_time_of_day(vkosal_timeval* time, vkosal_timezone* zone)
{
    if (vkosal_clock_get_time(time) != 0) {
        return -1;
    }
    if (zone != nullptr) {
        const time_t seconds = time->seconds;
        std::tm local{};
        localtime_r(&seconds, &local);
        *zone = zone_of(local);
    }
    time->seconds += offset;
    return 0;
}

int vkosal_time_get_timespec(vkosal_timespec* time)
{
    if (time == nullptr) {
        return vkosal_fail(VKOSAL_EINVAL);
    }
    const vkosal_timeval now = adjusted_now();
    *time = {now.seconds, now.microseconds * 1000};
    return 0;
}

int vkosal_time_get_ticks(uint64_t* ticks)
{
    if (ticks == nullptr) {
        return vkosal_fail(VKOSAL_EINVAL);
    }
    // 2 s and 500,000 µs give 65536 + 16384 = 81920 ticks.
    const vkosal_timeval now = adjusted_now();
    *ticks = now.seconds * ticks_per_second + now.microseconds * ticks_per_second / microseconds_per_second;
    return 0;
}

int64_t vkosal_time_elapsed_ms(vkosal_timeval since)
{
    const vkosal_timeval now = adjusted_now();
    // Subtracting in microseconds spares a borrow: from 10 s 900,000 µs to 12 s 100,000 µs is
    // 1,200,000 µs, so 1200 ms.
    return ((now.seconds - since.seconds) * microseconds_per_second + now.microseconds - since.microseconds) / 1000;
}

int64_t vkosal_time_now()
{
    vkosal_timespec now;
    vkosal_clock_get_system_time(&now);
    return now.seconds;
}

int vkosal_time_get_elapsed_secs(int64_t* seconds)
{
    if (seconds == nullptr) {
        return vkosal_fail(VKOSAL_EINVAL);
    }
    *seconds = vkosal_time_now() - start_time;
    return 0;
}

vkosal_tm* vkosal_time_localtime(int64_t seconds, vkosal_tm* tm)
{
    return break_down(localtime_r, seconds, tm);
}

vkosal_tm* vkosal_time_gmtime(int64_t seconds, vkosal_tm* tm)
{
    return break_down(gmtime_r, seconds, tm);
}

int64_t vkosal_time_mktime(const vkosal_tm* tm, vkosal_timezone* zone)
{
    if (tm == nullptr) {
        return vkosal_fail(VKOSAL_EINVAL);
    }
    std::tm local{};
    local.tm_sec = tm->second;
    local.tm_min = tm->minute;
    local.tm_hour = tm->hour;
    local.tm_mday = tm->day_of_month;
    local.tm_mon = tm->month;
    local.tm_year = tm->year;
    local.tm_isdst = tm->daylight_saving;
    // Fills in the zone fields of `local` too, so `zone_of` has to come after it.
    const time_t seconds = std::mktime(&local);
    if (zone != nullptr) {
        *zone = zone_of(local);
    }
    return seconds;
}

vkosal_timeval vkosal_time_add(int64_t seconds1, int64_t microseconds1, int64_t seconds2, int64_t microseconds2)
{
    // Each microsecond part is expected to lie in 0 to 999,999, so one carry is enough: 1 s
    // 700,000 µs plus 2 s 600,000 µs give 4 s 300,000 µs.
    const int64_t microseconds = microseconds1 + microseconds2;
    const int64_t carry = microseconds >= microseconds_per_second ? 1 : 0;
    return {seconds1 + seconds2 + carry, microseconds - carry * microseconds_per_second};
}

int vkosal_time_lib_init()
{
    // Only the first call since the last deinit takes the start time.
    if (!initialised.exchange(true)) {
        start_time = vkosal_time_now();
    }
    return 1;
}

void vkosal_time_lib_deinit()
{
    initialised = false;
}
