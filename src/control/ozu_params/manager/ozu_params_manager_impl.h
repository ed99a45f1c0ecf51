#pragma once

#include "control/ozu_params/debug/ozu_debug_manager.h"
#include "control/ozu_params/interface/ozu_params_manager.h"
#include "control/ozu_params/manager/ozu_params_broadcast_filedownload_decision_maker.h"
#include "control/ozu_params/plmn/ozu_plmn_manager.h"
#include "control/ozu_params/provisioning/ozu_provisioning_manager.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/utils/json_data_value.h"

namespace csw::base {
class reliable_data_storage;
}

namespace ozu {

enum PLMNCompareResult : int32_t
{
    MATCH_PLMN = 0, ///< At least one PLMN is in both lists.
    NO_MATCH_PLMN = 1,
    TARGET_PLMN_LIST_EMPTY = 2, ///< Whatever the source holds.
    SOURCE_PLMN_LIST_EMPTY = 3,
};

/// The parameters manager on real files. It has the three readers parse their files and merges their values, deletes
/// what another carrier left behind, and keeps the network's identity.
///
/// `startManager` and the steps it is made of run before any other thread knows the object.
/// Lock order: `_mutex`, an `update`, the PLMN manager's lock, the lock of the values.
class OzuParamsManagerImpl final : public OzuParamsManager
{
public:
    /// Returns what `getInstance` does, after creating it if there is none. That object is never deleted.
    static OzuParamsManager* getOrCreateInstance();

    /// Becomes the process-wide object and reads what the previous run left in reliable storage, so the base paths
    /// must be set by now. Raises the log level of "ozu_mgr" to DEBUG.
    OzuParamsManagerImpl();

    // Start-up and updates: params_manager_loading.cpp

    bool startManager(const std::string& simPLMN, const std::string& cellPLMN) override;
    void applyUpdatedConfiguration() override;
    bool parseUpdatedCarrierConfigFile(const std::string& path) override;
    void setCarrierConfigManager(std::shared_ptr<OzuCarrierConfigManagerInterface> manager) override;
    std::shared_ptr<OzuConfigManager> getConfigManager() const override { return _ozuConfigManager; }
    std::string getConfigFilePath() const override;
    uint32_t getConfigFileStorageStatus() const override;
    uint32_t getProvisioningFileStorageStatus() const override;

    /// True for a result that is NOT acceptable. A missing file is acceptable.
    bool isGivenProvisioningFileParseResultAcceptable(ParameterFileParseResult result) const;

    /// 1 when the file has a carrier-network section that lacks the SIM's network, else 0.
    uint32_t getProvisioningStatus(const PRYLProvisioningParams& params, const PLMNData& simPLMN) const;
    bool checkIfCarrierNetworkParamsToBeStored(const PRYLProvisioningParams& params, const PLMNData& simPLMN) const;

    // The SIM, the cell and the carrier's data: params_manager_carrier.cpp

    void getOperatingPLMNList(std::list<PLMNData>& plmns) const override;
    bool isOperatingPLMN(const PLMNData& plmn) const override;
    PLMNData getCurrentCellPLMN() const override;
    void setCurrentCellPLMN(const std::string& cellPLMN) override;
    bool updateSIMPLMNIfConfigured(const std::string& simPLMN) override;
    void setDeviceSIMInformation(const DeviceSIMInformation& information) override;
    PLMNCompareResult compare_given_plmn_lists(const std::list<PLMNData>& source,
                                               const std::list<PLMNData>& target) const;

    // Each deletes files and leaves their folders.
    bool deleteAllFilesInRFS();
    bool deleteDirectoryInRFS(const std::string& directory);

    /// Empties the internal and the external scratch space of the provisioning in force, which at start-up is still
    /// the previous run's. Refuses a path that does not lie strictly below the storage root.
    bool deleteScratchSpace();

    // Server addresses and files over broadcast: params_manager_uris.cpp

    std::string serviceDiscoveryURI() const override;
    std::string serviceDiscoveryBootstrapURI() const override;
    std::string configFileURI() const override;
    bool isConfigFileOverBroadCastEnabled() const override;
    std::string getConfigFileOverBroadCastServiceClass() const override;
    std::string getConfigFileOverBroadCastFileURI() const override;
    bool isBootStrapFileOverBroadCastEnabled() const override;
    std::string getBootStrapFileOverBroadCastServiceClass() const override;
    std::string getBootStrapFileOverBroadCastFileURI() const override;

