// The SIM and the cell, the detection of a change of carrier, and the deletion of the former carrier's data.
#include "control/ozu_params/interface/ozu_manager_log_events.h"
#include "control/ozu_params/manager/ozu_params_manager_impl.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/change_log.h"
#include "foundation/common/utils/file_utils.h"
#include "foundation/common/utils/list_utils.h"
#include "foundation/common/utils/ozu_plmn_data_utility.h"
#include "foundation/common/utils/text_utils.h"
#include "foundation/common/utils/uri_utils.h"
#include "foundation/vkosal/time.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <utility>

namespace ozu {
namespace {

namespace file = csw::base::file;
using sim_report = SingleSIMStatusReportLogEvent;

csw::base::time_spec current_time()
{
    csw::base::time_spec now;
    vkosal_time_get_timespec(&now);
    return now;
}

} // namespace

void OzuParamsManagerImpl::getOperatingPLMNList(std::list<PLMNData>& plmns) const
{
    _ozu_plmn_manager.get_operating_plmn_list(plmns);
}

bool OzuParamsManagerImpl::isOperatingPLMN(const PLMNData& plmn) const
{
    return _ozu_plmn_manager.is_plmn_in_operating_list(plmn);
}

PLMNData OzuParamsManagerImpl::getCurrentCellPLMN() const
{
    OZU_DEBUG(_logger, "getCurrentCellPLMN() invoked");
    const PLMNData cell = _ozu_plmn_manager.getCurrentCellPLMN();
    OZU_DEBUG(_logger, "getCurrentCellPLMN() Leaving with PLMNData: MCC - ", cell.mcc, " MNC - ", cell.mnc);
    return cell;
}

void OzuParamsManagerImpl::setCurrentCellPLMN(const std::string& cellPLMN)
{
    OZU_DEBUG(_logger, "setCurrentCellPLMN() invoked with value ", cellPLMN);
    const std::lock_guard lock(_mutex);
    _ozu_plmn_manager.update_current_cell_plmn_and_persist(cellPLMN);
    OZU_DEBUG(_logger, "setCurrentCellPLMN() Leaving ");
}

void OzuParamsManagerImpl::setDeviceSIMInformation(const DeviceSIMInformation& information)
{
    const std::lock_guard lock(_mutex);
    _deviceSIMInformation = information;
    OZU_ERROR(_logger, "setDeviceSIMInformation invoked. Values are: theDefaultDataCarrierSIMPLMN: ",
              information.theDefaultDataCarrierSIMPLMN,
              " theDefaultVoiceCarrierSIMPLMN:", information.theDefaultVoiceCarrierSIMPLMN,
              " Number of theListOfReadableSIMPLMN: ", information.theListOfReadableSIMPLMN.size(),
              " theNumberOfSIMsInDevice: ", information.theNumberOfSIMsInDevice);
}

DeviceSIMInformation OzuParamsManagerImpl::deviceSIMInformation() const
{
    const std::lock_guard lock(_mutex);
    return _deviceSIMInformation;
}

/// Reports a text that is no PLMN as a SIM that could not be read.
bool OzuParamsManagerImpl::convertSIMPLMN(const std::string& text, PLMNData& simPLMN) const
{
    if (convertGivenPLMNStringtoMCCandMNCValues(text, simPLMN.mcc, simPLMN.mnc))
        return true;
    csw::logging::log_event(sim_report(current_time(), sim_report::SIM_NOT_READ, deviceSIMInformation()));
    return false;
}

void OzuParamsManagerImpl::reportSIMStatus(const PLMNData& simPLMN, int32_t swap,
                                           const std::list<PLMNData>& previous) const
{
    csw::logging::log_event(
        sim_report(current_time(), sim_report::SIM_READ, simPLMN, swap, previous, deviceSIMInformation()));
}

bool OzuParamsManagerImpl::updateSIMPLMNIfConfigured(const std::string& simPLMN)
{
    PLMNData sim;
    if (!convertSIMPLMN(simPLMN, sim)) {
        OZU_ERROR(_logger, "Invalid SIM PLMN value ", simPLMN);
        return false;
    }
    std::list<PLMNData> previous;
    _ozu_plmn_manager.append_operating_plmn_list(previous);

    const bool is_known =
        (!getAllowCarrierChange() && _ozuProvisioningManager.isPLMNInProvisioningPLMNList(sim.mcc, sim.mnc)) ||
        _ozu_plmn_manager.is_plmn_in_operating_list(sim);
    reportSIMStatus(sim, is_known ? sim_report::NO_SIM_SWAP : sim_report::HOT_SIM_SWAP, previous);
    if (!is_known)
        return false;

    const std::lock_guard lock(_mutex);
    setSIMPLMN(sim);
    return true;
}

/// Compares the SIM with the previous run's networks. Another carrier's SIM clears that carrier's data or, if the new
/// provisioning forbids a change, ends the start-up with false. Where the stored networks are damaged, the SIM counts
/// as theirs.
bool OzuParamsManagerImpl::checkSIM(const PLMNData& simPLMN, const PRYLProvisioningParams& provisioning)
{
    const PRYLCarrierNetworkParams& carrier = provisioning._carrierNetworkParams;
    _unknownSIMClearsStorage = carrier._allowCarrierChange;
    std::list<PLMNData> previous;
    _ozu_plmn_manager.append_operating_plmn_list(previous);

    if (!carrier._allowCarrierChange)
        OZU_DEBUG(_logger, "_allowCarrierChange is false, Checking in operating PLMN list and provisioning PLMN list.");
    if ((!carrier._allowCarrierChange && isGivenValueAvailableInGivenList(simPLMN, carrier._plmnList)) ||
        _ozu_plmn_manager.is_plmn_in_operating_list(simPLMN)) {
        OZU_ERROR(_logger, " No cold SIM swap detected. MCC = ", simPLMN.mcc, " MNC: ", simPLMN.mnc);
        reportSIMStatus(simPLMN, sim_report::NO_SIM_SWAP, previous);
        return true;
    }

    if (!carrier._allowCarrierChange) {
        reportSIMStatus(simPLMN, sim_report::COLD_SIM_SWAP, previous);
        OZU_ERROR(_logger, "Setting _carrierChangeNotAllowedError to true");
        setCarrierChangeNotAllowedError(true);
        return false;
    }
    if (_ozu_plmn_manager.stored_data_damaged()) {
        // Nothing tells another carrier's SIM from the one before, so the stored data stays.
        OZU_ERROR(_logger,
                  "The previous run's networks are unknown, so the SIM is taken for theirs. MCC = ", simPLMN.mcc,
                  " MNC: ", simPLMN.mnc);
        reportSIMStatus(simPLMN, sim_report::NO_SIM_SWAP, previous);
        return true;
    }

    deleteAllFilesInRFS();
    deleteScratchSpace();
    deleteServiceDiscoveryFolder();
    deleteDashRootFolder();
    reportSIMStatus(simPLMN, sim_report::COLD_SIM_SWAP, previous);
    _ozu_plmn_manager.clear_operating_plmn_list();
    return true;
}

/// Compares a new provisioning file with the one in force, and deletes what it makes obsolete.
void OzuParamsManagerImpl::checkNetwork(const PRYLProvisioningParams& provisioning)
{
    if (!_ozuProvisioningManager.isScratchSpacePathSame(provisioning)) {
        OZU_INFO(_logger, "The parseProvisioningFile() delete ScratchSpace is invoked");
        deleteScratchSpace();
    }

    std::list<PLMNData> stored;
    _ozuProvisioningManager.getPLMNList(stored);
    const PLMNCompareResult result = compare_given_plmn_lists(provisioning._carrierNetworkParams._plmnList, stored);
    if (result == MATCH_PLMN || result == TARGET_PLMN_LIST_EMPTY) {
        OZU_INFO(_logger, "The parseProvisioningFile() aPLMNCompareResult is ", result);
        update(*this)->_ProvPLMNMatchResult = true;
        OZU_INFO(_logger, "The parseProvisioningFile() setting _ProvPLMNMatchResult to true");
        return;
    }

    OZU_INFO(_logger,
             "The parseProvisioningFile() aPLMNCompareResult is either NO_MATCH_PLMN or SOURCE_PLMN_LIST_EMPTY");
    OZU_INFO(_logger, "The parseProvisioningFile() delete deleteAllFilesInRFS is Invoked");
    deleteAllFilesInRFS();
    deleteScratchSpace();
    update(*this)->_ProvPLMNMatchResult = false;
    OZU_INFO(_logger, "The parseProvisioningFile() setting _ProvPLMNMatchResult to false");
}

PLMNCompareResult OzuParamsManagerImpl::compare_given_plmn_lists(const std::list<PLMNData>& source,
                                                                 const std::list<PLMNData>& target) const
{
    OZU_DEBUG(_logger, "compare_given_plmn_lists() entering ");
    if (target.empty()) {
        OZU_DEBUG(_logger, "compare_given_plmn_lists() Target PLMN list is empty");
        return TARGET_PLMN_LIST_EMPTY;
    }
    if (source.empty()) {
        OZU_DEBUG(_logger, "compare_given_plmn_lists() Source PLMN list is empty");
        return SOURCE_PLMN_LIST_EMPTY;
    }
    // Both lists come from files of any length: one is indexed, so that the comparison costs a pass over each.
    std::set<std::pair<std::uint64_t, std::uint64_t>> targets;
    for (const PLMNData& plmn : target)
        targets.emplace(plmn.mcc, plmn.mnc);
    if (std::any_of(source.begin(), source.end(), [&](const PLMNData& plmn) {
            return targets.count({plmn.mcc, plmn.mnc}) != 0;
        })) {
        OZU_DEBUG(_logger, "compare_given_plmn_lists() Intersection found in two lists ");
        return MATCH_PLMN;
    }
    OZU_DEBUG(_logger, "compare_given_plmn_lists() No Intersection found in two lists ");
    return NO_MATCH_PLMN;
}

void OzuParamsManagerImpl::fillEmptyConfiguredPLMNList()
{
    const update values(*this);
    auto& configured = values->provisioning._carrierNetworkParams._plmnList;
    if (configured.empty())
        configured.write().push_back(values->_SIMPLMN);
}

void OzuParamsManagerImpl::rebuildOperatingPLMNList()
{
    std::list<PLMNData> plmns;
    getConfiguredPLMNList(plmns);
    // Or else every restart would take this same SIM for another carrier's.
    if (_unknownSIMClearsStorage)
        plmns.push_back(getSIMPLMN());
    _ozu_plmn_manager.update_plmn_list(plmns);
}

csw::base::reliable_data_storage& OzuParamsManagerImpl::getReliableDataStorage() const
{
    return csw::base::reliable_data_storage::get_instance();
}

bool OzuParamsManagerImpl::deleteAllFilesInRFS()
{
    const bool deleted = getReliableDataStorage().remove("", /*is_folder=*/true);
    setStoresClearedForCarrier(true);
    // A log left beside no table would read as that table lost. A first start has none.
    std::error_code unseen;
    if (const std::string logs = change_log::folder(); std::filesystem::is_directory(logs, unseen))
        clearGivenDirectory(logs);
    if (!deleted)
        OZU_ERROR(_logger, "deleteAllFilesInRFS: Error in deleting all files from reliable file system");
    return deleted;
}

bool OzuParamsManagerImpl::deleteDirectoryInRFS(const std::string& directory)
{
    const bool deleted = getReliableDataStorage().remove(directory, /*is_folder=*/true);
    if (!deleted)
        OZU_ERROR(_logger, "deleteDirectoryInRFS: Error in deleting all directory from reliable file system ",
                  directory);
    return deleted;
}

bool OzuParamsManagerImpl::deleteScratchSpace()
{
    const std::string scratch = _ozuProvisioningManager.getScratchSpacePath();
    if (const std::string_view why = ozu_utils::whyScratchIsNotCleared(scratch); !why.empty()) {
        OZU_ERROR(_logger, "deleteScratchSpace: not deleting, as the path ", why, ": ", scratch);
        return false;
    }
    const bool internal = clearGivenDirectory(file::map_path(scratch, file::MOUNT_INTERNAL));
    const bool external = clearGivenDirectory(file::map_path(scratch, file::MOUNT_EXTERNAL));
    OZU_DEBUG(_logger, internal && external ? "deleted Internal and External scratch space folder"
                                            : "failed to delete Internal and External scratch space folder");
    return internal && external;
}

bool OzuParamsManagerImpl::deleteServiceDiscoveryFolder()
{
    const bool deleted = clearGivenDirectory(file::map_path("./service_discovery", file::MOUNT_INTERNAL));
    OZU_DEBUG(_logger, deleted ? "deleted service discovery folder" : "failed to delete service discovery folder");
    return deleted;
}

bool OzuParamsManagerImpl::deleteDashRootFolder()
{
    const bool deleted = clearGivenDirectory(file::map_path("DashRoot/", file::MOUNT_INTERNAL));
    OZU_DEBUG(_logger, deleted ? "deleted Dash Root folder" : "failed to delete Dash Root folder");
    return deleted;
}

/// False only for the empty path, which is what a path on a mount that is not registered maps to.
bool OzuParamsManagerImpl::clearGivenDirectory(const std::string& path)
{
    if (path.empty())
        return false;
    ozu_utils::clearDirectory(path);
    return true;
}

} // namespace ozu
