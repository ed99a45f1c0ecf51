#pragma once

#include "control/service_manager/interface/service_manager_types.h"
#include "control/service_manager/interface/user_service_interface.h"
#include "foundation/common/csw/inbox.h"
#include "foundation/common/csw/io_service.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/mutex.h"
#include "foundation/common/csw/time_value.h"
#include "foundation/common/csw/timer.h"
#include "foundation/component/ozu_component.h"
#include "services/bc_dash_gateway/gateway/dash_records.h"
#include "services/bc_dash_gateway/interface/bc_dash_gateway_interface.h"
#include "services/bc_dash_gateway/interface/dash_store_gateway_interface.h"
#include "services/bc_dash_gateway/interface/ddf_file_info.h"
#include "transport/flute_client/interface/fdc_drop_tally.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace ozu {

class bc_dash_gateway_ServiceManagerListener;
class CoordinatedTimeServiceInterface;
class ddf_file_store_interface;
class fdm_callback_handler;
class fdm_factory;
class HttpClientCallbackImplMPDUpdate;
class http_client_manager_interface;
class mgmnt_interface;
class OzuParamsManagerInterface;
class ozu_manager_component_interface;
class ozu_ucbc_unicast_fileDownload_interface;
class sd_manager_interface;
class sd_serviceDescription_database_interface;
class ServiceManagerInterface;
struct http_response;
struct url_info;

/// The reason given to the MPD update of a running service, beyond the service manager's own kinds.
inline constexpr std::uint32_t mpd_update_after_list_update = 2; ///< the MPD did not change, its delivery did
inline constexpr std::uint32_t mpd_update_from_unicast = 3;      ///< a new MPD lies in `unicast_mpd_location`

/// Error ids that apps receive.
inline constexpr std::uint32_t dash_error_radio_conflict = 1003;
inline constexpr std::uint32_t dash_error_bearer_unavailable = 1004;
inline constexpr std::uint32_t dash_error_quota_reached = 1005;
inline constexpr std::uint32_t dash_error_invalid_service = 1007;
inline constexpr std::uint32_t dash_error_session_ended = 1008;
inline constexpr std::uint32_t dash_error_startup_stall = 1010;
inline constexpr std::uint32_t dash_error_bearer_unavailable_at_start = 30009;

/// What drift monitoring compares a segment's arrival with (bc_dash_gateway_drift.cpp).
struct ast_data;

