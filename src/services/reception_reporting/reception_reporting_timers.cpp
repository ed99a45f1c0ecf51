/*
 * Runs the timers of reception reporting on one underlying timer, armed for the earliest deadline
 * of all services. Scheduling enters a timer in the deadline tables, in the id-to-service map and
 * as a record of its service, all under `_mutex`. When the underlying timer expires, each due
 * deadline is taken out and its id handed on, and `process_timer_event` finds the record and
 * retries a post, closes an offset window, takes a sample or uploads a queue. Samplings schedule
 * their successor and an offset expiry schedules the upload, so the handling feeds new timers back
 * in. Deadlines count on the monotonic clock, while the records carry wall-clock seconds.
 */
#include "control/modem_link/interface/coordinated_time_service.h"
#include "control/modem_link/interface/embms_manager_interface.h"
#include "control/platform_services/interface/http_client_manager_interface.h"
#include "foundation/vkosal/clock.h"
#include "foundation/vkosal/utilities.h"
#include "manager/interface/ozu_manager_component_interface.h"
#include "services/reception_reporting/reception_reporting.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace ozu {

using csw::base::scope_lock;

namespace {

/// What a timer can wait for in milliseconds without overflowing.
constexpr std::uint64_t longest_delay_seconds = std::numeric_limits<std::int64_t>::max() / 1000;

/// The clock that the timers count on, which nothing steps, in milliseconds.
std::uint64_t monotonic_milliseconds()
{
    vkosal_timespec now{};
    vkosal_time_get_monotonic(&now);
    // A negative reading would become a huge unsigned number and make every deadline look past.
    if (now.seconds < 0)
        return 0;
    // Whole milliseconds, rounded down: 12 s and 345,678,901 ns give 12,345.
    return static_cast<std::uint64_t>(now.seconds) * 1000 + static_cast<std::uint64_t>(now.nanoseconds) / 1'000'000;
}

} // namespace

// Wall-clock time from the service held here, or else from the shared instance; with neither, a
// default `time_spec`. It can be stepped, so it only stamps records and never decides when a timer
// fires.
csw::base::time_spec reception_reporting::current_time() const
{
    const auto clock = _coordinatedTimeService ? _coordinatedTimeService : CoordinatedTimeService::getInstance();
    return clock ? clock->getCurrentTime() : csw::base::time_spec{};
}

std::uint64_t reception_reporting::current_seconds() const
{
    return static_cast<std::uint64_t>(current_time().seconds);
}

// Draws a delay from 1 to `randomTimePeriod` seconds, both included. With a period of 60, a draw
// of 125 gives 125 % 60 + 1 = 6. The check for 0 keeps the modulo from dividing by zero.
std::uint64_t reception_reporting::random_share(std::uint64_t randomTimePeriod)
{
    if (randomTimePeriod == 0)
        return 1;
    return static_cast<std::uint64_t>(vkosal_rand()) % randomTimePeriod + 1;
}

