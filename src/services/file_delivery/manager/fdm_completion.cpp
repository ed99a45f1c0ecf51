// Completed captures: the MD5 check, the storage, and the reports to the owner and to reception reporting.

#include "control/ozu_params/interface/ozu_params_manager.h"
#include "foundation/common/utils/file_utils.h"
#include "foundation/common/utils/string_constants.h"
#include "foundation/common/utils/uri_utils.h"
#include "services/file_delivery/manager/fdcs_proxy.h"
#include "services/file_delivery/manager/mgmnt_pimpl.h"
#include "transport/flute_client/interface/fdc_notification_interface.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace ozu {
namespace {

/// "service_<id>/" and the URI's path; empty for a URI that gives none, or one that would lead out of the root.
std::string storage_path_of(std::uint32_t service_id, const std::string& file_uri)
{
    std::string relative;
    ozu_utils::convert_uri_to_path(file_uri, relative);
    if (relative.empty() || csw::base::file::escapes_root(relative))
        return {};
    return "service_" + std::to_string(service_id) + "/" + relative;
}

/// The folder of the app's data in which the drafts of its kept copies are made whole off the manager's lock: beside
/// the services' folders, so that no draft is ever the kept copy of another file.
constexpr char kept_drafts_folder[] = "/data/kept_drafts/";

} // namespace

void mgmnt_pimpl::remove_unclaimed(const std::string& location) const
{
    if (_fdcs_proxy)
        _fdcs_proxy->remove_unclaimed(location);
    else
        csw::base::file::remove(location);
}

void mgmnt_pimpl::handle_capture_complete(capture_callback_data capture, std::vector<kept_copy>& kept)
{
    const csw::base::scope_lock lock(_api_lock);
    OZU_DEBUG(_logger, "handle_capture_complete() called for ", capture.file_location, " theAPPInstanceID is ",
              _app_instance_id);
    // The older elements of a file that its app is told of come no more: their captures end, repairs or not.
    const std::vector<std::uint32_t> behind = captures_behind(capture.capture_handle, false);
    // A delivered file's decoding ends with the application's answer; every other one ends here.
    const std::uint32_t delivered = deliver_captured(capture, kept);
    end_decodings_of(capture.capture_handle, delivered);
    if (delivered != 0)
        end_captures_behind(behind, "a newer element of the file has come");
    notify_pending_count_change();
}

void mgmnt_pimpl::drop_kept_drafts(std::vector<kept_copy>& kept)
{
    for (kept_copy& copy : kept)
        if (std::exchange(copy.drafted, false))
            csw::base::file::remove(copy.draft);
}

std::vector<mgmnt_pimpl::kept_copy> mgmnt_pimpl::draft_kept_copies(const capture_callback_data& capture)
{
    // A whole copy of the file would hold every other call into this manager for as long as it takes: it is made
    // before the lock is taken for the completion, and only renamed into place under it.
    std::vector<kept_copy> kept;
    const std::string& content_md5 = capture.element._md5;
    if (content_md5.empty() || content_md5 == capture.calculated_md5 ||
        capture.element._mount_point_type == csw::base::file::MOUNT_DESCRIPTOR ||
        !_theParamsMgr->getStoreMD5MismatchedFile())
        return kept;
    {
        const csw::base::scope_lock lock(_api_lock);
        std::vector<pending_file_entry> entries;
        _pending_file_list.getFilesByCaptureHandle(capture.capture_handle, entries);
        for (const pending_file_entry& entry : entries) {
            std::string place = kept_copy_place(capture, entry);
            if (place.empty() ||
                std::any_of(kept.begin(), kept.end(), [&](const kept_copy& copy) { return copy.place == place; }))
                continue;
            // On the place's own storage, so that it is renamed into place.
            std::string draft =
                csw::base::file::map_path(_app_root + kept_drafts_folder + std::to_string(capture.capture_handle) +
                                              "_" + std::to_string(kept.size()) + ".copied",
                                          _mount_type, capture.element._mount_point);
            kept.push_back({std::move(place), std::move(draft), false, std::nullopt});
        }
    }
    // Without the lock: the scratch file stays until this manager's completion has run, which removes it.
    for (kept_copy& copy : kept)
        copy.drafted = ozu_utils::copyFile(capture.file_location, copy.draft);
    return kept;
}

