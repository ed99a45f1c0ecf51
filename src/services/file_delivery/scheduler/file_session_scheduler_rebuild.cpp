// The rebuild of the timeline from the schedules of all services.

#include "control/service_discovery/interface/download_service_description_type.h"
#include "services/file_delivery/scheduler/file_session_scheduler.h"
#include "services/file_delivery/scheduler/fss_binary_log_events.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace ozu {
namespace {

using csw::base::scope_lock;

/// An event's place in the timeline with what the order reads of it beside it, so that sorting reads no record.
using sort_entry = event_sort_key;

/// The order of the timeline: by time, and at equal times sessions start before files and files stop before
/// sessions. Other events of equal time keep the order in which they were built.
bool goes_before(const sort_entry& a, const sort_entry& b)
{
    if (a.time != b.time)
        return a.time < b.time;
    return (a.type == START_SESSION && b.type == START_FILE) || (a.type == STOP_FILE && b.type == STOP_SESSION);
}

/// Merges the runs [first, middle) and [middle, last) into `out`. An event of the later run passes one of the earlier
/// run only where the order says so.
using sort_iterator = std::vector<sort_entry>::const_iterator;
void merge_runs(sort_iterator first, sort_iterator middle, sort_iterator last, std::vector<sort_entry>::iterator out)
{
    sort_iterator second = middle;
    while (first != middle && second != last)
        *out++ = goes_before(*second, *first) ? *second++ : *first++;
    out = std::copy(first, middle, out);
    std::copy(second, last, out);
}

} // namespace

void FileSessionScheduler::sortEvents(event_list& events, sort_input* gathered)
{
    // A bottom-up merge of runs of 1, 2, 4 … events, which the order above needs, being no strict weak order: an event
    // of a later run passes one of an earlier run only where the order says so. The runs are two arrays of the events'
    // times, types and places, so that a large timeline sorts within the cache and without an allocation an event.
    const std::size_t count = events.size();
    sort_input walked;
    if (!gathered || gathered->keys.size() != count) {
        walked.keys.reserve(count);
        walked.records.reserve(count);
        record_prefetch ahead(events);
        for (auto position = events.begin(); position != events.end(); ++position, ahead.step())
            walked.add(*position);
        gathered = &walked;
    }
    std::vector<sort_entry>& sorted = gathered->keys;
    std::vector<ScheduleEventData*>& records = gathered->records; // by their place in the list
    const bool all_alone = gathered->all_alone;
    std::vector<sort_entry>& merged = gathered->merged;
    merged.resize(count);
    for (std::size_t width = 1; width < count; width *= 2) {
        for (std::size_t start = 0; start < count; start += 2 * width) {
            const auto first = sorted.cbegin() + static_cast<std::ptrdiff_t>(start);
            const auto middle = sorted.cbegin() + static_cast<std::ptrdiff_t>(std::min(start + width, count));
            const auto last = sorted.cbegin() + static_cast<std::ptrdiff_t>(std::min(start + 2 * width, count));
            merge_runs(first, middle, last, merged.begin() + static_cast<std::ptrdiff_t>(start));
        }
        sorted.swap(merged);
    }

    // The nodes stay in their order, the order in which they were made and mostly that of their memory, and so do the
    // records: their contents move instead, so that the n-th record of the timeline is the n-th in memory too. Each
    // walk of the timeline, and the next rebuild's reuse of its records in that order, then reads records one after
    // another rather than all over the memory. That holds for records that the list alone holds, as a rebuild's are:
    // where another holds one (what runs, a posted event), the records take the nodes in their order instead.
    if (!all_alone) {
        std::vector<schedule_event_ptr> held;
        held.reserve(count);
        for (schedule_event_ptr& record : events)
            held.push_back(std::move(record));
        auto position = events.begin();
        for (const sort_entry& entry : sorted)
            *position++ = std::move(held[entry.place]);
        return;
    }
    // `sorted[n].place` is where the contents of the n-th record come from: they follow each cycle of that
    // permutation, a move a record. The records that a cycle reads lie all over the timeline's memory: the processor is
    // asked for each some moves ahead, so that the moves do not wait on them one after another.
    constexpr int lead = record_prefetch::lead;
    const auto ask = [&](std::size_t place) {
        const char* const record = reinterpret_cast<const char*>(records[place]);
        __builtin_prefetch(record);
        __builtin_prefetch(record + sizeof(ScheduleEventData) - 1); // a record lies across two lines at most
    };
    std::vector<bool> moved(count, false);
    for (std::size_t start = 0; start < count; ++start) {
        if (moved[start] || sorted[start].place == start)
            continue;
        std::size_t ahead = start;
        for (int n = 0; n < lead && sorted[ahead].place != start; ++n) {
            ahead = sorted[ahead].place;
            ask(ahead);
        }
        ScheduleEventData first = std::move(*records[start]);
        std::size_t at = start;
        while (sorted[at].place != start) {
            if (sorted[ahead].place != start) {
                ahead = sorted[ahead].place;
                ask(ahead);
            }
            *records[at] = std::move(*records[sorted[at].place]);
            moved[at] = true;
            at = sorted[at].place;
        }
        *records[at] = std::move(first);
        moved[at] = true;
    }
}

