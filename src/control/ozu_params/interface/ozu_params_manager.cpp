#include "control/ozu_params/interface/ozu_params_manager.h"

#include "foundation/common/csw/logging/logger.h"

#include <atomic>
#include <utility>

namespace ozu {
namespace {

csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_mgr);

std::atomic<OzuParamsManager*> instance{nullptr};

} // namespace

OzuParamsManager* OzuParamsManager::getInstance()
{
    return instance;
}

OzuParamsManager::OzuParamsManager()
{
    restoreDefaults();
}

void OzuParamsManager::restoreDefaults()
{
    ParameterValues defaults;
    defaults.provisioning = getDefaultProvisioningParams();
    defaults.config = getConfigParams();
    defaults.debug = getDebugParams();
    *update(*this) = std::move(defaults);
}

OzuParamsManager::~OzuParamsManager()
{
    OzuParamsManager* self = this;
    instance.compare_exchange_strong(self, nullptr);
}

void OzuParamsManager::becomeInstance()
{
    instance = this;
}

OzuParamsManager::update::update(OzuParamsManager& manager) : _manager(manager), _lock(manager._updateMutex)
{
    ++_manager._updateDepth;
}

OzuParamsManager::update::~update()
{
    if (--_manager._updateDepth == 0)
        _manager.publish(_manager._nextValues);
}

#define OZU_PARAMETER(type, accessor, setter, field)                                                                   \
    void OzuParamsManager::setter(type value)                                                                          \
    {                                                                                                                  \
        update(*this)->field = std::move(value);                                                                       \
    }
#include "control/ozu_params/interface/parameters.inc"
#undef OZU_PARAMETER

void OzuParamsManager::setRegionChangeAnnouncementFileCaptureIntervalInSeconds(uint32_t seconds)
{
    OZU_DEBUG(logger, "setRegionChangeAnnouncementFileCaptureIntervalInSeconds() invoked  with value ", seconds);
    update(*this)->config._regionChangeAnnouncementFileCaptureIntervalInSeconds = seconds;
    OZU_DEBUG(logger, "setRegionChangeAnnouncementFileCaptureIntervalInSeconds() leaving ");
}

void OzuParamsManager::setHttpFileDeliveryPresent(bool present)
{
    update(*this)->provisioning._httpFileDeliveryEnabled = present;
}

void OzuParamsManager::setDeviceTypeWakeUpDurationMap(std::map<std::string, uint32_t> durations)
{
    update(*this)->config._deviceTypeWakeupDurationMap = std::move(durations);
}

void OzuParamsManager::setAllDeviceTypeWakeUpDurations(uint32_t seconds)
{
    const update values(*this);
    for (auto& [device_type, duration] : values->config._deviceTypeWakeupDurationMap.write())
        duration = seconds;
}

void OzuParamsManager::setexcessSNRLevels(std::list<float> levels)
{
    update(*this)->config._snrMappingLevels = std::move(levels);
}

void OzuParamsManager::setConfiguredPLMNList(std::list<PLMNData> plmns)
{
    update(*this)->provisioning._carrierNetworkParams._plmnList = std::move(plmns);
}

void OzuParamsManager::setDebugParams(const PRYLDebugParams& params)
{
    update(*this)->debug = params;
}

void OzuParamsManager::setProvisioningParams(const PRYLProvisioningParams& params)
{
    update(*this)->provisioning = params;
}

void OzuParamsManager::setConfigParams(const PRYLConfigParams& params)
{
    const update values(*this);
    const PRYLConfigParams before = std::exchange(values->config, params);

    if (params._regionChangeAnnouncementFileCaptureInterval_present)
        setRegionChangeAnnouncementFileCaptureIntervalInSeconds(
            params._regionChangeAnnouncementFileCaptureIntervalInSeconds);
    else
        values->config._regionChangeAnnouncementFileCaptureIntervalInSeconds =
            before._regionChangeAnnouncementFileCaptureIntervalInSeconds;
    if (!params._refreshCleanupTimerForStreaming_present)
        setRefreshCleanupTimerForStreaming(before._refreshCleanupTimerForStreaming);
    if (!params._refreshCleanupTimerForFD_present)
        setRefreshCleanupTimerForFD(before._refreshCleanupTimerForFD);

    if (params._serviceDiscoveryNumberOfRetries_present)
        setServiceDiscoveryNumberOfRetries(params._serviceDiscoveryNumberOfRetries);
    if (params._networkConstraintForADP_present)
        setNetworkConstraintForADP(params._networkConstraintForADP);
    if (params._rssiPollingInterval_present)
        setRSSIPollingInterval(params._rssiPollingInterval);
    if (params._unicastFetchForDASH_present)
        setUnicastFetchForDASH(params._unicastFetchForDASH);
    if (params._maxFileDeliveryTTL_present)
        setMaxFileDeliveryTTL(params._maxFileDeliveryTTL);
    // The configuration's lists are shared, not copied.
    auto& carrier = values->provisioning._carrierNetworkParams;
    if (params._plmnList_present)
        carrier._plmnList = params._plmnList;
    if (params._apnCapabilityMap_present)
        carrier._apnCapabilityMap = params._apnCapabilityMap;
}

} // namespace ozu