std::string mgmnt_pimpl::kept_copy_place(const capture_callback_data& capture, const pending_file_entry& entry)
{
    request_type request;
    _request_table.findByRequestId(entry.request_ids.empty() ? 0 : entry.request_ids.front(), request);
    const std::string stored = storage_path_of(request.service_id, entry.file_uri);
    return stored.empty()
               ? std::string()
               : csw::base::file::map_path(_app_root + "/data/" + stored, _mount_type, capture.element._mount_point);
}

bool mgmnt_pimpl::keep_copy(const std::string& location, const std::string& place, std::vector<kept_copy>& kept)
{
    const auto found =
        std::find_if(kept.begin(), kept.end(), [&](const kept_copy& copy) { return copy.place == place; });
    // One not foreseen before the lock, as of an entry that joined the capture meanwhile, is copied as it always was.
    if (found == kept.end())
        return ozu_utils::copyFile(location, place);
    if (!found->placed) {
        // Within its storage: a rename, which replaces a copy kept before.
        std::string folder;
        found->placed = found->drafted && csw::base::file::create_parent_directory(place, folder) &&
                        csw::base::file::rename(found->draft, place) == 0;
        if (found->drafted && !*found->placed)
            csw::base::file::remove(found->draft);
        found->drafted = false;
    }
    return *found->placed;
}

