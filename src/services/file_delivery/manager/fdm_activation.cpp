// Whether a session must stay, the pending-count notice, and what an activation confirmation resumes.

#include "control/ozu_params/interface/ozu_params_manager.h"
#include "services/file_delivery/manager/fdcs_proxy.h"
#include "services/file_delivery/manager/mgmnt_pimpl.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace ozu {

// Decides in three steps whether the session still has to wait for files. Without a recorded
// interval for the service the answer is false, and the file list is not consulted. With one, the
// session index decides first, and the pending list is asked only when the indexes agree.
bool mgmnt_pimpl::has_pending_files(std::uint32_t service_id, std::uint32_t session_index)
{
    const auto interval = _active_interval_map.find(static_cast<std::int32_t>(service_id));
    if (interval == _active_interval_map.end()) {
        OZU_ERROR(_logger, "Pending files not found in active interval map for service: ", service_id,
                  " and session index: ", session_index);
        return false;
    }
    // A mismatch errs toward keeping the session: with an interval recorded for session 3, a
    // question about session 4 gives true even if no file is pending for it.
    if (interval->second.session_index != session_index) {
        OZU_ERROR(_logger, "sessionIndex: ", session_index,
                  " does not match with sessionIndex: ", interval->second.session_index,
                  " stored for service ID: ", service_id, " We need to keep the session alive for safety!");
        return true;
    }
    if (_pending_file_list.hasFilesOfSession(service_id, session_index)) {
        OZU_DEBUG(_logger, "Pending file found for service: ", service_id, " and session index: ", session_index);
        return true;
    }
    OZU_ERROR(_logger, "No pending files found for service: ", service_id);
    return false;
}

// A mismatch is treated the other way round from `has_pending_files`: with a hint recorded for
// session 3, a question about session 4 gives false.
bool mgmnt_pimpl::has_hint_interval(std::uint32_t service_id, std::uint32_t session_index)
{
    const auto hint = _hint_interval_map.find(static_cast<std::int32_t>(service_id));
    if (hint == _hint_interval_map.end()) {
        OZU_ERROR(_logger, "Hint interval does not exist for service: ", service_id,
                  " and session index: ", session_index);
        return false;
    }
    if (hint->second.session_index == session_index) {
        OZU_DEBUG(_logger, "Hint interval found for service: ", service_id, " and session index: ", session_index);
        return true;
    }
    OZU_ERROR(_logger, "Hint interval not found for service: ", service_id, " and session index: ", session_index);
    return false;
}

// The session index comes from the same interval entry that `has_pending_files` compares it with,
// so its mismatch answer does not arise here and the pending list alone decides whether the timers
// are reset.
void mgmnt_pimpl::reset_upcoming_interval_timers(std::uint32_t service_id)
{
    const auto interval = _active_interval_map.find(static_cast<std::int32_t>(service_id));
    if (interval == _active_interval_map.end()) {
        OZU_ERROR(_logger, "No carousel intervals active for service ", service_id, ". Not resetting interval timers.");
        return;
    }
    const std::uint32_t session_index = interval->second.session_index;
    if (!has_pending_files(service_id, session_index)) {
        OZU_DEBUG(_logger, "No pending files, no need to reset upcoming interval timers");
        return;
    }
    OZU_DEBUG(_logger, "There are pending files, so reset the timers of all upcoming intervals for service ",
              service_id, " and session ", session_index);
    if (_file_session_scheduler)
        _file_session_scheduler->resetCarouselIntervals(service_id, session_index);
}

// Compares totals, not files: one file added and another removed between two calls leave the count
// equal, and the app hears nothing.
void mgmnt_pimpl::notify_pending_count_change()
{
    // Leaves before the count is recorded, so a change during streaming is not lost: with 2
    // recorded and 5 pending, the first call after streaming still sees a difference and tells the
    // app.
    if (_service_manager && is_streaming(_auto_capture_service_id))
        return;
    const std::uint64_t count = _pending_file_list.size();
    if (count == _last_pending_count)
        return;
    // Recorded before the callback, so that a call that comes back here from the app with the same
    // count returns at once instead of notifying again.
    _last_pending_count = count;
    if (_app_cb)
        _app_cb->download_state_update();
}

