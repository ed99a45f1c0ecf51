#include "services/consumption_reporting/consumption_reporting.h"

#include <algorithm>

namespace ozu {

bool ConsumptionReporting::getConsumptionRecord(std::uint32_t h, ConsumptionReportManagement& record) const
{
    const auto found = consumptionMap.find(h);
    if (found == consumptionMap.end())
        return false;
    record = found->second;
    return true;
}

void ConsumptionReporting::updateConsumptionRecord(std::uint32_t h, const ConsumptionReportManagement& record)
{
    const auto found = consumptionMap.find(h);
    if (found == consumptionMap.end()) {
        OZU_ERROR(_logger, "Could not find serviceId: ", h, "in consumption map");
        return;
    }
    found->second = record;
}

bool ConsumptionReporting::isFirstReportSentForService(std::uint32_t h) const
{
    const auto found = consumptionMap.find(h);
    if (found == consumptionMap.end()) {
        OZU_ERROR(_logger, "No CR ongoing for service: ", h);
        return false;
    }
    if (!found->second.firstReportSent) {
        OZU_ERROR(_logger, "First Report Not sent for service: ", h);
        return false;
    }
    return true;
}

bool ConsumptionReporting::decisionForService(std::uint32_t h) const
{
    const auto found = decisionMap.find(h);
    if (found == decisionMap.end()) {
        OZU_INFO(_logger, "No CR decision taken as yet for service: ", h);
        return false;
    }
    if (!found->second) {
        OZU_INFO(_logger, "CR Decision is to not report for service: ", h);
        return false;
    }
    return true;
}

void ConsumptionReporting::removeDecision(std::uint32_t h)
{
    if (decisionMap.count(h) == 0)
        return;
    OZU_INFO(_logger, "Removing element from decision Map for service: ", h);
    decisionMap.erase(h);
}

const ConsumptionReport* ConsumptionReporting::reportParams(std::uint32_t h) const
{
    const auto found = serviceAdpMap.find(static_cast<std::int32_t>(h));
    if (found == serviceAdpMap.end() || !found->second)
        return nullptr;
    return found->second->_consumptionReport.get();
}

bool ConsumptionReporting::hasConsumptionReportParams(std::uint32_t h) const
{
    if (serviceAdpMap.count(static_cast<std::int32_t>(h)) == 0) {
        OZU_INFO(_logger, "ADP does NOT exist for Service Id: ", h);
        return false;
    }
    if (!reportParams(h)) {
        OZU_INFO(_logger, "Consumption report does NOT exist for Service Id: ", h);
        return false;
    }
    OZU_INFO(_logger, "Consumption report exists for Service Id: ", h);
    return true;
}

void ConsumptionReporting::setClientId(std::uint32_t h, ConsumptionReportManagement& record) const
{
    if (serviceAdpMap.count(static_cast<std::int32_t>(h)) == 0) {
        OZU_ERROR(_logger, "Error in ADP params for service: ", h);
        return;
    }
    const ConsumptionReport* params = reportParams(h);
    if (!params || !params->_reportClientId)
        return;
    OZU_DEBUG(_logger, "Setting Client ID for service: ", h);
    record.clientId = _clientId;
}

bool ConsumptionReporting::setStopType(std::uint32_t h, ConsumptionReportManagement& record,
                                       bool clearIntersection) const
{
    record.reportTime = now();
    if (is_stopped_type(record.crType)) {
        OZU_ERROR(_logger, "STOP BC/UC has already been sent for service...", h);
        return false;
    }
    record.crType = is_broadcast_family(record.crType) ? STOP_BC : STOP_UC;
    if (clearIntersection)
        record.intersectionSaiList.clear();
    return true;
}

bool ConsumptionReporting::setSaiChangeType(std::uint32_t, ConsumptionReportManagement& record,
                                            const SaiList& intersection, const SaiGroups& groups,
                                            const SaiList& camped) const
{
    record.reportTime = now();
    record.intersectionSaiList = intersection;
    record.allSaiGroups = groups;
    record.campedSaiList = camped;
    if (is_stopped_type(record.crType)) {
        OZU_ERROR(_logger, "Previous sent Cr type was STOP_BC/UC: ", record.crType);
        return false;
    }
    record.crType = is_broadcast_family(record.crType) ? SAI_CHANGE_BC : SAI_CHANGE_UC;
    return true;
}

bool ConsumptionReporting::updateTypeForAvailability(ConsumptionReportManagement& record, std::uint32_t state) const
{
    if (is_broadcast_family(record.crType) && state == AVAILABLE_UC) {
        record.crType = BC_TO_UC;
    } else if (is_unicast_family(record.crType) && state == AVAILABLE) {
        record.crType = UC_TO_BC;
    } else {
        return false;
    }
    record.reportTime = now();
    return true;
}

void ConsumptionReporting::reselectUrisAfterAdpUpdate(const sd_notice::service_set* named)
{
    forEachRecord(named, [&](std::uint32_t h, ConsumptionReportManagement& record) {
        const ConsumptionReport* params = reportParams(h);
        if (!params)
            return;
        const auto& uris = params->_serviceUriList;
        record.serviceUriList = uris;
        if (std::find(uris.begin(), uris.end(), record.selectedUri) == uris.end()) {
            OZU_INFO(_logger, "ADP update has removed the selectedUri: ", record.selectedUri, "for  service: ", h);
            record.redirectedUri.clear();
            record.selectedUri = selectRandomUri(uris);
            OZU_INFO(_logger, "Uri selected during ADP update is: ", record.selectedUri);
        }
        // The reports that wait behind the one in flight go where the record now goes, not to a server that the
        // announcement has dropped.
        if (CrPostQueueMap.count(h) != 0)
            updateUriInfoInQueue(h, record);
    });
}

void ConsumptionReporting::updateUriInfoInQueue(std::uint32_t h, const ConsumptionReportManagement& record)
{
    OZU_INFO(_logger, "updating Uri info In CR Queue ", h);
    const auto queue = CrPostQueueMap.find(h);
    if (queue == CrPostQueueMap.end()) {
        OZU_ERROR(_logger, "No  entry for service id : ", h, " in CrPostQueueMap");
        return;
    }
    queue_route& route = _queueRoutes[h];
    route.before = _queuedReports + 1;
    route.serviceUriList = record.serviceUriList;
    route.selectedUri = record.selectedUri;
    route.redirectedUri = record.redirectedUri;
}

ConsumptionReportManagement ConsumptionReporting::routed(std::uint32_t h,
                                                         const ConsumptionReportManagement& report) const
{
    ConsumptionReportManagement out = report;
    const auto route = _queueRoutes.find(h);
    if (route != _queueRoutes.end() && report.queuedAs < route->second.before) {
        out.serviceUriList = route->second.serviceUriList;
        out.selectedUri = route->second.selectedUri;
        out.redirectedUri = route->second.redirectedUri;
    }
    return out;
}

void ConsumptionReporting::eraseQueue(std::uint32_t h)
{
    CrPostQueueMap.erase(h);
    _queueRoutes.erase(h);
}

} // namespace ozu
