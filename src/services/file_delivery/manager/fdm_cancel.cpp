// Withdrawn capture requests and deleted sessions.

#include "services/file_delivery/manager/fdcs_proxy.h"
#include "services/file_delivery/manager/mgmnt_pimpl.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace ozu {

std::uint32_t mgmnt_pimpl::cancel_capture(std::uint64_t handle, bool detach, fdm_temp_file_map& handed_back)
{
    const csw::base::scope_lock lock(_api_lock);
    return cancel_request(handle, detach, handed_back, false);
}

std::uint32_t mgmnt_pimpl::hand_over_capture(std::uint64_t handle, fdm_temp_file_map& handed_back)
{
    const csw::base::scope_lock lock(_api_lock);
    return cancel_request(handle, false, handed_back, true);
}

void mgmnt_pimpl::end_hand_over()
{
    const csw::base::scope_lock lock(_api_lock);
    // A request handed over that no new request of its path took over has ended as at a stop: its pool gives its
    // pairs back, and a late answer for one of its notices is for nothing.
    for (const auto& given : std::exchange(_handed_over_requests, {}))
        _told_files.request_gone(std::get<2>(given));
    // A copy whose path no new request asks for ends as after a stop: undone, its pair given back.
    for (copy_end& end : std::exchange(_copy_ends_in_hand_over, {}))
        _inbox.post(&mgmnt_pimpl::pair_copied, std::move(end.copy), end.whole);
    // A notice whose path no new request asks for is told to no one, as after a stop.
    for (const copy_notice& notice : std::exchange(_notices_in_hand_over, {}))
        OZU_DEBUG(_logger, "no request of ", notice.params.sourceUri, " on service ", notice.params.serviceId,
                  " took over the hand-over: the app is not told of its copy of ",
                  notice.params.fileUris.empty() ? std::string() : notice.params.fileUris.front());
    for (const std::uint32_t monitor : std::exchange(_handed_over_monitors, {})) {
        if (_fdcs_proxy)
            _fdcs_proxy->end_hand_over(monitor);
    }
}

