#include "control/modem_link/interface/coordinated_time_service.h"
#include "control/service_manager/interface/service_list_info.h"
#include "control/service_manager/interface/service_manager_interface.h"
#include "foundation/common/csw/logging/log_events.h"
#include "foundation/common/utils/time_utils.h"
#include "services/consumption_reporting/consumption_reporting.h"
#include "services/consumption_reporting/consumption_reporting_log_events.h"

#include <cstdlib>

namespace ozu {
namespace {

SaiList intersection_of(const SaiListsData& areas, std::uint32_t h)
{
    const auto found = areas.serviceSaiMap.find(h);
    return found == areas.serviceSaiMap.end() ? SaiList() : found->second;
}

} // namespace

std::uint32_t ConsumptionReporting::getServiceAvailabilityState(std::uint32_t h) const
{
    return _serviceManager->getMoodAvailabilityState(h).value_or(AVAILABLE_UC);
}

bool ConsumptionReporting::prepareNextReport(std::uint32_t h, ConsumptionReportManagement& record)
{
    record.reportTime = now();
    const auto state = getServiceAvailabilityState(h);
    const bool first = !record.firstReportSent;
    if (first || is_stopped_type(record.crType)) {
        SaiListsData areas;
        _serviceManager->getSaiListsDataOf(h, areas);
        const auto removed = removeCampedListFromAllAvailable(areas);
        if (!first)
            OZU_DEBUG(_logger, "Num times Camped list was found in allSaiGroups : ", removed);
        const auto intersection = intersection_of(areas, h);
        if (intersection.empty()) {
            if (first) {
                OZU_ERROR(_logger, "Intersection Sai empty before first report sent", "for service: ", h);
                consumptionMap.erase(h);
            }
            return false;
        }
        record.serviceId = getServiceIdText(h);
        record.crType = state == AVAILABLE ? START_BC : START_UC;
        record.intersectionSaiList = intersection;
        record.allSaiGroups = areas.allSAIGroups;
        record.campedSaiList = areas.currentSAIGroup;
        record.firstReportSent = true;
    } else if (is_broadcast_family(record.crType)) {
        record.crType = CONTINUE_BC;
    } else if (is_unicast_family(record.crType)) {
        record.crType = CONTINUE_UC;
    }
    setClientId(h, record);
    return true;
}

void ConsumptionReporting::handleActivationConfirmation(std::uint32_t h)
{
    OZU_INFO(_logger, "In handleActivationConfirmation for service Id: ", h);
    handleActivationStatus(h);
}

void ConsumptionReporting::handleActivationFailure(activationFailureEvent event)
{
    OZU_INFO(_logger, "In handleActivationFailure for service: ", event.serviceHandle);
    handleActivationStatus(event.serviceHandle);
}

void ConsumptionReporting::handleActivationStatus(std::uint32_t h)
{
    takeDecisionIfMooDService(h);
    if (!decisionForService(h)) {
        OZU_ERROR(_logger, "decisionForService returned false for service : ", h);
        return;
    }
    const auto stored = consumptionMap.find(h);
    if (stored != consumptionMap.end()) {
        if (!stored->second.firstReportSent)
            return;
        if (!is_stopped_type(stored->second.crType)) {
            OZU_INFO(_logger, "Ignoring TMGI activation  status as ",
                     "Consumption Report already ongoing for service: ", h);
            return;
        }
    }
    const ConsumptionReport* params = reportParams(h);
    if (!params) {
        OZU_ERROR(_logger, "No Adp params found for serviceId: ", h);
        return;
    }
    startReportingForFirstTime(h, *params);
}

void ConsumptionReporting::startReportingForFirstTime(std::uint32_t h, const ConsumptionReport& params)
{
    OZU_INFO(_logger, "Trying to Start CR for first time for service: ", h);
    const ConsumptionReport p = params; // the map may change below
    const std::uint64_t random =
        p._randomTimePeriod == 0 ? 0 : static_cast<unsigned>(std::rand()) % p._randomTimePeriod + 1;
    const auto uri = selectRandomUri(p._serviceUriList);
    OZU_INFO(_logger, "URI selected for CR is: ", uri);
    // An announced offset near the top of the range must not wrap round with the random share into an early report.
    const std::uint64_t delay = p._offsetTime > UINT64_MAX - random ? UINT64_MAX : random + p._offsetTime;

    ConsumptionReportManagement record;
    record.serviceUriList = p._serviceUriList;
    record.selectedUri = uri;
    if (delay != 0) {
        // An earlier, stopped record must not be found by its old timer.
        const auto old = consumptionMap.find(h);
        if (old != consumptionMap.end())
            unscheduleReportTimer(old->second.timerId);
        record.timerId = scheduleReportTimer(h, delay);
        OZU_INFO(_logger, "First Report Timer scheduled for : ", delay, " secs with timerId: ", record.timerId);
    } else {
        if (!prepareNextReport(h, record)) {
            OZU_ERROR(_logger, "Intersection Sai list is empty for service: ", h,
                      " Not processing activationConfirmation/Failure");
            return;
        }
        record.timerId = scheduleReportTimer(h, p._reportIntervalInSeconds);
        checkAndUploadConsumptionReport(h, record);
    }
    csw::logging::log_event(ConsumptionReportingLogDecision(
        CoordinatedTimeService::now(), getServiceIdText(h), h, 1, ozu_utils::whole_uint32(p._samplePercentage),
        static_cast<std::uint32_t>(delay), p._reportIntervalInSeconds));
    consumptionMap[h] = record;
}

void ConsumptionReporting::processReportTimer(std::uint64_t id)
{
    OZU_INFO(_logger, "handle_timer_event: Received Timer event with timerId: ", id,
             " Posting it to Cr IoService queue");
    // The timer names its service; the record is that service's only while it still waits for this timer.
    const auto fired = _reportTimers.find(id);
    if (fired == _reportTimers.end()) {
        OZU_ERROR(_logger, "Could not find service for timer : ", id);
        return;
    }
    const auto found = consumptionMap.find(fired->second.service);
    _reportTimers.erase(fired);
    if (found == consumptionMap.end() || found->second.timerId != id) {
        OZU_ERROR(_logger, "Could not find service for timer : ", id);
        return;
    }
    const std::uint32_t h = found->first;
    ConsumptionReportManagement r = found->second;
    const ConsumptionReport* params = reportParams(h);
    if (!params) {
        OZU_ERROR(_logger, "Error in ADP params for service: ", h);
        return;
    }
    const auto interval = params->_reportIntervalInSeconds;
    if (!prepareNextReport(h, r))
        return;
    if (!is_stopped_type(r.crType))
        r.timerId = scheduleReportTimer(h, interval);
    checkAndUploadConsumptionReport(h, r);
    updateConsumptionRecord(h, r);
}

void ConsumptionReporting::handleBroadcastCoverageNotification(bc_coverage_state_enum state)
{
    if (state == IN_COVERAGE) {
        OZU_ERROR(_logger, "handleBroadcastCoverageNotification: Coverage state is IN_COVERAGE, No handling needed");
        return;
    }
    OZU_INFO(_logger, "Received OUT_OF_COVERAGE: Stopping all CR's");
    for (auto& [h, record] : consumptionMap) {
        if (!isFirstReportSentForService(h)) {
            OZU_ERROR(_logger, "isFirstReportSentForService returned false for service : ", h);
            continue;
        }
        unscheduleReportTimer(record.timerId);
        if (setStopType(h, record))
            checkAndUploadConsumptionReport(h, record);
        else
            OZU_ERROR(_logger, "STOP-BC/UC already sent for service: ", h);
    }
}

void ConsumptionReporting::handleSaiChangeNotification(const SaiListsData& areas)
{
    SaiListsData available = areas;
    OZU_DEBUG(_logger,
              "Num times Camped list was found in allSaiGroups : ", removeCampedListFromAllAvailable(available));
    for (auto& [h, record] : consumptionMap) {
        const auto intersection = intersection_of(available, h);
        if (!isFirstReportSentForService(h)) {
            OZU_ERROR(_logger, "isFirstReportSentForService returned false for", " service : ", h);
            continue;
        }
        const ConsumptionReport* params = reportParams(h);
        if (!params) {
            OZU_ERROR(_logger, "Could not find ADP params for service: ", h);
            continue;
        }
        ConsumptionReportManagement r = record;
        if (intersection.empty()) {
            OZU_INFO(_logger, "Intersection Sai list is empty for service: ", h, "Stopping  Consumption reports");
            unscheduleReportTimer(record.timerId);
            r.allSaiGroups = available.allSAIGroups;
            r.campedSaiList = available.currentSAIGroup;
            if (setStopType(h, r, true)) {
                checkAndUploadConsumptionReport(h, r);
                record = r;
            } else {
                OZU_ERROR(_logger, "STOP-BC/UC has already been sent for service: ", h);
            }
            continue;
        }
        OZU_INFO(_logger, "Sai list has changed for service: ", h);
        if (!setSaiChangeType(h, r, intersection, available.allSAIGroups, available.currentSAIGroup)) {
            OZU_ERROR(_logger, "Ignoring Sai Notification for service: ", h, " as CR laready stopped");
            continue;
        }
        unscheduleReportTimer(record.timerId);
        r.timerId = scheduleReportTimer(h, params->_reportIntervalInSeconds);
        checkAndUploadConsumptionReport(h, r);
        record = r;
    }
}

void ConsumptionReporting::handleServiceAvailabilityChange(svcAvailabilityChangeEvent event)
{
    const auto h = event.serviceHandle;
    OZU_INFO(_logger, "ServiceAvailabilityChange for Service: ", h, " availabilityState: ", event.state);
    if (!isFirstReportSentForService(h)) {
        OZU_ERROR(_logger, "isFirstReportSentForService returned false", " for service : ", h);
        return;
    }
    ConsumptionReportManagement r = consumptionMap[h];
    const ConsumptionReport* params = reportParams(h);
    if (!params) {
        OZU_ERROR(_logger, "No CR ADP params found for service: ", h);
        return;
    }
    if (!updateTypeForAvailability(r, event.state)) {
        OZU_INFO(_logger, "No service change detected");
        return;
    }
    unscheduleReportTimer(r.timerId);
    r.timerId = scheduleReportTimer(h, params->_reportIntervalInSeconds);
    checkAndUploadConsumptionReport(h, r);
    updateConsumptionRecord(h, r);
}

} // namespace ozu
