// Stopping captures and services, and the hand-over of a shared download.

#include "foundation/common/csw/file.h"
#include "services/file_delivery/gateway/fd_gateway.h"

#include <algorithm>

namespace ozu {

using csw::base::scope_lock;
using csw::base::shared_ptr;

namespace {

void duplicate_descriptors(fdm_temp_file_map& files, std::vector<int>& duplicates)
{
    for (auto& [element, pair] : files)
        for (FileUriDescPair* file : {&pair.undecodedTempFile, &pair.finalTempFile}) {
            const int duplicate =
                file->fileDescriptor <= 0 ? -1 : csw::base::file::duplicate_fd(static_cast<int>(file->fileDescriptor));
            file->fileDescriptor = duplicate < 0 ? 0 : duplicate;
            if (duplicate >= 0)
                duplicates.push_back(duplicate);
        }
}

} // namespace

fd_gateway::closing_descriptors::~closing_descriptors()
{
    for (const int fd : fds)
        csw::base::file::close_fd(fd);
}

void fd_gateway::stop_capture(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path)
{
    scope_lock lock(_mutex);
    shared_ptr<FDServiceData> service;
    shared_ptr<fd_app_params_type> app;
    if (!find_request_parties(serviceId, appInstanceId, service, app))
        return;
    const auto taker = next_owner_of(appInstanceId, serviceId, path);
    // Without a taker, the riders that this download served ride on another own download of the path, or on none.
    if (!taker && riders_ride_on(appInstanceId, serviceId, path))
        riders_lose_download(appInstanceId, serviceId, path);
    OZU_DEBUG(_logger, "pathlist size = ", service->paths.size());

    // Only what this application's manager issued for exactly this request is cancelled.
    std::optional<std::uint64_t> handle;
    // A plain value and a flag: GCC's optimiser takes an optional reset on one path for uninitialised.
    std::uint64_t in_band = 0;
    bool cancels_in_band = false;
    // The stopped download ends, those that it took over go on: the taker inherits them.
    std::vector<std::string> givers;
    std::optional<std::uint64_t> place; // the download's among the path's tellers, which goes to the taker
    if (const auto* request = service->find(appInstanceId, path)) {
        givers = request->taken_over_from;
        if (request->has_handle)
            handle = request->handle;
        if (request->has_in_band_handle) {
            in_band = request->in_band_handle;
            cancels_in_band = true;
        }
        OZU_DEBUG(_logger, "Erase the path ", path);
        // The rider that takes the download over tells its failures in the app's place, and hears those that the
        // app's manager told before the stop and that wait out the back-off.
        if (taker) {
            place = service->teller_place(appInstanceId, path);
            if (request->has_handle)
                hand_delayed_notices_on(appInstanceId, serviceId, path, request->handle, app->manager, place);
            service->hand_rounds_on(appInstanceId, *taker, path);
        }
        service->erase(appInstanceId, path);
        // The app's capture of the service's envelopes serves its other requests on the service too.
        if (cancels_in_band && service->hand_envelopes_on(appInstanceId, in_band))
            cancels_in_band = false;
    }
    const bool last = is_last_request_of_app(appInstanceId);
    if (last)
        OZU_DEBUG(_logger, "stop_capture() This is the last request myLastFileStopCaptureRequest is true");
    else
        OZU_DEBUG(_logger, "stop_capture() There is still file requests pending for this APP on this service. "
                           "myLastFileStopCaptureRequest is set to false");
    // Without a capture of the service left, what the app had running on it has ended, and its block with it.
    if (!holds_capture(appInstanceId, serviceId)) {
        end_activity_of(appInstanceId, serviceId);
        notify_idle_if_needed();
    } else {
        // The pool takes back the pairs of the stopped request's files told to the app: no answer is awaited for them.
        end_told_waits_of(appInstanceId, serviceId, path);
    }
    fdm_temp_file_map captured;
    if (app->fdm && handle) {
        OZU_DEBUG(_logger, "cancel capture for app_id ", appInstanceId, ", serviceId", serviceId,
                  ", handle = ", *handle);
        app->fdm->cancel_capture(*handle, last, captured);
    }
    // The pool closes the stopped download's descriptors, so the application that takes over copies from duplicates.
    const auto duplicates = std::make_shared<closing_descriptors>();
    if (taker)
        duplicate_descriptors(captured, duplicates->fds);
    if (app->fdpm && !taker) {
        // A copy still made into a pair that the pool now frees writes nothing more into it.
        if (app->fdm)
            app->fdm->undo_copies_of_gone_requests();
        // The capture's end is queued first, so that no answer that the pool takes after the cancel is kept for a
        // service that the app was told it may delete every file of.
        if (!holds_capture(appInstanceId, serviceId))
            app->fdpm->deregisterFromSessionScheduler(serviceId);
        app->fdpm->cancelCapture(serviceId, path);
    }
    if (is_system_app(appInstanceId)) {
        OZU_DEBUG(_logger, "stop_capture() The cleanup_met will not be cleaned if the app is a system app");
    } else if (app->fdm) {
        OZU_DEBUG(_logger, "stop_capture() The cleanup_met will be cleaned since the app is not the system app");
        delete_files_of_service(appInstanceId, *app->fdm, serviceId);
    }
    if (app->fdm && cancels_in_band) {
        OZU_DEBUG(_logger, "stop in band update for service id ", serviceId, " app id is ", appInstanceId, "handle",
                  in_band);
        fdm_temp_file_map unused;
        app->fdm->cancel_capture(in_band, last, unused);
    }
    // The copies that the cancel kept for the path have no request left to take them.
    if (app->fdm)
        app->fdm->drop_unasked_copies();
    OZU_DEBUG(_logger, "remove ", serviceId, "from list associated with app instance id ", appInstanceId);
    {
        const app_table::write_batch batch(*_app_table); // the path's removal and the note are one change
        remove_path_from_list(appInstanceId, serviceId, path);
        // The pool ends the service on its loop, after this: its cleanup then finds the service off the app's list.
        if (app->fdpm && app->service_list.find(static_cast<std::int32_t>(serviceId)) == app->service_list.end() &&
            app->stopped_services.insert(serviceId).second)
            _app_table->note_stopped(appInstanceId, serviceId, true);
    }
    if (!taker)
        return;
    _downloads_in_hand_over.push_back({serviceId, path, appInstanceId, app->fdpm, handle, app->manager, place});
    _inbox.post(&fd_gateway::handle_capture_from_other_app,
                capture_handover_params{*taker, serviceId, std::move(captured), path, std::move(givers)},
                std::shared_ptr<const closing_descriptors>(duplicates));
    _inbox.post(&fd_gateway::end_hand_over, serviceId, path, appInstanceId);
}

bool fd_gateway::is_in_hand_over(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path,
                                 fd_manager_number manager) const
{
    return std::any_of(_downloads_in_hand_over.begin(), _downloads_in_hand_over.end(), [&](const auto& download) {
        return download.service_id == serviceId && download.path == path && download.giver == appInstanceId &&
               download.manager == manager;
    });
}

void fd_gateway::end_hand_over(std::uint32_t serviceId, const std::string& path, const std::string& giver)
{
    // Let go of after the lock: the pool of an app that has left ends with its last holder, and its end waits for work
    // that may wait for this lock.
    shared_ptr<FileDescPoolMgrInterface> pool;
    scope_lock lock(_mutex);
    const auto ended = std::find_if(_downloads_in_hand_over.begin(), _downloads_in_hand_over.end(), [&](const auto& d) {
        return d.service_id == serviceId && d.path == path && d.giver == giver;
    });
    if (ended == _downloads_in_hand_over.end())
        return;
    const download_in_hand_over download = std::move(*ended);
    _downloads_in_hand_over.erase(ended);
    pool = download.pool;
    if (!pool || keeps_pairs_asked_again(download))
        return;
    // As at a stop without a hand-over, a copy still made into a pair that the pool now frees writes nothing more
    // into it, and the capture's end is queued first. The giver's manager is the one of the pool's life.
    if (shared_ptr<fd_app_params_type> app; get_app_params(giver, app) && app->fdpm == pool && app->fdm)
        app->fdm->undo_copies_of_gone_requests();
    if (!holds_capture(giver, serviceId))
        pool->deregisterFromSessionScheduler(serviceId);
    give_pairs_back(download);
}

bool fd_gateway::keeps_pairs_asked_again(const download_in_hand_over& download) const
{
    // A giver that asks for the path again makes another request: its manager forgot the notices told in the stopped
    // request's pairs with the stop, and no answer would give them back, so they go as at a stop without a hand-over.
    // Only a request without a handle, whose pairs the pool cannot tell from the new request's, leaves them lent.
    shared_ptr<FDServiceData> service;
    if (!lookup_service(download.service_id, service) || !service->find(download.giver, download.path))
        return false;
    if (!download.handle) {
        OZU_INFO(_logger, "app ", csw::logging::excerpt(download.giver), " asks for ", download.path, " on service ",
                 download.service_id, " again: the pairs lent for it stay");
        return true;
    }
    OZU_INFO(_logger, "app ", csw::logging::excerpt(download.giver), " asks for ", download.path, " on service ",
             download.service_id, " again: the pairs of the request handed over go back");
    return false;
}

void fd_gateway::give_pairs_back(const download_in_hand_over& download)
{
    // Posted behind the hand-over, the give-back may come after the giver asked again and stopped once more: only
    // the pairs of the request handed over go.
    if (download.handle)
        download.pool->cancelRequest(download.service_id, download.path, *download.handle);
    else
        download.pool->cancelCapture(download.service_id, download.path);
}

void fd_gateway::stop_fd_service(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path,
                                 fd_request_result& result)
{
    scope_lock lock(_mutex);
    result.service_id = serviceId;
    result.path = path;
    if (dropped_after_stop("stop_fd_service", appInstanceId)) {
        result.status = "REQUEST_INVALID";
        return;
    }
    OZU_DEBUG(_logger, "Service Stopped");
    if (!is_app_registered(appInstanceId)) {
        OZU_ERROR(_logger, "app_instance id does not exist in the map");
        result.status = "REQUEST_INVALID";
        return;
    }
    // Until the restore, an app that came back holds its stored captures too: the stop leaves the path out of what the
    // restore starts, also when the app has started it again since.
    const bool stored = drop_stored_request(appInstanceId, serviceId, path);
    if (!is_path_in_app_service_list(appInstanceId, serviceId, path)) {
        if (stored) {
            result.status = "REQUEST_VALID";
            return;
        }
        OZU_ERROR(_logger, "path does not exist for the given service id");
        result.status = "REQUEST_INVALID";
        return;
    }
    if (is_service_in_service_map(serviceId) && is_path_requested_by_app(appInstanceId, serviceId, path)) {
        OZU_DEBUG(_logger, "path exist for the given service id");
        decrement_ref_count(appInstanceId, serviceId, path);
        stop_capture(appInstanceId, serviceId, path);
    } else {
        // A request recorded while its service was blocked has no capture; it only leaves the list.
        remove_path_from_list(appInstanceId, serviceId, path);
    }
    result.status = "REQUEST_VALID";
}

void fd_gateway::stop_fd_service_no_path(const std::string& appInstanceId, std::uint32_t serviceId,
                                         const std::string& path)
{
    fd_request_result ignored;
    stop_fd_service(appInstanceId, serviceId, path, ignored);
}

void fd_gateway::stop_service(std::uint32_t serviceId, const std::string& appInstanceId)
{
    OZU_DEBUG(_logger, "stop_service() Invoked for service_id ", serviceId, " and APPInstance ", appInstanceId);
    scope_lock lock(_mutex);
    shared_ptr<FDServiceData> service;
    if (!lookup_service(serviceId, service)) {
        OZU_DEBUG(_logger, "stop_service() Not able to find the entry in _service_map for service_id ", serviceId);
        remove_service_from_list(appInstanceId, serviceId);
        return;
    }
    // Every request of the application on the service, not only its first.
    for (const auto& path : service->paths_of(appInstanceId))
        stop_capture(appInstanceId, serviceId, path);
    remove_service_from_list(appInstanceId, serviceId);
    removeTheAssociationBetweenGivenServiceAndGivenAPP(appInstanceId, serviceId);
    if (getTheNumberOfAPPSAssociatedWithGivenService(serviceId) == 0) {
        OZU_DEBUG(_logger, "TheNumberOfAPPSAssociatedWithGivenService is zero, Hence Remove from service map ",
                  serviceId);
        forget_handed_downloads_of(serviceId);
        scope_lock services(service_map_mutex());
        _service_map().erase(static_cast<std::int32_t>(serviceId));
    } else {
        OZU_DEBUG(_logger, "TheNumberOfAPPSAssociatedWithGivenService is not zero, Hence Not Removing ", serviceId,
                  "from service map ");
    }
}

void fd_gateway::stop_service_all(std::uint32_t serviceId)
{
    scope_lock lock(_mutex);
    shared_ptr<FDServiceData> service;
    if (!lookup_service(serviceId, service)) {
        OZU_DEBUG(_logger, "stop_service_all() Not able to find the entry in _service_map for service_id ", serviceId);
        return;
    }
    for (const auto& app : std::list<std::string>(service->app_list)) {
        for (const auto& path : service->paths_of(app)) {
            OZU_DEBUG(_logger, " stop service : ", serviceId);
            stop_capture(app, serviceId, path);
        }
    }
}

void fd_gateway::remove_path_from_list(const std::string& appInstanceId, std::uint32_t serviceId,
                                       const std::string& path)
{
    shared_ptr<fd_app_params_type> app;
    if (!get_app_params(appInstanceId, app))
        return;
    // In place: a stop costs the path that it takes out, not a copy of every service of the app.
    auto& services = app->service_list;
    const auto entry = services.find(static_cast<std::int32_t>(serviceId));
    if (entry == services.end())
        return;
    const auto held = entry->paths.find(path);
    if (held == entry->paths.end())
        return;
    OZU_DEBUG(_logger, "Erase the path ", path);
    if (entry->paths.size() == 1) {
        OZU_DEBUG(_logger, "path list size is 0, so remove the service list entry ", serviceId);
        remove_service_from_list(appInstanceId, serviceId);
        return;
    }
    // Out of the live table before it is noted, as every change: a whole write copies the live table.
    const path_entry removed = std::move(*held);
    entry->paths.erase(held);
    _app_table->note_path_removed(appInstanceId, entry->service_id, removed);
    OZU_DEBUG(_logger, "path list size is ", entry->paths.size());
}

void fd_gateway::remove_service_from_list(const std::string& appInstanceId, std::uint32_t serviceId)
{
    shared_ptr<fd_app_params_type> app;
    if (!get_app_params(appInstanceId, app))
        return;
    auto& services = app->service_list;
    const auto entry = services.find(static_cast<std::int32_t>(serviceId));
    if (entry != services.end()) {
        OZU_DEBUG(_logger, "removed a service from app_id_map list : ", serviceId);
        const service_info removed = std::move(*entry);
        services.erase(entry);
        unname_service(serviceId);
        _app_table->note_service_removed(appInstanceId, removed);
    }
    end_activity_of(appInstanceId, serviceId);
    notify_idle_if_needed();
}

void fd_gateway::removeTheAssociationBetweenGivenServiceAndGivenAPP(const std::string& appInstanceId,
                                                                    std::uint32_t serviceId)
{
    OZU_DEBUG(_logger, "removeTheAssociationBetweenGivenServiceAndGivenAPP invoked for APP ", appInstanceId,
              " and Service ", serviceId);
    shared_ptr<FDServiceData> service;
    if (!lookup_service(serviceId, service)) {
        OZU_DEBUG(_logger, "removeTheAssociationBetweenGivenServiceAndGivenAPP Service not found in _service_map ");
    } else {
        OZU_DEBUG(_logger, "removeTheAssociationBetweenGivenServiceAndGivenAPP removing the APP ", appInstanceId);
        service->app_list.remove(appInstanceId);
    }
    OZU_DEBUG(_logger, "removeTheAssociationBetweenGivenServiceAndGivenAPP leaving");
}

std::size_t fd_gateway::getTheNumberOfAPPSAssociatedWithGivenService(std::uint32_t serviceId) const
{
    OZU_DEBUG(_logger, "getTheNumberOfAPPSAssociatedWithGivenService invoked for Service ", serviceId);
    shared_ptr<FDServiceData> service;
    const bool found = lookup_service(serviceId, service);
    if (!found)
        OZU_DEBUG(_logger, "getTheNumberOfAPPSAssociatedWithGivenService Service not found in _service_map ");
    const std::size_t count = found ? service->app_list.size() : 0;
    OZU_DEBUG(_logger, "getTheNumberOfAPPSAssociatedWithGivenService leaving with value ", count);
    return count;
}

bool fd_gateway::is_last_request_of_app(const std::string& appInstanceId) const
{
    shared_ptr<fd_app_params_type> app;
    if (get_app_params(appInstanceId, app)) {
        for (const auto& info : app->service_list) {
            shared_ptr<FDServiceData> service;
            if (lookup_service(static_cast<std::uint32_t>(info.service_id), service) && !service->paths.empty()) {
                OZU_DEBUG(_logger, "Path list not empty for app: ", appInstanceId,
                          " for service Id: ", info.service_id);
                OZU_DEBUG(_logger, "Path List not empty in _service_map");
                return false;
            }
        }
    }
    OZU_DEBUG(_logger, "No more requests present in _service_map");
    return true;
}

void fd_gateway::cancelPendingDownloadsForService(const std::string& appInstanceId, std::uint32_t serviceId,
                                                  std::uint32_t flag, const FileDescPoolMgrInterface* from)
{
    if (flag != 0)
        return;
    scope_lock lock(_mutex);
    if (called_by_a_former_pool(appInstanceId, from, "a block of a service"))
        return;
    // The block is the app's: it lasts until the service's session ends or the app stops capturing it. An app that
    // has already stopped leaves nothing that could lift it.
    if (!holds_capture(appInstanceId, serviceId)) {
        OZU_DEBUG(_logger, "no capture of service ", serviceId, " left to block for app ", appInstanceId);
        return;
    }
    OZU_INFO(_logger, "blocking all future requests for service ", serviceId);
    const auto served = downloads_serving_riders(appInstanceId, serviceId);
    _blockedServiceIds[serviceId].insert(appInstanceId);
    // Its downloads bring nothing now: the apps that ride on them take them over.
    hand_over_downloads_of(appInstanceId, serviceId, served);
}

} // namespace ozu
