#include "services/file_delivery/temp_files/file_desc_pool_mgr_impl.h"

#include "control/ozu_params/interface/ozu_params_manager.h"
#include "control/service_discovery/interface/sd_manager_interface.h"
#include "control/service_discovery/interface/sd_serviceDescription_database_interface.h"
#include "foundation/common/csw/logging/log_tags.h"
#include "foundation/vkosal/clock.h"
#include "manager/interface/ozu_manager_component_interface.h"
#include "services/file_delivery/interface/lent_descriptors.h"

#include <algorithm>
#include <chrono>
#include <iterator>

namespace ozu {

using csw::base::scope_lock;
using csw::base::shared_ptr;

namespace {

constexpr char no_gateway[] = "fdgwFdpmCbInterface is NULL";
constexpr auto unknown_service =
    static_cast<std::uint32_t>(sd_serviceDescription_database_interface::no_service_handle);

csw::base::time_spec monotonic_now()
{
    csw::base::time_spec now;
    vkosal_time_get_monotonic(&now);
    return now;
}

} // namespace

/// A response on its way to the pool's loop. What the loop does not take (the pool's work closed, the loop gone) is
/// given up when the last copy of the unit goes.
struct FileDescPoolMgrImpl::lent_response
{
    lent_response(TempFilesResponse given, std::uint32_t handle) : response(std::move(given)), service(handle) {}
    ~lent_response()
    {
        giveUpDescriptors(response.freeList);
        giveUpDescriptors(response.usedList);
    }
    lent_response(const lent_response&) = delete;
    lent_response& operator=(const lent_response&) = delete;