// Takes `_mutex` itself, although `process_timer_event` reaches it with the lock already held, so
// the mutex must allow the same thread in again. The three flags fix the timer's kind; with none
// set it is an upload timer.
void reception_reporting::schedule_timer(std::int32_t serviceId, std::uint64_t seconds, bool isSamplingEvent,
                                         bool isRetryEvent, const std::string& urlToPostTo, const std::string& fileName,
                                         std::int32_t indexInVector, bool isOffsetEvent)
{
    OZU_INFO(_logger, "reception report timer scheduling... ", serviceId);
    OZU_INFO(_logger, "reception report Sampling Event ... ", isSamplingEvent);
    OZU_INFO(_logger, "reception report FileName ... ", fileName);
    OZU_INFO(_logger, "reception report indexVector ... ", indexInVector);
    OZU_INFO(_logger, "reception report OffsetEvent ... ", isOffsetEvent);
    scope_lock hold(_mutex);
    const std::uint64_t timerId = ++_lastTimerId;
    const std::uint64_t now = monotonic_milliseconds();
    // Capped before the multiplication, so that the product fits a signed 64-bit count too: a
    // request for the largest 64-bit number of seconds becomes 9,223,372,036,854,775 seconds.
    const std::uint64_t delay = std::min(seconds, longest_delay_seconds) * 1000;
    // The sum stops at the maximum instead of wrapping round to a deadline in the past.
    const std::uint64_t due = now > UINT64_MAX - delay ? UINT64_MAX : now + delay;
    // The two tables mirror each other and must change together: one finds a deadline by id, the
    // other keeps them in order. The ordered one pairs the deadline with the id, so timers due in
    // the same millisecond stay distinct and fire in the order they were scheduled.
    _timer_due.emplace(timerId, due);
    _timers_by_due.emplace(due, timerId);
    // Where `_due_timer` cannot start, the record stays, and then only shows in the next scheduled event.
    arm_due_timer(now);
    _timer_services[timerId] = serviceId;
    OZU_INFO(_logger, "reception report timer has been scheduled with timer id ", timerId, " for ", seconds,
             " seconds");
    timer_data record;
    record.timerId = timerId;
    record.isSamplingEvent = isSamplingEvent;
    record.isRetryEvent = isRetryEvent;
    record.indexInVector = indexInVector;
    record.isOffsetEvent = isOffsetEvent;
    record.urlToPostTo = urlToPostTo;
    record.fileName = fileName;
    record.startTime = current_seconds();
    // Saturates like the deadline above. Started at 1,700,000,000 with a delay of 60, the record
    // expires at 1,700,000,060.
    record.expiryTime = seconds > ~std::uint64_t{0} - record.startTime ? ~std::uint64_t{0} : record.startTime + seconds;
    // The flags and the expiry must be final by now: the list files the id by them on entry, and
    // looks it up by the same values on removal.
    _timerIdKeysToServiceIdValues[serviceId].emplace(timerId, std::move(record));
}

// True if the timer was stopped before its deadline came. The record in the service's list is left
// in either case, and the caller decides whether it goes. No lock is taken here.
bool reception_reporting::unschedule_timer(std::uint64_t timerId)
{
    // One whose deadline has come is on its way to `process_timer_event`, which its service entry leads to its record.
    if (!forget_deadline(timerId))
        return false;
    _timer_services.erase(timerId);
    return true;
}

bool reception_reporting::forget_deadline(std::uint64_t timerId)
{
    const auto found = _timer_due.find(timerId);
    if (found == _timer_due.end())
        return false;
    // The ordered entry goes first, because its key is read from the entry that the next line
    // erases.
    _timers_by_due.erase({found->second, timerId});
    _timer_due.erase(found);
    // `_due_timer` may stay armed for a deadline that went: its expiry then finds nothing due, and arms it again.
    if (_timers_by_due.empty()) {
        _due_timer.stop();
        _armed_due.reset();
    }
    return true;
}

// Restarts the underlying timer only when it would expire too late or is not running. Armed for
// 5,000, it is left alone for an earliest deadline of 8,000 and restarted for one of 3,000.
void reception_reporting::arm_due_timer(std::uint64_t now)
{
    if (_timers_by_due.empty()) {
        _due_timer.stop();
        _armed_due.reset();
        return;
    }
    const std::uint64_t due = _timers_by_due.begin()->first;
    if (_armed_due && *_armed_due <= due && _due_timer.is_running())
        return;
    _armed_due = due;
    // A deadline already past gives no delay; the plain unsigned difference would wrap to an
    // enormous one.
    const std::uint64_t delay = due > now ? due - now : 0;
    // The cap is needed because milliseconds are counted signed, while a saturated deadline may
    // lie further off than that. After a failed start no armed deadline is kept, so the next call
    // tries again.
    if (!_due_timer.start(_inbox, std::chrono::milliseconds(std::min<std::uint64_t>(delay, INT64_MAX)),
                          &reception_reporting::fire_due_timers))
        _armed_due.reset();
}

