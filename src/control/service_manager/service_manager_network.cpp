// Where the device is: its service areas, its coverage, its network, and whether it roams.

#include "control/service_manager/sai_lists.h"
#include "control/service_manager/service_manager.h"
#include "foundation/common/utils/ozu_plmn_data_utility.h"

#include <algorithm>

namespace ozu {
namespace {

constexpr auto availability_changed = service_list_update_state::availability_changed;

} // namespace

void ServiceManager::saiNotification(const SaiList& currentGroup, const SaiGroups& allGroups)
{
    const state_lock lock = lockState();
    if (droppedWhenShut("SAI notification"))
        return;
    OZU_DEBUG(_logger, " Service manager received SAI notification from embms manager");
    const bool currentChanged = compareSAIGroups(_currentSAIGroup, currentGroup);
    if (!currentGroup.empty() && !allGroups.empty()) {
        markLteConnected();
        _plmnRoamingState = IN_NETWORK;
        _roamingState = IN_NETWORK;
        _bcCoverageState = IN_COVERAGE;
    }
    noteSaiChange(_currentSAIGroupChanged, currentChanged);
    OZU_DEBUG(_logger, _currentSAIGroupChanged ? "currentSAIGroupChanged" : "currentSAIGroup not Changed");
    const bool allChanged = compareAllGroups(_allSAIGroups, allGroups);
    noteSaiChange(_allSAIGroupsChanged, allChanged);
    OZU_DEBUG(_logger, _allSAIGroupsChanged ? "allSAIGroupsChanged" : "allSAIGroups not Changed");
    _currentSAIGroup = currentGroup;
    _allSAIGroups = allGroups;
    _allSAIGroupAreas = areasOfGroups(_allSAIGroups);
    _allSAIGroupsByArea = groupsByArea(_allSAIGroups);

    getPLMNListRequest();
    _saiReceived = true;
    OZU_DEBUG(_logger, "Update service avaialability info");
    updateServiceAvailabilityInfo(availability_changed);

    if (!currentChanged && !allChanged) {
        OZU_DEBUG(_logger, "SAI groups NOT changed, so not sending service list update");
        return;
    }
    OZU_DEBUG(_logger, "SAI groups changed, so sending service list update");
    sendSaiChangeNotification();
    sendToListeners("sending saiListUpdate to ServiceManagerListenerInterface with handle: ", &Listener::saiListUpdate,
                    _currentSAIGroup, _allSAIGroups);
}

/// Changes add up until the PLMN list response has seen them.
void ServiceManager::noteSaiChange(bool& flag, bool changed) const
{
    flag = changed || (flag && _saiReceived);
}

void ServiceManager::sendSaiChangeNotification()
{
    _saiLists.currentSAIGroup = _currentSAIGroup;
    _saiLists.allSAIGroups = _allSAIGroups;
    sendToListeners("sending sai change notification to ServiceManagerListenerInterface with handle: ",
                    &Listener::saiChangeNotification, _saiLists);
}

void ServiceManager::getSaiListsData(SaiListsData& areas)
{
    const state_lock lock = lockState();
    areas = {_currentSAIGroup, _allSAIGroups, _saiLists.serviceSaiMap};
}

void ServiceManager::getSaiListsDataOf(std::uint32_t serviceId, SaiListsData& areas)
{
    const state_lock lock = lockState();
    areas = {_currentSAIGroup, _allSAIGroups, {}};
    if (const auto found = _saiLists.serviceSaiMap.find(serviceId); found != _saiLists.serviceSaiMap.end())
        areas.serviceSaiMap.insert(*found);
}

void ServiceManager::availableTmgiListUpdate()
{
    const state_lock lock = lockState();
    if (droppedWhenShut("available TMGI list"))
        return;
    OZU_DEBUG(_logger, "availableTmgiListUpdate: received");
    _currentSAIGroup.clear();
    _allSAIGroups.clear();
    _allSAIGroupAreas.clear();
    _allSAIGroupsByArea.clear();
    _activeTmgiList.clear();
    OZU_DEBUG(_logger, "clearing all previous sai list in release 9");
    updateServiceAvailabilityInfo(availability_changed);
}

void ServiceManager::broadcastCoverageNotification(bc_coverage_state_enum state)
{
    const state_lock lock = lockState();
    if (droppedWhenShut("broadcast coverage notification"))
        return;
    OZU_DEBUG(_logger, "broadcastCoverageNotification: state ", state);
    _bcCoverageState = state;
    tellListeners(&Listener::broadcastCoverageNotification, state);
    if (state == IN_COVERAGE) {
        OZU_DEBUG(_logger, "Marking lte connected state as true as UE moved to IN COVERAGE");
        _lteConnected = true;
    } else {
        resetSaiIntersections();
    }
    updateServiceAvailabilityInfo(availability_changed);
}

void ServiceManager::resetSaiIntersections()
{
    for (const auto& [handle, service] : _catalog.services(SD_STREAMING_SERVICE)) {
        if (const auto followed = _saiLists.serviceSaiMap.find(static_cast<std::uint32_t>(handle));
            followed != _saiLists.serviceSaiMap.end())
            followed->second.clear();
    }
}

void ServiceManager::getPLMNListResponse(const std::vector<std::string>& mccs, const std::vector<std::string>& mncs)
{
    const state_lock lock = lockState();
    if (droppedWhenShut("PLMN list response"))
        return;
    _saiReceived = false;
    OZU_DEBUG(_logger, "Received getPLMNListResponse() with the ", mccs.size(), " MCCs and ", mncs.size(), " MNCs");
    const bool found = !mccs.empty() && !mncs.empty() && isOperatingPlmn(primaryPlmnOf(mccs.front(), mncs.front()));
    OZU_ERROR(_logger, found ? "PRIMARY_PLMN_FOUND" : "PRIMARY_PLMN_NOT_FOUND");
    if (!found)
        _saiLists.serviceSaiMap.clear();

    const primary_plmn_status status = found ? PRIMARY_PLMN_FOUND : PRIMARY_PLMN_NOT_FOUND;
    if (status != _primaryPlmnStatus)
        changePrimaryPlmnStatus(status);
    else
        confirmPrimaryPlmnStatus();
}

/// The SIM's network stands in for texts that name none.
PLMNData ServiceManager::primaryPlmnOf(const std::string& mcc, const std::string& mnc) const
{
    PLMNData plmn;
    const bool mccValid = getMCCvalueFromGivenMCCString(mcc, plmn.mcc);
    if (mccValid)
        OZU_DEBUG(_logger, "MCC in string: ", mcc, " MCC in long: ", plmn.mcc);
    else
        OZU_ERROR(_logger, "Could not convert MCC ", mcc, " to long");
    const bool mncValid = getMNCvalueFromGivenMNCString(mnc, plmn.mnc);
    if (mncValid)
        OZU_DEBUG(_logger, "MNC in string: ", mnc, " MNC in long: ", plmn.mnc);
    else
        OZU_ERROR(_logger, "Could not convert MNC ", mnc, " to long");
    if (mccValid && mncValid)
        return plmn;
    OZU_ERROR(_logger, "Conversion of PLMN from string to long was not successful. Using SIM PLMN as primary PLMN");
    return _paramsManager->getSIMPLMN();
}

bool ServiceManager::isOperatingPlmn(const PLMNData& plmn) const
{
    if (!_paramsManager->isOperatingPLMN(plmn))
        return false;
    OZU_DEBUG(_logger, "Found PLMN [MCC = ", plmn.mcc, ", MNC = ", plmn.mnc, "] in operating PLMN list");
    return true;
}

void ServiceManager::changePrimaryPlmnStatus(primary_plmn_status status)
{
    const bool found = status == PRIMARY_PLMN_FOUND;
    if (found)
        OZU_ERROR(_logger, "Previous PLMN status was not found and current PLMN status is found. So PLMN has changed. "
                           "Sending the update");
    else
        OZU_ERROR(_logger, "Previous PLMN status was found and current PLMN status is not found. So PLMN has changed. "
                           "Sending the update");
    _primaryPlmnStatus = status;
    updateServiceAvailabilityInfo(availability_changed);
    if (!found)
        sendSaiChangeNotification();
}

void ServiceManager::confirmPrimaryPlmnStatus()
{
    OZU_ERROR(_logger, "Previous PLMN status and current PLMN status are the same and so check if SAI notification was "
                       "changed.");
    if (_currentSAIGroupChanged || _allSAIGroupsChanged) {
        OZU_ERROR(_logger, "SAIs changed. Sending the update");
        updateServiceAvailabilityInfo(availability_changed);
    } else if (_primaryPlmnStatus == PRIMARY_PLMN_FOUND) {
        OZU_ERROR(_logger, "Neither PLMN nor SAI has changed. This is a duplicate SAI notification with the same PLMN. "
                           "Not sending the update");
    } else {
        OZU_ERROR(_logger, "PLMN has remained the same. We are still in roaming. Not sending any updates.");
    }
}

void ServiceManager::roamingNotification(roaming_state roamingState, roaming_state plmnRoamingState, bool wifiConnected,
                                         bool lteConnected, const std::string& cellPLMN)
{
    const state_lock lock = lockState();
    if (droppedWhenShut("roaming notification"))
        return;
    _roamingState = roamingState;
    _plmnRoamingState = plmnRoamingState;
    _wifiConnected = wifiConnected;

    PLMNData cell;
    convertGivenPLMNStringtoMCCandMNCValues(cellPLMN, cell.mcc, cell.mnc);
    if (cell == PLMNData{}) {
        _lteConnected = false;
        OZU_DEBUG(_logger, "cell plmn is 0 so moving to not connected state");
    } else if (isOperatingPlmn(cell) && lteConnected) {
        markLteConnected();
    }
    OZU_DEBUG(_logger, "ozu roamingNotification: state ", roamingState, "plmn roamingNotification: state",
              plmnRoamingState);
    updateServiceAvailabilityInfo(availability_changed);
    tellListeners(&Listener::roamingNotification, roamingState);
}

void ServiceManager::markLteConnected()
{
    OZU_DEBUG(_logger, "marking lte connected state as true");
    _lteConnected = true;
}

void ServiceManager::getPlmnStates(roaming_state& plmnRoamingState, roaming_state& roamingState)
{
    plmnRoamingState = _plmnRoamingState;
    roamingState = _roamingState;
}

} // namespace ozu
