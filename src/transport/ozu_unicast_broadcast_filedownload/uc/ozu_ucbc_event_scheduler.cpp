/*
 * Holds events ordered by trigger time and hands each one to its callback on the loop given at
 * construction, using one timer for all of them. Two containers describe the same events, one
 * sorted by time and one by id, and they change together under one lock. Each path that alters
 * them ends in `armForEarliest`, which sets the timer for the front event. When the timer comes
 * due, `fireDueEvents` takes out what is due, calls back without holding the lock itself, and arms
 * again for what remains.
 */
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_event_scheduler.h"

#include "control/modem_link/interface/coordinated_time_service.h"
#include "foundation/common/csw/logging/logger.h"

#include <algorithm>
#include <vector>

namespace ozu {

namespace {

const csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_sd);

} // namespace

ozu_ucbc_event_scheduler::ozu_ucbc_event_scheduler(csw::base::shared_ptr<csw::base::io_service> loop)
    : _inbox(this, std::move(loop))
{}

ozu_ucbc_event_scheduler::~ozu_ucbc_event_scheduler()
{
    _inbox.close();
    _timer.stop();
}

void ozu_ucbc_event_scheduler::setCoordinatedTimeService(csw::base::shared_ptr<CoordinatedTimeServiceInterface> time)
{
    const csw::base::scope_lock guard(_mutex);
    _time = std::move(time);
}