void reception_reporting::fire_due_timers()
{
    scope_lock hold(_mutex);
    _armed_due.reset();
    // One reading serves the whole pass; deadlines that come later are left to the arming at the
    // end.
    const std::uint64_t now = monotonic_milliseconds();
    while (!_timers_by_due.empty() && _timers_by_due.begin()->first <= now) {
        // The first entry is looked up afresh on each turn, as handling may change the tables. The
        // deadline is removed before the id is handed on, so from here `unschedule_timer` answers
        // false for it.
        const std::uint64_t timerId = _timers_by_due.begin()->second;
        _timers_by_due.erase(_timers_by_due.begin());
        _timer_due.erase(timerId);
        handle_timer_event(timerId);
    }
    arm_due_timer(now);
}

// Goes by the records, not the deadlines, so an offset timer that has expired but is not yet
// handled still counts.
bool reception_reporting::has_offset_timer(std::int32_t serviceId) const
{
    const auto found = _timerIdKeysToServiceIdValues.find(serviceId);
    return found != _timerIdKeysToServiceIdValues.end() && !found->second.offsets().empty();
}

// Schedules every sampling, not just the first: `sample_qoe` calls it again after each sample, so
// the period runs from the end of one sampling to the next.
void reception_reporting::schedule_first_sampling(std::int32_t serviceId)
{
    const auto found = _serviceToMetricsMap.find(serviceId);
    if (found == _serviceToMetricsMap.end() || !found->second)
        return;
    const std::uint32_t resolution = found->second->resolution;
    // Without a period the service is sampled only at its stop.
    if (resolution == 0)
        return;
    OZU_INFO(_logger, "reception report scheduling first sampling for service ", serviceId, "...");
    OZU_INFO(_logger, "reception report resolution time  ", resolution);
    schedule_timer(serviceId, resolution, true, false, "", "", WAIT_UPLOAD, false);
}