namespace {

/// `time` moved earlier by `lead` seconds, where that leaves a time after 0; a negative lead moves it later.
std::uint64_t ahead_of(std::uint64_t time, std::int64_t lead)
{
    return time - static_cast<std::uint64_t>(lead);
}

} // namespace

FileSessionScheduler::file_map::const_iterator FileSessionScheduler::findNamedFile(std::int32_t serviceId,
                                                                                   std::string_view uri) const
{
    if (_lastNamedFile && *_lastNamedFile != _files.end()) {
        const auto next = std::next(*_lastNamedFile);
        if (next != _files.end() && next->first == file_order::key{serviceId, uri})
            return next;
    }
    return findFile(serviceId, uri);
}

file_texts FileSessionScheduler::internFile(std::int32_t serviceId, const std::string& uri, const std::string& md5)
{
    const auto found = findNamedFile(serviceId, uri);
    if (found != _files.end() && found->second.texts.md5() == md5) {
        _fileTables[found->second.texts.slot()].named = _scheduleVersion;
        if (_lastNamedFile)
            _lastNamedFile = found;
        return found->second.texts;
    }
    // A new MD5 keeps the URI's id and slot; the key is then made anew, over the URI of the texts it is kept with.
    const bool held = found != _files.end();
    const std::uint64_t id = held ? found->second.texts.id() : ++_lastFileId;
    const std::uint32_t slot = held ? found->second.texts.slot() : file_texts::no_slot;
    if (held)
        _files.erase(found);
    nextStartsChanged(serviceId);
    file_texts texts(uri, md5, id);
    const auto added = _files.emplace(std::pair{serviceId, std::string_view(texts.uri())}, held_file{texts}).first;
    if (held)
        keepFileSlot(added, slot);
    else
        takeFileSlot(added);
    if (_lastNamedFile)
        _lastNamedFile = added;
    return texts;
}

void FileSessionScheduler::forgetFilesNotRunning(const schedule_map& schedules, std::uint64_t current)
{
    // One walk beside the schedules, both in the order of their services: each that stays is stamped, each that
    // went is told gone. The services that come are stamped by their first events.
    forgetGoneNextStarts(current);
    auto schedule = schedules.begin();
    for (auto held = _nextStartsChangedAt.begin(); held != _nextStartsChangedAt.end();) {
        const std::int32_t serviceId = held->first;
        if (held->second.stamp <= _nextStartsHandedOut)
            restampNextStarts(serviceId, held->second);
        ++held;
        while (schedule != schedules.end() && schedule->first < serviceId)
            ++schedule;
        if (schedule == schedules.end() || schedule->first != serviceId || !schedule->second)
            nextStartsGone(serviceId, current);
    }
    _outstandingFileEvents.for_each_key([this](const ScheduleEventData& started) {
        const auto [held, added] = _files.try_emplace(
            std::pair{started.serviceId, std::string_view(started.file.uri())}, held_file{started.file});
        if (added)
            takeFileSlot(held);
        else
            _fileTables[held->second.texts.slot()].named = _scheduleVersion;
    });
}

void FileSessionScheduler::forgetFilesNotNamed()
{
    // The table in its order: a file named again is passed over in it, without a read of its node of `_files`.
    for (file_table& table : _fileTables)
        if (table.texts && table.named != _scheduleVersion)
            forgetFile(table.file);
}

