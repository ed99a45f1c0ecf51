// The rebuild of the part of the timeline of the services that a schedule notice names.

#include "services/file_delivery/scheduler/file_session_scheduler.h"
#include "services/file_delivery/scheduler/fss_binary_log_events.h"

#include <iterator>

namespace ozu {
namespace {

using csw::base::scope_lock;

/// Erases the entries of one service from a map keyed by the service first, in a look-up and a step an entry.
template <typename Map>
void erase_service(Map& map, std::int32_t serviceId)
{
    using first_type = typename Map::key_type::first_type;
    const auto id = static_cast<first_type>(serviceId);
    auto at = map.lower_bound(typename Map::key_type{id, {}});
    while (at != map.end() && at->first.first == id)
        at = map.erase(at);
}

/// Whether an event of that type goes before those of its time already in the timeline: a session starts before the
/// files of its second start, and a file stops before the sessions of its second stop. The others go after them.
bool goes_first_of_its_time(std::uint32_t type)
{
    return type == START_SESSION || type == STOP_FILE;
}

} // namespace

void FileSessionScheduler::processScheduleFragmentOf(const std::set<std::int32_t>& named, const schedule_map& schedules)
{
    OZU_DEBUG(_logger, "processScheduleFragmentOf() invoked for ", named.size(), " services");
    handleProcessScheduleFragmentOf(named, schedules);
}

void FileSessionScheduler::retireService(std::int32_t serviceId)
{
    // What fires next is the first event of another service from there on: what lies before it has fired already.
    while (_nextEvent != _scheduleEvents.end() && (*_nextEvent)->serviceId == serviceId)
        ++_nextEvent;
    if (_armedEvent && _armedEvent->serviceId == serviceId) {
        _timer.stop();
        _armedTimerId = 0;
        _armedEvent.reset();
    }
    const auto slot = _serviceWindowSlots.find(serviceId);
    if (slot != _serviceWindowSlots.end()) {
        // A record that what runs still holds is never dispatched again as a timeline event.
        const std::uint32_t retired = _scheduleVersion - 1;
        for (const event_list::iterator position : _serviceWindows[slot->second].positions) {
            const ScheduleEventData* const record = position->get();
            const auto first = _firstAt.find(record->eventTime);
            if (first != _firstAt.end() && first->second == position) {
                const auto next = std::next(position);
                if (next != _scheduleEvents.end() && (*next)->eventTime == record->eventTime)
                    first->second = next;
                else
                    _firstAt.erase(first);
            }
            (*position)->scheduleVersion = retired;
            _scheduleEvents.erase(position);
        }
        _serviceWindows[slot->second].clear();
    }
    erase_service(_carouselEvents, serviceId);
    erase_service(_intervalDataMap, serviceId);
    _carouselSchedules.erase(static_cast<std::uint32_t>(serviceId));
    nextStartsChanged(serviceId);
    _nextStarts.sessions.erase(serviceId);
    _nextStarts.intervals.erase(serviceId);
    _nextStarts.intervalHints.erase(serviceId);
    // The files that its running starts name keep their ids; its others are forgotten until its schedule names them.
    // What was gathered of its files goes with them.
    auto held = _files.lower_bound(file_map::key_type{serviceId, {}});
    while (held != _files.end() && held->first.first == serviceId)
        held = forgetFile(held);
    for (const schedule_event_ptr& started : _outstandingFileEvents.of_service(serviceId)) {
        const auto [added, fresh] =
            _files.emplace(std::pair{serviceId, std::string_view(started->file.uri())}, held_file{started->file});
        if (fresh)
            takeFileSlot(added);
    }
}

std::optional<std::uint64_t> FileSessionScheduler::placeServiceEvents(event_list& made, std::uint64_t current,
                                                                      std::vector<event_list::iterator>& placed)
{
    // The events of one second go in as two blocks, each in the order of the service's own sorted events: those that
    // go first of their time before the timeline's events of that second, the others after them. A look-up a second.
    std::optional<std::uint64_t> next;
    while (!made.empty()) {
        const std::uint64_t time = made.front()->eventTime;
        event_list first_block, last_block;
        while (!made.empty() && made.front()->eventTime == time) {
            event_list& block = goes_first_of_its_time(made.front()->eventType) ? first_block : last_block;
            block.splice(block.end(), made, made.begin());
        }
        const auto later = _firstAt.upper_bound(time);
        const auto after = later == _firstAt.end() ? _scheduleEvents.end() : later->second;
        const auto held = _firstAt.find(time);
        const auto first_place = first_block.begin();
        const auto last_place = last_block.begin();
        const bool has_first = !first_block.empty();
        for (auto position = first_block.begin(); position != first_block.end(); ++position)
            placed.push_back(position);
        for (auto position = last_block.begin(); position != last_block.end(); ++position)
            placed.push_back(position);
        _scheduleEvents.splice(held == _firstAt.end() ? after : held->second, first_block);
        _scheduleEvents.splice(after, last_block);
        const auto opening = has_first ? first_place : last_place;
        if (held == _firstAt.end())
            _firstAt.emplace(time, opening);
        else if (has_first)
            held->second = opening;
        if (!next && time > current)
            next = time;
    }
    return next;
}

void FileSessionScheduler::handleProcessScheduleFragmentOf(const std::set<std::int32_t>& named,
                                                           const schedule_map& schedules)
{
    const scope_lock lock(_mutex);
    const dispatch_burst burst(_burst);
    if (csw::logging::takes_event(false))
        csw::logging::log_event(fss_process_schedule_event());
    _advanceWakeupForFiles = getAdvanceWakeupForFilesInSeconds();
    _rebuildLines.emplace();
    const std::uint64_t current = getCurrentTimeInSeconds();
    // What of the other services fell due before the notice and still waits for its timer fires first, as the timer
    // fires it; the named services' own are retired, and the catch-up below settles what they run. The next event is
    // then later than `current`, so the catch-up alone tells of the new events that are due, and once.
    event_list due;
    for (; _nextEvent != _scheduleEvents.end() && (*_nextEvent)->eventTime <= current; ++_nextEvent)
        if (!named.count((*_nextEvent)->serviceId))
            due.push_back(*_nextEvent);
    for (const schedule_event_ptr& event : due)
        handleScheduleEvent(event);

    std::vector<event_list::iterator> placed;
    std::optional<std::uint64_t> next;
    for (const std::int32_t serviceId : named) {
        retireService(serviceId);
        const auto found = schedules.find(serviceId);
        if (found == schedules.end() || !found->second) {
            nextStartsGone(serviceId, current);
            forgetGoneNextStarts(current);
            freeWindowSlot(serviceId);
            continue; // a service without a schedule has no events left
        }
        noteCarouselSchedule(serviceId, *found->second);
        // The service's events are built and sorted apart, then put in among the others'. A list's swap keeps the
        // places of its events.
        const bool next_at_end = _nextEvent == _scheduleEvents.end();
        event_list others;
        others.swap(_scheduleEvents);
        buildService(static_cast<std::uint32_t>(serviceId), *found->second);
        sortEvents(_scheduleEvents);
        event_list made;
        made.swap(_scheduleEvents);
        _scheduleEvents.swap(others);
        if (next_at_end)
            _nextEvent = _scheduleEvents.end();
        const std::size_t first = placed.size();
        const std::optional<std::uint64_t> next_of = placeServiceEvents(made, current, placed);
        if (next_of && (!next || *next_of < *next))
            next = next_of;
        for (std::size_t n = first; n < placed.size(); ++n) {
            const event_list::iterator position = placed[n];
            const ScheduleEventData& event = **position;
            indexServiceEvent(position);
            indexQuery(event);
            if (event.eventType == START_CAROUSEL_INTERVAL || event.eventType == HINT_CAROUSEL_INTERVAL)
                _carouselEvents[{static_cast<std::uint32_t>(serviceId), event.index}].push_back(position);
        }
    }
    reportRebuildLines();
    // Nothing of the second of the first new event still to come has fired: it fires from that second's first event.
    if (next && (_nextEvent == _scheduleEvents.end() || *next <= (*_nextEvent)->eventTime))
        _nextEvent = _firstAt.find(*next)->second;
    OZU_INFO(_logger, "EVENTS SHOULD BE SORTED NOW - handleProcessScheduleFragmentOf");
    setActiveScheduleOf(named, placed, current);
    scheduleNextEvent();
}

} // namespace ozu