    // The log: params_manager_dumps.cpp

    void printParams() const override;
    void printConfigParams() const;
    void printProvisioningParams() const;
    void printDebugParams() const;
    void printParseStatus(int32_t status, const std::string& fileName) const;

    // Free values by name.

    /// Replaces a value of the same name.
    void insertNameValue(const std::string& name, const json_data_value& value);

    /// Returns false, and leaves `value` alone, when there is none of that name.
    bool getNameValue(const std::string& name, json_data_value& value) const;

private:
    std::shared_ptr<OzuCarrierConfigManagerInterface> carrierConfigManager() const;

    /// What construction leaves that the stored copies give: the version, the device type and the default files over
    /// broadcast.
    void takeStoredState();

    /// Brings back the state of a new object, with the stored copies and files of the data path now in force.
    void returnToFirstStart();

    ParameterFileParseResult readProvisioningFile(PRYLProvisioningParams& params);
    void parseParameterFiles(const PLMNData& simPLMN, PRYLProvisioningParams& provisioning);
    void adoptProvisioningFile(const PLMNData& simPLMN, PRYLProvisioningParams& params);
    void parseConfigFile(const PLMNData& simPLMN);
    void parseDebugFiles();
    void parseCarrierConfigFile();
    void handle_update_params();

    bool convertSIMPLMN(const std::string& text, PLMNData& simPLMN) const;
    DeviceSIMInformation deviceSIMInformation() const;
    void reportSIMStatus(const PLMNData& simPLMN, int32_t swap, const std::list<PLMNData>& previous) const;
    bool checkSIM(const PLMNData& simPLMN, const PRYLProvisioningParams& provisioning);
    void checkNetwork(const PRYLProvisioningParams& provisioning);
    void fillEmptyConfiguredPLMNList();
    void rebuildOperatingPLMNList();
    csw::base::reliable_data_storage& getReliableDataStorage() const;
    bool deleteServiceDiscoveryFolder();
    bool deleteDashRootFolder();
    bool clearGivenDirectory(const std::string& path);

    std::list<std::string> getAllowedValuesOfConfigFileOverBroadCastPurpose() const;
    std::list<std::string> getAllowedValuesOfBootStrapFileOverBroadCastPurpose() const;
    std::string getDefaultBootStrapFileOverBroadCastFileURI() const;
    std::string getConfiguredConfigFileOverBroadCastServiceClass() const;
    std::string getConfiguredConfigFileOverBroadCastFileURI() const;
    std::string getConfiguredBootStrapFileOverBroadCastServiceClass() const;
    std::string getConfiguredBootStrapFileOverBroadCastFileURI() const;
    void setConfigFileOverBroadCastDefaultServiceClassAndFileURI();
    void setConfigFileOverBroadCastConfiguredServiceClassAndFileURI();
    void setBootStrapFileOverBroadCastDefaultServiceClassAndFileURI();
    void setBootStrapFileOverBroadCastConfiguredServiceClassAndFileURI();
    void checkAndUpdateBootStrapUnicastURIWithBootStrapBroadcastURI();
    void checkAndUpdateConfigUnicastURIWithConfigBroadcastURI();

    csw::logging::logger_iface* const _logger; ///< First, so that the other members log at its level.
    ozu_params_broadcast_filedownload_decision_maker _configFileDecisionMaker;
    ozu_params_broadcast_filedownload_decision_maker_rulesDisable _bootStrapFileDecisionMaker;
    const std::shared_ptr<OzuConfigManager> _ozuConfigManager;
    OzuProvisioningManager _ozuProvisioningManager;
    OzuDebugManager _ozuDebugManager;
    plmn_manager _ozu_plmn_manager;

    bool _started = false;
    bool _startedBefore = false;          ///< Another start of this process has begun, so its state must go.
    bool _unknownSIMClearsStorage = true; ///< What start-up would do with a SIM that the operating list lacks.

    /// Guards the members below, and keeps the SIM and the cell from changing between the labels of one URI.
    mutable std::mutex _mutex;
    std::shared_ptr<OzuCarrierConfigManagerInterface> _OzuCarrierConfigManager;
    DeviceSIMInformation _deviceSIMInformation;
    std::map<std::string, json_data_value> _nameValueMap;
};

} // namespace ozu
