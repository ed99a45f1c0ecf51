// The files handed to applications: the list of captured files, deletions and the applications' answers.

#include "control/service_discovery/interface/sd_serviceDescription_database_interface.h"
#include "services/file_delivery/gateway/fd_gateway.h"
#include "services/file_delivery/interface/element_info_entry.h"
#include "services/file_delivery/interface/fd_file_store_interface.h"
#include "services/file_delivery/interface/fdt_http_map.h"
#include "services/file_delivery/interface/met_interface.h"
#include "services/file_delivery/interface/storage_manager_interface.h"

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace ozu {

using csw::base::scope_lock;
using csw::base::shared_ptr;

void fd_gateway::file_available_response(const std::string& appInstanceId, const FileAvailableAck& ack)
{
    scope_lock lock(_mutex);
    if (dropped_after_stop("file_available_response", appInstanceId))
        return;
    OZU_DEBUG(_logger, "file avaialble response received for app", appInstanceId, " for service", ack.serviceId,
              " result is ", ack.result);
    shared_ptr<fd_app_params_type> app;
    if (!get_app_params(appInstanceId, app)) {
        OZU_ERROR(_logger, "app id", appInstanceId, "not registered with OZU, app list size ", _app_table->size());
        return;
    }
    // Recorded before the pool may hand the lent files back, so that a taken file is never told again. The answer
    // names the file alone: the pool takes back only a pair lent for a version that the app was told of.
    // Of the service that the answer names: the same URI may be told of another service, whose answer still comes.
    std::optional<std::uint32_t> service;
    if (const std::int32_t handle = _sdDatabase ? _sdDatabase->getServiceHandle(ack.serviceId)
                                                : sd_serviceDescription_database_interface::no_service_handle;
        handle >= 0)
        service = static_cast<std::uint32_t>(handle);
    if (app->fdm && ack.result != "FAILURE") {
        const std::vector<std::uint32_t> answered = app->fdm->file_acknowledged(ack.fileUri, service, ack.sourceUri);
        if (app->fdpm)
            app->fdpm->fileAvailableAckFor(ack, answered);
    } else if (app->fdpm) {
        app->fdpm->fileAvailableAck(ack);
    }
    if (!_sdDatabase)
        return;
    // The answer ends the file's decoding only if the gateway awaits it: an answer for a file that never decoded here
    // (listed, or of a download that the app rode on), or whose decoding ended at its delivery or when its app went,
    // ends nothing, not even a later decoding of the same URI.
    const auto serviceId = static_cast<std::uint32_t>(_sdDatabase->getServiceHandle(ack.serviceId));
    answer_came(appInstanceId, serviceId, ack.fileUri);
}

void fd_gateway::get_captured_file_list(const std::string& appInstanceId, std::vector<captured_file_entry>& files)
{
    serve_listed(
        "get_captured_file_list", appInstanceId, files,
        [&](mgmnt_interface& fdm) {
            OZU_DEBUG(_logger, "get_captured_file_list ", appInstanceId);
            return fdm.get_captured_file_list();
        },
        [](mgmnt_interface& fdm, const std::vector<captured_file_entry>& listed) {
            // The list moved the app's background files of every service out of the background: each service's go
            // back as a join's do, and a lent file whose notice went out stays awaiting the app's answer.
            std::map<std::int32_t, std::vector<captured_file_entry>> by_service;
            for (const captured_file_entry& file : listed)
                by_service[file.service_id].push_back(file);
            for (const auto& [service, of_service] : by_service)
                fdm.return_captured_files(static_cast<std::uint32_t>(service), of_service);
        });
}

void fd_gateway::get_captured_files_on_path(const std::string& appInstanceId, std::uint32_t serviceId,
                                            const std::string& path, std::vector<captured_file_entry>& files)
{
    // Only the files on the path are served again: the app's other files keep their entries and their times to live.
    // The manager lists and marks the files of the service and path alone.
    serve_listed(
        "get_captured_files_on_path", appInstanceId, files,
        [&](mgmnt_interface& fdm) {
            OZU_DEBUG(_logger, "get_captured_files_on_path ", appInstanceId, " service ", serviceId, " path ", path);
            return fdm.get_captured_files_on_path(serviceId, path);
        },
        [&](mgmnt_interface& fdm, const std::vector<captured_file_entry>& taken) {
            // The take moved them out of the background: handed back, a later list of the path takes them again.
            fdm.return_captured_files(serviceId, taken);
        });
}

void fd_gateway::serve_listed(
    const char* request, const std::string& appInstanceId, std::vector<captured_file_entry>& files,
    const std::function<std::vector<captured_file_entry>(mgmnt_interface&)>& list,
    const std::function<void(mgmnt_interface&, const std::vector<captured_file_entry>&)>& hand_back)
{
    shared_ptr<mgmnt_interface> fdm;
    std::uint64_t departures = 0;
    {
        scope_lock lock(_mutex);
        if (dropped_after_stop(request, appInstanceId))
            return;
        fdm = manager_of(appInstanceId);
        if (shared_ptr<fd_app_params_type> app; fdm && get_app_params(appInstanceId, app))
            departures = app->departures;
        if (fdm)
            ++_deleted_while_listed[appInstanceId].lists;
    }
    if (!fdm)
        return;
    // The manager's list looks at each lent file on disk under the manager's own lock: the gateway's other requests
    // and handlers go on meanwhile.
    std::vector<captured_file_entry> listed = list(*fdm);
    scope_lock lock(_mutex);
    // What was deleted meanwhile; nearly always nothing, so that each file costs as it did, and otherwise looked up
    // for each file, however many there are.
    std::set<std::pair<std::uint32_t, std::string>> deleted;
    if (const auto listing = _deleted_while_listed.find(appInstanceId); listing != _deleted_while_listed.end()) {
        deleted = listing->second.files;
        if (--listing->second.lists == 0)
            _deleted_while_listed.erase(listing);
    }
    shared_ptr<fd_app_params_type> app;
    const bool stopped = dropped_after_stop(request, appInstanceId);
    const bool gone = !stopped && (!get_app_params(appInstanceId, app) || app->fdm != fdm);
    // Retained, the app keeps its manager, but the answer of a visit that has ended reaches no one: its files are
    // listed again, in the visit that asks next.
    const bool left = !stopped && !gone && app->departures != departures;
    if (gone)
        OZU_ERROR(_logger, request, " of ", appInstanceId, " is dropped: the app went while its files were listed");
    if (left)
        OZU_ERROR(_logger, request, " of ", appInstanceId,
                  " is dropped: the app left while its files were listed, and they stay to be listed again");
    if (stopped || gone || left) {
        // What the list took from its manager goes back to it, as an answer that could not be given does.
        if (hand_back && !listed.empty())
            hand_back(*fdm, listed);
        return;
    }
    // The list's changes to the stored map go in one write, before the answer, once the list itself is let go.
    const fd_file_store_batch batch(_fdFileStore.get());
    // Of a service whose files were all deleted at once: the manager deletes them under its own lock, before or after
    // the list took them. One listed after is the app's again, as of a capture started anew meanwhile, and goes back to
    // the manager, which takes back only what the app still has.
    std::vector<captured_file_entry> of_deleted_service;
    // Of a file deleted alone: the manager deletes it later on its own loop, which may have done so before the list,
    // and the file listed is then the app's again, captured anew since, or it may delete another version of the path.
    // Each goes back behind the deletion, which leaves deleted the file that the list took before it, also one deleted
    // from the file system alone, whose link stays.
    std::map<std::uint32_t, std::vector<captured_file_entry>> of_deleted_file;
    const auto storage = _fdmFactory ? _fdmFactory->storage() : nullptr;
    const auto table = storage ? storage->get_met() : nullptr;
    for (auto& entry : std::exchange(listed, {})) {
        const auto service = static_cast<std::uint32_t>(entry.service_id);
        if (!deleted.empty()) {
            const bool file_deleted = deleted.count({service, entry.uri}) != 0;
            const bool service_deleted = deleted.count({service, std::string()}) != 0;
            if (file_deleted || service_deleted) {
                OZU_INFO(_logger, "The file ", entry.uri, " of ", appInstanceId,
                         " is not served: it was deleted while the app's files were listed");
                if (!file_deleted)
                    of_deleted_service.push_back(std::move(entry));
                else
                    of_deleted_file[service].push_back(std::move(entry));
                continue;
            }
        }
        serve_captured_file(std::move(entry), appInstanceId, table.get(), files);
    }
    if (hand_back && !of_deleted_service.empty())
        hand_back(*fdm, of_deleted_service);
    for (const auto& [service, of_service] : of_deleted_file)
        fdm->return_captured_files_once_deleted(service, of_service);
}

void fd_gateway::note_deleted_while_listed(const std::string& appInstanceId, std::uint32_t serviceId,
                                           const std::string& fileUri, mgmnt_interface* fdm)
{
    const auto listing = _deleted_while_listed.find(appInstanceId);
    if (listing == _deleted_while_listed.end())
        return;
    // The list names a file by one of its paths alone, which may be another than the one deleted.
    std::vector<std::string> uris = {fileUri};
    if (std::string listed = fdm && !fileUri.empty() ? fdm->listed_uri(serviceId, fileUri) : std::string();
        !listed.empty() && listed != fileUri)
        uris.push_back(std::move(listed));
    for (std::string& uri : uris)
        listing->second.files.emplace(serviceId, std::move(uri));
}

void fd_gateway::delete_files_of_service(const std::string& appInstanceId, mgmnt_interface& fdm,
                                         std::uint32_t serviceId)
{
    scope_lock lock(_mutex);
    note_deleted_while_listed(appInstanceId, serviceId, {}, nullptr);
    reports_deleted(appInstanceId, serviceId, {});
    fdm.cleanup_met(serviceId);
}

void fd_gateway::return_captured_files(const std::string& appInstanceId, std::uint32_t serviceId,
                                       const std::vector<captured_file_entry>& files)
{
    scope_lock lock(_mutex);
    // Taken also after the shutdown, until the reset: the app socket server stops after the gateway, and only then
    // hands back the lists that its stop left unsent, whose files would otherwise stay out of the app's lists until
    // the next start.
    if (_stopped)
        OZU_INFO(_logger, "return_captured_files of ", csw::logging::excerpt(appInstanceId),
                 " came after the file-delivery gateway's shutdown: its files go back to be listed again");
    OZU_DEBUG(_logger, "return_captured_files ", appInstanceId, " service ", serviceId, " files ", files.size());
    const auto fdm = manager_of(appInstanceId);
    if (!fdm)
        return;
    forget_untold_served_files(appInstanceId, files);
    fdm->return_captured_files(serviceId, files);
}

void fd_gateway::forget_untold_served_files(const std::string& appInstanceId,
                                            const std::vector<captured_file_entry>& files)
{
    if (!_fdFileStore)
        return;
    // Their life in the store began at a list that the app never got: left, the store's cleanup would delete them
    // before the list that tells of them. The list that does adds them anew.
    const fd_file_store_batch batch(_fdFileStore.get());
    for (const captured_file_entry& file : files) {
        // A lent file whose notice went out stays as its list left it, awaiting the app's answer.
        if (file.told)
            continue;
        const auto cleanup = _fdFileStore->hold_cleanup();
        if (_nonHTTPMode) {
            if (!file.storage_location.empty())
                _fdFileStore->DDF_deleteFileFromLocation(file.storage_location, appInstanceId, file.service_id);
            continue;
        }
        // The served URL is "http://host:port/" and the mapping that the store keys the file by.
        const std::string& url = file.download_http_url;
        const auto host = url.find("://");
        const auto path = host == std::string::npos ? std::string::npos : url.find('/', host + 3);
        if (path == std::string::npos)
            continue;
        const std::string mapping = url.substr(path + 1);
        // A key that names another URL by now is of a version listed since, which keeps its entry.
        if (fdt_http_map().erase(make_fd_file_info(file, appInstanceId), mapping))
            _fdFileStore->removeDuplicateHTTPURL(mapping);
    }
}

shared_ptr<mgmnt_interface> fd_gateway::manager_of(const std::string& appInstanceId)
{
    shared_ptr<fd_app_params_type> app;
    if (!get_app_params(appInstanceId, app) || !app->fdm) {
        if (!app)
            OZU_ERROR(_logger, "app_instance id does not exist in the map");
        OZU_ERROR(_logger,
                  "get_captured_file_list unable to find the given app_instance id in the app_table "
                  "APPInstance ID is ",
                  appInstanceId);
        return {};
    }
    return app->fdm;
}

bool fd_gateway::still_holds(met_interface* table, const captured_file_entry& entry, const std::string& appInstanceId)
{
    if (!table)
        return true;
    // The cleanup's deletion takes the app's link away, or leaves it marked deleted.
    element_info_entry element;
    if (!table->find_linked_element(entry.uri, entry.service_id, appInstanceId, element))
        return false;
    if (element.eid == entry.element) {
        const auto link = element.apps.find(appInstanceId);
        return link != element.apps.end() && link->second._file_status == FILE_STATUS_IN_USE;
    }
    // Listed from another element of the path that the app holds as well.
    return table->find_element(entry.uri, entry.element, appInstanceId);
}

void fd_gateway::serve_captured_file(captured_file_entry entry, const std::string& appInstanceId, met_interface* table,
                                     std::vector<captured_file_entry>& files)
{
    // A lent file is served from the path that its app sent only while that path names the file that the app lent:
    // the list checked it, by its generation too, and another file may have taken the path since. That takes a look
    // at the path, not another open: a file made since under the same number is told by the store, which opens what
    // it serves and checks it then.
    const bool lent = entry.mount_point_info == csw::base::file::MOUNT_DESCRIPTOR;
    if (lent && !entry.storage_location.empty() && !entry.lent_file.names_by_number(entry.storage_location)) {
        OZU_ERROR(_logger, "The lent file ", entry.uri, " of ", appInstanceId,
                  " is not served: the path that it was lent with names another file now");
        return;
    }
    auto record = make_fd_file_info(entry, appInstanceId);
    // A lent file lies in the app's own storage: the quota of what the middleware keeps does not count it.
    if (lent)
        record.file_size = 0;
    bool accepted = false;
    {
        // The store's cleanup checks and deletes an expired file under this hold: one that it deleted since the list
        // took it is neither served nor told, and one added here is one that it then finds listed again and keeps.
        const auto cleanup = _fdFileStore ? _fdFileStore->hold_cleanup() : std::unique_lock<std::mutex>();
        if (!still_holds(table, entry, appInstanceId)) {
            OZU_INFO(_logger, "The file ", entry.uri, " of ", appInstanceId,
                     " is not served: its life ended and it was deleted while the app's files were listed");
            return;
        }
        if (_nonHTTPMode) {
            OZU_DEBUG(_logger, "get_captured_file_list () Non-HTTP mode. Invoking addToFileStore");
            accepted = _fdFileStore && _fdFileStore->addToFileStore(record);
        } else {
            OZU_DEBUG(_logger, "get_captured_file_list () HTTP mode. Invoking addToFileStore");
            std::string mapping;
            entry.download_http_url =
                create_httpurl(entry.uri, static_cast<std::uint32_t>(entry.service_id),
                               getFDHTTPServerListeningPortNumber(), mapping, appInstanceId, entry.storage_location);
            accepted = _fdFileStore && add_served_file(mapping, record);
            if (accepted)
                OZU_DEBUG(_logger, "get_captured_file_list () HTTP mode. addToFileStore is success HTTPURLMapping is ",
                          mapping);
        }
    }
    entry.file_delete_time = static_cast<std::int32_t>(static_cast<std::uint32_t>(get_file_delete_time()));
    if (accepted) {
        OZU_DEBUG(_logger, "get_captured_file_list () addToFileStore is success Storing the captured file info "
                           "into the vector  ");
        files.push_back(std::move(entry));
        return;
    }
    OZU_ERROR(_logger, "get_captured_file_list addFileToStore failed ");
    delete_file(appInstanceId, static_cast<std::uint32_t>(entry.service_id), entry.uri, false);
    _inbox.post(&fd_gateway::handle_refused_captured_file,
                file_unavailable_parameters{appInstanceId, static_cast<std::uint32_t>(entry.service_id), entry.uri, 0,
                                            fdm_reason_file_unavailable, entry.element._handle});
}

bool fd_gateway::add_served_file(const std::string& mapping, const fd_file_info& record)
{
    // A new version of the file may lie elsewhere, under another URL: the old URL goes, and the new one takes its
    // place.
    const std::string key = fdt_http_map_t::key_of(record, mapping);
    const std::string older = fdt_http_map().exchange(key, mapping);
    if (!older.empty() && older != mapping)
        _fdFileStore->removeDuplicateHTTPURL(older);
    if (_fdFileStore->addToFileStore(mapping, record))
        return true;
    fdt_http_map().erase(record, mapping);
    return false;
}

void fd_gateway::delete_file(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& fileUri,
                             bool fileSystemOnly)
{
    scope_lock lock(_mutex);
    if (dropped_after_stop("delete_file", appInstanceId))
        return;
    OZU_INFO(_logger, "Delete File service Id:", serviceId, "FilePath: ", fileUri);
    shared_ptr<fd_app_params_type> app;
    if (!get_app_params(appInstanceId, app))
        return;
    // An empty path names no file here, and deletes none: the files of the service, its list and the reports of them
    // on their way stay as they are. The deletion of every file of a service is a request of its own.
    if (!fileUri.empty()) {
        note_deleted_while_listed(appInstanceId, serviceId, fileUri, app->fdm.get());
        reports_deleted(appInstanceId, serviceId, fileUri);
    }
    OZU_DEBUG(_logger, "Cleanup from file storage with serviceId:", serviceId, ", FilePath: ", fileUri);
    if (!_fdFileStore ||
        _fdFileStore->DDF_deleteFileFromLocation(fileUri, appInstanceId, static_cast<std::int32_t>(serviceId)) != 1)
        OZU_DEBUG(_logger, "Failed to Cleanup from file storage with serviceId:", serviceId, ", FilePath: ", fileUri);
    if (app->fdm)
        app->fdm->delete_paths({{fileUri, {}}}, serviceId, fileSystemOnly);
}

void fd_gateway::delete_file_ext(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& fileUri,
                                 fd_request_result& result)
{
    scope_lock lock(_mutex);
    result.service_id = serviceId;
    result.path = fileUri;
    if (dropped_after_stop("delete_file_ext", appInstanceId)) {
        result.status = "REQUEST_INVALID";
        return;
    }
    OZU_INFO(_logger, "Delete File service Id:", serviceId, "FilePath: ", fileUri);
    shared_ptr<fd_app_params_type> app;
    if (!get_app_params(appInstanceId, app)) {
        result.status = "REQUEST_INVALID";
        return;
    }
    OZU_DEBUG(_logger, "Cleanup from file storage with serviceId:", serviceId, ", FilePath: ", fileUri);
    result.status = "REQUEST_VALID";
    if (!app->fdm)
        return;
    if (fileUri.empty()) {
        delete_files_of_service(appInstanceId, *app->fdm, serviceId);
        return;
    }
    note_deleted_while_listed(appInstanceId, serviceId, fileUri, app->fdm.get());
    reports_deleted(appInstanceId, serviceId, fileUri);
    app->fdm->delete_paths({{fileUri, {}}}, serviceId, false);
}

} // namespace ozu
