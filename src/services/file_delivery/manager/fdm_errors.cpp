// Captures that the delivery client gives up, or that wait for repair, and objects whose FDT never came.

#include "foundation/common/csw/file.h"
#include "services/file_delivery/interface/lent_descriptors.h"
#include "services/file_delivery/manager/fdcs_proxy.h"
#include "services/file_delivery/manager/fdm_log_events.h"
#include "services/file_delivery/manager/mgmnt_pimpl.h"
#include "transport/flute_client/interface/flute_manager_interface.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace ozu {
namespace {

constexpr std::size_t remembered_error_tois = 9;
constexpr std::uint64_t reception_report_grace = 5;

/// The service of the entry's first request; 0 when that request is gone.
std::uint32_t service_of(const request_table& requests, const pending_file_entry& entry)
{
    request_type request;
    if (!entry.request_ids.empty())
        requests.findByRequestId(entry.request_ids.front(), request);
    return request.service_id;
}

} // namespace

void mgmnt_pimpl::handle_error(std::uint32_t code, std::uint32_t capture_handle, bool repaired, std::uint32_t tsi,
                               std::uint32_t toi)
{
    OZU_SCOPE_TRACE(_logger, "error");
    const auto log_received = [&] {
        OZU_ERROR(_logger, "404_DEBUG: Received error for err = ", code, " tsi = ", tsi, " toi = ", toi);
    };
    if (code == fdc::flute::MISSING_FDT) {
        // The session's one error reaches each monitor of it, and the app has one for each path it captures: the
        // object's error is one line, at the first of them.
        const session_object key{tsi, toi};
        if (std::find(_toi_list.begin(), _toi_list.end(), key) != _toi_list.end()) {
            OZU_DEBUG(_logger, "Already successfull downloaded toi:", toi);
            return;
        }
        if (_error_toi_set.count(key) != 0) {
            OZU_DEBUG(_logger, "Already inserted toi: ", toi, " ignoring duplicate error for this TOI");
            return;
        }
        log_received();
        _error_toi_set.insert(key);
        OZU_ERROR(_logger, "404_DEBUG: Inserted toi ", toi, " to error set for missing fdt error");
        if (_error_toi_set.size() > remembered_error_tois) {
            OZU_ERROR(_logger, "Erasing TOI from error_toi set:", _error_toi_set.begin()->second);
            _error_toi_set.erase(_error_toi_set.begin());
        }
        send_object_status_indication(code, capture_handle, tsi, toi);
        return;
    }

    log_received();
    std::vector<pending_file_entry> entries;
    _pending_file_list.getFilesByCaptureHandle(capture_handle, entries);
    if (code == fdc::error_code::repair_pending) {
        report_repair_pending(code, capture_handle, repaired, tsi, toi, entries);
        _pending_file_list.markWaitingForRepair(capture_handle);
        // One repair of a file at a time, of its newest element: a capture of the file asked for later that waits
        // for repair already repairs it in place of this one; else this one repairs it in place of the older ones.
        if (waits_behind_a_repair(capture_handle))
            end_captures_behind({capture_handle}, "a newer element of the file is repaired");
        else
            end_captures_behind(captures_behind(capture_handle, true), "a newer element of the file is repaired");
        return;
    }

    if (code == file_not_available) {
        OZU_ERROR(_logger, "error code is FILE_NOT_AVAILABLE. err = ", code);
        send_object_status_indication(code, capture_handle, tsi, toi);
    } else {
        OZU_ERROR(_logger, "404_DEBUG: err ", code, " is neither file_repair_pending nor missing_fdt");
    }
    end_failed_capture(code, capture_handle, repaired, entries, failed_pair::lent);
}

bool mgmnt_pimpl::report_repair_pending(std::uint32_t code, std::uint32_t capture_handle, bool repaired,
                                        std::uint32_t tsi, std::uint32_t toi,
                                        const std::vector<pending_file_entry>& entries)
{
    send_object_status_indication(code, capture_handle, tsi, toi);
    const std::uint64_t now = getCurrentTime();
    bool told = false;
    for (const pending_file_entry& entry : entries) {
        const std::uint32_t service_id = service_of(_request_table, entry);
        OZU_INFO(_logger, "sending reception reporting file download failure event ", entry.file_uri, "for service Id ",
                 service_id);
        csw::logging::log_event(fdm_file_error_event(entry.file_uri, entry.element, service_id));
        const auto expiry = static_cast<std::uint64_t>(entry.element._expiry_time.seconds);
        OZU_DEBUG(_logger, " Current Time : ", now, " fdtExpTime  : ", expiry);
        if (now <= expiry + reception_report_grace && _reception_reporting) {
            OZU_DEBUG(_logger, " Sending file received event to RR ");
            _reception_reporting->fileReceivedEvent(service_id, entry.file_uri, false, repaired, false, "",
                                                    entry.session_index.value_or(0));
            told = true;
        }
        const auto active = _active_service_map.find(static_cast<std::int32_t>(service_id));
        const bool idle =
            active == _active_service_map.end() ||
            (!is_streaming(service_id) && active->second.active_file_count == 0 && !active->second.hint_pending);
        // Idle here, the service may still be received by another app, whose reception goes on being reported.
        if (idle)
            stop_reports(service_id, opted_in(service_id), false);
    }
    return told;
}

