// Enabling the modem's service on demand, and letting it rest again.

#include "control/modem_link/embms_manager_impl.h"
#include "control/modem_link/embms_version.h"

#include <algorithm>
#include <limits>

namespace ozu {
namespace {

constexpr std::chrono::seconds enable_retry_period{1};
constexpr std::uint32_t max_enable_retries = 5;
constexpr std::chrono::seconds radio_settling_time{2};
constexpr std::uint64_t longest_stop_timer = std::numeric_limits<std::uint32_t>::max();

radio_state_enum withoutAlias(radio_state_enum state)
{
    if (state == RADIO_AVAILABLE_ALIAS)
        return RADIO_AVAILABLE;
    return state == RADIO_UNAVAILABLE_ALIAS ? RADIO_UNAVAILABLE : state;
}

} // namespace

void EmbmsManagerImpl::postEMBMSEnableRequest()
{
    const state_lock lock(_stateMutex);
    _inbox.post(&EmbmsManagerImpl::requestEMBMSEnable, _embmsMode);
}

/// Posts an enable request, and returns true, unless the service is enabled.
bool EmbmsManagerImpl::wakeOnDemand()
{
    if (_embmsState == EMBMS_ENABLED)
        return false;
    OZU_ERROR(_logger, "embms service is disabled, so enabling it again");
    postEMBMSEnableRequest();
    return true;
}

/// The service has a second user, so it must outlast the announcement that it was enabled for.
void EmbmsManagerImpl::enterInteractiveModeForSdch()
{
    OZU_DEBUG(_logger, "In SDCH activation mode, so move to Interactive mode");
    _embmsMode = INTERACTIVE_MODE;
}

void EmbmsManagerImpl::requestEMBMSEnable(embms_mode modeWhenPosted)
{
    state_lock lock(_stateMutex);
    // The shutdown has disabled the service for good; a request that was on its way must not enable it again.
    if (_shut) {
        OZU_ERROR(_logger, "ignoring the enable request as embms_manager is shut down");
        return;
    }
    // Whoever posted the request may have left the on-demand mode in the same call.
    const bool on_demand = _embmsMode == ON_DEMAND_MODE || modeWhenPosted == ON_DEMAND_MODE;
    if (on_demand && _embmsState == EMBMS_DISABLED) {
        OZU_DEBUG(_logger, "requestEMBMSEnable - ON_DEMAND_MODE - enabling embms");
        lock.unlock();
        enable();
        return;
    }
    if (_embmsMode != INTERACTIVE_MODE)
        return;
    OZU_DEBUG(_logger, "requestEMBMSEnable - INTERACTIVE_MODE");
    if (_stopTimer.pending) {
        OZU_DEBUG(_logger, "requestEMBMSEnable - INTERACTIVE_MODE - resetting the timer");
        restartStopTimer();
    }
}

void EmbmsManagerImpl::enable()
{
    {
        // The shutdown has disabled the service for good, as it has for a posted request.
        const state_lock lock(_stateMutex);
        if (_shut) {
            OZU_ERROR(_logger, "ignoring the enable request as embms_manager is shut down");
            return;
        }
    }
    if (!_callbackRegistered)
        registerCallback();
    if (!checkVersionCompatibility()) {
        {
            // The shutdown may have come while the modem was asked: the shut component is not failed after it.
            const state_lock lock(_stateMutex);
            if (_shut) {
                OZU_ERROR(_logger, "ignoring the embms version as embms_manager is shut down");
                return;
            }
        }
        setStateFailed(incompatible_version_failure);
        OZU_DEBUG(_logger, "embms versions incompatible. Initialization failed");
        OZU_DEBUG(_logger, "embms service unavailable OR incompatible. Not calling enable");
        return;
    }
    OZU_DEBUG(_logger, "embms versions compatible successful");
    enableWithRetries();
}

void EmbmsManagerImpl::setEmbmsDisabled()
{
    const state_lock lock(_stateMutex);
    _embmsState = EMBMS_DISABLED;
}

bool EmbmsManagerImpl::checkVersionCompatibility()
{
    const auto service = modem();
    if (!service) {
        OZU_ERROR(_logger, "embms service is not available. Not checking version. Returning as incompatible");
        return false;
    }
    const std::string version = service->getVersion();
    OZU_DEBUG(_logger, "received embmsVersion: ", version);
    log_event(EMBMSGetVersionResponseLogEvent(now(), version));
    return isServerVersionCompatible(version);
}

/// False when the request was refused; true, leaving the service disabled, from the shutdown on, as nothing is to be
/// retried.
bool EmbmsManagerImpl::sendEnableRequest()
{
    const auto service = modem();
    if (!service)
        return false;
    {
        // A shutdown since the request was taken has disabled the service for good.
        const state_lock lock(_stateMutex);
        if (_shut) {
            OZU_ERROR(_logger, "not sending the enable request as embms_manager is shut down");
            return true;
        }
        _embmsState = EMBMS_ENABLING;
    }
    const std::int32_t result = service->enable();
    const auto when = now();
    log_event(EnableDisableLogEvent(when, embms_request_type::enable));
    if (logIfRefused(when, embms_request_type::enable, result)) {
        OZU_ERROR(_logger, "enable embms failed with response code: ", result);
        return false;
    }
    {
        // The shutdown's disable may have reached the modem before this request did. It finds the link shut before
        // it disables, so one that it does not find shut here comes after.
        const state_lock lock(_stateMutex);
        if (!_shut)
            return true;
    }
    OZU_ERROR(_logger, "embms manager shut down as the enable request was sent: disabling embms again");
    sendDisableRequest(*service);
    return true;
}

void EmbmsManagerImpl::enableWithRetries()
{
    if (sendEnableRequest())
        return;
    const state_lock lock(_stateMutex);
    if (!retryEnable())
        restOnDemand();
}

/// Starts the enable timer; false when the retries are used up.
bool EmbmsManagerImpl::retryEnable()
{
    if (_enableRetryCount >= max_enable_retries) {
        OZU_ERROR(_logger,
                  "Exceeded max number of retry attempts to enable embms service. Not making any more attempts.");
        return false;
    }
    scheduleEnableTimer();
    return true;
}

void EmbmsManagerImpl::handleEnableTimer(std::uint64_t id)
{
    state_lock lock(_stateMutex);
    if (!isCurrent(_enableTimer, id))
        return;
    _enableTimer.pending = false;
    if (_embmsState == EMBMS_ENABLED) {
        OZU_ERROR(_logger, "EMBMS state is enabled. Ignoring this timer event and not calling enable");
        return;
    }
    OZU_DEBUG(_logger, "embms enable timer with timer_id: ", id, " expired. Sending request #", _enableRetryCount,
              " to enable embms service");
    ++_enableRetryCount;
    lock.unlock();

    sendEnableRequest();

    // Even if the request was taken: the timer then waits for its answer.
    lock.lock();
    if (!retryEnable())
        restOnDemand();
}

/// The retries are used up. In interactive mode no request would enable the service again, so it rests as the stop
/// timer leaves it, until the next use asks for it.
void EmbmsManagerImpl::restOnDemand()
{
    _embmsState = EMBMS_DISABLED;
    _embmsMode = ON_DEMAND_MODE;
    stopStopTimer();
}

void EmbmsManagerImpl::handleEnableResponse(std::int32_t responseCode, const std::string& interfaceName,
                                            std::int32_t index)
{
    OZU_DEBUG(_logger, "received enableResponse: responseCode ", responseCode, " interfaceName ", interfaceName,
              " index ", index);
    // An answer to a request sent before the shutdown must not enable the service again and send what waited for it.
    if (getState() == COMPONENT_SHUT) {
        OZU_ERROR(_logger, "ignoring the enable response as embms_manager is shut down");
        return;
    }
    log_event(EnableDisableResponseLogEvent(now(), embms_request_type::enable, responseCode, interfaceName, index));
    if (responseCode != EMBMS_SUCCESS) {
        handleEnableFailure(responseCode);
        return;
    }

    state_lock lock(_stateMutex);
    if (isShutSinceAnswer())
        return;
    stopEnableTimer();
    _enableRetryCount = 0;
    _embmsState = EMBMS_ENABLED;
    const auto interface_index = static_cast<std::uint32_t>(index);
    const bool interface_changed = storeInterface(interfaceName, interface_index);
    if (_paramsManager->getEMBMSStopTimerPeriodicityInMinutes() == 0 ||
        (_embmsMode == ON_DEMAND_MODE && _sdchNotActivated)) {
        OZU_DEBUG(_logger, "We were in on-demand mode, changing to interactive mode and scheduling the timer");
        _embmsMode = INTERACTIVE_MODE;
        scheduleStopTimer();
    }
    if (_tmgiInfoMap.empty())
        OZU_DEBUG(_logger, "There are no TMGIs that we are currently interested in");
    lock.unlock();

    if (interface_changed)
        report(&Listener::interfaceUpdate, interfaceName, interface_index);
    resumeAfterEnable();
}

void EmbmsManagerImpl::handleEnableFailure(std::int32_t responseCode)
{
    OZU_ERROR(_logger, "enableResponse received with unexpected enableResponse ", responseCode);
    {
        const state_lock lock(_stateMutex);
        if (isShutSinceAnswer())
            return;
        stopEnableTimer();
        if (retryEnable())
            return;
    }
    OZU_ERROR(_logger, "Setting the EMBMS_MGR to COMPONENT_FAILED state");
    setStateFailed(enable_failure);
}

/// The shutdown may have come since the answer's test of the link's state: it must then neither enable the service
/// again and send what waited for it, nor fail the component after its shutdown.
bool EmbmsManagerImpl::isShutSinceAnswer() const
{
    if (_shut)
        OZU_ERROR(_logger, "ignoring the enable response as embms_manager is shut down");
    return _shut;
}

/// True when it differs from the one known.
bool EmbmsManagerImpl::storeInterface(const std::string& name, std::uint32_t index)
{
    if (index == _interfaceIndex && name == _interfaceName) {
        OZU_DEBUG(_logger, "embms enable success..!! Interfaces not changed. Not sending it to callbacks.");
        return false;
    }
    OZU_DEBUG(_logger, "embms enable success..!! Interfaces changed. Sending it to callbacks.");
    _interfaceName = name;
    _interfaceIndex = index;
    return true;
}

/// Sends what could not be sent while the service was not enabled.
void EmbmsManagerImpl::resumeAfterEnable()
{
    forEachTmgi([this](state_lock& lock, const TmgiInfo& info) {
        // Coverage may have returned while the radio was away; such a record has no timer to bring it back.
        const bool stranded = info._state == TmgiInfo::INITIAL && _broadcastCoverageState == IN_COVERAGE;
        if (info._state != TmgiInfo::ACTIVATING && !stranded)
            return;
        const std::uint64_t tmgi = info._tmgi;
        stopStopTimer();
        OZU_DEBUG(_logger, "TMGI: ", tmgi, " is in activating state. Trying to activate it again!");
        lock.unlock();
        reactivateTmgi(tmgi);
    });

    state_lock lock(_stateMutex);
    if (!_signalStrengthRequestPending)
        return;
    lock.unlock();
    OZU_DEBUG(_logger, "Signal Strength request was pending, so calling it again");
    getSignalStrength();
}

/// False when the request was refused.
bool EmbmsManagerImpl::sendDisableRequest(EmbmsServiceInterface& service)
{
    const std::int32_t result = service.disable();
    const auto when = now();
    log_event(EnableDisableLogEvent(when, embms_request_type::disable));
    return !logIfRefused(when, embms_request_type::disable, result);
}

void EmbmsManagerImpl::disableEmbms()
{
    if (_shut)
        return; // the shutdown has disabled it
    const auto service = modem();
    if (service && sendDisableRequest(*service)) {
        _embmsState = EMBMS_DISABLED;
        _radioTimer.stop();
        OZU_DEBUG(_logger, "Disabled embms service");
    }
    stopEnableTimer();
    stopStopTimer();
}

void EmbmsManagerImpl::handleDisableResponse(embms_response_code_enum responseCode)
{
    OZU_DEBUG(_logger, "received disableResponse: responseCode ", responseCode);
    if (isStarted())
        log_event(EnableDisableResponseLogEvent(now(), embms_request_type::disable, responseCode, "", 0));
}

void EmbmsManagerImpl::handleStopTimer(std::uint64_t id)
{
    const state_lock lock(_stateMutex);
    if (!isCurrent(_stopTimer, id))
        return;
    if (_tmgiInfoMap.empty()) {
        OZU_DEBUG(_logger, "There are no TMGIs that are currently active or being retried. Disabling eMBMS and "
                           "moving to On-Demand mode");
        if (_sdchNotActivated)
            disableEmbms();
        _embmsMode = ON_DEMAND_MODE;
        return;
    }

    OZU_DEBUG(_logger, "There are TMGIs that are currently active or being retried. Not disabling eMBMS");
    if (_sdchNotActivated) {
        OZU_DEBUG(_logger, "SDCH not being activated, schedule stop timer");
        scheduleStopTimer();
    } else if (_tmgiInfoMap.size() == 1) {
        OZU_DEBUG(_logger, "SDCH being activated, do not schedule stop timer. Move to On-Demand mode");
        _embmsMode = ON_DEMAND_MODE;
    } else {
        OZU_DEBUG(_logger, "SDCH being activated, but there are other TMGIs being tried. Do not schedule stop timer.");
    }
}

void EmbmsManagerImpl::handleRadioStateNotification(radio_state_enum reported)
{
    if (!isStarted())
        return;
    OZU_ERROR(_logger, "received radio state notification with state ", reported);
    if (reported > RADIO_UNAVAILABLE_ALIAS) {
        OZU_ERROR(_logger, "Invalid radio state notification received Ignoring it");
        return;
    }
    const radio_state_enum state = withoutAlias(reported);
    log_event(EMBMSRadioStateNotificationLogEvent(now(), state));

    state_lock lock(_stateMutex);
    // The shutdown may have come since the test above. It stopped the radio's timer and the bearers' for good, and the
    // disabled service has nothing to stall or to enable again.
    if (isShutSinceStarted())
        return;
    const bool is_back = state == RADIO_AVAILABLE && _radioState == RADIO_UNAVAILABLE;
    _radioState = state;
    if (is_back) {
        // The loop goes on meanwhile. Activations wait for the enable answer, as the modem may have restarted.
        OZU_ERROR(_logger, "radio available sleeping for 2 secs");
        _embmsState = EMBMS_ENABLING;
        _radioTimer.start(_inbox, radio_settling_time, &EmbmsManagerImpl::handleRadioSettled);
    }
    lock.unlock();

    if (state == RADIO_UNAVAILABLE)
        markActiveTmgisStalled();
}

void EmbmsManagerImpl::handleRadioSettled()
{
    OZU_ERROR(_logger, "Calling enable now!!");
    enableWithRetries();
}

void EmbmsManagerImpl::scheduleEnableTimer()
{
    if (armsNoTimerWhenShut("enable timer"))
        return;
    if (startTimer(_enableTimer, enable_retry_period, &EmbmsManagerImpl::handleEnableTimer))
        OZU_DEBUG(_logger, "Scheduled embms enable timer for: ", enable_retry_period.count(),
                  " seconds with timer_id: ", _enableTimer.id);
    else
        OZU_ERROR(_logger, "timer with timer_id: ", _enableTimer.id, " failed for schedule embms enable timer");
}

void EmbmsManagerImpl::stopEnableTimer()
{
    if (stopTimer(_enableTimer))
        OZU_DEBUG(_logger, "Stopped embms enable timer");
}

void EmbmsManagerImpl::scheduleStopTimer()
{
    // The parameter is in seconds, despite its name.
    const std::uint64_t seconds = std::min(_paramsManager->getEMBMSStopTimerPeriodicityInMinutes(), longest_stop_timer);
    if (armsNoTimerWhenShut("stop timer"))
        return;
    if (seconds == 0)
        OZU_DEBUG(_logger, "Not scheduling stop embms timer as the timer value is 0");
    else if (startTimer(_stopTimer, std::chrono::seconds(seconds), &EmbmsManagerImpl::handleStopTimer))
        OZU_DEBUG(_logger, "Scheduled stop embms timer for: ", seconds, " seconds with timer_id: ", _stopTimer.id);
    else
        OZU_ERROR(_logger, "timer with timer_id: ", _stopTimer.id, " failed for stop embms enable timer");
}

void EmbmsManagerImpl::stopStopTimer()
{
    if (stopTimer(_stopTimer))
        OZU_DEBUG(_logger, "Stopped stop embms timer");
}

void EmbmsManagerImpl::restartStopTimer()
{
    stopStopTimer();
    scheduleStopTimer();
}

} // namespace ozu
