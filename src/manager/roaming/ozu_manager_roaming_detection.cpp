/*
 * Turns the platform's roaming flag, the cell's PLMN string and the Wi-Fi state into one roaming
 * verdict. The platform flag is tested first, and only if it reports roaming is the cell parsed
 * and looked up among the configured networks, which can overrule the platform. Wi-Fi is applied
 * last and changes the returned state but not the PLMN verdict handed back beside it. Nothing is
 * kept between calls; the configured networks are read anew from the parameters manager.
 */
#include "manager/roaming/ozu_manager_roaming_detection.h"

#include "control/ozu_params/interface/ozu_params_manager.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/utils/ozu_plmn_data_utility.h"

namespace ozu {
namespace {

csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_mgr);

/// The parameters manager that holds the configured PLMN list, looked up in place of copying the list; none, logged,
/// stands for an empty list.
const OzuParamsManager* configured_plmns()
{
    OZU_DEBUG(logger, "getConfiguredPLMNList() invoked ");
    const OzuParamsManager* const params = OzuParamsManager::getInstance();
    if (!params)
        OZU_ERROR(logger, "[NIL_POINTER] getConfiguredPLMNList() myParamsManagerInstance is nil");
    return params;
}

/// Whether the cell is one of the networks that the parameter files list.
bool isGivenPLMNPresentInGivenPLMNList(const PLMNData& given, const OzuParamsManager* configured)
{
    OZU_DEBUG(logger, "isGivenPLMNPresentInGivenPLMNList() invoked ");
    // Without a parameters manager no cell counts as configured, so the platform's roaming report
    // stands.
    if (!configured || !configured->isConfiguredPLMN(given))
        return false;
    OZU_DEBUG(logger, "isGivenPLMNPresentInGivenPLMNList() Given PLMN is found in the Given PLMN list");
    return true;
}

bool isOZUInRoamingState(const std::string& cellPLMN, const OzuParamsManager* configured, bool platformRoaming)
{
    OZU_DEBUG(logger, "isOZUInRoamingState() invoked with  aCELLPLMNString ", cellPLMN,
              " aRoamingStateGivenByOSPlatform ", platformRoaming);
    // The configured list can only cancel roaming, never cause it: a cell missing from the list is
    // still at home when the platform says so.
    if (!platformRoaming) {
        OZU_DEBUG(logger, "isOZUInRoamingState() OSPlatform itself declares that OZU is INNetwork ( Not in Roaming) - "
                          "OZU is set to INNetwork (Not in Roaming) state");
        return false;
    }
    PLMNData cell;
    if (!convertGivenPLMNStringtoMCCandMNCValues(cellPLMN, cell.mcc, cell.mnc)) {
        OZU_ERROR(logger, "isOZUInRoamingState() problem in converting the given PLMN string into MCC and MNC value. "
                          "The Roaming State is same as Platform State");
        // Returning true does follow the platform, because its flag is known to be true at this
        // point.
        return true;
    }
    OZU_DEBUG(logger, "isOZUInRoamingState() myCELLPLMNData.mcc is ", cell.mcc, " myCELLPLMNData.mnc is ", cell.mnc);
    if (isGivenPLMNPresentInGivenPLMNList(cell, configured)) {
        OZU_DEBUG(logger, "isOZUInRoamingState() The given CELLPLMN is found in configured PLMN list - Hence OZU is "
                          "not in Roaming state");
        return false;
    }
    OZU_DEBUG(logger, "isOZUInRoamingState() The given CELLPLMN is not found in configured PLMN list - Hence OZU is in "
                      "Roaming state");
    return true;
}

} // namespace

roaming_state ozu_manager_roaming_detection::determineTheRoamingState(const std::string& aCELLPLMNString,
                                                                      bool aRoamingStateGivenByOSPlatform,
                                                                      bool wifiConnectedState,
                                                                      roaming_state& plmnRoamingState) const
{
    OZU_DEBUG(logger, "determineTheRoamingState() invoked, aCELLPLMNString", aCELLPLMNString,
              "aRoamingStateGivenByOSPlatform ", aRoamingStateGivenByOSPlatform, "wifiConnectedState",
              wifiConnectedState);
    // The argument is evaluated before the platform flag is tested, so a missing parameters
    // manager is logged even when the device is not roaming.
    const bool roaming = isOZUInRoamingState(aCELLPLMNString, configured_plmns(), aRoamingStateGivenByOSPlatform);
    // Written on every call, whatever Wi-Fi says. With the platform roaming, an unlisted cell and
    // Wi-Fi connected, the caller gets OUT_OF_NETWORK here and IN_NETWORK as the result.
    plmnRoamingState = roaming ? OUT_OF_NETWORK : IN_NETWORK;

    if (!roaming) {
        OZU_DEBUG(logger, "determineTheRoamingState() RoamingState is IN_NETWORK");
    } else if (wifiConnectedState) {
        OZU_DEBUG(logger, "determineTheRoamingState() RoamingState is IN_NETWORK, because Wifi is connected");
    } else {
        OZU_DEBUG(logger,
                  "determineTheRoamingState() RoamingState is OUT_OF_NETWORK because of PLMN and Wifi Not connected");
    }
    // This line alone applies Wi-Fi to the result; the branches above only choose the log text.
    const roaming_state state = wifiConnectedState ? IN_NETWORK : plmnRoamingState;
    OZU_DEBUG(logger, "determineTheRoamingState() leaving with value ", state);
    return state;
}

} // namespace ozu
