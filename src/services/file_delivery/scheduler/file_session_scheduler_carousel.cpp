// The intervals of carousel sessions, in which a service sends its files over and over.

#include "control/service_discovery/interface/download_service_description_type.h"
#include "services/file_delivery/scheduler/file_session_scheduler.h"

#include <algorithm>
#include <iterator>
#include <set>

namespace ozu {

// Builds, indexes and replaces the timeline events that start or hint each interval of a carousel
// session. resetCarouselIntervals drives it: it takes one session's interval events off the
// timeline, has generateCarouselIntervals make new ones from the stored interval data, puts each
// in by its time and arms the timer again. The timeline is shared with several indexes that hold
// iterators into it, so every insertion or removal must update these in step. _nextEvent must also
// never be left on an event that is being erased.
bool FileSessionScheduler::isFDServiceWithValidCarousels(std::uint32_t serviceId) const
{
    if (!_sdDatabase)
        return false;
    download_service_description_type description;
    _sdDatabase->get_download_service_description(static_cast<std::int32_t>(serviceId), description);
    if (description._serviceType != 1) {
        OZU_DEBUG(_logger, "serviceID ", serviceId, " is a not a FD service");
        return false;
    }
    OZU_DEBUG(_logger, "serviceID ", serviceId, " is a FD service");

    // The schedules as the last rebuild read them from the database: one look-up, not a copy of every service's.
    const auto found = _carouselSchedules.find(serviceId);
    if (found == _carouselSchedules.end()) {
        OZU_DEBUG(_logger, "schedule data not found for serviceID ", serviceId);
        return false;
    }
    OZU_DEBUG(_logger, "schedule data found for serviceID ", serviceId);
    // An entry alone is not enough: a service can be listed with its carousels marked as not
    // valid.
    const bool valid = found->second;
    if (valid)
        OZU_DEBUG(_logger, "Found valid carousel");
    return valid;
}

// Appends a start, and mostly a hint, for each whole interval between start and stop. The events
// are not in time order, since a hint is appended after the start that it precedes, so the caller
// must place each by its time.
void FileSessionScheduler::generateCarouselIntervals(event_list& out, std::uint64_t interval, std::uint64_t start,
                                                     std::uint64_t stop, std::uint32_t serviceId,
                                                     std::uint32_t sessionIndex, event_budget& budget)
{
    // The order of the tests matters: the times are unsigned, so stop - start would wrap to a huge
    // value if stop came first.
    if (stop < start || stop - start < interval) {
        if (writesRebuildLine(rebuild_line::interval_too_long))
            OZU_ERROR(_logger, "Interval ", interval, " seconds is more than total session duration ",
                      static_cast<std::int64_t>(stop - start),
                      " seconds. Not adding any carousel interval events to the list");
        return;
    }
    const std::uint64_t duration = stop - start;
    // Only whole intervals count: 150 seconds at an interval of 60 give 2, and the last 30 seconds
    // start none. An interval of 0 gives none instead of dividing by zero.
    const std::uint64_t count = interval == 0 ? 0 : duration / interval;
    OZU_DEBUG(_logger, "intervalInSeconds = ", interval, " sessionTime = ", duration, " Number of intervals = ", count);

    // Past the service's share of events, the intervals that have ended give way to the running and next ones.
    std::uint64_t first = 0;
    // An interval can cost two events, so half the budget is what surely fits: with 100 left, 60
    // intervals are too many and 50 are not.
    if (count > budget.left / 2) {
        const std::uint64_t current = getCurrentTimeInSeconds();
        // Rounding down keeps the running interval: with start 1000, interval 60 and the time
        // 1330, first is 5, which began at 1300.
        if (current > start)
            first = std::min(count, (current - start) / interval);
    }

    const std::int64_t lead = suppressReceptionTime();
    for (std::uint64_t i = first; i < count; ++i) {
        // Room for both a start and its hint is asked for up front, so no interval gets its start
        // without the hint due to it.
        if (budget.left < 2) {
            budget.exhausted = true;
            return;
        }
        const std::uint64_t time = start + i * interval;
        const auto make = [&](std::uint32_t type, std::uint64_t at) {
            auto event = makeEvent(type, serviceId, at);
            // Service and index together are the key in _carouselEvents by which a later reset
            // finds this event.
            event->index = sessionIndex;
            event->noFileSchedule = true;
            event->mode = false;
            event->intervalInSeconds = interval;
            event->endTime = stop;
            return event;
        };
        OZU_DEBUG(_logger, "Start time of carousel interval #", i, " as per session schedule is ", time);
        out.push_back(make(START_CAROUSEL_INTERVAL, time));
        --budget.left;
        const std::uint64_t hint = time - static_cast<std::uint64_t>(lead);
        // A hint must fall after the session's start, so the first interval has none: with start
        // 1000, interval 60 and lead 10, interval 0 would hint at 990 and is passed over, while
        // interval 1 hints at 1050.
        if (start < hint) {
            OZU_DEBUG(_logger, "Start time of hint interval event#", i, " as per session schedule is ", hint);
            out.push_back(make(HINT_CAROUSEL_INTERVAL, hint));
            --budget.left;
        }
    }
}

// Expects the events in time order, as only the latest time in _firstAt is compared. The query
// index is not touched here, unlike in insertTimelineEvent.
void FileSessionScheduler::indexTimelineEvent(event_list::iterator position)
{
    const ScheduleEventData& event = **position;
    // In time order, each first of its time goes in at the end of those before it, at no search.
    if (_firstAt.empty() || std::prev(_firstAt.end())->first != event.eventTime)
        _firstAt.emplace_hint(_firstAt.end(), event.eventTime, position);
    indexServiceEvent(position);
    if (event.eventType == START_CAROUSEL_INTERVAL || event.eventType == HINT_CAROUSEL_INTERVAL)
        _carouselEvents[{static_cast<std::uint32_t>(event.serviceId), event.index}].push_back(position);
}

void FileSessionScheduler::eraseTimelineEvent(event_list::iterator event)
{
    const ScheduleEventData& data = **event;
    const auto first = _firstAt.find(data.eventTime);
    if (first != _firstAt.end() && first->second == event) {
        // _firstAt must name the first event left at this time. If two events share 500 and the
        // first goes, the second takes the entry; if it was alone, the entry goes too.
        const auto next = std::next(event);
        if (next != _scheduleEvents.end() && (*next)->eventTime == data.eventTime)
            first->second = next;
        else
            _firstAt.erase(first);
    }
    // Gives the service a new stamp, so that nextStartsChangedSince names it to callers holding an
    // older one.
    nextStartsChanged(data.serviceId);
    // Whatever is not a start is treated as a hint, so only carousel interval events may be passed
    // in.
    auto& times = data.eventType == START_CAROUSEL_INTERVAL ? _nextStarts.intervals : _nextStarts.intervalHints;
    if (const auto kept = times.find(data.serviceId); kept != times.end()) {
        if (const auto time = kept->second.find(data.eventTime); time != kept->second.end())
            kept->second.erase(time);
        if (kept->second.empty())
            times.erase(kept);
    }
    // A service whose last event goes has no schedule left to report.
    if (service_windows& windows = _serviceWindows[data.windowsSlot]; windows.events != 0 && --windows.events == 0)
        windows.clear();
    // Must come before the erase: if this event is the last in its service's list, the swap writes
    // through its own position.
    unindexServiceEvent(data);
    _scheduleEvents.erase(event);
}

void FileSessionScheduler::indexServiceEvent(event_list::iterator position)
{
    // serviceSlot is the event's place in this list, which lets unindexServiceEvent find it
    // without a search.
    auto& held = _serviceWindows[(*position)->windowsSlot].positions;
    (*position)->serviceSlot = static_cast<std::uint32_t>(held.size());
    held.push_back(position);
}

void FileSessionScheduler::unindexServiceEvent(const ScheduleEventData& event)
{
    // Removal does not keep the order: from A, B, C, taking out A leaves C, B, and C's slot
    // becomes 0.
    auto& positions = _serviceWindows[event.windowsSlot].positions;
    if (event.serviceSlot >= positions.size())
        return;
    // The last of the service's takes its slot.
    positions[event.serviceSlot] = positions.back();
    (*positions[event.serviceSlot])->serviceSlot = event.serviceSlot;
    positions.pop_back();
}

event_list::iterator FileSessionScheduler::insertTimelineEvent(schedule_event_ptr event)
{
    // A carousel interval event goes after every event of its time, as the order of the timeline puts it there.
    const std::uint64_t time = event->eventTime;
    // The first event of a later time marks the spot, so the new one lands behind all those of its
    // own time. For the same reason the emplace below rightly does nothing when the time already
    // has a first event.
    const auto later = _firstAt.upper_bound(time);
    const auto position =
        _scheduleEvents.insert(later == _firstAt.end() ? _scheduleEvents.end() : later->second, std::move(event));
    _firstAt.emplace(time, position);
    indexServiceEvent(position);
    // Needed for each insertion, as indexQuery stamps a service only at its first event.
    nextStartsChanged((*position)->serviceId);
    // Also counts the event in the service's windows, which eraseTimelineEvent counts down again.
    // It appends the times of sessions and files in the order given, so only interval events,
    // whose times are kept sorted, may be inserted out of order.
    indexQuery(**position);
    _carouselEvents[{static_cast<std::uint32_t>((*position)->serviceId), (*position)->index}].push_back(position);
    return position;
}

void FileSessionScheduler::resetCarouselIntervals(std::uint32_t serviceId, std::uint32_t sessionIndex)
{
    const csw::base::scope_lock lock(_mutex);
    if (!isFDServiceWithValidCarousels(serviceId)) {
        OZU_ERROR(_logger, "Service id: ", serviceId,
                  " is not an FD service. Not generating carousel intervals for this service");
        return;
    }
    OZU_DEBUG(_logger, "Service id: ", serviceId,
              " is a FD service with valid carousels. Generating carousel intervals for this service");
    // Only the occurrence's own interval events are taken out and put in, each in a look-up: the rest of the timeline
    // stays as it is, and the one timer is armed again below for whatever then comes first.
    const auto carousel = [](std::uint32_t type) {
        return type == START_CAROUSEL_INTERVAL || type == HINT_CAROUSEL_INTERVAL;
    };
    if (_armedEvent && carousel(_armedEvent->eventType))
        OZU_DEBUG(_logger, "Erasing pending timer event for ", eventTypeToString(_armedEvent->eventType),
                  " with timestamp: ", _armedEvent->eventTime, " and timer id: ", _armedTimerId);

    OZU_DEBUG(_logger, "Resetting event time for carousel intervals for service ", serviceId, " and session ",
              sessionIndex);
    const std::uint64_t current = getCurrentTimeInSeconds();
    if (const auto found = _carouselEvents.find({serviceId, sessionIndex}); found != _carouselEvents.end()) {
        // The next event to fire is the first that stays after those that go.
        std::set<const ScheduleEventData*> leaving;
        for (const event_list::iterator event : found->second)
            leaving.insert(event->get());
        // Has to run before anything is erased, or _nextEvent could be left on an element that no
        // longer exists.
        while (_nextEvent != _scheduleEvents.end() && leaving.count(_nextEvent->get()) != 0)
            ++_nextEvent;
        // eraseTimelineEvent leaves _carouselEvents alone, so this list can be walked while its
        // events go. The entry is dropped afterwards, as its iterators are then dead.
        for (const event_list::iterator event : found->second) {
            OZU_DEBUG(_logger, "Erasing ", eventTypeToString((*event)->eventType),
                      " with timestamp: ", (*event)->eventTime);
            eraseTimelineEvent(event);
        }
        _carouselEvents.erase(found);
    }

    event_list intervals;
    event_budget budget;
    // The old events are gone by now, so a session without interval data is left with no interval
    // events.
    const auto found = _intervalDataMap.find({serviceId, sessionIndex});
    if (found == _intervalDataMap.end()) {
        OZU_ERROR(_logger, "Did not find service id: ", serviceId, " in intervalDataMap.",
                  "Not generating carousel intervals for this service");
    } else {
        const CarouselIntervalData& data = found->second;
        OZU_DEBUG(_logger, "Found interval data for service id: ", serviceId);
        if (data.occurrenceStartTime < current) {
            // In a running session the next interval starts one full interval from now: for 1000
            // to 2000 at 300 and the time 1400, a single start at 1700. At 1750 less than an
            // interval is left and nothing is generated.
            if (current + data.intervalInSeconds < data.occurrenceStopTime) {
                OZU_DEBUG(_logger, "sessionStartTime ", data.occurrenceStartTime, " < current time ", current,
                          " < sessionStopTime ", data.occurrenceStopTime);
                generateCarouselIntervals(intervals, data.intervalInSeconds, current + data.intervalInSeconds,
                                          data.occurrenceStopTime, serviceId, sessionIndex, budget);
            } else if (current >= data.occurrenceStopTime) {
                OZU_ERROR(_logger, "current time ", current, " > sessionStopTime ", data.occurrenceStopTime,
                          ". Not generating carousel interval events");
            }
        } else {
            OZU_DEBUG(_logger, "current time ", current, " <= sessionStartTime ", data.occurrenceStartTime);
            generateCarouselIntervals(intervals, data.intervalInSeconds, data.occurrenceStartTime,
                                      data.occurrenceStopTime, serviceId, sessionIndex, budget);
        }
    }
    if (intervals.empty()) {
        OZU_ERROR(_logger, "No carousel intervals found. Not inserting any events to schedule events");
    } else {
        OZU_DEBUG(_logger, "Inserted ", intervals.size(), " carousel interval events at the end of schedule events");
        // What comes before the next event to fire comes first: what lies before it has fired already.
        for (schedule_event_ptr& interval : intervals) {
            const std::uint64_t time = interval->eventTime;
            const auto placed = insertTimelineEvent(std::move(interval));
            // At an equal time _nextEvent stays, as the new event was placed behind it. A hint at
            // 1050 that follows its start at 1060 in the list still becomes the next event.
            if (_nextEvent == _scheduleEvents.end() || time < (*_nextEvent)->eventTime)
                _nextEvent = placed;
        }
    }
    OZU_INFO(_logger, "EVENTS SHOULD BE SORTED NOW - resetCarouselIntervals");
    // An event whose second has come fires at once, as its expiry on its way would have fired it.
    scheduleNextEvent();
}

bool FileSessionScheduler::getCarouselIntervalInSeconds(std::uint32_t serviceId, std::uint32_t sessionIndex,
                                                        std::uint64_t& intervalInSeconds)
{
    const csw::base::scope_lock lock(_mutex);
    const auto found = _intervalDataMap.find({serviceId, sessionIndex});
    // An unknown session sets the output to 0 and returns false, so the result tells it from a
    // stored interval of 0.
    intervalInSeconds = found == _intervalDataMap.end() ? 0 : found->second.intervalInSeconds;
    return found != _intervalDataMap.end();
}

} // namespace ozu
