// What becomes of a bearer once it has been asked for: the modem's results, radio conflicts and changes of the cell.

#include "control/service_manager/interface/user_service_interface.h"
#include "control/service_manager/service_manager.h"
#include "foundation/common/utils/ozu_plmn_data_utility.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

namespace ozu {
namespace {

/// The modem's code for a bearer that it cannot receive together with those that it has.
constexpr std::int32_t radio_conflict = 8;

} // namespace

/// A copy, as listeners may call back. For a bearer that nobody holds, `missing` is logged with the TMGI.
record_list ServiceManager::servicesOn(std::uint64_t tmgi, const char* missing) const
{
    const auto activation = _activationMap.find(tmgi);
    if (activation != _activationMap.end())
        return {activation->second.services.begin(), activation->second.services.end()};
    OZU_ERROR(_logger, missing, tmgi);
    return {};
}

template <typename Notice, typename... Arguments>
void ServiceManager::tellRequesters(const record_type& record, const char* unknownHandle, Notice notice,
                                    const Arguments&... arguments) const
{
    for (const std::uint32_t handle : std::vector(record.requesters)) {
        if (const auto listener = _listenerMap.find(handle))
            ((*listener).*notice)(record.serviceId, arguments...);
        else
            OZU_ERROR(_logger, unknownHandle, handle);
    }
}

void ServiceManager::activation_confirmation(std::uint64_t tmgi, bool, std::int32_t responseCode, bool& keep)
{
    const state_lock lock = lockState();
    if (droppedWhenShut("activation confirmation"))
        return;
    const record_list services =
        servicesOn(tmgi, "Failure in processing activation_confirmation: no pending activation for tmgi ");
    if (services.empty())
        return;

    std::set<std::uint32_t> served;
    for (const record_ptr& record : services) {
        if (handleTMGISuccessFailureForServiceContinuity(record->serviceId, false, responseCode))
            served.insert(record->serviceId);
    }
    keep = !served.empty();

    const record_list svc_list = _priorityTable.markActivationConfirmed(tmgi);
    OZU_DEBUG(_logger, "size of svc_list : ", svc_list.size());
    for (const record_ptr& record : svc_list) {
        reactivate(record);
        OZU_DEBUG(_logger, "activate services where are deactivated ", record->serviceId);
    }

    for (const record_ptr& record : services) {
        OZU_INFO(_logger, "activation confirmation received for service :", record->serviceId);
        tellRequesters(*record,
                       "Failure in processing activation_confirmation: unable to find registered handle for handle ",
                       &Listener::activationConfirmation);
        notifyCrListenerOfActivation(served.count(record->serviceId) != 0, record->serviceId, 0);
    }
}

void ServiceManager::activation_failure(std::uint64_t tmgi, std::int32_t responseCode)
{
    const state_lock lock = lockState();
    if (droppedWhenShut("activation failure"))
        return;
    const record_list services =
        servicesOn(tmgi, "Failure in processing activation_failure: no pending activation for tmgi ");
    if (services.empty())
        return;

    const auto reason = static_cast<std::uint32_t>(responseCode);
    for (const record_ptr& record : services) {
        handleTMGISuccessFailureForServiceContinuity(record->serviceId, true, responseCode);
        tellRequesters(*record, "Failure in processing activation_Failure unable to find registered handle for handle ",
                       &Listener::activationFailure, reason);
    }
    if (responseCode == radio_conflict) {
        OZU_DEBUG(_logger, "Resolving conflict for tmgi : ", tmgi);
        if (resolveConflict(tmgi))
            OZU_DEBUG(_logger, "Resolved radio conflict for tmgi : ", tmgi);
        else
            OZU_DEBUG(_logger, "Could not resolve radio conflict for tmgi : ", tmgi);
    }
    for (const record_ptr& record : services)
        notifyCrListenerOfActivation(false, record->serviceId, reason);
}

void ServiceManager::notifyCrListenerOfActivation(bool success, std::uint32_t serviceId, std::uint32_t reason) const
{
    const auto listener = _listenerMap.find(_crHandle);
    if (!listener)
        OZU_ERROR(_logger, "No consumption reporting listener to tell of the activation of service ", serviceId);
    else if (success)
        listener->activationConfirmation(serviceId);
    else
        listener->activationFailure(serviceId, reason);
}

void ServiceManager::stalledNotification(std::uint64_t tmgi, bool stalled)
{
    const state_lock lock = lockState();
    if (droppedWhenShut("stalled notification"))
        return;
    OZU_DEBUG(_logger, "stalledNotification: tmgi ", tmgi, stalled ? " is stalled" : " is not stalled");
    for (const record_ptr& record :
         servicesOn(tmgi, "Failure in processing stalledNotification: no pending activation for tmgi "))
        tellListeners(&Listener::stalledNotification, record->serviceId, stalled, stall_reason::unspecified);
}

void ServiceManager::activeTmgiListUpdate(const TmgiList& tmgis)
{
    const state_lock lock = lockState();
    OZU_DEBUG(_logger, "activeTmgiListUpdate: received");
    _activeTmgiList = tmgis;
    _priorityTable.markTmgisNotActive(tmgis);
}

std::uint64_t ServiceManager::getActiveTmgiForService(std::uint32_t serviceId)
{
    const state_lock lock = lockState();
    if (const record_ptr record = _priorityTable.findRecordByServiceId(serviceId); hasBearer(record))
        return record->tmgi();
    OZU_ERROR(_logger, "Did not find currently active TMGI for service ID: ", serviceId);
    return 0;
}

bool ServiceManager::isServiceTmgiActivated(std::uint32_t serviceId)
{
    const std::uint64_t tmgi = getActiveTmgiForService(serviceId);
    if (tmgi == 0) {
        OZU_ERROR(_logger, "TMGI not found in activation Map for service: ", serviceId);
        return false;
    }
    const auto link = modemLink();
    return link && link->isTmgiActivated(tmgi);
}

void ServiceManager::setTmgiRetryTimer(std::uint32_t serviceId, std::uint32_t seconds)
{
    const state_lock lock = lockState();
    const record_ptr record = _priorityTable.findRecordByServiceId(serviceId);
    if (!record)
        OZU_DEBUG(_logger, "This service is not active ", serviceId);
    else if (const auto link = modemLink())
        link->setTmgiRetryTimer(record->tmgi(), seconds);
}

bool ServiceManager::resolveConflict(std::uint64_t tmgi)
{
    OZU_DEBUG(_logger, "Resolving conflict for tmgi ", tmgi);
    const record_ptr winner = _priorityTable.findRecordByTmgi(tmgi);
    if (!winner) {
        OZU_DEBUG(_logger, " tmgi not able find in the priority table : ", tmgi);
        return false;
    }
    if (winner->state() != record_type::pending) {
        OZU_ERROR(_logger, "tmgi: ", tmgi, " is not in activating state aborting resolve ");
        return false;
    }

    std::set<std::uint64_t> needed = _priorityTable.getActivatedTmgisAtOrAbove(winner->priority);
    needed.insert(tmgi);
    if (!canReceiveTogether(needed)) {
        if (!winner->failureReported)
            OZU_DEBUG(_logger, "sending activation failure for tmgi : ", tmgi);
        return std::exchange(winner->failureReported, true);
    }

    OZU_DEBUG(_logger, "deactivate all lower priority svc for tmgi : ", tmgi);
    bool gaveWay = false;
    for (const std::uint32_t serviceId : _priorityTable.suspendLowerPriority(winner->priority)) {
        gaveWay |= suspendService(serviceId);
        OZU_DEBUG(_logger, "de activate services  ", serviceId);
    }
    // Asking at once for what has just been refused again would spin; the link's own retries go on.
    if (std::exchange(winner->restartedForConflict, true) && !gaveWay)
        return false;
    restartBearer(tmgi);
    return true;
}

bool ServiceManager::canReceiveTogether(const std::set<std::uint64_t>& tmgis) const
{
    if (ownRecordsShowOneGroupFor(tmgis))
        return true;
    // Another stored service may carry a TMGI where the started one is not offered: the database knows them all.
    return std::any_of(_allSAIGroups.begin(), _allSAIGroups.end(), [&](const SaiList& group) {
        const auto carried = _catalog.tmgisIn(group);
        return std::includes(carried.begin(), carried.end(), tmgis.begin(), tmgis.end());
    });
}

/// Whether one group holds, for each TMGI, an area of the started service on it, as the database holds the service
/// now: at the cost of those services and the groups that hold them, whatever else is stored or reported. False where
/// a TMGI has no such service (a group call), or the service does not offer it.
bool ServiceManager::ownRecordsShowOneGroupFor(const std::set<std::uint64_t>& tmgis) const
{
    std::vector<std::size_t> common; // the places in `_allSAIGroups` of the groups that carry each TMGI so far
    for (const std::uint64_t tmgi : tmgis) {
        const record_ptr record = _priorityTable.findRecordByTmgi(tmgi);
        if (!record || record->isGroupCall())
            return false;
        // The lists tell the service's type. Its record there may be older than the database's, which has changed it
        // and not yet told of it: the database's is the one that the groups are judged by.
        const bool streaming = _streamingServiceListInfo.services.count(record->serviceId) != 0;
        if (!streaming && _fdServiceListInfo.services.count(record->serviceId) == 0)
            return false;
        const std::optional<sd_serviceDescription> service =
            _catalog.service(record->serviceId, streaming ? SD_STREAMING_SERVICE : SD_FILE_DELIVERY_SERVICE);
        if (!service || service->_TMGISet.count(tmgi) == 0)
            return false;
        std::vector<std::size_t> carrying = groupsHoldingAny(service->_SAIdSet, _allSAIGroupsByArea);
        if (tmgi != *tmgis.begin()) {
            std::vector<std::size_t> both;
            std::set_intersection(common.begin(), common.end(), carrying.begin(), carrying.end(),
                                  std::back_inserter(both));
            carrying = std::move(both);
        }
        common = std::move(carrying);
        if (common.empty())
            return false;
    }
    return !common.empty();
}

/// Frees the bearer at the modem, and asks for it anew for all its services.
void ServiceManager::restartBearer(std::uint64_t tmgi)
{
    const record_list services =
        servicesOn(tmgi, "Failure in processing resolveConflict: no pending activation for tmgi ");
    SaiList sais;
    FrequencyList frequencies;
    if (!services.empty() && services.front()->isGroupCall()) {
        const auto link = modemLink();
        const bool known = link && link->getGroupCallSaiAndFreqLists(tmgi, sais, frequencies);
        OZU_DEBUG(_logger, "deactivate and reactivate GCSE service  ", services.front()->serviceId, "result: ", known);
        if (!known)
            return;
    }

    for (const record_ptr& record : services)
        suspendService(record->serviceId);
    for (const record_ptr& record : services) {
        if (!record->isGroupCall())
            reactivate(record);
        else if (!record->requesters.empty())
            requestGroupCallBearer(record, sais, frequencies);
    }
}

void ServiceManager::update(const std::string& cellPLMN)
{
    OZU_DEBUG(_logger, "Update(std::string& aEMBMSCellGlobalI) - Invoked with value  ", cellPLMN);
    PLMNData cell;
    if (!convertGivenPLMNStringtoMCCandMNCValues(cellPLMN, cell.mcc, cell.mnc)) {
        OZU_ERROR(_logger, "unable to extract the MCC and MNC from cell plmn ", cellPLMN);
        return;
    }
    const state_lock lock = lockState();
    _currentCellPlmn = cell; // for what is activated later
    if (droppedWhenShut("cell update"))
        return;
    for (const record_ptr& record : _priorityTable.records())
        update_record_based_on_current_cell_plmn(record);
}

/// Follows a change of the TMGIs in the service's description. A service with one TMGI moves when that one changes.
/// The TMGIs are read from the record at hand, shared with the database: a pass over every service copies no
/// description, and one that nothing started costs a look-up.
void ServiceManager::updatePriortyTable(std::uint32_t serviceId, const sd_serviceDescription& service)
{
    const record_ptr record = _priorityTable.findRecordByServiceId(serviceId);
    if (!record)
        return;
    const tmgi_set* const offered = sdpTmgisOf(service);
    if (!offered) {
        OZU_ERROR(_logger, "updatePriortyTable: Unable to find service description from service discovery for svc_id",
                  serviceId);
        return;
    }
    plmn_tmgi_map tmgis; // none of those that the service had before
    const std::uint64_t tmgi = selectTMGIForCurrentCellPLMN(*offered, _currentCellPlmn, tmgis);
    record->_plmnTmgiMap = std::move(tmgis);
    if (!record->_plmnTmgiMap.empty() || tmgi == record->tmgi())
        return update_record_based_on_current_cell_plmn(record);
    OZU_DEBUG(_logger, "activating tmgi for current cell plmn ", tmgi);
    moveToCurrentTmgi(record);
}

void ServiceManager::update_record_based_on_current_cell_plmn(const record_ptr& record)
{
    const plmn_tmgi_map& tmgis = record->_plmnTmgiMap;
    if (tmgis.empty()) {
        OZU_DEBUG(_logger, "size of plmn map is zero so do nothing ", tmgis.size());
        return;
    }
    const auto found = tmgis.find(_currentCellPlmn);
    if (found == tmgis.end())
        OZU_DEBUG(_logger, "unable to find any tmgi for current cell PLMN ", record->serviceId);
    else if (found->second != record->tmgi())
        OZU_DEBUG(_logger, "activating tmgi for current cell plmn ", found->second);
    else
        return;
    moveToCurrentTmgi(record);
}

/// With all its requesters.
void ServiceManager::moveToCurrentTmgi(const record_ptr& record)
{
    if (hasBearer(record))
        suspendService(record->serviceId);
    reactivate(record);
}

bool ServiceManager::retrieveTMGIForCurrentCellPLMN(std::uint32_t serviceId, std::uint64_t& tmgi)
{
    tmgi = 0;
    const auto description = _catalog.describe(
        serviceId,
        "retrieveTMGIForCurrentCellPLMN: Unable to find service description from service discovery for svc_id");
    if (!description)
        return false;
    if (description->_tmgi_list.empty())
        OZU_ERROR(_logger, "Service id: ", serviceId, " has no TMGIs !!");

    const state_lock lock = lockState();
    plmn_tmgi_map plmnMap;
    tmgi = selectTMGIForCurrentCellPLMN(description->_tmgi_list, _currentCellPlmn, plmnMap);
    return tmgi != 0;
}

void ServiceManager::getStartedUserServices(TmgiList& tmgis)
{
    OZU_DEBUG(_logger, "getStartedUserServices() invoked");
    state_lock lock = lockState();
    const auto providers = _userServiceProviders;
    lock.unlock(); // A provider takes its own lock, under which it may be calling in.

    std::list<std::uint32_t> serviceIds;
    for (const auto& provider : providers) {
        std::list<std::uint32_t> started;
        provider->getStartedServices(started);
        OZU_DEBUG(_logger, "Read ", started.size(), " started services from component");
        serviceIds.splice(serviceIds.end(), started);
    }
    for (const std::uint32_t serviceId : serviceIds) {
        if (std::uint64_t tmgi = 0; retrieveTMGIForCurrentCellPLMN(serviceId, tmgi)) {
            tmgis.push_back(tmgi);
            OZU_DEBUG(_logger, "Found TMGI to be ", tmgi);
        } else {
            OZU_ERROR(_logger, "Failed to retrieve tmgi for current cell plmn for service id: ", serviceId);
        }
    }
    OZU_DEBUG(_logger, "OZU is interested in the following ", tmgis.size(), " number of TMGIs: ");
    for (const std::uint64_t tmgi : tmgis)
        OZU_DEBUG(_logger, tmgi);
}

} // namespace ozu
