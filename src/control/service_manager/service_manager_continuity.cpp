// Moving a stream between broadcast and unicast as its bearer comes and goes.

#include "control/service_manager/service_manager.h"

#include <algorithm>

namespace ozu {
namespace {

/// How long a started MooD service may go without data after its areas have changed.
constexpr std::chrono::seconds no_data_timeout{30};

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
    const std::optional<sd_serviceDescription> stream = _catalog.service(serviceId, SD_STREAMING_SERVICE);
    if (!stream) {
        OZU_DEBUG(_logger, "handleTMGISuccessFailureForServiceContinuity service not present in  streamingSvcDescMap: ",
                  serviceId);
        return true;
    }
    if (!hasUnicastContinuity(*stream)) {
        OZU_DEBUG(_logger, "handleTMGISuccessFailureForServiceContinuity service not STREAMING_TYPE_BC_UC_CONTINUITY: ",
                  serviceId);
        return true;
    }
    const auto listed = _streamingServiceListInfo.services.find(serviceId);
    if (listed == _streamingServiceListInfo.services.end()) {
        OZU_ERROR(_logger,
                  "handleTMGISuccessFailureForServiceContinuity Cannot find service_id: "
                  "STREAMING_TYPE_BC_UC_CONTINUITY ",
                  serviceId, " _streamingServiceAvailabilityMap: ", 0);
        return !failed;
    }

    const bool onBroadcast = !treatAsMoodFailure(serviceId, stream->_streamingType, reason) && !failed;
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
    OZU_DEBUG(_logger, "deactivatedByModem: TMGI: ", tmgi);
    for (const record_ptr& record :
         servicesOn(tmgi, "Failure in processing deactivatedByModem: no pending activation for tmgi "))
        handleTMGISuccessFailureForServiceContinuity(record->serviceId, true, bearer_lost);
}

/// The retry is called off once for each time that all the bearer's services have entered the failed list.
void ServiceManager::tmgiRetryTimerExpired(std::uint64_t tmgi, bool& retry)
{
    const state_lock lock = lockState();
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
    numbered_timer timer;
    if (!startTimer(timer, no_data_timeout, &ServiceManager::handle_timer_event)) {
        OZU_ERROR(_logger, "Could not schedule timer for service: ", serviceId);
        return;
    }
    OZU_INFO(_logger, "Scheduled timer: ", timer.id, " For service: ", serviceId,
             " With a value of: ", no_data_timeout.count(), " secs");
    _noDataTimers.arm(serviceId, std::move(timer));
}

void ServiceManager::handle_timer_event(std::uint64_t timerId)
{
    const state_lock lock = lockState();
    OZU_INFO(_logger, "handle_timer_event: Received Timer event with timerId: ", timerId);
    const std::optional<std::uint32_t> serviceId = _noDataTimers.take(timerId);
    if (!serviceId)
        return;
    OZU_INFO(_logger, "handle_timer_event: Received Timer event with service id ", *serviceId);
    const auto state = moodAvailabilityState(*serviceId);
    if (!state)
        return;
    OZU_INFO(_logger, "handle_timer_event: state is  ", *state);
    if (state == AVAILABLE)
        handleTMGISuccessFailureForServiceContinuity(*serviceId, true, bearer_lost);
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