std::vector<std::uint32_t> mgmnt_pimpl::captures_behind(std::uint32_t newer, bool only_repair_waits) const
{
    std::vector<pending_file_entry> of_newer;
    _pending_file_list.getFilesByCaptureHandle(newer, of_newer);
    std::vector<std::uint32_t> behind;
    for (const pending_file_entry& carrier : of_newer) {
        if (carrier.request_ids.empty())
            continue;
        const std::uint64_t request_id = carrier.request_ids.front();
        std::vector<pending_file_entry> entries;
        _pending_file_list.getFilesOfServiceAndUri(carrier.service_id, carrier.file_uri, entries);
        // The delivery client numbers a file's versions in the order they are on the air, whichever order this
        // application heard of them in and asked for their captures: the older elements are of lower ages.
        const std::uint64_t carrier_age = age_of(carrier.element._handle);
        for (const pending_file_entry& entry : entries) {
            const std::uint32_t capture = entry.capture_handle;
            if ((only_repair_waits && !entry.waits_for_repair) || capture == 0 || capture == newer ||
                age_of(entry.element._handle) >= carrier_age ||
                std::find(behind.begin(), behind.end(), capture) != behind.end() ||
                std::find(entry.request_ids.begin(), entry.request_ids.end(), request_id) == entry.request_ids.end())
                continue;
            // A capture that also brings another file goes on: cancelling it would lose that one.
            std::vector<pending_file_entry> of_capture;
            _pending_file_list.getFilesByCaptureHandle(capture, of_capture);
            if (std::all_of(of_capture.begin(), of_capture.end(), [&](const pending_file_entry& one) {
                    return one.service_id == carrier.service_id && one.file_uri == carrier.file_uri;
                }))
                behind.push_back(capture);
        }
    }
    return behind;
}

bool mgmnt_pimpl::waits_behind_a_repair(std::uint32_t capture_handle) const
{
    std::vector<pending_file_entry> of_capture;
    _pending_file_list.getFilesByCaptureHandle(capture_handle, of_capture);
    if (of_capture.empty())
        return false;
    const pending_file_entry& mine = of_capture.front();
    if (mine.request_ids.empty() ||
        !std::all_of(of_capture.begin(), of_capture.end(), [&](const pending_file_entry& one) {
            return one.service_id == mine.service_id && one.file_uri == mine.file_uri;
        }))
        return false;
    std::vector<pending_file_entry> entries;
    _pending_file_list.getFilesOfServiceAndUri(mine.service_id, mine.file_uri, entries);
    // A newer element is one of a higher age, whenever its capture was asked for.
    const std::uint64_t age = age_of(mine.element._handle);
    return std::any_of(entries.begin(), entries.end(), [&](const pending_file_entry& entry) {
        return entry.capture_handle != 0 && entry.capture_handle != capture_handle && entry.waits_for_repair &&
               age_of(entry.element._handle) > age &&
               std::find(entry.request_ids.begin(), entry.request_ids.end(), mine.request_ids.front()) !=
                   entry.request_ids.end();
    });
}

bool mgmnt_pimpl::another_capture_brings(const pending_file_entry& entry) const
{
    if (entry.request_ids.empty())
        return false;
    std::vector<pending_file_entry> entries;
    _pending_file_list.getFilesOfServiceAndUri(entry.service_id, entry.file_uri, entries);
    return std::any_of(entries.begin(), entries.end(), [&](const pending_file_entry& other) {
        return other.capture_handle != 0 && other.capture_handle != entry.capture_handle &&
               other.element._handle != entry.element._handle &&
               std::find(other.request_ids.begin(), other.request_ids.end(), entry.request_ids.front()) !=
                   other.request_ids.end();
    });
}