// Also gives 0 for a negative clock value, which would otherwise turn into a huge unsigned time
// and make every waiting event look due.
std::uint64_t ozu_ucbc_event_scheduler::getCurrentTime() const
{
    const csw::base::scope_lock guard(_mutex);
    if (!_time) {
        OZU_ERROR(logger, "getCurrentTime _coordinatedTimeService is NILL hence returning 0");
        return 0;
    }
    const auto seconds = _time->getCurrentTime().seconds;
    return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

std::size_t ozu_ucbc_event_scheduler::pendingEvents() const
{
    const csw::base::scope_lock guard(_mutex);
    return _events.size();
}

// The delay counts from the current time: 30 at time 1000 gives a trigger time of 1030. Without a
// time service the current time is 0, so the trigger time is just 30. The assigned id is not
// returned here; it is found only in the event's `event_id`.
void ozu_ucbc_event_scheduler::addNewEvent(const std::string& name, std::uint32_t messageId, std::uint32_t delaySeconds,
                                           csw::base::shared_ptr<ozu_ucbc_cb_event_callback_interface> callback)
{
    auto event = std::make_shared<ozu_ucbc_cb_event_data>();
    event->event_name = name;
    event->theUnicastRequestMessageID = messageId;
    event->event_trigger_time = getCurrentTime() + delaySeconds;
    event->event_callback = std::move(callback);
    OZU_DEBUG(logger, "addNewEvent() ", name, " for message Id ", messageId, " at ", event->event_trigger_time);
    addEvent(std::move(event));
}

// Expects `event_trigger_time` as an absolute time in seconds and overwrites `event_id`. A null
// event stores nothing and returns 0.
std::uint32_t ozu_ucbc_event_scheduler::addEvent(csw::base::shared_ptr<ozu_ucbc_cb_event_data> event)
{
    OZU_DEBUG(logger, "addEvent entering");
    if (!event) {
        OZU_ERROR(logger, "aEvent is nil");
        return 0;
    }
    std::uint32_t id = 0;
    {
        const csw::base::scope_lock guard(_mutex);
        id = ++_eventIdCounter;
        event->event_id = id;
        // Copied before the pointer is moved away. The copy becomes the sort key, so changing the
        // event's own time later does not reschedule it.
        const auto trigger = event->event_trigger_time;
        _byId.emplace(id, _events.emplace(trigger, std::move(event)));
    }
    armForEarliest();
    OZU_DEBUG(logger, "addEvent leaving");
    return id;
}

void ozu_ucbc_event_scheduler::removeEvent(std::uint32_t eventId)
{
    OZU_DEBUG(logger, "removeEvent()  entering");
    {
        const csw::base::scope_lock guard(_mutex);
        const auto found = _byId.find(eventId);
        if (found == _byId.end()) {
            return;
        }
        // The id entry holds the position in `_events`, so it must still exist when the event is
        // erased and must go right after.
        _events.erase(found->second);
        _byId.erase(found);
        _armedFor = 0;
    }
    armForEarliest();
    OZU_DEBUG(logger, "removeEvent()  leaving");
}

void ozu_ucbc_event_scheduler::clearAllEvents()
{
    OZU_DEBUG(logger, "clearAllEvents() entering");
    {
        const csw::base::scope_lock guard(_mutex);
        if (!_timer.is_running()) {
            OZU_ERROR(logger, "_pendingEvent is nil");
        }
        _events.clear();
        _byId.clear();
    }
    armForEarliest();
    OZU_DEBUG(logger, "clearAllEvents() leaving");
}

bool ozu_ucbc_event_scheduler::hasScheduledEvents() const
{
    return pendingEvents() != 0;
}

void ozu_ucbc_event_scheduler::armForEarliest()
{
    OZU_DEBUG(logger, "scheduleNextEvent() entering");
    // The earliest time is read and the timer armed under one hold of the lock, so that an arm for a later event by
    // one thread cannot overwrite an arm for an earlier one by another. The time is read first: the lock is
    // recursive, and what the time service does meanwhile is seen in the events read after it.
    const csw::base::scope_lock guard(_mutex);
    const auto now = getCurrentTime();
    if (_events.empty()) {
        OZU_DEBUG(logger, "scheduleNextEvent() No item found in the scheduleEvents list.");
        _armedFor = 0;
        _timer.stop();
        return;
    }
    const auto earliest = _events.begin()->first;
    // A later event changes nothing here: with the timer running for 1030, adding one for 1060
    // leaves the wait as it is.
    if (_armedFor == earliest && _timer.is_running()) {
        return;
    }
    if (!_timer.is_running()) {
        OZU_ERROR(logger, "_pendingEvent is nil"); // nothing was armed to put back among the events that wait
    }
    _armedFor = earliest;
    // An event that is due already fires a tenth of a second on, as the timer's shortest wait.
    std::chrono::milliseconds delay(100);
    if (earliest <= now) {
        OZU_DEBUG(logger, " Event trigger is in the past. Set it to 0.");
    } else {
        delay = std::chrono::seconds(earliest - now);
    }
    OZU_INFO(logger, "Scheduling Event to be triggered in ",
             std::chrono::duration_cast<std::chrono::seconds>(delay).count(), " seconds for ",
             _events.begin()->second->event_name);
    if (!_timer.start(_inbox, delay, &ozu_ucbc_event_scheduler::fireDueEvents)) {
        OZU_ERROR(logger, "scheduleNextEvent() scheduleTheGivenEvent returned false - no timer is set");
        // Without a timer the earliest event is passed on ahead of its time instead of being left
        // waiting. Posting it keeps the callback off this call, which still holds the lock.
        _inbox.post(&ozu_ucbc_event_scheduler::fireEarliest);
    }
}

void ozu_ucbc_event_scheduler::fireDueEvents()
{
    OZU_DEBUG(logger, "handle_timer_event entering");
    const auto now = getCurrentTime();
    std::vector<event_ptr> due;
    {
        const csw::base::scope_lock guard(_mutex);
        // The timer came due for the time it was armed for, even where the clock, stepped back since, says otherwise:
        // every event of that time is due with it.
        auto last = _events.upper_bound(std::max(now, _armedFor));
        _armedFor = 0;
        // If nothing counts as due, the earliest event is taken anyway, so a run with events
        // waiting fires at least one.
        if (last == _events.begin() && !_events.empty()) {
            ++last;
        }
        for (auto it = _events.begin(); it != last; ++it) {
            _byId.erase(it->second->event_id);
            due.push_back(it->second);
        }
        _events.erase(_events.begin(), last);
    }
    // The callbacks may add or remove events. One already collected in `due` is no longer known by
    // its id, so `removeEvent` cannot hold it back.
    for (const auto& event : due) {
        fire(event);
    }
    armForEarliest();
    OZU_DEBUG(logger, "handle_timer_event Leaving");
}

void ozu_ucbc_event_scheduler::fireEarliest()
{
    event_ptr event;
    {
        const csw::base::scope_lock guard(_mutex);
        if (_events.empty()) {
            return;
        }
        event = _events.begin()->second;
        _byId.erase(event->event_id);
        _events.erase(_events.begin());
        _armedFor = 0;
    }
    fire(event);
    armForEarliest();
}

void ozu_ucbc_event_scheduler::fire(const event_ptr& event)
{
    OZU_DEBUG(logger, "fire() ", event->event_name, " for message Id ", event->theUnicastRequestMessageID);
    if (event->event_callback) {
        event->event_callback->handle_event(event);
    } else {
        OZU_INFO(logger, " Callback pointer is NULL. Ignoring handle timer.");
    }
}

} // namespace ozu
