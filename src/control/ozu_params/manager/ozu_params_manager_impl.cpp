#include "control/ozu_params/manager/ozu_params_manager_impl.h"

#include "control/ozu_params/config/ozu_config_manager.h"

namespace ozu {

OzuParamsManager* OzuParamsManagerImpl::getOrCreateInstance()
{
    static std::mutex creation;
    const std::lock_guard lock(creation);
    OzuParamsManager* const existing = getInstance();
    return existing ? existing : new OzuParamsManagerImpl;
}

OzuParamsManagerImpl::OzuParamsManagerImpl()
    : _logger(csw::logging::get_logger(log_tag::ozu_mgr, csw::logging::level::debug)),
      _ozuConfigManager(std::make_shared<OzuConfigManager>(getConfigParams())),
      _ozuProvisioningManager(getDefaultProvisioningParams()),
      _ozuDebugManager(getDebugParams()),
      _ozu_plmn_manager(std::make_shared<ozu_plmn_data_xsde_packer_unpacker>())
{
    takeStoredState();
    becomeInstance();
}

void OzuParamsManagerImpl::takeStoredState()
{
    // These two answer from the stored copy even before start-up.
    setVersion(_ozuProvisioningManager.getVersion());
    setDeviceType(_ozuProvisioningManager.getDeviceTypeClassId());

    setBootStrapFileOverBroadCastDefaultServiceClassAndFileURI();
    setConfigFileOverBroadCastDefaultServiceClassAndFileURI();
}

// The object lives as long as the process, and a restart may come with another data path or with the storage emptied.
// Whatever an earlier start read, adopted or was told stays behind.
void OzuParamsManagerImpl::returnToFirstStart()
{
    OZU_DEBUG(_logger, "A new start: the parameters return to their defaults");
    _ozuProvisioningManager = OzuProvisioningManager(getDefaultProvisioningParams());
    _ozuDebugManager = OzuDebugManager(getDebugParams());
    _ozuConfigManager->reset();
    _ozu_plmn_manager.reload();
    _configFileDecisionMaker = ozu_params_broadcast_filedownload_decision_maker();
    _bootStrapFileDecisionMaker = ozu_params_broadcast_filedownload_decision_maker_rulesDisable();
    _unknownSIMClearsStorage = true;
    restoreDefaults();
    takeStoredState();
}

void OzuParamsManagerImpl::insertNameValue(const std::string& name, const json_data_value& value)
{
    const std::lock_guard lock(_mutex);
    if (!_nameValueMap.insert_or_assign(name, value).second)
        OZU_ERROR(_logger, "_nameValueMap.insert FAILED, Already exists");
}

bool OzuParamsManagerImpl::getNameValue(const std::string& name, json_data_value& value) const
{
    const std::lock_guard lock(_mutex);
    const auto found = _nameValueMap.find(name);
    if (found == _nameValueMap.end())
        return false;
    value = found->second;
    return true;
}

} // namespace ozu
