// What other components ask of the timeline.

#include "services/file_delivery/scheduler/file_session_scheduler.h"

namespace ozu {

bool FileSessionScheduler::isFutureTransmissionScheduledForFile(std::uint32_t serviceId, const std::string& fileURI)
{
    const csw::base::scope_lock lock(_mutex);
    for (const schedule_event_ptr& event : _scheduleEvents) {
        if (event->fileURI != fileURI) {
            OZU_ERROR(_logger, "File uri and File schedule Uri doesn't match");
            continue;
        }
        if (event->serviceId == static_cast<std::int32_t>(serviceId) && event->eventType == START_FILE &&
            event->eventTime > getCurrentTimeInSeconds())
            return true;
    }
    return false;
}

std::uint64_t FileSessionScheduler::getLastSessionScheduledEvent(std::uint32_t serviceId)
{
    const csw::base::scope_lock lock(_mutex);
    OZU_ERROR(_logger, "=DBG= getLastSessionScheduledEvent  serviceid:  ", serviceId,
              " _scheduleEvents.size(): ", _scheduleEvents.size());
    for (auto event = _scheduleEvents.rbegin(); event != _scheduleEvents.rend(); ++event) {
        const ScheduleEventData& candidate = **event;
        if (candidate.serviceId != static_cast<std::int32_t>(serviceId))
            continue;
        if (candidate.eventType == STOP_SESSION && candidate.eventTime >= getCurrentTimeInSeconds()) {
            OZU_ERROR(_logger, "getLastSessionScheduledEvent STOP_SESSION  eventTime:  ", candidate.eventTime,
                      " for serviceid:  ", serviceId);
            return candidate.eventTime;
        }
        OZU_ERROR(_logger, "=DBG= eventTime:  ", candidate.eventTime, " eventType:  ", candidate.eventType,
                  "  sessionStopTime: ", candidate.sessionStopTime, " for serviceid:  ", serviceId);
    }
    const std::uint64_t current = getCurrentTimeInSeconds();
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
        const ScheduleEventData& event = *pointer;
        auto [entry, added] = services.try_emplace(event.serviceId);
        if (added) {
            OZU_DEBUG(_logger, "createServiceSessionInfoTempMap() item not present in map. creating new and inserting "
                               "in the map ");
            entry->second.serviceId = event.serviceId;
        }
        ServiceSessionInfo& info = entry->second;
        const std::uint64_t current = getCurrentTimeInSeconds();
        switch (event.eventType) {
        case STOP_SESSION:
            info.sessionStopTimeList.push_back(event.eventTime);
            break;
        case START_SESSION:
            // The start as scheduled: the advance wake-up is not part of the session.
            info.sessionStartTimeList.push_back(event.scheduledTime);
            break;
        case STOP_FILE:
            if (current < event.eventTime && !event.fileURI.empty())
                info.fileUriSet.insert(event.fileURI);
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
    if (info.sessionStartTimeList.empty()) {
        OZU_ERROR(_logger, "buildSessionInfoList() ", " for service ID ", info.serviceId,
                  " session start list size is zero");
        return;
    }
    if (info.sessionStopTimeList.empty()) {
        OZU_ERROR(_logger, "buildSessionInfoList() ", " for service ID ", info.serviceId,
                  "  session stop list size is zero");
        return;
    }
    if (info.sessionStartTimeList.size() != info.sessionStopTimeList.size()) {
        OZU_ERROR(_logger, "buildSessionInfoList() session start and stop list size are not equal", " for service id ",
                  info.serviceId);
        return;
    }
    auto stop = info.sessionStopTimeList.begin();
    for (const std::uint64_t start : info.sessionStartTimeList)
        info.sessionInfoList.push_back({start, *stop++});
    OZU_DEBUG(_logger, "buildSessionInfoList leaving", " for service id ", info.serviceId);
}

void FileSessionScheduler::calculateServiceInfoStopAndStartTime(const ServiceSessionInfo& info,
                                                                std::uint64_t& startTime, std::uint64_t& stopTime) const
{
    startTime = stopTime = 0;
    const std::uint64_t current = getCurrentTimeInSeconds();
    for (const SessionInfo& window : info.sessionInfoList) {
        if (current < window.stopTime) {
            startTime = window.startTime;
            stopTime = window.stopTime;
            break;
        }
    }
}

} // namespace ozu
