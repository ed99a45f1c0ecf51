#pragma once

#include "foundation/vkosal/clock.h"

// "Adjusted" time is the layer's clock plus the offset that `vkosal_time_set` leaves. Functions that return an int
// give 0, or -1 with errno set. Where the clock cannot be read and no failure is reported, it counts as 0.

struct vkosal_tm
{
    uint16_t second = 0;
    uint16_t minute = 0;
    uint16_t hour = 0;
    uint16_t day_of_month = 0;
    uint16_t month = 0; ///< from 0 to 11
    uint16_t year = 0;  ///< since 1900
    uint16_t day_of_week = 0;
    uint16_t day_of_year = 0;
    uint16_t daylight_saving = 0;
};

struct vkosal_timezone
{
    int64_t utc_offset = 0; ///< seconds east of UTC
    uint16_t daylight_saving = 0;
};

/// Sets the offset to the distance of `seconds` from the system time.
int vkosal_time_set(int64_t seconds);

/// Adjusted seconds since the epoch, also stored in `seconds` when that is given.
int64_t vkosal_time_get(int64_t* seconds = nullptr);
int vkosal_time_get_time_of_day(vkosal_timeval* time, vkosal_timezone* zone = nullptr);
int vkosal_time_get_timespec(vkosal_timespec* time);

/// Adjusted time in units of 1/32768 second.
int vkosal_time_get_ticks(uint64_t* ticks);
int64_t vkosal_time_elapsed_ms(vkosal_timeval since);

/// System time: neither the network time nor the offset counts.
int64_t vkosal_time_now();

/// System seconds since the time library was initialised.
int vkosal_time_get_elapsed_secs(int64_t* seconds);

/// Both return `tm`, or null on failure.
vkosal_tm* vkosal_time_localtime(int64_t seconds, vkosal_tm* tm);
vkosal_tm* vkosal_time_gmtime(int64_t seconds, vkosal_tm* tm);

/// Local time to seconds since the epoch; -1 on failure.
int64_t vkosal_time_mktime(const vkosal_tm* tm, vkosal_timezone* zone = nullptr);

vkosal_timeval vkosal_time_add(int64_t seconds1, int64_t microseconds1, int64_t seconds2, int64_t microseconds2);

int vkosal_time_lib_init();
void vkosal_time_lib_deinit();
