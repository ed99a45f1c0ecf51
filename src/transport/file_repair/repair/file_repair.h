#pragma once

#include "control/platform_services/interface/http_client_manager_interface.h"
#include "control/service_discovery/interface/sd_manager_interface.h"
#include "control/service_discovery/interface/sd_serviceDescription_database_interface.h"
#include "foundation/common/csw/inbox.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/mutex.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/csw/timer.h"
#include "foundation/common/utils/change_log.h"
#include "foundation/component/component_communication_interface.h"
#include "foundation/component/ozu_component.h"
#include "transport/file_repair/interface/file_repair_interface.h"
#include "transport/file_repair/repair/file_repair_records.h"
#include "transport/file_repair/repair/repair_files.h"

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ozu {

class CoordinatedTimeServiceInterface;
class FileRepair;
class OzuParamsManagerInterface;
class ozu_manager_component_interface;

/// Takes the HTTP client's answers for file repair and posts them onto its loop. It may outlive the component.
///
/// Every answer's body is a file, which it keeps a note of until the loop has taken the answer: `close`, once the
/// loop has stopped, deletes the bodies that the loop never took, and after it each answer's body is deleted as it
/// comes, with one line.
class HttpClientCallbackImpl final : public http_client_callback_interface
{
public:
    using response_sink = std::function<void(const ArgumentsHTTPGetResponse&)>;
    using not_initiated_sink = std::function<void(std::int32_t)>;

    HttpClientCallbackImpl(response_sink onResponse, not_initiated_sink onNotInitiated);

    void http_get_response(const http_response& response, std::uint32_t status) override;
    void http_getrequest_notInitiated(std::uint32_t messageId, std::uint32_t status) override;

    /// On the loop: the answer with this body has been taken, and its handler deletes or keeps the file.
    void taken(const std::string& responseFile);
    /// After the loop has stopped: deletes the bodies of the answers that it never took, and drops later answers.
    void close();

private:
    const csw::logging::logger_iface* const _logger;
    const response_sink _onResponse;
    const not_initiated_sink _onNotInitiated;
    csw::base::mutex _mutex;
    bool _closed = false;                  ///< under `_mutex`
    std::multiset<std::string> _inTransit; ///< under `_mutex`: bodies of answers posted and not yet taken
};

/// Hears service discovery's changes of ADPs and SDPs and posts them onto file repair's loop. It may outlive the
/// component: what arrives then is dropped.
class FileRepairAdpMonitorImpl final : public csw::patterns::Observer<sd_notice>
{
public:
    /// Given the services that the update names, or null when it may have changed any: shared, not copied.
    using services_sink = std::function<void(std::shared_ptr<const sd_notice::service_set>)>;

    FileRepairAdpMonitorImpl(services_sink onAdpUpdate, services_sink onSdpUpdate);

    /// Runs on service discovery's loop, under its subject's lock: it only posts.
    void update(const sd_notice& value) override;

private:
    const csw::logging::logger_iface* const _logger;
    const services_sink _onAdpUpdate;
    const services_sink _onSdpUpdate;
};

/// Completes over HTTP the files that broadcast delivery left incomplete: by the missing symbols, the missing byte
/// ranges or the entire file, after a randomised back-off that the service's ADP sets.
///
/// Everything runs on the component's loop. `requestFileRepair`, `cancelFileRepair` and the timer's callback run on
/// their callers' threads and only post. The middleware manager calls `getNextScheduledEvent` and
/// `getServicesListWithPendingActivity` on its own loop; they read copies kept under `_directReadersMutex`, which
/// the loop takes only to change `_mapRepairIdReformedMessage` and `_mapBackoffTime`, through the bookkeeping below.
class FileRepair : public csw::base::timer_callback,
                   public FileRepairInterface,
                   public OZUComponent,
                   public OzuComponentCommunicationInterface
{
public:
    /// `manager` and `callback` are not owned; they outlive the component.
    FileRepair(ozu_manager_component_interface* manager, csw::base::shared_ptr<csw::base::io_service> loop,
               ComponentNotificationCallbackInterface* callback);
    ~FileRepair() override;

    // The lifecycle (file_repair.cpp).

    /// Takes the clock, the parameters and the SD manager, and reports INITIALIZED (value 9) even without them.
    void init() override;
    /// Takes the ADPs and SDPs, registers for their changes, loads the waiting deadlines, reports STARTED and runs
    /// the first idle check. A damaged persistence file leaves no deadline.
    void start(const corruption_set& corruptions) override;
    /// After the loop has stopped: withdraws the registration with service discovery and reports SHUT.
    void shutdown() override;
    /// Drops the service pointers; a later `init` and `start` take them again.
    void reset() override;

    /// The earliest back-off deadline not yet passed, or 0. Any thread.
    void getNextScheduledEvent(NextScheduledEvent& event) override;
    /// Adds the services of the repairs that still have a record. Any thread.
    void getServicesListWithPendingActivity(std::list<std::uint32_t>& services) override;
    /// A look-up for each service asked. Any thread.
    std::vector<std::uint32_t> servicesWithPendingActivityAmong(const std::vector<std::uint32_t>& services) override;
    /// Told on the loop, as the last repair of a service is done or cancelled: a look-up of its count.
    void setPendingActivityEndedListener(const pending_activity_ended& listener) override;

    // The delivery client's entry points; they only post (file_repair.cpp).

    void requestFileRepair(const ArgumentsRequestFileRepair& arguments) override;
    void cancelFileRepair(const std::string& fileUri, std::int64_t elementId) override;

    /// Runs on the timer manager's loop and posts the expiry.
    void handle_timer_event(csw::base::timer_id id) override;

    /// What the next start reads of the stored deadlines: the table with its log of changes replayed over it, each
    /// file read once. Logs one ERROR line for what it drops. `unreadable`, when given, tells whether the table could
    /// not be read for a passing cause (an I/O error, no memory), which gives none, with a line of its own.
    std::map<std::int64_t, std::uint64_t> readStoredDeadlines(bool* unreadable = nullptr) const;
    /// The whole writes of the stored deadlines tried since construction, for tests.
    std::size_t deadlineWholeWrites() const { return _deadlineWholeWrites; }
    /// Restarts the generator of every random draw: the back-off, the repair server and the retries' servers.
    void seedRandom(std::uint32_t seed);

protected:
    // Reached through the object, so that tests can watch them.

    /// Sends a request again to a repair server that it has not used, or fails the repair once the retry passes are
    /// spent (file_repair_retries.cpp).
    virtual void performHTTPRetries(const std::uint64_t& repairId, const std::uint64_t& requestId);
    /// The HTTP client could not start a GET (file_repair_http_callback.cpp).
    virtual void handleUnicastRequestNotInitiated(const std::int32_t& msgId);

private:
    using adp_map = std::map<std::uint32_t, csw::base::shared_ptr<sd_adp>>;
    using sdp_map = std::map<std::uint32_t, csw::base::shared_ptr<sd_sdp>>;
    using message_pair = std::pair<std::uint64_t, std::uint64_t>; ///< (repair id, request id)

    /// What a back-off timer waits for: the repair, and the service whose procedure set its back-off.
    struct backoff_timer
    {
        std::uint64_t repairId = 0;
        std::uint32_t serviceId = 0;
    };

    /// Maps keyed by repair id take its low 32 bits, signed.
    static std::int32_t repairKey(std::uint64_t repairId) { return static_cast<std::int32_t>(repairId); }

    // The frame (file_repair.cpp).

    void handleTimerEvent(csw::base::timer_id id);
    void handleCancelRequest(const std::string& fileUri, std::int64_t elementId);
    /// Reports idle unless one of the deadlines has been reached: a look at the earliest. Stores the deadlines whole
    /// only when their last whole write failed.
    void checkAndRaiseIdleNotification();
    /// Once unclaimed sessions are gone after a start: forgets the deadlines that no repair waits for.
    void dropUnclaimedDeadlines();
    std::uint64_t nowSeconds() const;
    std::uint32_t drawRandom();
    /// False, and nothing scheduled, without a timer manager.
    bool scheduleTimer(std::uint64_t seconds, csw::base::timer_id& id);

    // Bookkeeping (file_repair.cpp): the only writers of the two maps that the manager reads. A deadline reaches
    // the persisted file as soon as it is set or erased, as one record appended to the table's log of changes.

    void storeReformedMessage(const std::uint64_t& repairId, const FileRepairReformedMessage& record);
    void eraseReformedMessage(const std::uint64_t& repairId);
    /// Under `_directReadersMutex`. Gives the service whose last pending repair that was, if it was one.
    std::optional<std::uint32_t> forgetPendingService(std::int32_t key);
    /// Tells the listener, outside `_directReadersMutex`, that `service` has no repair pending any more.
    void tellPendingActivityEnded(std::optional<std::uint32_t> service);
    /// `store` false only while the stored table is read back.
    void setBackoffDeadline(std::int64_t elementId, std::uint64_t deadline, bool store = true);
    void eraseBackoffDeadline(std::int64_t elementId);
    /// Whether a repair, waiting or under way, stands for the element: a look-up.
    bool isElementClaimed(std::int64_t elementId) const;
    void forgetRepairOfElement(std::int64_t elementId, std::int32_t key);
    /// The back-off timers, by timer, by repair and by service: each a look-up.
    void addBackoffTimer(csw::base::timer_id id, std::uint64_t repairId, std::uint32_t serviceId);
    void eraseBackoffTimer(csw::base::timer_id id);
    /// Calls off the repair's back-off timers, and forgets them.
    void unscheduleBackoffTimers(std::uint64_t repairId);
    /// The retry timers and the message ids of the GETs, by their own key and by repair: each a look-up.
    void addRetryTimer(csw::base::timer_id id, std::uint64_t repairId, std::uint64_t requestId);
    void eraseRetryTimer(csw::base::timer_id id);
    void addRequestMessage(std::uint64_t msgId, std::uint64_t repairId, std::uint64_t requestId);
    /// Calls off the repair's retry timers and forgets the message ids of its GETs, so that their answers find
    /// nothing: what the repair has, not every repair's.
    void forgetRequestsInFlight(std::uint64_t repairId);
    /// The record of a repair, or null; never inserts.
    FileRepairReformedMessage* findReformedMessage(const std::uint64_t& repairId);
    /// The request of a repair, or null.
    FileRepairRequestRecord* findRequest(const std::uint64_t& repairId, const std::uint64_t& requestId);
    /// The repair's own descriptors of an application's files; both -1 when it holds none.
    const repair_files::held_descriptors& heldDescriptors(const std::uint64_t& repairId) const;

    // Persistence of the deadlines (file_repair_persistence.cpp).

    /// Stores one deadline set, or erased (`deadline` empty): a record appended to the log of changes, or the whole
    /// table once the log has outgrown what the whole table of every deadline held takes (or least_log_bytes while it
    /// is smaller), at any count of deadlines.
    void storeDeadlineChange(std::int64_t elementId, std::optional<std::uint64_t> deadline);
    /// Stores the whole table, and begins its log of changes anew: a walk of every deadline.
    void packPersistenceData();
    /// At a start: restores the stored deadlines, and stores them whole again. A table that cannot be read for a
    /// passing cause is kept with its log, and neither is written in this start, so that the next one restores it.
    /// While the whole write fails, a log that read whole takes the changes after its records.
    void load_data_from_persistence_file();
    /// `readStoredDeadlines` with `log` as the reader of the log; `whole`, when given, the bytes of the table when it
    /// and every record of its log read, else 0.
    std::map<std::int64_t, std::uint64_t> readStoredDeadlines(change_log& log, bool* unreadable,
                                                              std::uint64_t* whole) const;

    // Back-off (file_repair_backoff.cpp).

    bool getTimeParametersFromADP(std::uint32_t serviceId, std::uint64_t& offsetTime, std::uint64_t& randomTimePeriod);
    bool createBackoffTime(std::uint32_t serviceId, std::uint64_t& offsetTime, std::uint64_t& randomTimePeriod,
                           std::uint64_t& backoffTime);

    // Repair servers (file_repair_servers.cpp).

    /// Fills `destination` with copies of the ADPs, each keeping only the repair servers that match the template.
    void validateAdpServiceUris(const sd_serviceDescription_database_interface::fragment_map<sd_adp>& adps,
                                adp_map& destination);
    bool getRandomServiceUri(const std::uint64_t& repairId, std::string& uri);

    // The services' sessions (file_repair_sd_updates.cpp).

    /// Keeps the SDPs, each listed by its session's TSI too; a service that is kept already keeps its own.
    void keepSdps(const sd_serviceDescription_database_interface::fragment_map<sd_sdp>& sdps);
    void forgetSdp(std::uint32_t serviceId);
    void forgetSdps();
    /// `longest` grows to the longest usable URL.
    bool getRandomByteRangeUri(const std::uint64_t& repairId, std::string& url, std::uint64_t& longest);
    void removeExpiredByteRangeUrls(const std::uint64_t& repairId, std::uint64_t& longest);

    // Service description updates (file_repair_sd_updates.cpp).

    /// Reads again the SDPs of the `named` services, or of all when it is null.
    void handleSdpUpdates(const std::shared_ptr<const sd_notice::service_set>& named);
    /// Reads again the ADPs of the `named` services, or of all when it is null, and moves the back-off of each waiting
    /// repair of those services whose ADP times changed: a walk of the back-off timers of the named services, or of
    /// all.
    void handleAdpUpdate(const std::shared_ptr<const sd_notice::service_set>& named);

    // Intake (file_repair_intake.cpp).

    void handleFileRepairRequest(const ArgumentsRequestFileRepair& arguments);
    void scheduleBackoffTimer(const std::uint64_t& repairId, const std::uint64_t& seconds);

    // The method decision (file_repair_decision.cpp).

    /// False with the failure reason 8, 7 or 16.
    bool reformFileRepairRequestMessage(const csw::base::shared_ptr<FileRepairRequestMessage>& request,
                                        FileRepairReformedMessage& record, std::uint32_t& reason);

    // The start at the offset time (file_repair_start.cpp).

    void handleOffsetTimer(const std::uint64_t& repairId);
    /// The symbol-based fall-back of a byte-range repair.
    void startSymbolBasedRepair(const std::uint64_t& repairId);
    /// The checks that both starts make; false once the repair has been answered or is gone.
    bool checkRepairCanStart(const std::uint64_t& repairId, bool announceActivity);
    void sendSymbolBasedRequests(const std::uint64_t& repairId, bool checkWindow);

    // Symbol-based and entire-file requests (file_repair_symbol_requests.cpp).

    bool createSymbolBasedRepairQueries(const std::uint64_t& repairId, std::uint32_t budget,
                                        std::vector<std::string>& queries);
    bool constructSymbolBasedRequestUrls(const std::uint64_t& repairId, std::vector<std::string>& urls);
    bool createRepairServiceQuery(const std::uint64_t& repairId, std::string& query);

    // Byte-range requests (file_repair_byte_range_requests.cpp).

    /// True when at least one location list is not empty.
    bool createAlternateLocationLists(const csw::base::shared_ptr<FileRepairRequestMessage>& request,
                                      FileRepairReformedMessage& record);
    bool createByteRangeUrlInfos(const fdc::se::alternate_location& location, const std::vector<std::string>& baseUrls,
                                 std::vector<byteRangeUrlInfo>& infos);
    bool constructByteRangeRequests(const std::uint64_t& repairId);
    bool createByteRangeRequestHeaders(const std::uint64_t& repairId, std::uint32_t budget,
                                       std::list<repair_header_map>& headerSets);
    std::vector<std::string> createByteRangeValues(const std::uint64_t& repairId, std::uint64_t& budget);
    void performHTTPRequestForByteRange(const std::uint64_t& repairId);
    void handleBRHTTPRetries(const std::uint64_t& repairId, const std::string& responseFile);

    // Posting (file_repair_posting.cpp).

    /// The start form: one new request per URL.
    bool postHTTPGetRequest(const std::uint64_t& repairId, const std::vector<std::string>& urls);
    /// The byte-range form: one new request.
    bool postHTTPGetRequest(const std::uint64_t& repairId, const std::string& url, const repair_header_map& headers);
    /// The resend form: the same request, under a new message id.
    bool postHTTPGetRequest(const std::uint64_t& repairId, const std::uint64_t& requestId, const std::string& url,
                            const repair_header_map& headers);
    /// A new request of the repair, which must exist, with the next request id; logs only its failures.
    bool postNewRequest(const std::uint64_t& repairId, const std::string& url, const repair_header_map& headers);
    /// The steps of every form: a message id for the request, the record brought up to date, the GET posted. The
    /// repair must exist. Logs only its failures, so that each form writes its own lines.
    bool placeHTTPGetRequest(const std::uint64_t& repairId, const std::uint64_t& requestId, const std::string& url,
                             const repair_header_map& headers);
    void sendHTTPGetRequest(const ArgumentsHTTPGetRequest& request);
    /// The most that an answer to a request of the repair with `headers` may hold, by what it asks for: its ranges or
    /// the whole file, its symbols, or the entire file encoded.
    std::uint64_t answerBound(const std::uint64_t& repairId, const FileRepairReformedMessage& record,
                              const repair_header_map& headers) const;
    /// The most that an answer to a symbol request may hold: every symbol that the repair asks for.
    static std::uint64_t symbolAnswerBound(const FileRepairReformedMessage& record);

    // Answers (file_repair_dispatch.cpp, file_repair_error_responses.cpp).

    void handleHTTPGetResponse(const ArgumentsHTTPGetResponse& response);
    void handleRedirectResponse(const std::vector<std::string>& headerNames,
                                const std::vector<std::string>& headerValues, const std::uint64_t& repairId,
                                const std::uint64_t& requestId);
    void handleBRRedirectResponse(const std::string& responseFile, const std::vector<std::string>& headerNames,
                                  const std::vector<std::string>& headerValues, const std::uint64_t& repairId,
                                  const std::uint64_t& requestId);
    void handleBadRequestResponse(const std::string& responseFile, const std::uint64_t& repairId,
                                  const std::uint64_t& requestId);
    void handleNotImplementedResponse(const std::vector<std::string>& headerNames,
                                      const std::vector<std::string>& headerValues, const std::uint64_t& repairId,
                                      const std::uint64_t& requestId);
    void handleUnauthorizedResponse(const std::uint64_t& repairId, const std::uint64_t& requestId);
    void handleRequestTimeoutResponse(const std::uint64_t& repairId, const std::uint64_t& requestId);
    void handleServiceUnavailableResponse(const std::uint64_t& repairId, const std::uint64_t& requestId);
    void handleDefaultResponse(const std::uint64_t& repairId, const std::uint64_t& requestId);
    /// Sends the request again to `url` within the repair window, else fails the repair with reason 2.
    void resendWithinWindow(const std::uint64_t& repairId, const std::uint64_t& requestId, const std::string& url);
    /// Turns a repair of one request into an entire-file repair (400 with 0003-0006, 501 from MBMS/6).
    void switchToEntireFile(const std::uint64_t& repairId, const std::uint64_t& requestId, bool notImplemented);
    /// Sends the request to a repair server that it has not used (400 with 0001 or 0002).
    void switchServer(const std::uint64_t& repairId, const std::uint64_t& requestId);

    // Bodies (file_repair_symbol_responses.cpp, file_repair_entire_file.cpp, file_repair_byte_range_responses.cpp).

    void process200Response(const std::string& responseFile, const std::vector<std::string>& headerNames,
                            const std::vector<std::string>& headerValues, const std::uint64_t& repairId,
                            const std::uint64_t& requestId);
    bool isSymbolRequested(std::uint32_t sbn, std::uint32_t esi, const std::uint64_t& repairId);
    void addSymbolsWithDelay(const std::uint64_t& repairId, const std::uint64_t& requestId,
                             std::vector<FileRepairSymbol> symbols, std::uint64_t batchSize);
    /// A byte-range request answered with the whole file.
    void handleEntireFileResponse(const std::string& responseFile, const std::vector<std::string>& headerNames,
                                  const std::vector<std::string>& headerValues, const std::uint64_t& repairId,
                                  const std::uint64_t& requestId);
    void processByteRange206Response(const std::string& responseFile, const std::vector<std::string>& headerNames,
                                     const std::vector<std::string>& headerValues, const std::uint64_t& repairId,
                                     const std::uint64_t& requestId);
    void addByteRangeSymbols(const std::uint64_t& repairId, const std::uint64_t& requestId,
                             const std::vector<MissingByteRangeInfo>& runs);

    // Completion (file_repair_completion.cpp).

    void markResponseReceived(const std::uint64_t& repairId, const std::uint64_t& requestId);
    void sendFileRepairSuccessResponse(const std::uint64_t& repairId, FileRepairResponseMessage& response);
    /// Answers the delivery client and removes the repair: later answers and timers find nothing.
    void sendFileRepairFailureResponse(std::uint64_t repairId, std::uint32_t reason);
    /// Where the lender has taken back the pair that the repair works on, ends the repair as cancelled with one line,
    /// and true: a repair has no pair to ask for or to write into any more.
    bool endIfPairTakenBack(std::uint64_t repairId);
    /// What the lender's take-back of the pair posts: the repair ends at once, whatever it waits for.
    void endAtTakeBack(std::uint64_t repairId);
    /// Removes every record of the repair, and its element's deadline unless another repair of the element has
    /// one, then runs the idle check.
    void removeRepair(const std::uint64_t& repairId);
    /// Empty when the database knows no such service.
    void getServiceIdString(std::uint32_t serviceId, std::string& text);
    bool isRequestMessagePresent(const std::uint64_t& repairId);
    bool isReformedMessagePresent(const std::uint64_t& repairId);
    void dropUsedByteRangeLocation(const std::uint64_t& repairId);
    void deleteHTTPResponseFile(const std::string& path);

    std::uint64_t _lastRepairId = 0;
    std::uint64_t _httpMsgId = 0;
    csw::base::shared_ptr<sd_manager_interface> _sdManager;
    csw::base::shared_ptr<sd_serviceDescription_database_interface> _sdDatabase;
    ozu_manager_component_interface* const _ozuManager;
    const csw::base::shared_ptr<csw::base::io_service> _ioService;
    const csw::logging::logger_iface* const _logger;
    csw::base::shared_ptr<http_client_manager_interface> _httpClientService;
    csw::base::shared_ptr<HttpClientCallbackImpl> _httpClientCallback;
    csw::base::shared_ptr<FileRepairAdpMonitorImpl> _adpMonitor;
    std::uint32_t _adpMonitorHandle = 0;
    const OzuParamsManagerInterface* _paramsManager = nullptr;
    csw::base::shared_ptr<CoordinatedTimeServiceInterface> _coordinatedTimeService;
    adp_map _serviceToAdpMap;
    sdp_map _serviceToSdpMap;
    /// The services of `_serviceToSdpMap` by their session's TSI, in ascending service ids for each: a request looks
    /// among those of its file's TSI alone, however many services are held.
    std::set<std::pair<std::uint64_t, std::uint32_t>> _servicesByTsi;
    std::map<csw::base::timer_id, backoff_timer> _mapTimerIdRepairId;        ///< back-off timers
    std::multimap<std::int32_t, csw::base::timer_id> _backoffTimersOfRepair; ///< the same, by repair key
    /// The same, by service, so that an ADP update that names its services reaches their repairs alone.
    std::set<std::pair<std::uint32_t, csw::base::timer_id>> _backoffTimersOfService;
    std::map<csw::base::timer_id, message_pair> _mapTimerIdRepairIdRequestId; ///< retry timers
    std::multimap<std::int32_t, csw::base::timer_id> _retryTimersOfRepair;    ///< the same, by repair key
    std::set<csw::base::timer_id> _idleCheckTimerIds;
    csw::base::timer_id _unclaimedDeadlinesTimerId = 0;
    std::map<std::int32_t, csw::base::shared_ptr<FileRepairCallbackIntf>> _mapRepairIdCallback;
    std::map<std::int32_t, csw::base::shared_ptr<FileRepairRequestMessage>> _mapRepairIdRequestMessage;
    std::map<std::int32_t, FileRepairReformedMessage> _mapRepairIdReformedMessage;
    /// The keys of `_mapRepairIdReformedMessage` by element handle; an element without repairs has no entry.
    std::map<std::int64_t, std::set<std::int32_t>> _repairsOfElement;
    /// Of the repairs of files on an application's descriptors, from the request until the repair ends.
    std::map<std::int32_t, repair_files::held_descriptors> _mapRepairIdDescriptors;
    std::map<std::uint64_t, message_pair> _mapHttpMsgIdRepairIdRequestId; ///< the GETs of the repairs under way
    std::multimap<std::int32_t, std::uint64_t> _messagesOfRepair;         ///< the same, by repair key
    std::map<std::int64_t, std::uint64_t> _mapBackoffTime; ///< element handle to deadline, seconds; persisted
    std::size_t _unstoredDeadlines = 0;  ///< left out by the last write, to log the first write that leaves any out
    change_log _deadlinesLog{_logger};   ///< the changes to the stored deadlines since their last whole write
    std::uint64_t _storedTableBytes = 0; ///< of the last whole write that began a log; 0 stores each change whole
    bool _deadlinesUnstored = false;     ///< the last whole write failed
    /// While the whole writes fail, a change or an idle check tries one only now and then: each costs the table.
    csw::base::whole_write_pacing _deadlinesPacing;
    std::size_t _deadlineWholeWrites = 0; ///< tried, for tests
    bool _deadlinesUnread = false; ///< the stored deadlines could not be read at this start, and stay as they were
    std::minstd_rand _random;

    mutable csw::base::mutex _directReadersMutex;
    std::map<std::int32_t, std::uint32_t> _pendingServices; ///< repair key to service, for the counts below
    /// `_pendingServices` counted by service: the manager's list of the services that have repairs waiting.
    std::map<std::uint32_t, std::size_t> _pendingRepairsOfService;
    pending_activity_ended _pendingActivityEnded; ///< under `_directReadersMutex`; kept across starts
    /// `_mapBackoffTime` by deadline then element, for the manager and the idle check.
    std::set<std::pair<std::uint64_t, std::int64_t>> _deadlines;

    csw::base::inbox<FileRepair> _inbox; ///< closed first by the destructor
    csw::base::timer _timer;             ///< destroyed first, so that no expiry reaches a closed inbox
};

} // namespace ozu