schedule_event_ptr FileSessionScheduler::makeEvent(std::uint32_t type, std::uint32_t serviceId, std::uint64_t time,
                                                   bool ofTimeline)
{
    schedule_event_ptr event = reuseEvent();
    if (!event)
        event = std::make_shared<ScheduleEventData>();
    event->eventType = type;
    event->serviceId = static_cast<std::int32_t>(serviceId);
    event->scheduleVersion = _scheduleVersion;
    event->eventTime = time;
    if (ofTimeline)
        event->windowsSlot = windowSlotOf(event->serviceId);
    return event;
}

schedule_event_ptr FileSessionScheduler::reuseEvent()
{
    // A record that the last timeline alone holds is written over; one that what runs holds too is left to it.
    while (!_retired.empty()) {
        schedule_event_ptr event = std::move(_retired.front());
        _retiredNodes.splice(_retiredNodes.end(), _retired, _retired.begin());
        _retiredAhead->step();
        if (event.use_count() == 1) {
            *event = ScheduleEventData();
            return event;
        }
    }
    return nullptr;
}

void FileSessionScheduler::appendEvent(schedule_event_ptr event)
{
    const ScheduleEventData& data = *event;
    event_list::iterator position;
    if (_retiredNodes.empty()) {
        position = _scheduleEvents.insert(_scheduleEvents.end(), std::move(event));
    } else {
        _scheduleEvents.splice(_scheduleEvents.end(), _retiredNodes, _retiredNodes.begin());
        position = std::prev(_scheduleEvents.end());
        *position = std::move(event);
    }
    if (!_timelineIndex) {
        // A service with overrides, indexed as it is built, may still move and take out its events: the sort reads
        // them once it is built.
        if (_sortInput)
            _sortInput->add(*position);
        return;
    }
    switch (data.eventType) {
    case START_SESSION:
    case STOP_SESSION:
        _timelineIndex->sessions[{data.serviceId, data.index, data.eventType}].push_back(position);
        break;
    case START_FILE:
    case START_CAROUSEL_INTERVAL:
    case HINT_CAROUSEL_INTERVAL:
        _timelineIndex->members[{data.serviceId, data.index, true}].push_back(position);
        break;
    case STOP_FILE:
    case HINT_FILE:
        _timelineIndex->members[{data.serviceId, data.index, false}].push_back(position);
        break;
    default:
        break;
    }
}

event_list::iterator FileSessionScheduler::findSessionEvent(std::uint32_t serviceId, std::uint32_t index,
                                                            std::uint32_t type)
{
    const auto found = _timelineIndex->sessions.find({static_cast<std::int32_t>(serviceId), index, type});
    return found == _timelineIndex->sessions.end() ? _scheduleEvents.end() : found->second.front();
}

void FileSessionScheduler::eraseSessionEvent(event_list::iterator event)
{
    const ScheduleEventData& data = **event;
    const auto found = _timelineIndex->sessions.find({data.serviceId, data.index, data.eventType});
    auto& positions = found->second;
    positions.erase(std::find(positions.begin(), positions.end(), event));
    if (positions.empty())
        _timelineIndex->sessions.erase(found);
    _scheduleEvents.erase(event);
}

bool FileSessionScheduler::isCarouselService(std::uint32_t serviceId) const
{
    if (!_burst || !_sdDatabase)
        return isFDServiceWithValidCarousels(serviceId);
    const auto known = _burst->carousels.find(serviceId);
    if (known != _burst->carousels.end())
        return known->second;
    // The same check, its lines written once a service in a burst rather than once an event.
    bool valid = false;
    download_service_description_type description;
    _sdDatabase->get_download_service_description(static_cast<std::int32_t>(serviceId), description);
    if (description._serviceType == 1) {
        const auto found = _carouselSchedules.find(serviceId);
        valid = found != _carouselSchedules.end() && found->second;
    }
    OZU_DEBUG(_logger, "serviceID ", serviceId, valid ? " is" : " is not", " a FD service with valid carousels");
    return _burst->carousels[serviceId] = valid;
}

bool FileSessionScheduler::writesRebuildLine(rebuild_line cause)
{
    return !_rebuildLines || (*_rebuildLines)[static_cast<std::size_t>(cause)]++ == 0;
}

