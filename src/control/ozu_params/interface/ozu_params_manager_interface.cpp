#include "control/ozu_params/interface/ozu_params_manager_interface.h"

#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/utils/text_utils.h"

#include <utility>

namespace ozu {
namespace {

csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_mgr);

} // namespace

#define OZU_PARAMETER(type, accessor, setter, field)                                                                   \
    type OzuParamsManagerInterface::accessor() const                                                                   \
    {                                                                                                                  \
        const std::lock_guard lock(_valuesMutex);                                                                      \
        return static_cast<type>(_values.field);                                                                       \
    }
#include "control/ozu_params/interface/parameters.inc"
#undef OZU_PARAMETER

void OzuParamsManagerInterface::publish(ParameterValues values)
{
    const std::lock_guard lock(_valuesMutex);
    std::swap(_values, values);
}

uint32_t OzuParamsManagerInterface::getRegionChangeInterval() const
{
    return read([](auto& values) { return values.config._regionChangeAnnouncementFileCaptureIntervalInSeconds; });
}

bool OzuParamsManagerInterface::getHttpFileDeliveryPresent() const
{
    const bool present = read([](auto& values) { return values.provisioning._httpFileDeliveryEnabled; });
    OZU_DEBUG(logger, "getHttpFileDeliveryPresent : ", present);
    return present;
}

void OzuParamsManagerInterface::reportPLMNManagerNotInitialized() const
{
    OZU_ERROR(logger, "ozu_plmn_manager not initialized");
}

void OzuParamsManagerInterface::getDeviceTypeWakeUpDurationMap(std::map<std::string, uint32_t>& durations) const
{
    OZU_DEBUG(logger, "getDeviceTypeWakeUpDurationMap called ");
    durations = read([](auto& values) { return values.config._deviceTypeWakeupDurationMap; });
    OZU_DEBUG(logger, "getDeviceTypeWakeUpDurationMap size ", durations.size());
}

void OzuParamsManagerInterface::getexcessSNRLevels(std::list<float>& levels) const
{
    levels = read([](auto& values) { return values.config._snrMappingLevels; });
}

void OzuParamsManagerInterface::getConfiguredPLMNList(std::list<PLMNData>& plmns) const
{
    plmns.splice(plmns.end(), read([](auto& values) { return values.provisioning._carrierNetworkParams._plmnList; }));
}

bool OzuParamsManagerInterface::isNetworkChangeScenarioOccured() const
{
    if (read([](auto& values) { return values._ProvPLMNMatchResult; })) {
        OZU_DEBUG(logger, "The isNetworkChangeScenarioOccured() - false");
        return false;
    }
    OZU_DEBUG(logger, "The isNetworkChangeScenarioOccured() - true");
    return true;
}

bool OzuParamsManagerInterface::isProvisioningFileParseSuccess() const
{
    return getProvisioningFileParseResult() == PARAMETER_FILE_PARSE_SUCCESS;
}

bool OzuParamsManagerInterface::isCarrierConfigParsedCorrectly() const
{
    return getCarrierConfigParseResult() == PARAMETER_FILE_PARSE_SUCCESS;
}

bool OzuParamsManagerInterface::getAPNFeature(const std::string& apn, std::string& feature) const
{
    feature.clear();
    OZU_DEBUG(logger, "getAPNFeature called with APN Name: ", apn, "   aAPNFeature:  ", feature);
    return true;
}

bool OzuParamsManagerInterface::getAPNNetworkCapability(const std::string& apn, std::list<int32_t>& capabilities) const
{
    OZU_DEBUG(logger, "getAPNNetworkCapability called for APN = ", apn);
    for (auto& [name, entry] : getAPNCapabilityMap()) {
        if (ozu_utils::equalsIgnoreCase(name, apn))
            capabilities.splice(capabilities.end(), entry._networkCapabilities);
    }
    if (capabilities.empty()) {
        OZU_ERROR(logger, "NetworkCapabilities are not specified for APN = ", apn, ". Sending the default value ",
                  default_network_capability);
        capabilities.push_back(default_network_capability);
    }
    return true;
}

bool OzuParamsManagerInterface::getProfileIndexForApn(const APNCapabilityMap& apns, const std::string& apn,
                                                      int32_t& profileIndex)
{
    OZU_DEBUG(logger, "getProfileIndexForApn() for ", apn);
    for (const auto& [name, entry] : apns) {
        if (!ozu_utils::equalsIgnoreCase(name, apn))
            continue;
        if (entry._profileIndex_present)
            profileIndex = entry._profileIndex;
        else
            OZU_DEBUG(logger, "getProfileIndexForApn(): profileIndex NOT DEFINED for ", apn);
        return entry._profileIndex_present;
    }
    OZU_DEBUG(logger, "isApnCapabilityDefinedForApn(): APNCapability NOT DEFINED for ", apn);
    return false;
}

bool OzuParamsManagerInterface::getAPNProfileIndex(std::string& apn, int32_t& profileIndex) const
{
    OZU_DEBUG(logger, "getAPNProfileIndex called for APN = ", apn);
    // One set of values for every name that is tried, or an update could leave none of them with an index.
    const auto [apns, sd_apn] = read([](auto& values) {
        return std::pair(values.provisioning._carrierNetworkParams._apnCapabilityMap,
                         values.provisioning._bootstrapAccessPointName);
    });
    profileIndex = no_profile_index;
    if (!apn.empty()) {
        if (getProfileIndexForApn(apns, apn, profileIndex))
            return true;
        apn = sd_apn;
        OZU_DEBUG(logger, "Trying to use profile index for the Bootstrap APN = ", apn);
        if (getProfileIndexForApn(apns, apn, profileIndex))
            return true;
    }
    apn = default_apn_name;
    OZU_DEBUG(logger, "Using profile index for the Default APN = ", apn);
    getProfileIndexForApn(apns, apn, profileIndex);
    return true;
}

} // namespace ozu
