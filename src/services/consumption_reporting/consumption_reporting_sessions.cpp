#include "control/modem_link/interface/coordinated_time_service.h"
#include "control/service_discovery/interface/sd_serviceDescription_database_interface.h"
#include "control/service_manager/interface/service_list_info.h"
#include "control/service_manager/interface/service_manager_interface.h"
#include "foundation/common/csw/logging/log_events.h"
#include "foundation/common/utils/time_utils.h"
#include "services/consumption_reporting/consumption_reporting.h"
#include "services/consumption_reporting/consumption_reporting_log_events.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

namespace ozu {

namespace {

bool takes_part(double percentage)
{
    if (percentage == 100.0)
        return true;
    const auto k = static_cast<unsigned>(std::rand()) % 100 + 1;
    return percentage >= static_cast<double>(k);
}

} // namespace

void ConsumptionReporting::handleStartSession(startSessionEvent event)
{
    OZU_INFO(_logger, "Consumption Reporting handleStartSession");
    takeDecision(event.serviceHandle);
}

void ConsumptionReporting::takeDecision(std::uint32_t h)
{
    if (decisionMap.count(h) != 0) {
        OZU_INFO(_logger, "Decision already taken for serviceId: ", h);
        return;
    }
    const ConsumptionReport* params = reportParams(h);
    if (!params) {
        OZU_INFO(_logger, "No Adp params found for serviceId: ", h);
        return;
    }
    if (takes_part(params->_samplePercentage)) {
        OZU_INFO(_logger, "MooD service: ", h, " will participate in CR");
        decisionMap[h] = true;
        return;
    }
    OZU_INFO(_logger, "MooD service: ", h, "will NOT participate in CR");
    decisionMap[h] = false;
    csw::logging::log_event(ConsumptionReportingLogDecision(CoordinatedTimeService::now(), getServiceIdText(h), h, 0,
                                                            ozu_utils::whole_uint32(params->_samplePercentage), 0, 0));
    _serviceManager->setTmgiRetryTimer(h, params->_reportIntervalInSeconds);
}

void ConsumptionReporting::takeDecisionIfMooDService(std::uint32_t h)
{
    if (_serviceManager->getMoodAvailabilityState(h))
        takeDecision(h);
}

std::uint64_t ConsumptionReporting::scheduleReportTimer(std::uint32_t h, std::uint64_t seconds)
{
    // A procedure's offset can exceed what the timer holds in milliseconds; that long is as good as never.
    constexpr auto longest = static_cast<std::uint64_t>(std::chrono::milliseconds::max().count() / 1000);
    const std::uint64_t id = ++_lastTimerId;
    auto& pending = _reportTimers[id];
    pending.service = h;
    const std::chrono::seconds delay(static_cast<std::int64_t>(std::min(seconds, longest)));
    if (!pending.timer.start(_inbox, delay, &ConsumptionReporting::processReportTimer, id)) {
        OZU_ERROR(_logger, "Could not schedule timer for service: ", h);
        _reportTimers.erase(id);
        return id;
    }
    OZU_INFO(_logger, "Scheduled timer: ", id, " For service: ", h, " With a value of: ", seconds, " secs");
    _serviceManager->setTmgiRetryTimer(h, static_cast<std::uint32_t>(seconds <= 10 ? seconds : seconds - 10));
    return id;
}

void ConsumptionReporting::unscheduleReportTimer(std::uint64_t id)
{
    _reportTimers.erase(id);
}

void ConsumptionReporting::handleAdpUpdate(const sd_notice& notice)
{
    if (notice.type != MONITOR_ADP_UPDATE) {
        OZU_INFO(_logger, "Unsupported Update type: ", static_cast<std::uint32_t>(notice.type));
        return;
    }
    processAdpUpdate(notice.services);
}

void ConsumptionReporting::processAdpUpdate(const std::shared_ptr<const sd_notice::service_set>& named)
{
    OZU_DEBUG(_logger, "Received ADP update, Updating internal serviceAdpMap");
    if (!_sdDatabase || !_serviceManager)
        return;
    // Rebuilt from what is announced now: the database only adds to what it is given, and a service that has left must
    // stop reporting. A notice that names its services changes only theirs.
    if (named) {
        for (const std::int32_t handle : *named)
            serviceAdpMap.erase(handle);
        _sdDatabase->get_CR_adp_params_of(*named, serviceAdpMap);
    } else {
        decltype(serviceAdpMap) announced;
        _sdDatabase->get_CR_adp_params(announced);
        serviceAdpMap = std::move(announced);
    }
    registerFileAndSessionSchedulers(named.get());
    stopReportsWithoutAdp(named.get());
    if (consumptionMap.empty()) {
        OZU_INFO(_logger, "No Service participating in CR,skip ADP processing");
        return;
    }
    reselectUrisAfterAdpUpdate(named.get());
}

void ConsumptionReporting::stopReportsWithoutAdp(const sd_notice::service_set* named)
{
    std::vector<std::uint32_t> stopped;
    forEachRecord(named, [&](std::uint32_t h, const ConsumptionReportManagement&) {
        if (hasConsumptionReportParams(h))
            return;
        OZU_INFO(_logger, "CR does not exist in ADP map for service: ", h, " Will Stop Consumption Reporting...");
        stopped.push_back(h);
    });
    // The reports still queued after their service stopped reporting are the procedure's too: they are never sent.
    const auto queued_without_procedure = [&](std::uint32_t h) {
        if (CrPostQueueMap.count(h) == 0 || consumptionMap.count(h) != 0 || hasConsumptionReportParams(h))
            return;
        OZU_INFO(_logger, "Dropping the reports queued for service: ", h, " whose procedure has gone");
        stopped.push_back(h);
    };
    if (named) {
        for (const std::int32_t handle : *named)
            queued_without_procedure(static_cast<std::uint32_t>(handle));
    } else {
        for (const auto& [h, queue] : CrPostQueueMap)
            queued_without_procedure(h);
    }
    for (const auto h : stopped)
        stopConsumptionReporting(h);
}

void ConsumptionReporting::stopConsumptionReporting(std::uint32_t h)
{
    OZU_DEBUG(_logger, "In stopConsumptionReporting for service: ", h);
    const auto record = consumptionMap.find(h);
    if (record != consumptionMap.end()) {
        OZU_INFO(_logger, "Removing element from CR Map for service: ", h);
        unscheduleReportTimer(record->second.timerId);
        consumptionMap.erase(record);
    }
    removeDecision(h);
    const auto queue = CrPostQueueMap.find(h);
    if (queue == CrPostQueueMap.end())
        return;
    OZU_INFO(_logger, "Removing element from Http Post Q Map for service: ", h);
    eraseQueue(h);
    frontMessageId.erase(h);
    redirectCount.erase(h);
}

void ConsumptionReporting::handleStopSession(std::uint32_t h)
{
    if (consumptionMap.count(h) == 0) {
        OZU_INFO(_logger, "CR not present for service Id:", h);
        return;
    }
    OZU_INFO(_logger, "Stopping CR for service: ", h);
    stopConsumptionReporting(h);
}

void ConsumptionReporting::handleStopSessionFromFdm(std::uint32_t h, std::uint32_t requester)
{
    // Asked where the stop is taken up, of every requester: the manager withdrew before its stop, so any request
    // counted now, also one that this manager made again since, keeps the service reported.
    if (requester != no_requester && _serviceManager &&
        _serviceManager->isRequestedByAnother(h, invalid_listener_handle)) {
        OZU_INFO(_logger, "Another app still receives service: ", h, " its consumption reports go on");
        return;
    }
    removeDecision(h);
    const auto stored = consumptionMap.find(h);
    if (stored == consumptionMap.end()) {
        OZU_INFO(_logger, "CR not present for service Id:", h);
        return;
    }
    unscheduleReportTimer(stored->second.timerId);
    // Before its first report a record has no type, and nothing has been reported that could be stopped.
    if (!stored->second.firstReportSent) {
        OZU_INFO(_logger, "First Report Not sent for service: ", h);
    } else if (setStopType(h, stored->second)) {
        checkAndUploadConsumptionReport(h, stored->second);
    } else {
        OZU_ERROR(_logger, "STOP-BC/UC already sent for service:", h);
    }
    consumptionMap.erase(stored);
    // The queue stays until its posts have been answered, so that the stop report goes out too.
    const auto queue = CrPostQueueMap.find(h);
    if (queue != CrPostQueueMap.end() && !queue->second.empty())
        return;
    stopConsumptionReporting(h);
}

} // namespace ozu