// Acts only on a service that is both still requested and active here. It then starts reception
// reporting, resumes the captures on the confirmed interface and, for service type 0 alone, posts
// one content description for the session.
void mgmnt_pimpl::handle_activation(std::uint32_t service_id, const download_service_description_type& record,
                                    std::string interface_name, std::uint32_t interface_index)
{
    OZU_INFO(_logger, "Activation Confirmation recieved");
    // A confirmation queued behind this manager's withdrawal of its request resumes nothing: the files or sessions
    // that asked for it have ended, and their reports with them.
    if (_requested_services.count(service_id) == 0) {
        OZU_INFO(_logger, "Service ", service_id, " is no longer requested here: its confirmation resumes nothing");
        return;
    }
    const auto active = _active_service_map.find(static_cast<std::int32_t>(service_id));
    if (active == _active_service_map.end()) {
        OZU_INFO(_logger, "No session exist for this service id");
        return;
    }
    OZU_INFO(_logger, "Send Start Session for reception");
    if (_reception_reporting)
        _reception_reporting->startSession(service_id, active->second.session_index);
    // The parameter is moved from here, so the call below must pass the member and not
    // `interface_name`.
    _interface_name = std::move(interface_name);
    _interface_index = interface_index;
    resume_auto_capture(service_id, _interface_name, _interface_index);
    // Services of other types have had their captures resumed by now; they only go without the
    // report.
    if (record._serviceType != 0)
        return;

    // These stay 0 and empty when the service has no pending entry, and the report is posted with
    // them all the same.
    std::int32_t segment_duration = 0;
    std::vector<std::uint32_t> rates;
    if (const auto pending = _pending_service_list.find(static_cast<std::int32_t>(service_id));
        pending != _pending_service_list.end()) {
        // Rounds to the nearest whole number, halves away from zero: 1.5 becomes 2, and 0.4
        // becomes 0.
        segment_duration = static_cast<std::int32_t>(std::lround(pending->second.segment_duration));
        rates.assign(pending->second.data_rates.begin(), pending->second.data_rates.end());
    }
    std::uint32_t priority = _theParamsMgr->getTuneAwayDefaultStreamingPriority();
    // Held in a local so that `find` and `end` work on one and the same map. An entry for this
    // service replaces the default priority.
    const auto priorities = _theParamsMgr->getTuneAwayStreamingPriority();
    if (const auto own = priorities.find(service_id); own != priorities.end())
        priority = own->second;
    content_description_callback_data report;
    report.segment_duration = segment_duration;
    report.fec_redundancy_level = record._FECRedundancyLevel;
    report.priority = priority;
    report.tmgi = get_active_tmgi(service_id);
    report.data_rates = rates;
    report.kind = report_kind::per_session;
    post_content_description(report);
}

// Without a capture request for the service it returns early, so neither the window is opened nor
// any state reset. Otherwise the states are reset after the client has been asked to open the
// window, and also when there is no proxy to ask.
void mgmnt_pimpl::resume_auto_capture(std::uint32_t service_id, const std::string& interface_name,
                                      std::uint32_t interface_index)
{
    OZU_INFO(_logger, "AUTO CAPTURE RESUMED  SVC_id ", service_id);
    std::vector<std::uint32_t> handles;
    if (!_request_table.getCaptureHandlesOfService(service_id, handles)) {
        OZU_ERROR(_logger, "resume_auto_capture failure, unable to find reqeust for SVC_id ", service_id);
        return;
    }
    OZU_INFO(_logger, "start broadcast window for handle ", service_id);
    if (_fdcs_proxy)
        _fdcs_proxy->broadcast_window_start(handles, interface_name, interface_index);
    _request_table.resetStatesOfService(service_id);
}

