#include "foundation/common/csw/timer.h"

#include "foundation/common/csw/time_value.h"
#include "foundation/common/csw/timer_manager.h"
#include "foundation/vkosal/debug.h"
#include "foundation/vkosal/time.h"

#include <cinttypes>

namespace csw::base {

timer::timer() : _gate(std::make_shared<gate>())
{
    if (const auto manager = timer_manager::current()) {
        _handle = timer_manager::next_handle();
        VKOSAL_PRINT(LOW, "new timer created! %d", _handle);
        manager->register_timer(_handle, {this, _gate});
    }
}

timer::~timer()
{
    VKOSAL_PRINT(LOW, "timer destructor called %d", _handle);
    _gate->close();

    const auto manager = timer_manager::current();
    const scope_lock lock(_mutex);
    VKOSAL_PRINT(LOW, "copying pending timers for %d", _handle);
    if (manager) {
        for (const timer_id id : _pending_ids) {
            manager->unschedule(_handle, id);
        }
        manager->unregister_timer(_handle);
    }
    VKOSAL_PRINT(LOW, "clearing pending timers for %d", _handle);
}

bool timer::schedule(timer_callback* callback, timer_id& id, uint64_t seconds, uint64_t milliseconds)
{
    VKOSAL_PRINT(LOW, "timer event scheduled for %d secs = %" PRIu64 ", msecs = %" PRIu64, _handle, seconds,
                 milliseconds);
    const auto manager = timer_manager::current();
    if (!manager) {
        VKOSAL_PRINT(LOW, "timer_manager is nil");
        return false;
    }
    const scope_lock lock(_mutex);
    id = timer_manager::next_timer_id();
    _pending_ids.insert(id);
    manager->schedule({_handle, callback, id, seconds, milliseconds});
    VKOSAL_PRINT(LOW, "timer event schedule DONE! %d", _handle);
    return true;
}

bool timer::start(timer_callback* callback, timer_id& id, uint32_t seconds, uint32_t nanoseconds)
{
    constexpr time_spec one_millisecond{0, 1'000'000};
    const time_spec target{seconds, nanoseconds};
    time_spec now;
    vkosal_time_get_timespec(&now);
    const time_spec remaining = target > now ? target - now : one_millisecond;
    VKOSAL_PRINT(LOW, "Timer started with duration %" PRId64 ":%" PRId64, remaining.seconds, remaining.nanoseconds);
    return schedule(callback, id, remaining.seconds, remaining.nanoseconds / one_millisecond.nanoseconds);
}

bool timer::unschedule(timer_id id)
{
    VKOSAL_PRINT(LOW, "timer unscheduled with id %" PRIu64 " for %d", id, _handle);
    const scope_lock lock(_mutex);
    if (!remove_pending_id(id)) {
        VKOSAL_PRINT(LOW, "did not find timer %" PRIu64 " in pending timer id set", id);
        return false;
    }
    const auto manager = timer_manager::current();
    if (!manager) {
        return false;
    }
    manager->unschedule(_handle, id);
    return true;
}

void timer::unscheduleAllPendingTimers()
{
    VKOSAL_PRINT(LOW, "unscheduleAllPendingTimers called ");
    const scope_lock lock(_mutex);
    while (!_pending_ids.empty()) {
        unschedule(*_pending_ids.begin());
    }
}

bool timer::remove_pending_id(timer_id id)
{
    const scope_lock lock(_mutex);
    return _pending_ids.erase(id) != 0;
}

} // namespace csw::base
