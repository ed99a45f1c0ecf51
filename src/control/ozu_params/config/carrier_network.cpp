#include "control/ozu_params/config/carrier_network.h"

#include "control/ozu_params/interface/ozu_params_manager.h"
#include "control/ozu_params/schema/setting_range.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/utils/ozu_plmn_data_utility.h"

#include <algorithm>

namespace ozu::carrier_network {
namespace {

const csw::logging::logger_iface* const _logger = csw::logging::get_logger(log_tag::ozu_mgr);

} // namespace

bool is_valid(const PLMNData& plmn)
{
    const bool mcc_valid = checkIfGivenMCCValueIsValid(plmn.mcc);
    const bool mnc_valid = checkIfGivenMNCValueIsvalid(plmn.mnc);
    if (!mcc_valid) {
        OZU_ERROR(_logger, "checkIfPLMNValid() The MCC value read from provisioning file is not valid ", plmn.mcc);
        return false;
    }
    if (!mnc_valid) {
        OZU_ERROR(_logger, "checkIfPLMNValid() The MNC value read from provisioning file is not valid ", plmn.mnc);
        return false;
    }
    OZU_DEBUG(_logger, "checkIfPLMNValid() The MCC value read from provisioning file is valid ", plmn.mcc);
    OZU_DEBUG(_logger, "checkIfPLMNValid() The MNC value read from provisioning file is valid ", plmn.mnc);
    return true;
}

bool lists_sim(const std::list<PLMNData>& plmns, const PLMNData& sim, const char* who)
{
    if (std::find(plmns.begin(), plmns.end(), sim) == plmns.end())
        return false;
    OZU_DEBUG(_logger, who, ": SIM PLMN MCC=", sim.mcc, " MNC=", sim.mnc, " found in PLMN list");
    return true;
}

void add_access_point(APNCapabilityMap& map, const std::string& name, const std::vector<int64_t>& capabilities,
                      std::optional<int64_t> profile_index)
{
    OZU_INFO(_logger, "AccessPointName : ", name);
    APNCapabilityInfo info;
    for (const int64_t capability : capabilities) {
        OZU_INFO(_logger, "NetworkCapability : ", capability);
        info._networkCapabilities.push_back(static_cast<int32_t>(capability));
    }
    if (profile_index) {
        OZU_INFO(_logger, "profileIndex : ", *profile_index);
        info._profileIndex_present = true;
        info._profileIndex = static_cast<int32_t>(*profile_index);
    }
    map.emplace(name, std::move(info));
}

void keep_polling_interval_in_range(float& seconds)
{
    keep_in_range(seconds, OzuParamsManager::getDefaultProvisioningParams()._carrierNetworkParams._rssiPollingInterval,
                  "RSSIPollingInterval", 1, 3600, out_of_range::use_nearest_bound);
}

void keep_unicast_fetch_in_range(uint32_t& choice)
{
    keep_in_range(choice, OzuParamsManager::getDefaultProvisioningParams()._carrierNetworkParams._unicastFetchForDASH,
                  "UnicastFetchForDASH", 0, 2, out_of_range::use_default);
}

void keep_time_to_live_in_range(int32_t& seconds)
{
    keep_in_range(seconds, OzuParamsManager::getDefaultProvisioningParams()._maxFileDeliveryTTL, "MaxFileDeliveryTTL",
                  1, longest_timer_seconds, out_of_range::use_nearest_bound);
}

} // namespace ozu::carrier_network
