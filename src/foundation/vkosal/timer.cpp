#include "foundation/vkosal/timer.h"

#include "foundation/vkosal/debug.h"
#include "foundation/vkosal/error.h"
#include "foundation/vkosal/time.h"

#include <algorithm>
#include <cinttypes>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

namespace {

/// Longer delays are cut to this, a century, which keeps the sums in range.
constexpr int64_t longest_delay_seconds = int64_t{100} * 365 * 24 * 3600;

struct timer_record
{
    vkosal_timer_notification notification;
    milliseconds interval{0};
    std::optional<nanoseconds> expiry; ///< on the monotonic clock; none while disarmed

    nanoseconds left_at(nanoseconds now) const { return expiry ? std::max(*expiry - now, 0ns) : 0ns; }
};

struct timer_table
{
    std::mutex mutex; ///< never held while a timer's function runs
    /// Held by a pass over the expired timers while it calls their functions: one pass at a time, so that a pass that
    /// finds nothing due does not return while another still holds what it took.
    std::mutex firing;
    std::map<vkosal_timer_t, timer_record> records;
    /// The armed timers by expiry, and among those of one expiry by id: a wake looks at the first, and a pass takes
    /// what is due from the front, whatever the number of timers that wait.
    std::set<std::pair<nanoseconds, vkosal_timer_t>> armed;
    vkosal_timer_t next_id = 1; ///< goes on across restarts, so that an old id never names a new timer

    timer_record* find(vkosal_timer_t id)
    {
        const auto found = records.find(id);
        return found == records.end() ? nullptr : &found->second;
    }

    /// Sets or clears the expiry of a timer of `records`, in its record and in `armed`.
    void set_expiry(vkosal_timer_t id, timer_record& record, std::optional<nanoseconds> expiry)
    {
        if (record.expiry)
            armed.erase({*record.expiry, id});
        record.expiry = expiry;
        if (expiry)
            armed.emplace(*expiry, id);
    }
};

/// Never destroyed: the timer thread may still run while the process exits.
timer_table& table()
{
    static auto& instance = *new timer_table;
    return instance;
}

nanoseconds monotonic_now()
{
    vkosal_timespec now;
    vkosal_time_get_monotonic(&now);
    return std::chrono::seconds(now.seconds) + nanoseconds(now.nanoseconds);
}

milliseconds span_of(vkosal_timespec value)
{
    value.seconds = std::clamp(value.seconds, -longest_delay_seconds, longest_delay_seconds);
    return std::max(value.to_milliseconds(), 0ms);
}

milliseconds delay_until(vkosal_timespec time)
{
    vkosal_timespec now;
    vkosal_time_get_timespec(&now);
    now.nanoseconds -= now.nanoseconds % 1'000'000;
    return time > now ? span_of(time - now) : 0ms;
}

vkosal_timer_value value_of(const timer_record& record)
{
    return {vkosal_timespec::from(record.interval), vkosal_timespec::from(record.left_at(monotonic_now()))};
}

/// Returns the timer's notification when there is no delay to wait for.
std::optional<vkosal_timer_notification> arm(vkosal_timer_t id, milliseconds delay, milliseconds interval,
                                             vkosal_timer_value* old_value)
{
    const std::lock_guard lock(table().mutex);
    timer_record* record = table().find(id);
    if (record == nullptr) {
        return std::nullopt;
    }
    if (old_value != nullptr) {
        *old_value = value_of(*record);
    }
    record->interval = interval;
    if (delay == 0ms) {
        table().set_expiry(id, *record, std::nullopt);
        return record->notification;
    }
    table().set_expiry(id, *record, monotonic_now() + delay);
    VKOSAL_PRINT(LOW, "vkosal_timer_settime() timerPtr->Expiration is  %lld and Timer ID is %" PRIu64,
                 static_cast<long long>(*record->expiry / 1ms), id);
    return std::nullopt;
}

std::vector<vkosal_timer_notification> take_expired()
{
    std::vector<vkosal_timer_notification> expired;
    const std::lock_guard lock(table().mutex);
    const nanoseconds now = monotonic_now();
    timer_table& timers = table();
    // The due ones are taken out first: a periodic timer armed again below may be due again at once, and waits for
    // the next pass.
    std::vector<vkosal_timer_t> due;
    while (!timers.armed.empty() && timers.armed.begin()->first <= now) {
        due.push_back(timers.armed.begin()->second);
        timers.armed.erase(timers.armed.begin());
    }
    // Those found together fire in order of id, whatever their expiries.
    std::sort(due.begin(), due.end());
    for (const vkosal_timer_t id : due) {
        timer_record& record = timers.records.at(id);
        expired.push_back(record.notification);
        record.expiry.reset();
        if (record.interval != 0ms)
            timers.set_expiry(id, record, now + record.interval);
    }
    return expired;
}

} // namespace

int vkosal_timer_create(int /*clock*/, const vkosal_timer_notification* notification, vkosal_timer_t* id)
{
    if (notification == nullptr || notification->kind != VKOSAL_TIMER_NOTIFY_CALL ||
        notification->function == nullptr || id == nullptr) {
        return vkosal_fail(VKOSAL_EINVAL);
    }
    const std::lock_guard lock(table().mutex);
    *id = table().next_id++;
    table().records[*id].notification = *notification;
    return 0;
}

int vkosal_timer_delete(vkosal_timer_t id)
{
    if (id == 0) {
        return vkosal_fail(VKOSAL_EINVAL);
    }
    const std::lock_guard lock(table().mutex);
    if (timer_record* record = table().find(id)) {
        table().set_expiry(id, *record, std::nullopt);
        table().records.erase(id);
    }
    return 0;
}

int vkosal_timer_settime(vkosal_timer_t id, int flags, const vkosal_timer_value* value, vkosal_timer_value* old_value)
{
    VKOSAL_PRINT(LOW, "vkosal_timer_settime() Invoked ");
    if (id == 0 || value == nullptr) {
        return vkosal_fail(VKOSAL_EINVAL);
    }
    const milliseconds delay = flags == VKOSAL_TIMER_ABSOLUTE ? delay_until(value->value) : span_of(value->value);
    if (const auto due = arm(id, delay, span_of(value->interval), old_value)) {
        due->function(due->argument);
    }
    vkosal_timer_wakeupTimerThread();
    return 0;
}

int vkosal_timer_gettime(vkosal_timer_t id, vkosal_timer_value* value)
{
    if (id == 0 || value == nullptr) {
        return vkosal_fail(VKOSAL_EINVAL);
    }
    const std::lock_guard lock(table().mutex);
    if (const timer_record* record = table().find(id)) {
        *value = value_of(*record);
    }
    return 0;
}

std::optional<nanoseconds> vkosal_timer_next_wait()
{
    const std::lock_guard lock(table().mutex);
    if (table().armed.empty())
        return std::nullopt;
    return std::max(table().armed.begin()->first - monotonic_now(), 0ns);
}

void vkosal_timer_fire_expired()
{
    const std::lock_guard lock(table().firing);
    for (const vkosal_timer_notification& due : take_expired()) {
        due.function(due.argument);
    }
}
