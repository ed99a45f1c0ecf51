/*
 * Keeps timed events and runs their callbacks on the given loop once their trigger time has come.
 * An event passes through three places: enqueue puts it among the waiting ones, scheduleNextEvent
 * moves the earliest into _pendingEvent and arms the timer for it, and handle_timer_event posts it
 * to the inbox for invokeEventCallback. Adding, removing by id and expiring end in
 * scheduleNextEvent, which picks the earliest afresh. Methods call one another with _mutex held,
 * so that mutex has to be recursive. The map of waiting events and its indexes by id and by name
 * change together, in enqueue, dequeue and clearAllEvents.
 */
#include "control/service_discovery/manager/sd_event_scheduler.h"

#include "control/service_discovery/interface/sd_log.h"
#include "control/service_discovery/utilities/sd_utilities.h"

#include <utility>

namespace ozu {
namespace {

constexpr std::uint64_t overdue_delay_ms = 100;

// What each search by name logs of the armed event.
constexpr sd_event_scheduler::pending_texts removing{
    "removeEventFromEventScheduler() _pendingEvent is nil ",
    "removeEventFromEventScheduler() pending event also does not match",
    "removeEventFromEventScheduler() found Event as the pending event "};
constexpr sd_event_scheduler::pending_texts asking{
    "isThereEventScheduledWithGivenName() _pendingEvent is nil ",
    "isThereEventScheduledWithGivenName() pending event also does not match",
    "isThereEventScheduledWithGivenName() found Event as the pending event "};
constexpr sd_event_scheduler::pending_texts getting{"getEventWithGivenName() _pendingEvent is nil ",
                                                    "getEventWithGivenName() pending event also does not match",
                                                    "getEventWithGivenName() found Event as the pending event "};

} // namespace

sd_event_scheduler::sd_event_scheduler(csw::base::shared_ptr<csw::base::io_service> loop)
    : _inbox(this, std::move(loop))
{}

sd_event_scheduler::~sd_event_scheduler()
{
    // The body runs before any member is destroyed, so the inbox closes while the timer, the mutex
    // and the events still exist.
    _inbox.close();
}

// The caller must keep the result in a named variable: a discarded one would unlock at once.
std::unique_lock<csw::base::mutex> sd_event_scheduler::lock(const char* trying, const char* acquired)
{
    OZU_DEBUG(sd_logger(), trying);
    std::unique_lock held(_mutex);
    OZU_DEBUG(sd_logger(), acquired);
    return held;
}

std::uint32_t sd_event_scheduler::addEvent(event_ptr event)
{
    const auto held = lock("sd_event_scheduler::addEvent trying to acquire the lock",
                           "sd_event_scheduler::addEvent acquired the lock");
    // The id has to be set before enqueue, which copies it into the entry and the index. Ids start
    // at 1, and an event object that is added again gets a new one.
    event->_eventId = ++_eventIdCounter;
    enqueue(event);
    OZU_DEBUG(sd_logger(), "sd_event_scheduler::addEvent added event Id ", event->_eventId, " for ", event->_eventName);
    scheduleNextEvent();
    return event->_eventId;
}

bool sd_event_scheduler::removeEvent(std::uint32_t eventId)
{
    const auto held = lock("sd_event_scheduler::removeEvent trying to acquire the lock",
                           "sd_event_scheduler::removeEvent acquired the lock");
    bool removed = true;
    // The armed event is not in _slotOfId, so it is looked for apart. What disarm returns is
    // dropped here, which is the removal.
    if (_pendingEvent && _pendingEvent->_eventId == eventId) {
        disarm();
        OZU_DEBUG(sd_logger(), "sd_event_scheduler: Event ", eventId, " was running. Unscheduled the timer.");
    } else if (const auto at = _slotOfId.find(eventId); at != _slotOfId.end()) {
        dequeue(_scheduleEvents.find(at->second));
        OZU_DEBUG(sd_logger(), "sd_event_scheduler: removed Event Id ", eventId, " ");
    } else {
        removed = false;
    }
    scheduleNextEvent();
    return removed;
}

// A waiting event must match in both id and trigger time, while the armed one is matched by id
// alone. With id 7 waiting for 500, a request for id 7 at 600 answers false and leaves the timer
// as it is.
bool sd_event_scheduler::removeEvent(const sd_cb_event_data& event)
{
    const auto held = lock("sd_event_scheduler::removeEvent trying to acquire the lock",
                           "sd_event_scheduler::removeEvent acquired the lock");
    const auto at = _slotOfId.find(event._eventId);
    const bool armed = _pendingEvent && _pendingEvent->_eventId == event._eventId;
    if (!armed && (at == _slotOfId.end() || at->second.first != event._triggerTime))
        return false;
    return removeEvent(event._eventId);
}

// Removes one event per call, and a waiting one before the armed one. With the name armed for 100
// and waiting for 200, the first call removes the one at 200.
void sd_event_scheduler::removeEventFromEventScheduler(const std::string& name)
{
    OZU_DEBUG(sd_logger(), "removeEventFromEventScheduler() entering");
    const csw::base::scope_lock held(_mutex);
    event_ptr event = findWaiting(name);
    if (event)
        OZU_DEBUG(sd_logger(), "removeEventFromEventScheduler() found event with event id ", event->_eventId);
    else
        event = findPending(name, removing);

    if (event) {
        OZU_DEBUG(sd_logger(), "removeEventFromEventScheduler() invoking removeEvent with event id  ", event->_eventId);
        removeEvent(event->_eventId);
    } else {
        OZU_DEBUG(sd_logger(),
                  "removeEventFromEventScheduler() could not find event for event_name in event scheduler list and "
                  "pending event ",
                  name);
    }
    OZU_DEBUG(sd_logger(), "removeEventFromEventScheduler() leaving");
}

void sd_event_scheduler::clearAllEvents()
{
    const auto held = lock("sd_event_scheduler::clearAllEvents() trying to acquire the lock",
                           "sd_event_scheduler::clearAllEvents() acquired the lock");
    if (_pendingEvent)
        disarm();
    // An event that fired before and waits on the loop goes with the rest.
    ++_clearings;
    // The counters of ids and arrivals run on, so an event added later shares no id or slot with a
    // cleared one.
    _scheduleEvents.clear();
    _slotOfId.clear();
    _slotsOfName.clear();
}

// An event already posted to the loop is neither waiting nor armed, so it is not found here even
// if its callback has yet to run.
bool sd_event_scheduler::isThereEventScheduledWithGivenName(const std::string& name)
{
    const csw::base::scope_lock held(_mutex);
    if (!findWaiting(name))
        return findPending(name, asking) != nullptr;
    OZU_DEBUG(sd_logger(), "isThereEventScheduledWithGivenName(): found Event for given name ", name);
    return true;
}

bool sd_event_scheduler::getEventWithGivenName(const std::string& name, event_ptr& holder)
{
    OZU_DEBUG(sd_logger(), "getEventWithGivenName() entering for event ", name);
    const csw::base::scope_lock held(_mutex);
    event_ptr event = findWaiting(name);
    if (event)
        OZU_DEBUG(sd_logger(), "getEventWithGivenName(): found Event for given name ", name);
    else
        event = findPending(name, getting);

    if (event) {
        // The caller gets an object of its own, so setting another time or name in it does not
        // disturb the order or the indexes. Without a match, holder keeps its former value.
        holder = std::make_shared<sd_cb_event_data>();
        *holder = *event;
    }
    OZU_DEBUG(sd_logger(), "getEventWithGivenName() leaving");
    return event != nullptr;
}

bool sd_event_scheduler::getScheduleTimeForGivenEvent(const std::string& name, std::uint64_t& time)
{
    OZU_DEBUG(sd_logger(), "getScheduleTimeForGivenEvent() entering for event ", name);
    event_ptr event;
    const bool found = getEventWithGivenName(name, event);
    // Without a match, time keeps the value that the caller gave it.
    if (found) {
        time = event->_triggerTime;
        OZU_DEBUG(sd_logger(), "getScheduleTimeForGivenEvent() There is event with given name ", name, " and time is ",
                  time);
    } else {
        OZU_DEBUG(sd_logger(), "getScheduleTimeForGivenEvent() There is no event with given name ", name,
                  " Hence returning false");
    }
    OZU_DEBUG(sd_logger(), "getScheduleTimeForGivenEvent() leaving with time ", time);
    return found;
}

sd_event_scheduler::event_ptr sd_event_scheduler::findWaiting(const std::string& name) const
{
    const auto of_name = _slotsOfName.find(name);
    if (of_name == _slotsOfName.end())
        return nullptr;
    // The set is ordered by slot, so its first is the earliest event of that name. It has a first
    // because dequeue erases a name along with its last slot.
    return _scheduleEvents.at(*of_name->second.begin()).event;
}

void sd_event_scheduler::enqueue(const event_ptr& event)
{
    // The arrival number keeps slots distinct when trigger times are equal. An event that is
    // disarmed and queued again gets a new number, and so goes behind those waiting for the same
    // time.
    const slot at{event->_triggerTime, ++_arrivals};
    _scheduleEvents.emplace(at, waiting_event{event, event->_eventId, event->_eventName});
    _slotOfId[event->_eventId] = at;
    _slotsOfName[event->_eventName].insert(at);
}

// The iterator must point to an entry. The slot and the entry are taken out first, as the erase
// destroys both and the indexes are still to be searched by them.
sd_event_scheduler::event_ptr sd_event_scheduler::dequeue(std::map<slot, waiting_event>::iterator waiting)
{
    const slot at = waiting->first;
    waiting_event entry = std::move(waiting->second);
    _scheduleEvents.erase(waiting);
    // Two slots can share an id when one object is added twice. Added for 500, it is armed with id
    // 1; added again, it has id 2 at slot (500, 2), and the disarmed one is queued with id 2 at
    // (500, 3). Taking out (500, 2) must leave the index entry, which now names (500, 3).
    if (const auto of_id = _slotOfId.find(entry.id); of_id != _slotOfId.end() && of_id->second == at)
        _slotOfId.erase(of_id);
    if (const auto of_name = _slotsOfName.find(entry.name); of_name != _slotsOfName.end()) {
        of_name->second.erase(at);
        if (of_name->second.empty())
            _slotsOfName.erase(of_name);
    }
    return std::move(entry.event);
}

sd_event_scheduler::event_ptr sd_event_scheduler::findPending(const std::string& name, const pending_texts& texts) const
{
    if (!_pendingEvent) {
        OZU_DEBUG(sd_logger(), texts.none);
        return nullptr;
    }
    if (_pendingEvent->_eventName != name) {
        OZU_DEBUG(sd_logger(), texts.other);
        return nullptr;
    }
    OZU_DEBUG(sd_logger(), texts.found);
    return _pendingEvent;
}

// Needs an armed event. The caller decides its fate: scheduleNextEvent queues it again, the others
// drop it.
sd_event_scheduler::event_ptr sd_event_scheduler::disarm()
{
    _timer.unschedule(_pendingEvent->_timerId);
    return std::exchange(_pendingEvent, nullptr);
}

void sd_event_scheduler::scheduleNextEvent()
{
    OZU_DEBUG(sd_logger(), "sd_event_scheduler::scheduleNextEvent() trying to acquire the lock");
    const csw::base::scope_lock held(_mutex);
    OZU_DEBUG(sd_logger(), "sd_event_scheduler::scheduleNextEvent()t acquired the lock");
    OZU_INFO(sd_logger(), "sd_event_scheduler: Scheduling Next Event");
    // With nothing waiting, an armed event stays armed as it is.
    if (_scheduleEvents.empty()) {
        OZU_DEBUG(sd_logger(), "sd_event_scheduler: No item found in the scheduleEvents list.");
        return;
    }
    // The armed event competes again with the rest: if it is due at 500 and one for 300 has been
    // added, the one for 300 is armed and the other waits.
    if (_pendingEvent) {
        OZU_DEBUG(sd_logger(), "sd_event_scheduler: unschedule pending event.");
        enqueue(disarm());
    }

    const event_ptr next = _scheduleEvents.begin()->second.event;
    const std::uint64_t now = getCurrentTimeInUnixFormatSeconds();
    const bool overdue = now >= next->_triggerTime;
    if (overdue)
        OZU_DEBUG(sd_logger(), "sd_event_scheduler: Event trigger is in the past. Set it to 0.");
    // The difference is unsigned, and would wrap to a huge delay for a past time. At 1000, an
    // event for 1030 gets 30 seconds, and one for 990 or 1000 gets 0 seconds and the overdue
    // delay.
    const std::uint64_t seconds = overdue ? 0 : next->_triggerTime - now;
    OZU_DEBUG(sd_logger(), "sd_event_scheduler: set timer for ", next->_eventName, " for ", seconds);
    if (!_timer.schedule(this, next->_timerId, seconds, overdue ? overdue_delay_ms : 0)) {
        OZU_ERROR(sd_logger(), "failed to set timer");
        // The event has not left the waiting ones yet, so the next call tries it again.
        return;
    }
    OZU_INFO(sd_logger(), "Scheduling Event to be triggered in ", seconds, " seconds for ", next->_eventName);

    OZU_DEBUG(sd_logger(), "sd_event_scheduler: before removing scheduleEvents size is ", _scheduleEvents.size());
    _pendingEvent = dequeue(_scheduleEvents.begin());
    OZU_DEBUG(sd_logger(), "sd_event_scheduler: _scheduleEvents size is ", _scheduleEvents.size());
}

void sd_event_scheduler::handle_timer_event(csw::base::timer_id id)
{
    const auto held = lock("sd_event_scheduler::handle_timer_event trying to acquire the lock",
                           "sd_event_scheduler::handle_timer_event acquired the lock");
    // An expiry may wait for the lock while another thread disarms or replaces the event, and its
    // id then no longer matches.
    if (!_pendingEvent || _pendingEvent->_timerId != id) {
        OZU_ERROR(sd_logger(), "sd_event_scheduler: Triggered event is not the pending one.");
        return;
    }
    OZU_DEBUG(sd_logger(), "sd_event_scheduler::handle_timer_event: Fire callback for ", _pendingEvent->_eventName,
              " event Id ", _pendingEvent->_eventId);
    // Emptying _pendingEvent keeps scheduleNextEvent from queueing the fired event again. From
    // here on a removal by id or name does not find it; a clearing drops it through the count
    // passed along, as when it fired at 0 and the count is now 1.
    _inbox.post(&sd_event_scheduler::invokeEventCallback, std::exchange(_pendingEvent, nullptr), _clearings);
    scheduleNextEvent();
}

void sd_event_scheduler::invokeEventCallback(const event_ptr& event, std::uint64_t clearings)
{
    {
        const csw::base::scope_lock held(_mutex);
        if (clearings != _clearings) {
            OZU_INFO(sd_logger(), "sd_event_scheduler: the event ", event->_eventName,
                     " fired before the events were cleared, and is dropped");
            return;
        }
    }
    // The mutex is released by now. A callback may take the manager's scope lock, which comes
    // before the scheduler's in the lock order.
    if (event->_callback)
        event->_callback->handle_event(event);
    else
        OZU_INFO(sd_logger(), "sd_event_scheduler: Callback pointer is NULL. Ignoring handle timer.");
}

} // namespace ozu
