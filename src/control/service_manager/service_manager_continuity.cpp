// Moving a stream between broadcast and unicast as its bearer comes and goes.

#include "control/service_manager/service_manager.h"
#include "foundation/vkosal/clock.h"

#include <algorithm>

namespace ozu {
namespace {

/// How long a started MooD service may go without data after its areas have changed.
constexpr std::chrono::seconds no_data_timeout{30};

/// The clock that the no-data timers count on, which nothing steps.
no_data_timers::due_time monotonicNow()
{
    vkosal_timespec now{};
    vkosal_time_get_monotonic(&now);
    return std::chrono::duration_cast<no_data_timers::due_time>(std::chrono::seconds(now.seconds) +
                                                                std::chrono::nanoseconds(now.nanoseconds));
}

/// The reason for a bearer that has gone without a failed request.
constexpr std::int32_t bearer_lost = 1;

// Successes of the modem's that do not mean that a MooD service is on the air.
constexpr std::int32_t already_activated = 2;
constexpr std::int32_t mood_failure_codes[] = {100, 101};

} // namespace

/// False when the service is not on broadcast after this result.
bool ServiceManager::handleTMGISuccessFailureForServiceContinuity(std::uint32_t serviceId, bool failed,
                                                                  std::int32_t reason)
{
    OZU_DEBUG(_logger, "handleTMGISuccessFailureForServiceContinuity: service_id_type: ", serviceId,
              "isFailed: ", failed);
    // The streams as the last pass listed them, each with the database's record shared: one result costs a look-up,
    // and copies no description. A stream that the database has since added is decided by the pass that its notice
    // brings, as is one whose record it has replaced.
    const auto listed = _streamingServiceListInfo.services.find(serviceId);
    if (listed == _streamingServiceListInfo.services.end()) {
        OZU_DEBUG(_logger, "handleTMGISuccessFailureForServiceContinuity service not present in  streamingSvcDescMap: ",
                  serviceId);
        return true;
    }
    const sd_serviceDescription& stream = listed->second.record();
    if (!hasUnicastContinuity(stream)) {
        OZU_DEBUG(_logger, "handleTMGISuccessFailureForServiceContinuity service not STREAMING_TYPE_BC_UC_CONTINUITY: ",
                  serviceId);
        return true;
    }

    const bool onBroadcast = !treatAsMoodFailure(serviceId, stream._streamingType, reason) && !failed;
    if (onBroadcast)
        markLteConnected();
    const ServiceAvailabilityState state = onBroadcast ? AVAILABLE : stateAfterBearerFailure();
    listed->second.availabilityState = state;
    _offBroadcastList.reset(); // the next notice takes the whole pass, which decides this one again
    sendServiceAvailabilityChange(serviceId, state);
    sendServiceListUpdate(service_list_update_state::availability_changed,
                          std::make_shared<const std::set<std::uint32_t>>(std::set<std::uint32_t>{serviceId}));
    return onBroadcast;
}

/// Also enters the service in the failed list, or takes it out.
bool ServiceManager::treatAsMoodFailure(std::uint32_t serviceId, sd_streaming_type type, std::int32_t reason)
{
    const bool failedBefore = _failedServiceIds.erase(serviceId) != 0;
    const bool offAir = std::count(std::begin(mood_failure_codes), std::end(mood_failure_codes), reason) != 0 ||
                        (reason == already_activated && failedBefore);
    if (type != STREAMING_TYPE_MOOD || !offAir)
        return false;
    OZU_INFO(_logger, "Treating success as failure, reason", reason);
    _failedServiceIds.insert(serviceId);
    return true;
}

ServiceAvailabilityState ServiceManager::stateAfterBearerFailure() const
{
    if (_lteConnected || _wifiConnected)
        return AVAILABLE_UC;
    OZU_DEBUG(_logger, "handleTMGISuccessFailureForServiceContinuity marking availability state: ", VALID,
              " as Lte and Wifi not connected");
    return VALID;
}

void ServiceManager::deactivatedByModem(std::uint64_t tmgi)
{
    const state_lock lock = lockState();
    if (droppedWhenShut("deactivation by the modem"))
        return;
    OZU_DEBUG(_logger, "deactivatedByModem: TMGI: ", tmgi);
    for (const record_ptr& record :
         servicesOn(tmgi, "Failure in processing deactivatedByModem: no pending activation for tmgi "))
        handleTMGISuccessFailureForServiceContinuity(record->serviceId, true, bearer_lost);
}

/// The retry is called off once for each time that all the bearer's services have entered the failed list.
void ServiceManager::tmgiRetryTimerExpired(std::uint64_t tmgi, bool& retry)
{
    const state_lock lock = lockState();
    if (droppedWhenShut("TMGI retry check"))
        return;
    OZU_DEBUG(_logger, "tmgiRetryTimerExpired: TMGI: ", tmgi);
    const record_list services =
        servicesOn(tmgi, "Failure in processing tmgiRetryTimerExpired: no pending activation for tmgi ");
    std::size_t failed = 0;
    for (const record_ptr& record : services) {
        if (_failedServiceIds.erase(record->serviceId) == 0)
            continue;
        OZU_DEBUG(_logger, "tmgiRetryTimerExpired: service id present in failed list ", record->serviceId);
        if (++failed == services.size())
            retry = false;
    }
}

void ServiceManager::retryTmgiActivationForStartedService(std::uint32_t serviceId)
{
    const state_lock lock = lockState();
    if (droppedWhenShut("retry of a started service's bearer"))
        return;
    const record_ptr record = _priorityTable.findRecordByServiceId(serviceId);
    if (!record)
        return;
    OZU_DEBUG(_logger, "current service is an active service : ", serviceId);
    if (const auto link = modemLink())
        link->refreshTmgiActivation(record->tmgi());
}

void ServiceManager::broadcastDataStarted(std::uint32_t serviceId)
{
    const state_lock lock = lockState();
    OZU_INFO(_logger, " BC data started flowing for service ", serviceId);
    const auto state = moodAvailabilityState(serviceId);
    if (!state || state == VALID)
        return;
    _failedServiceIds.erase(serviceId);
    if (state == AVAILABLE_UC)
        _inbox.post(&ServiceManager::retryTmgiActivationForStartedService, serviceId);
    else if (_noDataTimers.stop(serviceId))
        OZU_INFO(_logger, " No data timer stopped as BC data available");
}

/// In place of one that is running.
void ServiceManager::scheduleServiceTimer(std::uint32_t serviceId)
{
    if (_shut) {
        OZU_DEBUG(_logger, "No timer scheduled after shutdown for service: ", serviceId);
        return;
    }
    const no_data_timers::due_time now = monotonicNow();
    const std::uint64_t timerId = ++_lastTimerId;
    _noDataTimers.arm(serviceId, timerId, now + no_data_timeout);
    if (!armNoDataTimer(now)) {
        _noDataTimers.stop(serviceId);
        OZU_ERROR(_logger, "Could not schedule timer for service: ", serviceId);
        return;
    }
    OZU_INFO(_logger, "Scheduled timer: ", timerId, " For service: ", serviceId,
             " With a value of: ", no_data_timeout.count(), " secs");
}

/// The shared timer stays armed for a timer that was stopped: its expiry then finds nothing due, and arms it again.
bool ServiceManager::armNoDataTimer(no_data_timers::due_time now)
{
    const std::optional<no_data_timers::due_time> due = _noDataTimers.next();
    if (!due) {
        _noDataTimer.stop();
        _noDataTimerDue.reset();
        return true;
    }
    if (_noDataTimerDue && *_noDataTimerDue <= *due && _noDataTimer.is_running())
        return true;
    _noDataTimerDue = due;
    if (_noDataTimer.start(_inbox, std::max(*due - now, no_data_timers::due_time::zero()),
                           &ServiceManager::handleDueNoDataTimers))
        return true;
    _noDataTimerDue.reset();
    return false;
}

void ServiceManager::handleDueNoDataTimers()
{
    const state_lock lock = lockState();
    _noDataTimerDue.reset();
    const no_data_timers::due_time now = monotonicNow();
    while (const auto due = _noDataTimers.takeDue(now))
        handle_timer_event(*due);
    if (!armNoDataTimer(now))
        OZU_ERROR(_logger, "Could not schedule timer for ", _noDataTimers.size(), " services");
}

void ServiceManager::handle_timer_event(const no_data_timers::due_timer& timer)
{
    OZU_INFO(_logger, "handle_timer_event: Received Timer event with timerId: ", timer.id);
    OZU_INFO(_logger, "handle_timer_event: Received Timer event with service id ", timer.serviceId);
    const auto state = moodAvailabilityState(timer.serviceId);
    if (!state)
        return;
    OZU_INFO(_logger, "handle_timer_event: state is  ", *state);
    if (state == AVAILABLE)
        handleTMGISuccessFailureForServiceContinuity(timer.serviceId, true, bearer_lost);
}

/// Nothing for a service that is not a listed MooD stream.
std::optional<ServiceAvailabilityState> ServiceManager::moodAvailabilityState(std::uint32_t serviceId) const
{
    const auto listed = _streamingServiceListInfo.services.find(serviceId);
    if (listed == _streamingServiceListInfo.services.end() ||
        listed->second.record()._streamingType != STREAMING_TYPE_MOOD)
        return std::nullopt;
    OZU_INFO(_logger, "sending avaialbility state ", listed->second.availabilityState);
    return listed->second.availabilityState;
}

std::optional<ServiceAvailabilityState> ServiceManager::getMoodAvailabilityState(std::uint32_t serviceId)
{
    const state_lock lock = lockState();
    return moodAvailabilityState(serviceId);
}

} // namespace ozu