// Takes one stopped session off the list, which is in order of start. Without an index the latest
// started goes, and an empty list still counts as success. With an index only its first entry
// goes: stopping 3 in {3, 4, 3} leaves {4, 3}. An index that is not there gives false and changes
// nothing.
bool take_stopped_session(std::vector<std::uint32_t>& running, std::optional<std::uint32_t> index)
{
    if (!index) {
        if (!running.empty())
            running.pop_back();
        return true;
    }
    const auto stopped = std::find(running.begin(), running.end(), *index);
    if (stopped == running.end())
        return false;
    running.erase(stopped);
    return true;
}

// The manager's own active session comes before a ridden one; no value means that neither exists.
std::optional<std::uint32_t> mgmnt_pimpl::get_active_session_index(std::uint32_t service_id) const
{
    if (const auto active = _active_service_map.find(static_cast<std::int32_t>(service_id));
        active != _active_service_map.end())
        return active->second.session_index;
    const auto ridden = _ridden_sessions.find(service_id);
    if (ridden == _ridden_sessions.end() || ridden->second.running.empty())
        return std::nullopt;
    // The latest started of those still running: with {3, 4} it is 4, and once 4 has stopped it is
    // 3 again.
    return ridden->second.running.back();
}

void mgmnt_pimpl::ridden_session_started(std::uint32_t service_id, std::uint32_t session_index)
{
    const csw::base::scope_lock lock(_api_lock);
    OZU_INFO(_logger, "Session ", session_index, " of service ", service_id,
             " runs for the rides on another app's download");
    // Creates the service's entry on its first session. The index goes at the end, since the
    // readers take the last one as current, and is not checked for duplicates: a session started
    // twice needs two stops.
    _ridden_sessions[service_id].running.push_back(session_index);
    join_started_session(service_id, session_index);
}

void mgmnt_pimpl::ridden_session_stopped(std::uint32_t service_id, std::optional<std::uint32_t> session_index)
{
    const csw::base::scope_lock lock(_api_lock);
    const auto ridden = _ridden_sessions.find(service_id);
    // A stop for a service or session that is not known to run is ignored, so a late or repeated
    // one cannot end another session.
    if (ridden == _ridden_sessions.end() || !take_stopped_session(ridden->second.running, session_index))
        return;
    if (!ridden->second.running.empty()) {
        OZU_INFO(_logger, "A session of service ", service_id,
                 " has ended: the rides heard from now on are of session ", ridden->second.running.back(),
                 ", which still runs");
        return;
    }
    OZU_INFO(_logger, "The last session of service ", service_id,
             " that ran has ended: the rides on another app's download are of the next to start");
    // Reached once the list is empty, so a service keeps an entry only while one of its ridden
    // sessions runs.
    _ridden_sessions.erase(ridden);
}

// Takes no lock itself; `ridden_session_started` calls it with `_api_lock` held.
void mgmnt_pimpl::join_started_session(std::uint32_t service_id, std::uint32_t session_index)
{
    // The delivery client may tell of a file before the scheduler's start of its session reaches this manager, as
    // where a new subscription hears the running session replayed, or between two sessions: such a ride or capture is
    // of the session that starts, and ends with its deletion.
    _pending_downloads.join_session(service_id, session_index);
    _pending_file_list.joinSession(service_id, session_index);
    if (const auto schedules = _file_schedule_info.find(static_cast<std::int32_t>(service_id));
        schedules != _file_schedule_info.end())
        schedules->second.join_session(session_index);
}

// While the service's schedule is active, any file of the service counts, whatever its URI;
// otherwise only a URI listed among the active files does. An unknown service has none.
bool mgmnt_pimpl::is_file_in_active_service(std::uint32_t service_id, const std::string& file_uri) const
{
    const auto active = _active_service_map.find(static_cast<std::int32_t>(service_id));
    if (active == _active_service_map.end()) {
        OZU_DEBUG(_logger, "servcie not present in active service map");
        return false;
    }
    if (active->second.service_schedule_active) {
        OZU_DEBUG(_logger, "servcie schedule is active");
        return true;
    }
    const auto& files = active->second.active_files;
    return files.count(file_uri) != 0;
}

} // namespace ozu
