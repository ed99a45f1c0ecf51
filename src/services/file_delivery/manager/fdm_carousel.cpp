// Carousel intervals: their start, their two timers, and the stop of a session that expects nothing more.

#include "control/ozu_params/interface/ozu_params_manager.h"
#include "services/file_delivery/manager/mgmnt_pimpl.h"

#include <algorithm>
#include <chrono>

namespace ozu {
namespace {

// Fixed wait before the new-file check, in contrast to the interval timer, whose wait is read from
// the parameters manager each time it is scheduled.
constexpr std::chrono::milliseconds new_file_wait{500};

} // namespace

// Records the session index as the service's active interval, starts the session unless one is
// already active, then arms the interval timer. When that timer runs out, handle_interval_timer
// passes the recorded index to carousel_check, which may stop the session. Out of coverage nothing
// is recorded or started; only the upcoming interval timers are reset.
void mgmnt_pimpl::startCarouselInterval(std::uint32_t service_id, std::uint32_t session_index)
{
    OZU_INFO(_logger, "start carousel interval called for service id: ", service_id,
             " and session index: ", session_index);
    if (_coverage_state != IN_COVERAGE) {
        OZU_ERROR(_logger, "Received start interval for service: ", service_id, " and session index: ", session_index,
                  "when device was not in coverage: ", _coverage_state, ". Requesting to reset intervals");
        reset_upcoming_interval_timers(service_id);
        return;
    }
    const auto service = static_cast<std::int32_t>(service_id);
    // Must come before scheduleCarouselIntervalTimer, which refuses a service without a record. If
    // a record exists already, only its index changes and its timer flags stay as they were.
    _active_interval_map[service].session_index = session_index;
    // A hint is used up only by the session it names: if the hint is for session 7 and session 6
    // starts, the hint stays in the map.
    const auto hint = _hint_interval_map.find(service);
    if (hint == _hint_interval_map.end()) {
        OZU_ERROR(_logger, "Hint interval does not exist for service: ", service_id);
    } else if (hint->second.session_index == session_index) {
        OZU_DEBUG(_logger, "Hint interval found for service: ", service_id, ". Erasing it from hint interval map");
        _hint_interval_map.erase(hint);
    } else {
        OZU_ERROR(_logger, "Hint interval not found for service: ", service_id);
    }
    // An active session is left running, yet the new index is already recorded and the interval
    // timer below is still scheduled.
    if (_active_service_map.count(service) != 0)
        OZU_ERROR(_logger, "Previous session still active! Not starting a new session");
    else
        start_session(service_id, true, session_index);
    scheduleCarouselIntervalTimer(service_id);
    reset_upcoming_interval_timers(service_id);
}

void mgmnt_pimpl::scheduleCarouselIntervalTimer(std::uint32_t service_id)
{
    const auto service = static_cast<std::int32_t>(service_id);
    const auto interval = _active_interval_map.find(service);
    if (interval == _active_interval_map.end()) {
        OZU_ERROR(_logger, "Interval not found in active interval map. Not scheduling interval timer");
        return;
    }
    const std::uint32_t seconds = _theParamsMgr->getCarouselFirstFDTArrivalWaitTimeInSeconds();
    // The flag takes the result of the start, so after a failed start unschedule finds nothing to
    // stop. The last argument, false here and true for the new-file timer, tells the handler which
    // flag to clear.
    interval->second.interval_timer_set = _interval_timers[service].interval.start(
        _inbox, std::chrono::seconds(seconds), &mgmnt_pimpl::handle_interval_timer, service_id, false);
    if (interval->second.interval_timer_set)
        OZU_DEBUG(_logger, "Scheduled carousel interval timer for: ", seconds, " seconds");
    else
        OZU_ERROR(_logger, "timer of service: ", service_id, " failed for schedule carousel interval timer");
}

void mgmnt_pimpl::scheduleNewFileAvailableTimer(std::uint32_t service_id)
{
    const auto service = static_cast<std::int32_t>(service_id);
    const auto interval = _active_interval_map.find(service);
    if (interval == _active_interval_map.end()) {
        OZU_ERROR(_logger, "Interval not found in active interval map. Not scheduling new file available timer");
        return;
    }
    // Unlike the interval timer, a new-file timer that is already set is not started again, so
    // repeated calls do not extend the wait.
    if (interval->second.new_file_timer_set) {
        OZU_ERROR(_logger, "New file available timer already set, not setting it again");
        return;
    }
    interval->second.new_file_timer_set = _interval_timers[service].new_file.start(
        _inbox, new_file_wait, &mgmnt_pimpl::handle_interval_timer, service_id, true);
    if (interval->second.new_file_timer_set)
        OZU_DEBUG(_logger, "Scheduled carousel new file available timer for: ", new_file_wait.count(), " milliseconds");
    else
        OZU_ERROR(_logger, "timer of service: ", service_id, " failed for schedule carousel new file available timer");
}

void mgmnt_pimpl::unscheduleCarouselIntervalTimer(std::uint32_t service_id)
{
    unschedule(service_id, false);
}

void mgmnt_pimpl::unscheduleNewFileAvailableTimer(std::uint32_t service_id)
{
    unschedule(service_id, true);
}

void mgmnt_pimpl::unschedule(std::uint32_t service_id, bool new_file_timer)
{
    const auto service = static_cast<std::int32_t>(service_id);
    const auto interval = _active_interval_map.find(service);
    if (interval == _active_interval_map.end()) {
        OZU_ERROR(_logger, new_file_timer
                               ? "Interval not found in active interval map. Not unscheduling new file available timer"
                               : "Interval not found in active interval map. Not unscheduling interval timer");
        return;
    }
    bool& set = new_file_timer ? interval->second.new_file_timer_set : interval->second.interval_timer_set;
    // Returning here also keeps the lookup below from creating an empty timers entry for the
    // service.
    if (!set)
        return;
    interval_timers& timers = _interval_timers[service];
    (new_file_timer ? timers.new_file : timers.interval).stop();
    set = false;
}

// Takes the API lock itself, which the schedule and unschedule methods here do not. A service
// whose record has been erased meanwhile is ignored.
void mgmnt_pimpl::handle_interval_timer(std::uint32_t service_id, bool new_file_timer)
{
    const csw::base::scope_lock lock(_api_lock);
    const auto interval = _active_interval_map.find(static_cast<std::int32_t>(service_id));
    if (interval == _active_interval_map.end())
        return;
    // The timer has run out, so a later one may be armed again.
    (new_file_timer ? interval->second.new_file_timer_set : interval->second.interval_timer_set) = false;
    // Copied out first, because carousel_check can reach stopSessionIfNothingPending, which erases
    // this record. The index is the latest one recorded: if session 5 replaced session 4 after the
    // timer was armed, session 5 is checked.
    const std::uint32_t session_index = interval->second.session_index;
    carousel_check(service_id, session_index);
}

// Reached through carousel_check, both when a timer runs out and after a capture has been
// completed, refused or not stored. A pending file or an upcoming hint keeps the session, its
// record and its timers untouched.
void mgmnt_pimpl::stopSessionIfNothingPending(std::uint32_t service_id, std::uint32_t session_index)
{
    if (has_pending_files(service_id, session_index) || has_hint_interval(service_id, session_index)) {
        OZU_DEBUG(_logger, "There are pending file downloads or upcoming hints. So not stopping session for service ",
                  service_id, " and session index: ", session_index);
        return;
    }
    OZU_DEBUG(_logger, "There are no pending file downloads or upcoming hints. So stopping session for service ",
              service_id, " and session index: ", session_index);
    stopSession(service_id, session_index);
    const auto service = static_cast<std::int32_t>(service_id);
    _active_interval_map.erase(service);
    // The timers go together with the record, since unschedule returns early without a record and
    // could no longer stop them.
    _interval_timers.erase(service);
}

} // namespace ozu
