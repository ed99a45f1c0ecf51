// Start-up, the reading of the parameter files, and the merging of their values.
#include "control/ozu_params/config/config_log_events.h"
#include "control/ozu_params/config/ozu_config_manager.h"
#include "control/ozu_params/interface/carrier_config_manager_interface.h"
#include "control/ozu_params/interface/ozu_manager_log_events.h"
#include "control/ozu_params/manager/ozu_params_manager_impl.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/utils/list_utils.h"
#include "foundation/common/utils/parameter_constants.h"
#include "foundation/vkosal/time.h"

#include <utility>

namespace ozu {
namespace {

std::string provisioning_file_path()
{
    return csw::base::file::map_path(parameter_file::provisioning, csw::base::file::MOUNT_INTERNAL);
}

} // namespace

bool OzuParamsManagerImpl::startManager(const std::string& simPLMN, const std::string& cellPLMN)
{
    OZU_DEBUG(_logger, "OzuParamsManager::startManager()");
    if (std::exchange(_startedBefore, true))
        returnToFirstStart();
    _started = false;
    setCarrierChangeNotAllowedError(false);
    setStoresClearedForCarrier(false);
    PLMNData sim;
    const bool is_valid = convertSIMPLMN(simPLMN, sim);
    OZU_DEBUG(_logger, "SIM PLMN: mcc = ", sim.mcc, ", mnc = ", sim.mnc);
    if (!is_valid)
        return false;

    PRYLProvisioningParams provisioning;
    const ParameterFileParseResult result = readProvisioningFile(provisioning);
    if (isGivenProvisioningFileParseResultAcceptable(result)) {
        OZU_ERROR(_logger, "Provisioning file parse result is in Fail case category");
        printParseStatus(result, parameter_file::provisioning);
        return false;
    }
    if (!checkSIM(sim, provisioning))
        return false;

    setSIMPLMN(sim);
    parseParameterFiles(sim, provisioning);
    if (!isCarrierConfigParsedCorrectly())
        return false;

    fillEmptyConfiguredPLMNList();
    OZU_ERROR(_logger, "Update and store the PLMN list ",
              read([](auto& values) { return values.provisioning._carrierNetworkParams._plmnList.size(); }));
    rebuildOperatingPLMNList();
    _ozu_plmn_manager.update_current_cell_plmn_and_persist(cellPLMN);

    setBootStrapFileOverBroadCastConfiguredServiceClassAndFileURI();
    setConfigFileOverBroadCastConfiguredServiceClassAndFileURI();
    checkAndUpdateBootStrapUnicastURIWithBootStrapBroadcastURI();
    checkAndUpdateConfigUnicastURIWithConfigBroadcastURI();
    _started = true;
    return true;
}

/// Fills `params` with the defaults and the side-loaded file over them.
ParameterFileParseResult OzuParamsManagerImpl::readProvisioningFile(PRYLProvisioningParams& params)
{
    params = getDefaultProvisioningParams();
    const auto result = _ozuProvisioningManager.processProvisioningFile(provisioning_file_path(), params);
    setProvisioningFileParseResult(result);
    return result;
}

void OzuParamsManagerImpl::parseParameterFiles(const PLMNData& simPLMN, PRYLProvisioningParams& provisioning)
{
    adoptProvisioningFile(simPLMN, provisioning);
    parseConfigFile(simPLMN);
    parseDebugFiles();
    parseCarrierConfigFile();
    if (!isCarrierConfigParsedCorrectly()) {
        OZU_ERROR(_logger, "Parse error of carrier config file");
        return;
    }
    handle_update_params();
}

/// `params` is the side-loaded file as the start has read it, once, so that each of its faults is told once.
void OzuParamsManagerImpl::adoptProvisioningFile(const PLMNData& simPLMN, PRYLProvisioningParams& params)
{
    csw::base::time_spec now;
    vkosal_time_get_timespec(&now);
    const std::string path = provisioning_file_path();
    csw::logging::log_event(OZUCommonSideloading(now, OZUCommonSideloading::PROVISIONING_FILE, path));

    if (const auto result = getProvisioningFileParseResult(); result != PARAMETER_FILE_PARSE_SUCCESS) {
        printParseStatus(result, parameter_file::provisioning);
        return;
    }

    // The check may empty the storage, so it comes before the file is stored there.
    checkNetwork(params);
    _ozuProvisioningManager.storeProvisioningParamsInRFS(path);
    _ozuProvisioningManager.setProvisioningParams(params);

    csw::logging::log_event(
        ProvisioningUpdateReportLogEvent(now.seconds, now.nanoseconds, getProvisioningStatus(params, simPLMN),
                                         params._carrierNetworkParams._plmnList, simPLMN.mcc, simPLMN.mnc));
    if (checkIfCarrierNetworkParamsToBeStored(params, simPLMN))
        _ozuProvisioningManager.setCarrierNetworkParams(params);
}

void OzuParamsManagerImpl::parseConfigFile(const PLMNData& simPLMN)
{
    setConfigFileParseResult(_ozuConfigManager->initializeConfig(getConfigFilePath(), simPLMN));
    printParseStatus(getConfigFileParseResult(), parameter_file::configuration);
}

void OzuParamsManagerImpl::parseDebugFiles()
{
    setDebugFileParseResult(_ozuDebugManager.parse_debug_params());
    printParseStatus(getDebugFileParseResult(), parameter_file::debug);
    printParseStatus(_ozuDebugManager.parse_log_levels(), parameter_file::log_levels);
}

void OzuParamsManagerImpl::parseCarrierConfigFile()
{
    if (const auto carrier = carrierConfigManager())
        setCarrierConfigParseResult(carrier->parseCarrierConfigFile(carrier->getCarrierConfigFileLocation()));
    else
        OZU_ERROR(_logger, "The _OzuCarrierConfigManager is nil");
}

void OzuParamsManagerImpl::handle_update_params()
{
    OZU_DEBUG(_logger, "OzuParamsManager::handle_update_params()");
    const auto carrier = carrierConfigManager();
    {
        // One update, or a reader could see a provisioned value just before the configuration file overrides it.
        const update values(*this);
        _ozuDebugManager.apply_debug_params();
        setOZUStateChangeTimerValue(_ozuDebugManager.get_state_change_timer());
        _ozuProvisioningManager.updateParamsManager();
        _ozuConfigManager->copyConfigToParamsManager();
        if (carrier)
            carrier->updateCarrierConfigParams();

        // The copies have overwritten what start-up added.
        if (_started) {
            fillEmptyConfiguredPLMNList();
            checkAndUpdateBootStrapUnicastURIWithBootStrapBroadcastURI();
        }
    }
    printConfigParams();
    printProvisioningParams();
}

void OzuParamsManagerImpl::applyUpdatedConfiguration()
{
    handle_update_params();
    rebuildOperatingPLMNList();
}

bool OzuParamsManagerImpl::parseUpdatedCarrierConfigFile(const std::string& path)
{
    constexpr int is_update = 1;

    const auto carrier = carrierConfigManager();
    if (!carrier) {
        OZU_ERROR(_logger, "The _OzuCarrierConfigManager is nil");
        return false;
    }
    if (carrier->processCarrierConfigFile(path, is_update) != PARAMETER_FILE_PARSE_SUCCESS)
        return false;
    printParseStatus(getCarrierConfigParseResult(), path);
    handle_update_params();
    return true;
}

void OzuParamsManagerImpl::setCarrierConfigManager(std::shared_ptr<OzuCarrierConfigManagerInterface> manager)
{
    const std::lock_guard lock(_mutex);
    _OzuCarrierConfigManager.swap(manager);
}

std::shared_ptr<OzuCarrierConfigManagerInterface> OzuParamsManagerImpl::carrierConfigManager() const
{
    const std::lock_guard lock(_mutex);
    return _OzuCarrierConfigManager;
}

std::string OzuParamsManagerImpl::getConfigFilePath() const
{
    return _ozuConfigManager->getDefaultConfigValue();
}

uint32_t OzuParamsManagerImpl::getConfigFileStorageStatus() const
{
    return _ozuConfigManager->getRFSConfigStatus();
}

uint32_t OzuParamsManagerImpl::getProvisioningFileStorageStatus() const
{
    return _ozuProvisioningManager.getRFSProvisioningStatus();
}

bool OzuParamsManagerImpl::isGivenProvisioningFileParseResultAcceptable(ParameterFileParseResult result) const
{
    OZU_DEBUG(_logger, "isGivenProvisioningFileParseResultAcceptable() Invoked with ", result);
    if (result != PARAMETER_FILE_PARSE_FAIL)
        return false;
    OZU_ERROR(_logger, "Provisioning file parse result is in Fail case category");
    return true;
}

uint32_t OzuParamsManagerImpl::getProvisioningStatus(const PRYLProvisioningParams& params,
                                                     const PLMNData& simPLMN) const
{
    OZU_DEBUG(_logger, "getProvisioningStatus() Invoked ");
    uint32_t status = 0;
    if (params.getCarrierParamsStatus() == 0) {
        OZU_DEBUG(
            _logger,
            "getProvisioningStatus() The carrier network parameters are default values and not configured values.");
    } else {
        OZU_DEBUG(_logger, "getProvisioningStatus() The carrier network parameters are configured values.");
        if (isGivenValueAvailableInGivenList(simPLMN, params._carrierNetworkParams._plmnList)) {
            OZU_DEBUG(_logger, "getProvisioningStatus() The SIM PLMN is present in the carrier network parameters");
        } else {
            OZU_DEBUG(_logger, "getProvisioningStatus() The SIM PLMN is not present in the carrier network parameters");
            status = 1;
        }
    }
    OZU_DEBUG(_logger, "getProvisioningStatus() leaving with value  ", status);
    return status;
}

bool OzuParamsManagerImpl::checkIfCarrierNetworkParamsToBeStored(const PRYLProvisioningParams& params,
                                                                 const PLMNData& simPLMN) const
{
    OZU_DEBUG(_logger, "checkIfCarrierNetworkParamsToBeStored() Invoked ");
    bool store = false;
    if (params.getCarrierParamsStatus() == 0) {
        OZU_DEBUG(_logger, "checkIfCarrierNetworkParamsToBeStored() The carrier network parameters are default values "
                           "and not configured values. Hence these parameters must not be stored");
    } else {
        OZU_DEBUG(_logger, "checkIfCarrierNetworkParamsToBeStored() The carrier network parameters are configured "
                           "values. These parameters must  be stored if SIMPLMN is present");
        store = isGivenValueAvailableInGivenList(simPLMN, params._carrierNetworkParams._plmnList);
    }
    OZU_DEBUG(_logger, "checkIfCarrierNetworkParamsToBeStored() leaving with value  ", store);
    return store;
}

} // namespace ozu