// Does the work of one expired timer, then drops its record. An id whose service entry or record
// has gone does nothing, which is how a killed timer whose event is already under way is silenced.
void reception_reporting::process_timer_event(std::uint64_t timerId)
{
    OZU_DEBUG(_logger, "reception report handling timer event...");
    OZU_INFO(_logger, "reception report call back from timer with id ", timerId);
    scope_lock hold(_mutex);
    forget_deadline(timerId);
    std::int32_t serviceId = -1;
    bool matched = false;
    timer_data record;
    if (const auto owner = _timer_services.find(timerId); owner != _timer_services.end()) {
        const std::int32_t service = owner->second;
        // Erased at once, so a second event with the same id finds no owner.
        _timer_services.erase(owner);
        const auto list = _timerIdKeysToServiceIdValues.find(service);
        if (list != _timerIdKeysToServiceIdValues.end()) {
            const auto found = list->second.find(timerId);
            if (found != list->second.end()) {
                OZU_DEBUG(_logger, "timer id ... ", timerId);
                serviceId = service;
                // A copy, since the work below may change the service's list while the flags, URL
                // and file name are still needed.
                record = found->second;
                matched = true;
            }
        }
    }
    OZU_INFO(_logger, "reception report handling timer event found service ID for timer: ", serviceId, "...");
    if (!matched)
        return;
    const PostReceptionReporting* procedure = procedure_of(serviceId);
    if (procedure != nullptr) {
        const std::uint64_t now = current_seconds();
        const reporting_decision decision = _reporting_decision_map[serviceId];
        if (record.isRetryEvent) {
            OZU_INFO(_logger, "reception report handling timer event for service ", serviceId, "... sessionActive is ",
                     decision.sessionActive, " at time ", now, " seconds");
            OZU_INFO(_logger, "reception report handling timer event offsetTime is ", procedure->_offsetTime,
                     " and at time lastStopTime is ", decision.lastStopTime, "...");
            // Noted before the retry, because only a file that was waiting before and is gone
            // after calls for a store.
            const bool waited = _retry_file_names.count(record.fileName) != 0;
            retry_upload(serviceId, record);
            // A file given up as it was posted again has gone from what is stored, as after an answer.
            if (waited && _retry_file_names.count(record.fileName) == 0)
                store_changes_soon(serviceId, sizeof(std::uint64_t) + record.fileName.size());
        } else if (record.isOffsetEvent) {
            OZU_INFO(_logger, "reception report handling timer event offsetTime is ", procedure->_offsetTime,
                     " and at time lastStopTime is ", decision.lastStopTime, "...");
            end_other_offset_timers(serviceId, timerId);
            schedule_upload_after_offset(serviceId);
        } else if (record.isSamplingEvent) {
            sample_qoe(serviceId);
        } else {
            OZU_INFO(_logger, "reception report handling timer event for service ", serviceId, "... sessionActive is ",
                     decision.sessionActive, " at time ", now, " seconds");
            OZU_INFO(_logger, "reception report handling timer event for service ", serviceId,
                     "... scheduling for upload ", decision.sessionActive, " at time ", now, " seconds");
            OZU_INFO(_logger, "reception report calling post report...");
            postReceptionReport(serviceId, record.indexInVector);
        }
    }
    // Found again by its id: the work above may have added records.
    const auto list = _timerIdKeysToServiceIdValues.find(serviceId);
    // The record goes only after the work, so until then the service still counts this timer. It
    // goes as well when the service has no procedure and no work was done.
    if (list != _timerIdKeysToServiceIdValues.end() && list->second.erase(timerId) != 0)
        tell_if_work_ended(serviceId);
    // Once the window's offset record has gone, the component may have nothing left.
    if (record.isOffsetEvent && procedure != nullptr)
        isIdle();
}

void reception_reporting::end_other_offset_timers(std::int32_t serviceId, std::uint64_t timerId)
{
    // This expiry moves every waiting report and closes the window. Another offset timer of the service (restored
    // reports have one each, and so may a late file) has nothing left to move; left running, it would close the next
    // window early and send that window's reports before their offset, its record standing for the timer that the
    // next window's first stop would have started.
    auto& records = _timerIdKeysToServiceIdValues[serviceId];
    // A copy, because erasing a record also takes its id out of the set behind `offsets()`.
    const std::set<std::uint64_t> offsets = records.offsets();
    for (const std::uint64_t other : offsets) {
        if (other == timerId)
            continue;
        const bool stopped = unschedule_timer(other);
        OZU_INFO(_logger, "reception report...killing timer for id: ", other, ", ", stopped);
        records.erase(other);
    }
}

void reception_reporting::sample_qoe(std::int32_t serviceId)
{
    OZU_INFO(_logger, "reception report handling timer event sampling data for service ", serviceId, "...");
    if (_embmsManager)
        setCellId(_embmsManager->getCellGlobalId());
    refresh_client_id();
    OZU_INFO(_logger, "reception report clientID : ", _clientId);
    // The chain of samplings goes on only if this sample was taken; otherwise no further timer is
    // scheduled here.
    const bool taken = collect_qoe_metrics(serviceId);
    store_changes(serviceId);
    if (taken && _adpParamsAvailable && procedure_of(serviceId) != nullptr)
        schedule_first_sampling(serviceId);
}

