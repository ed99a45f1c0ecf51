// Service lists, filters, settings and the lookups in an application's own requests.

#include "control/service_discovery/interface/sd_serviceDescription_database_interface.h"
#include "control/service_manager/interface/service_list_info.h"
#include "control/service_manager/interface/service_manager_interface.h"
#include "services/file_delivery/gateway/fd_gateway.h"

namespace ozu {

using csw::base::scope_lock;
using csw::base::shared_ptr;

namespace {

/// The app's first service of that id, through the index of its services; null for none.
const service_info* service_of(const app_service_list& services, std::uint32_t serviceId)
{
    // Service ids are unsigned in the requests but signed as the list's key, so the cast has to
    // match the one used elsewhere: 4294967295 is looked up as -1.
    const auto found = services.find(static_cast<std::int32_t>(serviceId));
    // The result points into the list itself and copies nothing, so it must not be kept past a
    // change to that list.
    return found == services.end() ? nullptr : &*found;
}

} // namespace

// Remembers which settings an app made itself while the restore was still outstanding. It takes no
// lock of its own; the setters here call it with _mutex held.
void fd_gateway::note_setting_made(const std::string& appInstanceId, std::uint32_t setting)
{
    const auto found = _registered_before_restore.find(appInstanceId);
    // Once _tempAppMapProcessed is set nothing more is recorded, and an app absent from the map is
    // never added here. The bits are OR-ed in, so a filter followed by an opt-in leaves both
    // marked.
    if (found != _registered_before_restore.end() && !_tempAppMapProcessed)
        found->second |= setting;
}

// Fetches the service list and cuts it down to the classes the app's filter lets through. An app
// that is not registered gets the list unfiltered. After a stop, or without a service manager, the
// caller's pointer keeps its former value.
void fd_gateway::get_fd_services(const std::string& appInstanceId, shared_ptr<ServiceListInfo>& services)
{
    scope_lock lock(_mutex);
    if (dropped_after_stop("get_fd_services", appInstanceId))
        return;
    OZU_DEBUG(_logger, "get fd services called");
    if (!_serviceManager)
        return;
    services = _serviceManager->fetchFdServiceListInfo();
    // The caller's pointer has already been overwritten here, so a failed fetch hands back null
    // and callers must test for it.
    if (!services)
        return;
    shared_ptr<fd_app_params_type> app;
    if (get_app_params(appInstanceId, app)) {
        const auto& filter = app->service_class_filter;
        OZU_DEBUG(_logger, "filter service list for file delivery : ", filter.size());
        // The loop header does not advance the iterator because erasing invalidates the current
        // one; each branch must therefore either increment it or take the one that erase returns.
        for (auto entry = services->services.begin(); entry != services->services.end();) {
            const auto& service_class = entry->second.description._serviceClass;
            // An empty filter does not mean "everything": it keeps just the services that have no
            // class. With an empty filter, a service of class "news" is removed and one without a
            // class stays.
            if (filter.empty() && service_class.empty()) {
                ++entry;
                continue;
            }
            OZU_DEBUG(_logger, "service class: ", service_class, "service class size : ", filter.size());
            // With a filter of {"news"}, a "news" service stays, while "sport" goes, and so does a
            // service without a class, since the empty class is not in the set.
            if (filter.count(service_class) > 0) {
                OZU_INFO(_logger, "service id: ", entry->first, "service class: ", service_class);
                ++entry;
            } else {
                OZU_DEBUG(_logger, "service removed: ", entry->first);
                // Erases from the very object that was fetched, which is also what the caller
                // receives; the count logged at the end is thus the filtered one.
                entry = services->services.erase(entry);
            }
        }
    }
    OZU_INFO(_logger, "Number of FD service to be displayed : ", services->services.size());
}

// Replaces the app's whole filter; classes from an earlier call are not merged in. Returns false,
// changing nothing, after a stop or for an app that is not registered.
bool fd_gateway::set_service_class_filter(const std::string& appInstanceId, const std::set<std::string>& classes)
{
    scope_lock lock(_mutex);
    if (dropped_after_stop("set_service_class_filter", appInstanceId))
        return false;
    shared_ptr<fd_app_params_type> app;
    if (!get_app_params(appInstanceId, app))
        return false;
    OZU_INFO(_logger, "set service class filter in File Delivery gateway");
    OZU_INFO(_logger, "set service class filter in FDGW");
    OZU_INFO(_logger, "size of the service class filter ", classes.size());
    app->service_class_filter = classes;
    note_setting_made(appInstanceId, setting_filter);
    // The table is given just the app's id, not the new value, so the app's parameters have to be
    // updated before this call.
    _app_table->note_settings(appInstanceId);
    return true;
}

void fd_gateway::setOptInOptOut(const std::string& appInstanceId, std::int32_t option)
{
    scope_lock lock(_mutex);
    if (dropped_after_stop("setOptInOptOut", appInstanceId))
        return;
    shared_ptr<fd_app_params_type> app;
    if (!get_app_params(appInstanceId, app))
        return;
    // Any non-zero option counts as 1: both 2 and -1 are stored as 1. The log line below shows the
    // option as it was passed.
    app->optIn = option == 0 ? 0 : 1;
    note_setting_made(appInstanceId, setting_opt_in);
    _app_table->note_settings(appInstanceId);
    OZU_INFO(_logger, "Set opt in out option in File Delivery gate way", option);
}

// Shared start of the list queries: logs the request, looks the app up and logs the given text if
// it is unknown. Callers hold _mutex already and must test the result for null.
shared_ptr<fd_app_params_type> fd_gateway::listed_app(const std::string& appInstanceId, const char* request,
                                                      const char* unknown) const
{
    OZU_DEBUG(_logger, request, appInstanceId);
    shared_ptr<fd_app_params_type> app;
    if (!get_app_params(appInstanceId, app))
        OZU_ERROR(_logger, unknown);
    return app;
}

void fd_gateway::log_running_service(const service_info& info) const
{
    // A line for the service, not one for each of its paths: a query of the services costs what it answers.
    OZU_DEBUG(_logger, "get_running_service_list service id is:  ", info.service_id, " pathlist size is   ",
              info.paths.size());
}

// Gives one entry per service, naming its newest path, first from the app's own list and then from
// stored services not yet in it. For an unknown app the caller's vector is left as it was, because
// it is cleared only after the lookup.
void fd_gateway::get_running_service_list(const std::string& appInstanceId, std::vector<fd_running_service>& services)
{
    scope_lock lock(_mutex);
    if (dropped_after_stop("get_running_service_list", appInstanceId))
        return;
    const auto app =
        listed_app(appInstanceId, "get_running_service_list ", "app_instance id does not exist in the map");
    if (!app)
        return;
    OZU_DEBUG(_logger, "get_running_service_list for app =   ", appInstanceId);
    services.clear();
    for (const auto& info : app->service_list) {
        log_running_service(info);
        // A service without paths is still listed, with an empty path. With paths "a" then "b",
        // the entry carries "b".
        services.push_back({info.service_id, info.paths.empty() ? std::string() : info.paths.back().first});
    }
    // A stored service that the app's own list lacks lacks each of its paths there: the newest is its last, and
    // nothing is copied.
    each_stored_service_now(appInstanceId, [&](std::uint32_t handle, const service_info& stored,
                                               const fd_app_params_type& own) {
        // Skipping handles already in the app's own list keeps a service from appearing twice:
        // with 5 listed and 5 and 7 stored, only 7 is added. Unlike a listed service, a stored one
        // without paths is left out.
        if (!stored.paths.empty() && own.service_list.find(static_cast<std::int32_t>(handle)) == own.service_list.end())
            services.push_back({static_cast<std::int32_t>(handle), stored.paths.back().first});
    });
}

// Unlike the overload for running services, this gives one entry per path: two services with three
// and one paths yield four entries, and a service without paths yields none.
void fd_gateway::get_running_service_list(const std::string& appInstanceId, std::vector<PendingDownload>& downloads)
{
    scope_lock lock(_mutex);
    if (dropped_after_stop("get_running_service_list of pending downloads", appInstanceId))
        return;
    const auto app =
        listed_app(appInstanceId, "get_running_service_list ", "app_instance id does not exist in the map");
    if (!app) {
        OZU_ERROR(_logger, "app does not exist in map, not sending response");
        return;
    }
    OZU_DEBUG(_logger, "get_running_service_list for app =\t ", appInstanceId);
    downloads.clear();
    // One lambda serves both the app's own services and the stored ones, so the entries are filled
    // in alike wherever a request comes from.
    const auto list = [&](std::uint32_t handle, const service_info& info) {
        for (const auto& [path, params] : info.paths) {
            PendingDownload download;
            download.service_handle = handle;
            download.service_id = service_id_string(download.service_handle);
            download.source_uri = path;
            download.opaque_data = params.opaque_data;
            download.subscription_id = params.sub_id;
            downloads.push_back(std::move(download));
        }
    };
    for (const auto& info : app->service_list) {
        log_running_service(info);
        list(static_cast<std::uint32_t>(info.service_id), info);
    }
    // Those that the restore is still to start are pending too.
    each_stored_service(appInstanceId, list);
}

void fd_gateway::get_file_download_state_list(const std::string& appInstanceId, std::vector<captured_file_entry>& files)
{
    scope_lock lock(_mutex);
    if (dropped_after_stop("get_file_download_state_list", appInstanceId))
        return;
    const auto app =
        listed_app(appInstanceId, "get_file_download_state_list ", "app_instance id does not exist in the map");
    if (!app)
        return;
    // Without a download manager the caller's vector is left untouched; nothing here clears it.
    if (app->fdm)
        app->fdm->get_captured_file_list(files);
}

// Answers in two parts: the reply says at once whether the request is known, and the download's
// state follows as a notice posted to the gateway's own queue. An invalid request gets the reply
// alone.
void fd_gateway::get_file_download_status(const std::string& appInstanceId, std::uint32_t serviceHandle,
                                          const std::string& sourceUri, const std::string& fileUri,
                                          DwnldStatusRspParams& reply)
{
    scope_lock lock(_mutex);
    // The identifying fields are echoed before any check, so that an invalid reply can also be
    // matched to its question.
    reply.service_handle = serviceHandle;
    reply.source_uri = sourceUri;
    reply.file_uri = fileUri;
    shared_ptr<fd_app_params_type> app;
    // The stop check comes first and short-circuits the lookup; past this test app is set and may
    // be dereferenced.
    if (dropped_after_stop("get_file_download_status", appInstanceId) || !get_app_params(appInstanceId, app)) {
        reply.status = "REQUEST_INVALID";
        return;
    }
    // A stored request that the restore is still to start is asked about as it will be then.
    const auto stored = stored_request(appInstanceId, serviceHandle, sourceUri);
    // The path must match exactly here. A stored request is enough by itself, even if the app's
    // own list does not hold it yet.
    if (!stored && !is_path_in_app_service_list(appInstanceId, serviceHandle, sourceUri)) {
        reply.status = "REQUEST_INVALID";
        return;
    }
    reply.status = "REQUEST_VALID";
    DwnldStatusNotifParams status;
    status.app_instance_id = appInstanceId;
    status.service_handle = serviceHandle;
    status.file_uri = fileUri;
    status.source_uri = sourceUri;
    // The file is "IN_PROGRESS" only if the download manager reports it pending; with no manager,
    // or one that does not know the file, the answer is "PENDING".
    status.status = app->fdm && app->fdm->is_file_pending(serviceHandle, fileUri) ? "IN_PROGRESS" : "PENDING";
    if (stored) {
        status.opaque_data = stored->opaque_data;
        status.subscription_id = stored->sub_id;
    } else {
        // The exact path was found just above under the same lock, so this call and get_sub_id
        // both read that same request and do not fall back to a prefix match.
        get_opaque_data(appInstanceId, serviceHandle, status.opaque_data, sourceUri);
        status.subscription_id = get_sub_id(appInstanceId, serviceHandle, sourceUri);
    }
    OZU_INFO(_logger, "posting file download status to fd gateway queue ");
    // The status is moved into the queue and must not be read after this line.
    _inbox.post(&fd_gateway::handle_download_status, std::move(status));
}

// Switches progress reports on or off for the app's requests on one path of one service, in the
// app's parameters, the download manager, the app table and the stored request alike.
void fd_gateway::download_progress_request(const std::string& appInstanceId, std::uint32_t serviceHandle,
                                           const std::string& sourceUri, const std::string& /*unused*/,
                                           const std::string& enable)
{
    scope_lock lock(_mutex);
    if (dropped_after_stop("download_progress_request", appInstanceId))
        return;
    shared_ptr<fd_app_params_type> app;
    if (!get_app_params(appInstanceId, app)) {
        OZU_ERROR(_logger, "app id", appInstanceId, "not registered with OZU, app list size ", _app_table->size());
        return;
    }
    // Only the exact text "true" switches reports on; "TRUE", "1" or an empty string switch them
    // off.
    const bool report = enable == "true";
    OZU_DEBUG(_logger, "sending download progress request:  ", enable, "for app id", appInstanceId);
    // The one service named, through the index of the app's services.
    app->service_list.each_of(static_cast<std::int32_t>(serviceHandle), [&](service_info& info) {
        OZU_DEBUG(_logger, " Service list iteration service Id", info.service_id, "path list size ", info.paths.size());
        // An app may hold several requests on the same path, and the switch applies to each of
        // them.
        for (const auto entry : info.paths.all_of(sourceUri)) {
            auto& [path, params] = *entry;
            OZU_DEBUG(_logger, " pathlist list iteration path", path);
            OZU_DEBUG(_logger, " Service id matched setting report progress to ", report ? 1 : 0);
            params.myReportingProgressEnable = report;
            // A request without a handle has nothing to name to the download manager, so just its
            // flag is set.
            if (app->fdm && params.has_handle)
                app->fdm->update_download_progress_notification(params.handle, report);
            _app_table->note_path(appInstanceId, info.service_id, {path, params}, app_table::path_change::changed);
        }
    });
    // Before the restore, the app's stored request on the path takes it too, and the restore starts it so.
    set_stored_progress(appInstanceId, serviceHandle, sourceUri, report);
}

// Appends to the caller's list without clearing it, so the count logged at the end includes
// whatever it held before. It works on what copy_service_map returns and takes no lock here.
void fd_gateway::getStartedServices(std::list<std::uint32_t>& serviceIds)
{
    OZU_DEBUG(_logger, "getStartedServices() invoked");
    for (const auto& [id, service] : copy_service_map())
        serviceIds.push_back(static_cast<std::uint32_t>(id));
    OZU_DEBUG(_logger, "Number of started services: ", serviceIds.size());
}

bool fd_gateway::is_app_registered(const std::string& appInstanceId) const
{
    return _app_table->lookup(appInstanceId).has_value();
}

// Matches the whole path only, with no prefix fallback, so it can say no where request_for_path
// still finds a request. It takes no lock; get_file_download_status calls it with _mutex held.
bool fd_gateway::is_path_in_app_service_list(const std::string& appInstanceId, std::uint32_t serviceId,
                                             const std::string& path) const
{
    shared_ptr<fd_app_params_type> app;
    if (!get_app_params(appInstanceId, app))
        return false;
    const auto& services = app->service_list;
    const auto* info = service_of(services, serviceId);
    return info && info->paths.first_of(path) != nullptr;
}

bool fd_gateway::is_service_in_app_service_list(const std::string& appInstanceId, std::uint32_t serviceId) const
{
    shared_ptr<fd_app_params_type> app;
    if (!get_app_params(appInstanceId, app))
        return false;
    const auto& services = app->service_list;
    const bool found = service_of(services, serviceId) != nullptr;
    if (found)
        OZU_DEBUG(_logger, " service id: ", serviceId, "found for app_id: ", appInstanceId);
    return found;
}

// Returns a copy of the request's parameters, so the result stays usable when the list changes. An
// unknown app, service or path gives nullopt, and only the unknown app is logged as an error.
std::optional<path_params_type> fd_gateway::request_for_path(const std::string& appInstanceId, std::uint32_t serviceId,
                                                             const std::string& path) const
{
    shared_ptr<fd_app_params_type> app;
    if (!get_app_params(appInstanceId, app)) {
        OZU_ERROR(_logger, "Error ! App id does not exist");
        return std::nullopt;
    }
    const auto& services = app->service_list;
    const auto* info = service_of(services, serviceId);
    if (!info)
        return std::nullopt;
    // An exact match wins; a completion without a source URI still finds its request by prefix. The opaque data
    // and the subscription id of a notice come from this one request.
    if (const auto* exact = info->paths.first_of(path))
        return exact->second;
    // For example, with a request on "news/a" and none on exactly "news/", asking for "news/"
    // finds the one on "news/a".
    if (const auto* prefixed = info->paths.first_beginning_with(path))
        return prefixed->second;
    return std::nullopt;
}

// On false, out keeps what it held, so a caller that ignores the result should pass in a string
// with a sensible default.
bool fd_gateway::get_opaque_data(const std::string& appInstanceId, std::uint32_t serviceId, std::string& out,
                                 const std::string& path) const
{
    const auto request = request_for_path(appInstanceId, serviceId, path);
    if (request)
        out = request->opaque_data;
    return request.has_value();
}

std::int32_t fd_gateway::get_sub_id(const std::string& appInstanceId, std::uint32_t serviceId,
                                    const std::string& path) const
{
    const auto request = request_for_path(appInstanceId, serviceId, path);
    // Zero stands for no request found, and cannot be told apart from a request whose subscription
    // id is itself 0.
    return request ? request->sub_id : 0;
}

// Finds the path from the handle a request holds now, the reverse of the lookups by path. An
// unknown app, service or handle gives false and leaves out as it was.
bool fd_gateway::get_path_for_handle(const std::string& appInstanceId, std::uint32_t serviceId, std::uint64_t handle,
                                     std::string& out) const
{
    shared_ptr<fd_app_params_type> app;
    if (!get_app_params(appInstanceId, app)) {
        OZU_ERROR(_logger, "Error ! App id does not exist");
        return false;
    }
    const auto& services = app->service_list;
    const auto* info = service_of(services, serviceId);
    // Of requests that share a handle, the last made answers.
    const auto* request = info ? info->paths.last_with_handle(handle) : nullptr;
    if (request)
        out = request->first;
    return request != nullptr;
}

// Tries the handles held now first, then asks the service's records which of the app's requests
// the handle has served. A late notice under an old handle can so still be traced to its path.
bool fd_gateway::get_path_served_by(const std::string& appInstanceId, std::uint32_t serviceId, std::uint64_t handle,
                                    std::string& out) const
{
    if (get_path_for_handle(appInstanceId, serviceId, handle, out))
        return true;
    shared_ptr<FDServiceData> service;
    if (!lookup_service(serviceId, service))
        return false;
    // Walked only for a handle that no request holds now, which a hand-over may have renewed.
    const std::vector<std::string> paths = service->paths_of(appInstanceId);
    // Goes from the last path to the first, so if requests on "a" and then "b" were both served by
    // the handle, "b" is the answer.
    for (auto path = paths.rbegin(); path != paths.rend(); ++path) {
        const path_params_type* request = service->find(appInstanceId, *path);
        // The record is looked up again by path and may be null, so it is tested before use.
        if (request && request->served_by(handle)) {
            out = *path;
            return true;
        }
    }
    return false;
}

// Without a service discovery database the result is an empty string, not an error.
std::string fd_gateway::service_id_string(std::uint32_t serviceId) const
{
    std::string id;
    if (_sdDatabase)
        _sdDatabase->getServiceIdString(static_cast<std::int32_t>(serviceId), id);
    return id;
}

} // namespace ozu
