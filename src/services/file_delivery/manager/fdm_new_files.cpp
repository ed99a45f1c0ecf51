// Files that an FDT announces: already stored, already pending, or new, and the capture request of a new one.

#include "control/ozu_params/interface/ozu_params_manager.h"
#include "foundation/common/utils/string_constants.h"
#include "services/file_delivery/manager/fdcs_proxy.h"
#include "services/file_delivery/manager/fdm_log_events.h"
#include "services/file_delivery/manager/mgmnt_pimpl.h"

#include <algorithm>
#include <limits>

namespace ozu {
namespace {

constexpr double free_space_factor = 2.1;
constexpr std::uint32_t reason_insufficient_storage = 1;

std::uint32_t saturated(std::uint64_t size)
{
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(size, std::numeric_limits<std::uint32_t>::max()));
}

} // namespace

void mgmnt_pimpl::handle_monitor_callback(monitor_callback_data file)
{
    const csw::base::scope_lock lock(_api_lock);
    OZU_SCOPE_TRACE(_logger, "handle_monitor_callback");
    request_type request;
    if (!_request_table.findByCaptureHandle(file.capture_handle, request)) {
        OZU_INFO(_logger, "No Matching requests found for monitor callback");
        return;
    }
    if (wait_for_ride_copy(request.service_id, file))
        return;
    OZU_INFO(_logger, "progress enabled flag: ", request.progress_enabled);
    unscheduleCarouselIntervalTimer(request.service_id);

    // Metadata envelopes never reach the application's temporary files.
    file.element._mount_point_type =
        _mount_type == csw::base::file::MOUNT_DESCRIPTOR && file.content_type == envelope_content_type
            ? csw::base::file::MOUNT_EXTERNAL
            : _mount_type;
    file.element._mount_point = _storage_path;
    OZU_ERROR(_logger, "for el_id: ", file.element._handle, " mount point type : ", file.element._mount_point_type,
              " mount point name : ", file.element._mount_point);

    // A file announced while the storage is gone is not taken, nor linked to a copy stored there: the loss is handled
    // as at a session's or a file's start, once, and the paused services resume when the storage comes back.
    if (!csw::base::file::check_mount_points(file.element._mount_point, file.element._mount_point_type)) {
        const auto pending = _pending_service_list.find(static_cast<std::int32_t>(request.service_id));
        if (pending != _pending_service_list.end() && pending->second.paused) {
            OZU_INFO(_logger, "File ", file.file_uri, " announced while the storage is gone, its services paused");
            return;
        }
        storage_lost(request.service_id);
        return;
    }
    if (_mount_type != csw::base::file::MOUNT_DESCRIPTOR) {
        const std::string root =
            csw::base::file::get_storage_root(file.element._mount_point_type, file.element._mount_point);
        std::int64_t free_bytes = 0;
        if (root.empty() || !csw::base::file::get_free_space(root, &free_bytes)) {
            OZU_ERROR(_logger, " unable to get the available free storage space ", file.element._mount_point);
            free_bytes = std::numeric_limits<std::int64_t>::max();
        } else {
            OZU_DEBUG(_logger, " available free space = ", free_bytes, "path ", root);
        }
        if (static_cast<double>(free_bytes) < static_cast<double>(file.file_size) * free_space_factor) {
            OZU_ERROR(_logger, "insufficient storage available space ", free_bytes, "file_size ", file.file_size);
            if (_app_cb)
                _app_cb->insufficient_storage(request.service_id, file.file_uri, reason_insufficient_storage,
                                              _storage_path, saturated(file.file_size));
        }
    }

    OZU_INFO(_logger, "FILE AVAILABLE ", file.file_uri, " el_id: ", file.element._handle,
             "service_id: ", request.service_id);
    csw::logging::log_event(fdm_file_available_event(file.file_uri, file.element, request.service_id));
    // A scheduled envelope too: its FDT has come, so the end of its window does not tell it missing.
    file_fdt_received(request.service_id, file.file_uri);

    if (!request.content_type.empty() && request.content_type != file.content_type) {
        OZU_INFO(_logger, "Pending request for content type ", request.content_type, "File available content type ",
                 file.content_type);
        return;
    }

    element_search_result found =
        getElementSearchResult(file.element, file.file_uri, request.service_id, _app_instance_id);
    // A lent copy that went with its pair is no copy of the app's: the app, still asking, captures it again.
    if (found.element_found && found.app_associated && found.element.copy_to_capture_again(_app_instance_id)) {
        OZU_INFO(_logger, "the lent copy of ", file.file_uri, " el_id: ", file.element._handle,
                 " went with its pair: it is captured again");
        found.app_associated = false;
    }
    // Another app's copy on a storage that has gone is none to link or tell: the file is downloaded anew.
    if (found.element_found && !found.app_associated && !copy_reachable(found.element))
        found.element_found = false;
    bool download_again = false;
    if (found.element_found && found.app_associated && _element_table) {
        OZU_DEBUG(_logger, "handle_monitor_callback() Element present ");
        OZU_DEBUG(_logger, "handle_monitor_callback() Element present and Associated with the current APP ");
        element_info_entry entry;
        if (_element_table->find_element(file.element, file.file_uri, static_cast<std::int32_t>(request.service_id),
                                         entry, _app_instance_id) &&
            entry.has_path(file.file_uri) && !own_copy_lost(entry, file.file_uri, request)) {
            OZU_INFO(_logger, "File already exists in MET FileName", file.file_uri, " el_id:", file.element._handle);
            fileDownloadCompleted(request.service_id, file.file_uri);
            if (request.request_state == request_kind::resumed_once ||
                request.request_state == request_kind::capture_once) {
                OZU_INFO(_logger, "File previously downloaded notification sent for capture once request");
                tell_previously_downloaded(request.service_id, file.file_uri);
            } else {
                OZU_INFO(_logger, "File previously downloaded with request type ", request.request_state);
                tell_unacknowledged_file(entry, file.file_uri, request.path);
            }
            scheduleNewFileAvailableTimer(request.service_id);
            return;
        }
        if (!entry.has_path(file.file_uri))
            OZU_ERROR(_logger, "Path not found in element table ");
    } else if (found.element_found) {
        OZU_DEBUG(_logger,
                  "handle_monitor_callback() Element present and Associated with the other APP. The Number "
                  "of APPs that are using the file is  ",
                  found.app_count);
        if (file.element._mount_point_type == csw::base::file::MOUNT_DESCRIPTOR) {
            OZU_DEBUG(_logger, "handle_monitor_callback() Element present and Associated with the other APP. So "
                               "request download again");
            download_again = true;
        } else if (found.app_count != 0 && found.element._mount_point_info != csw::base::file::MOUNT_DESCRIPTOR &&
                   copy_whole_in_place(found.element)) {
            // The element found, of this service: another service's file of the same name is not this one. One that
            // only another app's lent pair holds is none of this app's: it downloads a copy of its own.
            element_info_entry entry = found.element;
            // The app's own elements of the path go as at a link by a request.
            if (associateTheGivenAPPWithGivenElement(entry, _app_instance_id, told_link_mode(file.content_type))) {
                let_go_of_older_versions(entry);
                entry.storage_location = csw::base::file::map_path(
                    entry.storage_location, static_cast<csw::base::file::mount_type>(entry._mount_point_info),
                    entry._mount_point);
                sendCaptureCompleteNotificationToAPP(entry);
                // Linked and told: a download of its own would tell the app the same file a second time. An envelope
                // still takes its own copy, whose update its reader hands back by its own count.
                if (file.content_type != envelope_content_type) {
                    fileDownloadCompleted(request.service_id, file.file_uri);
                    scheduleNewFileAvailableTimer(request.service_id);
                    return;
                }
            }
        }
    }
    pending_checks(std::make_shared<monitor_callback_data>(file), request, download_again);
}