std::uint32_t mgmnt_pimpl::deliver_captured(capture_callback_data& capture, std::vector<kept_copy>& kept)
{
    const bool descriptors = capture.element._mount_point_type == csw::base::file::MOUNT_DESCRIPTOR;
    bool over_quota = false;
    if (_file_download_mode == DOWNLOAD_MODE_BACKGROUND) {
        const std::uint64_t quota = _theParamsMgr->getMaxUnnotifiedFileDownloadQuota();
        over_quota = capture.file_size > quota;
        if (over_quota) {
            OZU_DEBUG(_logger, "handle_capture_complete : File Size is ", capture.file_size,
                      " _theParamsMgr->maxUnnotifiedFileDownloadQuota() is  ", quota);
        } else {
            // Counted up to the quota, which already refuses every further capture, so that it never wraps.
            const std::uint64_t room = quota - std::min(_background_storage_quota, quota);
            _background_storage_quota =
                capture.file_size >= room ? quota : _background_storage_quota + capture.file_size;
            OZU_DEBUG(_logger, "file size capture is : ", capture.file_size, " _background_storage_quota is ",
                      _background_storage_quota);
        }
    }

    const std::string& content_md5 = capture.element._md5;
    const bool verified = !content_md5.empty();
    if (!verified) {
        OZU_INFO(_logger, "No content md5 received. calculated md5: ", capture.calculated_md5);
    } else if (content_md5 == capture.calculated_md5) {
        OZU_INFO(_logger, "md5 sum matched content md5: ", content_md5, " calculated_md5: ", capture.calculated_md5);
    } else {
        OZU_ERROR(_logger, "capture complete: mismatch between content_md5: ", content_md5,
                  " and calculated md5: ", capture.calculated_md5);
        std::vector<pending_file_entry> entries;
        _pending_file_list.getFilesByCaptureHandle(capture.capture_handle, entries);
        capture_notices notices;
        for (const pending_file_entry& entry : entries) {
            request_type request;
            _request_table.findByRequestId(entry.request_ids.empty() ? 0 : entry.request_ids.front(), request);
            const std::string copy = descriptors ? std::string() : kept_copy_place(capture, entry);
            if (!copy.empty() && _theParamsMgr->getStoreMD5MismatchedFile() &&
                !keep_copy(capture.file_location, copy, kept))
                OZU_ERROR(_logger, "File copy error from ", capture.file_location, " to ", copy);
            report_reception_of(capture, request.service_id, entry.file_uri, entry.session_index.value_or(0));
            if (another_capture_brings(entry)) {
                // As a capture that fails: another element of the file still comes, and the app hears of that one.
                OZU_INFO(_logger, "the capture of el_id: ", entry.element._handle, " of ", entry.file_uri,
                         " is refused: another capture of the file goes on, and the app is told of that one");
                end_untold(request.service_id, entry);
            } else if (capture.is_repaired) {
                // The repair has failed after all: the owner hears of it as of any other.
                file_download_failed(request.service_id, entry, fdc::error_code::capture_failed, notices);
            } else {
                file_md5_mismatch(request.service_id, entry, notices);
            }
            clear_ended_capture(entry, request.service_id);
            carousel_check(request.service_id, entry.session_index.value_or(0));
        }
        // Another manager of this store told of the same file before this completion was read may still store it:
        // the file goes once those notices have run, as every other refused file does. Another store's managers are
        // told of files of their own.
        if (!descriptors)
            remove_unclaimed(capture.file_location);
        return 0;
    }

    std::vector<pending_file_entry> entries;
    _pending_file_list.getFilesByCaptureHandle(capture.capture_handle, entries);
    if (entries.empty() && !descriptors) {
        // Its capture was cancelled while the completion was on its way: nothing asks for the file, and nothing would
        // store it or ever delete it from the scratch space.
        OZU_INFO(_logger, "the capture ", capture.capture_handle, " of el_id: ", capture.element._handle,
                 " completed after its cancel: ", capture.file_location, " is deleted");
        remove_unclaimed(capture.file_location);
        return 0;
    }
    std::vector<stored_file_record> records;
    std::uint32_t service_id = 0;
    bool refused = false;
    for (pending_file_entry& entry : entries) {
        request_type request;
        OZU_DEBUG(_logger, "FDM handle is ", entry.request_ids.empty() ? 0 : entry.request_ids.front());
        _request_table.findByRequestId(entry.request_ids.empty() ? 0 : entry.request_ids.front(), request);
        service_id = request.service_id;
        if (descriptors) {
            OZU_DEBUG(_logger, " R_5.0 no action needed");
        } else {
            entry.second_uri = storage_path_of(service_id, entry.file_uri);
            refused = refused || entry.second_uri.empty();
        }
        records.push_back({entry.file_uri, entry.second_uri, entry.element});
    }
    // A file that this manager refuses, or has no room for in the background, leaves the scratch space once every
    // other manager of this store told of it has had its chance to take it.
    if ((refused || over_quota) && !descriptors)
        remove_unclaimed(capture.file_location);

    std::string stored_path;
    std::uint64_t excess = 0;
    std::uint64_t stored_size = 0;
    bool stored = false;
    if (!_sm) {
        // Nothing stores it, and its proxy took it from the client: it would stay in the scratch space.
        OZU_ERROR(_logger, "handle_capture_complete() _sm is nil");
        if (!descriptors && !refused && !over_quota)
            remove_unclaimed(capture.file_location);
        return 0;
    }
    if (!refused && !(over_quota && !descriptors) && !entries.empty()) {
        OZU_DEBUG(_logger, "handle_capture_complete() before store_file ", capture.file_location, " APP ",
                  _app_instance_id);
        stored = _sm->store_file(records, capture.file_location, stored_path, excess, stored_size,
                                 static_cast<std::int32_t>(told_link_mode(capture.content_type)),
                                 static_cast<std::int32_t>(service_id), capture.content_type, capture.calculated_md5,
                                 &capture.element.cache_directive, _app_instance_id) == STORE_DONE;
    }

    if (!stored) {
        // A file that the store refused, such as a copy made for this capture in its own storage's scratch space,
        // would stay there until the next start: it goes the same deferred way, unless it went as refused above.
        if (!descriptors && !refused && !over_quota && !entries.empty()) {
            OZU_WARN(_logger, "the store refused the file ", capture.file_location,
                     " of el_id: ", capture.element._handle, ": it leaves the scratch space");
            remove_unclaimed(capture.file_location);
        }
        capture_notices notices;
        for (const pending_file_entry& entry : entries) {
            request_type request;
            _request_table.findByRequestId(entry.request_ids.empty() ? 0 : entry.request_ids.front(), request);
            if (another_capture_brings(entry)) {
                // As a capture that fails: another element of the file still comes, and the app hears of that one.
                OZU_INFO(_logger, "the file of el_id: ", entry.element._handle, " of ", entry.file_uri,
                         " is not stored: another capture of the file goes on, and the app is told of that one");
                end_untold(request.service_id, entry);
            } else {
                file_not_stored(request.service_id, entry, notices);
            }
            clear_ended_capture(entry, request.service_id);
            carousel_check(request.service_id, entry.session_index.value_or(0));
        }
        return 0;
    }

    OZU_ERROR(_logger, "store_file is successfull");
    // A lent copy of a file stored before is linked to the stored element: its pair holds that one now, in the pool as
    // in what awaits the app's answer, and the notice names it, so that an owner that drops the notice gives the pair
    // back by the element that the pool keeps it for.
    element_info linked = capture.element;
    if (element_info_entry entry;
        descriptors && _element_table &&
        _element_table->get_element_for(capture.element, entries.front().file_uri, capture.calculated_md5,
                                        static_cast<std::int32_t>(service_id), entry) &&
        entry.eid._handle != capture.element._handle) {
        linked = entry.eid;
        // Told in this pair, whichever files the stored element was first stored in: a let-go names this one.
        linked._final_uri = capture.element._final_uri;
        if (_file_desc_pool_mgr)
            _file_desc_pool_mgr->pairHoldsElement(pair_of(capture.element), capture.element._handle, linked._handle);
    }
    // Told with the store's count of this move, so that a deletion of an earlier file of the place leaves this one.
    const std::uint64_t sequence = descriptors ? 0 : _sm->stored_sequence(stored_path);
    // A copy that an earlier store of this capture moved into place may have been replaced since by another version,
    // whose size the store gave: its digest goes with it.
    std::string told_md5 = capture.calculated_md5;
    // The element whose link the owner judges the report by as it relays it.
    element_info stored_element = capture.element;
    if (element_info_entry entry; !descriptors && _element_table &&
                                  _element_table->get_element_for(capture.element, entries.front().file_uri,
                                                                  capture.calculated_md5, std::nullopt, entry)) {
        std::uint64_t in_place = 0;
        told_md5 = digest_in_place(entry, in_place);
        stored_element = entry.eid;
    }
    // The file that the store recorded for the app's copy, by which a let-go of the pair is judged.
    const lent_file_identity told_in =
        descriptors ? lent_file_identity::of_descriptor(capture.element._final_fd) : lent_file_identity{};
    std::uint32_t delivered = 0;
    for (const pending_file_entry& entry : entries) {
        request_type request;
        const bool asked =
            _request_table.findByRequestId(entry.request_ids.empty() ? 0 : entry.request_ids.front(), request);
        // The notice is the request's: once the request goes, its answer gives back nothing lent since.
        const auto told_for = asked ? std::make_optional(request.request_id) : std::nullopt;
        OZU_INFO(_logger, "sending capture callback", "fdc handle **** ", capture.capture_handle, " serviceId ",
                 request.service_id, "fdm request handle **** ", request.request_id, " requested path ", request.path);
        const std::vector<fdm_path_time_type> files{
            {entry.file_uri, entry.request_time_seconds, entry.request_time_fraction}};
        if (_app_cb && descriptors) {
            const TempFilePair pair{{capture.element._temp_uri, capture.element._temp_fd},
                                    {capture.element._final_uri, capture.element._final_fd}};
            lent_report_under_way(request.service_id, entry.file_uri, linked);
            _app_cb->capture_complete(request.service_id, files, pair, capture.content_type,
                                      capture.element.cache_directive, capture.calculated_md5, capture.file_size,
                                      request.path, {request.request_id, linked._handle, capture.element._handle});
        } else if (_app_cb) {
            if (capture.content_type == envelope_content_type)
                note_told_envelope({entry.file_uri, stored_path}, sequence, request.service_id);
            _app_cb->capture_complete(request.service_id, files, stored_path, capture.content_type,
                                      capture.element.cache_directive, told_md5, stored_size, sequence);
            if (capture.content_type != envelope_content_type) {
                report_under_way(request.service_id, entry.file_uri, stored_element);
                // A version found lost, whose notice went out before: the app's answer to that notice, which may
                // come while this report is on its way, is for this copy of the same version too.
                if (_told_files.marked(entry.file_uri, capture.element) &&
                    !_told_files.notice_went_out(entry.file_uri, capture.element))
                    _lost_versions_under_way.insert({entry.file_uri, stored_element._handle});
            }
        }
        delivered += _app_cb ? 1 : 0;
        for (const element_info* told : {&capture.element, &linked}) {
            if (told == &linked && linked._handle == capture.element._handle)
                continue;
            if (told_link_mode(capture.content_type) == DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED)
                _told_files.told(request.service_id, entry.file_uri, *told, told_for, told_in);
            else if (_app_cb && descriptors)
                _told_files.handed_pair(request.service_id, entry.file_uri, *told, told_for, told_in);
        }
        OZU_DEBUG(_logger, "File Downloaded For ServiceID ", request.service_id, " Element ID ",
                  capture.element._handle, " URL ", entry.file_uri);
        pending_file_entry received;
        if (!_pending_file_list.findByElementId(capture.element, received)) {
            OZU_ERROR(_logger, "unable to find file info for service_id: ", request.service_id,
                      "el_id :  ", capture.element._handle);
        } else {
            OZU_INFO(_logger, "notifying reception report is_repaired : ", capture.is_repaired, " serviceId ",
                     request.service_id, "session index", received.session_index.value_or(0));
            report_reception_of(capture, request.service_id, entry.file_uri, received.session_index.value_or(0));
        }
        const bool newer_captured = newer_capture_of(entry);
        clear_ended_capture(entry, request.service_id);
        fileDownloadCompleted(request.service_id, entry.file_uri, newer_captured);
        carousel_check(request.service_id, entry.session_index.value_or(0));
    }
    return delivered;
}