std::uint32_t mgmnt_pimpl::cancel_request(std::uint64_t handle, bool detach, fdm_temp_file_map& handed_back,
                                          bool handing_over)
{
    OZU_DEBUG(_logger, "CANCEL CAPTURE CALLED");
    if (!_app_cb)
        return fdm_result::no_owner;
    request_type request;
    if (!_request_table.findByRequestId(handle, request)) {
        OZU_ERROR(_logger, "Couldn't find service handle in _request_table ");
        notify_pending_count_change();
        return fdm_result::success;
    }
    const std::uint32_t service_id = request.service_id;
    const auto service = static_cast<std::int32_t>(service_id);
    OZU_INFO(_logger, "cancel capture called for service", service_id, "request retrieved");

    if (const auto found = _pending_service_list.find(service); found != _pending_service_list.end()) {
        pending_service_record& record = found->second;
        if (record.request_count > 1) {
            OZU_INFO(_logger, "Cancel Monitor on Service", service_id,
                     " Monitor request pending for same service = ", record.request_count);
            --record.request_count;
        } else if (record.request_count == 1) {
            // The record's handles are those of the current subscription; the request's may be stale.
            withdraw_subscription(record);
            const auto carousel = std::find(_carousel_services.begin(), _carousel_services.end(), service_id);
            if (carousel != _carousel_services.end()) {
                OZU_ERROR(_logger, "Deregistering service id: ", service_id, " from carousel intervals");
                _carousel_services.remove(service_id);
            } else {
                OZU_ERROR(_logger, "Service id: ", service_id, " is not a carousel service");
            }
            OZU_INFO(_logger, "Send Stop Session for reception");
            release_service(service_id, record.opted_in(), true);
            _active_service_map.erase(service);
            _ridden_sessions.erase(service_id);
            _file_schedule_info.erase(service);
            _pending_service_list.erase(found);
            _active_interval_map.erase(service);
            _interval_timers.erase(service);
        }
    }

    if (_fdcs_proxy) {
        if (handing_over) {
            _fdcs_proxy->cancel_for_hand_over(request.capture_handle);
            _handed_over_monitors.push_back(request.capture_handle);
        } else {
            _fdcs_proxy->cancel(request.capture_handle);
        }
        if (detach) {
            OZU_DEBUG(_logger, "cancel_capture() setting FDM pointer to null in fdcs_proxy to avoid callbacks from "
                               "fdcs_proxy");
            _fdcs_proxy->set_attached(false);
        }
    }
    for (const std::uint32_t capture : _pending_file_list.getCaptureHandlesOfRequest(handle)) {
        if (_fdcs_proxy)
            _fdcs_proxy->cancel(capture);
        end_decodings_of(capture);
        std::vector<pending_file_entry> entries;
        _pending_file_list.getFilesByCaptureHandle(capture, entries);
        for (const pending_file_entry& entry : entries) {
            OZU_DEBUG(_logger, "cancel_capture() adding el_id ", entry.element._handle, "temp fd",
                      entry.element._temp_fd, "decoded fd", entry.element._final_fd);
            // Its numbers stay open while the delivery client holds the capture, which the cancel reaches later.
            handed_back[entry.element._handle] = {pair_of(entry.element), {}};
            // A copy offered to the running capture waits for a pair as a waiting file's does, and is kept as below.
            if (const auto file = _capture_callback_map.find(entry.element._handle); file && file->offered)
                keep(file->offered);
            erase_waiting_capture(entry.element._handle);
            // The pool drops a copy's ask still queued with the request's path: no answer of it is awaited, and an
            // answer for the element of a later request is that request's own, whatever files it names.
            _copy_asks.erase(entry.element._handle);
        }
        _pending_file_list.removeRequest(capture, handle);
        _fdt_expiry_map.set(service, 0);
    }
    // Files announced to the request that still wait for their pair. Another application's copy that waited with
    // one is kept for the path, which the application may go on asking for, as when it takes a download over.
    for (const auto& file : _capture_callback_map.erase_of_capture(request.capture_handle)) {
        if (file->offered)
            keep(file->offered);
    }
    forget_request(request);
    // The pool gives back the request's pairs, told ones too: a late answer for one of their notices is for nothing.
    // A request handed over goes on as the taker's new one, whose pool keeps its pairs and their answers.
    if (!handing_over)
        _told_files.request_gone(handle);
    else
        _handed_over_requests.emplace_back(service_id, request.path, handle);

    _pending_downloads.take_of_source(service_id, request.path, [&](const pending_download& download) {
        OZU_DEBUG(_logger, " pending list  service Id", download.service_id, " source uri", download.source_uri,
                  " fileUri", download.file_uri);
        if (_pending_downloads.size() == 1)
            OZU_DEBUG(_logger, " pending list size 1, clear list");
        OZU_DEBUG(_logger, "cancel_capture() adding el_id ", download.element._handle, "temp fd",
                  download.pair.undecodedTempFile.fileDescriptor, "decoded fd",
                  download.pair.finalTempFile.fileDescriptor);
        handed_back[download.element._handle] = {download.pair, download.hold};
    });
    notify_pending_count_change();
    return fdm_result::success;
}

std::vector<pending_file_entry> mgmnt_pimpl::cancel_file_captures(std::uint32_t capture_handle)
{
    if (_fdcs_proxy)
        _fdcs_proxy->cancel(capture_handle);
    end_decodings_of(capture_handle);
    std::vector<pending_file_entry> entries;
    _pending_file_list.getFilesByCaptureHandle(capture_handle, entries);
    for (const pending_file_entry& entry : entries)
        erase_waiting_capture(entry.element._handle);
    _pending_file_list.removeAllByCaptureHandle(capture_handle);
    return entries;
}

void mgmnt_pimpl::give_back_untold(const std::vector<pending_file_entry>& cancelled,
                                   const std::set<std::uint32_t>& told)
{
    // The cancels are on their way to the delivery client, which holds the numbers until it lets go of the capture:
    // the pool, which has them back now, closes them only then, so no other file takes them while the decoder may
    // still write. The files of one capture share its element's pair.
    std::set<std::uint32_t> given_back;
    for (const pending_file_entry& entry : cancelled) {
        const std::uint32_t element = entry.element._handle;
        if (told.count(element) != 0 || !given_back.insert(element).second)
            continue;
        OZU_INFO(_logger, "the cancelled capture of ", entry.file_uri, " of el_id: ", element,
                 " is told nothing: its pair goes back to the pool");
        end_undelivered(entry.service_id, entry);
    }
}

