/*
 * Runs the frame of file repair: its lifecycle, the hand-over of foreign threads' calls to the
 * component's loop, the dispatch of timers and cancellations, and the bookkeeping that the repair
 * steps rely on. A request, cancellation or timer expiry is posted to the inbox, and its handler
 * then finds the repair through the maps here. Most of those maps have a reverse index by repair,
 * service or element, and the two sides must change together, which is why the add, erase and
 * store helpers exist. What other threads read directly is a second set of containers, changed
 * under `_directReadersMutex`. The expected order is `init`, `start`, `shutdown` once the loop has
 * stopped, then `reset`.
 */
#include "transport/file_repair/repair/file_repair.h"

#include "control/modem_link/interface/coordinated_time_service.h"
#include "control/ozu_params/interface/ozu_params_manager.h"
#include "foundation/common/csw/logging/base_event.h"
#include "foundation/common/csw/logging/log_tags.h"
#include "foundation/common/utils/index_utils.h"
#include "manager/interface/ozu_manager_component_interface.h"
#include "transport/file_repair/repair/file_repair_failures.h"
#include "transport/file_repair/repair/repair_files.h"
#include "transport/file_repair/responses/file_repair_binary_log_events.h"

#include <algorithm>
#include <limits>
#include <map>

namespace ozu {
namespace {

/// The delivery client drops the sessions that nobody claimed again this long after a start; a deadline that no
/// repair has claimed by then belongs to a file that is not coming back.
constexpr std::uint64_t unclaimed_deadline_seconds = 30;

/// Takes one `value` out of the entries of `key`: a look-up, and a walk of that key's few.
template <class Key, class Value>
void eraseFromIndex(std::multimap<Key, Value>& index, const Key& key, const Value& value)
{
    const auto [first, last] = index.equal_range(key);
    const auto found = std::find_if(first, last, [&value](const auto& entry) { return entry.second == value; });
    // `last` can be a real entry of the next key, so it must not be erased. With the entries 1:5,
    // 1:8 and 2:9, asking for key 1 and value 6 ends the search at 2:9, which has to stay. At most
    // one entry goes, even if the same pair is held twice.
    if (found != last)
        index.erase(found);
}

} // namespace

// `loop` is copied into `_ioService` and only then moved into the inbox. That order comes from the
// declarations in the class, where `_ioService` stands before `_inbox`, not from this list.
FileRepair::FileRepair(ozu_manager_component_interface* manager, csw::base::shared_ptr<csw::base::io_service> loop,
                       ComponentNotificationCallbackInterface* callback)
    : OZUComponent(callback),
      _ozuManager(manager),
      _ioService(loop),
      _logger(csw::logging::get_logger(log_tag::ozu_fr)),
      _random(std::random_device{}()),
      _inbox(this, std::move(loop))
{
    OZU_DEBUG(_logger, "New File Repair constructor");
}

// The inbox closes first, so that nothing arriving during the rest of the teardown reaches a
// half-destroyed object. After an orderly `shutdown` the monitor handle is already 0 and the
// registration is not withdrawn twice.
FileRepair::~FileRepair()
{
    _inbox.close();
    if (_httpClientCallback)
        _httpClientCallback->close();
    if (_sdManager && _adpMonitorHandle != 0) {
        _sdManager->deregisterMonitor(_adpMonitorHandle);
    }
}

// A missing time service or SD manager is only logged, so the code after this must cope with null
// pointers: time falls back to the static clock, and `start` then runs without service
// descriptions.
void FileRepair::init()
{
    _coordinatedTimeService = CoordinatedTimeService::getInstance();
    if (!_coordinatedTimeService) {
        OZU_ERROR(_logger, "Coordinated Time Service is not received correctly");
    }
    _paramsManager = OzuParamsManager::getInstance();
    _sdManager = _ozuManager ? _ozuManager->get_sd_manager() : nullptr;
    if (!_sdManager) {
        OZU_ERROR(_logger, "get_sd_manager failed inside file repair");
    }
    _lastRepairId = 0;
    _httpMsgId = 0;
    // The HTTP client gets callbacks that go through the inbox, so its answers are handled on the
    // loop and need no lock on the repair maps.
    _httpClientCallback =
        std::make_shared<HttpClientCallbackImpl>(_inbox.callback(&FileRepair::handleHTTPGetResponse),
                                                 _inbox.callback(&FileRepair::handleUnicastRequestNotInitiated));
    setStateInitialized();
}

void FileRepair::start(const corruption_set& /*corruptions*/)
{
    _sdDatabase = _sdManager ? _sdManager->getServiceDescriptionDatabase() : nullptr;
    // Both tables are emptied before they are filled again. `keepSdps` leaves a service that it
    // already holds as it is, so without this a restart would go on with the sessions of the
    // earlier run.
    _serviceToAdpMap.clear();
    forgetSdps();
    if (_sdDatabase) {
        sd_serviceDescription_database_interface::fragment_map<sd_adp> adps;
        _sdDatabase->get_adp_params(adps);
        validateAdpServiceUris(adps, _serviceToAdpMap);
        sd_serviceDescription_database_interface::fragment_map<sd_sdp> sdps;
        _sdDatabase->get_sdp_params(sdps);
        keepSdps(sdps);
    }
    _adpMonitor = std::make_shared<FileRepairAdpMonitorImpl>(_inbox.callback(&FileRepair::handleAdpUpdate),
                                                             _inbox.callback(&FileRepair::handleSdpUpdates));
    if (_sdManager) {
        _adpMonitorHandle = _sdManager->registerMonitor(_adpMonitor);
    }
    // No repair of an earlier run goes on, and none of this one has begun.
    repair_files::remove_leftover_answers();
    // The stored deadlines have to be loaded before the idle check at the end, which looks at the
    // earliest one. Loaded later, a deadline already reached would be missed and the component
    // would report idle too early.
    load_data_from_persistence_file();
    scheduleTimer(unclaimed_deadline_seconds, _unclaimedDeadlinesTimerId);
    setStateStarted();
    checkAndRaiseIdleNotification();
}

void FileRepair::shutdown()
{
    // The answers that the stopped loop never took, and those still to come, leave no body behind.
    if (_httpClientCallback)
        _httpClientCallback->close();
    // This needs `_sdManager`, so it has to come before `reset` drops the pointer. A handle of 0
    // stands for no registration, and setting it keeps the destructor from withdrawing it again.
    if (_sdManager && _adpMonitorHandle != 0) {
        _sdManager->deregisterMonitor(_adpMonitorHandle);
        _adpMonitorHandle = 0;
    }
    // The whole write that a failed one owes: a last try, on the stopped loop's state.
    if (_deadlinesPacing.owed_at_end())
        packPersistenceData();
    setStateShut();
}

// Only the pointers go; the repair maps and the deadlines are not cleared here. If this ran before
// `shutdown`, the monitor would stay registered, since both places that withdraw it need
// `_sdManager`.
void FileRepair::reset()
{
    _sdManager = nullptr;
    _sdDatabase = nullptr;
    _httpClientService = nullptr;
    _coordinatedTimeService = nullptr;
    _httpClientCallback = nullptr;
    _adpMonitor = nullptr;
}

void FileRepair::requestFileRepair(const ArgumentsRequestFileRepair& arguments)
{
    OZU_DEBUG(_logger, "File repair request call from DDF");
    _inbox.post(&FileRepair::handleFileRepairRequest, arguments);
}

void FileRepair::cancelFileRepair(const std::string& fileUri, std::int64_t elementId)
{
    OZU_DEBUG(_logger, "File repair cancel call from DDF");
    _inbox.post(&FileRepair::handleCancelRequest, fileUri, elementId);
}

void FileRepair::handle_timer_event(csw::base::timer_id id)
{
    OZU_TRACE(_logger, "File repair handling timer event");
    _inbox.post(&FileRepair::handleTimerEvent, id);
}

// Reseeds the engine at once, on the caller's thread and without a lock, so it must not run while
// the loop may be drawing. The same seed gives the same sequence of draws.
void FileRepair::seedRandom(std::uint32_t seed)
{
    _random.seed(seed);
}

// Finds out what the timer was for by looking its id up in one table after another. An expiry may
// have been posted just before its timer was called off; its id is then in none of them and the
// event is dropped.
void FileRepair::handleTimerEvent(csw::base::timer_id id)
{
    OZU_TRACE(_logger, "File repair handling posted timer event");
    if (const auto backoff = _mapTimerIdRepairId.find(id); backoff != _mapTimerIdRepairId.end()) {
        const std::uint64_t repairId = backoff->second.repairId;
        // The repair id is copied out and the entry erased before the handler runs, because the
        // expired timer no longer waits for anything and the handler may remove the repair or
        // schedule a new timer. The retry branch below does the same.
        eraseBackoffTimer(id);
        handleOffsetTimer(repairId);
        return;
    }
    if (const auto retry = _mapTimerIdRepairIdRequestId.find(id); retry != _mapTimerIdRepairIdRequestId.end()) {
        const auto [repairId, requestId] = retry->second;
        eraseRetryTimer(id);
        performHTTPRetries(repairId, requestId);
        return;
    }
    if (_idleCheckTimerIds.erase(id) != 0) {
        OZU_DEBUG(_logger, "File repair check and raise idle notification");
        checkAndRaiseIdleNotification();
        return;
    }
    if (id == _unclaimedDeadlinesTimerId) {
        dropUnclaimedDeadlines();
    }
}

void FileRepair::handleCancelRequest(const std::string& fileUri, std::int64_t elementId)
{
    OZU_DEBUG(_logger, "File repair handling posted cancel request for fileURI: ", fileUri);
    const csw::base::time_spec now =
        _coordinatedTimeService ? _coordinatedTimeService->getCurrentTime() : CoordinatedTimeService::now();
    // The ids are collected first and the repairs ended afterwards, because ending a repair
    // removes its record and its entry in `_repairsOfElement`, which this search reads. An element
    // can have several repairs; only those of the same file URI are cancelled.
    std::vector<std::uint64_t> cancelled;
    const auto repairs = _repairsOfElement.find(elementId);
    for (const std::int32_t key : repairs == _repairsOfElement.end() ? std::set<std::int32_t>{} : repairs->second) {
        FileRepairReformedMessage& record = _mapRepairIdReformedMessage.at(key);
        if (record.fileUri != fileUri) {
            continue;
        }
        record.cancelled = true;
        // The step through 32 unsigned bits prevents sign extension. Key -1 becomes 4294967295,
        // which `repairKey` turns back into -1; a direct cast would give 18446744073709551615. The
        // result is only the low half of the original id, which is enough for maps keyed by
        // `repairKey`.
        cancelled.push_back(static_cast<std::uint64_t>(static_cast<std::uint32_t>(key)));
        std::string serviceIdText;
        getServiceIdString(record.serviceId, serviceIdText);
        csw::logging::log_event(FileRepairCancelDecision(now, 0, serviceIdText, record.serviceId, fileUri));
    }
    // The repair belongs to the capture that asked for it, so it ends here, whether it waits or has requests out:
    // its timers are called off, its answers find nothing, and it lets go of the agent and its descriptors.
    for (const std::uint64_t repairId : cancelled) {
        OZU_INFO(_logger, "File repair request cancelled for repair id ", repairId);
        sendFileRepairFailureResponse(repairId, REASON_CANCELLED);
    }
}

void FileRepair::checkAndRaiseIdleNotification()
{
    // Each change is stored as it comes: only a whole write that failed waits here for another try, now and then.
    if (_deadlinesUnstored && _deadlinesPacing.try_now())
        packPersistenceData();
    const std::uint64_t now = nowSeconds();
    bool idle = false;
    {
        const csw::base::scope_lock lock(_directReadersMutex);
        // A deadline equal to the present second counts as reached. At 100, an earliest deadline
        // of 101 means idle, while 100 or 90 does not, and a reached deadline goes on holding off
        // the notification until it is erased.
        idle = _deadlines.empty() || _deadlines.begin()->first > now;
    }
    if (idle)
        sendIdleNotification();
}

void FileRepair::dropUnclaimedDeadlines()
{
    // Gathered in a list first, since `eraseBackoffDeadline` erases from the map that this loop
    // walks.
    std::vector<std::int64_t> unclaimed;
    for (const auto& [elementId, deadline] : _mapBackoffTime) {
        if (_repairsOfElement.count(elementId) == 0) {
            unclaimed.push_back(elementId);
        }
    }
    for (const std::int64_t elementId : unclaimed) {
        OZU_DEBUG(_logger, "File repair dropping the deadline of el_id: ", elementId, ", which no repair waits for");
        eraseBackoffDeadline(elementId);
    }
    // Dropping an overdue deadline may have removed the last thing that held off the idle
    // notification, so the check is made again.
    checkAndRaiseIdleNotification();
}

void FileRepair::getNextScheduledEvent(NextScheduledEvent& event)
{
    event.eventTime = 0;
    event.compState = 0;
    event.eventType = scheduled_event::file_repair;
    // Not `nowSeconds`: the loop may be resetting `_coordinatedTimeService` meanwhile.
    const std::uint64_t now = static_cast<std::uint64_t>(CoordinatedTimeService::now().seconds);
    const csw::base::scope_lock lock(_directReadersMutex);
    // The smallest element id makes the search start before every entry of the present second,
    // negative ids included. With deadlines 90, 100 and 130 at time 100, the result is 100; with
    // 90 alone, `eventTime` stays 0.
    const auto next = _deadlines.lower_bound({now, std::numeric_limits<std::int64_t>::min()});
    if (next != _deadlines.end())
        event.eventTime = next->first;
    OZU_DEBUG(_logger, " minimum timer value is ", event.eventTime);
}

void FileRepair::getServicesListWithPendingActivity(std::list<std::uint32_t>& services)
{
    const csw::base::scope_lock lock(_directReadersMutex);
    // A service each, however many of its repairs wait.
    for (const auto& [serviceId, repairs] : _pendingRepairsOfService)
        services.push_back(serviceId);
    // `unique` removes only neighbouring duplicates, so the sort has to come first. The caller's
    // own entries are merged too: a list of 7, 3 with services 3 and 5 pending becomes 3, 5, 7.
    services.sort();
    services.unique();
    OZU_ERROR(_logger, "FR: getServicesListWithPendingActivity count:  ", services.size());
}

// The answer keeps the order of the question, and a service asked twice is listed twice if it is
// pending.
std::vector<std::uint32_t> FileRepair::servicesWithPendingActivityAmong(const std::vector<std::uint32_t>& services)
{
    const csw::base::scope_lock lock(_directReadersMutex);
    std::vector<std::uint32_t> pending;
    for (const std::uint32_t service : services) {
        if (_pendingRepairsOfService.count(service) != 0)
            pending.push_back(service);
    }
    return pending;
}

std::uint64_t FileRepair::nowSeconds() const
{
    const csw::base::time_spec now =
        _coordinatedTimeService ? _coordinatedTimeService->getCurrentTime() : CoordinatedTimeService::now();
    return static_cast<std::uint64_t>(now.seconds);
}

// The engine yields 1 to 2147483646, so the cast loses nothing and the result is never 0.
std::uint32_t FileRepair::drawRandom()
{
    return static_cast<std::uint32_t>(_random());
}

bool FileRepair::scheduleTimer(std::uint64_t seconds, csw::base::timer_id& id)
{
    return _timer.schedule(this, id, seconds, 0);
}

// Adds the record or replaces the one under the same key, and brings the element index and the
// service counts into line. If repair 4 moves from service 10 to 12 and was the last of 10, the
// count of 10 is removed, 12 gains one, and the listener is told about 10.
void FileRepair::storeReformedMessage(const std::uint64_t& repairId, const FileRepairReformedMessage& record)
{
    const auto [entry, added] = _mapRepairIdReformedMessage.try_emplace(repairKey(repairId), record);
    if (!added) {
        // The old record may name another element, so its index entry has to go while the old
        // element id can still be read.
        forgetRepairOfElement(entry->second.elementId, entry->first);
        entry->second = record;
    }
    _repairsOfElement[record.elementId].insert(entry->first);
    std::optional<std::uint32_t> ended;
    {
        const csw::base::scope_lock lock(_directReadersMutex);
        // Forgetting and adding happen under one lock, so that a reader on another thread never
        // sees the service missing in between.
        ended = forgetPendingService(repairKey(repairId));
        _pendingServices[repairKey(repairId)] = record.serviceId;
        ++_pendingRepairsOfService[record.serviceId];
    }
    // A repair stored again for its own service leaves it pending all along.
    if (ended != record.serviceId)
        tellPendingActivityEnded(ended);
}

// Lowers the count of the repair's service and removes it at zero, because readers take the mere
// presence of an entry as pending. Going from 2 to 1 gives nothing back; going from 1 to 0 gives
// the service. An unknown key changes nothing.
std::optional<std::uint32_t> FileRepair::forgetPendingService(std::int32_t key)
{
    const auto pending = _pendingServices.find(key);
    if (pending == _pendingServices.end())
        return std::nullopt;
    std::optional<std::uint32_t> ended;
    if (const auto count = _pendingRepairsOfService.find(pending->second);
        count != _pendingRepairsOfService.end() && --count->second == 0) {
        ended = count->first;
        _pendingRepairsOfService.erase(count);
    }
    _pendingServices.erase(pending);
    return ended;
}

void FileRepair::setPendingActivityEndedListener(const pending_activity_ended& listener)
{
    const csw::base::scope_lock lock(_directReadersMutex);
    _pendingActivityEnded = listener;
}

void FileRepair::tellPendingActivityEnded(std::optional<std::uint32_t> service)
{
    if (!service)
        return;
    // The listener is copied under the lock and called after its release, so it may call the
    // readers that take the same mutex. A listener replaced in between can still get this one
    // call.
    pending_activity_ended tell;
    {
        const csw::base::scope_lock lock(_directReadersMutex);
        // Stored again meanwhile, by a repair of the loop's that came between.
        if (_pendingRepairsOfService.count(*service) != 0)
            return;
        tell = _pendingActivityEnded;
    }
    if (!tell)
        return;
    OZU_DEBUG(_logger, "FR: service ", *service, " has no repair pending any more");
    tell(*service);
}

// `repairId` is read again after the record is erased, so it must not refer to a value inside that
// record. Calling this for a repair without a record does no harm, and any pending count left for
// its key is still cleared.
void FileRepair::eraseReformedMessage(const std::uint64_t& repairId)
{
    if (const auto entry = _mapRepairIdReformedMessage.find(repairKey(repairId));
        entry != _mapRepairIdReformedMessage.end()) {
        forgetRepairOfElement(entry->second.elementId, entry->first);
        _mapRepairIdReformedMessage.erase(entry);
    }
    std::optional<std::uint32_t> ended;
    {
        const csw::base::scope_lock lock(_directReadersMutex);
        ended = forgetPendingService(repairKey(repairId));
    }
    tellPendingActivityEnded(ended);
}

void FileRepair::forgetRepairOfElement(std::int64_t elementId, std::int32_t key)
{
    erase_from_index(_repairsOfElement, elementId, key);
}

bool FileRepair::isElementClaimed(std::int64_t elementId) const
{
    // Presence alone decides, so an element whose last repair has gone must have no empty set left
    // in the index, or its deadline would never be dropped as unclaimed.
    return _repairsOfElement.count(elementId) != 0;
}

void FileRepair::addBackoffTimer(csw::base::timer_id id, std::uint64_t repairId, std::uint32_t serviceId)
{
    // A timer id can be given out again. Without this, `emplace` would keep the old entry in the
    // main map while the two indexes gained the new one, and the expiry would go to the wrong
    // repair.
    eraseBackoffTimer(id);
    _mapTimerIdRepairId.emplace(id, backoff_timer{repairId, serviceId});
    _backoffTimersOfRepair.emplace(repairKey(repairId), id);
    _backoffTimersOfService.emplace(serviceId, id);
}

void FileRepair::eraseBackoffTimer(csw::base::timer_id id)
{
    const auto entry = _mapTimerIdRepairId.find(id);
    if (entry == _mapTimerIdRepairId.end())
        return;
    // The indexes are cleared first, since the repair and service that lead to their entries are
    // held only in the main one. This forgets the timer but does not call it off.
    eraseFromIndex(_backoffTimersOfRepair, repairKey(entry->second.repairId), id);
    _backoffTimersOfService.erase({entry->second.serviceId, id});
    _mapTimerIdRepairId.erase(entry);
}

void FileRepair::unscheduleBackoffTimers(std::uint64_t repairId)
{
    const auto [first, last] = _backoffTimersOfRepair.equal_range(repairKey(repairId));
    for (auto timer = first; timer != last; ++timer) {
        _timer.unschedule(timer->second);
        if (const auto entry = _mapTimerIdRepairId.find(timer->second); entry != _mapTimerIdRepairId.end()) {
            _backoffTimersOfService.erase({entry->second.serviceId, timer->second});
            _mapTimerIdRepairId.erase(entry);
        }
    }
    // The range is erased in one go after the walk, because erasing inside it would invalidate the
    // iterator in use.
    _backoffTimersOfRepair.erase(first, last);
}

void FileRepair::addRetryTimer(csw::base::timer_id id, std::uint64_t repairId, std::uint64_t requestId)
{
    eraseRetryTimer(id);
    _mapTimerIdRepairIdRequestId.emplace(id, message_pair{repairId, requestId});
    _retryTimersOfRepair.emplace(repairKey(repairId), id);
}

void FileRepair::eraseRetryTimer(csw::base::timer_id id)
{
    const auto entry = _mapTimerIdRepairIdRequestId.find(id);
    if (entry == _mapTimerIdRepairIdRequestId.end())
        return;
    eraseFromIndex(_retryTimersOfRepair, repairKey(entry->second.first), id);
    _mapTimerIdRepairIdRequestId.erase(entry);
}

void FileRepair::addRequestMessage(std::uint64_t msgId, std::uint64_t repairId, std::uint64_t requestId)
{
    if (const auto [entry, added] = _mapHttpMsgIdRepairIdRequestId.try_emplace(msgId, repairId, requestId); !added) {
        // A number that the client gives again: it now stands for this request alone.
        eraseFromIndex(_messagesOfRepair, repairKey(entry->second.first), msgId);
        // If message 5 stood for repair 1 and now serves repair 3, it has just left the list of
        // repair 1. Otherwise, ending repair 1 would also forget the message of repair 3, and its
        // answer would find nothing.
        entry->second = {repairId, requestId};
    }
    _messagesOfRepair.emplace(repairKey(repairId), msgId);
}

// The GETs themselves are not aborted here. An answer still arrives, but its message id no longer
// leads to a repair; a retry expiry that was already posted finds nothing either.
void FileRepair::forgetRequestsInFlight(std::uint64_t repairId)
{
    const auto [firstTimer, lastTimer] = _retryTimersOfRepair.equal_range(repairKey(repairId));
    for (auto timer = firstTimer; timer != lastTimer; ++timer) {
        _timer.unschedule(timer->second);
        _mapTimerIdRepairIdRequestId.erase(timer->second);
    }
    _retryTimersOfRepair.erase(firstTimer, lastTimer);
    const auto [firstMessage, lastMessage] = _messagesOfRepair.equal_range(repairKey(repairId));
    for (auto message = firstMessage; message != lastMessage; ++message)
        _mapHttpMsgIdRepairIdRequestId.erase(message->second);
    _messagesOfRepair.erase(firstMessage, lastMessage);
}

void FileRepair::setBackoffDeadline(std::int64_t elementId, std::uint64_t deadline, bool store)
{
    const auto [entry, added] = _mapBackoffTime.try_emplace(elementId, deadline);
    // An unchanged deadline stops here, so it costs neither the lock nor a record in the stored
    // log.
    if (!added && entry->second == deadline)
        return;
    {
        const csw::base::scope_lock lock(_directReadersMutex);
        // The pair is found by its old deadline, so `entry->second` may change only afterwards.
        // Moving element 7 from 100 to 130 removes (100, 7) and adds (130, 7); with the value
        // updated first, (100, 7) would stay behind and hold off the idle notification once
        // reached.
        if (!added)
            _deadlines.erase({entry->second, elementId});
        _deadlines.emplace(deadline, elementId);
    }
    entry->second = deadline;
    // Storing comes last because it may write the whole table instead of one record, and that
    // table must already hold the new value.
    if (store)
        storeDeadlineChange(elementId, deadline);
}

void FileRepair::eraseBackoffDeadline(std::int64_t elementId)
{
    const auto entry = _mapBackoffTime.find(elementId);
    if (entry == _mapBackoffTime.end()) {
        return;
    }
    {
        const csw::base::scope_lock lock(_directReadersMutex);
        _deadlines.erase({entry->second, elementId});
    }
    _mapBackoffTime.erase(entry);
    // The entry is gone from the map before this call, so a whole write made here does not bring
    // the deadline back.
    storeDeadlineChange(elementId, std::nullopt);
}

FileRepairReformedMessage* FileRepair::findReformedMessage(const std::uint64_t& repairId)
{
    const auto found = _mapRepairIdReformedMessage.find(repairKey(repairId));
    return found == _mapRepairIdReformedMessage.end() ? nullptr : &found->second;
}

// Gives a reference to one shared empty value when the repair holds none, so callers need no null
// check. A reference to a real entry lasts only until that entry is erased.
const repair_files::held_descriptors& FileRepair::heldDescriptors(const std::uint64_t& repairId) const
{
    static const repair_files::held_descriptors none;
    const auto found = _mapRepairIdDescriptors.find(repairKey(repairId));
    return found == _mapRepairIdDescriptors.end() ? none : found->second;
}

FileRepairRequestRecord* FileRepair::findRequest(const std::uint64_t& repairId, const std::uint64_t& requestId)
{
    FileRepairReformedMessage* const record = findReformedMessage(repairId);
    if (record == nullptr) {
        return nullptr;
    }
    // Request ids count from 1 in posting order, so a request stands at its id's place.
    if (requestId > 0 && requestId <= record->requests.size() && record->requests[requestId - 1].requestId == requestId)
        return &record->requests[requestId - 1];
    const auto found =
        std::find_if(record->requests.begin(), record->requests.end(),
                     [&](const FileRepairRequestRecord& request) { return request.requestId == requestId; });
    return found == record->requests.end() ? nullptr : &*found;
}

} // namespace ozu