void mgmnt_pimpl::report_reception_of(const capture_callback_data& capture, std::uint32_t service_id,
                                      const std::string& file_uri, std::uint32_t session_index)
{
    if (!_reception_reporting)
        return;
    const std::string& content_md5 = capture.element._md5;
    const bool verified = !content_md5.empty();
    if (!verified || content_md5 == capture.calculated_md5)
        _reception_reporting->fileReceivedEvent(service_id, file_uri, true, capture.is_repaired, verified,
                                                capture.calculated_md5, session_index);
    else if (capture.is_repaired)
        _reception_reporting->fileReceivedEvent(service_id, file_uri, false, true, false, "", session_index);
}

void mgmnt_pimpl::clear_ended_capture(const pending_file_entry& entry, std::uint32_t service_id)
{
    erase_waiting_capture(entry.element._handle);
    _pending_file_list.removeByCaptureHandle(entry.capture_handle);
    _fdt_expiry_map.set(static_cast<std::int32_t>(service_id), 0);
}

void mgmnt_pimpl::carousel_check(std::uint32_t service_id, std::uint32_t session_index)
{
    if (std::find(_carousel_services.begin(), _carousel_services.end(), service_id) == _carousel_services.end()) {
        OZU_ERROR(_logger, "Service id: ", service_id,
                  " is not a carousel service, so not trying to stop it if there are no pending files");
        return;
    }
    OZU_DEBUG(_logger, "Service id: ", service_id,
              " is a carousel service, so trying to stop it if there are no pending files");
    stopSessionIfNothingPending(service_id, session_index);
}