void FileSessionScheduler::reportRebuildLines()
{
    // What each line says, enough to know it by.
    static constexpr const char* texts[] = {
        "Going through session schedule for service",
        " is not a valid FD service. Not generating carousel interval events",
        ". Ignoring this carousel",
        "No carousel intervals found. Not inserting any events to schedule events",
        " seconds. Not adding any carousel interval events to the list",
        "; the occurrence is left out",
    };
    static_assert(std::size(texts) == static_cast<std::size_t>(rebuild_line::count));
    for (std::size_t cause = 0; cause < _rebuildLines->size(); ++cause)
        if ((*_rebuildLines)[cause] > 1)
            OZU_ERROR(_logger, "This schedule update left out ", (*_rebuildLines)[cause] - 1, " more lines of \"",
                      texts[cause], "\"");
    _rebuildLines.reset();
}

void FileSessionScheduler::handleProcessScheduleFragment(const schedule_map& schedules)
{
    OZU_DEBUG(_logger, "handleProcessScheduleFragment() Invoked ");
    const scope_lock lock(_mutex);
    const dispatch_burst burst(_burst);
    if (csw::logging::takes_event(false))
        csw::logging::log_event(fss_process_schedule_event());
    ++_scheduleVersion;
    // The last timeline's records and nodes make the next one's, in the order in which they were held: one walk of
    // them in place of freeing them all and then asking the allocator for as many again, which it hands out
    // scattered over all that it gathered.
    _retired.splice(_retired.end(), _scheduleEvents);
    _retiredAhead.emplace(_retired);
    _firstAt.clear();
    _carouselEvents.clear();
    // The index of each service's events is gathered anew in the walk after the sort, in the room that held the
    // last one's: until then nothing reads it.
    forgetFilesNotRunning(schedules, getCurrentTimeInSeconds());
    _intervalDataMap.clear();
    _nextEvent = _scheduleEvents.end();
    _advanceWakeupForFiles = getAdvanceWakeupForFilesInSeconds();
    _timer.stop();
    _armedTimerId = 0;
    _armedEvent.reset();
    // A schedule of many sessions would write a line of each cause for each of them: one is written, and the count.
    _rebuildLines.emplace();
    // As many events as the last timeline's are most likely made again.
    _sortRoom.restart(_retired.size());
    _sortInput = &_sortRoom;

    // Whether a service has a carousel session is noted as it is built, which reads only its own: its schedule is
    // read once, while it is near, rather than in a pass of its own over every service's.
    _reserves.carouselSchedules.refill(_carouselSchedules);
    _lastNamedFile.emplace(_files.end());
    for (const auto& [handle, schedule] : schedules) {
        if (!schedule)
            continue;
        noteCarouselSchedule(handle, *schedule);
        buildService(static_cast<std::uint32_t>(handle), *schedule);
    }
    _lastNamedFile.reset();
    _reserves.carouselSchedules.release();
    reportRebuildLines();
    forgetFilesNotNamed();
    _retiredAhead.reset();
    _retired.clear();
    _retiredNodes.clear();
    sortEvents(_scheduleEvents, _sortInput);
    _sortInput = nullptr;
    _sortRoom.settle(_scheduleEvents.size());
    dumpEventList();
    OZU_INFO(_logger, "EVENTS SHOULD BE SORTED NOW - handleProcessScheduleFragment");
    _nextEvent = _scheduleEvents.end();
    setActiveSchedule(true);
    scheduleNextEvent();
    OZU_DEBUG(_logger, "handleProcessScheduleFragment() leaving ");
}

void FileSessionScheduler::noteCarouselSchedule(std::int32_t serviceId, const sd_schedule& schedule)
{
    bool carousel = false;
    for (const auto& record : schedule._serviceScheduleList)
        for (const auto& session : record->sessionScheduleList)
            carousel = carousel || !session->mode;
    _reserves.carouselSchedules.find_or_add(_carouselSchedules, static_cast<std::uint32_t>(serviceId))->second =
        carousel;
}