bool mgmnt_pimpl::own_copy_lost(const element_info_entry& entry, const std::string& file_uri,
                                const request_type& request)
{
    // A copy in the app's lent files is judged by its own record when it is told. One found no longer whole before, by
    // another notice of this life, is still lost: only a notice that went out tells it.
    if (request.request_state == request_kind::resumed_once || request.request_state == request_kind::capture_once ||
        entry._mount_point_info == csw::base::file::MOUNT_DESCRIPTOR || not_due_because(entry, file_uri) != nullptr ||
        _told_files.notice_went_out(file_uri, entry.eid))
        return false;
    const auto link = entry.apps.find(_app_instance_id);
    if (link == entry.apps.end() || link->second.has_own_files())
        return false;
    // Its download again is under way: the place is not looked at again at each FDT.
    if (_pending_file_list.hasFile(file_uri, entry.eid))
        return true;
    if (copy_whole_in_place(entry))
        return false;
    // Its notice is not told in this life: the download of its own tells it once it is stored again.
    for (const std::string& path : entry.paths)
        _told_files.found_unwhole(path, entry.eid);
    _told_files.found_unwhole(file_uri, entry.eid);
    return true;
}

void mgmnt_pimpl::pending_checks(const csw::base::shared_ptr<monitor_callback_data>& file, const request_type& request,
                                 bool download_again)
{
    // A repeated FDT joins the capture of the element under that name, even where another entry of the name or of the
    // element comes first: a second capture or entry would tell the app of the file twice.
    if (_pending_file_list.hasFile(file->file_uri, file->element)) {
        OZU_INFO(_logger, "File already exists in pending list FileName", file->file_uri,
                 " el_id:", file->element._handle);
        return;
    }
    pending_file_entry existing;
    if (_pending_file_list.findByElementId(file->element, existing)) {
        pending_file_entry entry;
        entry.file_uri = file->file_uri;
        entry.element = file->element;
        entry.capture_handle = existing.capture_handle;
        entry.fdt_value = file->fdt_value;
        entry.request_ids = {request.request_id};
        entry.content_type = file->content_type;
        entry.service_id = request.service_id;
        // The name is of this request's service and of the session that runs now, not of the capture's first name,
        // which may be of another service or session: each session's deletion ends its own names.
        entry.session_index = get_active_session_index(request.service_id);
        createAndRegisterFileDownloadProgressMonitor(request.progress_enabled, request.service_id, file->element,
                                                     entry);
        _pending_file_list.addFile(entry);
        return;
    }
    if (_pending_file_list.findByFileUri(file->file_uri, existing))
        OZU_ERROR(_logger, "Element id is different ");
    const bool lent = file->element._mount_point_type == csw::base::file::MOUNT_DESCRIPTOR;
    if (lent && request.second_flag && !download_again) {
        OZU_DEBUG(_logger, "not starting new download for el_id: ", file->element._handle, " file Uri ",
                  file->file_uri);
        fdt_received(request.service_id, request.path, file);
        return;
    }
    // Whatever request downloads a file itself on a service that so far only rode on another application's download,
    // a ride on a path or a capture of its own beside the rides, needs the service's session for itself.
    take_up_own_session(request.service_id);
    if (!lent) {
        send_capture_request(*file);
        return;
    }
    OZU_DEBUG(_logger, "starting new download for el_id: ", file->element._handle);
    if (refresh_waiting_capture(file->element))
        return;
    // A ride that waits for another application's download of the element, by this request or another, would tell
    // the file a second time when that download is offered: this download takes the ride's place and its pair.
    if (download_the_ride(file, request.service_id, request.path))
        return;
    // Another application's download of it that ended before it was announced here left a copy for its pair.
    if (auto kept = take_kept_copy_of(request.service_id, *file))
        wait_with_copy(*file, std::move(kept));
    _capture_callback_map.put(request.service_id, file);
    if (_file_desc_pool_mgr)
        _file_desc_pool_mgr->getFreeFileDescPairReq(
            {file->element, request.path, file->file_uri, request.service_id, request.request_id});
}

