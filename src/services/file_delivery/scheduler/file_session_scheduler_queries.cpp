// What other components ask of the timeline.

#include "services/file_delivery/scheduler/file_session_scheduler.h"

namespace ozu {

void FileSessionScheduler::indexQuery(const ScheduleEventData& event)
{
    // The timeline is in time order, so the last of each kind is the latest; resetting a carousel's intervals moves
    // no session stop and no file start.
    if (event.eventType == STOP_SESSION) {
        _lastSessionStops[event.serviceId] = event.eventTime;
    } else if (event.eventType == START_FILE) {
        const auto known = _lastFileStarts.find(file_ref_of(event));
        if (known != _lastFileStarts.end())
            known->second = event.eventTime;
        else
            _lastFileStarts.emplace(file_of(event), event.eventTime);
    }
}

bool FileSessionScheduler::isFutureTransmissionScheduledForFile(std::uint32_t serviceId, const std::string& fileURI)
{
    // One look-up, however many services and files the timeline holds: the gateway asks for each file it gives up.
    const csw::base::scope_lock lock(_mutex);
    const auto found = _lastFileStarts.find(file_ref{static_cast<std::int32_t>(serviceId), fileURI});
    if (found == _lastFileStarts.end()) {
        if (!_scheduleEvents.empty())
            OZU_ERROR(_logger, "File uri and File schedule Uri doesn't match");
        return false;
    }
    return found->second > getCurrentTimeInSeconds();
}

std::uint64_t FileSessionScheduler::getLastSessionScheduledEvent(std::uint32_t serviceId)
{
    const csw::base::scope_lock lock(_mutex);
    OZU_ERROR(_logger, "=DBG= getLastSessionScheduledEvent  serviceid:  ", serviceId,
              " _scheduleEvents.size(): ", _scheduleEvents.size());
    const std::uint64_t current = getCurrentTimeInSeconds();
    const auto found = _lastSessionStops.find(static_cast<std::int32_t>(serviceId));
    if (found != _lastSessionStops.end() && found->second >= current) {
        OZU_ERROR(_logger, "getLastSessionScheduledEvent STOP_SESSION  eventTime:  ", found->second,
                  " for serviceid:  ", serviceId);
        return found->second;
    }
    OZU_ERROR(_logger, "No last session schedule found for serviceid:  ", serviceId,
              " returning current time: ", current);
    return current;
}

void FileSessionScheduler::getServiceInfo(ServiceInfoMap& services)
{
    OZU_DEBUG(_logger, "getServiceInfo() invoked");
    const csw::base::scope_lock lock(_mutex);
    services.clear();
    for (const auto& [id, info] : createServiceSessionInfoTempMap()) {
        FSSServiceInfo answer;
        calculateServiceInfoStopAndStartTime(info, answer.startTime, answer.stopTime);
        OZU_DEBUG(_logger, "getServiceInfo() for service id ", id, " myServiceInfo.startTime is  ", answer.startTime);
        OZU_DEBUG(_logger, "getServiceInfo() for service id ", id, " myServiceInfo.stopTime is  ", answer.stopTime);
        answer.fileUriSet = info.fileUriSet;
        services.emplace(id, std::move(answer));
    }
    OZU_DEBUG(_logger, "getServiceInfo() leaving");
}

ServiceSessionInfoTempMap FileSessionScheduler::createServiceSessionInfoTempMap() const
{
    OZU_DEBUG(_logger, "createServiceSessionInfoTempMap() invoked ");
    ServiceSessionInfoTempMap services;
    for (const schedule_event_ptr& pointer : _scheduleEvents) {
        if (!pointer)
            continue;
        const ScheduleEventData& event = *pointer;
        const std::int32_t id = event.serviceId;
        OZU_DEBUG(_logger, "createServiceSessionInfoTempMap() for service id ", id);
        auto [entry, added] = services.try_emplace(id);
        if (added) {
            OZU_DEBUG(_logger, "createServiceSessionInfoTempMap() item not present in map. creating new and inserting "
                               "in the map ");
            entry->second.serviceId = id;
        }
        ServiceSessionInfo& info = entry->second;
        const std::uint64_t current = getCurrentTimeInSeconds();
        OZU_DEBUG(_logger, "createServiceSessionInfoTempMap() event time ", event.eventTime);
        OZU_DEBUG(_logger, "createServiceSessionInfoTempMap() myCurrentTimeInSeconds ", current);
        switch (event.eventType) {
        case STOP_SESSION:
            OZU_DEBUG(_logger, "createServiceSessionInfoTempMap() [STOP_SESSION] inserting stop time for service id ",
                      id, " Time is ", event.eventTime);
            info.sessionStopTimeList.push_back(event.eventTime);
            break;
        case START_SESSION:
            // The start as scheduled: the advance wake-up is not part of the session.
            OZU_DEBUG(_logger, "createServiceSessionInfoTempMap() [START_SESSION] inserting start time for service id ",
                      id, " Time is ", event.scheduledTime);
            info.sessionStartTimeList.push_back(event.scheduledTime);
            break;
        case STOP_FILE:
            if (current >= event.eventTime) {
                OZU_DEBUG(_logger,
                          "createServiceSessionInfoTempMap() [STOP_FILE] not inserting file uri for service id ", id,
                          " as the stop time is less than current time ");
            } else if (event.file.uri().empty()) {
                OZU_DEBUG(_logger,
                          "createServiceSessionInfoTempMap() [STOP_FILE] not inserting file uri for service id ", id);
            } else {
                OZU_DEBUG(_logger, "createServiceSessionInfoTempMap() [STOP_FILE] inserting file uri for service id ",
                          id, " file uri ", event.file.uri());
                info.fileUriSet.insert(event.file.uri());
            }
            break;
        default:
            break;
        }
    }
    for (auto& [id, info] : services)
        buildSessionInfoList(info);
    OZU_DEBUG(_logger, "createServiceSessionInfoTempMap leaving ");
    return services;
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
