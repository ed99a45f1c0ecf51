#include "foundation/common/csw/logging/log_tags.h"
#include "services/file_delivery/temp_files/file_desc_pool_mgr_impl.h"

#include <algorithm>

namespace ozu {

using csw::base::scope_lock;

FdpmSessionScheduleNotifImpl::FdpmSessionScheduleNotifImpl(std::function<void(StartSessionEvent)> start,
                                                           std::function<void(std::uint32_t)> stop)
    : _logger(csw::logging::get_logger(log_tag::ozu_fdpm)), _start(std::move(start)), _stop(std::move(stop))
{}

void FdpmSessionScheduleNotifImpl::startSession(std::int32_t serviceId, bool noFileSchedule, std::uint32_t index)
{
    const auto service = static_cast<std::uint32_t>(serviceId);
    OZU_DEBUG(_logger, "FdpmSessionScheduleNotifImpl startSession for service: ", service, "Posting to FDPM IoService");
    _start({service, noFileSchedule, index});
}

void FdpmSessionScheduleNotifImpl::stopSession(std::int32_t serviceId)
{
    const auto service = static_cast<std::uint32_t>(serviceId);
    OZU_DEBUG(_logger, "FdpmSessionScheduleNotifImpl stopSession for service: ", service, "Posting to FDPM IoService");
    _stop(service);
}

void FileDescPoolMgrImpl::registerWithSessionScheduler(std::uint32_t serviceHandle)
{
    const scope_lock lock(_registration_mutex);
    if (_registeredServices.count(serviceHandle) != 0)
        return;
    const auto sessions = scheduler();
    if (!sessions) {
        OZU_ERROR(_logger, "No session scheduler to register service: ", serviceHandle);
        return;
    }
    const std::uint32_t subscription = sessions->registerForSessionUpdates(serviceHandle, _sessionScheduleNotif);
    _registeredServices[serviceHandle] = subscription;
    OZU_DEBUG(_logger, "Registered with sessionScheduler for service: ", serviceHandle, ", handle is: ", subscription);
    // A capture starts once its service is described: stored pairs that waited for it are asked for.
    _inbox.post(&FileDescPoolMgrImpl::resumeAwaitedServices);
    // And the free files of a closed former pool of the service that waited for it are told.
    _inbox.post(&FileDescPoolMgrImpl::tellFreeGoneHeldBack, serviceHandle);
}

void FileDescPoolMgrImpl::deregisterFromSessionScheduler(std::uint32_t serviceHandle)
{
    {
        const scope_lock lock(_registration_mutex);
        const auto registered = _registeredServices.find(serviceHandle);
        if (registered == _registeredServices.end())
            return;
        const std::uint32_t subscription = registered->second;
        _registeredServices.erase(registered);
        if (const auto sessions = scheduler())
            sessions->deregisterForSessionUpdates(subscription);
        OZU_DEBUG(_logger, "Deregistered from sessionScheduler for service: ", serviceHandle,
                  ", handle was: ", subscription);
    }
    _inbox.post(&FileDescPoolMgrImpl::handleCaptureEnded, serviceHandle);
}

void FileDescPoolMgrImpl::handleCaptureEnded(std::uint32_t serviceHandle)
{
    // A request that is still out waits for nothing: its time-out would count against the application.
    giveUpRequest(serviceHandle);
    cleanUpOnceIdle(serviceHandle);
}

bool FileDescPoolMgrImpl::followsSessionsOf(std::uint32_t serviceHandle)
{
    const scope_lock lock(_registration_mutex);
    return _registeredServices.count(serviceHandle) != 0;
}

void FileDescPoolMgrImpl::onTempFileRootDirChange()
{
    OZU_DEBUG(_logger, "TempFile Root Directory change");
    _fileDescPoolMap.onTempFileRootDirChange();

    const scope_lock lock(_registration_mutex);
    const auto sessions = scheduler();
    for (auto& [service, subscription] : _registeredServices) {
        persistUsedFdData(service);
        if (!sessions)
            continue;
        // A new subscription is told of the running sessions, which then ask for files under the new root.
        const std::uint32_t former = subscription;
        subscription = sessions->registerForSessionUpdates(service, _sessionScheduleNotif);
        sessions->deregisterForSessionUpdates(former);
        OZU_DEBUG(_logger, "Re-Registered with sessionScheduler for service: ", service, ", handle is: ", subscription);
    }
}

void FileDescPoolMgrImpl::handleStartSession(StartSessionEvent event)
{
    const std::uint32_t service = event.serviceHandle;
    resumeAwaitedServices();
    if (!followsSessionsOf(service)) {
        OZU_INFO(_logger, "Session start of service: ", service, " that app: ", _appInstanceId,
                 " no longer captures is ignored");
        return;
    }
    if (_fileDescPoolMap.hasPool(service)) {
        OZU_DEBUG(_logger, "Pool Exists for app: ", _appInstanceId, "for serviceId: ", service);
        return;
    }
    OZU_ERROR(_logger, "Pool does not exist for app: ", _appInstanceId, "for serviceId: ", service,
              "Will Request for File Descriptors from App");
    requestTempFiles(service);
}

void FileDescPoolMgrImpl::handleStopSession(std::uint32_t serviceHandle)
{
    OZU_ERROR(_logger,
              "In handleStopSession, Will delete from Store and request Download manager to cleanup for service: ",
              serviceHandle);
    _failedServices.erase(std::remove(_failedServices.begin(), _failedServices.end(), serviceHandle),
                          _failedServices.end());
    // The files that the stopped session's downloads wait for are not coming: lent later, they would be files that its
    // cleanup lets the application delete.
    refuseQueuedRequests(serviceHandle);
    if (waitsForFiles(serviceHandle)) {
        // The application may have sent the files asked for already: a cleanup now would let it delete what the pool
        // then keeps and lends. The cleanup goes once the answer is taken, with the pairs lent by then.
        OZU_INFO(_logger, "Files of service: ", serviceHandle,
                 " are still waited for: the cleanup of its session's stop waits too");
        _stopCleanupsOwed.insert(serviceHandle);
        return;
    }
    sendCleanupOfUnused(serviceHandle);
}

void FileDescPoolMgrImpl::sendCleanupOfUnused(std::uint32_t serviceHandle)
{
    CleanupRequestParams request{serviceIdOf(serviceHandle), {}, {}};
    _fileDescPoolMap.getUsedTempFileUris(serviceHandle, request.usedTempFileUriList);
    // And those that the application's dropped pools lend, which this pool does not carry.
    for (std::string& file : filesLentByFormerPools(serviceHandle))
        request.usedTempFileUriList.push_back(std::move(file));
    _fileDescPoolMap.deleteAllFreeTempFiles(serviceHandle);
    if (leavesCleanupToNextPool(serviceHandle))
        return;
    formerPoolsForgetFreeFiles(serviceHandle);
    OZU_DEBUG(_logger, "Requesting cleanup of unused FD's");
    freeGoneToldBy(serviceHandle);
    if (const auto application = gateway())
        application->cleanupRequest(_appInstanceId, serviceHandle, request);
    else
        OZU_ERROR(_logger, "fdgwFdpmCbInterface is NULL");
}

} // namespace ozu
