#include "foundation/common/csw/timer_manager.h"

#include "foundation/vkosal/debug.h"

#include <algorithm>
#include <cinttypes>
#include <limits>
#include <utility>

namespace csw::base {

namespace {

/// Never destroyed: static timers unregister while the process exits.
shared_ptr<timer_manager>* installed_manager()
{
    static auto* const instance = new shared_ptr<timer_manager>;
    return instance;
}

vkosal_timespec delay_of(const timer_manager::request& wanted)
{
    constexpr uint64_t most_seconds = std::numeric_limits<int64_t>::max() / 2;
    return {static_cast<int64_t>(std::min(wanted.seconds, most_seconds) + wanted.milliseconds / 1000),
            static_cast<int64_t>(wanted.milliseconds % 1000 * 1'000'000)};
}

} // namespace

void timer_manager_create(shared_ptr<io_service> loop)
{
    std::atomic_store(installed_manager(), loop ? std::make_shared<timer_manager>(std::move(loop)) : nullptr);
}

void timer_manager_shutdown()
{
    if (const auto manager = timer_manager::current()) {
        manager->disarm_all();
    }
}

timer_manager::~timer_manager()
{
    disarm_all();
}

void timer_manager::disarm_all()
{
    for (const auto& [id, expiry] : std::exchange(_callbacks, {})) {
        vkosal_timer_delete(expiry.os_timer);
    }
}

shared_ptr<timer_manager> timer_manager::current()
{
    return std::atomic_load(installed_manager());
}

uint32_t timer_manager::next_handle()
{
    static std::atomic<uint32_t> next{1};
    return next++;
}

timer_id timer_manager::next_timer_id()
{
    static std::atomic<timer_id> next{1};
    return next++;
}

void timer_manager::register_timer(uint32_t handle, registration entry)
{
    const scope_lock lock(_mutex);
    if (!_timers.emplace(handle, std::move(entry)).second) {
        VKOSAL_PRINT(ERROR, "timer already exists for handle %d!", handle);
    }
}

void timer_manager::unregister_timer(uint32_t handle)
{
    const scope_lock lock(_mutex);
    if (find_timer(handle)) {
        _timers.erase(handle);
    }
}

std::optional<timer_manager::registration> timer_manager::find_timer(uint32_t handle)
{
    const scope_lock lock(_mutex);
    const auto found = _timers.find(handle);
    if (found == _timers.end()) {
        VKOSAL_PRINT(ERROR, "timer does not exist for handle %d!", handle);
        return std::nullopt;
    }
    return found->second;
}

/// The manager is kept alive while the work runs, and work for one that was replaced is dropped.
template <class Work>
void timer_manager::post(const char* name, Work work)
{
    _loop->post(make_runnable(name, [weak = weak_from_this(), work] {
        if (const auto manager = weak.lock()) {
            work();
        }
    }));
}

void timer_manager::schedule(const request& wanted)
{
    post("TimerScheduleRunnable", [this, wanted] { handle_schedule(wanted); });
}

void timer_manager::unschedule(uint32_t handle, timer_id id)
{
    post("TimerUnscheduleRunnable", [this, handle, id] { handle_unschedule(handle, id); });
}

void timer_manager::on_expiry(timer_id id)
{
    if (const auto manager = current()) {
        manager->post("TimerCallbackRunnable", [self = manager.get(), id] { self->handle_expiry(id); });
    }
}

void timer_manager::handle_schedule(const request& wanted)
{
    VKOSAL_PRINT(LOW, "timer event scheduled with handle %d, timer_id %" PRIu64 " secs = %" PRIu64 ", msecs = %" PRIu64,
                 wanted.handle, wanted.id, wanted.seconds, wanted.milliseconds);
    if (!may_arm(wanted)) {
        VKOSAL_PRINT(LOW,
                     "timer event schedule ignored with handle %d, timer_id %" PRIu64 " secs = %" PRIu64
                     ", msecs = %" PRIu64,
                     wanted.handle, wanted.id, wanted.seconds, wanted.milliseconds);
        return;
    }
    arm(wanted);
    VKOSAL_PRINT(LOW, "timer event schedule DONE! %d", wanted.handle);
}

bool timer_manager::may_arm(const request& wanted)
{
    if (_callbacks.count(wanted.id) != 0) {
        VKOSAL_PRINT(LOW, "timer id %" PRIu64 " already exists in the callback map with handle %d", wanted.id,
                     wanted.handle);
        return false;
    }
    if (!find_timer(wanted.handle)) {
        VKOSAL_PRINT(LOW,
                     "did not find handle %d! schedule ignored with timer_id %" PRIu64 " secs = %" PRIu64
                     ", msecs = %" PRIu64,
                     wanted.handle, wanted.id, wanted.seconds, wanted.milliseconds);
        return false;
    }
    return true;
}

void timer_manager::arm(const request& wanted)
{
    const vkosal_timer_notification notification{VKOSAL_TIMER_NOTIFY_CALL, 0, on_expiry, wanted.id};
    vkosal_timer_t os_timer = 0;
    if (vkosal_timer_create(0, &notification, &os_timer) != 0) {
        VKOSAL_PRINT(LOW, "FAILED TO CREATE TIMER ");
        return;
    }
    VKOSAL_PRINT(LOW, "timer event inserted in map for handle %d with timer_id %" PRIu64, wanted.handle, wanted.id);
    _callbacks[wanted.id] = {wanted.callback, wanted.handle, os_timer};

    if (wanted.milliseconds >= 1000) {
        VKOSAL_PRINT(ERROR, " Fatal error : numMsec should not be greater than or equal to 1000");
    }
    const vkosal_timer_value once{{}, delay_of(wanted)};
    if (vkosal_timer_settime(os_timer, VKOSAL_TIMER_RELATIVE, &once, nullptr) != 0) {
        VKOSAL_PRINT(LOW, "timer event settime %" PRIu64, os_timer);
        return;
    }
    VKOSAL_PRINT(LOW, "timer event settime timer_id %" PRIu64 ", timer value %" PRIu64 ", numseconds %" PRIu64 " ",
                 os_timer, wanted.seconds, wanted.seconds);
}

void timer_manager::handle_unschedule(uint32_t handle, timer_id id)
{
    VKOSAL_PRINT(LOW, "timer unscheduled with id %" PRIu64 " for %d", id, handle);
    disarm(id);
}

void timer_manager::handle_expiry(timer_id id)
{
    VKOSAL_PRINT(LOW, "timer event Called back for timer_id %" PRIu64, id);
    const auto expiry = disarm(id);
    if (!expiry) {
        VKOSAL_PRINT(LOW, "timer event ignored for timer_id %" PRIu64, id);
        return;
    }
    const auto owner = find_timer(expiry->handle);
    const auto deliver = [&] {
        if (owner->instance->remove_pending_id(id)) {
            expiry->callback->handle_timer_event(id);
        } else {
            VKOSAL_PRINT(LOW, "ignoring callback for timer %d", expiry->handle);
        }
    };
    if (!owner || !owner->entrance->pass(deliver)) {
        VKOSAL_PRINT(LOW, "ignoring callback for timer %d timer object not found", expiry->handle);
    }
}

std::optional<timer_manager::armed_expiry> timer_manager::disarm(timer_id id)
{
    const auto entry = _callbacks.extract(id);
    if (!entry) {
        return std::nullopt;
    }
    vkosal_timer_delete(entry.mapped().os_timer);
    return entry.mapped();
}

} // namespace csw::base
