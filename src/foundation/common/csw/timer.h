#pragma once

#include "foundation/common/csw/io_service.h"
#include "foundation/common/csw/mutex.h"

#include <set>

namespace csw::base {

class gate;

/// Names one scheduled expiry. Ids count from 1 and are never reused.
using timer_id = uint64_t;

/// What a `timer` calls when one of its expiries is due. The timer does not own it.
class timer_callback
{
public:
    virtual ~timer_callback() = default;

    /// Runs on the timer manager's loop, not the owner's, and delays every other timer while it does.
    virtual void handle_timer_event(timer_id id) = 0;
};

/// Any number of one-shot expiries, delivered on the timer manager's loop; for one that arrives on the owner's own
/// loop, see `loop_timer`. Any thread may call. A timer works only with the manager that existed when it was built.
///
/// Lock order: a timer's mutex, then the manager's. Neither is held during a callback.
class timer
{
public:
    timer();
    timer(const timer&) = delete;
    timer& operator=(const timer&) = delete;

    /// Unschedules what is pending, and waits for a callback that is running on another thread: the caller must hold
    /// no lock that the callback takes. A callback may destroy its own timer.
    ~timer();

    /// Calls `callback`, which must outlive the timer, once after the delay. Setting the time does not move the
    /// expiry. False, with `id` unchanged, when there is no timer manager.
    bool schedule(timer_callback* callback, timer_id& id, uint64_t seconds, uint64_t milliseconds);

    /// As `schedule`, for a point in adjusted time. One that has passed expires after a millisecond.
    bool start(timer_callback* callback, timer_id& id, uint32_t seconds, uint32_t nanoseconds);

    /// True when the id was pending: its callback will not be called.
    bool unschedule(timer_id id);
    void unscheduleAllPendingTimers();

    /// Forgets the id without telling the manager; true if it was pending.
    bool remove_pending_id(timer_id id);

private:
    mutex _mutex;
    std::set<timer_id> _pending_ids;
    uint32_t _handle = 0; ///< 0 when there was no manager to register with
    const shared_ptr<gate> _gate;
};

/// Makes the process-wide timer manager, in place of any earlier one. With an empty `loop` there is none.
void timer_manager_create(shared_ptr<io_service> loop);

/// Once the manager's loop has stopped: takes back the OS timers of the expiries that it would have delivered, and
/// leaves the manager in place, as timers still unregister from it.
void timer_manager_shutdown();

} // namespace csw::base
