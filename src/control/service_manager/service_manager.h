#pragma once

#include "control/modem_link/interface/embms_manager_interface.h"
#include "control/ozu_params/interface/ozu_params_manager.h"
#include "control/service_discovery/interface/sd_manager_interface.h"
#include "control/service_manager/bearer_services.h"
#include "control/service_manager/interface/service_list_info.h"
#include "control/service_manager/interface/service_manager_interface.h"
#include "control/service_manager/interface/service_manager_listener_map.h"
#include "control/service_manager/no_data_timers.h"
#include "control/service_manager/priority_table.h"
#include "control/service_manager/sai_lists.h"
#include "control/service_manager/service_catalog.h"
#include "foundation/common/csw/loop_timer.h"
#include "foundation/component/ozu_component.h"

#include <array>
#include <atomic>
#include <mutex>
#include <optional>

namespace ozu {

class ozu_manager_component_interface;

/// Stands between the users of broadcast services and the modem link. It keeps a bearer up for every started service,
/// and turns what the modem and service discovery report into the availability of every service.
///
/// Calls run on their caller's thread, and timers on the component's loop. One recursive mutex is held for the whole
/// of each, across the calls to listeners, the database and the modem link. It comes after the locks of the monitors'
/// and the cell observers' subjects, and after any lock of a caller, so a listener only posts. Providers of started
/// services are asked without it, and the coverage and roaming getters and the plain relays never take it.
class ServiceManager : public ServiceManagerInterface,
                       public EmbmsManagerCallbackInterface,
                       public OZUComponent,
                       public csw::patterns::Observer<std::string>
{
public:
    ServiceManager(ozu_manager_component_interface* manager, csw::base::shared_ptr<csw::base::io_service> loop,
                   ComponentNotificationCallbackInterface* callback);

    /// Ready for use without the middleware manager, and without `init`: it reads no settings, so it polls the signal
    /// every 2.56 s with all thresholds 0, and reports no state. Any of the pointers may be null.
    ServiceManager(csw::base::shared_ptr<sd_manager_interface> sdManager,
                   csw::base::shared_ptr<EmbmsManagerInterface> embmsManager,
                   csw::base::shared_ptr<csw::base::io_service> loop,
                   csw::base::shared_ptr<hysteresis_interface> hysteresis);
    /// Frees the bearers that it still holds, unless `reset` has let go of the modem link.
    ~ServiceManager() override;

    /// Without a modem link no bearer can be activated, and without service discovery no service is known.
    void init() override;
    void shutdown() override;
    void reset() override;

    // ServiceManagerInterface
    void setHysteresisModule(csw::base::shared_ptr<hysteresis_interface> hysteresis) override;
    void addUserServiceProvider(csw::base::shared_ptr<UserServiceInterface> provider) override;
    std::uint32_t registerListener(csw::base::shared_ptr<ServiceManagerListenerInterface> listener) override;
    void unregisterListener(std::uint32_t handle) override;
    std::uint32_t addListener(csw::base::shared_ptr<ServiceManagerListenerInterface> listener) override;
    void removeListener(std::uint32_t handle) override;
    void setCRHandle(std::uint32_t handle) override;
    bool activate(std::uint32_t serviceId, std::uint32_t listenerHandle) override;
    bool deactivate(std::uint32_t serviceId, std::uint32_t listenerHandle) override;
    bool isRequestedByAnother(std::uint32_t serviceId, std::uint32_t listenerHandle) override;
    bool suspendService(std::uint32_t serviceId) override;
    bool activateGroupCallService(std::uint32_t serviceId, std::uint64_t tmgi, const SaiList& sais,
                                  const FrequencyList& frequencies, std::uint32_t listenerHandle) override;
    bool deactivateGroupCallService(std::uint32_t serviceId) override;
    void setTmgiRetryTimer(std::uint32_t serviceId, std::uint32_t seconds) override;
    void broadcastDataStarted(std::uint32_t serviceId) override;
    csw::base::shared_ptr<ServiceListInfo> fetchStreamingServiceListInfo() override;
    csw::base::shared_ptr<ServiceListInfo> fetchFdServiceListInfo() override;
    csw::base::shared_ptr<ServiceListInfo> getStreamingServiceListInfo() override;
    csw::base::shared_ptr<ServiceListInfo> getFdServiceListInfo() override;
    void getMoodServices(std::map<std::uint32_t, UserServiceInfo>& services) override;
    void getMoodServiceIds(std::vector<std::uint32_t>& serviceIds) override;
    bool isMoodService(std::uint32_t serviceId) override;
    std::optional<ServiceAvailabilityState> getMoodAvailabilityState(std::uint32_t serviceId) override;
    std::optional<ServiceAvailabilityState> getStreamingAvailabilityState(std::uint32_t serviceId) override;
    bool isFdServiceListed(std::uint32_t serviceId) override;
    bool getDownloadServiceDescription(std::uint32_t serviceId,
                                       download_service_description_type& description) override;
    bool isServiceTmgiActivated(std::uint32_t serviceId) override;
    std::uint64_t getActiveTmgiForService(std::uint32_t serviceId) override;
    void getStartedUserServices(TmgiList& tmgis) override;
    void roamingNotification(roaming_state roamingState, roaming_state plmnRoamingState, bool wifiConnected,
                             bool lteConnected, const std::string& cellPLMN) override;
    void getPlmnStates(roaming_state& plmnRoamingState, roaming_state& roamingState) override;
    bc_coverage_state_enum getBroadcastCoverageState() override { return _bcCoverageState; }
    void getSaiListsData(SaiListsData& areas) override;
    void getSaiListsDataOf(std::uint32_t serviceId, SaiListsData& areas) override;
    void getNetworkInterface(std::string& name, std::uint32_t& index) override;
    void forwardToEmbmsManager() override;
    void getPLMNListRequest() override;
    void getSignalStrength() override;
    std::vector<float> getLastExcessSNRs() override;
    void contentDescriptionUpdate(std::uint64_t tmgi, const ContentDescriptionParameters& parameters,
                                  std::int32_t type) override;

    // EmbmsManagerCallbackInterface
    void activation_confirmation(std::uint64_t tmgi, bool activated, std::int32_t responseCode, bool& keep) override;
    void activation_failure(std::uint64_t tmgi, std::int32_t responseCode) override;
    void broadcastCoverageNotification(bc_coverage_state_enum state) override;
    void availableTmgiListUpdate() override;
    void activeTmgiListUpdate(const TmgiList& tmgis) override;
    void stalledNotification(std::uint64_t tmgi, bool stalled) override;
    void activeLogPacketIDsListUpdate(const std::vector<std::int32_t>& packetIds) override;
    void interfaceUpdate(const std::string& name, std::uint32_t index) override;
    void signalStrengthResponse(const SignalStrengthResponseParams& response) override;
    void saiNotification(const SaiList& currentGroup, const SaiGroups& allGroups) override;
    void getPLMNListResponse(const std::vector<std::string>& mccs, const std::vector<std::string>& mncs) override;
    void deactivatedByModem(std::uint64_t tmgi) override;
    void tmgiRetryTimerExpired(std::uint64_t tmgi, bool& retry) override;

    /// The current cell's MCC followed by its MNC. Moves every service with several TMGIs to that network's.
    void update(const std::string& cellPLMN) override;

private:
    class ServiceMonitorImpl;
    using Listener = ServiceManagerListenerInterface;
    using service_description = download_service_description_type;
    using state_lock = std::unique_lock<std::recursive_mutex>;

    enum primary_plmn_status : std::uint32_t
    {
        PRIMARY_PLMN_FOUND = 0,
        PRIMARY_PLMN_NOT_FOUND = 1
    };

    enum class bearer_request
    {
        accepted,
        no_tmgi,
        refused
    };

    /// A bearer that has been asked for, confirmed or not.
    struct activation_record
    {
        bearer_services services;      ///< never empty
        std::uint32_t embmsHandle = 0; ///< 0 in loopback operation
    };

    // Private operations expect the mutex to be held, except those marked as entry points.

    // service_manager.cpp
    void connect(csw::base::shared_ptr<EmbmsManagerInterface> link, csw::base::shared_ptr<sd_manager_interface> sd);
    state_lock lockState();
    csw::base::shared_ptr<EmbmsManagerInterface> modemLink() const { return std::atomic_load(&_embmsManager); }
    bool isLoopback() const { return !_paramsManager->getiseMBMSEnabled(); }
    bool isRelease11() const;
    void stopMonitoringServices();
    void disconnectModemLink();
    void releaseBearers();
    void handleServiceMonitorUpdate(const sd_notice& notice); // entry point
    bool droppedWhenShut(const char* notice) const;
    bool startTimer(numbered_timer& timer, std::chrono::milliseconds delay,
                    void (ServiceManager::*expiry)(std::uint64_t timerId));

    template <typename Notice, typename... Arguments>
    void tellListeners(Notice notice, const Arguments&... arguments) const
    {
        for (const auto& [handle, listener] : _listenerMap.snapshot())
            ((*listener).*notice)(arguments...);
    }

    /// The same, with a log line before each call, which ends in the handle.
    template <typename Notice, typename... Arguments>
    void sendToListeners(const char* line, Notice notice, const Arguments&... arguments) const
    {
        for (const auto& [handle, listener] : _listenerMap.snapshot()) {
            OZU_DEBUG(_logger, line, handle);
            ((*listener).*notice)(arguments...);
        }
    }

    // service_manager_activation.cpp
    bool isRegistered(std::uint32_t listenerHandle) const;
    record_ptr create_record(std::uint32_t serviceId, const service_description& description);
    void undoRequest(const record_ptr& record, const record_type& before);
    bearer_request requestServiceBearer(const record_ptr& record, const service_description& description);
    bearer_request requestGroupCallBearer(const record_ptr& record, const SaiList& sais,
                                          const FrequencyList& frequencies);
    bearer_request notifyStalledOnActivation(const record_ptr& record);
    void handleActivateAlreadyReceived(const record_ptr& record);
    SaiList serviceAreasForActivation(std::uint32_t serviceId) const;
    FrequencyList frequenciesForActivation(std::uint32_t serviceId) const;
    bearer_request activateBearer(const record_ptr& record, const service_description& description, const SaiList& sais,
                                  const FrequencyList& frequencies);
    activation_record& joinBearer(const record_ptr& record);
    void confirmLocally(std::uint64_t tmgi);
    void reactivate(const record_ptr& record);

    // service_manager_deactivation.cpp
    bool hasBearer(const record_ptr& record) const;
    bool reportActivationFound(std::uint32_t serviceId, const record_ptr& record) const;
    void logSessionStop(const record_type& record) const;
    void leaveBearer(const record_ptr& record);
    void releaseBearer(const record_ptr& record);
    void endService(const record_ptr& record);

    // service_manager_bearers.cpp
    record_list servicesOn(std::uint64_t tmgi, const char* missing) const;
    void notifyCrListenerOfActivation(bool success, std::uint32_t serviceId, std::uint32_t reason) const;
    template <typename Notice, typename... Arguments>
    void tellRequesters(const record_type& record, const char* unknownHandle, Notice notice,
                        const Arguments&... arguments) const;
    bool resolveConflict(std::uint64_t tmgi);
    bool canReceiveTogether(const std::set<std::uint64_t>& tmgis) const;
    bool ownRecordsShowOneGroupFor(const std::set<std::uint64_t>& tmgis) const;
    void restartBearer(std::uint64_t tmgi);
    void updatePriortyTable(std::uint32_t serviceId, const sd_serviceDescription& service);
    void update_record_based_on_current_cell_plmn(const record_ptr& record);
    void moveToCurrentTmgi(const record_ptr& record);
    bool retrieveTMGIForCurrentCellPLMN(std::uint32_t serviceId, std::uint64_t& tmgi); // entry point

    // service_manager_network.cpp
    void noteSaiChange(bool& flag, bool changed) const;
    void sendSaiChangeNotification();
    void resetSaiIntersections();
    PLMNData primaryPlmnOf(const std::string& mcc, const std::string& mnc) const;
    bool isOperatingPlmn(const PLMNData& plmn) const;
    void changePrimaryPlmnStatus(primary_plmn_status status);
    void confirmPrimaryPlmnStatus();
    void markLteConnected();

    // service_manager_availability.cpp
    void updateServiceAvailabilityInfo(service_list_update_state reason);
    /// The same for the services that a notice names, at their cost; the whole pass when they cannot be decided alone.
    void updateServiceAvailabilityOf(const sd_notice::service_set& named, service_list_update_state reason);
    /// The list that holds the service, or null.
    held_service_list* listHolding(std::uint32_t serviceId);
    void updateRelease9GroupOf(held_service_list& list, std::uint32_t serviceId);
    bool updateStreamingServicesOffBroadcast();
    /// What an off-broadcast list was built on: while it holds, a stream that stays one can be decided alone.
    struct off_broadcast_basis
    {
        bool wifi = false;
        bool grouped = false;
        bool withAreas = false;
        SaiList areas;

        bool operator==(const off_broadcast_basis& other) const
        {
            return wifi == other.wifi && grouped == other.grouped && withAreas == other.withAreas &&
                   areas == other.areas;
        }
    };
    off_broadcast_basis offBroadcastBasis() const;
    /// Lists the stream with its state off broadcast, and tells a started MooD service's listeners.
    ServiceAvailabilityState streamStateOffBroadcast(std::uint32_t serviceId, const sd_serviceDescription& record);
    void decideStreamOffBroadcast(std::uint32_t serviceId, sd_listed_service service);
    /// For the named services, what `updateStreamingServicesOffBroadcast` would do; false, having changed nothing, when
    /// they cannot be decided alone.
    bool updateStreamingServicesOffBroadcastOf(const sd_notice::service_set& named);
    void fillGroups(held_service_list& list, sd_service_type type) const;
    /// Each refills its list, emptied for the pass, taking the entries of `former` for the services that stay.
    void updateStreamingServices(bool release11, held_service_list::by_id& former);
    void updateFdServices(bool release11, held_service_list::by_id& former);
    void fillRelease9Groups();
    ServiceAvailabilityState release9State(std::uint32_t serviceId, bool unicastCapable, const char* intoList) const;
    bool isServiceAvailableOnEmbmsForRelease9(std::uint32_t serviceId) const;
    ServiceAvailabilityState release11FdState(std::uint32_t serviceId) const;
    ServiceAvailabilityState release11StreamingState(std::uint32_t serviceId, const sd_serviceDescription& service,
                                                     ServiceAvailabilityState previous);
    ServiceAvailabilityState moodStateInCoverage(std::uint32_t serviceId, const sd_serviceDescription& service,
                                                 ServiceAvailabilityState previous);
    ServiceAvailabilityState moodStateOnEnteringArea(std::uint32_t serviceId, ServiceAvailabilityState previous);
    ServiceAvailabilityState moodStateWithinArea(std::uint32_t serviceId, ServiceAvailabilityState state,
                                                 bool areasChanged);
    bool isStarted(std::uint32_t serviceId) const { return _priorityTable.findRecordByServiceId(serviceId) != nullptr; }

    // service_manager_continuity.cpp
    bool handleTMGISuccessFailureForServiceContinuity(std::uint32_t serviceId, bool failed, std::int32_t reason);
    bool treatAsMoodFailure(std::uint32_t serviceId, sd_streaming_type type, std::int32_t reason);
    ServiceAvailabilityState stateAfterBearerFailure() const;
    void retryTmgiActivationForStartedService(std::uint32_t serviceId); // entry point
    void scheduleServiceTimer(std::uint32_t serviceId);
    /// False when the shared timer could not be started.
    bool armNoDataTimer(no_data_timers::due_time now);
    void handleDueNoDataTimers(); // entry point
    void handle_timer_event(const no_data_timers::due_timer& timer);
    std::optional<ServiceAvailabilityState> moodAvailabilityState(std::uint32_t serviceId) const;

    // service_manager_lists.cpp
    void sendServiceAvailabilityChange(std::uint32_t serviceId, ServiceAvailabilityState state) const;
    /// `named` null for a rebuild that may have changed any entry.
    void sendServiceListUpdate(service_list_update_state reason, const named_service_ids& named) const;
    void printServiceList() const;
    /// Under the lock: the count of the folder that the lists' MPDs name now.
    std::uint64_t handedFolder();

    // service_manager_signal.cpp
    void initSignalStrengthParams();
    void startSignalMonitoring();
    void stopSignalMonitoring();
    void schedule_SignalStrength_timer();
    void schedule_RSSI_timer();
    void cancelSignalTimer(numbered_timer& timer, const char* line);
    void handleSignalStrengthTimerEvent(std::uint64_t timerId); // entry point
    void pollSignalStrength();
    signal_level_map combineSignalLevels(const SignalStrengthResponseParams& response) const;
    std::int32_t signalLevelOf(float excessSNR, std::size_t area) const;
    void assignSignalLevel(signal_level_map& levels, std::uint64_t tmgi, std::int32_t level) const;

    csw::logging::logger_iface* const _logger = csw::logging::get_logger(log_tag::ozu_service_mgr);
    ozu_manager_component_interface* const _manager; ///< null without the middleware manager
    const OzuParamsManagerInterface* const _paramsManager = OzuParamsManager::getInstance();

    // Used by the middleware manager's lifecycle calls alone.
    csw::base::shared_ptr<sd_manager_interface> _sdManager;
    std::optional<std::uint32_t> _serviceMonitorHandle;

    // Read without the mutex.
    csw::base::shared_ptr<hysteresis_interface> _hysteresis;    ///< set before any other thread calls
    csw::base::shared_ptr<EmbmsManagerInterface> _embmsManager; ///< read and replaced atomically
    service_catalog _catalog;
    ServiceManagerListenerMap _listenerMap{_logger};
    std::atomic<std::uint32_t> _crHandle{0};
    std::atomic<bc_coverage_state_enum> _bcCoverageState{IN_COVERAGE};
    std::atomic<roaming_state> _roamingState{IN_NETWORK};
    std::atomic<roaming_state> _plmnRoamingState{IN_NETWORK};

    std::recursive_mutex _serviceManagerMutex; ///< guards all that follows

    // The started services.
    PriorityTable _priorityTable;
    std::map<std::uint64_t, activation_record> _activationMap; ///< by TMGI
    std::set<std::uint32_t> _failedServiceIds;                 ///< MooD services whose confirmation counted as failure
    no_data_timers _noDataTimers;
    csw::base::loop_timer _noDataTimer;                      ///< for the earliest of `_noDataTimers`
    std::optional<no_data_timers::due_time> _noDataTimerDue; ///< what `_noDataTimer` was armed for
    std::vector<csw::base::shared_ptr<UserServiceInterface>> _userServiceProviders;

    // The network.
    SaiList _currentSAIGroup;
    SaiGroups _allSAIGroups;
    SaiList _allSAIGroupAreas;           ///< every area of `_allSAIGroups`, ascending: a stream's are looked up in it
    groups_by_area _allSAIGroupsByArea;  ///< the places in `_allSAIGroups` of each area
    bool _saiReceived = false;           ///< since the last PLMN list response
    bool _currentSAIGroupChanged = true; ///< by any of those notifications
    bool _allSAIGroupsChanged = true;    ///< likewise
    primary_plmn_status _primaryPlmnStatus = PRIMARY_PLMN_FOUND;
    PLMNData _currentCellPlmn; ///< as the modem last reported it
    TmgiList _activeTmgiList;
    bool _lteConnected = true;
    bool _wifiConnected = false;

    // All services. A pass shares the database's records; only the lists handed out copy them.
    held_service_list _streamingServiceListInfo;
    held_service_list _fdServiceListInfo;
    /// Set by the off-broadcast pass; cleared by any other change of the streams' list.
    std::optional<off_broadcast_basis> _offBroadcastList;
    /// Its map holds, by MooD service in a group, those of its areas that lie in the groups, or none since coverage was
    /// lost. The groups in it are those of the last notice of a change, which hands the whole to the listeners as it
    /// stands, copying no service's areas.
    SaiListsData _saiLists;
    struct
    {
        std::string path;
        std::uint64_t generation = 0;
    } _handedFolder; ///< the folder of the MPDs in the lists' records, counted from 1 at each change
    /// Where a service's intersection is worked out before it is traded with the recorded one, so that a pass over
    /// every service allocates for those whose intersection grew alone. Holds nothing of meaning between services.
    SaiList _saiIntersectionScratch;

    // Signal strength.
    std::array<float, 5> _excessSNRLevels{};
    float _RSSI_polling_interval = 2.56F; ///< seconds
    signal_level_map _signalLevelMap;
    std::vector<float> _lastExcessSNRs;
    bool _signalMonitoringStarted = false;
    numbered_timer _signalStrengthTimer;
    numbered_timer _rssiTimer;

    std::uint64_t _lastTimerId = 0;
    /// From shutdown on, no timer is armed and the modem's notices are dropped: the modem link still reports until the
    /// reset. Set before the mutex is taken, so that a notice waiting for it finds it set.
    std::atomic<bool> _shut{false};
    csw::base::inbox<ServiceManager> _inbox;
};

/// Whether the stream may be watched over unicast when broadcast fails.
inline bool hasUnicastContinuity(const sd_serviceDescription& service)
{
    return service._streamingType == STREAMING_TYPE_BC_UC_CONTINUITY || service._streamingType == STREAMING_TYPE_MOOD;
}

} // namespace ozu
