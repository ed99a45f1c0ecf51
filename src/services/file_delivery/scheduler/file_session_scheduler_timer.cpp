// The active timeline: catching up with what is due when it is built, and the one timer for what comes next.

#include "services/file_delivery/scheduler/file_session_scheduler.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <sstream>
#include <string_view>

namespace ozu {
namespace {

constexpr std::uint64_t longest_wait = 24 * 60 * 60; ///< seconds

} // namespace

bool FileSessionScheduler::findOutstandingSessionEvent(const ScheduleEventData& event) const
{
    OZU_INFO(_logger, "find outstanding Session event  ");
    if (event.eventType != START_SESSION || !_outstandingSessionEvents.contains(occurrence_of(event)))
        return false;
    OZU_INFO(_logger, "found event ", event.serviceId);
    return true;
}

bool FileSessionScheduler::findOutstandingSessionEventByIndex(const ScheduleEventData& event) const
{
    OZU_INFO(_logger, "find outstanding Session event by Index  ");
    if (event.eventType != START_SESSION || !_outstandingSessionEvents.contains(occurrence_of(event)))
        return false;
    OZU_INFO(_logger, "found event ", event.serviceId);
    return true;
}

bool FileSessionScheduler::findOutstandingFileEvent(const ScheduleEventData& event) const
{
    // The URI counts too: two files may start in the same second.
    OZU_INFO(_logger, "find outstanding File event  ");
    if (event.eventType != START_FILE || !_outstandingFileEvents.contains(file_of(event), event.eventTime))
        return false;
    OZU_INFO(_logger, "found event ", event.serviceId);
    return true;
}

bool FileSessionScheduler::findOutstandingCarouselIntervalEvent(const ScheduleEventData& event) const
{
    OZU_INFO(_logger, "find outstanding Carousel Interval event  ");
    if (event.eventType != START_CAROUSEL_INTERVAL ||
        !_outstandingCarouselIntervalEvents.contains_service(event.serviceId))
        return false;
    OZU_INFO(_logger, "found event ", event.serviceId);
    return true;
}

void FileSessionScheduler::removeOutstandingSessionEvent(const ScheduleEventData& event)
{
    OZU_INFO(_logger, "removing outstanding Session event  ");
    if (_outstandingSessionEvents.remove_first(occurrence_of(event)))
        OZU_INFO(_logger, "found event to remove ", event.serviceId);
}

void FileSessionScheduler::removeOutstandingFileEvent(const ScheduleEventData& event)
{
    OZU_INFO(_logger, "removing outstanding File event  ");
    if (_outstandingFileEvents.remove_first(file_of(event)))
        OZU_INFO(_logger, "found event to remove ", event.serviceId);
}

void FileSessionScheduler::removeOutstandingCarouselIntervalEvent(const ScheduleEventData& event)
{
    if (_outstandingCarouselIntervalEvents.remove_first(occurrence_of(event)))
        OZU_INFO(_logger, "Outstanding Event removed  carousel for service ", event.serviceId);
}

void FileSessionScheduler::setActiveSchedule(bool withQueries)
{
    OZU_INFO(_logger, "Setting Active schedule, size of schedule events =", _scheduleEvents.size());
    _nextEvent = _scheduleEvents.end();
    catchUp(
        withQueries, getCurrentTimeInSeconds(),
        [this, withQueries](std::uint64_t current, auto look) {
            // The timeline is in time order: its first event that is not due is the next to fire. A rebuilt one is
            // indexed in the same walk, before anything due is told.
            record_prefetch ahead(_scheduleEvents);
            for (auto position = _scheduleEvents.begin(); position != _scheduleEvents.end(); ++position, ahead.step()) {
                if (withQueries)
                    indexTimelineEvent(position);
                if (_nextEvent == _scheduleEvents.end() && (*position)->eventTime > current) {
                    _nextEvent = position;
                    OZU_INFO(_logger, "Found next Element to Schedule");
                }
                look(position);
            }
        },
        [this](std::uint64_t current, auto visit) {
            visit(_outstandingFileEvents.events(), _outstandingSessionEvents.events());
            _outstandingCarouselIntervalEvents.remove_if(
                [&](const ScheduleEventData& started) { return started.endTime <= current; });
        });
}

void FileSessionScheduler::setActiveScheduleOf(const std::set<std::int32_t>& named,
                                               const std::vector<event_list::iterator>& events, std::uint64_t current)
{
    OZU_INFO(_logger, "Setting Active schedule of ", named.size(), " services, of ", events.size(), " events");
    catchUp(
        false, current,
        [&](std::uint64_t, auto look) {
            for (const event_list::iterator position : events)
                look(position);
        },
        [&](std::uint64_t, auto visit) {
            for (const std::int32_t serviceId : named) {
                visit(_outstandingFileEvents.of_service(serviceId), _outstandingSessionEvents.of_service(serviceId));
                for (const schedule_event_ptr& started : _outstandingCarouselIntervalEvents.of_service(serviceId))
                    if (started->endTime <= current)
                        _outstandingCarouselIntervalEvents.remove_first(occurrence_of(*started));
            }
        });
}

template <typename Walk, typename Running>
void FileSessionScheduler::catchUp(bool withQueries, std::uint64_t current, Walk walk, Running visit_running)
{
    const dispatch_burst burst(_burst);
    const auto running = [&](const ScheduleEventData& start) { return start.endTime > current; };

    // One walk of the timeline finds the next event and gathers all that the steps below look up, so that no step
    // walks it again: what the queries ask, with a rebuild; the due starts that still run and the first due stop of
    // each session and file, of what runs already (only that is looked up there, so a timeline of many, of which few
    // run, costs a look-up an event rather than a set of all of them); and what is due and does not run yet.
    if (withQueries) {
        // Every service's next starts are gathered anew, into the nodes that held the last ones; the rebuild has
        // stamped every service already.
        _reserves.nextSessions.refill(_nextStarts.sessions);
        _nextStarts.intervals.clear();
        _nextStarts.intervalHints.clear();
        // Each service's windows are emptied in place, in one pass over their table.
        for (service_windows& windows : _serviceWindows)
            windows.clear();
        for (file_table& file : _fileTables)
            file.clear();
    }
    std::set<session_key> running_sessions;
    std::set<file_key> running_files;
    std::map<session_key, schedule_event_ptr> session_stops;
    std::map<file_key, schedule_event_ptr> file_stops;
    // What should run by now and does not starts now. A stop whose occurrence never ran is still told, unless a later
    // start of the service follows it.
    event_list sessions, files, intervals, expired;
    std::set<session_key> added_sessions;
    std::set<file_key> added_files;
    std::set<std::int32_t> added_intervals;
    std::map<std::int32_t, std::vector<event_list::iterator>> expired_of;
    walk(current, [&](event_list::iterator position) {
        const schedule_event_ptr& event = *position;
        const bool due = event->eventTime <= current;
        if (withQueries)
            indexQuery(*event);
        switch (event->eventType) {
        case START_SESSION:
        case STOP_SESSION:
            if (!due || !_outstandingSessionEvents.contains(occurrence_of(*event)))
                break;
            if (event->eventType == START_SESSION && running(*event))
                running_sessions.insert(occurrence_of(*event));
            if (event->eventType == STOP_SESSION)
                session_stops.emplace(occurrence_of(*event), event);
            break;
        case START_FILE:
        case STOP_FILE:
            if (!due || !_outstandingFileEvents.contains(file_of(*event)))
                break;
            if (event->eventType == START_FILE && running(*event))
                running_files.insert(file_of(*event));
            if (event->eventType == STOP_FILE)
                file_stops.emplace(file_of(*event), event);
            break;
        default:
            break;
        }
        if (!due)
            return;
        OZU_INFO(_logger, "Going through Event list");
        switch (event->eventType) {
        case START_SESSION: {
            if (running(*event) && !findOutstandingSessionEvent(*event) &&
                added_sessions.insert(occurrence_of(*event)).second) {
                sessions.push_back(event);
                OZU_INFO(_logger, "Outstanding Event added start session for service ", event->serviceId);
            }
            // The timeline is in time order, so every stop of the service gathered so far is not later than this.
            const auto earlier = expired_of.find(event->serviceId);
            if (earlier == expired_of.end())
                break;
            for (const event_list::iterator stop : earlier->second) {
                OZU_INFO(_logger, "removing entry ", event->serviceId);
                expired.erase(stop);
            }
            expired_of.erase(earlier);
            break;
        }
        case START_FILE:
            if (running(*event) && !_outstandingFileEvents.contains(file_of(*event)) &&
                added_files.insert(file_of(*event)).second) {
                files.push_back(event);
                OZU_INFO(_logger, "Outstanding Event added start file for service ", event->serviceId);
            }
            break;
        case START_CAROUSEL_INTERVAL:
            if (event->endTime > current && !findOutstandingCarouselIntervalEvent(*event) &&
                added_intervals.insert(event->serviceId).second) {
                intervals.push_back(event);
                OZU_INFO(_logger, "Outstanding Event added start carousel interval for service ", event->serviceId);
            }
            break;
        case STOP_SESSION:
            // Those that stop what runs already are taken out below, once they are known.
            expired_of[event->serviceId].push_back(expired.insert(expired.end(), event));
            break;
        default:
            break; // a hint whose time has passed is not given
        }
    });
    if (withQueries) {
        _reserves.nextSessions.release();
        freeWindowSlots();
    }

    // What runs already and still runs stays as it is; a start due now counts from its advance wake-up, as when it
    // first started. What runs already and does not run now stops, once: what is over, what the timeline no longer
    // holds at all (the session of a service whose schedule has gone), and what it now starts later, which its new
    // start then starts again in its own window.
    event_list stops;
    const auto stop_what_ended = [&](const auto& started_list, std::uint32_t stop_type, const auto& still_running,
                                     const auto& first_stops, auto key_of) {
        for (const schedule_event_ptr& started : started_list) {
            const auto key = key_of(*started);
            if (still_running.count(key))
                continue;
            if (const auto stop = first_stops.find(key); stop != first_stops.end()) {
                stops.push_back(stop->second);
            } else {
                auto made = makeEvent(stop_type, static_cast<std::uint32_t>(started->serviceId), current, false);
                made->index = started->index;
                made->file = started->file;
                stops.push_back(std::move(made));
            }
        }
    };
    visit_running(current, [&](const auto& files_running, const auto& sessions_running) {
        stop_what_ended(files_running, STOP_FILE, running_files, file_stops, &file_of);
        stop_what_ended(sessions_running, STOP_SESSION, running_sessions, session_stops, &occurrence_of);
    });
    std::set<const ScheduleEventData*> stopping;
    std::set<std::int32_t> services_stopping;
    for (const schedule_event_ptr& stop : stops) {
        stopping.insert(stop.get());
        if (stop->eventType == STOP_SESSION)
            services_stopping.insert(stop->serviceId);
    }
    expired.remove_if([&](const schedule_event_ptr& stop) { return stopping.count(stop.get()) != 0; });
    for (const schedule_event_ptr& stop : expired)
        OZU_INFO(_logger, "SessionStopEventThatExpired service ID ", stop->serviceId, " stop time was ",
                 stop->eventTime);

    for (const event_list* list : {&stops, &sessions, &files, &intervals})
        for (const schedule_event_ptr& event : *list)
            handleScheduleEvent(event);
    OZU_INFO(_logger, "SessionStopEventThatExpired list size  is ", expired.size());
    for (const schedule_event_ptr& stop : expired) {
        // While a session of the service runs, a stop would tell its subscribers that the service stopped; and one
        // that has just been stopped is not stopped twice.
        if (_outstandingSessionEvents.contains_service(stop->serviceId) || services_stopping.count(stop->serviceId))
            continue;
        OZU_INFO(_logger, "Invoking handleScheduleEvent for service ID ", stop->serviceId, " stop time was ",
                 stop->eventTime);
        handleScheduleEvent(stop);
    }
}

void FileSessionScheduler::scheduleNextEvent()
{
    OZU_INFO(_logger, "Scheduling Next Event");
    // The timeline is dumped where it is rebuilt: a dump at each expiry would walk all that it holds.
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
    const dispatch_burst burst(_burst);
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
                  "\n\tFileURI: ", event->file.uri(), "\n\tIndex: ", event->index, "\n\tMode:", event->mode ? 1 : 0,
                  "\n\tIntervalInSeconds:", event->intervalInSeconds);
}

} // namespace ozu