bool mgmnt_pimpl::served_by_stored_copy(std::uint32_t service_id, const pending_file_entry& entry,
                                        capture_notices& notices)
{
    // An app on its own files takes no link to another app's copy, which is none of its files: it is copied into the
    // capture's pair.
    if (_mount_type == csw::base::file::MOUNT_DESCRIPTOR ||
        entry.element._mount_point_type == csw::base::file::MOUNT_DESCRIPTOR)
        return stored_copy_into_pair(service_id, entry);
    const element_search_result found =
        getElementSearchResult(entry.element, entry.file_uri, service_id, _app_instance_id);
    if (found.element_found && found.app_associated && notices.served.count(found.element.storage_location) != 0) {
        // Another name of the capture, which the copy told under its first name holds too: it came with that notice.
        end_untold(service_id, entry);
        fileDownloadCompleted(service_id, entry.file_uri);
        return true;
    }
    if (!found.element_found || found.app_associated || found.app_count == 0 ||
        found.element._mount_point_info == csw::base::file::MOUNT_DESCRIPTOR || !copy_reachable(found.element) ||
        !found.element.serves_capture_to(_mount_type, _storage_path) || !copy_whole_in_place(found.element))
        return false;
    element_info_entry copy = found.element;
    if (!associateTheGivenAPPWithGivenElement(copy, _app_instance_id, told_link_mode(entry.content_type)))
        return false;
    notices.served.insert(copy.storage_location);
    OZU_INFO(_logger, "the capture of el_id: ", entry.element._handle, " of ", entry.file_uri,
             " is gone from the air: the app is given another app's copy of it, stored whole");
    end_untold(service_id, entry);
    let_go_of_older_versions(copy);
    copy.storage_location = csw::base::file::map_path(
        copy.storage_location, static_cast<csw::base::file::mount_type>(copy._mount_point_info), copy._mount_point);
    sendCaptureCompleteNotificationToAPP(copy);
    fileDownloadCompleted(service_id, entry.file_uri);
    return true;
}