void FileSessionScheduler::buildService(std::uint32_t serviceId, const sd_schedule& schedule)
{
    event_budget budget;
    // An override finds the events of its own service alone: a service that has overrides is indexed while it is
    // built, and only then.
    const auto& records = schedule._serviceScheduleList;
    const bool indexed = std::any_of(records.begin(), records.end(),
                                     [](const auto& record) { return !record->sessionScheduleOverrideList.empty(); });
    if (indexed)
        _timelineIndex.emplace();
    // The service's events follow the last one before them, which stays.
    const auto before = _scheduleEvents.empty() ? _scheduleEvents.end() : std::prev(_scheduleEvents.end());
    for (const auto& record : records) {
        const bool carousel =
            processSessionSchedules(serviceId, record->sessionScheduleList, record->fileScheduleList.empty(), budget);
        processSessionScheduleOveride(serviceId, record->sessionScheduleOverrideList);
        if (!carousel && !record->sessionScheduleList.empty()) {
            OZU_DEBUG(_logger, "processing file schedules");
            processFileSchedules(serviceId, record->fileScheduleList, record->sessionScheduleList.front()->index,
                                 budget);
        }
    }
    _timelineIndex.reset();
    if (indexed && _sortInput) {
        for (auto position = before == _scheduleEvents.end() ? _scheduleEvents.begin() : std::next(before);
             position != _scheduleEvents.end(); ++position)
            _sortInput->add(*position);
    }
    if (budget.exhausted)
        OZU_ERROR(_logger, "Schedule of service ", serviceId, " gives more than ", max_events_per_service,
                  " events; the rest are left out");
}

bool FileSessionScheduler::processSessionSchedules(
    std::uint32_t serviceId, const std::list<csw::base::shared_ptr<ParsedSessionSchedule>>& sessions,
    bool noFileSchedule, event_budget& budget)
{
    bool carousel = false;
    std::size_t schedules_left = sessions.size();
    for (const auto& pointer : sessions) {
        const ParsedSessionSchedule& session = *pointer;
        if (writesRebuildLine(rebuild_line::session_schedule))
            OZU_ERROR(_logger, "Going through session schedule for service", serviceId);
        // Each schedule has an equal share of what the service may still be given, and leaves the rest to the next.
        const std::size_t allotted = budget.left / schedules_left--;
        event_budget share{allotted};
        const auto period_entry = _reoccurencePeriods.find(session._reoccurencePattern);
        const std::uint64_t period = period_entry == _reoccurencePeriods.end() ? 0 : period_entry->second;

        // The occurrences after the first, counted in 64 bits: a repetition that ends before it begins has none.
        std::uint64_t repeats = 0;
        if (session._reoccurencePattern != ParsedSessionSchedule::none) {
            if (session.numberOfTimes > 0)
                repeats = session.numberOfTimes - 1;
            else if (session.reoccurenceStopTime != 0 && period != 0 &&
                     session.reoccurenceStopTime >= session.startTime)
                repeats = (session.reoccurenceStopTime - session.startTime) / period;
        }

        // Past a service's share of events, the occurrences that have ended give way to the running and next ones.
        // One occurrence costs its start and stop, and a carousel's rounds with their hints.
        std::uint64_t cost = 2;
        if (!session.mode && session.intervalInSeconds != 0 && session.stopTime > session.startTime)
            cost += 2 * ((session.stopTime - session.startTime) / session.intervalInSeconds);
        // The time is asked only then: each ask costs a call of the time service.
        std::uint64_t first = 0;
        if (repeats >= share.left / cost && period != 0) {
            const std::uint64_t current = getCurrentTimeInSeconds();
            if (session.stopTime < current)
                first = std::min(repeats, (current - session.stopTime) / period);
        }
        for (std::uint64_t k = first; k <= repeats; ++k) {
            if (share.left < 2) {
                share.exhausted = true;
                break;
            }
            OZU_INFO(_logger, "Going through session schedule occurrence for service", serviceId);
            processSessionOccurrence(serviceId, session, k * period, session.index + static_cast<std::uint32_t>(k),
                                     noFileSchedule, share);
        }
        budget.left -= allotted - share.left;
        budget.exhausted = budget.exhausted || share.exhausted;
        if (!session.mode)
            carousel = true;
    }
    return carousel;
}

