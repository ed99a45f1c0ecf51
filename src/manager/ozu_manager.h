#pragma once

#include "control/ozu_params/interface/plmn_data.h"
#include "foundation/common/csw/folder_lock.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/mutex.h"
#include "foundation/common/csw/time_value.h"
#include "foundation/component/component_report_handler.h"
#include "foundation/platform/crash_dump.h"
#include "manager/component_context.h"
#include "manager/component_map.h"
#include "manager/interface/device_interfaces.h"
#include "manager/interface/ozu_manager_interface.h"
#include "manager/interface/ozu_manager_notification_interface.h"
#include "manager/interface/roaming_state.h"

#include <atomic>
#include <list>
#include <mutex>
#include <optional>
#include <vector>

namespace HTTPServer {
class iHTTPServerController;
}

namespace ozu {

class OzuCarrierConfigManagerInterface;
class OzuLifecycleManager;
class app_authentication_interface;
class ozu_manager_broadcastcoverage_state_notificationHandler;
class ozu_manager_mountpoint_notificationHandler;
class ozu_manager_roamingstate_notificationHandler;
class ozu_manager_servicemanagerlistener;
class ozu_manager_unicastRequestOption_observer;
class ozu_state_monitor_impl;
class stateNotificationWaitTimer;
enum ozu_statechange_phase : std::uint32_t;

/// Builds the event loops and the components, takes them through start-up and shut-down, and hands them to each other.
/// One manager serves one run, and a process has one at a time. After destroying it, call
/// `csw::base::timer_manager_shutdown` and `vkosal_lib_deinit`.
///
/// The components' reports are handled on the manager's own loop. Lock order: the state lock, then any component's.
/// Nothing that a component can call takes the state lock.
class ozu_manager final : public ozu_manager_interface,
                          public ozu_manager_component_interface,
                          private component_report_handler
{
public:
    template <typename Object>
    using ptr = csw::base::shared_ptr<Object>;

    /// `sink` is not owned and may be null. While the manager lives, a crash leaves a dump in `dumpDirectory`.
    ozu_manager(ozu_manager_Notification_interface* sink, const std::string& dumpDirectory);

    /// Shuts the components down if nobody has, without reporting it.
    ~ozu_manager() override;

    /// Before `initialize`: has `maker` build the component in place of the usual one. It is wired in as far as it has
    /// the interfaces of that one.
    void substituteComponent(OZUComponentListEnum id, component_maker maker);

    /// False, with `loop` emptied, if there is no such loop.
    bool getIOService(std::uint32_t index, ptr<csw::base::io_service>& loop) const;

    std::uint32_t getWarningStateReason() const { return _warningStateReason; }
    void setWarningStateReason(std::uint32_t reason) { _warningStateReason = reason; }

    // ozu_manager_interface

    void
    setDeviceSIMInformationExtractorInterfacePointer(ozu_devicesim_information_extractor_interface* extractor) override;
    void setDeviceInformationInterfacePointer(device_information_interface* device) override { _device = device; }
    void clearTheEntireOZUPersistanceDataStorage(const std::string& path) override;
    bool initialize(const init_params& params) override;
    bool startup() override;
    bool shutdown() override;
    OzuStateEnum getCurrentState() override { return _state; }
    std::uint32_t getFailedStateReason() override { return _failedStateReason; }
    void networkStateUpdate(const std::string& cellPLMN, bool roamingState, bool wifiConnState,
                            bool lteConnState) override;
    bool isSIMPLMNConfigured(const std::string& simPLMN) override;
    void updateMountPoints(const std::vector<std::string>& names, const std::vector<std::string>& paths) override;
    void handleUnicastRequestOptionNotification(std::uint32_t option) override;
    std::uint32_t get_ozi_port() override;
    void jsonMessageToOZU(const std::string& json) override;
    ptr<bc_dash_gateway> getBcDashGateway() override;
    ptr<EmbmsManagerImpl> getEmbmsManager() override;
    ptr<telephony> getTelephonyComponent() override;
    ptr<reception_reporting> getReceptionReporting() override;
    ptr<ConsumptionReporting> getConsumptionReporting() override;
    ptr<fd_gateway> getFdGateway() override;
    ptr<FileRepair> getFileRepair() override;
    ptr<logging::kordi_logger> getKordiLogger() override;
    ptr<fd_gateway> getFdGatewayComponent() override;
    std::uint32_t getHttpRetryAttempts() override;
    std::uint32_t getHttpConnectionTimeout() override;
    std::uint32_t getHttpRetryIntervalFactor() override;
    std::string getNetworkConstraintForADP() override;

    // ozu_manager_component_interface

    ptr<PrylCommonInterface> getGivenOZUComponent(std::uint32_t id) override;

    ptr<CoordinatedTimeServiceInterface> getCoordinatedTimeService() override;
    ptr<EmbmsManagerInterface> get_embms() override;
    ptr<EmbmsTimeInterface> getEmbmsTimeInterface() override;
    ptr<embms_service_factory_interface> getEmbmsServiceFactoryInterface() override;
    ptr<telephony> getTelephony() override;
    ptr<ServiceManagerInterface> getServiceManagerInterface() override;
    ptr<hysteresis_interface> getHysteresis() override;
    ptr<ozu_metrics_interface> getMetrics() override;
    ptr<OzuCarrierConfigUpdateAgentInterface> getCarrierConfigUpdateAgent() override;

    ptr<sd_manager_interface> get_sd_manager() override;
    ptr<sd_updateManager> getSdUpdateManager() override;

    ptr<FDMCastSourceManagerInterface> getFDMCastSourceManager() override;
    ptr<fdc::service_manager_interface> getFdcServiceManager() override;
    ptr<FileRepairInterface> getFileRepairInterface() override;
    ptr<OzuComponentCommunicationInterface> getFileRepairCommunicationInterface() override;
    ptr<ozu_ucbc_unicast_fileDownload_interface> get_unicast_broadcast_filedowload() override;
    ptr<ozu_ucbc_broadcast_fileDownload_interface> get_broadcast_filedownload() override;

    ptr<FileSessionSchedulerInterface> getFSS() override;
    ptr<fdm_factory> getFdm() override;
    ptr<fdm_factory> getFdm_BCDGW() override;
    ptr<FileDescPoolMgrFactory> getFileDescPoolMgrFactory() override;
    ptr<fd_file_store> get_fd_file_store() override;
    ptr<ddf_file_store> get_ddf_file_store() override;

    ptr<fd_gateway_interface> getFdGatewayInterface() override;
    ptr<bc_dash_gateway_interface> getBcDashGatewayInterface() override;
    ptr<network_gateway_interface> getNETGW() override;
    ptr<GroupCallServiceInterface> getGroupCallServiceInterface() override;

    ptr<ozu_fd_interface> getFDAPI() override;
    ptr<ozu_dash_interface> getDASHAPI() override;
    ptr<ozu_network_interface> getNETAPI() override;
    ptr<OzuGroupCallServiceInterface> getGroupCallAPI() override;
    ptr<adp::ozs_manager_interface> get_ozs_mgr_interface() override;

    ptr<FDMNotificationInterface> getReceptionReportingFDMNotificationInterface() override;
    ptr<OzuComponentCommunicationInterface> getReceptionReportingCommunicationInterface() override;
    ptr<FDMNotificationInterface> getConsumptionReportingFDMNotificationInterface() override;

    ptr<http_client_manager_interface> getHttpClient() override;
    ptr<http_client_manager_interface> get_http_client(const std::string& apnName) override;
    ptr<http_client_manager> getHttpClientManager() override;
    std::uint32_t getFDHTTPServerListeningPort() override;
    std::uint32_t getDASHHTTPServerListeningPort() override;
    void startDASHServer() override;
    void stopDASHServer() override;
    OzuParamsManagerInterface* getParamsManager() override { return _theParamsMgr; }
    std::string getGUID() override;
    std::uint64_t getFreeMemoryInfo() override;
    void jsonMessageFromOZU(const std::string& json) override;
    void allAppsDeregistered() override;
    bool isLifecyclePersistedDataRead() override { return _lifecyclePersistedDataRead; }

    ptr<app_authentication_interface> getAppAuthenticationInterface();

private:
    using id_list = std::vector<std::uint32_t>;

    /// The components whose last notice was "active", or "idle", in the order of those notices.
    struct activity_list
    {
        const char* kind;
        id_list components;
    };

    enum class activity_notice
    {
        none,
        active,
        idle
    };

    struct network_state
    {
        std::string cellPLMN;
        bool roaming = false;
        bool wifiConnected = false;
        bool lteConnected = false;
    };

    struct roaming_verdict
    {
        roaming_state state = UNKNOWN_NETWORK_STATE;
        roaming_state plmnState = UNKNOWN_NETWORK_STATE; ///< the same without regard to Wi-Fi
        bool wifiUsable = false;
    };

    /// Empty if the component is absent or lacks the interface.
    template <typename Interface>
    ptr<Interface> componentAs(std::uint32_t id)
    {
        return std::dynamic_pointer_cast<Interface>(getGivenOZUComponent(id));
    }

    // The state: ozu_manager.cpp

    void setCurrentState(OzuStateEnum state);
    /// Keeps the reason that ended the start-up: once FAILED, a later one is not taken.
    void setFailedStateReason(std::uint32_t reason);
    bool isStateChangeValid(OzuStateEnum state) const;
    void enterFailedState();
    /// The reason and FAILED as one step, unless the manager has failed already or is being shut down.
    void failWithReason(std::uint32_t reason);
    /// Fails the start-up, unless the step that the wait timer watched has completed meanwhile.
    void handleStartUpTimeout(std::uint32_t reason);

    // The wait timer's expiry calls these two, in this order; the first does it all.
    void setFailedReason(std::uint32_t reason) override { handleStartUpTimeout(reason); }
    void setCurrentState(std::uint32_t state) override
    {
        if (static_cast<OzuStateEnum>(state) == OzuStateEnum::FAILED)
            handleStartUpTimeout(failed_reason::start_up_timed_out);
        else
            setCurrentState(static_cast<OzuStateEnum>(state));
    }
    void logManagerStateEvent(OzuStateEnum state);
    void scheduleNotificationTimer(ozu_statechange_phase phase);
    void stopNotificationTimer();
    std::uint32_t getStateChangeNotificationTimerValueSeconds(ozu_statechange_phase phase) const;
    void handleWarningNotification(std::uint32_t warning) override;

    /// Empty if there is no such loop.
    ptr<csw::base::io_service> loopAt(std::uint32_t index) const;

    /// False, and nothing is posted, while there are no loops.
    bool postToOwnLoop(std::function<void()> work);

    // Start-up: ozu_manager_start_up.cpp

    void logInitializeCall(const init_params& params) const;
    bool construct(const init_params& params);
    void initPlatformLayers(const init_params& params);
    void printStartupBanner() const;
    void printStartupParams(const init_params& params);
    void create_loggers(const std::string& levels) const;
    void setVKOSALLoggingLevel(std::int32_t level) const;
    void createIOServices(const std::string& cycleTimes);
    void createNotificationObjects();
    void init(const init_params& params);
    void initAllOZUComponents();
    void startCoordinatedTimeService();
    void start();
    void startAllOZUComponents();

    // The parameters: ozu_manager_parameters.cpp

    bool processParameterFiles(const init_params& params);
    bool startParamsManager(const init_params& params);
    void checkAndHandleNetworkChangeWarningScenario();
    std::uint32_t getParameterFileParseResult() const;
    bool isUnicastSDUriConfigured() const;
    /// False, as the rest of these three do nothing, before the parameter files have been read.
    bool isCarrierChangeNotAllowedError() const;
    /// Has the parameters manager print every parameter group to the log.
    void printAllParameters() const;
    /// The configured log levels, as "module=level" tokens separated by ";".
    std::string getLogLevelTokens() const;

    /// Null, with an ERROR line, before the parameter files have been read.
    const OzuParamsManagerInterface* paramsOrComplain() const;

    // ozu_manager_creation.cpp and ozu_manager_wiring.cpp

    bool createOZUComponents(const init_params& params);
    void createComponents(const init_params& params);
    void assignComponentIds();
    void wireCreatedComponent(OZUComponentListEnum id);
    void createHttpClients();
    void wireServiceManager();
    void registerMountPointObservers();
    void wirePendingActivityNotices();
    void setKordiLoggerInLogEvents();
    void createAuxiliaryObjects();
    void wireAuxiliaryObjects();
    void registerUserServiceProvidersInServiceManager();
    void registerUserServiceProvider(ServiceManagerInterface& serviceManager, OZUComponentListEnum id,
                                     const char* gatewayName, const char* providerName);

    // The components' states: ozu_manager_component_states.cpp

    void handleComponentStateNotification(std::uint32_t id, ComponentState state) override;
    void handleReceivedComponentInitializedState(std::uint32_t id);
    void checkStatusAndEnterInitialized();
    void handleReceivedComponentStartedState(std::uint32_t id);
    void handleTimeServiceStarted();
    void handleReceivedComponentShutDownState(std::uint32_t id);
    void handleReceivedComponentFailedState(std::uint32_t id);
    void getFailedStateReasonFromComponentAndSetFailedState(std::uint32_t id);
    bool isComponentExistsComponentMap(std::uint32_t id) const;
    bool checkIfAllComponentsInGivenState(ComponentState state) const;
    bool checkIfGivenComponentIsInGivenState(std::uint32_t id, ComponentState state);
    bool isAllComponentsInitialized() const;
    bool isAllComponentsStarted() const;
    bool isAllComponentsShut() const;

    // Active and idle: ozu_manager_activity.cpp

    void handleActiveNotification(std::uint32_t id) override;
    void handleIdleNotification(std::uint32_t id) override;
    bool canBeAddedOrRemoved(std::uint32_t id, const activity_list& list) const;
    void addComponent(std::uint32_t id, activity_list& list);
    void removeComponent(std::uint32_t id, activity_list& list);
    bool isRunning() const;
    bool checkIfActiveNotificationToBeSent() const;
    bool checkIfIdleNotificationToBeSent() const;
    void checkAndRaiseActiveNotification();
    void checkAndRaiseIdleNotification(std::uint32_t id);
    void handleGatewayIdle();
    void tellAllComponents(void (PrylCommonInterface::*tell)(), const char* name);
    void handleAllAppsDeregistered();

    // The network and the SIM: ozu_manager_network.cpp

    /// Keeps the start-up arguments' network state unless an update has come in already.
    void recordStartUpNetworkState(const init_params& params);
    network_state latestNetworkState() const;
    /// Applies the latest network state, again while a newer one comes in meanwhile, so that the last one wins
    /// whichever thread applies it.
    void applyLatestNetworkState();
    void applyNetworkState(const network_state& network);
    void saveCELLPLMNValue(const std::string& cellPLMN);
    /// The operating PLMNs of the parameter files; empty, with an ERROR line, before they have been read.
    std::list<PLMNData> getConfiguredPLMNList() const;
    roaming_verdict determineRoaming(const network_state& network) const;
    void logRoamingState(roaming_state state, const std::string& cellPLMN, bool platformRoaming);
    void sendRoamingStateToServiceManager(const roaming_verdict& verdict, const network_state& network);
    void saveRoamingStateGivenByOSPlatform(bool roaming);
    void getDeviceSIMInformation();
    void handleInvalidSIMPLMN(const std::string& simPLMN);
    /// Takes the data folder for this manager's life, unless it holds it already; false when a running middleware
    /// holds it, with one line that names the folder and ends with `refusal`, what the caller does then. A lock file
    /// that cannot be made is told in one line and holds no start back: the stores then fail and say so themselves.
    bool holdDataFolder(const std::string& folder, const char* refusal);
    /// Takes the external storage folder as the data folder is taken, unless it is the data folder: the apps' files,
    /// the scratch space and their clean-ups there are this life's alone. False, with one line, while a running
    /// middleware holds it.
    bool holdExternalFolder(const std::string& folder);
    void logSIMInvalidStatus(const std::string& simPLMN) const;

    // ozu_manager_getters.cpp, ozu_manager_http.cpp and ozu_manager_device.cpp

    bool getOZUComponent(std::uint32_t id, ptr<PrylCommonInterface>& component) const;
    bool needsUnusableMobileNetwork(const std::string& apnName);
    ptr<HTTPServer::iHTTPServerController> getDASHServer();
    /// Serves the file-delivery store once its server has started; a placeholder serves nothing.
    void startFDServer();
    std::uint32_t getListeningPort(OZUComponentListEnum id, std::atomic<std::uint32_t>& known);
    std::uint32_t getHTTPServerListeningPortOfGivenComponent(std::uint32_t id);
    /// Reads ".guid" and its checked copy in the reliable storage, the copy winning where they differ; asks the
    /// device where neither holds a GUID, and stores its answer in both.
    bool loadOrCreateGUID();
    void seedRandomFromGUIDAndTime();
    /// From now on mount points are registered as they come, the one kept from before first.
    void applyKeptMountPoints();
    void applyMountPoints(const std::vector<std::string>& names, const std::vector<std::string>& paths);
    csw::base::time_spec getCurrentTimeInFormatSecondsAndMicroSeconds() const;

    // Shut-down: ozu_manager_shutdown.cpp

    void stop();
    void waitForOwnLoop();
    void stopAllIOServicesExceptOZUManagerIOS();
    bool haveOtherIOServicesStopped() const;
    void stopAllOZUComponents();
    void resetAllOZUComponents();
    void walkComponents(const char* walk, const char* step, void (PrylCommonInterface::*operation)());
    void checkStatusAndPerformShutdown();
    void destruct();
    void stopOwnLoop();
    void deleteOZUComponents();
    void deleteAllIOServices();
    void deleteNotificationObjects();

    csw::logging::logger_iface* const _logger = csw::logging::get_logger(log_tag::ozu_mgr);
    /// A folder held for this manager's life, and what its lines call it.
    struct held_folder
    {
        const char* kind;
        csw::base::folder_lock lock;
        std::string name;
    };
    bool holdFolder(held_folder& folder, const std::string& path, const char* refusal);

    /// Declared first so that they are let go of last, once nothing of this life writes in the folders.
    held_folder _dataFolder{"data folder", {}, {}};
    held_folder _externalFolder{"external storage folder", {}, {}};
    ozu_manager_Notification_interface* const _ozu_manager_Notification_interface_ptr;
    const platform::crash_dump_handler _crashHandler;
    ozu_devicesim_information_extractor_interface* _simInformationExtractor = nullptr;
    device_information_interface* _device = nullptr;
    std::map<OZUComponentListEnum, component_maker> _substitutes;

    // Written under the state lock; the atomic ones are read without it.
    csw::base::mutex _stateLock;
    std::atomic<OzuStateEnum> _state{OzuStateEnum::BEGIN};
    std::atomic<std::uint32_t> _failedStateReason{OZU_NO_FAILEDSTATE_ERROR};
    std::atomic<bool> _shutdownBegun{false};
    bool _componentsStopped = false;
    std::set<std::uint32_t> _shutStateNotificationComponents;
    /// When the wait timer's wait runs out, on the monotonic clock; none while it is stopped.
    std::optional<csw::base::time_spec> _waitDue;

    // The own loop's alone.
    corruption_set corruptionEnumSet;
    std::set<std::uint32_t> _initializedStateNotificationComponents;
    std::set<std::uint32_t> _startedStateNotificationComponents;
    activity_list _activeStateNotificationComponents{"Active", {}};
    activity_list _idleStateNotificationComponents{"Idle", {}};
    activity_notice _activityNotificationState = activity_notice::none;

    // Filled by `initialize`, and unchanged from its end until the destruction.
    std::vector<ptr<csw::base::io_service>> _ioServiceVec;
    std::unique_ptr<ComponentNotificationCallbackInterface> _componentNotificationCallback;
    std::unique_ptr<stateNotificationWaitTimer> _stateNotificationWaitTimerPtr;
    component_map _ComponentEnumMap;
    DeviceSIMInformation _deviceSIMInformation;
    ptr<OzuCarrierConfigManagerInterface> _carrierConfigManager;
    ptr<hysteresis_interface> _hysteresis;
    ptr<ozu_metrics_interface> _metrics;
    ptr<OzuLifecycleManager> _lifecycleManager;
    ptr<ozu_manager_mountpoint_notificationHandler> _mountPointHandler;
    ptr<ozu_manager_broadcastcoverage_state_notificationHandler> _coverageNotifier;
    ptr<ozu_manager_roamingstate_notificationHandler> _roamingNotifier;
    ptr<ozu_state_monitor_impl> _stateMonitor;
    ptr<ozu_manager_servicemanagerlistener> _serviceManagerListener;
    ptr<ozu_manager_unicastRequestOption_observer> _unicastRequestOptionObserver;
    ptr<http_client_manager> _httpClientManager;
    ptr<http_client_manager> _httpClientNullObject;

    std::atomic<OzuParamsManagerInterface*> _theParamsMgr{nullptr};
    std::atomic<bool> _initFinished{false};
    std::atomic<bool> _unicastAllowed{false};
    std::atomic<bool> _lifecyclePersistedDataRead{false};
    std::atomic<std::uint32_t> _warningStateReason{0};
    std::atomic<std::uint32_t> _oziPort{0};
    std::atomic<std::uint32_t> _fdHTTPServerPort{0};
    std::atomic<std::uint32_t> _dashHTTPServerPort{0};

    // The latest network state, from the start-up arguments or an update, whichever came last; and the number of
    // updates recorded, by which an apply finds that a newer state came in meanwhile.
    mutable std::mutex _networkMutex;
    network_state _network;
    std::uint64_t _networkUpdates = 0;

    std::mutex _guidMutex;
    std::string _guid;

    // The mount points name the phone's device id, which the application makes known with INITIALIZED. The latest
    // update before `startup` is kept for it; `_mountMutex` orders the updates.
    struct mount_points
    {
        std::vector<std::string> names;
        std::vector<std::string> paths;
    };
    std::mutex _mountMutex;
    bool _mountPointsLive = false;
    std::optional<mount_points> _keptMountPoints;
};

} // namespace ozu
