// Freeing a service's bearer, and ending the service.

#include "control/modem_link/interface/coordinated_time_service.h"
#include "control/service_manager/service_manager.h"
#include "control/service_manager/session_log_events.h"

#include <algorithm>

namespace ozu {
namespace {

/// Shows as 0xFFFF.
constexpr std::int16_t no_ip_version = -1;

template <typename Item>
bool contains(const std::vector<Item>& items, const Item& item)
{
    return std::find(items.begin(), items.end(), item) != items.end();
}

template <typename Item>
void erase(std::vector<Item>& items, const Item& item)
{
    items.erase(std::remove(items.begin(), items.end(), item), items.end());
}

} // namespace

bool ServiceManager::deactivate(std::uint32_t serviceId, std::uint32_t listenerHandle)
{
    const state_lock lock = lockState();
    OZU_DEBUG(_logger, "deactivate service: ", serviceId);
    const record_ptr record = _priorityTable.findRecordByServiceId(serviceId);
    const bool requested = record && contains(record->requesters, listenerHandle);
    const bool activated = reportActivationFound(serviceId, requested ? record : nullptr);
    if (!requested)
        return false;

    if (activated)
        logSessionStop(*record);
    erase(record->requesters, listenerHandle);
    if (record->requesters.empty())
        endService(record);
    return activated;
}

bool ServiceManager::isRequestedByAnother(std::uint32_t serviceId, std::uint32_t listenerHandle)
{
    const state_lock lock = lockState();
    const record_ptr record = _priorityTable.findRecordByServiceId(serviceId);
    return record && std::any_of(record->requesters.begin(), record->requesters.end(),
                                 [listenerHandle](std::uint32_t handle) { return handle != listenerHandle; });
}

bool ServiceManager::deactivateGroupCallService(std::uint32_t serviceId)
{
    const state_lock lock = lockState();
    OZU_DEBUG(_logger, "deactivateGroupCallService: ", serviceId);
    const record_ptr record = _priorityTable.findRecordByServiceId(serviceId);
    const bool activated = reportActivationFound(serviceId, record);
    if (activated)
        logSessionStop(*record);
    if (record)
        endService(record);
    return activated;
}

bool ServiceManager::suspendService(std::uint32_t serviceId)
{
    const state_lock lock = lockState();
    OZU_DEBUG(_logger, "deactivate service: ", serviceId);
    const record_ptr record = _priorityTable.findRecordByServiceId(serviceId);
    if (!hasBearer(record)) {
        OZU_ERROR(_logger, "Service deactivation failure: svc_id", serviceId, " is not activated");
        return false;
    }
    OZU_DEBUG(_logger, "found activation information for service");
    logSessionStop(*record);
    releaseBearer(record);
    return true;
}

/// False for null.
bool ServiceManager::hasBearer(const record_ptr& record) const
{
    const auto activation = record ? _activationMap.find(record->tmgi()) : _activationMap.end();
    return activation != _activationMap.end() && activation->second.services.contains(record);
}

bool ServiceManager::reportActivationFound(std::uint32_t serviceId, const record_ptr& record) const
{
    const bool found = hasBearer(record);
    if (found)
        OZU_DEBUG(_logger, "found activation information for service");
    else
        OZU_ERROR(_logger, "Service deactivation failure: svc_id", serviceId, " is not valid.");
    return found;
}

void ServiceManager::logSessionStop(const record_type& record) const
{
    std::optional<service_description> description;
    if (record.isGroupCall()) {
        description.emplace();
        description->_service_id = static_cast<std::int32_t>(record.serviceId);
        description->_serviceType = tmgi_service_type::group_call;
        description->_protocol = no_ip_version;
    } else {
        description = _catalog.describe(
            record.serviceId,
            "Service deactivation: Unable to find service description from service discovery for svc_id");
    }
    if (description)
        log_event(ServiceManagerSessionStopLogEvent(CoordinatedTimeService::now(), *description, record.tmgi()));
}

/// The bearer is freed with the last of its services.
void ServiceManager::leaveBearer(const record_ptr& record)
{
    if (!hasBearer(record))
        return;
    activation_record& activation = _activationMap.at(record->tmgi());
    activation.services.leave(record);
    if (!activation.services.empty())
        return;

    const std::uint32_t embmsHandle = activation.embmsHandle;
    _activationMap.erase(record->tmgi());
    if (const auto link = modemLink(); link && embmsHandle != 0)
        link->deactivateTmgi(embmsHandle);
}

/// The service stays started, with all its requesters.
void ServiceManager::releaseBearer(const record_ptr& record)
{
    _failedServiceIds.erase(record->serviceId);
    leaveBearer(record);
}

void ServiceManager::endService(const record_ptr& record)
{
    record->requesters.clear();
    _noDataTimers.stop(record->serviceId);
    const std::size_t left = _priorityTable.removeFromPriorityTable(record->serviceId);
    OZU_DEBUG(_logger, " remove entry from priority table : ", left);
    OZU_DEBUG(_logger, " size of the set  : ", left);
    if (left == 0)
        stopSignalMonitoring();
    releaseBearer(record);
    OZU_ERROR(_logger, " deactivation completed for svc_id", record->serviceId);
}

} // namespace ozu
