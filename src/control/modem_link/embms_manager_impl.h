#pragma once

#include "control/modem_link/embms_log_events.h"
#include "control/modem_link/interface/coordinated_time_service.h"
#include "control/modem_link/interface/embms_manager_interface.h"
#include "control/modem_link/interface/embms_service_interface.h"
#include "control/modem_link/tmgi_info.h"
#include "control/ozu_params/interface/ozu_params_manager.h"

#include <atomic>
#include <optional>
#include <set>

namespace ozu {

class ServiceManagerInterface;

/// The modem link. The modem's reports and every timer expiry are handled on its loop; requests run on their caller's
/// thread.
///
/// `_stateMutex` is never held while a listener, an observer or the service manager is called, so these may hold locks
/// of their own and call back in. A bearer's record may therefore be gone after any such call. The modem is called
/// without the lock too, except to disable it: that must not overtake an activation.
///
/// Lock order: `_stateMutex`, the queue of `log_events`, the binary logger's lock.
class EmbmsManagerImpl : public EmbmsManagerInterface,
                         public EmbmsServiceCallbackInterface,
                         public OZUComponent,
                         public EmbmsTimeInterface
{
public:
    static constexpr std::uint32_t incompatible_version_failure = 10010;
    static constexpr std::uint32_t enable_failure = 10019;

    /// `manager` must hand this very object out as `get_embms`: that is how the modem's service comes to keep it.
    EmbmsManagerImpl(ozu_manager_component_interface* manager, csw::base::shared_ptr<csw::base::io_service> loop,
                     ComponentNotificationCallbackInterface* callback);
    ~EmbmsManagerImpl() override;

    void init() override;

    /// Sends nothing to the modem: its service is enabled on demand.
    void start(const corruption_set& corruptions) override;

    void shutdown() override;
    void reset() override;

    // EmbmsManagerInterface
    void registerEmbmsManagerCallback(EmbmsManagerCallbackInterface* callback) override;
    void registerLogPacketListener(EmbmsManagerCallbackInterface* listener) override;
    std::uint32_t attachCellPlmnObserver(csw::base::shared_ptr<csw::patterns::Observer<std::string>> observer) override;
    void postEMBMSEnableRequest() override;
    void enable() override;
    void setEmbmsDisabled() override;
    bool activateTmgi(std::uint32_t serviceId, std::uint64_t tmgi, EmbmsManagerCallbackInterface* callback,
                      std::uint32_t& embmsHandle, std::uint32_t serviceType, const SaiList& sais,
                      const FrequencyList& frequencies, const std::vector<ipaddressport>& sessionAddresses) override;
    bool deactivateTmgi(std::uint32_t embmsHandle) override;
    void refreshTmgiActivation(std::uint64_t tmgi) override;
    void setTmgiRetryTimer(std::uint64_t tmgi, std::uint32_t retryTimerInSeconds) override;
    bool isTmgiActivated(std::uint64_t tmgi) const override;
    bool isTMGI_OOS(std::uint64_t tmgi) const override;
    bool getGroupCallSaiAndFreqLists(std::uint64_t tmgi, SaiList& sais, FrequencyList& frequencies) const override;
    bc_coverage_state_enum getBroadcastCoverageState() const override;
    TmgiList getAvailableTmgiList() const override;
    std::string getCellGlobalId() const override;
    bool getSaiNotificationReceived() const override { return _saiNotificationReceived; }
    void getNetworkInterface(std::string& name, std::uint32_t& index) const override;
    void getSignalStrength() override;
    void getPLMNListRequest() override;
    void getActiveLogPacketIDs(const std::vector<std::int32_t>& packetIds) override;
    void deliverLogPacket(std::uint32_t packetId, const std::string& packet) override;
    void contentDescriptionUpdate(std::uint64_t tmgi, const ContentDescriptionParameters& parameters,
                                  std::int32_t type) override;

    // EmbmsServiceCallbackInterface
    void activeTMGIListNotification(const TmgiList& tmgis) override;
    void availableTMGIListNotification(const TmgiList& tmgis) override;
    void oosNotification(std::int32_t reason, const TmgiList& tmgis) override;
    void broadcastCoverageNotification(bc_coverage_state_enum state) override;
    void transportStatusNotification(std::int32_t state) override;
    void cellGlobalIdNotification(const std::string& mcc, const std::string& mnc, const std::string& cellId) override;
    void radioStateNotification(radio_state_enum state) override;
    void saiNotification(const SaiList& camped, const std::vector<std::uint32_t>& numberPerGroup,
                         const SaiList& available) override;
    void enableResponse(std::int32_t responseCode, const std::string& interfaceName, std::int32_t index) override;
    void disableResponse(embms_response_code_enum responseCode) override;
    void activateTMGIResponse(std::int32_t responseCode, std::uint64_t tmgi) override;
    void deactivateTMGIResponse(std::int32_t responseCode, std::uint64_t tmgi) override;
    void activeLogPacketIDsResponse(const std::vector<std::int32_t>& packetIds) override;
    void signalStrengthResponse(const SignalStrengthResponseParams& response) override;
    void timeResponse(const TimeResponseParams& response) override;
    void contentDescriptionPerObjectControl(std::uint64_t tmgi, std::int32_t perObjectContentControl,
                                            std::int32_t perObjectStatusControl) override;
    void getPLMNListResponse(const std::vector<std::string>& mccs, const std::vector<std::string>& mncs) override;
    void getInterestedTMGIListRequest() override;

    // EmbmsTimeInterface
    void getTime() override;
    void registerTimeCallback(EmbmsTimeCallbackInterface* callback) override;

private:
    using state_lock = std::unique_lock<csw::base::mutex>;
    using Listener = EmbmsManagerCallbackInterface;

    enum embms_state
    {
        EMBMS_DISABLED = 1,
        EMBMS_ENABLED = 2,
        EMBMS_ENABLING = 3
    };

    enum embms_mode
    {
        INTERACTIVE_MODE = 0, ///< enabled until the stop timer finds no bearer left
        ON_DEMAND_MODE = 1    ///< enabled when asked for, and disabled again after a service announcement
    };

    /// Its expiry carries `id`, so one that another thread overtakes on its way to the lock can be told apart.
    struct link_timer
    {
        csw::base::loop_timer timer;
        std::uint64_t id = 0;
        bool pending = false;
    };

    /// Which reports the modem wants on a bearer's objects.
    struct object_controls
    {
        std::uint8_t content;
        std::uint8_t status;
    };

    // A group of operations marked "Locked" needs `_stateMutex` held; the others must be called without it.

    // embms_manager_impl.cpp
    void registerCallback();
    csw::base::shared_ptr<EmbmsServiceInterface> modem() const { return std::atomic_load(&_embmsServiceInterface); }
    static csw::base::time_spec now() { return CoordinatedTimeService::now(); }

    /// The test that a report must pass; it logs the refusal.
    bool isStarted() const;
    /// `isShutSinceStarted`, under the lock, for a report that takes it for nothing else.
    bool isShutBeforeReport() const;

    /// Logs the sync-error event, and returns true, unless the request's result is 0.
    static bool logIfRefused(csw::base::time_spec when, embms_request_type type, std::int32_t result);

    template <typename Report, typename... Arguments>
    void report(Report what, Arguments&&... arguments)
    {
        if (Listener* const listener = _embmsManagerCallback)
            (listener->*what)(std::forward<Arguments>(arguments)...);
    }

    // Locked.
    bool startTimer(link_timer& timer, std::chrono::seconds delay, void (EmbmsManagerImpl::*expiry)(std::uint64_t));
    static bool stopTimer(link_timer& timer);
    bool isCurrent(const link_timer& timer, std::uint64_t id) const;
    /// True, with a line, from the shutdown on: the disabled service brings nothing that a timer would wait for.
    bool armsNoTimerWhenShut(const char* timer) const;
    /// True, with the test's own line, when the shutdown came since a report passed `isStarted`. Every report checks
    /// it under the lock that it stores or decides under, or takes the lock for it alone, before it tells anyone: from
    /// the shutdown on, no listener or observer hears of the modem.
    bool isShutSinceStarted() const;

    // embms_manager_enabling.cpp
    void requestEMBMSEnable(embms_mode modeWhenPosted);
    bool checkVersionCompatibility();
    bool sendEnableRequest();
    void enableWithRetries();
    void handleEnableTimer(std::uint64_t id);
    void handleEnableResponse(std::int32_t responseCode, const std::string& interfaceName, std::int32_t index);
    void handleEnableFailure(std::int32_t responseCode);
    void resumeAfterEnable();
    void handleDisableResponse(embms_response_code_enum responseCode);
    void handleStopTimer(std::uint64_t id);
    void handleRadioStateNotification(radio_state_enum reported);
    void handleRadioSettled();
    bool sendDisableRequest(EmbmsServiceInterface& service);

    // Locked.
    bool isShutSinceAnswer() const;
    bool wakeOnDemand();
    void enterInteractiveModeForSdch();
    bool retryEnable();
    void restOnDemand();
    bool storeInterface(const std::string& name, std::uint32_t index);
    void disableEmbms();
    void scheduleEnableTimer();
    void stopEnableTimer();
    void scheduleStopTimer();
    void stopStopTimer();
    void restartStopTimer();

    // embms_manager_activation.cpp
    void performTmgiActivation(TmgiActivation activation);
    void reactivateTmgi(std::uint64_t tmgi);
    void handleActivateTMGIResponse(std::int32_t responseCode, std::uint64_t tmgi);
    void confirmActivation(state_lock& lock, TmgiInfo& info, std::int32_t responseCode);
    void failActivation(state_lock& lock, TmgiInfo& info, std::int32_t responseCode);
    void handleDeactivateTMGIResponse(std::int32_t responseCode, std::uint64_t tmgi);
    void deactivateAtModem(EmbmsServiceInterface& service, const TmgiActivation& bearer);

    // Locked.
    void adjustModeForActivation(std::uint32_t serviceId, std::uint64_t tmgi);
    void adjustModeForReactivation(std::uint64_t tmgi);
    void adjustModeForDeactivation(std::uint64_t tmgi);
    TmgiInfo* recordActivation(const TmgiActivation& activation, std::uint32_t serviceType, Listener* callback);
    void awaitActivationAnswer(TmgiInfo& info);

    // embms_manager_records.cpp
    void handleTmgiTimer(std::uint64_t tmgi, std::uint64_t id);
    void retryStalledTmgi(std::uint64_t tmgi);
    void handleSetTmgiRetryTimer(std::uint64_t tmgi, std::uint32_t retryTimerInSeconds);
    void markActiveTmgisStalled();

    /// Calls `visit(lock, info)` for each record in ascending order. It may unlock, and must then not use `info`;
    /// while it holds the lock it removes no record. A visit that kept the lock goes on to the next record in step,
    /// and only one that let it go finds its place again, so that a walk of every record costs what it visits.
    /// The walk ends at the first record that finds the link shut, as a shutdown during a visit's call leaves the
    /// next records to nobody.
    template <typename Visit>
    void forEachTmgi(Visit visit)
    {
        state_lock lock(_stateMutex);
        for (auto next = _tmgiInfoMap.begin(); next != _tmgiInfoMap.end();) {
            if (isShutSinceStarted())
                return;
            const std::uint64_t tmgi = next->first;
            visit(lock, next->second);
            if (lock) {
                ++next;
                continue;
            }
            lock.lock();
            next = _tmgiInfoMap.upper_bound(tmgi);
        }
    }

    // Locked.
    const TmgiInfo* findTmgi(std::uint64_t tmgi) const;
    TmgiInfo* findTmgi(std::uint64_t tmgi);
    TmgiInfo* findTmgiOrLog(std::uint64_t tmgi);
    TmgiInfo* findHandle(std::uint32_t embmsHandle);
    /// Moves the record out of the map and out of the indexes beside it. `tmgi` must have a record.
    TmgiInfo takeTmgi(std::uint64_t tmgi);
    /// The one way to change a record's `_state`: it keeps `_activeGroupCalls`.
    void setTmgiState(TmgiInfo& info, TmgiInfo::state state);
    bool isAnyOtherGcseTmgiActive() const;
    void scheduleTmgiTimer(TmgiInfo& info, std::int64_t seconds);
    void announceAndSchedule(TmgiInfo& info, std::int64_t seconds, std::int32_t level = csw::logging::level::debug);
    void scheduleRetry(TmgiInfo& info, bool outOfService);

    // embms_manager_reception.cpp
    void handleActiveTMGIListNotification(const TmgiList& tmgis);
    void handleAvailableTMGIListNotification(const TmgiList& tmgis);
    bool compareTMGILists(const TmgiList& first, const TmgiList& second) const;
    void handleGetInterestedTMGIListRequest();
    void getInterestedTMGIListResponse(const TmgiList& tmgis);
    void handleOosNotification(std::int32_t reason, const TmgiList& tmgis);
    void handleBroadcastCoverageNotification(bc_coverage_state_enum state);
    void activateWaitingTmgis();
    void handleSignalStrengthResponse(const SignalStrengthResponseParams& response);

    // Locked.
    void handleMulticastOos(const TmgiList& tmgis);
    void setOosStateOfAll(TmgiInfo::oos_state state);

    // embms_manager_network.cpp
    void handleSaiNotification(const SaiList& camped, const std::vector<std::uint32_t>& numberPerGroup,
                               const SaiList& available);
    void handleCellGlobalIdNotification(const std::string& mcc, const std::string& mnc, const std::string& cellId);
    void handleGetPLMNListResponse(const std::vector<std::string>& mccs, const std::vector<std::string>& mncs);
    void handleRequestPlmnTimer(std::uint64_t id);
    void sendSimPlmnAsCellPlmn();
    bool scheduleRequestPlmnTimer();
    void handleTimeResponse(const TimeResponseParams& response);
    void passTimeOn(const TimeResponseParams& response);

    // Locked.
    void stopRequestPlmnTimer();

    // embms_manager_reports.cpp
    bool isBlockedByGroupCall(std::uint64_t tmgi) const;
    std::optional<object_controls> findObjectControls(std::uint64_t tmgi) const;
    bool isReportWanted(std::uint64_t tmgi, std::int32_t type, std::int32_t objectSize, std::size_t count) const;
    void sendContentDescription(std::uint64_t tmgi, const ContentDescriptionParameters& parameters);
    void handlePerObjectControl(std::uint64_t tmgi, std::int32_t contentControl, std::int32_t statusControl);
    void handleActiveLogPacketIDsResponse(const std::vector<std::int32_t>& packetIds);

    const csw::logging::logger_iface* const _logger = csw::logging::get_logger(log_tag::ozu_embms);
    const OzuParamsManager* const _paramsManager = OzuParamsManager::getInstance();
    ozu_manager_component_interface* const _ozuManager;

    // Read and replaced atomically.
    csw::base::shared_ptr<EmbmsServiceInterface> _embmsServiceInterface;
    csw::base::shared_ptr<ServiceManagerInterface> _serviceManager;
    std::atomic<Listener*> _embmsManagerCallback{nullptr};
    std::atomic<Listener*> _logPacketListener{nullptr};
    std::atomic<EmbmsTimeCallbackInterface*> _embmsTimeCallback{nullptr};
    std::atomic<bool> _callbackRegistered{false};
    std::atomic<bool> _saiNotificationReceived{false};

    // Used on the loop alone.
    SaiList _currentSAIGroup;
    SaiGroups _allSAIGroups;

    csw::patterns::Subject<std::string> _cellPlmnSubject;

    mutable csw::base::mutex _stateMutex; ///< guards all that follows

    embms_state _embmsState = EMBMS_DISABLED;
    bool _shut = false; ///< from the shutdown on, the service stays disabled and no timer is armed
    embms_mode _embmsMode = ON_DEMAND_MODE;
    std::uint32_t _enableRetryCount = 0; ///< requests that the enable timer has sent since the last success
    bool _signalStrengthRequestPending = false;
    std::string _interfaceName;
    std::uint32_t _interfaceIndex = 0;

    TmgiInfoMap _tmgiInfoMap;
    // Beside the map, so that a bearer's deactivation finds what it needs without walking the others.
    std::map<std::uint32_t, std::uint64_t> _tmgiOfHandle; ///< each record's handle, to its TMGI
    std::set<std::uint64_t> _activeGroupCalls;            ///< the group-call records that are `ACTIVATED`
    std::uint32_t _nextEmbmsHandle = 1;
    std::map<std::uint64_t, std::uint32_t> _tmgiServiceIdMap; ///< of each first activation; outlives the record
    std::map<std::uint64_t, object_controls> _tmgiControlMap;
    bool _sdchNotActivated = true; ///< false while the service announcement channel has a record
    std::uint64_t _sdchTmgi = 0;
    bool _cduBlockedByGcse = false; ///< a group call is up, so other bearers' content descriptions are dropped

    radio_state_enum _radioState = RADIO_AVAILABLE;
    bc_coverage_state_enum _broadcastCoverageState = IN_COVERAGE;
    bool _broadcastCoverageKnown = false;
    TmgiList _availableTmgiList;
    std::string _cellGlobalId;

    std::uint64_t _lastTimerId = 0;
    link_timer _enableTimer;
    link_timer _stopTimer; ///< stays pending after its expiry, so that the next use of the service starts it again
    link_timer _requestPlmnTimer;
    csw::base::loop_timer _radioTimer;

    csw::base::inbox<EmbmsManagerImpl> _inbox;
};

} // namespace ozu
