// The file schedules of the services: files that start, stop and are withdrawn, what became of them, and the end
// of a session schedule.

#include "services/file_delivery/manager/fdcs_proxy.h"
#include "services/file_delivery/manager/mgmnt_pimpl.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace ozu {
namespace {

bool lists(const std::set<std::string>& files, const std::string& uri)
{
    return files.count(uri) != 0;
}

} // namespace

void mgmnt_pimpl::startFile(std::uint32_t service_id, const std::string& file_uri, const std::string& md5)
{
    unavailable_round_restarted(service_id, file_uri);
    // A ride captures what it hears of this schedule itself: a notice of the last one's version comes too late.
    forget_left_unheard(service_id, file_uri);
    if (!_request_table.hasPathRequestCovering(service_id, file_uri)) {
        OZU_INFO(_logger, "File Schedule started for uri : ", file_uri, ". No Pending monitor");
        return;
    }
    const auto active = _active_service_map.find(static_cast<std::int32_t>(service_id));
    if (active == _active_service_map.end()) {
        OZU_INFO(_logger, "File Schedule started with no session available");
        file_schedule_triggered(service_id, file_uri);
        return;
    }
    active_service_entry& entry = active->second;
    if (lists(entry.active_files, file_uri)) {
        OZU_INFO(_logger, "startFile received for uri : ", file_uri, " File download is already in progress");
        return;
    }
    if (!storage_available()) {
        storage_lost(service_id);
        return;
    }
    OZU_INFO(_logger, "Session started,  File Schedule started for uri : ", file_uri, " Service Id :", service_id);
    entry.service_schedule_active = false;
    ++entry.active_file_count;
    entry.active_files.insert(file_uri);
    OZU_INFO(_logger, "sending file started event for service : ", service_id);
    if (_app_cb)
        _app_cb->file_started(service_id);
    if (entry.hint_pending && entry.hinted_file_uri == file_uri) {
        entry.hint_pending = false;
        entry.hinted_file_uri.clear();
    }

    // Only this application's own copy, on its own storage, makes the download unnecessary; a lent copy that went with
    // its pair does not.
    element_info stored_here;
    stored_here._md5 = md5;
    stored_here._mount_point_type = _mount_type;
    stored_here._mount_point = _storage_path;
    element_info_entry element;
    const bool stored_for_owner =
        _element_table &&
        _element_table->find_element(stored_here, file_uri, static_cast<std::int32_t>(service_id), element,
                                     _app_instance_id) &&
        element.apps.count(_app_instance_id) != 0 && !element.copy_to_capture_again(_app_instance_id);
    if (stored_for_owner) {
        OZU_DEBUG(_logger, "We got session started for file : ", file_uri, "  with MD5: ", md5,
                  "but we have downloaded this file in past");
        return;
    }
    request_service(service_id);
    file_schedule_triggered(service_id, file_uri);
}

void mgmnt_pimpl::file_schedule_triggered(std::uint32_t service_id, const std::string& file_uri)
{
    _file_schedule_info[static_cast<std::int32_t>(service_id)].add(file_uri, get_active_session_index(service_id));
    OZU_DEBUG(_logger, "File schedule for file ", file_uri, " associated with service ", service_id,
              " has been triggered");
}

void mgmnt_pimpl::stopFile(std::uint32_t service_id, const std::string& file_uri)
{
    const auto active = _active_service_map.find(static_cast<std::int32_t>(service_id));
    if (active == _active_service_map.end()) {
        OZU_INFO(_logger, "Service Not active for stopped file");
    } else {
        active_service_entry& entry = active->second;
        const auto file = entry.active_files.find(file_uri);
        if (file == entry.active_files.end()) {
            OZU_ERROR(_logger, "Recieved file stopped for a file that is not monitored");
            return;
        }
        entry.active_files.erase(file);
        entry.service_schedule_active = false;
        if (entry.active_file_count != 0)
            --entry.active_file_count;
        if (entry.active_file_count == 0 && !entry.hint_pending) {
            OZU_ERROR(_logger, "Stopping File and no other file active for download");
            stop_session_for_reception(service_id);
            informFileScheduleEndToFileDownloadProgressMonitor(service_id, file_uri);
            OZU_INFO(_logger, "sending file stopped event for service : ", service_id);
            if (_app_cb)
                _app_cb->file_ended(service_id);
        } else {
            OZU_INFO(_logger, "Stopping File but other file is active for download");
        }
    }
    end_of_file_schedule(service_id, file_uri);
}