void mgmnt_pimpl::delete_session(std::uint32_t service_id, std::uint32_t session_index)
{
    OZU_INFO(_logger, "Delete Session Called for service ", service_id, " Session Index ", session_index);
    std::vector<pending_file_entry> entries;
    _pending_file_list.getFilesOfSession(service_id, session_index, entries);
    // A capture ends with the session only where all it brings is the session's: one that also brings a name of
    // another service or session goes on for that one, and forgets the session's names alone.
    // In the order of their files, and each looked up by its handle: a session holds thousands of captures.
    std::vector<std::uint32_t> ending;
    std::set<std::uint32_t> judged_ending;
    std::set<std::uint32_t> going_on;
    std::map<std::string, pending_file_entry> captured;
    for (const pending_file_entry& entry : entries) {
        const std::uint32_t capture = entry.capture_handle;
        if (going_on.count(capture) != 0)
            continue;
        if (judged_ending.count(capture) == 0) {
            if (brings_work_of_another(capture, service_id, session_index)) {
                going_on.insert(capture);
                continue;
            }
            judged_ending.insert(capture);
            ending.push_back(capture);
        }
        captured.emplace(entry.file_uri, entry);
    }
    std::vector<pending_file_entry> cancelled;
    for (const std::uint32_t capture : ending) {
        OZU_INFO(_logger, "Cancel Pending Capture ");
        for (pending_file_entry& file : cancel_file_captures(capture))
            cancelled.push_back(std::move(file));
    }
    for (const pending_file_entry& entry : entries) {
        if (going_on.count(entry.capture_handle) == 0)
            continue;
        OZU_INFO(_logger, "the capture ", entry.capture_handle, " of ", entry.file_uri,
                 " goes on for a file of another service or session: only the deleted session's file is forgotten");
        end_decodings_of_file(entry.capture_handle, service_id, entry.file_uri);
        _pending_file_list.removeFileOfCapture(entry.capture_handle, service_id, entry.file_uri);
    }
    if (!entries.empty())
        _fdt_expiry_map.set(static_cast<std::int32_t>(service_id), 0);
    // The session's rides end as its captures do: a pair lent for one goes back to the pool, and the download it rode
    // on, should it end after all, reaches the app as one it missed.
    _pending_downloads.take_of_session(service_id, session_index,
                                       [&](const pending_download& d) { end_ride(d, " ends with its session"); });
    notify_pending_count_change();
    give_back_untold(cancelled, session_schedule_canceled(service_id, session_index, captured));
}

bool mgmnt_pimpl::brings_work_of_another(std::uint32_t capture_handle, std::uint32_t service_id,
                                         std::uint32_t session_index) const
{
    std::vector<pending_file_entry> of_capture;
    _pending_file_list.getFilesByCaptureHandle(capture_handle, of_capture);
    return std::any_of(of_capture.begin(), of_capture.end(), [&](const pending_file_entry& one) {
        return one.service_id != service_id || one.session_index != session_index;
    });
}

void mgmnt_pimpl::end_ride(const pending_download& ride, const char* why)
{
    OZU_INFO(_logger, "the ride on ", ride.file_uri, " of el_id: ", ride.element._handle, why);
    // A pair that the pool has back already, by its own give-up, which a ride with no copy does not hear, is not
    // given back again: the pool may have lent its files since. The pool lends the used pair of a file's source again
    // for its newer element, whose ride of a later session keeps it: the pair goes back as the ended ride's element's.
    // One not yet answered goes back as its answer comes, since no ride waits for it any more.
    if (ride.answered && !(ride.watch && ride.watch->gone()) && _file_desc_pool_mgr)
        _file_desc_pool_mgr->releaseElementPair(ride.pair, ride.element._handle);
}

