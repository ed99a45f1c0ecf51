#pragma once

#include "foundation/vkosal/types.h"

// The clock under every time function. It tells the system time until it is given the network time; from then on it
// tells that time, advanced by the monotonic clock, to the millisecond. Any thread may call. 0 is success, -1 failure.

/// On failure the earlier network time, if any, stays in force.
int vkosal_clock_set_network_time(uint64_t seconds, uint64_t nanoseconds);
int vkosal_clock_get_time(vkosal_timeval* time);

/// The system time, whatever the network says.
int vkosal_clock_get_system_time(vkosal_timespec* time);

/// The clock that nothing steps; spans and time-outs are measured on it.
int vkosal_time_get_monotonic(vkosal_timespec* time);

/// Where the layer reads the time from. Each function returns false when its clock cannot be read.
struct vkosal_clock_source
{
    bool (*read_system)(vkosal_timespec& time);
    bool (*read_monotonic)(vkosal_timespec& time);
};

/// Replaces the operating system's clocks, or with null returns to them, and forgets the network time.
/// `source` must live as long as the process.
void vkosal_clock_set_source(const vkosal_clock_source* source);