void FileSessionScheduler::processSessionOccurrence(std::uint32_t serviceId, const ParsedSessionSchedule& session,
                                                    std::uint64_t offset, std::uint32_t index, bool noFileSchedule,
                                                    event_budget& budget)
{
    const std::uint64_t start_time = session.startTime + offset;
    const std::uint64_t stop_time = session.stopTime + offset;

    auto start = makeEvent(START_SESSION, serviceId, start_time);
    start->index = index;
    start->noFileSchedule = noFileSchedule;
    start->scheduledTime = start_time;
    start->endTime = stop_time;
    OZU_INFO(_logger, "Start time as per schedule is ", session.startTime);
    const std::int64_t advance = _advanceWakeupForFiles; // read once a rebuild, not once an occurrence
    if (static_cast<std::uint64_t>(advance) < start->eventTime)
        start->eventTime = ahead_of(start->eventTime, advance);
    start->mode = session.mode;
    start->intervalInSeconds = session.intervalInSeconds;

    budget.left -= 2; // the start and the stop, before any interval
    event_list intervals;
    if (!session.mode) {
        start->noFileSchedule = true;
        if (isCarouselService(serviceId)) {
            _intervalDataMap.emplace(
                occurrence_key{serviceId, index},
                CarouselIntervalData{session.mode, session.intervalInSeconds, start_time, stop_time});
            OZU_DEBUG(_logger, "Service ", serviceId, " is a valid FD service. Generating carousel interval events");
            generateCarouselIntervals(intervals, session.intervalInSeconds, start_time, stop_time, serviceId, index,
                                      budget);
        } else if (writesRebuildLine(rebuild_line::not_carousel_service)) {
            OZU_ERROR(_logger, "Service ", serviceId,
                      " is not a valid FD service. Not generating carousel interval events");
        }
    } else if (writesRebuildLine(rebuild_line::not_carousel)) {
        OZU_ERROR(_logger, "mode is true for carousel of service ", serviceId, ". Ignoring this carousel");
    }

    auto stop = makeEvent(STOP_SESSION, serviceId, stop_time);
    stop->index = index;
    stop->noFileSchedule = noFileSchedule;
    OZU_INFO(_logger, "stop time as per schedule is ", session.stopTime);
    if (start->eventTime >= stop->eventTime) {
        budget.left += 2;
        return;
    }
    appendEvent(std::move(start));
    appendEvent(std::move(stop));
    if (intervals.empty()) {
        if (writesRebuildLine(rebuild_line::no_intervals))
            OZU_ERROR(_logger, "No carousel intervals found. Not inserting any events to schedule events");
        return;
    }
    OZU_DEBUG(_logger, "Inserted ", intervals.size(), " carousel interval events at the end of schedule events");
    for (schedule_event_ptr& interval : intervals)
        appendEvent(std::move(interval));
}