void mgmnt_pimpl::end_rides_of_file(std::uint32_t service_id, const std::string& file_uri)
{
    const auto any = [](const pending_download&) { return true; };
    for (auto ride = _pending_downloads.find_of_file(service_id, file_uri, any); ride != _pending_downloads.end();
         ride = _pending_downloads.find_of_file(service_id, file_uri, any)) {
        end_ride(*ride, " ends with its file's withdrawal");
        _pending_downloads.erase(ride);
    }
}

std::set<std::uint32_t>
mgmnt_pimpl::session_schedule_canceled(std::uint32_t service_id, std::uint32_t session_index,
                                       const std::map<std::string, pending_file_entry>& captured)
{
    std::set<std::uint32_t> told;
    const auto schedules = _file_schedule_info.find(static_cast<std::int32_t>(service_id));
    if (schedules == _file_schedule_info.end()) {
        OZU_INFO(_logger, "File schedule information is not found for service ", service_id,
                 " when the entire session is canceled");
        return told;
    }
    // A file scheduled in another session that runs, or is still to end, is told as that session's goes.
    const std::list<file_schedule_entry> entries = schedules->second.take_of_session(session_index);
    if (schedules->second.empty())
        _file_schedule_info.erase(schedules);
    // A capture that brings its element under several names is one download: each request that waited for it is told
    // once, under the first of its names, with the element, whose pair lent under that name the notice gives back.
    std::set<std::pair<std::uint32_t, std::uint64_t>> told_requests;
    for (const file_schedule_entry& entry : entries) {
        if (!entry.transmission_ended) {
            OZU_INFO(_logger, "Error notification is not being sent for file ", entry.file_uri,
                     " associated with service ", service_id,
                     " because session schedule is canceled during transmission");
            continue;
        }
        const auto capture = captured.find(entry.file_uri);
        const pending_file_entry* const of_capture = capture == captured.end() ? nullptr : &capture->second;
        const std::uint64_t request =
            !of_capture || of_capture->request_ids.empty() ? 0 : of_capture->request_ids.front();
        if (of_capture && told.count(of_capture->element._handle) != 0) {
            if (!told_requests.emplace(of_capture->element._handle, request).second) {
                OZU_INFO(_logger, "the capture of el_id: ", of_capture->element._handle, " under ", entry.file_uri,
                         " of service ", service_id, " is told already under another of its names: not told again");
                continue;
            }
            if (_app_cb)
                _app_cb->file_download_error(service_id, entry.file_uri, request, fdm_reason_file_unavailable, false,
                                             of_capture->element._handle);
            continue;
        }
        OZU_DEBUG(_logger, "Error notification is being sent for file ", entry.file_uri, " associated with service ",
                  service_id, " because session schedule is canceled after transmission");
        if (const auto element = tell_withdrawn(service_id, entry, of_capture)) {
            told.insert(*element);
            if (of_capture)
                told_requests.emplace(*element, request);
        }
    }
    for (const file_schedule_entry& entry : entries)
        drop_waiting_files(service_id, entry.file_uri);
    return told;
}

void mgmnt_pimpl::drop_waiting_files(std::uint32_t service_id, const std::string& file_uri)
{
    // As at a cancel of their request: the pair that comes for one goes back, and an offered copy is kept.
    const auto any = [](const monitor_callback_data&) { return true; };
    while (const auto file = _capture_callback_map.find_of_file(service_id, file_uri, any)) {
        OZU_INFO(_logger, "the withdrawn file ", file_uri, " of el_id: ", file->element._handle,
                 " waited for its temporary files: it is not captured");
        if (file->offered)
            keep(file->offered);
        erase_waiting_capture(file->element._handle);
    }
}

