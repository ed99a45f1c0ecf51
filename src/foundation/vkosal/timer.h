#pragma once

#include "foundation/vkosal/types.h"

#include <optional>

// OS timers. They run on the monotonic clock, so setting the time moves none of them. One thread, which lives from
// `vkosal_timer_lib_init` to `vkosal_timer_lib_deinit`, calls their functions. Unless told otherwise, functions
// return 0, or -1 with errno set; an id that is no longer in the table is no failure.

using vkosal_timer_t = uint64_t;

/// The only kind of notification: call a function on the timer thread.
constexpr uint64_t VKOSAL_TIMER_NOTIFY_CALL = 1;

struct vkosal_timer_notification
{
    uint64_t kind = VKOSAL_TIMER_NOTIFY_CALL;
    uint64_t value = 0; ///< carried, not used
    void (*function)(uint64_t argument) = nullptr;
    uint64_t argument = 0;
};

/// Both count in whole milliseconds.
struct vkosal_timer_value
{
    vkosal_timespec interval; ///< 0 for a timer that fires once
    vkosal_timespec value;
};

enum vkosal_timer_flags : int
{
    VKOSAL_TIMER_RELATIVE = 0,
    VKOSAL_TIMER_ABSOLUTE = 1 ///< the value is an adjusted time, turned into a delay when it is set
};

/// The new timer is disarmed. `clock` is not used.
int vkosal_timer_create(int clock, const vkosal_timer_notification* notification, vkosal_timer_t* id);
int vkosal_timer_delete(vkosal_timer_t id);

/// With a delay below one millisecond the timer is disarmed and its function called at once, on the calling thread.
int vkosal_timer_settime(vkosal_timer_t id, int flags, const vkosal_timer_value* value, vkosal_timer_value* old_value);

/// Gives the interval and the time left, which is 0 for a disarmed timer.
int vkosal_timer_gettime(vkosal_timer_t id, vkosal_timer_value* value);

/// The time left until the first armed timer expires; 0 when it is due.
std::optional<std::chrono::nanoseconds> vkosal_timer_next_wait();

/// One pass of the timer thread: calls the functions of all expired timers, in ascending id. Passes on other threads,
/// as a test's hand-driven clock makes them, wait for the one in progress, so that on return every timer that has
/// expired has been told.
void vkosal_timer_fire_expired();

void vkosal_timer_wakeupTimerThread();

/// Returns 1, or 0 on failure.
int vkosal_timer_lib_init();
void vkosal_timer_lib_deinit();