    TempFilesResponse response;
    const std::uint32_t service; ///< the handle of its service id, taken as it was handed over
};

FileDescPoolMgrImpl::FileDescPoolMgrImpl(ozu_manager_component_interface* manager,
                                         shared_ptr<csw::base::io_service> loop, std::string appInstanceId,
                                         shared_ptr<FdgwFdpmCallbackInterface> gateway, std::set<std::string> keptFiles)
    : _componentInterface(manager),
      _appInstanceId(std::move(appInstanceId)),
      _logger(csw::logging::get_logger(log_tag::ozu_fdpm)),
      _paramsManager(OzuParamsManager::getInstance()),
      _fdgwFdpmCbInterface(std::move(gateway)),
      _keptFiles(std::move(keptFiles)),
      _inbox(this, std::move(loop))
{
    OZU_DEBUG(_logger, "In FileDescPoolMgrImpl constructor for app: ", _appInstanceId);
    _sessionScheduleNotif =
        std::make_shared<FdpmSessionScheduleNotifImpl>(_inbox.callback(&FileDescPoolMgrImpl::handleStartSession),
                                                       _inbox.callback(&FileDescPoolMgrImpl::handleStopSession));
    scheduler();
    database();
}

FileDescPoolMgrImpl::~FileDescPoolMgrImpl()
{
    _inbox.close();
    release();
}

void FileDescPoolMgrImpl::release()
{
    std::map<std::uint32_t, std::uint32_t> subscriptions;
    {
        const scope_lock lock(_registration_mutex);
        subscriptions.swap(_registeredServices);
    }
    shared_ptr<FileSessionSchedulerInterface> sessions;
    {
        const scope_lock lock(_neighbours_mutex);
        sessions = std::move(_sessionScheduler);
        _sessionScheduler = nullptr;
        _sdDatabase = nullptr;
        _fdgwFdpmCbInterface = nullptr;
        _fdmFdpmCbInterface = nullptr;
        _componentInterface = nullptr;
    }
    if (sessions) {
        for (const auto& subscription : subscriptions)
            sessions->deregisterForSessionUpdates(subscription.second);
    }
    {
        // A stop drops the work still queued on the loop, the cancels with it: the pool files keep none of their pairs.
        // Once released the pool holds no pair, and a cancel that reaches it then ends nothing.
        const scope_lock lock(_persist_mutex);
        if (!_released)
            endPostedCancelsLocked();
    }
    // What failed writes still owe is written with the pool's last state.
    storeOwedPools();
    _fileDescPoolMap.clear();
    removeUnremovedFilesAtEnd();
}

void FileDescPoolMgrImpl::closeWork()
{
    _inbox.close();
    passOnAddedSinceHandOver(true); // before the awaited services are cleared
    handed_over left;
    late_hand_over late;
    {
        const scope_lock lock(_persist_mutex);
        // The cancels still queued are thrown away with the loop's work: the release stores what they end. Released
        // already, as by the factory's stop, the pool holds no pair to end, and its files stay as that release stored
        // them.
        if (!_released)
            endPostedCancelsLocked();
        // Dropped, the pool's pairs wait in the factory for the application's next pool as the drop packed them: a
        // cancel since, run or not, ends some of them, and once closed the pool has nothing fresher to hand.
        if (_lateHandOver && _cancelledSincePacking && !_leftToNewPool && !_released) {
            packPairsHandedOverLocked(left);
            late = _lateHandOver;
        }
        if (!_awaitedHandedOver)
            for (const auto& [service, id] : _awaitedServices)
                OZU_INFO(_logger, "The stored temporary files in use of ", _appInstanceId, " for service handle ",
                         service, " still wait for ", id.empty() ? "the handle's description" : "service " + id,
                         " at the stop: their pool file stays for a later start");
        _awaitedServices.clear();
    }
    if (late)
        late(std::move(left));
    // The free files that the pool gives up now are lent by none: the application's next pool lets the application
    // remove them, as a dropped pool tells it nothing.
    std::set<std::uint32_t> free_gone;
    {
        // And those that a pool closed before handed it, which its loop has not told and will not now.
        const scope_lock lock(_persist_mutex);
        if (!_released) {
            free_gone = std::exchange(_freeGoneUntold, {});
            const auto services = _fileDescPoolMap.servicesWithFreeFiles();
            free_gone.insert(services.begin(), services.end());
        }
    }
    // Told once the application is back, they are stored until then, so that a stop before loses none of them. Left to
    // the application's next pool, its files are that pool's to write: it stores them as it takes them up.
    storeFreeGoneTells(free_gone);
    // The application has gone: no download of its is left to write into its files, and no session to follow.
    release();
    tellLentSinceLeftEnded(std::move(free_gone));
}

void FileDescPoolMgrImpl::tellLentSinceLeftEnded(std::set<std::uint32_t> services)
{
    handed_over ended;
    late_hand_over late;
    {
        const scope_lock lock(_persist_mutex);
        if (!_lateHandOver)
            return;
        // Released now, the pool names none of them to the later pool's look at its end.
        for (const auto& [service, pairs] : std::exchange(_lentSinceLeft, {}))
            ended.ended.push_back({service, {}, {}});
        ended.free_gone = std::move(services);
        if (ended.ended.empty() && ended.free_gone.empty())
            return;
        late = _lateHandOver;
    }
    late(std::move(ended));
}

bool FileDescPoolMgrImpl::formerFreeFilesGone(const std::set<std::uint32_t>& services)
{
    {
        // The close hands on what it finds here once it has refused take-ups, under this lock; so does the leave.
        const scope_lock lock(_persist_mutex);
        if (_released || _leftToNewPool || _closedForTakeUps)
            return false;
        _freeGoneUntold.insert(services.begin(), services.end());
        // The closed pool that gave them up stores none once it left its files to this one, which writes them now.
        storeFreeGoneTellsLocked(services);
    }
    for (const std::uint32_t service : services)
        _inbox.post(&FileDescPoolMgrImpl::handleFormerFreeFilesGone, service);
    return true;
}

void FileDescPoolMgrImpl::handleFormerFreeFilesGone(std::uint32_t serviceHandle)
{
    {
        // Told already, or handed on with the pool's files or its close; dropped, the pool keeps them for that.
        const scope_lock lock(_persist_mutex);
        if (_freeGoneUntold.count(serviceHandle) == 0 || _lateHandOver)
            return;
    }
    // Still untold, they go on with the pool's files or its close, should the application go before.
    if (waitsForFiles(serviceHandle)) {
        _freeGoneHeldBack.insert(serviceHandle);
        OZU_INFO(_logger, "Files of service: ", serviceHandle,
                 " are still waited for: the free files of a closed former pool of ", _appInstanceId,
                 " are told once nothing waits for them");
        return;
    }
    // The gateway tells an application the cleanup of a service only while it captures the service.
    if (!followsSessionsOf(serviceHandle)) {
        _freeGoneHeldBack.insert(serviceHandle);
        OZU_INFO(_logger, "The free files of service: ", serviceHandle, " that a closed former pool of ",
                 _appInstanceId, " held are told once the application captures the service again");
        return;
    }
    CleanupRequestParams request{serviceIdOf(serviceHandle), {}, {}};
    const auto formers = heldFormerPools();
    {
        const scope_lock lock(_persist_mutex);
        // Where the restore still holds files of the service for its description or its restart's actions, which
        // no store lists, their own cleanup tells it.
        if (_released || _leftToNewPool || _restartActionsPending || _awaitedServices.count(serviceHandle) != 0)
            return; // the application's next pool, or the next start, tells it
        if (_freeGoneUntold.erase(serviceHandle) == 0)
            return;
        _fileDescPoolMap.getUsedTempFileUris(serviceHandle, request.usedTempFileUriList);
        if (request.usedTempFileUriList.empty())
            removeFreeGoneTellLocked(serviceHandle);
        _fileDescPoolMap.getFreeTempFileUris(serviceHandle, request.usedTempFileUriList);
        // And what the dropped pools still open keep, which this pool neither carries nor holds.
        for (std::string& file : filesLentBy(formers, serviceHandle))
            request.usedTempFileUriList.push_back(std::move(file));
        for (const auto& former : formers) {
            const scope_lock held(former->_persist_mutex);
            if (!former->_released)
                former->_fileDescPoolMap.getFreeTempFileUris(serviceHandle, request.usedTempFileUriList);
        }
    }
    OZU_INFO(_logger, "The free files of service: ", serviceHandle, " of ", _appInstanceId,
             " that a closed former pool held are lent by none: the application may remove them");
    if (const auto application = gateway())
        application->cleanupRequest(_appInstanceId, serviceHandle, request);
}

shared_ptr<FileSessionSchedulerInterface> FileDescPoolMgrImpl::scheduler()
{
    const scope_lock lock(_neighbours_mutex);
    if (!_sessionScheduler && _componentInterface)
        _sessionScheduler = _componentInterface->getFSS();
    return _sessionScheduler;
}

shared_ptr<sd_serviceDescription_database_interface> FileDescPoolMgrImpl::database()
{
    const scope_lock lock(_neighbours_mutex);
    if (!_sdDatabase && _componentInterface) {
        if (const auto discovery = _componentInterface->get_sd_manager())
            _sdDatabase = discovery->getServiceDescriptionDatabase();
    }
    return _sdDatabase;
}

shared_ptr<FdgwFdpmCallbackInterface> FileDescPoolMgrImpl::gateway() const
{
    const scope_lock lock(_neighbours_mutex);
    return _fdgwFdpmCbInterface;
}

shared_ptr<FdmFdpmCallbackInterface> FileDescPoolMgrImpl::deliveryManager() const
{
    const scope_lock lock(_neighbours_mutex);
    return _fdmFdpmCbInterface;
}

void FileDescPoolMgrImpl::setFdmFdpmCallback(shared_ptr<FdmFdpmCallbackInterface> callback)
{
    const scope_lock lock(_neighbours_mutex);
    _fdmFdpmCbInterface.swap(callback);
}

void FileDescPoolMgrImpl::setFdgwFdpmCallback(shared_ptr<FdgwFdpmCallbackInterface> callback)
{
    const scope_lock lock(_neighbours_mutex);
    _fdgwFdpmCbInterface.swap(callback);
}

std::string FileDescPoolMgrImpl::serviceIdOf(std::uint32_t serviceHandle)
{
    std::string id;
    if (const auto services = database())
        services->getServiceIdString(static_cast<std::int32_t>(serviceHandle), id);
    return id;
}

std::uint32_t FileDescPoolMgrImpl::serviceHandleOf(const std::string& serviceId)
{
    const auto services = database();
    const std::int32_t handle =
        services ? services->getServiceHandle(serviceId) : sd_serviceDescription_database_interface::no_service_handle;
    OZU_DEBUG(_logger, "Service handle for service name: ", serviceId, " is : ", static_cast<std::uint32_t>(handle));
    return static_cast<std::uint32_t>(handle);
}

bool FileDescPoolMgrImpl::hasUsedTempFiles()
{
    return _fileDescPoolMap.hasUsedTempFiles();
}

void FileDescPoolMgrImpl::getUsedFileDescPair(std::uint32_t serviceHandle, const std::string& sourceUri,
                                              const std::string& fileUri, TempFilePair& pair)
{
    _fileDescPoolMap.getUsedFileDescPair(serviceHandle, sourceUri, fileUri, pair);
}

void FileDescPoolMgrImpl::getPairLentFor(std::uint32_t serviceHandle, const std::string& sourceUri,
                                         const std::string& fileUri, const std::vector<std::uint32_t>& elements,
                                         TempFilePair& pair)
{
    _fileDescPoolMap.getPairLentFor(serviceHandle, sourceUri, fileUri, elements, pair);
}

bool FileDescPoolMgrImpl::lendsPair(std::uint32_t serviceHandle, const std::string& sourceUri,
                                    const std::string& fileUri, const TempFilePair& pair)
{
    TempFilePair used;
    _fileDescPoolMap.getUsedFileDescPair(serviceHandle, sourceUri, fileUri, used);
    const auto same = [](const FileUriDescPair& a, const FileUriDescPair& b) {
        return a.fileUri == b.fileUri && a.fileDescriptor == b.fileDescriptor;
    };
    return same(used.undecodedTempFile, pair.undecodedTempFile) && same(used.finalTempFile, pair.finalTempFile);
}

bool FileDescPoolMgrImpl::lentSinceForAnother(const TempFilePair& pair, std::uint32_t element)
{
    return _fileDescPoolMap.lentForAnother(pair, element);
}

void FileDescPoolMgrImpl::pairHoldsElement(const TempFilePair& pair, std::uint32_t lent_for, std::uint32_t holds)
{
    // Stored at once, beside the link that the caller has just stored: a stop that follows the link leaves the pool
    // file naming the element that the link names.
    const scope_lock lock(_persist_mutex);
    if (const auto service = _fileDescPoolMap.holdElement(pair, lent_for, holds)) {
        OZU_INFO(_logger, "The pair of ", pair.finalTempFile.fileUri, " lent for el_id: ", lent_for,
                 " holds the copy of el_id: ", holds, " now");
        persistUsedFdData(*service);
    }
}

// Requests for pairs

void FileDescPoolMgrImpl::getFreeFileDescPairReq(const FreeFileDescReqParams& request)
{
    OZU_DEBUG(_logger, "Receieved getFreeFileDescPairReq from FDM for service: ", request.serviceHandle,
              "Posting it to IoService");
    _inbox.post(&FileDescPoolMgrImpl::handleGetFreeFileDescPairReq, request);
}

void FileDescPoolMgrImpl::handleGetFreeFileDescPairReq(const FreeFileDescReqParams& request)
{
    const std::uint32_t service = request.serviceHandle;
    OZU_DEBUG(_logger, "In handleGetFreeFileDescPairReq for service: ", service,
              " and handle: ", request.elementInfo._handle);
    resumeAwaitedServices();
    if (rejectIfTempFileRequestFailed(service, request))
        return;

    TempFilePair pair;
    if (_fileDescPoolMap.getFreeTempFileCount(service) < 2) {
        OZU_DEBUG(_logger, "Descriptors are not yet available for service: ", service,
                  "Will queue the request from FDM");
        queueFreeFileDescReq(service, request);
        requestTempFiles(service);
        return;
    }
    if (!hasRoomToLend(service, request)) {
        answer(request, {}, FreeFileDescRspParams::pool_full);
        return;
    }
    if (!_fileDescPoolMap.allocateFileDescPair(service, pair, request)) {
        OZU_ERROR(_logger, "No Free File desc found for Service: ", service);
        queueFreeFileDescReq(service, request);
        requestTempFiles(service);
        return;
    }
    OZU_DEBUG(_logger, "Free File Descriptors available for service: ", service,
              "UndecodedTempFile Params: fileUri : ", pair.undecodedTempFile.fileUri,
              "fileDescriptor: ", pair.undecodedTempFile.fileDescriptor,
              "finalTempFile Params: fileUri: ", pair.finalTempFile.fileUri,
              "fileDescriptor: ", pair.finalTempFile.fileDescriptor);
    {
        // The next pool, which stores the application's files now, carries none that this pool lends from here on.
        const scope_lock lock(_persist_mutex);
        if (_leftToNewPool)
            _lentSinceLeft[service][pair.undecodedTempFile.fileUri] = pair.finalTempFile.fileUri;
    }
    // The pair is stored as used before the manager has it: once a capture has written into its files, a crash
    // leaves a start that lends them again to the download, which goes on from what they hold.
    persistUsedFdData(service);
    answer(request, pair, FreeFileDescRspParams::pair_allocated);

    const std::uint32_t threshold = 2 * _paramsManager->getNumOfFreeTempFilesThreshold();
    if (threshold > _fileDescPoolMap.getFreeTempFileCount(service)) {
        OZU_DEBUG(_logger, "Free File Descriptors for service : ", service, " is below the threshold: ", threshold,
                  " requesting for File descriptors");
        requestTempFiles(service);
    }
}

bool FileDescPoolMgrImpl::rejectIfTempFileRequestFailed(std::uint32_t serviceHandle,
                                                        const FreeFileDescReqParams& request)
{
    if (!deliveryManager())
        return false;
    if (_tempFileRequestFailed) {
        answer(request, {}, FreeFileDescRspParams::application_failed);
        return true;
    }
    if (std::find(_failedServices.begin(), _failedServices.end(), serviceHandle) != _failedServices.end()) {
        answer(request, {}, FreeFileDescRspParams::service_failed);
        return true;
    }
    return false;
}

void FileDescPoolMgrImpl::answer(const FreeFileDescReqParams& request, const TempFilePair& pair, std::uint32_t status)
{
    const auto manager = deliveryManager();
    if (!manager) {
        OZU_ERROR(_logger, "No file delivery manager to answer for service: ", request.serviceHandle);
        return;
    }
    FreeFileDescRspParams answered{request.elementInfo, pair.undecodedTempFile, pair.finalTempFile, status, {},
                                   request.sourceUri};
    if (status == FreeFileDescRspParams::pair_allocated)
        answered.hold = std::make_shared<const held_lent_pair>(pair);
    manager->getFreeFileDescPairRsp(answered);
}

void FileDescPoolMgrImpl::queueFreeFileDescReq(std::uint32_t serviceHandle, const FreeFileDescReqParams& request)
{
    OZU_DEBUG(_logger, "Queuing request from FDM for service: ", serviceHandle,
              " and handle: ", request.elementInfo._handle);
    waiting_requests& waiting = _pendingRequests[serviceHandle];
    waiting.order.push_back(request);
    waiting.of_source[request.sourceUri].push_back(std::prev(waiting.order.end()));
}

bool FileDescPoolMgrImpl::takeQueuedRequest(std::uint32_t serviceHandle, FreeFileDescReqParams& request)
{
    const auto service = _pendingRequests.find(serviceHandle);
    if (service == _pendingRequests.end())
        return false;
    waiting_requests& waiting = service->second;
    request = std::move(waiting.order.front());
    // The oldest request of the service is the oldest of its source.
    const auto source = waiting.of_source.find(request.sourceUri);
    source->second.pop_front();
    if (source->second.empty())
        waiting.of_source.erase(source);
    waiting.order.pop_front();
    if (waiting.order.empty())
        _pendingRequests.erase(service);
    return true;
}

void FileDescPoolMgrImpl::requestTempFiles(std::uint32_t serviceHandle)
{
    if (_tempFileRequestTimers.count(serviceHandle) != 0) {
        OZU_ERROR(_logger, "Temp file request already in progress for service: ", serviceHandle);
        return;
    }
    // Timed out once while the application was away: it goes again when the application connects.
    if (_awayAfterRestart && _awaitingApplication.count(serviceHandle) != 0) {
        OZU_DEBUG(_logger, "The request for files of service: ", serviceHandle, " waits for ", _appInstanceId,
                  " to connect");
        return;
    }
    const auto application = gateway();
    if (!application) {
        OZU_ERROR(_logger, no_gateway);
        return;
    }
    const csw::base::time_spec deadline = deadlineOfRequestSentNow();
    const TempFileRequestParams request{
        serviceIdOf(serviceHandle), {}, 2 * _paramsManager->getNumOfTempFilesToRequest(), {}, deadline};
    // Counted before it goes: a successor made meanwhile is handed it. A pool handed over sends none.
    if (!noteRequestsOut(serviceHandle, deadline))
        return;
    OZU_DEBUG(_logger, "Requesting ", request.count, " temp files for service: ", serviceHandle);
    const bool reached = application->tempFileRequest(_appInstanceId, serviceHandle, request);
    scheduleTimer(serviceHandle, deadline);
    // One sent once the application connected reaches it, also before the pool has heard of the connection. One that
    // the gateway found it away for did not, though it connected before the pool reads that it had.
    if (const auto timer = _tempFileRequestTimers.find(serviceHandle); timer != _tempFileRequestTimers.end())
        timer->second.sent_while_away = _awayAfterRestart && (!reached || !_connectedSinceStart);
}

// The application's answers

void FileDescPoolMgrImpl::requestTempFilesResponse(const TempFilesResponse& response)
{
    OZU_DEBUG(_logger, "Received requestTempFilesResponse Posting it to FDPM IoService");
    const auto lent = std::make_shared<lent_response>(response, serviceHandleOf(response.serviceId));
    {
        // Answered, as far as a successor is told, from now on: the gateway hands it over under the lock under which
        // it reads `requestsOut` when the application goes.
        const scope_lock lock(_requests_out_mutex);
        ++_answersOnTheirWay[lent->service];
    }
    _inbox.post(&FileDescPoolMgrImpl::handleTempFilesResponse, lent);
}

void FileDescPoolMgrImpl::handleTempFilesResponse(const shared_ptr<lent_response>& lent)
{
    _answerInHand = lent->service;
    // Every descriptor left in it when it goes is given up, so each path takes only what it keeps.
    takeTempFilesResponse(lent->response, lent->service);
    if (!_answerInHand)
        return;
    // It answered no request that the pool counts.
    _answerInHand.reset();
    const scope_lock lock(_requests_out_mutex);
    countAnswerOff(lent->service);
}

void FileDescPoolMgrImpl::takeTempFilesResponse(TempFilesResponse& response, std::uint32_t service)
{
    OZU_DEBUG(_logger, "Received Temp Files response for serviceId : ", response.serviceId);
    // The restart's request asked again is answered twice. The answer after the first is its second, or, where the
    // application got only the request asked again, an answer to a later request: either way none of it comes after.
    // A restart's request given up is answered first by its own answer, which the given-up request takes.
    const auto given_up = _givenUpRequests.find(service);
    const bool restart_given_up = given_up != _givenUpRequests.end() && given_up->second.front().restart;
    const bool restart_answered_before =
        _restartRequests.count(service) == 0 && !restart_given_up && _askedAgain.erase(service) != 0;
    noteRequestsOut(service);
    // The second answer, of used files alone, answers no request for new files that waits meanwhile.
    const bool restart_answered_again =
        restart_answered_before && response.freeList.empty() && !response.usedList.empty();
    // Nor one given up since: that one's own answer, whose files the application may delete, is still to come.
    if (restart_answered_again && given_up != _givenUpRequests.end()) {
        OZU_INFO(_logger, "Temp files response for service: ", service,
                 " answers the restart's request again: it is no answer to a request given up since");
    } else if (bool former = false; takeGivenUpRequest(service, former)) {
        // Answers name no request: where a newer one is out, this may have been its answer, the given-up one never
        // answered. Its time-out then asks again rather than failing the service.
        if (const auto newer = _tempFileRequestTimers.find(service);
            newer != _tempFileRequestTimers.end() && _restartRequests.count(service) == 0)
            newer->second.answer_in_doubt = true;
        if (former)
            OZU_INFO(_logger, "Temp files response for service: ", service,
                     " answers a request of the application's pool before this one, which the application answers "
                     "first: its files are given up");
        else
            OZU_INFO(_logger, "Temp files response for service: ", service,
                     " answers a request given up with its capture, after which the application may delete every "
                     "file of the service: its files are given up");
        return;
    }
    // Of the application's pool before this one, whose requests it may answer still: this one asked for nothing.
    if (_succeedsFormerPool && _tempFileRequestTimers.count(service) == 0 && _restartRequests.count(service) == 0 &&
        !restart_answered_before) {
        OZU_INFO(_logger, "Temp files response for service: ", service,
                 " while none of this pool's requests for it is out answers a request of the application's pool "
                 "before this one: its files are given up");
        return;
    }
    // An answer that nothing asked for, or that comes after what asked has gone, makes no pool.
    if (!awaitsFilesFor(service)) {
        OZU_ERROR(_logger, "Temp files response for service: ", service,
                  " that nothing asked for or that the application no longer captures: its files are given up");
        return;
    }
    if (std::find(_failedServices.begin(), _failedServices.end(), service) != _failedServices.end()) {
        unscheduleTimer(service);
        OZU_ERROR(_logger, "Service : ", service,
                  " content URI attempt is marked as failed due to timer expiry  Ignoring tempFiles respone");
        giveUpDescriptors(response.freeList);
        giveUpDescriptors(response.usedList);
        cleanUpOnceIdle(service);
        return;
    }
    OZU_DEBUG(_logger, "No of freeTempFiles : ", response.freeList.size(),
              " No of usedTempFiles: ", response.usedList.size());
    // A partial used list would strip running downloads of their final files, so free files take precedence.
    if (service == unknown_service) {
        // No request names that handle, so files kept under it would stay lent for good.
        OZU_ERROR(_logger, "No service has the id ", response.serviceId, ": the files of its response are given up");
        giveUpDescriptors(response.freeList);
        giveUpDescriptors(response.usedList);
    } else if (!response.freeList.empty()) {
        OZU_DEBUG(_logger, "Will Process only freeTempFiles");
        _fileDescPoolMap.addFreeTempFiles(service, response.freeList);
        response.freeList.clear();
    } else if (!response.usedList.empty()) {
        OZU_DEBUG(_logger, "Will Process only usedTempFiles");
        std::vector<UsedTempFilesInfo> let_go;
        _fileDescPoolMap.mergeTempFilesResponse(service, std::move(response.usedList), &let_go);
        response.usedList.clear();
        // Told before the pool file drops them, as the restart's actions do: a kill between the two tells it again
        // at the next start, rather than leaving the copies in them told with no pair stored.
        tellPairsLetGo(service, let_go);
        persistUsedFdData(service);
    }
    if (restart_answered_again) {
        cleanUpOnceIdle(service);
        return;
    }
    const bool short_answer = takeShortAnswer(service);
    if (!short_answer) {
        unscheduleTimer(service);
        _failedRequestCount = 0;
    }
    _restartRequests.erase(service);
    _awaitingApplication.erase(service);
    if (_tempFileRequestAfterRestart)
        completeRestartActions();
    if (!short_answer)
        processQueuedRequests(service);
    cleanUpOnceIdle(service);
}

bool FileDescPoolMgrImpl::takeShortAnswer(std::uint32_t serviceHandle)
{
    // The files that a restart asks for are in use already: its answer brings no free ones.
    const auto entry = _tempFileRequestTimers.find(serviceHandle);
    if (entry == _tempFileRequestTimers.end() || _restartRequests.count(serviceHandle) != 0 ||
        _fileDescPoolMap.getFreeTempFileCount(serviceHandle) >= 2)
        return false;
    // Asked again at once, an application that has no files would be asked without end.
    ++_failedRequestCount;
    entry->second.answered_short = true;
    noteRequestsOut(serviceHandle); // answered: its timer only asks again
    const std::uint32_t attempts = _paramsManager->getfailedContentURIRequestAttempts();
    OZU_ERROR(_logger, "Temp files response for service: ", serviceHandle,
              " leaves fewer than two free files: attempt ", _failedRequestCount, " of ", attempts,
              " failed, asked again when timerId: ", entry->second.id, " fires");
    if (_failedRequestCount < attempts)
        return true;
    unscheduleTimer(serviceHandle);
    failService(serviceHandle);
    checkTempFileRequestFailureLimit();
    return true;
}

bool FileDescPoolMgrImpl::awaitsFilesFor(std::uint32_t serviceHandle)
{
    return _tempFileRequestTimers.count(serviceHandle) != 0 || _restartRequests.count(serviceHandle) != 0 ||
           _awaitingApplication.count(serviceHandle) != 0 || followsSessionsOf(serviceHandle);
}

void FileDescPoolMgrImpl::processQueuedRequests(std::uint32_t serviceHandle)
{
    const auto queue = _pendingRequests.find(serviceHandle);
    if (queue == _pendingRequests.end()) {
        OZU_DEBUG(_logger, "No queued requests from FDM for  service : ", serviceHandle);
        return;
    }
    OZU_INFO(_logger, "Number for queued request for service: ", serviceHandle, " is: ", queue->second.order.size());
    // Handled at once rather than posted again, so that a cancelled capture cannot leave one on its way; in their
    // order, as far as the free pairs go: the others wait as they are, and a response costs the pairs it brings, not
    // every request that waits.
    FreeFileDescReqParams request;
    for (std::size_t turns = queue->second.order.size(); turns != 0; --turns) {
        if (_fileDescPoolMap.getFreeTempFileCount(serviceHandle) < 2 || !takeQueuedRequest(serviceHandle, request))
            break;
        OZU_INFO(_logger, "Processing queued request for service: ", serviceHandle,
                 " and handle: ", request.elementInfo._handle);
        handleGetFreeFileDescPairReq(request);
    }
    if (_pendingRequests.count(serviceHandle) != 0)
        requestTempFiles(serviceHandle);
}

void FileDescPoolMgrImpl::dropQueuedRequests(std::uint32_t serviceHandle, const std::string& sourceUri,
                                             std::optional<std::uint64_t> request)
{
    const auto service = _pendingRequests.find(serviceHandle);
    if (service == _pendingRequests.end())
        return;
    waiting_requests& waiting = service->second;
    const auto source = waiting.of_source.find(sourceUri);
    if (source == waiting.of_source.end())
        return;
    std::deque<waiting_requests::position> kept;
    for (const waiting_requests::position queued : source->second) {
        if (request && queued->request && queued->request != request)
            kept.push_back(queued);
        else
            waiting.order.erase(queued);
    }
    if (kept.empty())
        waiting.of_source.erase(source);
    else
        source->second = std::move(kept);
    if (waiting.order.empty())
        _pendingRequests.erase(service);
}

void FileDescPoolMgrImpl::refuseQueuedRequests(std::uint32_t serviceHandle)
{
    const auto queue = _pendingRequests.find(serviceHandle);
    if (queue == _pendingRequests.end())
        return;
    // Their files are not coming: none would be answered.
    const std::list<FreeFileDescReqParams> waiting = std::move(queue->second.order);
    _pendingRequests.erase(queue);
    for (const FreeFileDescReqParams& request : waiting) {
        OZU_INFO(_logger, "Refusing queued request for service: ", serviceHandle,
                 " and handle: ", request.elementInfo._handle);
        answer(request, {}, FreeFileDescRspParams::service_failed);
    }
}

void FileDescPoolMgrImpl::fileAvailableAck(const FileAvailableAck& ack)
{
    _inbox.post(&FileDescPoolMgrImpl::handleFileAvailableAck, ack, std::optional<std::vector<std::uint32_t>>());
}

void FileDescPoolMgrImpl::fileAvailableAckFor(const FileAvailableAck& ack, const std::vector<std::uint32_t>& elements)
{
    _inbox.post(&FileDescPoolMgrImpl::handleFileAvailableAck, ack, std::make_optional(elements));
}

void FileDescPoolMgrImpl::handleFileAvailableAck(const FileAvailableAck& ack,
                                                 const std::optional<std::vector<std::uint32_t>>& elements)
{
    if (ack.result == "FAILURE") {
        OZU_ERROR(_logger, "fileAvailableAck is a failure for service: ", ack.serviceId, " and Uri: ", ack.sourceUri,
                  " Not cleaning up FD's");
        return;
    }
    OZU_ERROR(_logger, "Cleanup FD's for service: ", ack.serviceId, " and Uri: ", ack.sourceUri);
    const std::uint32_t service = serviceHandleOf(ack.serviceId);
    _fileDescPoolMap.releaseUsedFileDescPair(service, ack.sourceUri, ack.fileUri, elements);
    persistUsedFdData(service);
}

TempFilePair FileDescPoolMgrImpl::takeBackPairLentFor(std::uint32_t serviceHandle, const FileAvailableAck& ack,
                                                      const std::vector<std::uint32_t>& elements)
{
    // Given back and stored before it returns, as the caller names the pair: a request on the pool's loop that would
    // have lent the same files again to a newer version of the file gets others.
    const scope_lock lock(_persist_mutex);
    OZU_ERROR(_logger, "Cleanup FD's for service: ", ack.serviceId, " and Uri: ", ack.sourceUri);
    // The notice of a file that failed is no answer of the application: the copies told in the pairs carried for the
    // file stay the application's.
    TempFilePair pair = _fileDescPoolMap.giveBackUsedFileDescPair(serviceHandle, ack.sourceUri, ack.fileUri, elements);
    persistUsedFdData(serviceHandle);
    return pair;
}

void FileDescPoolMgrImpl::releaseFileDescPair(const TempFilePair& pair)
{
    _inbox.post(&FileDescPoolMgrImpl::handleReleaseFileDescPair, pair, std::optional<std::uint64_t>(),
                std::optional<std::uint32_t>());
}

void FileDescPoolMgrImpl::releaseRequestPair(const TempFilePair& pair, std::uint64_t request)
{
    _inbox.post(&FileDescPoolMgrImpl::handleReleaseFileDescPair, pair, std::make_optional(request),
                std::optional<std::uint32_t>());
}

void FileDescPoolMgrImpl::releaseElementPair(const TempFilePair& pair, std::uint32_t element)
{
    _inbox.post(&FileDescPoolMgrImpl::handleReleaseFileDescPair, pair, std::optional<std::uint64_t>(),
                std::make_optional(element));
}

void FileDescPoolMgrImpl::handleReleaseFileDescPair(const TempFilePair& pair, std::optional<std::uint64_t> request,
                                                    std::optional<std::uint32_t> element)
{
    const scope_lock lock(_persist_mutex);
    if (const auto service = _fileDescPoolMap.releaseUsedPair(pair, request, element))
        persistUsedFdData(*service);
    else
        OZU_DEBUG(_logger, "No used pair holds ", pair.undecodedTempFile.fileUri);
}

void FileDescPoolMgrImpl::cancelCapture(std::uint32_t serviceHandle, const std::string& sourceUri)
{
    OZU_DEBUG(_logger, "Received Cancel capture for service: ", serviceHandle, "and SourceURI: ", sourceUri);
    // On the loop that lends, so that no pair goes to another source of the service between the test that none is
    // used and the notice that lets the application delete every file of the service.
    postCancel(serviceHandle, sourceUri, std::nullopt);
}

void FileDescPoolMgrImpl::cancelRequest(std::uint32_t serviceHandle, const std::string& sourceUri,
                                        std::uint64_t request)
{
    OZU_DEBUG(_logger, "Received Cancel capture for service: ", serviceHandle, "and SourceURI: ", sourceUri,
              " of request ", request);
    postCancel(serviceHandle, sourceUri, request);
}

void FileDescPoolMgrImpl::postCancel(std::uint32_t serviceHandle, const std::string& sourceUri,
                                     std::optional<std::uint64_t> request)
{
    handed_over ended;
    late_hand_over late;
    {
        const scope_lock lock(_persist_mutex);
        _postedCancels.push_back({serviceHandle, sourceUri, request});
        _cancelledSincePacking = true;
        // The application's next pool carries what this one lent, and this one writes nothing more: the next pool
        // lets go of the carried pairs that the cancel ends, now, as the loop may never run the cancel. Where this
        // pool lent pairs of the service once it had left its files, a cancel that ends none is told as well: one
        // given back since may have been the last that held the service's end back in the next pool.
        if (_leftToNewPool && !_released && _lateHandOver) {
            auto undecoded = _fileDescPoolMap.pairsEndedBy(serviceHandle, sourceUri, request);
            if (!undecoded.empty() || _lentSinceLeft.count(serviceHandle) != 0) {
                ended.ended.push_back({serviceHandle, sourceUri, std::move(undecoded)});
                late = _lateHandOver;
            }
        }
    }
    if (late)
        late(std::move(ended));
    _inbox.post(&FileDescPoolMgrImpl::handleCancelCapture, serviceHandle, sourceUri, request);
}

void FileDescPoolMgrImpl::handleCancelCapture(std::uint32_t serviceHandle, const std::string& sourceUri,
                                              std::optional<std::uint64_t> request)
{
    dropQueuedRequests(serviceHandle, sourceUri, request);
    // Once the app's last capture of the service has ended and no request waits, an answer still to come is for
    // nothing.
    if (!followsSessionsOf(serviceHandle) && _pendingRequests.count(serviceHandle) == 0)
        giveUpRequest(serviceHandle);
    // On this loop, where the dropped pools lend too; held past the lock, so that none ends under it.
    const auto formers = heldFormerPools();
    {
        const scope_lock lock(_persist_mutex);
        // Under the lock that a dropped pool's cancel takes to let go of what it ends here: it comes before this look
        // at what the dropped pools lend, which then leaves its pairs out, or after the mark, which it finds.
        const bool lent_by_former = !filesLentBy(formers, serviceHandle).empty();
        const posted_cancel posted{serviceHandle, sourceUri, request};
        if (const auto found = std::find(_postedCancels.begin(), _postedCancels.end(), posted);
            found != _postedCancels.end())
            _postedCancels.erase(found);
        _fileDescPoolMap.removeUsedBySourceUri(serviceHandle, sourceUri, request);
        if (_fileDescPoolMap.getUsedTempFileCount(serviceHandle) != 0 || lent_by_former) {
            if (lent_by_former && _fileDescPoolMap.getUsedTempFileCount(serviceHandle) == 0)
                _heldBackByFormer.insert(serviceHandle);
            persistUsedFdData(serviceHandle);
            return;
        }
        if (!endServiceOfNoPairLocked(serviceHandle))
            return;
    }
    sendCleanupOfAll(serviceHandle);
}

void FileDescPoolMgrImpl::handleCarriedPairsEnded(std::uint32_t serviceHandle)
{
    const auto formers = heldFormerPools();
    {
        const scope_lock lock(_persist_mutex);
        // Handed on with the pool's files to the next pool, which ends the service.
        const auto posted = _endsPosted.find(serviceHandle);
        if (posted == _endsPosted.end())
            return;
        if (--posted->second == 0)
            _endsPosted.erase(posted);
    }
    {
        // A pair that a dropped pool lent since it left its files here is in use: its files are not the application's
        // to remove, and the pool file of no pair stays for a later start to tell. Looked at and marked under one
        // lock, so that the cancel that ends that pair finds the mark.
        const scope_lock lock(_persist_mutex);
        if (!filesLentBy(formers, serviceHandle).empty()) {
            _heldBackByFormer.insert(serviceHandle);
            return;
        }
        if (_fileDescPoolMap.getUsedTempFileCount(serviceHandle) != 0 || !endServiceOfNoPairLocked(serviceHandle))
            return;
    }
    sendCleanupOfAll(serviceHandle);
}

void FileDescPoolMgrImpl::followFormerPools(std::vector<std::weak_ptr<FileDescPoolMgrImpl>> formers)
{
    const scope_lock lock(_persist_mutex);
    _formerPools = std::move(formers);
}

std::vector<std::string> FileDescPoolMgrImpl::filesLentByFormerPools(std::uint32_t serviceHandle)
{
    return filesLentBy(heldFormerPools(), serviceHandle);
}

std::vector<shared_ptr<FileDescPoolMgrImpl>> FileDescPoolMgrImpl::heldFormerPools()
{
    const scope_lock lock(_persist_mutex);
    std::vector<shared_ptr<FileDescPoolMgrImpl>> held;
    for (const auto& former : _formerPools)
        if (auto pool = former.lock())
            held.push_back(std::move(pool));
    return held;
}

std::vector<std::string> FileDescPoolMgrImpl::filesLentBy(const std::vector<shared_ptr<FileDescPoolMgrImpl>>& formers,
                                                          std::uint32_t serviceHandle)
{
    // Each pool follows only pools made before it: their locks are taken newest first, never the other way.
    std::vector<std::string> files;
    for (const auto& former : formers) {
        const scope_lock lock(former->_persist_mutex);
        former->appendLentSinceLeftLocked(serviceHandle, files);
    }
    return files;
}

void FileDescPoolMgrImpl::appendLentSinceLeftLocked(std::uint32_t serviceHandle, std::vector<std::string>& files)
{
    const auto lent = _lentSinceLeft.find(serviceHandle);
    if (lent == _lentSinceLeft.end() || _released)
        return;
    std::vector<std::string> used;
    _fileDescPoolMap.getUsedTempFileUris(serviceHandle, used);
    std::set<std::string> ended;
    for (const posted_cancel& cancel : _postedCancels)
        if (cancel.service == serviceHandle)
            ended.merge(_fileDescPoolMap.pairsEndedBy(serviceHandle, cancel.source, cancel.request));
    for (auto pair = lent->second.begin(); pair != lent->second.end();) {
        if (std::find(used.begin(), used.end(), pair->first) == used.end()) {
            pair = lent->second.erase(pair); // given back or ended since
            continue;
        }
        if (ended.count(pair->first) == 0) {
            files.push_back(pair->first);
            files.push_back(pair->second);
        }
        ++pair;
    }
}

bool FileDescPoolMgrImpl::endServiceOfNoPairLocked(std::uint32_t serviceHandle)
{
    // Released since the work was posted, the pool holds no pair, and its pool files stay as the release stored them.
    if (_released)
        return false;
    if (waitsForFiles(serviceHandle)) {
        // The files still to come, and the free ones, go to what waits: the application keeps them all until
        // nothing waits any more.
        OZU_INFO(_logger, "No pair of service: ", serviceHandle,
                 " is lent, but files are still waited for: its cleanup waits too");
        _cleanupsOwed.insert(serviceHandle);
        persistUsedFdData(serviceHandle);
        return false;
    }
    _cleanupsOwed.erase(serviceHandle);
    _heldBackByFormer.erase(serviceHandle);
    _fileDescPoolMap.deleteAllFreeTempFiles(serviceHandle);
    deletePersistedFile(serviceHandle);
    return true;
}

bool FileDescPoolMgrImpl::waitsForFiles(std::uint32_t serviceHandle) const
{
    return _pendingRequests.count(serviceHandle) != 0 || _tempFileRequestTimers.count(serviceHandle) != 0;
}

void FileDescPoolMgrImpl::tellFreeGoneHeldBack(std::uint32_t serviceHandle)
{
    if (_freeGoneHeldBack.erase(serviceHandle) != 0)
        _inbox.post(&FileDescPoolMgrImpl::handleFormerFreeFilesGone, serviceHandle);
}

void FileDescPoolMgrImpl::freeGoneToldBy(std::uint32_t serviceHandle)
{
    const scope_lock lock(_persist_mutex);
    // Told with the cleanup, as by their own tell: the pool file of no pair that a closed pool left to tell them goes.
    if (_freeGoneUntold.erase(serviceHandle) != 0 && _fileDescPoolMap.getUsedTempFileCount(serviceHandle) == 0)
        removeFreeGoneTellLocked(serviceHandle);
}

void FileDescPoolMgrImpl::cleanUpOnceIdle(std::uint32_t serviceHandle)
{
    // After the cleanup owed below, which tells them too where it goes.
    if (!waitsForFiles(serviceHandle))
        tellFreeGoneHeldBack(serviceHandle);
    const bool cancelled = _cleanupsOwed.count(serviceHandle) != 0;
    const bool stopped = _stopCleanupsOwed.count(serviceHandle) != 0;
    if ((!cancelled && !stopped) || waitsForFiles(serviceHandle))
        return;
    _cleanupsOwed.erase(serviceHandle);
    _stopCleanupsOwed.erase(serviceHandle);
    if (cancelled) {
        const auto formers = heldFormerPools();
        bool idle = false;
        {
            const scope_lock lock(_persist_mutex);
            // A pair lent since: the cancel of its source lets the application clean up. Looked at and marked under
            // one lock, as at a cancel.
            idle = _fileDescPoolMap.getUsedTempFileCount(serviceHandle) == 0;
            if (idle && !filesLentBy(formers, serviceHandle).empty()) {
                _heldBackByFormer.insert(serviceHandle);
                idle = false;
            }
            if (idle) {
                OZU_INFO(_logger, "Nothing waits for the files of service: ", serviceHandle, " now: cleaning up");
                _heldBackByFormer.erase(serviceHandle);
                _fileDescPoolMap.deleteAllFreeTempFiles(serviceHandle);
                deletePersistedFile(serviceHandle);
            }
        }
        // The gateway is called with the pool file free: under the gateway's lock an app's answer waits for its
        // delivery manager, which may be storing a held copy here meanwhile.
        if (idle) {
            sendCleanupOfAll(serviceHandle);
            return;
        }
    }
    // A session's stop lets the application remove what is not lent now.
    if (stopped)
        sendCleanupOfUnused(serviceHandle);
}

bool FileDescPoolMgrImpl::leavesCleanupToNextPool(std::uint32_t serviceHandle)
{
    {
        const scope_lock lock(_persist_mutex);
        if (!_leftToNewPool) {
            if (!_lateHandOver || _released)
                return false;
            // Dropped, the pool serves an application that has gone, which no cleanup reaches: the service goes on
            // untold with the pool's files or its close, and the application's next pool tells it.
            _freeGoneUntold.insert(serviceHandle);
            OZU_INFO(_logger, "The cleanup of service: ", serviceHandle, " of ", _appInstanceId,
                     ", which has gone, is told by its next pool");
            return true;
        }
    }
    OZU_INFO(_logger, "The files of service: ", serviceHandle, " of ", _appInstanceId,
             " are its next pool's now: this pool lets the application remove none of them");
    return true;
}

void FileDescPoolMgrImpl::formerPoolsForgetFreeFiles(std::uint32_t serviceHandle)
{
    // The application's dropped pools lend from free files of their own, which a cleanup names none of: lent later,
    // they would be files that the application may have removed. On the loop, where they lend.
    for (const auto& former : heldFormerPools())
        if (former->_fileDescPoolMap.hasPool(serviceHandle))
            former->_fileDescPoolMap.deleteAllFreeTempFiles(serviceHandle);
}

void FileDescPoolMgrImpl::sendCleanupOfAll(std::uint32_t serviceHandle)
{
    if (leavesCleanupToNextPool(serviceHandle))
        return;
    formerPoolsForgetFreeFiles(serviceHandle);
    // The application may now remove every temporary file of the service, also the free files of a closed pool before
    // that wait untold: the gateway passes this on while the application captures the service, or once it stopped it,
    // by the note it keeps of the stop until the service's last cleanup, which this is.
    freeGoneToldBy(serviceHandle);
    if (const auto application = gateway())
        application->cleanupRequest(_appInstanceId, serviceHandle, {serviceIdOf(serviceHandle), {}, {}});
    else
        OZU_ERROR(_logger, no_gateway);
}

// Time-outs

csw::base::time_spec FileDescPoolMgrImpl::deadlineOfRequestSentNow() const
{
    return monotonic_now() + csw::base::time_spec{_paramsManager->getnoContentURITime(), 0};
}

void FileDescPoolMgrImpl::scheduleTimer(std::uint32_t serviceHandle, std::optional<csw::base::time_spec> deadline)
{
    if (_tempFileRequestTimers.count(serviceHandle) != 0) {
        OZU_ERROR(_logger, "Timer already scheduled for service: ", serviceHandle);
        return;
    }
    const std::uint32_t seconds = _paramsManager->getnoContentURITime();
    const std::uint64_t id = ++_lastTimerId;
    request_timer& entry = _tempFileRequestTimers[serviceHandle];
    entry.id = id;
    entry.deadline = deadline.value_or(monotonic_now() + csw::base::time_spec{seconds, 0});
    if (!entry.timer.start(_inbox, std::chrono::seconds(seconds), &FileDescPoolMgrImpl::processTimerExpiry, id)) {
        OZU_ERROR(_logger, "Could not schedule timer for service: ", serviceHandle);
        _tempFileRequestTimers.erase(serviceHandle);
        noteRequestsOut(serviceHandle);
        return;
    }
    noteRequestsOut(serviceHandle);
    OZU_INFO(_logger, "Scheduled timer: ", id, " For service: ", serviceHandle, " With a value of: ", seconds, " secs");
}

void FileDescPoolMgrImpl::unscheduleTimer(std::uint32_t serviceHandle)
{
    const auto entry = _tempFileRequestTimers.find(serviceHandle);
    if (entry == _tempFileRequestTimers.end())
        return;
    OZU_INFO(_logger, "Unscheduling timerId: ", entry->second.id, " For service: ", serviceHandle);
    entry->second.timer.stop();
    _tempFileRequestTimers.erase(entry);
    noteRequestsOut(serviceHandle);
}

void FileDescPoolMgrImpl::giveUpRequest(std::uint32_t serviceHandle)
{
    const auto entry = _tempFileRequestTimers.find(serviceHandle);
    if (entry == _tempFileRequestTimers.end())
        return;
    // The files that a restart asks for are in use already; their answer ends the restart's wait, if it still waits.
    // The request keeps its timer, so that a new capture's request waits for that answer, which comes first, rather
    // than being taken for it, and so that the restart waits no longer than its time. Once the restart's actions are
    // complete, the request is given up as any other, so that its answer still to come is not taken for a later
    // request's.
    if (_restartRequests.count(serviceHandle) != 0 && _tempFileRequestAfterRestart) {
        entry->second.given_up = true;
        return;
    }
    entry->second.restart = _restartRequests.erase(serviceHandle) != 0;
    // Asked again at the connection, it is answered up to a full time from that asking: it is forgotten only then.
    if (request_timer& request = entry->second; request.from_connection.is_running()) {
        request.timer.stop();
        timeFromConnectionOnly(request);
    }
    OZU_INFO(_logger, "The request with timerId: ", entry->second.id, " for files of service: ", serviceHandle,
             " is given up: its answer will be dropped");
    _givenUpRequests[serviceHandle].push_back(std::move(entry->second));
    _tempFileRequestTimers.erase(entry);
    noteRequestsOut(serviceHandle); // with the deadline of its asking again, if it was
}

bool FileDescPoolMgrImpl::takeGivenUpRequest(std::uint32_t serviceHandle, bool& former)
{
    const auto service = _givenUpRequests.find(serviceHandle);
    if (service == _givenUpRequests.end())
        return false;
    // The application answers in the order it was asked: the oldest request is the one answered.
    former = service->second.front().former;
    service->second.front().timer.stop();
    service->second.pop_front();
    if (service->second.empty())
        _givenUpRequests.erase(service);
    noteRequestsOut(serviceHandle);
    return true;
}

bool FileDescPoolMgrImpl::forgetGivenUpRequest(std::uint64_t timerId)
{
    for (auto service = _givenUpRequests.begin(); service != _givenUpRequests.end(); ++service) {
        auto& requests = service->second;
        const auto request = std::find_if(requests.begin(), requests.end(),
                                          [&](const request_timer& given_up) { return given_up.id == timerId; });
        if (request == requests.end())
            continue;
        const std::uint32_t handle = service->first;
        OZU_INFO(_logger, "The request with timerId: ", timerId, " for files of service: ", handle,
                 request->former ? " of the application's pool before this one" : "",
                 " that was given up is not answered: it is forgotten");
        requests.erase(request);
        if (requests.empty())
            _givenUpRequests.erase(service);
        noteRequestsOut(handle);
        return true;
    }
    return false;
}

void FileDescPoolMgrImpl::succeedsFormerPool(const RequestDeadlines& requestsOut)
{
    _succeedsFormerPool = true;
    if (requestsOut.empty())
        return;
    {
        // Out from now on, as far as `requestsOut` tells: the application may go again before the loop takes them.
        const scope_lock lock(_requests_out_mutex);
        for (const auto& [service, deadlines] : requestsOut) {
            auto& untaken = _formerRequestsUntaken[service];
            untaken.insert(untaken.end(), deadlines.begin(), deadlines.end());
        }
    }
    _inbox.post(&FileDescPoolMgrImpl::takeOverFormerRequests, requestsOut);
}

void FileDescPoolMgrImpl::takeOverFormerRequests(const RequestDeadlines& requestsOut)
{
    const csw::base::time_spec now = monotonic_now();
    for (const auto& [service, deadlines] : requestsOut) {
        // Older than any of this pool's, so ahead of them, in their order.
        std::deque<request_timer>& given_up = _givenUpRequests[service];
        std::size_t taken = 0;
        for (const csw::base::time_spec deadline : deadlines) {
            // Timed from when it went: past its deadline, it holds back no later answer.
            if (!(now < deadline))
                continue;
            request_timer& former = *given_up.emplace(given_up.begin() + static_cast<std::ptrdiff_t>(taken++));
            former.id = ++_lastTimerId;
            former.former = true;
            former.deadline = deadline;
            if (!former.timer.start(_inbox, (deadline - now).to_milliseconds(),
                                    &FileDescPoolMgrImpl::processTimerExpiry, former.id))
                OZU_ERROR(_logger, "Could not schedule timer for service: ", service);
        }
        OZU_INFO(_logger, "The application's pool before this one has ", taken,
                 " requests for files of service: ", service, " out, and ", deadlines.size() - taken,
                 " past their time: the answers to those out, which come first, are given up");
        if (given_up.empty())
            _givenUpRequests.erase(service);
        noteRequestsOut(service, std::nullopt, &deadlines);
    }
}

void FileDescPoolMgrImpl::formerRequestUnsent(std::uint32_t serviceHandle, csw::base::time_spec deadline)
{
    _inbox.post(&FileDescPoolMgrImpl::handleFormerRequestUnsent, serviceHandle, deadline);
}

void FileDescPoolMgrImpl::handleFormerRequestUnsent(std::uint32_t serviceHandle, csw::base::time_spec deadline)
{
    const auto service = _givenUpRequests.find(serviceHandle);
    if (service != _givenUpRequests.end()) {
        // Told by its deadline: of those handed over, from one pool or from several that went in turn, the one sent
        // last may be another's that the application still answers.
        auto& requests = service->second;
        const auto unsent = std::find_if(requests.begin(), requests.end(), [&](const request_timer& given_up) {
            return given_up.former && given_up.deadline == deadline;
        });
        if (unsent != requests.end()) {
            OZU_INFO(_logger, "The request with timerId: ", unsent->id, " for files of service: ", serviceHandle,
                     " of the application's pool before this one was never sent: no answer to it is awaited");
            requests.erase(unsent);
            if (requests.empty())
                _givenUpRequests.erase(service);
            noteRequestsOut(serviceHandle);
            return;
        }
    }
    // Already taken by an answer, which was this pool's own: the request that it answered asks again at its time-out.
    // Or never handed over, as one that the pool before counted after it was handed over.
    OZU_INFO(_logger, "A request for files of service: ", serviceHandle,
             " of the application's pool before this one was never sent, and it is not awaited");
}

RequestDeadlines FileDescPoolMgrImpl::requestsOut() const
{
    const scope_lock lock(_requests_out_mutex);
    return requestsOutLocked();
}

RequestDeadlines FileDescPoolMgrImpl::handOverRequestsOut()
{
    const scope_lock lock(_requests_out_mutex);
    _handedOver = true;
    return requestsOutLocked();
}

RequestDeadlines FileDescPoolMgrImpl::requestsOutLocked() const
{
    RequestDeadlines out;
    RequestDeadlines known = _requestsOut;
    for (const auto& [service, untaken] : _formerRequestsUntaken) {
        auto& deadlines = known[service];
        deadlines.insert(deadlines.end(), untaken.begin(), untaken.end());
        std::sort(deadlines.begin(), deadlines.end());
    }
    for (const auto& [service, deadlines] : known) {
        // The answers on their way answer the oldest.
        const auto on_the_way = _answersOnTheirWay.find(service);
        const std::size_t answered =
            on_the_way == _answersOnTheirWay.end() ? 0 : std::min(on_the_way->second, deadlines.size());
        if (answered != deadlines.size())
            out.emplace(service, std::vector<csw::base::time_spec>(
                                     deadlines.begin() + static_cast<std::ptrdiff_t>(answered), deadlines.end()));
    }
    return out;
}

bool FileDescPoolMgrImpl::noteRequestsOut(std::uint32_t serviceHandle, std::optional<csw::base::time_spec> asking,
                                          const std::vector<csw::base::time_spec>* takenOver)
{
    std::vector<csw::base::time_spec> out;
    if (asking)
        out.push_back(*asking);
    if (const auto timer = _tempFileRequestTimers.find(serviceHandle);
        timer != _tempFileRequestTimers.end() && !timer->second.answered_short)
        out.push_back(timer->second.deadline);
    if (const auto again = _askedAgain.find(serviceHandle); again != _askedAgain.end())
        out.push_back(again->second);
    if (const auto given_up = _givenUpRequests.find(serviceHandle); given_up != _givenUpRequests.end())
        for (const request_timer& request : given_up->second)
            out.push_back(request.deadline);
    std::sort(out.begin(), out.end());
    const scope_lock lock(_requests_out_mutex);
    if (takenOver)
        forgetUntaken(serviceHandle, *takenOver);
    // Its successor was handed what is out: the application's answer would reach that one, which asked for nothing.
    if (asking && _handedOver) {
        OZU_INFO(_logger, "The requests of this pool of ", _appInstanceId,
                 " went to its next pool: no files are asked for service: ", serviceHandle);
        return false;
    }
    const auto known = _requestsOut.find(serviceHandle);
    const std::size_t before = known == _requestsOut.end() ? 0 : known->second.size();
    if (_answerInHand == serviceHandle && (out.size() < before || asking.has_value())) {
        _answerInHand.reset();
        countAnswerOff(serviceHandle);
    }
    if (out.empty())
        _requestsOut.erase(serviceHandle);
    else
        _requestsOut[serviceHandle] = std::move(out);
    return true;
}

void FileDescPoolMgrImpl::forgetUntaken(std::uint32_t serviceHandle, const std::vector<csw::base::time_spec>& taken)
{
    const auto service = _formerRequestsUntaken.find(serviceHandle);
    if (service == _formerRequestsUntaken.end())
        return;
    auto& untaken = service->second;
    for (const csw::base::time_spec deadline : taken)
        if (const auto found = std::find(untaken.begin(), untaken.end(), deadline); found != untaken.end())
            untaken.erase(found);
    if (untaken.empty())
        _formerRequestsUntaken.erase(service);
}

void FileDescPoolMgrImpl::countAnswerOff(std::uint32_t serviceHandle)
{
    const auto on_the_way = _answersOnTheirWay.find(serviceHandle);
    if (on_the_way != _answersOnTheirWay.end() && --on_the_way->second == 0)
        _answersOnTheirWay.erase(on_the_way);
}

void FileDescPoolMgrImpl::processTimerExpiry(std::uint64_t timerId)
{
    OZU_DEBUG(_logger, "handle_timer_event: Received Timer event with timerId: ", timerId,
              " Posting it to IoService queue");
    if (forgetGivenUpRequest(timerId))
        return;
    const auto entry = std::find_if(_tempFileRequestTimers.begin(), _tempFileRequestTimers.end(),
                                    [&](const auto& timer) { return timer.second.id == timerId; });
    bool restart_actions_timed_out = false;
    if (entry != _tempFileRequestTimers.end() && entry->second.from_connection.is_running()) {
        // Asked again when the application connected: the restart waits no longer, and the application has a full
        // time from that asking to answer.
        const std::uint32_t service = entry->first;
        OZU_INFO(_logger, "The restart's request with timerId: ", timerId, " for files of service: ", service,
                 " is unanswered in its time: the restart waits for it no longer, and ", _appInstanceId,
                 " has until the time of its asking at the connection to answer");
        request_timer& request = entry->second;
        timeFromConnectionOnly(request);
        noteRequestsOut(service);
        request.restart_waited = true;
        restart_actions_timed_out = _restartRequests.count(service) != 0 && restartWaitsNoLonger();
    } else if (entry != _tempFileRequestTimers.end() && entry->second.given_up) {
        // Its capture went before it was answered: the restart waits for it no longer, and what waits now asks anew.
        const std::uint32_t service = entry->first;
        OZU_INFO(_logger, "The restart's request with timerId: ", timerId, " for files of service: ", service,
                 ", given up with its capture, is not answered: the restart waits for it no longer");
        _tempFileRequestTimers.erase(entry);
        noteRequestsOut(service);
        restart_actions_timed_out = _restartRequests.erase(service) != 0 && restartWaitsNoLonger();
        if (_pendingRequests.count(service) != 0)
            requestTempFiles(service);
        cleanUpOnceIdle(service);
    } else if (entry != _tempFileRequestTimers.end() &&
               (entry->second.answered_short || entry->second.answer_in_doubt)) {
        // Answered, with too few files: the attempt is counted already, and what waits asks again now. Or perhaps
        // answered, by the answer taken as a given-up request's: what waits asks once more, at no cost.
        const std::uint32_t service = entry->first;
        if (entry->second.answer_in_doubt)
            OZU_INFO(_logger, "The request with timerId: ", timerId, " for files of service: ", service,
                     " may have been answered by the answer dropped as a given-up request's: asked again");
        _tempFileRequestTimers.erase(entry);
        noteRequestsOut(service);
        if (_pendingRequests.count(service) != 0)
            requestTempFiles(service);
        cleanUpOnceIdle(service);
    } else if (entry != _tempFileRequestTimers.end() && _awayAfterRestart) {
        // Not connected since the restart, the application could not have been asked: its service and its captures
        // stay, what waits keeps waiting, and the request goes again when it connects. The restart waits no longer.
        const std::uint32_t service = entry->first;
        OZU_INFO(_logger, "The request with timerId: ", timerId, " for files of service: ", service,
                 " is unanswered by ", _appInstanceId,
                 ", not connected since the restart: it is sent again when the application connects");
        _tempFileRequestTimers.erase(entry);
        _awaitingApplication.insert(service);
        noteRequestsOut(service);
        restart_actions_timed_out = _restartRequests.erase(service) != 0 && restartWaitsNoLonger();
    } else if (entry != _tempFileRequestTimers.end() && entry->second.sent_while_away) {
        // Sent before the application connected, it may never have reached it: what waits asks again now, with a
        // time of its own.
        const std::uint32_t service = entry->first;
        OZU_INFO(_logger, "The request with timerId: ", timerId, " for files of service: ", service,
                 " was sent before ", _appInstanceId, " connected: asked again");
        askAnew(service);
    } else if (entry != _tempFileRequestTimers.end()) {
        const std::uint32_t service = entry->first;
        failService(service);
        _tempFileRequestTimers.erase(entry);
        noteRequestsOut(service);
        ++_failedRequestCount;
        restart_actions_timed_out = _restartRequests.erase(service) != 0 && restartWaitsNoLonger();
        cleanUpOnceIdle(service);
    }
    checkTempFileRequestFailureLimit();
    // The application must not wait for ever for the services that the restart held back.
    if (restart_actions_timed_out && _tempFileRequestAfterRestart)
        completeRestartActions();
}

void FileDescPoolMgrImpl::timeFromConnection(std::uint32_t serviceHandle, request_timer& request,
                                             csw::base::time_spec deadline)
{
    request.from_connection_id = ++_lastTimerId;
    request.from_connection_deadline = deadline;
    if (!request.from_connection.start(_inbox, std::chrono::seconds(_paramsManager->getnoContentURITime()),
                                       &FileDescPoolMgrImpl::processTimerExpiry, request.from_connection_id))
        OZU_ERROR(_logger, "Could not schedule timer for service: ", serviceHandle);
}

void FileDescPoolMgrImpl::timeFromConnectionOnly(request_timer& request)
{
    std::swap(request.timer, request.from_connection);
    request.id = std::exchange(request.from_connection_id, 0);
    // A successor handed it awaits its answer as long.
    request.deadline = request.from_connection_deadline;
}

bool FileDescPoolMgrImpl::restartWaitsNoLonger() const
{
    return std::all_of(_restartRequests.begin(), _restartRequests.end(), [&](std::uint32_t service) {
        const auto timer = _tempFileRequestTimers.find(service);
        return timer == _tempFileRequestTimers.end() || timer->second.restart_waited;
    });
}

std::set<std::uint32_t> FileDescPoolMgrImpl::askWhatAwaitedTheApplication()
{
    if (!_awayAfterRestart.exchange(false))
        return {};
    // Left again since the caller found it connected: the mark that the leave set stays for the next connection.
    if (!_connectedSinceStart) {
        _awayAfterRestart = true;
        return {};
    }
    FileDescPoolMap::uris_per_service used;
    _fileDescPoolMap.getUsedTempFileUrisPerService(used);
    std::set<std::uint32_t> asked = std::exchange(_awaitingApplication, {});
    for (const std::uint32_t service : asked) {
        // The files still in use first, as the restart asked: the downloads go on in them. Their answer brings no free
        // files, and the requests that wait for those then ask anew.
        if (const auto uris = used.find(service); uris != used.end() && !uris->second.empty()) {
            OZU_INFO(_logger, "The application ", _appInstanceId, " connected: asking it for the ", uris->second.size(),
                     " files still in use for service ", service);
            sendTempFileRequestAfterRestart(service, uris->second);
        } else if (_pendingRequests.count(service) != 0) {
            requestTempFiles(service);
        }
    }
    // A request for new files sent while the application was away could not reach it: it goes again now, with a time
    // of its own, as the restart's requests do, rather than once its first time runs out.
    std::vector<std::uint32_t> unreached;
    for (const auto& [service, request] : _tempFileRequestTimers)
        if (request.sent_while_away && !request.answered_short && !request.answer_in_doubt)
            unreached.push_back(service);
    for (const std::uint32_t service : unreached) {
        OZU_INFO(_logger, "The application ", _appInstanceId, " connected: asking it again for the files of service ",
                 service, " that it was asked for while it was away");
        askAnew(service);
    }
    return asked;
}

void FileDescPoolMgrImpl::askAnew(std::uint32_t serviceHandle)
{
    if (const auto entry = _tempFileRequestTimers.find(serviceHandle); entry != _tempFileRequestTimers.end()) {
        entry->second.timer.stop();
        _tempFileRequestTimers.erase(entry);
    }
    noteRequestsOut(serviceHandle);
    if (_pendingRequests.count(serviceHandle) != 0)
        requestTempFiles(serviceHandle);
    cleanUpOnceIdle(serviceHandle);
}

void FileDescPoolMgrImpl::failService(std::uint32_t serviceHandle)
{
    markServiceAsFailed(serviceHandle);
    refuseQueuedRequests(serviceHandle);
}

void FileDescPoolMgrImpl::markServiceAsFailed(std::uint32_t serviceHandle)
{
    if (std::find(_failedServices.begin(), _failedServices.end(), serviceHandle) == _failedServices.end())
        _failedServices.push_back(serviceHandle);
    else
        OZU_ERROR(_logger, "Service already marked as failed: ", serviceHandle);

    const auto application = gateway();
    if (!application) {
        OZU_ERROR(_logger, no_gateway);
        return;
    }
    OZU_ERROR(_logger, "Sending cancelPendingDownloadsForService for app: ", _appInstanceId,
              " and service: ", serviceHandle, " to Fd_gateway");
    application->cancelPendingDownloadsForService(_appInstanceId, serviceHandle, 0);
}

void FileDescPoolMgrImpl::checkTempFileRequestFailureLimit()
{
    if (_failedRequestCount != _paramsManager->getfailedContentURIRequestAttempts())
        return;
    OZU_ERROR(_logger, "Temp file request failed for : ", _failedRequestCount);
    _tempFileRequestFailed = true;
    const auto application = gateway();
    if (!application) {
        OZU_ERROR(_logger, no_gateway);
        return;
    }
    OZU_ERROR(_logger, "Sending cancelPendingDownloadsForApp for app: ", _appInstanceId, " to Fd_gateway");
    application->cancelPendingDownloadsForApp(_appInstanceId, 1);
}

} // namespace ozu
