/*
 * Derives an MPD availability start time from the moment a numbered segment arrives: arrival time,
 * plus a margin of whole bursts, minus the segment's end on the media timeline. At start-up it
 * takes two completed monitor files with different segment numbers before the result goes into the
 * served MPD and the service is reported as started; if no match turns up, the MPD keeps its own
 * time. Later, captured segments are counted, and once per period one is compared with the current
 * start time, which is moved if the segment came too late. A start-up timer handles a service that
 * has not started in time, by a stall report or a switch to unicast. These paths steer each other
 * through per-service state such as ast_updated and unicast_active.
 */
#include "control/ozu_params/interface/ozu_params_manager_interface.h"
#include "control/service_manager/interface/service_manager_interface.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/utils/time_utils.h"
#include "foundation/vkosal/time.h"
#include "services/bc_dash_gateway/gateway/bc_dash_gateway.h"
#include "services/bc_dash_gateway/gateway/dash_gateway_events.h"
#include "services/bc_dash_gateway/interface/dash_time_units.h"

#include <algorithm>

// Keeping the MPD's availability start time in step with the segments that arrive.

namespace ozu {

/// One computation of an availability start time, from the segment whose arrival it rests on.
struct ast_data
{
    // Not below start_number when it comes through segment_matches, which the start time
    // arithmetic relies on.
    std::uint32_t segment_number = 0;
    std::uint32_t start_number = 0;
    std::uint64_t period_start = 0; ///< seconds
    double segment_duration = 0.0;  ///< seconds
    // In seconds. It is subtracted from the segment's end on the media timeline, so a larger value
    // gives a later start time.
    double availability_time_offset = 0.0;
    csw::base::time_spec fdt_arrival_time{}; ///< later the arrival plus the margin
};

namespace {

using csw::base::scope_lock;
using csw::base::time_spec;

// Both nanosecond parts must already be below one second, since only one carry is made: 1.7 s +
// 2.6 s gives 3 s and 1300000000 ns, which becomes 4 s and 300000000 ns.
time_spec plus(time_spec a, time_spec b)
{
    time_spec sum{a.seconds + b.seconds, a.nanoseconds + b.nanoseconds};
    if (sum.nanoseconds >= nanoseconds_per_second) {
        sum.nanoseconds -= nanoseconds_per_second;
        ++sum.seconds;
    }
    return sum;
}

// Borrows one second so that the nanoseconds stay non-negative even when the result is negative:
// 3.0 s - 3.5 s gives -1 s and 500000000 ns. The sign is therefore in the seconds alone, which is
// what later() needs to order negative differences correctly.
time_spec minus(time_spec a, time_spec b)
{
    time_spec difference{a.seconds - b.seconds, a.nanoseconds - b.nanoseconds};
    if (difference.nanoseconds < 0) {
        difference.nanoseconds += nanoseconds_per_second;
        --difference.seconds;
    }
    return difference;
}

// Strict: equal times give false. Comparing seconds first is valid only while both nanosecond
// parts are normalised, as plus and minus leave them.
bool later(time_spec a, time_spec b)
{
    return a.seconds != b.seconds ? a.seconds > b.seconds : a.nanoseconds > b.nanoseconds;
}

/// The MPD's times as this computation reads them: each part as an unsigned 32-bit number.
time_spec as_reference(time_spec time)
{
    // The casts wrap modulo 2^32, so -1 s would read as 4294967295 s. The result fits the unsigned
    // parameters of processMatchedUrlList without a further change of value.
    return {static_cast<std::uint32_t>(time.seconds), static_cast<std::uint32_t>(time.nanoseconds)};
}

/// The records that the URI fits. A number below its template's start number would wrap the arithmetic, so such a
/// record counts as no match.
std::list<url_info> segment_matches(const mpd_handler& mpd, const std::string& uri)
{
    std::list<url_info> matches = mpd.findSegmentNumber(uri);
    matches.remove_if([](const url_info& match) { return match.segment_number < match.start_number; });
    return matches;
}

void log_ast_inputs_to(const csw::logging::logger_iface* logger, const ast_data& data)
{
    OZU_TRACE(logger, " DSYNC ::  period_start_time ", data.period_start, " segmentNumber ", data.segment_number,
              " segduration ", data.segment_duration, "  availTimeOffset", data.availability_time_offset);
}

} // namespace

// Returns the given duration rounded up to a whole number of bursts, as a time to add to an
// arrival. With a burst of 3000 ms, 4 s is 4000 ms, which needs two bursts, so the result is 6 s;
// 6 s also gives exactly 6 s. A burst of 0, also used when there is no parameters manager, is kept
// away from the division and gives a margin of 0.
time_spec bc_dash_gateway::adjusted_time_msec(std::uint32_t seconds)
{
    const std::uint32_t burst = _paramsManager ? _paramsManager->getOZUBurst() : 0;
    const std::uint32_t milliseconds = seconds * 1000U;
    std::uint32_t bursts = 0;
    if (burst == 0)
        bursts = milliseconds != 0 ? 1 : 0;
    else
        bursts = milliseconds / burst + (milliseconds % burst != 0 ? 1 : 0);
    const std::uint32_t adjusted = burst * bursts;
    OZU_TRACE(_logger, "DSYNC :: adjusted_time_msec ", adjusted);
    return {adjusted / 1000, static_cast<std::int64_t>(adjusted % 1000) * nanoseconds_per_millisecond};
}

// Subtracts the segment's end on the media timeline from the time passed in. The arrival time
// inside data is not read, so callers choose between arrival, arrival plus margin, and the current
// time. For segment 10 with start number 1, period start 0, duration 2.0 s and offset 0, the count
// is 10 and the end is 20 s, so a time of 1000.5 s gives 980.5 s.
time_spec bc_dash_gateway::calculate_ast_from_ast_data(const csw::base::shared_ptr<ast_data>& data, time_spec time)
{
    OZU_TRACE(_logger, "DSYNC ::  calculate AST From calculate_ast_from_ast_data is called  ");
    // In 64 bits: the last number of 32 bits counts one more segment, never none. The MPD's ranges hold the offset
    // below 2^49 s, and it is never negative.
    const auto count = static_cast<std::int64_t>(data->segment_number) + 1 - data->start_number;
    const double offset = static_cast<double>(data->period_start) +
                          static_cast<double>(count) * data->segment_duration - data->availability_time_offset;
    // Only whole seconds are subtracted, so the fraction of the input time carries over unchanged.
    // The lower bound of 0 keeps an availability offset larger than the segment's end from pushing
    // the start time past the input time.
    return {time.seconds - std::max<std::int64_t>(ozu_utils::whole_int64(offset), 0), time.nanoseconds};
}

// Returns the size of the gap, never negative, and puts the direction in aIsLater. Equal times
// give zero and false.
time_spec bc_dash_gateway::calculateTimeDifference(time_spec a, time_spec b, bool& aIsLater)
{
    aIsLater = later(a, b);
    return aIsLater ? minus(a, b) : minus(b, a);
}

// Fills data from the record that best explains the arrival when several templates fit one URI.
// Each record yields a candidate start time, and the one nearest to the reference wins, whether
// earlier or later. With a reference of 1000 s, candidates of 990 s and 1004 s are 10 s and 4 s
// away, so the second is taken. The caller must set fdt_arrival_time first; it is left as it was.
// An empty list returns false and leaves data untouched.
bool bc_dash_gateway::processMatchedUrlList(const std::list<url_info>& matched,
                                            const csw::base::shared_ptr<ast_data>& data, std::uint32_t seconds,
                                            std::uint32_t nanoseconds)
{
    OZU_TRACE(_logger, "DSYNC ::  process Matched Url List is called  ");
    if (matched.empty()) {
        OZU_DEBUG(_logger, "DSYNC :: ERROR could not find the matching url template in the reperesentation list.");
        return false;
    }
    const time_spec reference{seconds, nanoseconds};
    const auto take = [&](const url_info& match) {
        data->segment_number = match.segment_number;
        data->start_number = match.start_number;
        data->period_start = static_cast<std::uint64_t>(match.period_start);
        data->segment_duration = match.segment_duration;
        data->availability_time_offset = match.availability_time_offset;
    };
    // Points into the caller's list, which outlives the loop. It cannot be null afterwards,
    // because the empty list has already returned and the first record is accepted
    // unconditionally.
    const url_info* chosen = nullptr;
    time_spec chosen_distance{};
    for (const url_info& match : matched) {
        take(match);
        // The margin is worked out per record, since it depends on the duration and templates may
        // differ in that.
        const time_spec margin = adjusted_time_msec(whole_seconds(match.segment_duration));
        const time_spec ast = calculate_ast_from_ast_data(data, plus(data->fdt_arrival_time, margin));
        bool unused = false;
        const time_spec distance = calculateTimeDifference(ast, reference, unused);
        // A later record wins a tie.
        if (!chosen || !later(distance, chosen_distance)) {
            chosen = &match;
            chosen_distance = distance;
        }
    }
    // The loop leaves the last record tried in data, so the winner has to be copied in again.
    take(*chosen);
    return true;
}

// Takes the mutex for the whole start-up computation; perform_dsync_if_possible does not lock for
// itself.
void bc_dash_gateway::handleMonitorComplete(const monitor_complete_params& params)
{
    OZU_TRACE(_logger, "DSYNC :: Handle monitor Complete Recieved for service ", params.service_id);
    const scope_lock lock(_mutex);
    perform_dsync_if_possible(params);
}

// Handles one completed monitor file and ends in one of three ways: it starts the service with the
// MPD's own time, waits for another file, or writes a computed start time and then starts the
// service. A service that is already started, is waiting for unicast or has a computed time is
// left alone.
void bc_dash_gateway::perform_dsync_if_possible(const monitor_complete_params& params)
{
    OZU_TRACE(_logger, "DSYNC :: Entering perform_dsync_if_possible() method");
    const auto data = std::make_shared<ast_data>();
    const auto service = lookupService(params.service_id);
    if (!service) {
        OZU_ERROR(_logger, "DSYNC :: Service not found for monitor file");
        return;
    }
    // Outside release 9 casting, the service manager is told of the data before any of the checks
    // below, so this happens even for files that lead to no computation.
    const auto id = params.service_id;
    if (service->casting_type != casting_release9 && _serviceManager)
        _serviceManager->broadcastDataStarted(static_cast<std::uint32_t>(id));
    // When this is true the manager is known to exist, so the code after the network sync return
    // uses it without a null check.
    const bool availCalc = _paramsManager && _paramsManager->getMPDAvailCalc();

    // Network sync: the MPD keeps its own start time, and the first FDT starts the service.
    const auto start_in_nsync = [&] {
        // Without this the start-up timer could still fire for a service that is being started
        // here.
        _timer.unschedule(service->startup_timer_id);
        writeMpdWithDelayedAvailability(service);
        // Marks the start time as not computed, which also keeps check_for_drift_and_update_ast
        // from correcting it.
        service->ast_updated = false;
        OZU_DEBUG(_logger, "sending service started notification : service could be stalled/Init");
        service->state = SERVICE_STARTED;
        sendServiceStarted(id, 0);
        sendStreamingMethodUpdate(id, service->casting_type);
        service->dsync_attempts = 0;
    };
    if (!availCalc || service->unicast_active) {
        if (service->state != SERVICE_STARTED) {
            start_in_nsync();
            OZU_DEBUG(_logger, "DSYNC :: we are working in  Network sync MODE  ");
        }
        return;
    }
    if (service->state == SERVICE_STARTED || service->state == SERVICE_UNICAST_PENDING || service->ast_updated)
        return;

    // Counts matched files as well as unmatched ones. If the first two files do not match, they
    // only wait; an unmatched third brings the count to 3 and falls back to network sync.
    ++service->dsync_attempts;
    OZU_DEBUG(_logger, "DSYNC :: Segment Periodcity For Drift Monitoring value : ",
              _paramsManager->getSegmentPeriodcityForDriftMonitoring());
    OZU_DEBUG(_logger, "DSYNC ::  receivedFdtUri  :", params.fdt_uri);
    const std::list<url_info> matches = segment_matches(service->mpd, params.fdt_uri);
    OZU_DEBUG(_logger, "DSYNC :: matched_url_info size : ", matches.size());
    if (matches.empty()) {
        OZU_ERROR(_logger, "DSYNC :: Didnt find FDTURI match in representation URI list");
        if (service->dsync_attempts > 2) {
            start_in_nsync();
            OZU_DEBUG(_logger, "DSYNC :: starting in NSYNC mode");
        }
        return;
    }
    data->fdt_arrival_time = params.element._arrival_time;
    OZU_DEBUG(_logger, "DSYNC :: fdt arrival time  sec : ", data->fdt_arrival_time.seconds, "  nsec",
              data->fdt_arrival_time.nanoseconds);
    // Copied before the MPD is updated, so that delta_ast below is measured against the parsed
    // start time and not against the new one.
    const time_spec reference = as_reference(service->mpd.parsed_availability_start_time());
    processMatchedUrlList(matches, data, static_cast<std::uint32_t>(reference.seconds),
                          static_cast<std::uint32_t>(reference.nanoseconds));
    service->fdt_matched = true;
    // The first matched file only records its segment number. The start time is computed from the
    // second one, using that file's own arrival.
    if (!service->first_fdt_received) {
        OZU_DEBUG(_logger, "DSYNC :: we got a first fdt and storing the fdt info ");
        service->first_fdt_received = true;
        service->first_fdt_segment_number = data->segment_number;
        return;
    }
    // The same segment number again is no second observation, so the wait goes on with the stored
    // first number.
    if (service->first_fdt_segment_number == data->segment_number)
        return;

    OZU_DEBUG(_logger, "DSYNC :: we got a Second FDT  ");
    // Cleared so that any later computation again begins with a first file.
    service->first_fdt_received = false;
    service->fdt_matched = false;
    OZU_DEBUG(_logger,
              "DSYNC :: processMatchedUrlList Segment number found & is vaild one  $Number$ : ", data->segment_number,
              "  Segment start Number ", data->start_number, "Segment Duration : ", data->segment_duration,
              "  AvailTimeOffset ", data->availability_time_offset);
    // The start time can now be computed, so the stall timer is no longer needed.
    _timer.unschedule(service->startup_timer_id);
    OZU_TRACE(_logger, "DSYNC :: now we will calcualte AST (DSYNC)  ");
    log_ast_inputs_to(_logger, *data);
    // From here on the field holds arrival plus margin. processMatchedUrlList must run before
    // this, because it adds the margin itself and would otherwise count it twice.
    data->fdt_arrival_time = plus(data->fdt_arrival_time, adjusted_time_msec(whole_seconds(data->segment_duration)));
    OZU_DEBUG(_logger, " DSYNC ::   fdtArrivalTime + margin in sec : ", data->fdt_arrival_time.seconds, "  nsec ",
              data->fdt_arrival_time.nanoseconds);
    const time_spec computed = calculate_ast_from_ast_data(data, data->fdt_arrival_time);
    OZU_DEBUG(_logger, " DSYNC ::   NEW availablity_start_time in sec : ", computed.seconds, "   nsec ",
              computed.nanoseconds);
    if (!service->unicast_active) {
        OZU_DEBUG(_logger, "DSYNC :: we are writing calcualte AST into  MPD -- DSYNC MODE  ");
        // Stores the shift as a size in delta_ast and a direction in delta_ast_positive, which is
        // true when the new time is later than the reference.
        service->delta_ast = calculateTimeDifference(computed, reference, service->delta_ast_positive);
        service->mpd.update_availability_time(computed.seconds, computed.microseconds(), 0);
        service->ast_updated = true;
        if (writeServedMpd(*service))
            OZU_DEBUG(_logger, "DSYNC :: MPD File Written to location ", service->mpd_location);
        else
            OZU_ERROR(_logger, "DSYNC :: failed to write mpd to location ", service->mpd_location);
        OZU_DEBUG(_logger, " calculated_new_ast ", " calculated_new_ast.tv_sec ", computed.seconds,
                  " calculated_new_ast.tv_nsec", computed.nanoseconds);
    }
    log_local_mpd_update(*service, local_mpd_prepared, ast_method_computed, _httpxsdateState);

    // A service already stopped by now gets its started notification and is then stopped for all
    // apps; its state is not set to started here.
    if (service->state == SERVICE_STOPPED) {
        sendServiceStarted(id, 0);
        stopServiceForAllApps(id, true);
    } else if (service->state != SERVICE_STARTED) {
        OZU_DEBUG(_logger, "DSYNC :: sending service started notification : service could be stalled/Init");
        service->state = SERVICE_STARTED;
        sendServiceStarted(id, 0);
        sendStreamingMethodUpdate(id, service->casting_type);
    }
}

// Counts captured segments and, once per period, tests whether they arrive later than the MPD
// promises. Returns true only if the MPD's start time was changed. False covers everything else,
// including a check that found no drift and one that merely resumed a stalled service.
bool bc_dash_gateway::check_for_drift_and_update_ast(const capture_complete_params& params)
{
    OZU_TRACE(_logger, "DSYNC :: Entering check_for_drift_and_update_ast() method");
    const auto data = std::make_shared<ast_data>();
    const auto service = lookupService(params.service_id);
    OZU_INFO(_logger, "check for any drift in segment arrivail for service  ", params.service_id, " For URI ",
             params.location);
    if (!service) {
        OZU_ERROR(_logger, "DSYNC :: Service not found for captured file");
        return false;
    }
    const auto id = params.service_id;
    const auto resume = [&] {
        OZU_DEBUG(_logger, "DSYNC :: sending service started notification : service could be stalled/Init");
        service->state = SERVICE_STARTED;
        sendServiceStarted(id, 0);
        sendStreamingMethodUpdate(id, service->casting_type);
    };
    const std::uint32_t periodicity = _paramsManager ? _paramsManager->getSegmentPeriodcityForDriftMonitoring() : 0;
    // With a computed start time nothing else starts the service again: segments that arrive do.
    if (service->ast_updated && !service->unicast_active &&
        (service->state == SERVICE_STARTING || (periodicity == 0 && service->state == SERVICE_STALLED)))
        resume();
    // Passing this line implies a non-null parameters manager, since a missing one gives a
    // periodicity of 0. The later calls through _paramsManager depend on that.
    if (periodicity == 0 || !service->ast_updated || service->unicast_active || params.files.empty())
        return false;
    // With a periodicity of 5, four calls return here and the fifth does the check.
    if (++service->drift_check_count < periodicity)
        return false;
    OZU_DEBUG(_logger, " DSYNC :: checking if there is any Drift  ");
    // Reset before the URI is matched, so a file without a match uses up the check and the next
    // one comes a full period later.
    service->drift_check_count = 0;

    // Only the first file of the capture is examined.
    const fdm_path_time_type& segment = params.files.front();
    const std::list<url_info> matches = segment_matches(service->mpd, segment.path);
    if (matches.empty()) {
        OZU_ERROR(_logger, "DSYNC :: Didn't find FDTURI match in representation URI list so NO drift correction ");
        return false;
    }
    // The fraction is taken as microseconds: 250000 becomes 250000000 ns.
    data->fdt_arrival_time = {static_cast<std::int64_t>(segment.seconds),
                              static_cast<std::int64_t>(segment.fraction) * nanoseconds_per_microsecond};
    const time_spec reference = as_reference(service->mpd.parsed_availability_start_time());
    processMatchedUrlList(matches, data, static_cast<std::uint32_t>(reference.seconds),
                          static_cast<std::uint32_t>(reference.nanoseconds));
    vkosal_timespec now{};
    vkosal_time_get_timespec(&now);
    const std::uint32_t wholeDuration = ozu_utils::whole_uint32(data->segment_duration);
    OZU_DEBUG(_logger,
              "DSYNC :: processMatchedUrlList Segment number found & is vaild one  $Number$ : ", data->segment_number,
              "  Segment start Number ", data->start_number, "Segment Duration : ", data->segment_duration,
              "  AvailTimeOffset ", data->availability_time_offset);
    // Kept apart from the arrival time because the drift test below uses the current time without
    // a margin; this value serves only for the correction itself.
    const time_spec corrected = plus(data->fdt_arrival_time, adjusted_time_msec(whole_seconds(data->segment_duration)));
    OZU_DEBUG(_logger, "DSYNC :: Segment arrival time with correction seconds: ", corrected.seconds, "nano seconds",
              corrected.nanoseconds);
    OZU_DEBUG(_logger, "DSYNC :: Segment downloaded time with correction seconds: ", now.seconds, "nano seconds",
              now.nanoseconds);
    // The start time that would make this segment available exactly now. Its distance from the
    // MPD's present start time is the lateness.
    const time_spec decoded = calculate_ast_from_ast_data(data, now);
    OZU_DEBUG(_logger, "location is: ", params.location, " mount: ", _storageMountType, " full path: ",
              csw::base::file::map_path(params.location, static_cast<csw::base::file::mount_type>(_storageMountType)),
              "path", segment.path);
    const time_spec previous = as_reference(service->mpd.availability_start_time());
    // This works out as the previous start time plus the segment's end. If now is 1030 s, decoded
    // 1010 s and previous 1005 s, the segment is 5 s late and was expected at 1025 s. With no
    // previous time the current time stands in. The value is used only for logging.
    const time_spec expected = previous.seconds != 0 ? minus(now, minus(decoded, previous)) : now;
    const time_spec drift = minus(decoded, previous);
    const double factor = _paramsManager->getDelayFactorForDriftMonitoring();
    // The tolerance is a share of the segment duration: 2.5 s with a factor of 0.5 gives 1250 ms,
    // split below into 1 s and 250000000 ns. A drift exactly equal to it is still accepted.
    const std::uint32_t thresholdMs = ozu_utils::whole_uint32(data->segment_duration * 1000.0 * factor);
    const time_spec threshold{thresholdMs / 1000,
                              static_cast<std::int64_t>(thresholdMs % 1000) * nanoseconds_per_millisecond};
    OZU_DEBUG(_logger, " DSYNC :: ast decoded_time_ast.tv_sec : ", decoded.seconds, " decoded_time_ast.tv_usec ",
              decoded.nanoseconds, " previously_calculated_ast.tv_sec ", previous.seconds,
              " previously_calculated_ast.tv_nsec ", previous.nanoseconds, " drift_monitoring_threshold.tv_sec ",
              threshold.seconds, " drift_monitoring_threshold.tv_nsec ", threshold.nanoseconds);

    // Only a late segment counts: an early one has a negative drift.
    if (!later(drift, threshold) || service->state != SERVICE_STARTED) {
        // A stalled service is resumed here whatever the size of the drift. A correction needs the
        // started state, so it can come at a later check at the earliest.
        if (service->state == SERVICE_STALLED)
            resume();
        return false;
    }
    OZU_DEBUG(_logger, " DSYNC ::   Drift is detected we need to correct it ");
    log_ast_inputs_to(_logger, *data);
    data->fdt_arrival_time = corrected;
    const time_spec computed = calculate_ast_from_ast_data(data, data->fdt_arrival_time);
    OZU_DEBUG(_logger, " DSYNC ::   NEW availablity_start_time in sec : ", computed.seconds, "   nsec ",
              computed.nanoseconds);
    // Stays false when start time calculation is switched off; the drift is then logged but the
    // MPD is left as it is.
    bool updated = false;
    if (_paramsManager->getMPDAvailCalc() && !service->unicast_active) {
        service->mpd.update_availability_time(computed.seconds, computed.microseconds(), 0);
        service->delta_ast = calculateTimeDifference(computed, reference, service->delta_ast_positive);
        service->ast_updated = true;
        OZU_DEBUG(_logger, "DSYNC :: Drift correction we are updating MPD now with delta is  ",
                  service->delta_ast.seconds, " sec  ", service->delta_ast.nanoseconds, " nsec");
        if (writeServedMpd(*service))
            OZU_DEBUG(_logger, "DSYNC :: MPD File Written to location ", service->mpd_location);
        else
            OZU_ERROR(_logger, "DSYNC :: failed to write mpd to location ", service->mpd_location);
        sendMpdUpdated(id);
        log_local_mpd_update(*service, local_mpd_drift_corrected, ast_method_computed, _httpxsdateState);
        updated = true;
    }
    OZU_DEBUG(_logger, "DSYNC :: expected_segment_arrivaltime : ", expected.seconds, " :: ", expected.nanoseconds);
    log_drift_monitoring(id, periodicity, factor, now, expected, segment.path, wholeDuration);
    return updated;
}

// Arms the stall timer and records which service it belongs to, so that postHandleTimerEvent can
// find it from the timer id alone. The delay is split into seconds and the rest: 2500 ms becomes 2
// and 500.
void bc_dash_gateway::schedule_startup_timer(std::uint64_t milliseconds, std::uint64_t serviceId)
{
    OZU_TRACE(_logger, " BCDGW timer scheduling ");
    // A failed schedule leaves the id of the last timer, which may be another service's.
    if (!_timer.schedule(this, _timerId, milliseconds / 1000, milliseconds % 1000)) {
        OZU_ERROR(_logger, "DSYNC :: the start-up timer of service ", serviceId, " could not be scheduled");
        return;
    }
    _timerIdMap[_timerId] = serviceId;
    // Service ids are signed 32-bit numbers carried in 64 bits; the low half restores them,
    // including a negative id that was sign-extended.
    const auto service = lookupService(static_cast<std::int32_t>(serviceId & 0xFFFFFFFFU));
    if (!service) {
        OZU_ERROR(_logger, " Service not found to setup startup timer");
        return;
    }
    // Kept in the service so that a successful start can cancel the timer.
    service->startup_timer_id = _timerId;
    OZU_DEBUG(_logger, "DSYNC :: Timer is scheduled at start up for time :  ", milliseconds, " msec with timer id ",
              _timerId);
}

// Acts on an expired start-up timer. Release 9 services become stalled and are reported at once.
// Others switch to unicast, and the stall report goes out only if their session has started. An id
// that is not in the map is ignored.
void bc_dash_gateway::postHandleTimerEvent(std::uint64_t timerId)
{
    OZU_TRACE(_logger, "DSYNC :: BCDGW handling posted timer event");
    const scope_lock lock(_mutex);
    const auto entry = _timerIdMap.find(timerId);
    if (entry == _timerIdMap.end())
        return;
    const auto serviceId = static_cast<std::int32_t>(entry->second);
    // Each entry serves one event, so a second event with the same id finds nothing. The service
    // id has to be read out before this.
    _timerIdMap.erase(entry);
    const auto service = lookupService(serviceId);
    if (!service) {
        OZU_ERROR(_logger, "Service not found for handle timer event");
        return;
    }
    // The service may have started or stalled since the timer was set, and then there is nothing
    // to report.
    if (service->state == SERVICE_STARTED || service->state == SERVICE_STALLED)
        return;
    OZU_INFO(_logger, "DSYNC :: Sending Service Stalled Notification");
    if (service->casting_type == casting_release9) {
        service->state = SERVICE_STALLED;
    } else {
        service->state = SERVICE_UNICAST_PENDING;
        // With this set, the next completed monitor file takes the network sync path in
        // perform_dsync_if_possible and starts the service without computing a start time.
        service->unicast_active = true;
        if (!service->session_started) {
            OZU_DEBUG(_logger, " DSYNC :: session is not active yet. So wait for session start to send service "
                               "started/stalled ");
            return;
        }
        OZU_DEBUG(_logger,
                  " DSYNC :: Service can be started in Unicast, but we are sending stall Notification to app ");
    }
    OZU_DEBUG(_logger, " DSYNC :: Service was not stalled, marking it stalled and sending ERROR code ",
              dash_error_startup_stall);
    sendServiceStalledUpdate(serviceId, dash_error_startup_stall, "");
}

// Sends the streaming method for the services whose streaming_method_sent is not yet set.
void bc_dash_gateway::checkAndSendStreamingMethodUpdate(int /*unused*/)
{
    // A listing from now on asks for a check of its own.
    _method_check_posted = false;
    OZU_INFO(_logger, "Check and send streaming method update ");
    const scope_lock lock(_mutex);
    // The loop runs over a local snapshot, so changes to the service map during the sends do not
    // disturb the iteration.
    dash_service_map::map_type services;
    _service_map.snapshot(services);
    for (const auto& [id, service] : services) {
        if (service->streaming_method_sent)
            continue;
        OZU_DEBUG(_logger, "calling streaming method update for service", id, " new state", service->casting_type);
        sendStreamingMethodUpdate(id, service->casting_type);
    }
}

// Gives the number from the first record that fits the URI. Unlike segment_matches, it also
// accepts numbers below the template's start number. Without a match, number is 0 and the result
// is false.
bool bc_dash_gateway::get_segment_index(std::string uri, std::uint32_t& number,
                                        const csw::base::shared_ptr<dash_service_info>& service)
{
    number = 0;
    const std::list<url_info> matches = service->mpd.findSegmentNumber(std::move(uri));
    if (matches.empty())
        return false;
    number = matches.front().segment_number;
    OZU_DEBUG(_logger, "Segment index returned to be: ", number);
    return true;
}

// Returns 0 when nothing matches, which cannot be told apart from a real segment number 0; callers
// that need the difference use the overload with the bool result.
std::uint32_t bc_dash_gateway::get_segment_index(std::string uri,
                                                 const csw::base::shared_ptr<dash_service_info>& service)
{
    std::uint32_t number = 0;
    get_segment_index(std::move(uri), number, service);
    return number;
}

} // namespace ozu