file_schedule_entry* mgmnt_pimpl::find_file_schedule(std::uint32_t service_id, const std::string& file_uri,
                                                     const char* when, bool file_first)
{
    const auto schedules = _file_schedule_info.find(static_cast<std::int32_t>(service_id));
    if (schedules == _file_schedule_info.end()) {
        OZU_INFO(_logger, "File download is not going on or already notified for service ", service_id, " and file ",
                 file_uri, when);
        return nullptr;
    }
    file_schedule_entry* const entry = schedules->second.find(file_uri);
    if (!entry) {
        if (file_first)
            OZU_INFO(_logger, "File ", file_uri, " is not found for service ", service_id, when);
        else
            OZU_INFO(_logger, "File schedule for service ", service_id, " is not found for file ", file_uri, when);
        return nullptr;
    }
    return entry;
}

void mgmnt_pimpl::end_of_file_schedule(std::uint32_t service_id, const std::string& file_uri)
{
    // The notices of this end are told anew, once the late ones of the end before have had the schedule's time.
    begin_unavailable_round(service_id, file_uri);
    file_schedule_entry* const entry =
        find_file_schedule(service_id, file_uri, " when end of file schedule hits", true);
    if (!entry)
        return;
    if (entry->fdt_marked) {
        entry->transmission_ended = true;
        OZU_DEBUG(_logger, "End of file schedule for file ", file_uri, " which is already being monitored");
        return;
    }
    OZU_INFO(_logger, "FDT is not received for file ", file_uri,
             " while file schedule ends, so file unavailable is being sent");
    // A capture of the file's folder is not found by the file's URI: the notice names the own request that covers it
    // most closely, else the closest ride. With none left, no app waits for the file.
    request_type request;
    if (!request_told_of(service_id, file_uri, request))
        OZU_INFO(_logger, "No request covers file ", file_uri, " of service ", service_id, " any more: not told");
    else if (left_to_the_ridden_download(request, file_uri)) {
        // Once the ridden download has brought the ride its copy, only a failure that it told before is the ride's.
        if (!entry->copy_reached_ride || entry->ridden_failed)
            left_unheard(service_id, request, file_uri, entry->ridden_failed);
    } else if (_app_cb)
        _app_cb->file_download_error(service_id, file_uri, request.request_id, fdm_reason_file_unavailable, true);
    remove_file_schedule(service_id, file_uri);
}

void mgmnt_pimpl::deleteFile(std::uint32_t service_id, const std::string& file_uri)
{
    OZU_INFO(_logger, "Delete File Called for service ", service_id, " File URI ", file_uri);
    std::vector<pending_file_entry> of_file;
    _pending_file_list.getFilesOfServiceAndUri(service_id, file_uri, of_file);
    // Every capture of the file ends with it, but one that also brings another file whose schedule runs: that one goes
    // on for the other file and only forgets this one.
    std::vector<std::uint32_t> ending;
    std::vector<std::uint32_t> going_on;
    const pending_file_entry* captured = nullptr;
    for (const pending_file_entry& entry : of_file) {
        const std::uint32_t capture = entry.capture_handle;
        if (std::find(ending.begin(), ending.end(), capture) != ending.end() ||
            std::find(going_on.begin(), going_on.end(), capture) != going_on.end())
            continue;
        if (brings_another_scheduled_file(capture, service_id, file_uri)) {
            going_on.push_back(capture);
            continue;
        }
        ending.push_back(capture);
        if (!captured)
            captured = &entry;
    }
    // The notice of a capture that goes on names no element: its pair is the other file's.
    const std::optional<std::uint32_t> told = file_schedule_deleted(service_id, file_uri, captured);
    std::vector<pending_file_entry> cancelled;
    for (const std::uint32_t capture : ending) {
        OZU_INFO(_logger, "Cancel Pending Capture ");
        for (pending_file_entry& file : cancel_file_captures(capture))
            cancelled.push_back(std::move(file));
    }
    give_back_untold(cancelled, told ? std::set<std::uint32_t>{*told} : std::set<std::uint32_t>{});
    for (const std::uint32_t capture : going_on) {
        OZU_INFO(_logger, "the capture ", capture, " of ", file_uri,
                 " goes on for another file whose schedule runs: only the withdrawn file is forgotten");
        // Its decoding ends now; the files that the capture delivers are told by the order of their decodings.
        end_decodings_of_file(capture, service_id, file_uri);
        _pending_file_list.removeFileOfCapture(capture, service_id, file_uri);
    }
    if (!of_file.empty())
        _fdt_expiry_map.set(static_cast<std::int32_t>(service_id), 0);
    drop_waiting_files(service_id, file_uri);
    // The download that a ride waits for ends with the file, unoffered: the ride goes, and gives its pair back.
    end_rides_of_file(service_id, file_uri);
    // Its elements' expiries may never be heard: what the rides noted of the file goes with it.
    _pending_downloads.file_withdrawn(service_id, file_uri);
    const auto active = _active_service_map.find(static_cast<std::int32_t>(service_id));
    if (active != _active_service_map.end() && active->second.hinted_file_uri == file_uri) {
        active->second.hint_pending = false;
        active->second.hinted_file_uri.clear();
        active->second.service_schedule_active = false;
        if (active->second.active_file_count == 0)
            stop_session_for_reception(service_id);
    }
    notify_pending_count_change();
}