bool mgmnt_pimpl::stored_copy_into_pair(std::uint32_t service_id, const pending_file_entry& entry)
{
    if (!_sm || entry.request_ids.empty())
        return false;
    const TempFilePair pair = pair_of(entry.element);
    const bool own_pair = pair.undecodedTempFile.fileDescriptor > 0 && pair.finalTempFile.fileDescriptor > 0;
    // Another name of the capture, whose copy is under way: into the same pair, or, where its record names no pair,
    // into the one of the name that its request took the copy under. It comes with that copy's notice, and its
    // schedule ends here, as that of a name served by a link does; the riders heard of the end under that name.
    if (std::any_of(_ride_copies.begin(), _ride_copies.end(), [&](const auto& ride) {
            return ride.second.element._handle == entry.element._handle &&
                   (own_pair ? ride.second.pair.finalTempFile.fileDescriptor == pair.finalTempFile.fileDescriptor
                             : ride.second.params.serviceId == service_id &&
                                   ride.second.request == entry.request_ids.front());
        })) {
        fileDownloadCompleted(service_id, entry.file_uri);
        return true;
    }
    if (!own_pair)
        return false;
    // The copy is told as a ride's is, to the request of its path; a capture by content type, whose path is empty as a
    // request's of the whole service is, is told itself.
    request_type request;
    if (!_request_table.findByRequestId(entry.request_ids.front(), request))
        return false;
    const bool by_content_type = !request.content_type.empty();
    const element_search_result found =
        getElementSearchResult(entry.element, entry.file_uri, service_id, _app_instance_id);
    if (!found.element_found || found.app_associated || found.app_count == 0 ||
        found.element._mount_point_info == csw::base::file::MOUNT_DESCRIPTOR || !copy_reachable(found.element))
        return false;
    const std::string location = csw::base::file::map_path(
        found.element.storage_location, static_cast<csw::base::file::mount_type>(found.element._mount_point_info),
        found.element._mount_point);
    // Opened first, no link followed, and judged by what the descriptor has open: the copy reads the file that was
    // found whole, whatever is put in its place after the open.
    const int stored = ::open(location.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (stored < 0) {
        OZU_ERROR(_logger, "the stored copy of el_id: ", entry.element._handle, " at ", location,
                  " cannot be read: the app is told that its file did not come");
        return false;
    }
    if (!copy_whole_in_place(found.element, stored) ||
        (_file_desc_pool_mgr && !_file_desc_pool_mgr->lendsPair(service_id, request.path, entry.file_uri, pair))) {
        csw::base::file::close_fd(stored);
        return false;
    }
    fdCapturefromOtherAppParams params;
    params.serviceId = service_id;
    params.fileUris = {entry.file_uri};
    // The stored copy is the final file alone: the undecoded one stays as the capture left it.
    params.tempFileUri = pair.undecodedTempFile.fileUri;
    params.tempFileDescriptor = pair.undecodedTempFile.fileDescriptor;
    params.finalFileUri = location;
    params.finalFileDescriptor = static_cast<std::uint32_t>(stored);
    // The place may hold a newer version, moved there since for another app: the copy is of its bytes, told and linked
    // with their digest.
    std::uint64_t in_place = 0;
    params.md5 = digest_in_place(found.element, in_place);
    params.sourceUri = request.path;
    params.contentType = entry.content_type;
    params.cacheControl = found.element.cache_control;
    // The size judged whole on the descriptor.
    struct stat there
    {};
    params.fileSize = ::fstat(stored, &there) == 0 ? static_cast<std::uint64_t>(there.st_size) : 0;
    params.element = entry.element._handle;
    // The pair stays lent to the copy, which gives it back, or tells the app of it, whatever ends it.
    auto hold = std::make_shared<const held_lent_pair>(pair);
    const std::uint64_t number = ++_last_copy_check;
    const begun_pair_copy begun = begin_pair_copy(params, entry.file_uri, pair, entry.element, number, std::nullopt);
    csw::base::file::close_fd(stored);
    params.finalFileDescriptor = 0;
    if (!begun.copy)
        return false;
    OZU_INFO(_logger, "the capture of el_id: ", entry.element._handle, " of ", entry.file_uri,
             " is gone from the air: another app's copy of it, stored whole, is copied into the app's pair");
    // The apps that ride on the capture get no copy of its end: they give their pairs back, as at any untold end.
    relay_untold_end(service_id, entry);
    _ride_copies.emplace(number, ride_copy{std::move(params),
                                           entry.file_uri,
                                           pair,
                                           entry.element,
                                           std::move(hold),
                                           begun.copy,
                                           {},
                                           request.request_id,
                                           by_content_type ? std::make_optional(request.request_id) : std::nullopt});
    return true;
}

void mgmnt_pimpl::end_captures_behind(const std::vector<std::uint32_t>& captures, const char* why)
{
    for (const std::uint32_t capture : captures) {
        std::vector<pending_file_entry> of_capture;
        _pending_file_list.getFilesByCaptureHandle(capture, of_capture);
        if (of_capture.empty())
            continue;
        OZU_INFO(_logger, "the capture ", capture, " of el_id: ", of_capture.front().element._handle, " of ",
                 of_capture.front().file_uri, " is cancelled, and a repair of it with it: ", why);
        if (_fdcs_proxy)
            _fdcs_proxy->cancel(capture);
        end_decodings_of(capture);
        for (const pending_file_entry& one : of_capture) {
            // A copy offered to the capture waits for a pair as a waiting file's does, and is kept as at a cancel.
            if (const auto file = _capture_callback_map.find(one.element._handle); file && file->offered)
                keep(file->offered);
            erase_waiting_capture(one.element._handle);
            end_untold(one.service_id, one);
            _fdt_expiry_map.set(static_cast<std::int32_t>(one.service_id), 0);
        }
        _pending_file_list.removeAllByCaptureHandle(capture);
    }
    if (!captures.empty())
        notify_pending_count_change();
}

void mgmnt_pimpl::capture_pair_taken_back(std::uint32_t code, std::uint32_t capture_handle, bool repaired,
                                          bool by_the_pool, std::uint32_t tsi, std::uint32_t toi)
{
    OZU_SCOPE_TRACE(_logger, "pair taken back");
    OZU_INFO(_logger, "the pool has taken back the pair of capture ", capture_handle,
             by_the_pool ? " by itself" : " as the app asked", ": the capture ends with err ", code,
             " and its pair is not given back again");
    bool reception_told = false;
    if (code == fdc::error_code::repair_pending) {
        // Reception reporting hears of the wait as of any other, and of no failure besides where it heard of the
        // files. The capture goes too, before a repair runs for a pair that is gone.
        std::vector<pending_file_entry> entries;
        _pending_file_list.getFilesByCaptureHandle(capture_handle, entries);
        reception_told = report_repair_pending(code, capture_handle, repaired, tsi, toi, entries);
        if (_fdcs_proxy)
            _fdcs_proxy->cancel(capture_handle);
    }
    end_capture_of_taken_back_pair(code, capture_handle, repaired, by_the_pool, reception_told);
}

void mgmnt_pimpl::end_capture_of_taken_back_pair(std::uint32_t code, std::uint32_t capture_handle, bool repaired,
                                                 bool by_the_pool, bool reception_told)
{
    std::vector<pending_file_entry> entries;
    _pending_file_list.getFilesByCaptureHandle(capture_handle, entries);
    end_failed_capture(code, capture_handle, repaired, entries,
                       by_the_pool ? failed_pair::taken_back_by_the_pool : failed_pair::taken_back_as_asked,
                       reception_told);
}

void mgmnt_pimpl::end_failed_capture(std::uint32_t code, std::uint32_t capture_handle, bool repaired,
                                     const std::vector<pending_file_entry>& entries, failed_pair pair,
                                     bool reception_told)
{
    // The capture has failed: what decoded of it has ended, whatever notice its files get.
    end_decodings_of(capture_handle);
    capture_notices notices;
    for (const pending_file_entry& entry : entries) {
        const std::uint32_t service_id = service_of(_request_table, entry);
        OZU_INFO(_logger, "sending reception reporting file download failure event ", entry.file_uri, "for service id ",
                 service_id);
        csw::logging::log_event(fdm_file_error_event(entry.file_uri, entry.element, service_id));
        if (_reception_reporting && !reception_told)
            _reception_reporting->fileReceivedEvent(service_id, entry.file_uri, false, repaired, false, "",
                                                    entry.session_index.value_or(0));
        // A copy offered to the capture waits for the pair asked for it: the file is the copy's, and the capture's
        // pair holds nothing that the app is told of.
        if (const auto file = _capture_callback_map.find(entry.element._handle); file && file->offered) {
            OZU_INFO(_logger, "the capture of ", entry.file_uri, " failed: the copy offered for it waits for its pair");
            if (pair == failed_pair::lent && _file_desc_pool_mgr)
                _file_desc_pool_mgr->releaseElementPair({{entry.element._temp_uri, entry.element._temp_fd},
                                                         {entry.element._final_uri, entry.element._final_fd}},
                                                        entry.element._handle);
            // The pool lends by the file, so the pair asked for the copy while the capture ran may have come as the
            // capture's own, which stayed the capture's: with no ask unanswered and no copy under way, the copy asks
            // again now that the capture's pair is going back, and the pool lends it a pair of its own.
            const std::uint32_t element = entry.element._handle;
            if (_copy_asks.count(element) == 0 && _copy_checks.count(element) == 0)
                ask_pair_for_copy(*file, service_id, entry.file_uri);
            continue;
        }
        switch (pair) {
        case failed_pair::lent:
            // Another element of the file that its capture still brings is the file's: it is told when that ends.
            if (another_capture_brings(entry)) {
                OZU_INFO(_logger, "the capture of el_id: ", entry.element._handle, " of ", entry.file_uri,
                         " failed: another capture of the file goes on, and the app is told of that one");
                end_untold(service_id, entry);
            } else if (code == fdc::error_code::file_gone && served_by_stored_copy(service_id, entry, notices)) {
                // The air has no more of the element, but another app's copy of it is whole in place.
            } else {
                file_download_failed(service_id, entry, code, notices);
            }
            break;
        case failed_pair::taken_back_by_the_pool:
            // As a file whose pair went back before its capture began: unavailable, whether its schedule runs or not.
            if (report_and_forget(service_id, entry, false, " when its pair is taken back",
                                  " as its pair is taken back", notices) != report_outcome::reported)
                tell_capture_unavailable(service_id, entry, false, notices);
            break;
        case failed_pair::taken_back_as_asked:
            // The app asked for its files back, and hears nothing more of them; the apps that ride on the capture let
            // their rides of the element go, as no copy of it comes.
            relay_untold_end(service_id, entry);
            break;
        }
        erase_waiting_capture(entry.element._handle);
        _fdt_expiry_map.set(static_cast<std::int32_t>(service_id), 0);
    }
    // The capture has ended for every file that waited for it.
    _pending_file_list.removeAllByCaptureHandle(capture_handle);
    OZU_INFO(_logger, "Error call back received err: ", code, " hndl: ", capture_handle,
             " will be attempted again later..");
    for (const pending_file_entry& entry : entries)
        carousel_check(service_of(_request_table, entry), entry.session_index.value_or(0));
    notify_pending_count_change();
}

} // namespace ozu
