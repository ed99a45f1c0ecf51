#include "control/ozu_params/interface/ozu_manager_log_events.h"
#include "control/ozu_params/interface/ozu_params_manager_interface.h"
#include "control/service_manager/interface/service_manager_interface.h"
#include "foundation/common/utils/ozu_plmn_data_utility.h"
#include "foundation/vkosal/time.h"
#include "manager/ozu_manager.h"
#include "manager/roaming/ozu_manager_roaming_detection.h"
#include "manager/roaming/ozu_state_monitor_impl.h"

namespace ozu {

void ozu_manager::networkStateUpdate(const std::string& cellPLMN, bool roamingState, bool wifiConnState,
                                     bool lteConnState)
{
    {
        const std::lock_guard lock(_networkMutex);
        _network = {cellPLMN, roamingState, wifiConnState, lteConnState};
        ++_networkUpdates;
    }
    // Before the components are initialized the update is only kept: `init` and `startup` take it in place of the
    // start-up arguments.
    if (!_initFinished) {
        OZU_INFO(_logger,
                 "networkStateUpdate() the components are not initialized. Hence keeping the update for the "
                 "start-up: cellPLMN ",
                 cellPLMN, " Roaming State ", roamingState);
        return;
    }
    applyLatestNetworkState();
}

void ozu_manager::recordStartUpNetworkState(const init_params& params)
{
    const std::lock_guard lock(_networkMutex);
    if (_networkUpdates == 0)
        _network = {params.cellPLMN, params.roamingState, params.wifiConnState, params.lteConnState};
}

ozu_manager::network_state ozu_manager::latestNetworkState() const
{
    const std::lock_guard lock(_networkMutex);
    return _network;
}

void ozu_manager::applyLatestNetworkState()
{
    for (;;) {
        network_state network;
        std::uint64_t updates = 0;
        {
            const std::lock_guard lock(_networkMutex);
            network = _network;
            updates = _networkUpdates;
        }
        applyNetworkState(network);
        const std::lock_guard lock(_networkMutex);
        if (updates == _networkUpdates)
            return;
    }
}

void ozu_manager::applyNetworkState(const network_state& network)
{
    OZU_DEBUG(_logger, "networkStateUpdate() Invoked with cellPLMNString", network.cellPLMN, " and Roaming State ",
              network.roaming, "and Wifi Connected State ", network.wifiConnected, " lte Connecetd state",
              network.lteConnected);
    saveCELLPLMNValue(network.cellPLMN);
    const roaming_verdict verdict = determineRoaming(network);
    logRoamingState(verdict.state, network.cellPLMN, network.roaming);
    sendRoamingStateToServiceManager(verdict, network);
    saveRoamingStateGivenByOSPlatform(verdict.plmnState == OUT_OF_NETWORK);
    OZU_DEBUG(_logger, "networkStateUpdate() Leaving");
}

ozu_manager::roaming_verdict ozu_manager::determineRoaming(const network_state& network) const
{
    // Wi-Fi is of use only where the announcement can be fetched over it.
    roaming_verdict verdict;
    verdict.wifiUsable = network.wifiConnected && isUnicastSDUriConfigured();
    verdict.state = ozu_manager_roaming_detection().determineTheRoamingState(network.cellPLMN, network.roaming,
                                                                             verdict.wifiUsable, verdict.plmnState);
    return verdict;
}

void ozu_manager::saveCELLPLMNValue(const std::string& cellPLMN)
{
    OZU_DEBUG(_logger, "saveCELLPLMNValue() invoked with value ", cellPLMN);
    if (isGivenPLMNStringValid(cellPLMN)) {
        OZU_DEBUG(_logger, "saveCELLPLMNValue() setting the current cell plmn");
        getParamsManager()->setCurrentCellPLMN(cellPLMN);
    } else {
        OZU_ERROR(_logger, "saveCELLPLMNValue() Given PLMN String is invalid . CellPLMN is ", cellPLMN);
    }
    OZU_DEBUG(_logger, "saveCELLPLMNValue() leaving");
}

std::list<PLMNData> ozu_manager::getConfiguredPLMNList() const
{
    OZU_DEBUG(_logger, "getConfiguredPLMNList() invoked ");
    std::list<PLMNData> configured;
    if (const OzuParamsManagerInterface* const parameters = _theParamsMgr)
        parameters->getConfiguredPLMNList(configured);
    else
        OZU_ERROR(_logger, "[NIL_POINTER] getConfiguredPLMNList() myParamsManagerInstance is nil");
    return configured;
}

void ozu_manager::logRoamingState(roaming_state state, const std::string& cellPLMN, bool platformRoaming)
{
    OZU_DEBUG(_logger, "logRoamingState() invoked ");
    const std::list<PLMNData> configured = getConfiguredPLMNList();
    PLMNData cell;
    convertGivenPLMNStringtoMCCandMNCValues(cellPLMN, cell.mcc, cell.mnc);
    csw::logging::log_event(OZUCommonRoamingStateNotification(state, platformRoaming, cell, configured,
                                                              getCurrentTimeInFormatSecondsAndMicroSeconds()));
    OZU_DEBUG(_logger, "logRoamingState() leaving ");
}

void ozu_manager::sendRoamingStateToServiceManager(const roaming_verdict& verdict, const network_state& network)
{
    OZU_DEBUG(_logger, "sendRoamingStateToServiceManager() invoked with ", verdict.state);
    if (const auto service_manager = getServiceManagerInterface()) {
        OZU_DEBUG(_logger,
                  "sendRoamingStateToServiceManager() Invoking the Roaming Notification of Service manager Interface");
        service_manager->roamingNotification(verdict.state, verdict.plmnState, verdict.wifiUsable, network.lteConnected,
                                             network.cellPLMN);
    } else {
        OZU_ERROR(_logger, "[NIL_POINTER] sendRoamingStateToServiceManager() myServiceManagerInterface is nil");
    }
    OZU_DEBUG(_logger, "sendRoamingStateToServiceManager() leaving ");
}

void ozu_manager::saveRoamingStateGivenByOSPlatform(bool roaming)
{
    OZU_DEBUG(_logger, "saveRoamingStateGivenByOSPlatform() invoked ");
    if (_stateMonitor)
        _stateMonitor->setRoamingStateGivenByOSPlatform(roaming);
    else
        OZU_ERROR(_logger, "[NIL_POINTER] theOZUStateMonitorHandler is nil");
    OZU_DEBUG(_logger, "saveRoamingStateGivenByOSPlatform() leaving ");
}

bool ozu_manager::isSIMPLMNConfigured(const std::string& simPLMN)
{
    OZU_DEBUG(_logger, "isSIMPLMNConfigured() Invoked with data - SIMPLMNString ", simPLMN);
    OzuParamsManagerInterface* const parameters = getParamsManager();
    const bool configured = parameters && parameters->updateSIMPLMNIfConfigured(simPLMN);
    OZU_DEBUG(_logger, "isSIMPLMNConfigured() Leaving ");
    return configured;
}

void ozu_manager::setDeviceSIMInformationExtractorInterfacePointer(
    ozu_devicesim_information_extractor_interface* extractor)
{
    OZU_DEBUG(_logger, "setDeviceSIMInformationExtractorInterfacePointer invoked ");
    _simInformationExtractor = extractor;
    OZU_DEBUG(_logger, "setDeviceSIMInformationExtractorInterfacePointer leaving ");
}

void ozu_manager::getDeviceSIMInformation()
{
    OZU_DEBUG(_logger, "getDeviceSIMInformation invoked ");
    if (_simInformationExtractor) {
        const auto& sims = _deviceSIMInformation = _simInformationExtractor->getInformationAboutSIMInDevice();
        OZU_DEBUG(_logger, "getDeviceSIMInformation theDefaultDataCarrierSIMPLMN ", sims.theDefaultDataCarrierSIMPLMN);
        OZU_DEBUG(_logger, "getDeviceSIMInformation theDefaultVoiceCarrierSIMPLMN ",
                  sims.theDefaultVoiceCarrierSIMPLMN);
        OZU_DEBUG(_logger, "getDeviceSIMInformation theNumberOfSIMsInDevice ", sims.theNumberOfSIMsInDevice);
        for (const std::string& plmn : sims.theListOfReadableSIMPLMN)
            OZU_DEBUG(_logger, "getDeviceSIMInformation SIM Info is  ", plmn);
    } else {
        OZU_ERROR(_logger, "[NIL_POINTER] theDevicesimInformationExtractorInterface is nil");
    }
    OZU_DEBUG(_logger, "getDeviceSIMInformation leaving ");
}

void ozu_manager::handleInvalidSIMPLMN(const std::string& simPLMN)
{
    logSIMInvalidStatus(simPLMN);
    OZU_ERROR(_logger, "initialize()  SIMPLMN is invalid - setting state to FAILED");
    failWithReason(failed_reason::invalid_sim_plmn);
}

void ozu_manager::logSIMInvalidStatus(const std::string& simPLMN) const
{
    OZU_DEBUG(_logger, "logSIMInvalidStatus() invoked with value ", simPLMN);
    csw::base::time_spec now;
    vkosal_time_get_timespec(&now);
    csw::logging::log_event(
        SingleSIMStatusReportLogEvent(now, SingleSIMStatusReportLogEvent::SIM_NOT_READ, _deviceSIMInformation));
    OZU_DEBUG(_logger, "logSIMInvalidStatus() leaving");
}

} // namespace ozu