std::optional<std::uint32_t> mgmnt_pimpl::file_schedule_deleted(std::uint32_t service_id, const std::string& file_uri,
                                                                const pending_file_entry* captured)
{
    const file_schedule_entry* const entry =
        find_file_schedule(service_id, file_uri, " while deleting the file schedule");
    if (!entry)
        return std::nullopt;
    std::optional<std::uint32_t> told;
    if (entry->transmission_ended) {
        OZU_DEBUG(_logger, "Error notification is being sent for file ", file_uri, " associated with service ",
                  service_id, " because file schedule is canceled after transmission");
        told = tell_withdrawn(service_id, *entry, captured);
    } else {
        OZU_INFO(_logger, "Error notification is not being sent for file ", file_uri, " associated with service ",
                 service_id, " because file schedule is canceled during transmission");
    }
    remove_file_schedule(service_id, file_uri);
    return told;
}

bool mgmnt_pimpl::brings_another_scheduled_file(std::uint32_t capture_handle, std::uint32_t service_id,
                                                const std::string& file_uri) const
{
    std::vector<pending_file_entry> of_capture;
    _pending_file_list.getFilesByCaptureHandle(capture_handle, of_capture);
    return std::any_of(of_capture.begin(), of_capture.end(), [&](const pending_file_entry& one) {
        if (one.service_id == service_id && one.file_uri == file_uri)
            return false;
        const auto schedules = _file_schedule_info.find(static_cast<std::int32_t>(one.service_id));
        return schedules != _file_schedule_info.end() && schedules->second.contains(one.file_uri);
    });
}

void mgmnt_pimpl::remove_file_schedule(std::uint32_t service_id, const std::string& file_uri)
{
    const auto schedules = _file_schedule_info.find(static_cast<std::int32_t>(service_id));
    if (schedules == _file_schedule_info.end())
        return;
    schedules->second.remove(file_uri);
    if (schedules->second.empty())
        _file_schedule_info.erase(schedules);
}

void mgmnt_pimpl::end_of_session_schedule(std::uint32_t service_id)
{
    const auto schedules = _file_schedule_info.find(static_cast<std::int32_t>(service_id));
    if (schedules == _file_schedule_info.end()) {
        OZU_INFO(_logger, "File schedule information is not found for service ", service_id,
                 " when session schedule ends");
        return;
    }
    for (file_schedule_entry& entry : schedules->second.entries()) {
        entry.transmission_ended = true;
        OZU_DEBUG(_logger, "Information updated during end of session schedule for file ", entry.file_uri);
    }
}

void mgmnt_pimpl::file_fdt_received(std::uint32_t service_id, const std::string& file_uri)
{
    // Heard now, the file is captured here: its earlier version, left unheard, is no ride's to be told any more.
    forget_left_unheard(service_id, file_uri);
    const char* const when = " when FDT of the file is received";
    const auto schedules = _file_schedule_info.find(static_cast<std::int32_t>(service_id));
    if (schedules == _file_schedule_info.end()) {
        OZU_INFO(_logger, "File download is not going on or already notified for service ", service_id, " and file ",
                 file_uri, when);
        return;
    }
    file_schedule_entry* const entry = schedules->second.find(file_uri);
    if (!entry) {
        OZU_INFO(_logger, "File ", file_uri, " not found for service ", service_id, when);
        return;
    }
    if (entry->fdt_marked) {
        OZU_DEBUG(_logger, "FDT already received for file ", file_uri, " associated with service ", service_id);
        return;
    }
    entry->fdt_marked = true;
    OZU_DEBUG(_logger, "FDT marked as received for file ", file_uri, " associated with service ", service_id);
}

mgmnt_pimpl::report_outcome mgmnt_pimpl::report_and_forget(std::uint32_t service_id, const pending_file_entry& file,
                                                           bool randomise, const char* when, const char* why,
                                                           capture_notices& notices)
{
    const auto schedules = _file_schedule_info.find(static_cast<std::int32_t>(service_id));
    if (schedules == _file_schedule_info.end())
        return report_outcome::no_schedule;
    if (!schedules->second.contains(file.file_uri)) {
        OZU_INFO(_logger, "File schedule for service ", service_id, " is not found for file ", file.file_uri, when);
        return report_outcome::not_listed;
    }
    OZU_DEBUG(_logger, "Error notification is being sent for file ", file.file_uri, " associated with service ",
              service_id, why);
    tell_capture_unavailable(service_id, file, randomise, notices);
    remove_file_schedule(service_id, file.file_uri);
    return report_outcome::reported;
}