bool mgmnt_pimpl::newer_capture_of(const pending_file_entry& entry) const
{
    std::vector<pending_file_entry> entries;
    _pending_file_list.getFilesOfServiceAndUri(entry.service_id, entry.file_uri, entries);
    // Of a newer element (of a higher age) whenever its capture was asked for, or of the same element asked for
    // after the entry's.
    bool after = false;
    const std::uint64_t age = age_of(entry.element._handle);
    return std::any_of(entries.begin(), entries.end(), [&](const pending_file_entry& one) {
        after = after || one.capture_handle == entry.capture_handle;
        return one.capture_handle != 0 && one.capture_handle != entry.capture_handle &&
               (age_of(one.element._handle) > age || (after && one.element._handle == entry.element._handle));
    });
}

void mgmnt_pimpl::fileDownloadCompleted(std::uint32_t service_id, const std::string& file_uri, bool newer_captured)
{
    const auto schedules = _file_schedule_info.find(static_cast<std::int32_t>(service_id));
    if (schedules == _file_schedule_info.end()) {
        OZU_INFO(_logger, "File download is not going on or already notified for service ", service_id, " and file ",
                 file_uri, " while getting capture complete");
    } else if (!schedules->second.contains(file_uri)) {
        OZU_INFO(_logger, "File schedule for service ", service_id, " is not found for file ", file_uri,
                 " while getting capture complete");
    } else {
        OZU_DEBUG(_logger, "State of the file ", file_uri, " associated with service ", service_id,
                  " has been updated");
        remove_file_schedule(service_id, file_uri);
    }
    const auto found = _active_service_map.find(static_cast<std::int32_t>(service_id));
    if (found == _active_service_map.end()) {
        OZU_INFO(_logger, "Service Not active for downloaded file");
        return;
    }
    active_service_entry& entry = found->second;
    if (entry.active_files.count(file_uri) == 0) {
        OZU_DEBUG(_logger, "File download completed with no corresponding schdeule");
    } else if (entry.active_file_count != 1) {
        OZU_INFO(_logger, "File download complete but other file is active for download");
    } else if (newer_captured) {
        OZU_INFO(_logger, "File download complete but a newer element of ", file_uri, " is still captured");
    } else if (!entry.hint_pending) {
        OZU_ERROR(_logger, "File download complete and no other file active for download");
        stop_session_for_reception(service_id);
    } else {
        entry.hint_pending = false;
        entry.hinted_file_uri.clear();
        OZU_DEBUG(_logger, "File download complete. Hint for upcomming downlaod recieved ", service_id);
    }
}

} // namespace ozu
