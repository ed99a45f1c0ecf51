// The active timeline: catching up with what is due when it is built, and the one timer for what comes next.

#include "services/file_delivery/scheduler/file_session_scheduler.h"

#include <algorithm>
#include <chrono>
#include <sstream>

namespace ozu {
namespace {

constexpr std::uint64_t longest_wait = 24 * 60 * 60; ///< seconds

template <typename Match>
bool contains(const event_list& list, Match match)
{
    return std::any_of(list.begin(), list.end(), [&](const schedule_event_ptr& entry) { return match(*entry); });
}

/// The look-ups of the outstanding lists: the first match is logged with its service.
template <typename Match>
bool find_outstanding(csw::logging::logger_iface* logger, const event_list& list, Match match)
{
    const auto found =
        std::find_if(list.begin(), list.end(), [&](const schedule_event_ptr& entry) { return match(*entry); });
    if (found == list.end())
        return false;
    OZU_INFO(logger, "found event ", (*found)->serviceId);
    return true;
}

template <typename Match>
bool remove_first(event_list& list, Match match)
{
    const auto found =
        std::find_if(list.begin(), list.end(), [&](const schedule_event_ptr& entry) { return match(*entry); });
    if (found == list.end())
        return false;
    list.erase(found);
    return true;
}

bool same_session(const ScheduleEventData& a, const ScheduleEventData& b)
{
    return a.serviceId == b.serviceId && a.index == b.index;
}

bool same_file(const ScheduleEventData& a, const ScheduleEventData& b)
{
    return a.serviceId == b.serviceId && a.fileURI == b.fileURI;
}

/// An outstanding session event of the same type, service and index.
auto same_started_session(const ScheduleEventData& event)
{
    return [&event](const ScheduleEventData& entry) {
        return entry.eventType == event.eventType && same_session(entry, event);
    };
}

} // namespace

bool FileSessionScheduler::findOutstandingSessionEvent(const ScheduleEventData& event) const
{
    OZU_INFO(_logger, "find outstanding Session event  ");
    return find_outstanding(_logger, _outstandingSessionEvents, same_started_session(event));
}

bool FileSessionScheduler::findOutstandingSessionEventByIndex(const ScheduleEventData& event) const
{
    OZU_INFO(_logger, "find outstanding Session event by Index  ");
    return find_outstanding(_logger, _outstandingSessionEvents, same_started_session(event));
}

bool FileSessionScheduler::findOutstandingFileEvent(const ScheduleEventData& event) const
{
    // The URI counts too: two files may start in the same second.
    OZU_INFO(_logger, "find outstanding File event  ");
    return find_outstanding(_logger, _outstandingFileEvents, [&](const ScheduleEventData& entry) {
        return entry.eventType == event.eventType && entry.eventTime == event.eventTime && same_file(entry, event);
    });
}

bool FileSessionScheduler::findOutstandingCarouselIntervalEvent(const ScheduleEventData& event) const
{
    OZU_INFO(_logger, "find outstanding Carousel Interval event  ");
    return find_outstanding(_logger, _outstandingCarouselIntervalEvents, [&](const ScheduleEventData& entry) {
        return entry.serviceId == event.serviceId && entry.eventType == event.eventType;
    });
}

void FileSessionScheduler::removeOutstandingSessionEvent(const ScheduleEventData& event)
{
    OZU_INFO(_logger, "removing outstanding Session event  ");
    if (remove_first(_outstandingSessionEvents,
                     [&](const ScheduleEventData& entry) { return same_session(entry, event); }))
        OZU_INFO(_logger, "found event to remove ", event.serviceId);
}

void FileSessionScheduler::removeOutstandingFileEvent(const ScheduleEventData& event)
{
    OZU_INFO(_logger, "removing outstanding File event  ");
    if (remove_first(_outstandingFileEvents, [&](const ScheduleEventData& entry) { return same_file(entry, event); }))
        OZU_INFO(_logger, "found event to remove ", event.serviceId);
}

void FileSessionScheduler::removeOutstandingCarouselIntervalEvent(const ScheduleEventData& event)
{
    if (remove_first(_outstandingCarouselIntervalEvents,
                     [&](const ScheduleEventData& entry) { return same_session(entry, event); }))
        OZU_INFO(_logger, "Outstanding Event removed  carousel for service ", event.serviceId);
}

void FileSessionScheduler::setActiveSchedule()
{
    OZU_INFO(_logger, "Setting Active schedule, size of schedule events =", _scheduleEvents.size());
    const std::uint64_t current = getCurrentTimeInSeconds();
    _nextEvent = std::find_if(_scheduleEvents.begin(), _scheduleEvents.end(),
                              [&](const schedule_event_ptr& event) { return event->eventTime > current; });
    if (_nextEvent != _scheduleEvents.end())
        OZU_INFO(_logger, "Found next Element to Schedule");
    const event_list due(_scheduleEvents.begin(), _nextEvent);
    const auto running = [&](const ScheduleEventData& start) { return start.endTime > current; };
    const auto due_start_that_runs = [&](std::uint32_t type, auto same) {
        return [&, type, same](const ScheduleEventData& outstanding) {
            return contains(due, [&](const ScheduleEventData& event) {
                return event.eventType == type && running(event) && same(event, outstanding);
            });
        };
    };
    const auto first_due = [&](std::uint32_t type, const ScheduleEventData& of, auto same) {
        const auto found = std::find_if(due.begin(), due.end(), [&](const schedule_event_ptr& event) {
            return event->eventType == type && same(*event, of);
        });
        return found == due.end() ? nullptr : *found;
    };

    // What runs already and still runs stays as it is. What runs already and is over now stops, once; so does what
    // the timeline no longer holds at all, such as the session of a service whose schedule has gone.
    const auto scheduled = [&](const ScheduleEventData& started, std::uint32_t stop_type, auto same) {
        return contains(_scheduleEvents, [&](const ScheduleEventData& event) {
            return (event.eventType == started.eventType || event.eventType == stop_type) && same(event, started);
        });
    };
    const auto stop_now = [&](std::uint32_t type, const ScheduleEventData& started) {
        auto stop = makeEvent(type, static_cast<std::uint32_t>(started.serviceId), current);
        stop->index = started.index;
        stop->fileURI = started.fileURI;
        return stop;
    };
    event_list stops;
    const auto stop_what_ended = [&](const event_list& started_list, std::uint32_t start_type, std::uint32_t stop_type,
                                     auto same) {
        for (const schedule_event_ptr& started : started_list) {
            if (due_start_that_runs(start_type, same)(*started))
                continue;
            if (const auto stop = first_due(stop_type, *started, same))
                stops.push_back(stop);
            else if (!scheduled(*started, stop_type, same))
                stops.push_back(stop_now(stop_type, *started));
        }
    };
    stop_what_ended(_outstandingFileEvents, START_FILE, STOP_FILE, same_file);
    stop_what_ended(_outstandingSessionEvents, START_SESSION, STOP_SESSION, same_session);
    _outstandingCarouselIntervalEvents.remove_if(
        [&](const schedule_event_ptr& started) { return started->sessionStopTime <= current; });

    // What should run by now and does not starts now. A stop whose occurrence never ran is still told, unless a later
    // start of the service follows it.
    event_list sessions, files, intervals, expired;
    for (const schedule_event_ptr& event : due) {
        OZU_INFO(_logger, "Going through Event list");
        switch (event->eventType) {
        case START_SESSION:
            if (running(*event) && !findOutstandingSessionEvent(*event) &&
                !contains(sessions, [&](const ScheduleEventData& added) { return same_session(added, *event); })) {
                sessions.push_back(event);
                OZU_INFO(_logger, "Outstanding Event added start session for service ", event->serviceId);
            }
            expired.remove_if([&](const schedule_event_ptr& stop) {
                OZU_INFO(_logger, "SessionStopEventThatExpired ", event->serviceId);
                const bool earlier = stop->serviceId == event->serviceId && stop->eventTime <= event->eventTime;
                if (earlier)
                    OZU_INFO(_logger, "removing entry ", event->serviceId);
                return earlier;
            });
            break;
        case START_FILE:
            if (running(*event) &&
                !contains(_outstandingFileEvents,
                          [&](const ScheduleEventData& old) { return same_file(old, *event); }) &&
                !contains(files, [&](const ScheduleEventData& added) { return same_file(added, *event); })) {
                files.push_back(event);
                OZU_INFO(_logger, "Outstanding Event added start file for service ", event->serviceId);
            }
            break;
        case START_CAROUSEL_INTERVAL:
            if (event->sessionStopTime > current && !findOutstandingCarouselIntervalEvent(*event) &&
                !contains(intervals,
                          [&](const ScheduleEventData& added) { return added.serviceId == event->serviceId; })) {
                intervals.push_back(event);
                OZU_INFO(_logger, "Outstanding Event added start carousel interval for service ", event->serviceId);
            }
            break;
        case STOP_SESSION:
            if (!contains(stops, [&](const ScheduleEventData& stop) { return &stop == event.get(); })) {
                OZU_INFO(_logger, "SessionStopEventThatExpired service ID ", event->serviceId, " stop time was ",
                         event->eventTime);
                expired.push_back(event);
            }
            break;
        default:
            break; // a hint whose time has passed is not given
        }
    }

    for (const event_list* list : {&stops, &sessions, &files, &intervals})
        for (const schedule_event_ptr& event : *list)
            handleScheduleEvent(event);
    OZU_INFO(_logger, "SessionStopEventThatExpired list size  is ", expired.size());
    for (const schedule_event_ptr& stop : expired) {
        // While a session of the service runs, a stop would tell its subscribers that the service stopped; and one
        // that has just been stopped is not stopped twice.
        const auto same_service = [&](const ScheduleEventData& other) {
            return other.serviceId == stop->serviceId && other.eventType == stop->eventType;
        };
        if (contains(_outstandingSessionEvents,
                     [&](const ScheduleEventData& started) { return started.serviceId == stop->serviceId; }) ||
            contains(stops, same_service))
            continue;
        OZU_INFO(_logger, "Invoking handleScheduleEvent for service ID ", stop->serviceId, " stop time was ",
                 stop->eventTime);
        handleScheduleEvent(stop);
    }
}

void FileSessionScheduler::scheduleNextEvent()
{
    OZU_INFO(_logger, "Scheduling Next Event");
    dumpEventList();
    _timer.stop();
    _armedTimerId = 0;
    _armedEvent.reset();
    if (_shut || _nextEvent == _scheduleEvents.end() || !*_nextEvent)
        return;

    // Timers run on the monotonic clock, the timeline on network time: a long wait is checked again now and then.
    const ScheduleEventData& event = **_nextEvent;
    const csw::base::time_spec current = now();
    const auto seconds_now = static_cast<std::uint64_t>(std::max<std::int64_t>(current.seconds, 0));
    std::chrono::milliseconds delay(0);
    if (event.eventTime > seconds_now)
        delay = std::chrono::seconds(std::min(event.eventTime - seconds_now, longest_wait)) -
                std::chrono::milliseconds(current.nanoseconds / 1'000'000);
    const std::uint64_t id = ++_lastTimerId;
    if (!_timer.start(_inbox, delay, &FileSessionScheduler::handle_timer_event, id)) {
        OZU_ERROR(_logger, "failed to set timer for Event ", eventTypeToString(event.eventType), " for ",
                  delay.count() / 1000, " for service ", event.serviceId, " with session index ", event.index);
        return;
    }
    _armedTimerId = id;
    _armedEvent = *_nextEvent;
    OZU_ERROR(_logger, "Scheduling Event ", eventTypeToString(event.eventType), " for ", delay.count() / 1000,
              " for service ", event.serviceId, " with session index ", event.index);
}

void FileSessionScheduler::handle_timer_event(std::uint64_t timerId)
{
    const csw::base::scope_lock lock(_mutex);
    OZU_INFO(_logger, "Handle Timer Event");
    if (timerId != _armedTimerId || !_armedEvent) {
        // Overtaken by a rebuild or a reset, which armed a timer of its own.
        OZU_ERROR(_logger, "Timer Id not found in Event List");
        return;
    }
    if (_armedEvent->eventTime > getCurrentTimeInSeconds()) {
        scheduleNextEvent(); // early, after a long wait or a step of the network time
        return;
    }
    event_list fired = {_armedEvent};
    ++_nextEvent;
    while (_nextEvent != _scheduleEvents.end()) {
        OZU_INFO(_logger, "Going through Event list to fire timers for all events");
        const std::uint64_t current = getCurrentTimeInSeconds();
        if ((*_nextEvent)->eventTime > current)
            break;
        OZU_INFO(_logger, "Event in Queue ready to execute currentTime is ", current, " Event Time is ",
                 (*_nextEvent)->eventTime);
        fired.push_back(*_nextEvent);
        ++_nextEvent;
    }
    scheduleNextEvent();
    for (const schedule_event_ptr& event : fired)
        handleScheduleEvent(event);
}

void FileSessionScheduler::dumpEventList() const
{
    if (!csw::logging::is_enabled(_logger, csw::logging::level::debug))
        return;
    OZU_DEBUG(_logger, "Dump Event List =", _scheduleEvents.size());
    for (const schedule_event_ptr& event : _scheduleEvents)
        OZU_DEBUG(_logger, "\nEvent: ", eventTypeToString(event->eventType), "\n\tServiceId: ", event->serviceId,
                  "\n\tEventType: ", event->eventType, "\n\tEventTime: ", event->eventTime,
                  "\n\tFileURI: ", event->fileURI, "\n\tIndex: ", event->index, "\n\tMode:", event->mode ? 1 : 0,
                  "\n\tIntervalInSeconds:", event->intervalInSeconds);
}

} // namespace ozu