/// The DASH broadcast gateway: runs DASH streaming services for the apps of the device. It lists the services,
/// shares a started one among the apps that start it, makes its MPD serveable by the local DASH HTTP server, captures
/// its segments into the DASH file store, keeps the MPD's availability start time in step with the segments that
/// arrive, moves a service between broadcast and unicast, and tells the apps what became of their services.
///
/// Threads: app requests run on the caller's thread under `_mutex` (a listing only while it copies what the app asked
/// for: the service manager's list is copied, rewritten and filtered without it), but a start leaves the reading and
/// parsing of its MPD to the gateway's loop, which does them without `_mutex`, as it does for an MPD update: the app
/// hears of the start through its callback, as of every start. The DASH file store calls `isServiceExisting` and
/// `notify404ForUri` from the local HTTP server's threads; the 404 is posted to the gateway's loop. The last
/// deregistration ends the players' waits for fetches under `_mutex`, and then waits for the server's threads
/// without it, under `_serverMutex` alone, which a registration takes before `_mutex`. Every other report (service
/// manager, delivery manager, unicast answers, timer expiries) is posted to the gateway's loop and handled there under
/// `_mutex`. Lock order: `_serverMutex`, `_mutex`, then the service map's lock, which is held for one lookup,
/// insertion, removal or snapshot. The app callbacks are called with `_mutex` held; they must not call back into the
/// gateway.
class bc_dash_gateway : public bc_dash_gateway_interface,
                        public OZUComponent,
                        public UserServiceInterface,
                        public csw::base::timer_callback,
                        public dash_store_gateway_interface,
                        public std::enable_shared_from_this<bc_dash_gateway>
{
public:
    bc_dash_gateway(ozu_manager_component_interface* manager, csw::base::shared_ptr<csw::base::io_service> loop,
                    ComponentNotificationCallbackInterface* callback);
    /// Detaches from the DASH file store first, so that no HTTP thread calls in afterwards.
    ~bc_dash_gateway() override;

    /// The DASH file store; without one, `init` takes the component of the middleware manager.
    void set_ddf_file_store(csw::base::shared_ptr<ddf_file_store_interface> store) { _ddfFileStore = std::move(store); }

    // Component (bc_dash_gateway_component.cpp).
    void init() override;
    void start(const corruption_set& corruptions) override;
    void shutdown() override;
    /// Forgets every app and service, and tells nobody: the next life starts the local server at its first app.
    void reset() override;
    void getStartedServices(std::list<std::uint32_t>& serviceIds) override;
    /// The host of the local DASH HTTP server for the app: the provisioned name, else the address of the app's
    /// connection, else the one found last (maybe empty).
    std::string getDashServerHostId(const std::string& appInstanceId);
    bool isAppInstanceIdPresent(const std::string& appInstanceId) const;
    void removeAppInstance(const std::string& appInstanceId);
    /// The caller holds the service map's lock.
    csw::base::shared_ptr<dash_service_info> findService(std::int32_t serviceId) const;
    /// Looks the service up under the service map's lock.
    csw::base::shared_ptr<dash_service_info> lookupService(std::int32_t serviceId) const;
    dash_service_map& service_map() { return _service_map; }

    // What the service manager, the delivery manager and the DASH file store report; any thread. Each posts to the
    // gateway's loop (bc_dash_gateway_callbacks.cpp).
    void mpdUpdateNotification(mpd_update_enum kind);
    /// `named` null when the update may concern any service.
    void serviceListUpdateNotification(ServiceTypeEnum type, named_service_ids named = {});
    void stalledNotification(std::int32_t serviceId, bool stalled, std::uint32_t errorCode);
    void activationFailureNotification(std::int32_t serviceId, std::uint32_t reason);
    void sessionStartNotification(std::uint32_t serviceId);
    void sessionEndNotification(std::uint32_t serviceId);
    void captureCompleteNotification(capture_complete_params params);
    void monitorCompleteNotification(std::int32_t serviceId, const std::string& fdtUri, const element_info& element);
    void signalLevelNotification(const signal_level_map& levels);
    void httpGetResponseNotification(http_response response);
    /// The HTTP layer could not start the MPD request `messageId`: no answer will come for it.
    void httpGetRequestNotStartedNotification(std::uint32_t messageId);

    // Registration and listing (bc_dash_gateway_registration.cpp).
    bool registerDashService(const std::string& appInstanceId,
                             const csw::base::shared_ptr<bc_dash_callback_interface>& callback,
                             const std::string& version) override;
    bool isR12Supported(const std::string& appInstanceId) override;
    void getDashServices(const std::string& appInstanceId, csw::base::shared_ptr<ServiceListInfo>& services) override;
    void setOptInOptOut(const std::string& appInstanceId, const std::int32_t& option) override;
    bool setServiceClassFilter(const std::string& appInstanceId, const std::set<std::string>& classes) override;
    std::list<std::string> getAPPInstanceIDList_WhichAreSubscribed_ToGivenServiceID(std::int32_t serviceId) const;
    void associateAppWithService(const std::string& appInstanceId, std::int32_t serviceId);
    /// Tells the delivery manager that an app which opted in receives the service, once its captures run. Under
    /// `_mutex`.
    void optInToReportsOf(const dash_app_info& app, std::int32_t serviceId);
    void dissociateAppFromService(const std::string& appInstanceId, std::int32_t serviceId);
    bool isLastServiceOfApp(const std::string& appInstanceId, std::int32_t serviceId) const;
    bool isServiceInAppServiceList(const std::string& appInstanceId, std::int32_t serviceId) const;
    bool isServiceUnicastCapable(std::int32_t serviceId) const;
    void addAppToAppIdMap(const std::string& appInstanceId,
                          const csw::base::shared_ptr<bc_dash_callback_interface>& callback,
                          const std::string& version);
    /// Takes `_mutex` only to copy the app's filter.
    void filterServiceListForDash(const std::string& appInstanceId, ServiceListInfo& services) const;

    // Starting and stopping (bc_dash_gateway_start_stop.cpp).
    void startService(const std::string& appInstanceId, const std::int32_t& serviceId) override;
    void stopService(const std::string& appInstanceId, const std::int32_t& serviceId, const bool& cleanup) override;
    void deregisterDashService(const std::string& appInstanceId) override;
    bool isServiceExisting(std::uint32_t serviceId) override;
    void notify404ForUri(const std::string& uri, std::uint32_t serviceId) override;
    void servedCopyChanged(const std::string& uri, std::uint32_t serviceId) override;
    std::uint32_t getMaxSegmentDuration() override;
    csw::base::shared_ptr<mgmnt_interface> getFdm() override;
    /// The MPD's URL and stored file, and its release (0 Release 9, 1 Release 12); false when there is none.
    bool get_mpd(const std::string& appInstanceId, std::int32_t serviceId, std::string& url, std::string& location,
                 std::uint32_t& release);
    void startCapture(const csw::base::shared_ptr<dash_service_info>& service, std::int32_t serviceId,
                      std::uint32_t reportingFlag);
    bool addService(const csw::base::shared_ptr<dash_service_info>& service, std::int32_t serviceId);
    void incrementRefCount(std::int32_t serviceId);
    bool checkServiceAlreadyExists(const std::string& appInstanceId, std::int32_t serviceId);
    void stopServiceForApp(const std::string& appInstanceId, std::int32_t serviceId, bool cleanup);

    // Time-shift buffer (bc_dash_gateway_tsb.cpp).
    bool setupTsb(const csw::base::shared_ptr<dash_service_info>& service);
    std::uint32_t calculate_tsb_duration(const csw::base::shared_ptr<dash_service_info>& service);
    bool checkMemoryForTsb(const csw::base::shared_ptr<dash_service_info>& service, std::uint32_t depth);
    bool isMemoryAvailableForTsb(float needed);
    void applyTsbToMpd(const csw::base::shared_ptr<dash_service_info>& service, std::uint32_t depth);
    /// Sets `tsb_files` of the record: the segments that a player within the depth may still read, however many
    /// other files the service's session brings. One segment of each of the MPD's segment patterns every shortest
    /// segment duration, over the time that a stored segment stays (the time to live, the depth and a longest segment),
    /// with the margins of the memory estimate, and its initialization segments; never more than `most_tsb_files`,
    /// which is also the count when a pattern of the MPD has no segment duration or a timeline, as it then brings as
    /// many segments as its timeline gives. Walks the MPD's patterns once.
    void countTsbFiles(const csw::base::shared_ptr<dash_service_info>& service);
    /// The most files that a service's time-shift buffer holds, however the MPD sizes it: the segments of a long
    /// buffer that the store is built to hold, about nine hours of two-second segments of one stream.
    static constexpr std::uint32_t most_tsb_files = 16'384;

    // MPD update of a running service (bc_dash_gateway_mpd_update.cpp).
    void handle_service_update_for_mpd(mpd_update_enum reason);
    /// Takes `_mutex`, and leaves it while it parses the new MPD unless the caller holds it too.
    void handle_mpd_update_for_running_service(std::int32_t serviceId, std::uint32_t reason);

    // MPD preparation for local serving (bc_dash_gateway_mpd_preparation.cpp).
    /// How a starting service's preparation ended. One that fails before it stores an entry removes its copy of the
    /// MPD; one that fails after leaves its entries, the copy's among them, for the caller to release.
    enum class preparation
    {
        done,
        failed,
        failed_after_storing,
    };
    /// Takes `_mutex`, but not while it copies and parses the MPD: the caller holds no lock, and no one else may use
    /// the record meanwhile (it is in no map yet).
    preparation update_mpd_init_segments_tsb(std::int32_t serviceId,
                                             const csw::base::shared_ptr<dash_service_info>& service,
                                             const std::string& appInstanceId);
    std::string getMpdUrlPath(const std::string& mpdUrl) const;
    bool buildR12BroadcastUriPrefix(const std::string& port, const std::string& serviceId, const std::string& host,
                                    std::string& prefix) const;
    bool stripFileExtension(const std::string& path, std::string& stem) const;
    /// Adds to the store the init segments that the service's parsed MPD names, as the database holds them, or every
    /// one held if none is held under those names, and notes the database's count of their changes in the record.
    /// False when one named cannot be had. Of every one held, whether the MPD names none or none is held under its
    /// names, one that cannot be had now is left out, and the count is not noted then, so that the next refresh asks
    /// again; false only when none is handed then. The keys stored are added to `stored`, if given.
    bool addInitSegmentsToStore(dash_service_info& service, ddf_file_info& entry,
                                std::set<std::string>* stored = nullptr);
    /// The same for a running service, unless its MPD is `unchanged` and the database's init segments have not
    /// changed since they were last added.
    void refreshInitSegmentsInStore(const csw::base::shared_ptr<dash_service_info>& service, bool unchanged);
    /// Writes the service's MPD where players read it, through the store, which then checks it against that write.
    bool writeServedMpd(dash_service_info& service);
    /// Writes again, or takes again from the database, the copy of `uri` that the store found changed and dropped.
    void handleServedCopyChanged(const std::string& uri, std::uint32_t serviceId);
    /// Under `_mutex`: the served copy of `uri` written again, or asked of the database again. Returns whether a later
    /// making may store it: not once its service is gone, nor once the init segments that its MPD names were stored
    /// whole and it is none of them.
    bool remakeServedCopy(const std::string& uri, std::uint32_t serviceId);
    void writeMpdWithDelayedAvailability(const csw::base::shared_ptr<dash_service_info>& service);
    void writeMpdWithMinimumUpdatePeriod(const csw::base::shared_ptr<dash_service_info>& service,
                                         std::uint64_t seconds);

    // Drift monitoring and availability start time (bc_dash_gateway_drift.cpp).
    bool check_for_drift_and_update_ast(const capture_complete_params& params);
    void handleMonitorComplete(const monitor_complete_params& params);
    void perform_dsync_if_possible(const monitor_complete_params& params);
    bool processMatchedUrlList(const std::list<url_info>& matched, const csw::base::shared_ptr<ast_data>& data,
                               std::uint32_t seconds, std::uint32_t nanoseconds);
    csw::base::time_spec calculate_ast_from_ast_data(const csw::base::shared_ptr<ast_data>& data,
                                                     csw::base::time_spec time);
    csw::base::time_spec adjusted_time_msec(std::uint32_t seconds);
    csw::base::time_spec calculateTimeDifference(csw::base::time_spec a, csw::base::time_spec b, bool& aIsLater);
    void schedule_startup_timer(std::uint64_t milliseconds, std::uint64_t serviceId);
    void postHandleTimerEvent(std::uint64_t timerId);
    void checkAndSendStreamingMethodUpdate(int unused);
    bool get_segment_index(std::string uri, std::uint32_t& number,
                           const csw::base::shared_ptr<dash_service_info>& service);
    std::uint32_t get_segment_index(std::string uri, const csw::base::shared_ptr<dash_service_info>& service);

    // Capture, stall and error events (bc_dash_gateway_notices.cpp).
    void handleCaptureComplete(const capture_complete_params& params);
    void handleActivationFailure(const activation_failure_params& params);
    void handleStalledNotification(const stalled_notification_params& params);
    void handleSessionEnd(std::uint32_t serviceId);
    /// Called at once on the service manager's thread.
    void handleBroadcastCoverage(std::uint32_t state);
    void sendServiceStartedToApp(const std::string& appInstanceId, std::int32_t serviceId, std::uint32_t status);
    void sendServiceStarted(std::int32_t serviceId, std::uint32_t status);
    void sendServiceStoppedToApp(const std::string& appInstanceId, std::int32_t serviceId);
    void sendMpdUpdated(std::int32_t serviceId);
    void sendStreamingMethodUpdate(std::int32_t serviceId, std::uint32_t castingType);
    void sendServiceStalledUpdate(std::int32_t serviceId, std::uint32_t errorCode, const std::string& errorText);
    void sendServiceError(std::int32_t serviceId);
    void send_dash_signal_level(std::int32_t serviceId, std::int32_t level);
    void stopServiceForAllApps(std::int32_t serviceId, bool cleanup);
    /// Hands the service's own copies of its MPD and SAND files to the store as ordinary entries, which its cleanups
    /// remove once no player holds them open.
    void releaseServedFiles(const dash_service_info& service, std::uint32_t serviceId);
    /// The same for one of them, at `location` under `uri`; `label` names it in the log.
    void releaseServedFile(const dash_service_info& service, std::uint32_t serviceId, const std::string& location,
                           const std::string& uri, const char* label);

    // Unicast MPD updates and broadcast/unicast switching (bc_dash_gateway_unicast.cpp).
    /// Timer manager's loop: hands the expiry to the gateway's loop.
    void handle_timer_event(csw::base::timer_id id) override;
    void handleTimerExpiry(std::uint64_t timerId);
    void postHandleMinUpdatePeriod(std::uint64_t serviceId);
    void handle_MPD_unicast_get_request(std::int32_t serviceId, const std::string& mpdUrl);
    void handleHttpGetResponse(const http_response& response);
    /// Forgets the request, which no answer will end; the next update period asks again.
    void handleHttpGetRequestNotStarted(std::uint64_t messageId);
    /// Schedules the service's MPD update timer for its update period, at least a second, and records its id, in
    /// place of one still pending: a service has one MPD timer at a time. Under `_mutex`.
    bool armMpdUpdateTimer(dash_service_info& service);
    /// Stops the service's MPD update timer; one that has fired is forgotten, so that its waiting expiry fetches
    /// nothing. Under `_mutex`.
    void stopMpdUpdateTimer(const csw::base::shared_ptr<dash_service_info>& service);
    void rescheduleUnicastMpdTimer(const csw::base::shared_ptr<dash_service_info>& service);
    void handleSessionStart(std::uint32_t serviceId);
    /// Looks again at the running services that `named` holds, or at all of them when it is null.
    void handleServiceListUpdate(ServiceTypeEnum type, const named_service_ids& named);
    void updateBasePatterns(const csw::base::shared_ptr<dash_service_info>& service);

    // For tests.
    const std::map<std::string, dash_app_info>& apps() const { return _app_id_map; }
    const std::map<std::uint64_t, std::uint64_t>& timer_ids() const { return _timerIdMap; }
    const std::map<std::uint64_t, std::uint64_t>& mpd_request_ids() const { return _mpdRequestIdMap; }

private:
    /// Withdraws the listener from the service manager, if it is there.
    void withdrawListener();
    /// The UTC time file of the store, served under the service's URI (start, MPD preparation and update), and its
    /// log line at `level`.
    void addUtcTimeEntry(std::int32_t serviceId, std::int32_t level = csw::logging::level::debug);
    /// Unschedules the service's timers and forgets their ids. Under `_mutex`.
    void forgetTimersOf(dash_service_info& service);
    /// Forgets the MPD requests still out for `serviceId`, but the one of message id `kept` (0, never drawn, keeps
    /// none): their answers, when they come, are dropped.
    void forgetMpdRequestsOf(std::int32_t serviceId, std::uint64_t kept = 0);
    /// The UTC time file that the DASH file store writes.
    std::string utcTimeFileLocation() const;
    /// A store entry that outlives every segment lifetime: it arrives 9999999 s from now.
    ddf_file_info lastingEntry(const std::string& location, bool isMpd) const;
    /// The kept and checked entry of the MPD that the service's players read.
    ddf_file_info servedMpdEntry(const dash_service_info& service) const;
    /// A segment duration in whole seconds, a positive one below 1 s counting as 1 s.
    static std::uint32_t whole_seconds(double duration);
    void handle404(const std::string& uri, std::uint32_t serviceId);
    /// The start-up stall check of a service that starts over broadcast.
    void armStartupStallCheck(const dash_service_info& service);
    /// Inserts the new record and, when it was not there, starts its captures for the app.
    void admitService(const std::string& appInstanceId, const csw::base::shared_ptr<dash_service_info>& service);
    /// The loop's part of a start: prepares the MPD, then admits the service for the apps that still wait for it, or
    /// tells them that it failed.
    void prepareStartingService(std::int32_t serviceId);
    /// Admits a prepared service for the first of `apps`, and shares it with the others. Under `_mutex`.
    void finishStart(const std::list<std::string>& apps, const csw::base::shared_ptr<dash_service_info>& service);
    /// Takes the app off the start of a service that is being prepared, and tells it the service stopped. False when
    /// it was not waiting for one. Under `_mutex`.
    bool leavePendingStart(const std::string& appInstanceId, std::int32_t serviceId);
    /// Whether `service` is the start of `serviceId` being prepared, and an app still waits for it; when none does,
    /// its preparation is marked as given up. Under `_mutex`.
    bool startStillWaited(std::int32_t serviceId, const csw::base::shared_ptr<dash_service_info>& service);

    /// A service whose MPD the loop is preparing, and the apps that wait for it, in the order of their starts.
    struct pending_start
    {
        csw::base::shared_ptr<dash_service_info> service;
        std::list<std::string> apps;
        /// The preparation stored nothing, as no app waited any more: an app that starts the service before it ends
        /// has it prepared again.
        bool given_up = false;
    };

    std::atomic<std::int32_t> _segmentDuration{0}; ///< read by the local HTTP server's threads
    csw::logging::logger_iface* const _logger;
    csw::base::shared_ptr<fdm_callback_handler> _fdmCallbackHandler;
    csw::base::shared_ptr<fdm_factory> _fdmFactory;
    const csw::base::shared_ptr<csw::base::io_service> _ioService;
    csw::base::shared_ptr<ddf_file_store_interface> _ddfFileStore;
    csw::base::shared_ptr<http_client_manager_interface> _httpClient;
    csw::base::shared_ptr<bc_dash_gateway_ServiceManagerListener> _serviceManagerListener;
    csw::base::shared_ptr<CoordinatedTimeServiceInterface> _coordinatedTimeService;
    OzuParamsManagerInterface* _paramsManager = nullptr;
    ozu_manager_component_interface* const _manager;
    csw::base::shared_ptr<sd_manager_interface> _sdManager;
    csw::base::shared_ptr<sd_serviceDescription_database_interface> _sdDatabase;
    /// Set by `init` and emptied by `reset` under `_mutex`, on the manager's loop; read under `_mutex` elsewhere.
    csw::base::shared_ptr<ServiceManagerInterface> _serviceManager;
    std::uint32_t _listenerHandle = 0;
    bool _listenerRegistered = false; ///< whether `_listenerHandle` names a listener at `_serviceManager`
    std::uint32_t _httpxsdateState = 0;
    csw::base::shared_ptr<ozu_ucbc_unicast_fileDownload_interface> _theUnicastFileDownloadInterfaceSharedPointer;
    std::uint32_t _mpdRequestMsgId = 0;
    csw::base::shared_ptr<HttpClientCallbackImplMPDUpdate> _mpdUpdateHttpCallback;
    mutable csw::base::mutex _mutex;
    /// Serialises the local server's start at the first registration with its stop at the last deregistration.
    csw::base::mutex _serverMutex;
    std::uint32_t _storageMountType = 3;
    std::map<std::string, dash_app_info> _app_id_map;
    fdc::flute::line_budget _refused_lines; ///< under `_mutex`: a flood of registrations at the bound
    /// A streaming-method check waits on the loop: a listing posts none beside it, since the one that waits runs after
    /// the listing all the same.
    std::atomic<bool> _method_check_posted{false};
    std::string _dashStreamingPort;
    std::uint64_t _timerId = 0;
    csw::base::timer _timer;
    std::map<std::uint64_t, std::uint64_t> _timerIdMap; ///< pending timer id to service id
    std::string _dashServerHostId;
    std::map<std::uint64_t, std::uint64_t> _mpdRequestIdMap; ///< unicast MPD request awaiting its answer, to service id
    std::minstd_rand _random{20};                            ///< suffixes of temporary MPD files
    csw::base::shared_ptr<mgmnt_interface> _fdm;             ///< the one delivery manager of every DASH service
    mutable csw::base::mutex _fdmMutex;                      ///< a leaf: guards `_fdm`, which the store's threads read
    dash_service_map _service_map;
    std::map<std::int32_t, pending_start> _pending_starts; ///< not in `_service_map` yet; they count for the quota
    csw::base::inbox<bc_dash_gateway> _inbox;              // last, so that it closes first
};

} // namespace ozu