void mgmnt_pimpl::tell_capture_unavailable(std::uint32_t service_id, const pending_file_entry& file, bool randomise,
                                           capture_notices& notices)
{
    const std::uint64_t handle = file.request_ids.empty() ? 0 : file.request_ids.front();
    if (!notices.requests.insert(handle).second) {
        OZU_INFO(_logger, "the capture of el_id: ", file.element._handle, " under ", file.file_uri, " of service ",
                 service_id, " is told already under another of its names: not told again");
        return;
    }
    // Each request's notice names the element: the pool of an app that rides on the download under this name gives
    // back only a pair lent for the element named, and an app beside it that stores on a path and captures the element
    // itself is told by its own manager, not by this notice.
    if (_app_cb)
        _app_cb->file_download_error(service_id, file.file_uri, handle, fdm_reason_file_unavailable, randomise,
                                     file.element._handle);
}

void mgmnt_pimpl::end_undelivered(std::uint32_t, const pending_file_entry& entry)
{
    // The news may be late: the pool may have lent the same files since for a newer version of the file, which keeps
    // them.
    if (_file_desc_pool_mgr && !entry.element._temp_uri.empty())
        _file_desc_pool_mgr->releaseElementPair({{entry.element._temp_uri, 0}, {entry.element._final_uri, 0}},
                                                entry.element._handle);
}

void mgmnt_pimpl::end_untold(std::uint32_t service_id, const pending_file_entry& entry)
{
    end_undelivered(service_id, entry);
    // Every app that rides on this download was lent a pair for the element as its FDT came, and hears of the
    // download's end only by a notice: with none told, the rides would keep their pairs until the file is captured
    // again and completes, a pair each for every file that leaves the FDT unfinished.
    relay_untold_end(service_id, entry);
}

void mgmnt_pimpl::report_undelivered(std::uint32_t service_id, const pending_file_entry& entry, const char* when,
                                     const char* why, capture_notices& notices)
{
    const report_outcome outcome = report_and_forget(service_id, entry, false, when, why, notices);
    if (outcome == report_outcome::reported)
        return;
    if (outcome == report_outcome::no_schedule)
        OZU_INFO(_logger, "File download is not going on or already notified for service ", service_id, " and file ",
                 entry.file_uri, when);
    end_untold(service_id, entry);
}

void mgmnt_pimpl::file_md5_mismatch(std::uint32_t service_id, const pending_file_entry& entry, capture_notices& notices)
{
    report_undelivered(service_id, entry, " when MD5 mismatches", " because MD5 mismatches", notices);
}

void mgmnt_pimpl::file_not_stored(std::uint32_t service_id, const pending_file_entry& entry, capture_notices& notices)
{
    report_undelivered(service_id, entry, " when file is not stored successfully",
                       " because file is not stored successfully", notices);
}

void mgmnt_pimpl::file_download_failed(std::uint32_t service_id, const pending_file_entry& entry, std::uint32_t code,
                                       capture_notices& notices)
{
    constexpr std::uint32_t randomised_code = 17;
    const report_outcome outcome =
        report_and_forget(service_id, entry, code == randomised_code, " while sending error notification",
                          " as file download fails", notices);
    if (outcome == report_outcome::reported)
        return;
    if (outcome == report_outcome::no_schedule)
        OZU_INFO(_logger, "Active file schedule is not found for service ", service_id, " with file ", entry.file_uri);
    end_untold(service_id, entry);
}

void mgmnt_pimpl::stopSession(std::uint32_t service_id, std::optional<std::uint32_t> session_index)
{
    const auto active = _active_service_map.find(static_cast<std::int32_t>(service_id));
    if (active == _active_service_map.end() || !take_stopped_session(active->second.running_sessions, session_index)) {
        OZU_INFO(_logger, "Stop session schedule recieved for a session that is not started");
        return;
    }
    if (active->second.session_count != 1) {
        // The session still running keeps its flag, so that it still counts as running. What is captured from now on
        // is of the latest to start of those that still run, whose deletion ends it, not of the one that stopped.
        OZU_INFO(_logger, "Stop session schedule recieved while overlapping session active");
        if (active->second.session_count != 0)
            --active->second.session_count;
        if (!active->second.running_sessions.empty())
            active->second.session_index = active->second.running_sessions.back();
    } else {
        OZU_INFO(_logger, "Stop session schedule");
        _active_service_map.erase(active);
        stop_session_for_reception(service_id);
        informSessionScheduleEndToFileDownloadProgressMonitor(service_id);
        if (_app_cb)
            _app_cb->session_ended(service_id);
    }
    end_of_session_schedule(service_id);
}

} // namespace ozu