// The service must have a procedure, which the caller has checked, as it is dereferenced without a
// test.
void reception_reporting::retry_upload(std::int32_t serviceId, const timer_data& record)
{
    const apn_info apn = apn_of(serviceId);
    const PostReceptionReporting* procedure = procedure_of(serviceId);
    log_upload_attempt(serviceId, *procedure, record.urlToPostTo);
    if (_mgr == nullptr)
        OZU_ERROR(_logger, "[NIL_POINTER] handle_http_response_code_503_408_401()  _mgr is nil");
    else
        _retryHttpClientManager = _mgr->get_http_client(apn.apnName);
    if (!_retryHttpClientManager) {
        OZU_ERROR(_logger, "getHttpClient Failed inside reception reporting");
        return;
    }
    // Found by file name, not by the position in the timer record, so other retries leaving the
    // list do not matter.
    retry_info* retry = find_retry(serviceId, record.fileName);
    if (retry == nullptr) {
        OZU_ERROR(_logger, "no retry record for ", record.fileName, " of service ", serviceId);
        return;
    }
    sendActiveNotification();
    post_report_file(serviceId, record.urlToPostTo, *retry, _retryHttpClientManager, apn);
}

// Closes the offset window and moves the reports that waited for it to the upload queue, with one
// upload timer for them all after a random delay.
void reception_reporting::schedule_upload_after_offset(std::int32_t serviceId)
{
    const PostReceptionReporting* procedure = procedure_of(serviceId);
    if (procedure == nullptr) {
        OZU_ERROR(_logger, "unable to find service id in ADP map ", serviceId);
        return;
    }
    // The window closes: the next stop draws anew, and collects until it has.
    reporting_decision& decision = _reporting_decision_map[serviceId];
    decision.decisionTime = 0;
    decision.shouldCollect = true;
    const std::uint64_t share = random_share(procedure->_randomTimePeriod);
    OZU_INFO(_logger, "reception report randomTimePeriodNumber value: ", share);
    const auto found = _reception_report_service_map.find(serviceId);
    // A restored service may hold another number of queues, and indexing them would then go out of
    // bounds.
    if (found == _reception_report_service_map.end() || found->second.size() != RR_QUEUE_COUNT) {
        OZU_ERROR(_logger, "unable to find service id in reception report service map ", serviceId);
        return;
    }
    rr_report_queue& waiting = found->second[WAIT_OFFSET_EXPIRTY];
    if (waiting.empty()) {
        decision.offsetTimerPending = false;
        return;
    }
    rr_report_queue& upload = found->second[WAIT_UPLOAD];
    // Appended behind what already waits for upload: A there, with B and C waiting, gives A, B, C.
    // The waiting queue is emptied only afterwards.
    upload.insert(upload.end(), waiting.begin(), waiting.end());
    waiting.clear();
    schedule_timer(serviceId, share, false, false, "", "", WAIT_UPLOAD, false);
}

void reception_reporting::kill_sampling_timers(std::int32_t serviceId)
{
    const auto found = _timerIdKeysToServiceIdValues.find(serviceId);
    if (found == _timerIdKeysToServiceIdValues.end())
        return;
    auto& records = found->second;
    const std::set<std::uint64_t> samplings = records.samplings();
    for (const std::uint64_t timerId : samplings) {
        const bool stopped = unschedule_timer(timerId);
        OZU_INFO(_logger, "reception report...killing timer for id: ", timerId, ", ", stopped);
        // A timer that could not be stopped has expired, and its handling waits on the loop: without its record it
        // does nothing, where it would sample the next session's report and start a second sampling chain for it.
        records.erase(timerId);
    }
    if (!samplings.empty())
        tell_if_work_ended(serviceId);
}

// Stops every timer that is still pending, of all services. Unlike `kill_sampling_timers`, it
// keeps the record of one that has already expired, so the event under way still finds it, does
// its work and removes it.
void reception_reporting::kill_all_timers()
{
    scope_lock hold(_mutex);
    for (auto& [serviceId, records] : _timerIdKeysToServiceIdValues) {
        for (auto record = records.begin(); record != records.end();) {
            const bool stopped = unschedule_timer(record->first);
            OZU_INFO(_logger, "reception report...killing timer for id: ", record->first, ", ", stopped);
            record = stopped ? records.erase(record) : std::next(record);
        }
    }
}

} // namespace ozu