void mgmnt_pimpl::send_capture_request(const monitor_callback_data& file)
{
    OZU_DEBUG(_logger, "send capture request called");
    const csw::base::time_spec now = current_time_spec();
    request_type request;
    if (!_request_table.findByCaptureHandle(file.capture_handle, request)) {
        OZU_INFO(_logger, "No Matching requests found for monitor callback");
        return;
    }
    std::uint32_t capture_handle = 0;
    bool sent = false;
    if (_file_download_mode == DOWNLOAD_MODE_BACKGROUND) {
        const std::uint64_t quota = _theParamsMgr->getMaxUnnotifiedFileDownloadQuota();
        OZU_INFO(_logger, "stoage quota received from provisioning file is :: ", quota,
                 "background storage quota occupied is :: ", _background_storage_quota,
                 "The file size that will be downloaded is   ", file.file_size);
        const bool within_quota =
            _background_storage_quota < quota && file.file_size < quota - _background_storage_quota;
        if (within_quota && _fdcs_proxy) {
            capture_handle = _fdcs_proxy->capture(file.element, file.element._mount_point_type);
            sent = true;
        }
    } else if (_file_download_mode == DOWNLOAD_MODE_FOREGROUND) {
        _background_storage_quota = 0;
        if (_fdcs_proxy) {
            capture_handle = _fdcs_proxy->capture(file.element, file.element._mount_point_type);
            sent = true;
        }
        OZU_DEBUG(_logger, "temp Fd: ", file.element._temp_fd, "Final FD: ", file.element._final_fd);
        if (file.content_type == envelope_content_type) {
            OZU_ERROR(_logger, "DSYNC: Received an FDT for type: ", file.content_type,
                      ". Not sending notification to BCDGW for AST calculation");
        } else if (_app_cb) {
            OZU_DEBUG(_logger, "DSYNC: Received an FDT for type: ", file.content_type,
                      ". Sending notification to BCDGW for AST calculation");
            _app_cb->dsync_fdt_received(request.service_id, file.file_uri, file.element);
        }
    }
    if (!sent) {
        // No capture: no entry, so that the file is neither counted nor cancelled as in download.
        OZU_INFO(_logger, "Capture request is NOT sent for FileName", file.file_uri, " el_id: ", file.element._handle);
        erase_waiting_capture(file.element._handle);
        return;
    }
    OZU_INFO(_logger, "Capture request sent for FileName", file.file_uri, " el_id: ", file.element._handle,
             "mount point type ", file.element._mount_point_type, " mount point name : ", file.element._mount_point);

    pending_file_entry entry;
    entry.file_uri = file.file_uri;
    entry.element = file.element;
    entry.capture_handle = capture_handle;
    entry.request_time_seconds = static_cast<std::uint64_t>(now.seconds);
    entry.request_time_fraction = static_cast<std::uint64_t>(now.microseconds());
    entry.fdt_value = file.fdt_value;
    entry.service_id = request.service_id;
    entry.session_index = get_active_session_index(request.service_id);
    entry.request_ids = {request.request_id};
    entry.content_type = file.content_type;
    if (file.content_type != envelope_content_type)
        createAndRegisterFileDownloadProgressMonitor(request.progress_enabled, request.service_id, file.element, entry);
    OZU_INFO(_logger, "Before adding file info");
    _pending_file_list.addFile(entry);
    OZU_INFO(_logger, "After adding file info");
    unscheduleNewFileAvailableTimer(request.service_id);
    reset_upcoming_interval_timers(request.service_id);
    OZU_INFO(_logger, "Before sending update state available");
    notify_pending_count_change();
}

void mgmnt_pimpl::handle_capture_callback(const csw::base::shared_ptr<monitor_callback_data>& file)
{
    OZU_DEBUG(_logger, "Got free file descriptors for el_id: ", file->element._handle, "calling capture request");
    OZU_DEBUG(_logger, "temp Fd: ", file->element._temp_fd, "Final FD: ", file->element._final_fd);
    send_capture_request(*file);
}

void mgmnt_pimpl::tell_previously_downloaded(std::uint32_t service_id, const std::string& uri)
{
    const csw::base::time_spec now = current_time_spec();
    if (_app_cb)
        _app_cb->file_previously_downloaded(service_id, {{uri, static_cast<std::uint64_t>(now.seconds),
                                                          static_cast<std::uint64_t>(now.microseconds())}});
}

} // namespace ozu
