// Where an application's files go: its storage location, its temp root and the temporary files of its pool.

#include "control/service_discovery/interface/sd_serviceDescription_database_interface.h"
#include "frontend/ozu_socket_server/interface/ozs_manager_interface.h"
#include "services/file_delivery/gateway/fd_gateway.h"
#include "services/file_delivery/temp_files/temp_files_store.h"

#include <algorithm>

namespace ozu {

using csw::base::scope_lock;
using csw::base::shared_ptr;

void fd_gateway::set_storage_location(const std::string& appInstanceId, const std::string& location)
{
    scope_lock lock(_mutex);
    if (dropped_after_stop("set_storage_location", appInstanceId))
        return;
    OZU_INFO(_logger, "Set storage location for ", appInstanceId);
    if (!_nonHTTPMode) {
        OZU_DEBUG(_logger, "set_storage_location() set_storage_location is ignored in FD_HTTP mode ");
        return;
    }
    shared_ptr<fd_app_params_type> app;
    if (!get_app_params(appInstanceId, app) || !app->fdm)
        return;
    if (app->fdm->set_storage_location(location) == fdm_result::no_storage) {
        OZU_ERROR(_logger, "mount point not available mount point ", location);
        send_inaccessible_location_notification(appInstanceId, "inaccessible", location);
    }
    app->mount_point = location;
    note_app_storage(appInstanceId, app->mount_type, location);
    _app_table->note_settings(appInstanceId);
}

void fd_gateway::set_temp_root(const std::string& appInstanceId, const std::string& tempRoot, std::string& result)
{
    scope_lock lock(_mutex);
    if (dropped_after_stop("set_temp_root", appInstanceId))
        return;
    shared_ptr<fd_app_params_type> app;
    if (!get_app_params(appInstanceId, app)) {
        OZU_ERROR(_logger, "app id", appInstanceId, "not registered with OZU, app list size ", _app_table->size());
        return;
    }
    OZU_DEBUG(_logger, "setting temp root ", tempRoot, "for app id", appInstanceId);
    // An app back before the restore has its stored root still to come, and the pool kept its files under that one:
    // the same root again changes nothing.
    const auto again = _registered_before_restore.find(appInstanceId);
    const auto stored =
        !_tempAppMapProcessed && again != _registered_before_restore.end() && !(again->second & setting_temp_root)
            ? restored_temp_root(appInstanceId, "No stored entry for ")
            : std::nullopt;
    note_setting_made(appInstanceId, setting_temp_root);
    if (tempRoot == stored.value_or(app->temp_root)) {
        if (app->temp_root != tempRoot) {
            app->temp_root = tempRoot;
            _app_table->note_settings(appInstanceId);
        }
        result = "SUCCESS";
        return;
    }
    if (!app->service_list.empty()) {
        OZU_ERROR(_logger, " set temp root failed for app id", appInstanceId, "as there are pending downloads");
        result = "CANNOT_CHANGE";
        return;
    }
    OZU_DEBUG(_logger, "setting temp root ", tempRoot, "for app id", appInstanceId, "old temp root", app->temp_root);
    if (app->fdpm)
        app->fdpm->onTempFileRootDirChange();
    app->temp_root = tempRoot;
    _app_table->note_settings(appInstanceId);
    result = "SUCCESS";
}

void fd_gateway::setTempRootInAppMap(const std::string& appInstanceId, const std::string& tempRoot)
{
    scope_lock lock(_mutex);
    shared_ptr<fd_app_params_type> app;
    if (!get_app_params(appInstanceId, app))
        return;
    OZU_INFO(_logger, "Setting temp Root in App Map", tempRoot);
    app->temp_root = tempRoot;
    _app_table->note_settings(appInstanceId);
}

bool fd_gateway::tempFileRequest(const std::string& appInstanceId, std::uint32_t serviceId,
                                 const TempFileRequestParams& request, const FileDescPoolMgrInterface* from)
{
    OZU_DEBUG(_logger, "Rcvd tempFileRequest from FDPM with appInstanceId: ", appInstanceId);
    scope_lock lock(_mutex);
    // The app's answer would go to its pool of now, which asked for none: the app is not asked. That pool may have been
    // handed the request as one still out, when the pool before went: it awaits no answer to it.
    if (called_by_a_former_pool(appInstanceId, from, "temporary files")) {
        if (const auto app = _app_table->lookup(appInstanceId); app && (*app)->fdpm)
            (*app)->fdpm->formerRequestUnsent(serviceId, request.deadline);
        return false;
    }
    auto filled = request;
    shared_ptr<fd_app_params_type> app;
    if (get_app_params(appInstanceId, app)) {
        filled.tempFileRoot = app->temp_root;
        OZU_DEBUG(_logger, "sending tempFileRequest to platform manager ", appInstanceId);
        if (app->fd_callback) {
            app->fd_callback->handleMbmsTempFileRequest(appInstanceId, serviceId, filled);
        } else if (const auto server = socket_server()) {
            OZU_DEBUG(_logger, "Sending to OZS manager directly");
            server->tempFileRequest(appInstanceId, filled);
        }
        // One that has left, its leave holding the lock as the pool asked, gets the request as before, but cannot
        // answer it until it registers again.
        return app->_app_state == 0;
    }
    const auto root = restored_temp_root(appInstanceId, "Temp file request received for non-existent App: ");
    if (!root) {
        // A pool of the app's entry counts a request before it calls here: where the entry went meanwhile, what it
        // left for the app's next pool may hold this one, which the app is never asked.
        if (from)
            answered_for_pool_gone(appInstanceId, serviceId, &request.deadline);
        answer_absent_app(appInstanceId, request);
        return false;
    }
    filled.tempFileRoot = *root;
    if (const auto server = socket_server())
        server->tempFileRequest(appInstanceId, filled);
    return false; // a stored app, not registered again yet
}

void fd_gateway::answer_absent_app(const std::string& appInstanceId, const TempFileRequestParams& request)
{
    // Only a restart's request for the files that a pool still holds: it asks for none, and its answer is awaited by
    // the restore. A request for new files goes unanswered, and its own time-out ends it.
    if (_tempAppMapProcessed || request.count != 0 || !_fdpmFactory)
        return;
    const auto pool = _fdpmFactory->findFileDescPoolMgr(appInstanceId);
    if (!pool)
        return;
    OZU_WARN(_logger, "No application ", appInstanceId, " is known to answer for the files that its pool kept for ",
             request.serviceId, ": the pool is answered with none, so that the restore does not wait for it");
    pool->requestTempFilesResponse({request.serviceId, {}, {}});
}

void fd_gateway::cleanupRequest(const std::string& appInstanceId, std::uint32_t serviceId,
                                const CleanupRequestParams& request, const FileDescPoolMgrInterface* from)
{
    scope_lock lock(_mutex);
    // It would let the app remove the files that its pool of now has lent.
    if (called_by_a_former_pool(appInstanceId, from, "a cleanup of temporary files"))
        return;
    auto filled = request;
    shared_ptr<fd_app_params_type> app;
    if (is_service_in_app_service_list(appInstanceId, serviceId) || stopped_by_app(appInstanceId, serviceId, request)) {
        get_app_params(appInstanceId, app);
        filled.tempFileRoot = app->temp_root;
        if (app->fd_callback) {
            app->fd_callback->handleMbmsCleanupRequest(appInstanceId, serviceId, filled);
        } else if (const auto server = socket_server()) {
            OZU_DEBUG(_logger, "Sending to OZS manager directly");
            server->cleanupRequest(appInstanceId, filled);
        }
        return;
    }
    const auto root = restored_temp_root(appInstanceId, "Cleanup request received for non-existent App: ");
    if (!root)
        return;
    filled.tempFileRoot = *root;
    stopped_before_restart(appInstanceId, serviceId, request);
    if (const auto server = socket_server())
        server->cleanupRequest(appInstanceId, filled);
}

void fd_gateway::stopped_before_restart(const std::string& appInstanceId, std::uint32_t serviceId,
                                        const CleanupRequestParams& request)
{
    // The pool's last cleanup of a service that the stored app stopped before the restart ends its note, as it would
    // for the app registered again: the app, back later, is owed no other cleanup of the service.
    const auto loaded = _app_table->_temp_app_id_map.find(appInstanceId);
    if (_tempAppMapProcessed || !request.usedTempFileUriList.empty() || _app_table->lookup(appInstanceId) ||
        loaded == _app_table->_temp_app_id_map.end() || loaded->second->stopped_services.erase(serviceId) == 0)
        return;
    _app_table->note_stopped(appInstanceId, serviceId, false);
}

bool fd_gateway::stopped_by_app(const std::string& appInstanceId, std::uint32_t serviceId,
                                const CleanupRequestParams& request)
{
    shared_ptr<fd_app_params_type> app;
    if (!get_app_params(appInstanceId, app))
        return false;
    const auto stopped = app->stopped_services.find(serviceId);
    if (stopped == app->stopped_services.end())
        return false;
    // A cleanup that keeps no file is the pool's last of the service.
    if (request.usedTempFileUriList.empty()) {
        app->stopped_services.erase(stopped);
        _app_table->note_stopped(appInstanceId, serviceId, false);
    }
    return true;
}

void fd_gateway::tempFileResponse(const std::string& appInstanceId, const TempFilesResponse& response)
{
    csw::base::shared_ptr<FileDescPoolMgrInterface> pool;
    scope_lock lock(_mutex); // `reset` lets go of the factory on another thread
    if (dropped_after_stop("tempFileResponse", appInstanceId)) {
        give_up_files_of(response); // no pool takes them after the shutdown
        return;
    }
    OZU_DEBUG(_logger, "temp file response with app id: ", appInstanceId, "service id:", response.serviceId);
    if (const auto app = _app_table->lookup(appInstanceId))
        pool = (*app)->fdpm;
    else if (_fdpmFactory && _app_table->_temp_app_id_map.count(appInstanceId) != 0)
        // Restored, answering the restart's request: the pool that asked is there. A late answer makes none.
        pool = _fdpmFactory->findFileDescPoolMgr(appInstanceId);
    if (!pool && _sdDatabase)
        answered_for_pool_gone(appInstanceId,
                               static_cast<std::uint32_t>(_sdDatabase->getServiceHandle(response.serviceId)));
    if (pool) {
        // Handed over under the lock, which counts it off the pool's requests out: the app's going, which reads them
        // under the lock to hand them to its next pool, finds it either unanswered and not handed over, or answered.
        OZU_DEBUG(_logger, "sent temp file response to corresponding FDPM");
        pool->requestTempFilesResponse(response);
        return;
    }
    // No pool of the app's is there to take them: the descriptors that it lent are closed here, and no pool is made.
    OZU_ERROR(_logger, "temp file response of app ", appInstanceId, " that has no pool: its files are given up");
    give_up_files_of(response);
}

void fd_gateway::answered_for_pool_gone(const std::string& appInstanceId, std::uint32_t serviceId,
                                        const csw::base::time_spec* unsent)
{
    const auto app = _requests_of_pools_gone.find(appInstanceId);
    if (app == _requests_of_pools_gone.end())
        return;
    // An answer is to the oldest request out for the service, which is one of the pool that went.
    const auto service = app->second.find(serviceId);
    if (service == app->second.end())
        return;
    auto& deadlines = service->second;
    // A request never sent is the one with its deadline, if the pool counted it before it went: the pool asks for no
    // files once it is let go of, but may send one that it counted just before.
    const auto answered = unsent ? std::find(deadlines.begin(), deadlines.end(), *unsent) : deadlines.begin();
    if (answered == deadlines.end())
        return;
    deadlines.erase(answered);
    if (deadlines.empty())
        app->second.erase(service);
    if (app->second.empty())
        _requests_of_pools_gone.erase(app);
}

void fd_gateway::give_up_files_of(const TempFilesResponse& response)
{
    TempFilesResponse refused = response;
    giveUpDescriptors(refused.freeList);
    giveUpDescriptors(refused.usedList);
}

std::optional<std::string> fd_gateway::restored_temp_root(const std::string& appInstanceId, const char* missing) const
{
    OZU_DEBUG(_logger, "In case of restart, checking if app is persisted and sending via ozsMgr");
    const auto restored = _app_table->_temp_app_id_map.find(appInstanceId);
    if (restored == _app_table->_temp_app_id_map.end()) {
        OZU_DEBUG(_logger, missing, appInstanceId);
        return std::nullopt;
    }
    return restored->second->temp_root;
}

} // namespace ozu