std::optional<std::uint32_t> mgmnt_pimpl::tell_withdrawn(std::uint32_t service_id, const file_schedule_entry& schedule,
                                                         const pending_file_entry* captured)
{
    const std::string& file_uri = schedule.file_uri;
    begin_unavailable_round(service_id, file_uri);
    std::uint64_t request_id = 0;
    std::optional<std::uint32_t> element;
    request_type request;
    const auto any = [](const monitor_callback_data&) { return true; };
    if (captured && !captured->request_ids.empty()) {
        request_id = captured->request_ids.front();
        element = captured->element._handle;
    } else if (const auto waiting = _capture_callback_map.find_of_file(service_id, file_uri, any);
               waiting && _request_table.findByCaptureHandle(waiting->capture_handle, request)) {
        // Its capture waits for the temporary files asked for it, of the request that it was announced to.
        request_id = request.request_id;
        element = waiting->element._handle;
    } else {
        // A capture under way is told in any case: the notice is what takes its pair back.
        if (!request_told_of(service_id, file_uri, request) && !captured) {
            OZU_INFO(_logger, "No request covers file ", file_uri, " of service ", service_id, " any more: not told");
            return std::nullopt;
        }
        if (!captured && left_to_the_ridden_download(request, file_uri)) {
            // Withdrawn, the schedule has ended: a ride that heard no FDT of the file is told by the ridden download.
            if (!schedule.fdt_marked && (!schedule.copy_reached_ride || schedule.ridden_failed))
                left_unheard(service_id, request, file_uri, schedule.ridden_failed);
            return std::nullopt;
        }
        request_id = request.request_id;
        if (captured)
            element = captured->element._handle;
    }
    if (!_app_cb)
        return std::nullopt;
    _app_cb->file_download_error(service_id, file_uri, request_id, fdm_reason_file_unavailable, false, element);
    return element;
}

bool mgmnt_pimpl::left_to_the_ridden_download(const request_type& request, const std::string& file_uri) const
{
    // A file that a ride does not download itself is the ridden download's to report: the app hears of it through that
    // download's app, also once its own manager follows the session for a file of its own.
    if (!request.second_flag)
        return false;
    OZU_INFO(_logger, "the file ", file_uri, " of the ride ", request.request_id,
             " is told by the download it rides on: not told again");
    return true;
}

void mgmnt_pimpl::left_unheard(std::uint32_t service_id, const request_type& ride, const std::string& file_uri,
                               bool ridden_failed)
{
    if (pending_file_entry capturing; _pending_file_list.findByServiceAndUri(service_id, file_uri, capturing)) {
        OZU_INFO(_logger, "the ride ", ride.request_id, " captures ", file_uri, " of service ", service_id,
                 " itself, its FDT heard before the file's schedule: it tells of that capture");
        return;
    }
    if (ridden_failed) {
        OZU_INFO(_logger, "the ride ", ride.request_id, " heard no FDT of ", file_uri, " of service ", service_id,
                 " while the download it rides on failed to capture it: it is told now");
        if (_app_cb)
            _app_cb->file_download_error(service_id, file_uri, ride.request_id, fdm_reason_file_unavailable, true);
        return;
    }
    if (const auto dropped = _left_unheard.left(service_id, file_uri, ride.path))
        OZU_INFO(_logger, "the ride of ", dropped->second, " left ", dropped->first, " of service ", service_id,
                 " unheard too long ago to wait for its download's notice still");
}

void mgmnt_pimpl::forget_left_unheard(std::uint32_t service_id, const std::string& file_uri)
{
    _left_unheard.forget_file(service_id, file_uri);
}

bool mgmnt_pimpl::told_by_the_ridden_download(std::uint32_t service_id, const std::string& path,
                                              const std::string& file_uri)
{
    const csw::base::scope_lock lock(_api_lock);
    if (_left_unheard.take(service_id, file_uri, path)) {
        OZU_INFO(_logger, "the ride of ", path, " heard no FDT of ", file_uri, " of service ", service_id,
                 ": the download it rides on tells it of the file");
        return true;
    }
    request_type ride;
    if (!_request_table.findPathRequest(service_id, path, ride) || !ride.second_flag)
        return false;
    // A service whose requests only ride has captured nothing itself, as it would at any FDT that it heard, and follows
    // no file schedule: the download that it rides on is all that tells it.
    if (const auto record = _pending_service_list.find(static_cast<std::int32_t>(service_id));
        record != _pending_service_list.end() && record->second.download_started_by_other_app) {
        OZU_INFO(_logger, "the ride of ", path, " on service ", service_id, " has captured nothing itself: ", file_uri,
                 " is told to it by the download it rides on");
        return true;
    }
    // While the schedule runs, the ride may still hear an FDT of the file, and capture it itself.
    const auto schedules = _file_schedule_info.find(static_cast<std::int32_t>(service_id));
    file_schedule_entry* const entry =
        schedules == _file_schedule_info.end() ? nullptr : schedules->second.find(file_uri);
    pending_file_entry capturing;
    if (entry && !entry->fdt_marked && !entry->copy_reached_ride &&
        !_pending_file_list.findByServiceAndUri(service_id, file_uri, capturing)) {
        OZU_INFO(_logger, "the ride of ", path, " has heard no FDT of ", file_uri, " of service ", service_id,
                 " yet: it is told at the end of the file's schedule, unless it captures the file itself");
        entry->ridden_failed = true;
    }
    return false;
}