void FileSessionScheduler::processSessionScheduleOveride(
    std::uint32_t serviceId, const std::list<csw::base::shared_ptr<ParsedSessionScheduleOverride>>& overrides)
{
    OZU_DEBUG(_logger, "processSessionScheduleOveride() for service", serviceId, " Invoked");
    // Each look-up goes through the index of the timeline being built, not along the timeline of every service.
    const auto find = [&](std::uint32_t type, std::uint32_t index) { return findSessionEvent(serviceId, index, type); };

    for (const auto& pointer : overrides) {
        const ParsedSessionScheduleOverride& override = *pointer;
        OZU_INFO(_logger, "Going through session override for service", serviceId);
        OZU_INFO(_logger, "Going through NonCancelled sessions  for service", serviceId);
        if (override.cancelled)
            continue;
        // An override without times leaves them as they are, rather than moving the occurrence to 1970.
        const auto start = find(START_SESSION, override.index);
        const auto stop = find(STOP_SESSION, override.index);
        if (start != _scheduleEvents.end() && override.startTime != 0) {
            (*start)->eventTime = (*start)->scheduledTime = override.startTime;
            OZU_DEBUG(_logger, "processSessionScheduleOveride() for service id ", serviceId,
                      "startFound (*startIter)->eventTime is updated to ", override.startTime);
        }
        if (stop != _scheduleEvents.end() && override.stopTime != 0) {
            (*stop)->eventTime = override.stopTime;
            if (start != _scheduleEvents.end())
                (*start)->endTime = override.stopTime;
            OZU_DEBUG(_logger, "processSessionScheduleOveride() for service id ", serviceId,
                      "stopFound (*stopIter)->eventTime is updated to ", override.stopTime);
        }
        // Moved so that it would stop before it starts, the occurrence would run without end: it is left out, as
        // such an occurrence of the schedule itself is.
        if (start != _scheduleEvents.end() && stop != _scheduleEvents.end() &&
            (*start)->eventTime >= (*stop)->eventTime) {
            if (writesRebuildLine(rebuild_line::override_reversed))
                OZU_ERROR(_logger, "Override of session ", override.index, " of service ", serviceId, " starts at ",
                          (*start)->eventTime, ", not before its stop at ", (*stop)->eventTime,
                          "; the occurrence is left out");
            removeAllStartevetsForThisSession(serviceId, override.index);
            eraseSessionEvent(find(START_SESSION, override.index));
            eraseSessionEvent(find(STOP_SESSION, override.index));
        }
    }

    for (const auto& pointer : overrides) {
        const ParsedSessionScheduleOverride& override = *pointer;
        OZU_INFO(_logger, "Going through session override for service", serviceId);
        OZU_INFO(_logger, "Going through Cancelled sessions  for service", serviceId);
        if (!override.cancelled)
            continue;
        if (const auto start = find(START_SESSION, override.index); start != _scheduleEvents.end()) {
            OZU_DEBUG(_logger, "processSessionScheduleOveride()  for service", serviceId,
                      " erasing start event from schedule list which has time ", (*start)->eventTime);
            removeAllStartevetsForThisSession(serviceId, override.index);
            eraseSessionEvent(start);
        }
        if (const auto stop = find(STOP_SESSION, override.index); stop != _scheduleEvents.end()) {
            OZU_DEBUG(_logger, "processSessionScheduleOveride()  for service", serviceId,
                      " erasing stop event from schedule list which has time ", (*stop)->eventTime);
            removeAllStopevetsForThisSession(serviceId, override.index);
            eraseSessionEvent(stop);
        }
        auto probe = makeEvent(START_SESSION, serviceId, 0);
        probe->index = override.index;
        if (findOutstandingSessionEventByIndex(*probe)) {
            auto stop = makeEvent(STOP_SESSION, serviceId, 0);
            stop->index = override.index;
            OZU_DEBUG(_logger, "processSessionScheduleOveride()  for service", serviceId,
                      " calling handleScheduleEvent with eventStop session event time ", stop->eventTime);
            handleScheduleEvent(stop);
        }
        cancelSession(serviceId, override.index);
    }
    OZU_DEBUG(_logger, "processSessionScheduleOveride() for service", serviceId, " Leaving");
}

void FileSessionScheduler::removeAllStartevetsForThisSession(std::uint32_t serviceId, std::uint32_t index)
{
    OZU_DEBUG(_logger, "removeAllStartevetsForThisSession()  for service", serviceId);
    removeOccurrenceMembers(serviceId, index, true);
}

void FileSessionScheduler::removeAllStopevetsForThisSession(std::uint32_t serviceId, std::uint32_t index)
{
    OZU_DEBUG(_logger, "removeAllStopevetsForThisSession()  for service", serviceId);
    removeOccurrenceMembers(serviceId, index, false);
}

void FileSessionScheduler::removeOccurrenceMembers(std::uint32_t serviceId, std::uint32_t index, bool starts)
{
    const auto found = _timelineIndex->members.find({static_cast<std::int32_t>(serviceId), index, starts});
    if (found == _timelineIndex->members.end())
        return;
    for (const event_list::iterator event : found->second) {
        OZU_DEBUG(_logger, "Erasing ", eventTypeToString((*event)->eventType),
                  " with timestamp: ", (*event)->eventTime);
        _scheduleEvents.erase(event);
    }
    _timelineIndex->members.erase(found);
}

