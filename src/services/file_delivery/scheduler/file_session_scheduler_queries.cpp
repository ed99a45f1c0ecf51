// What other components ask of the timeline.

#include "services/file_delivery/scheduler/file_session_scheduler.h"

#include <algorithm>
#include <type_traits>

namespace ozu {
namespace {

template <typename Times>
auto lower_bound_of(const Times& times, std::uint64_t from)
{
    if constexpr (std::is_same_v<Times, std::vector<std::uint64_t>>)
        return std::lower_bound(times.begin(), times.end(), from);
    else
        return times.lower_bound(from);
}

/// A free slot of a flat table, the last given back, or else a new one at its end.
template <typename Entry>
std::uint32_t take_slot(std::vector<Entry>& table, std::vector<std::uint32_t>& free)
{
    if (free.empty()) {
        table.emplace_back();
        return static_cast<std::uint32_t>(table.size() - 1);
    }
    const std::uint32_t slot = free.back();
    free.pop_back();
    return slot;
}

} // namespace

void FileSessionScheduler::indexQuery(const ScheduleEventData& event)
{
    // The timeline is in time order, so the last of each kind is the latest and each list of times is in order.
    // Each entry put in takes a node of the last rebuild's while any is left.
    service_windows& windows = _serviceWindows[event.windowsSlot];
    // The first event of a service that it gathers stamps it: nothing hands the stamp out before the rest are in.
    // Its entry is kept beside its windows, so that a rebuild looks up no stamp.
    if (windows.events++ == 0) {
        if (!windows.change)
            windows.change = &nextStartsChanged(event.serviceId);
        else if (windows.change->stamp <= _nextStartsHandedOut)
            restampNextStarts(event.serviceId, *windows.change);
    }
    switch (event.eventType) {
    case STOP_SESSION:
        windows.stops.push_back(event.eventTime);
        break;
    case START_SESSION:
        // The start as scheduled: the advance wake-up is not part of the session.
        windows.starts.push_back(event.scheduledTime);
        if (event.noFileSchedule)
            _reserves.nextSessions.find_or_add(_nextStarts.sessions, event.serviceId)
                ->second.push_back(event.eventTime);
        break;
    case STOP_FILE:
        if (file_table* file = fileTableOf(event.serviceId, event.file)) {
            file->stopped = true;
            file->lastStop = event.eventTime;
        }
        break;
    case START_FILE:
        if (file_table* file = fileTableOf(event.serviceId, event.file)) {
            file->started = true;
            file->lastStart = event.eventTime;
            file->nextStarts.push_back(event.eventTime);
        }
        break;
    case HINT_FILE:
        if (file_table* file = fileTableOf(event.serviceId, event.file))
            file->nextStarts.push_back(event.eventTime);
        break;
    case START_CAROUSEL_INTERVAL:
        _nextStarts.intervals[event.serviceId].insert(event.eventTime);
        break;
    case HINT_CAROUSEL_INTERVAL:
        _nextStarts.intervalHints[event.serviceId].insert(event.eventTime);
        break;
    default:
        break;
    }
}

std::uint32_t FileSessionScheduler::windowSlotOf(std::int32_t serviceId)
{
    auto& slots = _serviceWindowSlots;
    if (_lastWindowSlot != slots.end() && _lastWindowSlot->first != serviceId) {
        const auto next = std::next(_lastWindowSlot);
        _lastWindowSlot = next != slots.end() && next->first == serviceId ? next : slots.end();
    }
    if (_lastWindowSlot == slots.end()) {
        _lastWindowSlot = slots.lower_bound(serviceId);
        if (_lastWindowSlot == slots.end() || _lastWindowSlot->first != serviceId) {
            const std::uint32_t slot = take_slot(_serviceWindows, _freeWindowSlots);
            _serviceWindows[slot].held = true;
            _serviceWindows[slot].serviceId = serviceId;
            _lastWindowSlot = slots.emplace_hint(_lastWindowSlot, serviceId, slot);
        }
    }
    return _lastWindowSlot->second;
}

const FileSessionScheduler::service_windows* FileSessionScheduler::windowsOf(std::int32_t serviceId) const
{
    const auto found = _serviceWindowSlots.find(serviceId);
    if (found == _serviceWindowSlots.end() || _serviceWindows[found->second].events == 0)
        return nullptr;
    return &_serviceWindows[found->second];
}

void FileSessionScheduler::freeWindowSlots()
{
    // One pass over the table in memory's order; only the services that went are looked up.
    for (std::size_t slot = 0; slot < _serviceWindows.size(); ++slot) {
        const service_windows& windows = _serviceWindows[slot];
        if (windows.held && windows.events == 0)
            freeWindowSlot(windows.serviceId);
    }
    // The table follows the services held: once most of its slots are free, those held take the first in the order
    // of their ids, and the timeline's events are given their new ones in one walk.
    const std::size_t held = _serviceWindowSlots.size();
    if (_serviceWindows.size() <= 2 * held + 16)
        return;
    std::vector<std::uint32_t> moved_to(_serviceWindows.size(), 0);
    std::vector<service_windows> kept;
    kept.reserve(held);
    for (auto& [serviceId, slot] : _serviceWindowSlots) {
        moved_to[slot] = static_cast<std::uint32_t>(kept.size());
        kept.push_back(std::move(_serviceWindows[slot]));
        slot = moved_to[slot];
    }
    _serviceWindows = std::move(kept);
    std::vector<std::uint32_t>().swap(_freeWindowSlots);
    for (const schedule_event_ptr& event : _scheduleEvents)
        event->windowsSlot = moved_to[event->windowsSlot];
}

void FileSessionScheduler::freeWindowSlot(std::int32_t serviceId)
{
    const auto found = _serviceWindowSlots.find(serviceId);
    if (found == _serviceWindowSlots.end())
        return;
    _serviceWindows[found->second] = service_windows{};
    _freeWindowSlots.push_back(found->second);
    if (_lastWindowSlot == found)
        _lastWindowSlot = _serviceWindowSlots.end();
    _serviceWindowSlots.erase(found);
}

FileSessionScheduler::file_map::const_iterator FileSessionScheduler::findFile(std::int32_t serviceId,
                                                                              std::string_view uri) const
{
    const file_probe probe{serviceId, uri};
    const auto found = _files.lower_bound(probe);
    if (found == _files.end())
        return found;
    if (probe.equal == &found->first)
        return found;
    // The search need not have compared the node it returns with the probe in that order: then it is compared here.
    return !probe.equal && found->first == file_order::key{serviceId, uri} ? found : _files.end();
}

const FileSessionScheduler::file_table* FileSessionScheduler::knownFileTable(std::uint32_t serviceId,
                                                                             const std::string& fileURI) const
{
    const auto found = findFile(static_cast<std::int32_t>(serviceId), fileURI);
    return found == _files.end() ? nullptr : &_fileTables[found->second.texts.slot()];
}

FileSessionScheduler::file_table* FileSessionScheduler::fileTableOf(std::int32_t serviceId, const file_texts& file)
{
    const std::uint32_t slot = file.slot();
    if (slot < _fileTables.size() && _fileTables[slot].texts == file.identity())
        return &_fileTables[slot];
    // Texts that `_files` no longer holds, as those of the earlier of two listings of one URI with two MD5s in a
    // schedule, whose events the timeline holds beside the later one's: the file of their URI, while it keeps their id.
    const auto found = findFile(serviceId, file.uri());
    if (found == _files.end() || found->second.texts.id() != file.id())
        return nullptr;
    return &_fileTables[found->second.texts.slot()];
}

void FileSessionScheduler::takeFileSlot(file_map::iterator held)
{
    const std::uint32_t slot = take_slot(_fileTables, _freeFileSlots);
    file_table& table = _fileTables[slot];
    table.file = held;
    table.texts = held->second.texts.identity();
    table.named = _scheduleVersion;
    held->second.texts.keepSlot(slot);
}

void FileSessionScheduler::keepFileSlot(file_map::iterator held, std::uint32_t slot)
{
    held->second.texts.keepSlot(slot);
    file_table& table = _fileTables[slot];
    table.file = held;
    table.texts = held->second.texts.identity();
    table.named = _scheduleVersion;
}

FileSessionScheduler::file_map::iterator FileSessionScheduler::forgetFile(file_map::iterator held)
{
    const std::uint32_t slot = held->second.texts.slot();
    file_table& table = _fileTables[slot];
    table.clear();
    table.texts = nullptr;
    table.named = 0;
    _freeFileSlots.push_back(slot);
    if (_lastNamedFile && *_lastNamedFile == held)
        _lastNamedFile = _files.end();
    return _files.erase(held);
}

bool FileSessionScheduler::isFutureTransmissionScheduledForFile(std::uint32_t serviceId, const std::string& fileURI)
{
    // One look-up, however many services and files the timeline holds: the gateway asks for each file it gives up.
    const csw::base::scope_lock lock(_mutex);
    const file_table* file = knownFileTable(serviceId, fileURI);
    if (!file || !file->started) {
        if (!_scheduleEvents.empty())
            OZU_ERROR(_logger, "File uri and File schedule Uri doesn't match");
        return false;
    }
    return file->lastStart > getCurrentTimeInSeconds();
}

std::uint64_t FileSessionScheduler::getNextFileStartTime(std::uint32_t serviceId, const std::string& fileURI)
{
    // The earliest of a session start that brings files without notices, a start or hint of the file, and a carousel
    // interval or its hint: three look-ups in what the last rebuild gathered, not a walk of the timeline.
    const csw::base::scope_lock lock(_mutex);
    const auto id = static_cast<std::int32_t>(serviceId);
    const std::uint64_t current = getCurrentTimeInSeconds();
    std::uint64_t result = 0;
    // Returns whether the earliest of `times` from `from` on lowered a result that was already found.
    const auto take = [&](const auto& lists, const auto& key, std::uint64_t from) {
        const auto list = lists.find(key);
        if (list == lists.end())
            return false;
        const auto next = lower_bound_of(list->second, from);
        if (next == list->second.end() || (result != 0 && *next >= result))
            return false;
        const bool lowered = result != 0;
        result = *next;
        return lowered;
    };
    // A session start counts from now on, the others from the next second; a time of 0 is none.
    take(_nextStarts.sessions, id, std::max<std::uint64_t>(current, 1));
    if (const file_table* file = knownFileTable(serviceId, fileURI)) {
        const auto next = std::lower_bound(file->nextStarts.begin(), file->nextStarts.end(), current + 1);
        if (next != file->nextStarts.end() && (result == 0 || *next < result))
            result = *next;
    }
    if (take(_nextStarts.intervals, id, current + 1))
        OZU_DEBUG(_logger, "found a carousal start event", result);
    if (take(_nextStarts.intervalHints, id, current + 1))
        OZU_DEBUG(_logger, "found a carousal hint event", result);
    // A caller may hold this start until it comes, even past the service's going.
    if (result != 0) {
        if (const auto change = _nextStartsChangedAt.find(id); change != _nextStartsChangedAt.end())
            change->second.latestGiven = std::max(change->second.latestGiven, result);
    }
    return result;
}

FileSessionScheduler::next_starts_change& FileSessionScheduler::nextStartsChanged(std::int32_t serviceId)
{
    const auto [found, added] = _nextStartsChangedAt.try_emplace(serviceId);
    next_starts_change& change = found->second;
    // A stamp that no one has been handed yet names the change already: a rebuild's events stamp their service once.
    if (!added && change.stamp > _nextStartsHandedOut)
        return change;
    if (added) {
        // A service that comes back while its going is still told keeps the latest start given of it.
        if (const auto gone = _nextStartsGone.find(serviceId); gone != _nextStartsGone.end()) {
            change.latestGiven = gone->second.latestGiven;
            eraseGoneNextStart(gone);
        }
    }
    restampNextStarts(serviceId, change);
    return change;
}

void FileSessionScheduler::restampNextStarts(std::int32_t serviceId, next_starts_change& change)
{
    // The new stamp is the latest: it goes in at the end, and the one it replaces is passed over from then on.
    change.stamp = ++_nextStartsStamp;
    _nextStartsChanges.emplace_back(change.stamp, serviceId);
    gatherNextStartsChanges();
}

void FileSessionScheduler::gatherNextStartsChanges()
{
    const std::size_t bound = 4 * (_nextStartsChangedAt.size() + _nextStartsGone.size()) + 64;
    if (_nextStartsChanges.size() <= bound)
        return;
    _nextStartsChanges.erase(
        std::remove_if(_nextStartsChanges.begin(), _nextStartsChanges.end(),
                       [this](const auto& entry) { return !isLastNextStartsChange(entry.first, entry.second); }),
        _nextStartsChanges.end());
    // The room that services which went needed is let go: the list grows to the bound at most before it is gathered.
    if (_nextStartsChanges.capacity() > 2 * bound)
        _nextStartsChanges.shrink_to_fit();
}

bool FileSessionScheduler::isLastNextStartsChange(std::uint64_t stamp, std::int32_t serviceId) const
{
    if (const auto held = _nextStartsChangedAt.find(serviceId); held != _nextStartsChangedAt.end())
        return held->second.stamp == stamp;
    const auto gone = _nextStartsGone.find(serviceId);
    return gone != _nextStartsGone.end() && gone->second.stamp == stamp;
}

void FileSessionScheduler::nextStartsGone(std::int32_t serviceId, std::uint64_t current)
{
    const auto held = _nextStartsChangedAt.find(serviceId);
    if (held == _nextStartsChangedAt.end())
        return;
    const next_starts_change change = held->second;
    if (const auto slot = _serviceWindowSlots.find(serviceId); slot != _serviceWindowSlots.end())
        _serviceWindows[slot->second].change = nullptr;
    _nextStartsChangedAt.erase(held);
    // A caller asks again of a start of its own once it has come: only one still ahead needs the going told.
    if (change.latestGiven >= current) {
        _nextStartsGone[serviceId] = change;
        _nextStartsGoneUntil.emplace(change.latestGiven, serviceId);
        _nextStartsGoneAt.emplace(change.stamp, serviceId);
    } else {
        nextStartPassed(change);
    }
}

void FileSessionScheduler::nextStartPassed(const next_starts_change& change)
{
    if (change.latestGiven == 0)
        return; // no caller was given a start of it
    _nextStartsPassed.stamp = std::max(_nextStartsPassed.stamp, change.stamp);
    _nextStartsPassed.latestGiven = std::max(_nextStartsPassed.latestGiven, change.latestGiven);
}

void FileSessionScheduler::forgetGoneNextStarts(std::uint64_t current)
{
    // The clock set back below a start that was let go as come: a caller that asked before may hold it again, and
    // cannot see the clock go back if it asked earlier still. Those older than the going ask every start again.
    if (current < _nextStartsPassed.latestGiven) {
        _nextStartsForgotten = std::max(_nextStartsForgotten, _nextStartsPassed.stamp);
        _nextStartsPassed = {};
    }
    while (!_nextStartsGoneUntil.empty() && _nextStartsGoneUntil.begin()->first < current)
        nextStartPassed(eraseGoneNextStart(_nextStartsGone.find(_nextStartsGoneUntil.begin()->second)));
    // What is kept of the gone follows what is held: past the bound, those that went first are let go while their
    // starts may still be held, and the callers that asked before they went ask every start again. So a caller that
    // asks at least once every so many goings is always told them by name.
    while (_nextStartsGone.size() > 4 * _nextStartsChangedAt.size() + 64)
        _nextStartsForgotten = std::max(
            _nextStartsForgotten, eraseGoneNextStart(_nextStartsGone.find(_nextStartsGoneAt.begin()->second)).stamp);
    // What is named may have shrunk: the stamps of those forgotten or gone are gathered out once most are.
    gatherNextStartsChanges();
}

FileSessionScheduler::next_starts_change
FileSessionScheduler::eraseGoneNextStart(std::map<std::int32_t, next_starts_change>::iterator gone)
{
    const next_starts_change change = gone->second;
    _nextStartsGoneUntil.erase({change.latestGiven, gone->first});
    _nextStartsGoneAt.erase({change.stamp, gone->first});
    _nextStartsGone.erase(gone);
    return change;
}

std::uint64_t FileSessionScheduler::nextStartsChangedSince(std::uint64_t stamp, std::vector<std::uint32_t>& services)
{
    const csw::base::scope_lock lock(_mutex);
    forgetGoneNextStarts(getCurrentTimeInSeconds());
    _nextStartsHandedOut = _nextStartsStamp;
    // A gone service that the caller was not told of has been let go: which starts changed is no longer known.
    if (stamp < _nextStartsForgotten) {
        services.push_back(all_services);
        return _nextStartsStamp;
    }
    const auto from = std::upper_bound(_nextStartsChanges.begin(), _nextStartsChanges.end(), stamp,
                                       [](std::uint64_t asked, const auto& entry) { return asked < entry.first; });
    for (auto changed = from; changed != _nextStartsChanges.end(); ++changed) {
        if (isLastNextStartsChange(changed->first, changed->second))
            services.push_back(static_cast<std::uint32_t>(changed->second));
    }
    return _nextStartsStamp;
}

std::uint64_t FileSessionScheduler::getLastSessionScheduledEvent(std::uint32_t serviceId)
{
    const csw::base::scope_lock lock(_mutex);
    OZU_ERROR(_logger, "=DBG= getLastSessionScheduledEvent  serviceid:  ", serviceId,
              " _scheduleEvents.size(): ", _scheduleEvents.size());
    const std::uint64_t current = getCurrentTimeInSeconds();
    // The service's session stops are in timeline order: its last is the latest.
    const service_windows* const windows = windowsOf(static_cast<std::int32_t>(serviceId));
    if (windows && !windows->stops.empty() && windows->stops.back() >= current) {
        OZU_ERROR(_logger, "getLastSessionScheduledEvent STOP_SESSION  eventTime:  ", windows->stops.back(),
                  " for serviceid:  ", serviceId);
        return windows->stops.back();
    }
    OZU_ERROR(_logger, "No last session schedule found for serviceid:  ", serviceId,
              " returning current time: ", current);
    return current;
}

void FileSessionScheduler::getServiceInfo(ServiceInfoMap& services)
{
    // A walk of each service's sessions and files, not of every window of the timeline.
    OZU_DEBUG(_logger, "getServiceInfo() invoked");
    const csw::base::scope_lock lock(_mutex);
    services.clear();
    for (const auto& [id, slot] : _serviceWindowSlots) {
        const service_windows& windows = _serviceWindows[slot];
        if (windows.events == 0)
            continue; // no schedule to report
        ServiceSessionInfo info = serviceSessionInfo(id, windows);
        FSSServiceInfo answer;
        calculateServiceInfoStopAndStartTime(info, answer.startTime, answer.stopTime);
        OZU_DEBUG(_logger, "getServiceInfo() for service id ", id, " myServiceInfo.startTime is  ", answer.startTime);
        OZU_DEBUG(_logger, "getServiceInfo() for service id ", id, " myServiceInfo.stopTime is  ", answer.stopTime);
        answer.fileUriSet = std::move(info.fileUriSet);
        services.emplace(id, std::move(answer));
    }
    OZU_DEBUG(_logger, "getServiceInfo() leaving");
}

bool FileSessionScheduler::getServiceInfoOf(std::int32_t serviceId, FSSServiceInfo& info)
{
    const csw::base::scope_lock lock(_mutex);
    const service_windows* const found = windowsOf(serviceId);
    if (!found)
        return false;
    ServiceSessionInfo windows = serviceSessionInfo(serviceId, *found);
    calculateServiceInfoStopAndStartTime(windows, info.startTime, info.stopTime);
    info.fileUriSet = std::move(windows.fileUriSet);
    return true;
}

ServiceSessionInfo FileSessionScheduler::serviceSessionInfo(std::int32_t serviceId,
                                                            const service_windows& windows) const
{
    OZU_DEBUG(_logger, "serviceSessionInfo() for service id ", serviceId);
    ServiceSessionInfo info;
    info.serviceId = serviceId;
    info.sessionStartTimeList = windows.starts;
    info.sessionStopTimeList = windows.stops;
    // A file is listed while a window of it has yet to end: its last stop is still ahead.
    const std::uint64_t current = getCurrentTimeInSeconds();
    for (auto held = _files.lower_bound(file_order::key{serviceId, {}});
         held != _files.end() && held->first.first == serviceId; ++held) {
        const file_table& file = _fileTables[held->second.texts.slot()];
        if (file.stopped && current < file.lastStop && !held->first.second.empty())
            info.fileUriSet.insert(held->second.texts.uri());
    }
    buildSessionInfoList(info);
    return info;
}

void FileSessionScheduler::buildSessionInfoList(ServiceSessionInfo& info) const
{
    const auto id = info.serviceId;
    OZU_DEBUG(_logger, "buildSessionInfoList invoked for service id ", id);
    OZU_DEBUG(_logger, "buildSessionInfoList ", " for service ID ", id, " mySessionStartTimeListSize ",
              info.sessionStartTimeList.size());
    OZU_DEBUG(_logger, "buildSessionInfoList ", " for service ID ", id, " mySessionStopTimeListSize  ",
              info.sessionStopTimeList.size());
    if (info.sessionStartTimeList.empty()) {
        OZU_ERROR(_logger, "buildSessionInfoList() ", " for service ID ", id, " session start list size is zero");
        return;
    }
    if (info.sessionStopTimeList.empty()) {
        OZU_ERROR(_logger, "buildSessionInfoList() ", " for service ID ", id, "  session stop list size is zero");
        return;
    }
    if (info.sessionStartTimeList.size() != info.sessionStopTimeList.size()) {
        OZU_ERROR(_logger, "buildSessionInfoList() session start and stop list size are not equal", " for service id ",
                  id);
    } else {
        auto stop = info.sessionStopTimeList.begin();
        for (const std::uint64_t start : info.sessionStartTimeList) {
            const SessionInfo& window = info.sessionInfoList.emplace_back(SessionInfo{start, *stop++});
            OZU_DEBUG(_logger, "buildSessionInfoList ", " for service ID ", id,
                      " inserting Start time into theSessionInfoList list   ", window.startTime);
            OZU_DEBUG(_logger, "buildSessionInfoList ", " for service ID ", id,
                      " inserting Stop time into theSessionInfoList list   ", window.stopTime);
        }
    }
    OZU_DEBUG(_logger, "buildSessionInfoList leaving", " for service id ", id);
}

void FileSessionScheduler::calculateServiceInfoStopAndStartTime(const ServiceSessionInfo& info,
                                                                std::uint64_t& startTime, std::uint64_t& stopTime) const
{
    OZU_DEBUG(_logger, "calculateServiceInfoStopAndStartTime invoked for service ID ", info.serviceId);
    startTime = stopTime = 0;
    const std::uint64_t current = getCurrentTimeInSeconds();
    for (const SessionInfo& window : info.sessionInfoList) {
        if (current < window.stopTime) {
            startTime = window.startTime;
            stopTime = window.stopTime;
            OZU_DEBUG(_logger, "calculateServiceInfoStopAndStartTime  for service ID ", info.serviceId, " start time ",
                      startTime);
            OZU_DEBUG(_logger, "calculateServiceInfoStopAndStartTime  for service ID ", info.serviceId, " stop time ",
                      stopTime);
            break;
        }
    }
    OZU_DEBUG(_logger, "calculateServiceInfoStopAndStartTime leaving for service ID ", info.serviceId);
}

} // namespace ozu
