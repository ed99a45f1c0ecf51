#include "control/ozu_params/interface/ozu_params_manager_interface.h"

#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/utils/text_utils.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace ozu {
namespace {

csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_mgr);

/// The folding under which two access point names are the same name.
char folded(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool folded_less(std::string_view a, std::string_view b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return folded(x) < folded(y); });
}

/// Compares the maps only where an update has given a map of its own: one that shares the map it replaces is the same.
bool same_access_points(const shared_value<APNCapabilityMap>& a, const shared_value<APNCapabilityMap>& b)
{
    return a.shares(b) || std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
               return x.first == y.first && x.second._networkCapabilities == y.second._networkCapabilities &&
                      x.second._profileIndex_present == y.second._profileIndex_present &&
                      x.second._profileIndex == y.second._profileIndex;
           });
}

} // namespace

struct OzuParamsManagerInterface::AccessPointIndex
{
    /// The entries of the map whose names fold to `folded`, taken in map order.
    struct Name
    {
        std::string folded;
        std::vector<int32_t> capabilities; ///< Those of every entry, one entry after another.
        bool profileIndex_present = false; ///< Of the first entry only.
        int32_t profileIndex = no_profile_index;
    };

    explicit AccessPointIndex(const APNCapabilityMap& apns)
    {
        std::vector<const APNCapabilityMap::value_type*> entries;
        entries.reserve(apns.size());
        for (const auto& entry : apns)
            entries.push_back(&entry);
        // Stable, so that the entries of one folded name keep their map order.
        std::stable_sort(entries.begin(), entries.end(),
                         [](auto* a, auto* b) { return folded_less(a->first, b->first); });
        names.reserve(entries.size());
        for (const auto* entry : entries) {
            const auto& [name, info] = *entry;
            if (names.empty() || folded_less(names.back().folded, name)) {
                std::string key(name.size(), '\0');
                std::transform(name.begin(), name.end(), key.begin(), folded);
                names.push_back({std::move(key), {}, info._profileIndex_present, info._profileIndex});
            }
            names.back().capabilities.insert(names.back().capabilities.end(), info._networkCapabilities.begin(),
                                             info._networkCapabilities.end());
        }
    }

    static const Name* find(const AccessPointIndex* index, std::string_view apn)
    {
        if (!index)
            return nullptr;
        const auto& names = index->names;
        const auto at = std::lower_bound(names.begin(), names.end(), apn, [](const Name& name, std::string_view key) {
            return folded_less(name.folded, key);
        });
        return at != names.end() && !folded_less(apn, at->folded) ? &*at : nullptr;
    }

    std::vector<Name> names; ///< By folded name.
};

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
    // Only this writes `_values`, one call at a time, so it may read them unlocked. The index is built before the
    // lock is taken and only where the map has changed. `values` shares its large containers with the next values
    // and with those published before, so taking it costs its small members alone.
    const std::lock_guard serial(_publishMutex);
    const auto& apns = values.provisioning._carrierNetworkParams._apnCapabilityMap;
    auto index = _accessPoints;
    if (!index || !same_access_points(apns, _values.provisioning._carrierNetworkParams._apnCapabilityMap))
        index = std::make_shared<const AccessPointIndex>(apns);
    const std::lock_guard lock(_valuesMutex);
    std::swap(_values, values);
    std::swap(_accessPoints, index);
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
    durations = read([](auto& values) { return values.config._deviceTypeWakeupDurationMap.get(); });
    OZU_DEBUG(logger, "getDeviceTypeWakeUpDurationMap size ", durations.size());
}

void OzuParamsManagerInterface::getexcessSNRLevels(std::list<float>& levels) const
{
    levels = read([](auto& values) { return values.config._snrMappingLevels; });
}

void OzuParamsManagerInterface::getConfiguredPLMNList(std::list<PLMNData>& plmns) const
{
    plmns.splice(plmns.end(),
                 read([](auto& values) { return values.provisioning._carrierNetworkParams._plmnList.get(); }));
}

bool OzuParamsManagerInterface::isConfiguredPLMN(const PLMNData& plmn) const
{
    const std::lock_guard lock(_valuesMutex);
    const auto& plmns = _values.provisioning._carrierNetworkParams._plmnList;
    return std::find(plmns.begin(), plmns.end(), plmn) != plmns.end();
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
    {
        const std::lock_guard lock(_valuesMutex);
        if (const auto* name = AccessPointIndex::find(_accessPoints.get(), apn))
            capabilities.insert(capabilities.end(), name->capabilities.begin(), name->capabilities.end());
    }
    if (capabilities.empty()) {
        OZU_ERROR(logger, "NetworkCapabilities are not specified for APN = ", apn, ". Sending the default value ",
                  default_network_capability);
        capabilities.push_back(default_network_capability);
    }
    return true;
}

bool OzuParamsManagerInterface::getProfileIndexForApn(const AccessPointIndex* index, const std::string& apn,
                                                      int32_t& profileIndex)
{
    OZU_DEBUG(logger, "getProfileIndexForApn() for ", apn);
    const auto* name = AccessPointIndex::find(index, apn);
    if (!name) {
        OZU_DEBUG(logger, "isApnCapabilityDefinedForApn(): APNCapability NOT DEFINED for ", apn);
        return false;
    }
    if (name->profileIndex_present)
        profileIndex = name->profileIndex;
    else
        OZU_DEBUG(logger, "getProfileIndexForApn(): profileIndex NOT DEFINED for ", apn);
    return name->profileIndex_present;
}

bool OzuParamsManagerInterface::getAPNProfileIndex(std::string& apn, int32_t& profileIndex) const
{
    OZU_DEBUG(logger, "getAPNProfileIndex called for APN = ", apn);
    // One set of values for every name that is tried, or an update could leave none of them with an index. The index
    // is never changed once built, so it is read after the lock is let go.
    const auto [index, sd_apn] = [this] {
        const std::lock_guard lock(_valuesMutex);
        return std::pair(_accessPoints, _values.provisioning._bootstrapAccessPointName);
    }();
    profileIndex = no_profile_index;
    if (!apn.empty()) {
        if (getProfileIndexForApn(index.get(), apn, profileIndex))
            return true;
        apn = sd_apn;
        OZU_DEBUG(logger, "Trying to use profile index for the Bootstrap APN = ", apn);
        if (getProfileIndexForApn(index.get(), apn, profileIndex))
            return true;
    }
    apn = default_apn_name;
    OZU_DEBUG(logger, "Using profile index for the Default APN = ", apn);
    getProfileIndexForApn(index.get(), apn, profileIndex);
    return true;
}

} // namespace ozu