void FileSessionScheduler::processFileSchedules(std::uint32_t serviceId,
                                                const std::list<csw::base::shared_ptr<ParsedFileSchedule>>& files,
                                                std::uint32_t sessionIndex, event_budget& budget)
{
    const auto id = static_cast<std::int32_t>(serviceId);
    // The events of a file's windows share its URI, MD5 and id rather than copy them each.
    const ParsedFileSchedule* texts_of = nullptr;
    file_texts texts;
    const auto texts_for = [&](const ParsedFileSchedule& file) {
        if (texts_of != &file) {
            texts = internFile(id, file.fileUri, file.contentMD5);
            texts_of = &file;
        }
        return texts;
    };
    const auto file_event = [&](std::uint32_t type, const ParsedFileSchedule& file, std::uint64_t time) {
        auto event = makeEvent(type, serviceId, time);
        event->file = texts_for(file);
        event->index = sessionIndex;
        return event;
    };

    // A window costs three events of the service's share. Past what the share holds, the windows that have ended,
    // which would start nothing, give way to the running and next ones, and past that the last are left out.
    std::size_t windows = 0;
    for (const auto& pointer : files)
        if (!pointer->cancelled)
            windows += pointer->deliveryInfoList.size();
    const bool short_of_room = windows > budget.left / 3;
    const std::uint64_t current = short_of_room ? getCurrentTimeInSeconds() : 0;
    // The settings are read once a schedule, not once a window.
    const std::int64_t suppression = suppressReceptionTime();
    const std::int64_t advance = _advanceWakeupForFiles;

    for (const auto& pointer : files) {
        const ParsedFileSchedule& file = *pointer;
        OZU_INFO(_logger, "Going through file schedule for service", id, " processing sessions that ARE NOT cancelled");
        if (file.cancelled)
            continue;
        OZU_DEBUG(_logger, " Processing File URI:  ", file.fileUri);
        for (const ParsedDeliveryInfo& window : file.deliveryInfoList) {
            if (window.startTime >= window.stopTime || (short_of_room && window.stopTime <= current))
                continue;
            if (budget.left < 3) {
                budget.exhausted = true;
                break;
            }
            budget.left -= 3;
            auto hint = file_event(HINT_FILE, file, ahead_of(window.startTime, suppression));
            OZU_DEBUG(_logger, " Created a hint file event with event time: ", hint->eventTime,
                      " and file URI: ", file.fileUri);
            auto start = file_event(START_FILE, file, ahead_of(window.startTime, advance));
            start->endTime = window.stopTime;
            OZU_DEBUG(_logger, " Created a start file event with event time: ", start->eventTime,
                      " and file URI: ", file.fileUri);
            auto stop = file_event(STOP_FILE, file, window.stopTime);
            OZU_DEBUG(_logger, " Created a stop file event with event time: ", stop->eventTime,
                      " and file URI: ", file.fileUri);
            appendEvent(std::move(hint));
            appendEvent(std::move(start));
            appendEvent(std::move(stop));
        }
    }

    // A cancelled file stops each of its windows that runs, and is then cancelled once, however many windows it
    // lists: its subscribers are told each stop and one cancellation, each a notice of the service's share.
    for (const auto& pointer : files) {
        const ParsedFileSchedule& file = *pointer;
        OZU_INFO(_logger, "Going through file schedule for service", id, " processing sessions that ARE cancelled");
        if (!file.cancelled)
            continue;
        OZU_DEBUG(_logger, " File Cancellation for File URI:  ", file.fileUri);
        if (budget.left < 2) { // a stop, and the cancellation
            budget.exhausted = true;
            break;
        }
        if (file.deliveryInfoList.empty()) {
            --budget.left;
            OZU_DEBUG(_logger, " Handling stop file for File URI:  ", file.fileUri);
            handleScheduleEvent(file_event(STOP_FILE, file, getCurrentTimeInSeconds()));
        }
        // The look-ups compare the file's id and a window's start, not its URI.
        ScheduleEventData probe;
        probe.eventType = START_FILE;
        probe.serviceId = id;
        probe.file = texts_for(file);
        for (const ParsedDeliveryInfo& window : file.deliveryInfoList) {
            probe.eventTime = ahead_of(window.startTime, advance);
            if (!findOutstandingFileEvent(probe))
                continue;
            if (budget.left < 2) {
                budget.exhausted = true;
                break;
            }
            --budget.left;
            OZU_DEBUG(_logger, " Handling stop file for File URI:  ", file.fileUri);
            handleScheduleEvent(file_event(STOP_FILE, file, window.stopTime));
        }
        --budget.left;
        OZU_DEBUG(_logger, " Canceling file for File URI:  ", file.fileUri);
        cancelFile(serviceId, file.fileUri);
    }
}

} // namespace ozu