bool mgmnt_pimpl::first_told_unavailable(std::uint32_t service_id, const std::string& path, const std::string& file_uri)
{
    const csw::base::scope_lock lock(_api_lock);
    // A notice that names no version tells the ride of the file, whose FDT it never heard, already.
    _left_unheard.take(service_id, file_uri, path);
    // The own requests tell the file once, for the riders of the own download too, and each ridden download tells its
    // riders: an app that has more than one of these hears of it from each, and only the first is told. The notice is
    // of the request by path that it came through: a capture by content type, of no path, tells none of these.
    request_type through;
    if (!_request_table.findPathRequest(service_id, path, through))
        return true;
    // A round still open where fewer requests cover the file than when its first notice was told has the rest to come.
    const std::size_t notices = unavailable_notices_of(service_id, file_uri).count;
    const unavailable_rounds::outcome told =
        _unavailable_rounds.told(service_id, file_uri, path, notices, !through.second_flag);
    if (told.of_dropped)
        OZU_INFO(_logger, "the notice of ", file_uri, " of service ", service_id, " for ", path,
                 " is of a round dropped past the bound, whose mark waits for the rest: told, as it may be the first");
    if (told.dropped)
        OZU_INFO(_logger, "the notices of ", *told.dropped, " of service ", service_id,
                 " are of a round too old to wait for still, past the service's bound: a late one of them is told");
    if (!told.first)
        OZU_INFO(_logger, "the file ", file_uri, " of service ", service_id,
                 " was told unavailable already, for another request that covers it too: not told again for ", path);
    return told.first;
}

void mgmnt_pimpl::ridden_download_gone(std::uint32_t service_id, const std::string& path)
{
    const csw::base::scope_lock lock(_api_lock);
    // The ride stays, and a later notice through it is of the download that it rides on from now on.
    if (request_type ride; !_request_table.findPathRequest(service_id, path, ride) || !ride.second_flag)
        return;
    _unavailable_rounds.ride_gone(
        service_id, path, [&](const std::string& file) { return unavailable_notices_of(service_id, file).count; });
}

mgmnt_pimpl::unavailable_notices mgmnt_pimpl::unavailable_notices_of(std::uint32_t service_id,
                                                                     const std::string& file_uri) const
{
    request_type own;
    unavailable_notices notices;
    notices.own_request = _request_table.findPathRequestCovering(service_id, file_uri, own, false);
    notices.count =
        _request_table.countPathRequestsCovering(service_id, file_uri, true) + (notices.own_request ? 1U : 0U);
    return notices;
}

void mgmnt_pimpl::unavailable_round_restarted(std::uint32_t service_id, const std::string& file_uri)
{
    _unavailable_rounds.restarted(service_id, file_uri);
}

void mgmnt_pimpl::begin_unavailable_round(std::uint32_t service_id, const std::string& file_uri)
{
    _unavailable_rounds.begin(service_id, file_uri);
}

bool mgmnt_pimpl::request_told_of(std::uint32_t service_id, const std::string& file_uri, request_type& request) const
{
    return _request_table.findPathRequestCovering(service_id, file_uri, request, false) ||
           _request_table.findPathRequestCovering(service_id, file_uri, request);
}

} // namespace ozu
