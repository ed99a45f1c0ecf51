// Activating and deactivating bearers, and the modem's answers.

#include "control/modem_link/embms_manager_impl.h"
#include "foundation/vkosal/thread.h"

#include <cstring>

namespace ozu {
namespace {

// Sent with every activation request to the modem, first attempts and retries alike.
constexpr std::int32_t activation_priority = 5;
// Reported to the holder of a group call when a request is held back for lack of coverage. It has
// the form of a modem response code, although the modem was not asked.
constexpr std::int32_t out_of_coverage_failure = 6;
// The wait that deactivateAtModem makes after each request it sends.
constexpr auto pause_after_deactivation = csw::base::time_spec::from(std::chrono::microseconds(150));

// Zero is not the sole success: an answer of 100, for example, goes to confirmActivation, which
// hands the code on to the holder unchanged.
bool isActivationSuccess(std::int32_t code)
{
    return code == 0 || code == 2 || code == 100 || code == 101;
}

/// These failures are retried at the pace of the service type, all others at that of a bearer out of service.
bool isPassingFailure(std::int32_t code)
{
    return code == 1 || code == 3 || code == 5 || code == 8;
}

// One record for each destination, in the same order; no destinations give an empty list. `length`
// says how many bytes of the address field count, as the field has to hold either kind.
std::vector<SessionAddress> buildSessionAddressList(const csw::logging::logger_iface* logger,
                                                    const std::vector<ipaddressport>& destinations)
{
    std::vector<SessionAddress> records;
    for (const ipaddressport& destination : destinations) {
        const ipaddress& address = destination.get_ipaddress();
        // The reference is good until the next emplace_back, which may move the records, so it
        // must not outlive this pass of the loop.
        SessionAddress& record = records.emplace_back();
        record.port = destination.get_port();
        if (address.get_type() == ipaddress::IPV6) {
            OZU_DEBUG(logger, "Ip in V6 format");
            record.kind = 6;
            record.address = address.get_ipv6();
            record.length = record.address.size();
        } else {
            const std::uint32_t value = address.get_ipv4();
            OZU_DEBUG(logger, "Ip in Unsigned int format: ", value);
            record.kind = 4;
            // Copies the four bytes as they lie in memory, with no change of byte order. The rest
            // of the field is not part of the address, which is why `length` is 4 here.
            std::memcpy(record.address.data(), &value, sizeof value);
            record.length = sizeof value;
        }
    }
    return records;
}

} // namespace

// True means that the bearer is recorded and `embmsHandle` is set, not that it is up. The outcome
// comes later, through handleActivateTMGIResponse or the time-out. On false the handle is left
// untouched.
bool EmbmsManagerImpl::activateTmgi(std::uint32_t serviceId, std::uint64_t tmgi,
                                    EmbmsManagerCallbackInterface* callback, std::uint32_t& embmsHandle,
                                    std::uint32_t serviceType, const SaiList& sais, const FrequencyList& frequencies,
                                    const std::vector<ipaddressport>& sessionAddresses)
{
    OZU_INFO(_logger, "activate tmgi received for tmgi: ", tmgi, " service id: ", serviceId);
    if (!modem()) {
        OZU_ERROR(_logger, "activation error embms is not initialized!");
        return false;
    }

    // A set of parameters apart from the record, so that performTmgiActivation can work on it
    // after the lock is released, when the record may change or go.
    TmgiActivation activation{tmgi, serviceId, sais, frequencies, sessionAddresses};
    state_lock lock(_stateMutex);
    // The disabled service would never be asked: a record would wait for good, and hold the handle's callback.
    if (_shut) {
        OZU_ERROR(_logger, "activation refused as embms_manager is shut down");
        return false;
    }
    adjustModeForActivation(serviceId, tmgi);
    TmgiInfo* const info = recordActivation(activation, serviceType, callback);
    if (!info)
        return false;
    // For an update of a group call this is the handle given out the first time.
    embmsHandle = info->_embmsHandle;

    // Without coverage no request is sent and no time-out is started; the record stays in INITIAL.
    // The call still succeeds, and a group call's holder also hears of a failure.
    if (is_out_of_coverage(_broadcastCoverageState)) {
        OZU_DEBUG(_logger, "INITIAL tmgi: ", tmgi);
        setTmgiState(*info, TmgiInfo::INITIAL);
        // Read before the unlock, since another thread may remove the record after it. It is the
        // recorded callback, which for an updated group call is the first one and not the argument
        // of this call.
        Listener* const holder = info->_callback;
        lock.unlock();
        if (holder && serviceType == tmgi_service_type::group_call)
            holder->activation_failure(tmgi, out_of_coverage_failure);
        return true;
    }

    // The state must be ACTIVATING before the request goes out: a quick answer is dropped by
    // handleActivateTMGIResponse if it finds the record in INITIAL.
    awaitActivationAnswer(*info);
    lock.unlock();
    performTmgiActivation(std::move(activation));
    return true;
}

/// Makes the record, or updates that of a group call. Null when the TMGI has a record of another kind.
TmgiInfo* EmbmsManagerImpl::recordActivation(const TmgiActivation& activation, std::uint32_t serviceType,
                                             Listener* callback)
{
    const std::uint64_t tmgi = activation._tmgi;
    // Either inserts an empty record or finds the present one without altering it, so `is_new`
    // decides between filling it in and updating it.
    const auto [entry, is_new] = _tmgiInfoMap.try_emplace(tmgi);
    TmgiInfo& info = entry->second;
    if (is_new) {
        // Assigns just the base part of the record; the handle, service type and callback are set
        // one by one below.
        static_cast<TmgiActivation&>(info) = activation;
        info._embmsHandle = _nextEmbmsHandle++;
        _tmgiOfHandle.emplace(info._embmsHandle, tmgi);
        info._serviceType = serviceType;
        info._callback = callback;
        // This map is what handleDeactivateTMGIResponse consults, because the record itself is
        // taken away before the modem answers.
        _tmgiServiceIdMap.emplace(tmgi, activation._serviceId);
        OZU_DEBUG(_logger, "ACTIVATING tmgi ", tmgi, "  embms handle ", info._embmsHandle);
        return &info;
    }
    // The test is on the recorded type, not on the one now asked for. A group call request for a
    // TMGI that is held by another kind of service is refused as well.
    if (info._serviceType != tmgi_service_type::group_call) {
        OZU_ERROR(_logger, "multiple cbs for same tmgi not yet supported!");
        return nullptr;
    }
    OZU_DEBUG(_logger, "activateTmgi is to update TMGI activation parameters at Modem");
    // The handle, callback and service type stay as first recorded, so the handle that the holder
    // has remains valid.
    info._serviceId = activation._serviceId;
    info._saiList = activation._saiList;
    info._freqList = activation._freqList;
    OZU_DEBUG(_logger, "ACTIVATING tmgi: ", tmgi,
              " to update Group call parameters - embms handle: ", info._embmsHandle);
    return &info;
}

void EmbmsManagerImpl::adjustModeForActivation(std::uint32_t serviceId, std::uint64_t tmgi)
{
    // Has to come first, as the tests below read both values. When the SDCH itself is activated,
    // `_sdchTmgi` then equals `tmgi` and the mode stays on demand.
    if (serviceId == sdch_service_id) {
        OZU_ERROR(_logger, "SDCH being activated");
        _sdchNotActivated = false;
        _sdchTmgi = tmgi;
    }
    if (_embmsMode == ON_DEMAND_MODE) {
        wakeOnDemand();
        // Holds when the SDCH is up and the bearer now asked for is a different one.
        if (!_sdchNotActivated && _sdchTmgi != tmgi)
            enterInteractiveModeForSdch();
    } else if (_sdchNotActivated) {
        OZU_DEBUG(_logger, "activateTmgi in interactive mode, stop the stop timer if it is pending");
        stopStopTimer();
    }
}

void EmbmsManagerImpl::awaitActivationAnswer(TmgiInfo& info)
{
    // Needs the lock held by the caller. State and timer are set together, so that a record
    // waiting for an answer has a time-out that ends the wait.
    setTmgiState(info, TmgiInfo::ACTIVATING);
    announceAndSchedule(info, _paramsManager->getTMGIActivationTimeout());
}

/// If nothing is sent, or the modem refuses, the activation time-out brings the next attempt.
void EmbmsManagerImpl::performTmgiActivation(TmgiActivation activation)
{
    // Looked up again, together with the state, because the caller released the lock and either
    // may have changed since.
    const auto service = modem();
    state_lock lock(_stateMutex);
    if (!service || _embmsState != EMBMS_ENABLED) {
        OZU_ERROR(_logger, "EMBMS state is not enabled. Not sending activate TMGI request. Will try again when the "
                           "retry timer expires and if embms is enabled by then");
        return;
    }
    // The call to the modem is made without the lock, since the handler of an answer needs the
    // same one.
    lock.unlock();

    SaiList& sais = activation._saiList;
    OZU_DEBUG(_logger, "embms_manager_impl::performTmgiActivation  SAIList.size(): ", sais.size());
    const std::uint32_t most = _paramsManager->getNumOfMaxSaiForTmgiActivation();
    // Keeps the first entries: with a limit of 32, a list of 40 loses its last 8. The record still
    // has the full list, so each retry cuts it afresh.
    if (sais.size() > most) {
        OZU_ERROR(_logger, "SAI List receievd with size: ", sais.size(),
                  "  Truncating SAI List to Max allowed SAI : ", most);
        sais.resize(most);
    }

    // Taken once and passed to logIfRefused too, which ties a refusal to its request by the same
    // time. The event is built after the cut, so it shows the list that the modem gets.
    const auto when = now();
    log_event(ActivateTMGILogEvent(when, activation._tmgi, sais, activation._freqList, activation._serviceId));
    const auto addresses = buildSessionAddressList(_logger, activation._sessionAddressList);
    logIfRefused(when, embms_request_type::activate,
                 service->activateTmgi(activation._tmgi, activation_priority, sais, activation._freqList, addresses));

    // A deactivation on another thread may have reached the modem first; the bearer would then stay up unrecorded.
    // A new record of the TMGI sends its own request, and its time-out mends the rest.
    lock.lock();
    if (findTmgi(activation._tmgi))
        return;
    // Released first because deactivateAtModem calls the modem and then sleeps.
    lock.unlock();
    OZU_ERROR(_logger, "TMGI: ", activation._tmgi, " was deactivated while its activation was being sent");
    deactivateAtModem(*service, activation);
}

// Asks again for a bearer that already has a record, with the recorded parameters and the same
// handle. It takes the lock itself, so a caller must not hold it.
void EmbmsManagerImpl::reactivateTmgi(std::uint64_t tmgi)
{
    OZU_ERROR(_logger, "embms_manager_impl::reactivateTmgi. TMGI = ", tmgi);
    state_lock lock(_stateMutex);
    TmgiInfo* const info = findTmgiOrLog(tmgi);
    if (!info)
        return;
    adjustModeForReactivation(tmgi);
    // Stricter than the test in activateTmgi: here anything other than IN_COVERAGE holds the
    // request back.
    if (_broadcastCoverageState != IN_COVERAGE) {
        OZU_DEBUG(_logger, "INITIAL tmgi: ", tmgi);
        setTmgiState(*info, TmgiInfo::INITIAL);
        return;
    }
    OZU_DEBUG(_logger, "ACTIVATING tmgi: ", tmgi);
    awaitActivationAnswer(*info);
    // Copies the request part of the record while the lock is held, as `info` may dangle after the
    // unlock.
    TmgiActivation activation = *info;
    lock.unlock();
    performTmgiActivation(std::move(activation));
}

// In interactive mode a pending stop timer is cancelled for any bearer but the SDCH, which by
// itself does not hold off the stop.
void EmbmsManagerImpl::adjustModeForReactivation(std::uint64_t tmgi)
{
    if (_embmsMode != INTERACTIVE_MODE)
        return;
    OZU_DEBUG(_logger, "In interactive mode");
    OZU_DEBUG(_logger, _sdchNotActivated ? "Not in SDCH activation mode" : "SDCH activation mode");
    if (tmgi != _sdchTmgi) {
        OZU_DEBUG(_logger, "SDCH not being reactivated. Stop the stop timer in case it is pending");
        stopStopTimer();
    } else if (_sdchNotActivated) {
        // Reached when the TMGI is the one last noted for the SDCH while the flag says it is not
        // activated. The flag can be reset without clearing `_sdchTmgi`, as
        // adjustModeForDeactivation does. The case is logged and changes nothing.
        OZU_ERROR(_logger, "SDCH being activated. TMGI mismatch. This should not happen!");
    } else {
        OZU_DEBUG(_logger, "SDCH being reactivated. Not resetting stop timer in case it is pending");
    }
}

// Brings a holder up to date: an active bearer is confirmed again, one awaiting an answer is left
// alone, and any other is requested anew.
void EmbmsManagerImpl::refreshTmgiActivation(std::uint64_t tmgi)
{
    state_lock lock(_stateMutex);
    const TmgiInfo* const info = findTmgiOrLog(tmgi);
    if (!info)
        return;
    // State and callback are copied so that the lock can go before reactivateTmgi, which takes it
    // again, and before the holder is called.
    const TmgiInfo::state state = info->_state;
    Listener* const holder = info->_callback;
    lock.unlock();

    if (state == TmgiInfo::ACTIVATING) {
        OZU_INFO(_logger, "Tmgi: ", tmgi, " is already activated or activating", " state: ", state);
    } else if (state != TmgiInfo::ACTIVATED) {
        reactivateTmgi(tmgi);
    } else if (holder) {
        // The confirmation call needs this argument; its value is not read afterwards, unlike in
        // confirmActivation.
        bool keep = true;
        holder->activation_confirmation(tmgi, true, EMBMS_SUCCESS, keep);
        OZU_DEBUG(_logger, "sent activation confirmation for tmgi: ", tmgi);
    }
}

void EmbmsManagerImpl::handleActivateTMGIResponse(std::int32_t responseCode, std::uint64_t tmgi)
{
    OZU_DEBUG(_logger, "received activateTMGIResponse: response code ", responseCode, " tmgi ", tmgi);
    if (!isStarted())
        return;

    state_lock lock(_stateMutex);
    // A second check under the lock, as a shutdown may have come between the first check and
    // taking the lock.
    if (isShutSinceStarted())
        return;
    TmgiInfo* const info = findTmgi(tmgi);
    // Logged before the answer is judged, so answers for an unknown TMGI, with service id 0, or in
    // the wrong state are on record too. STALLED is accepted below because an answer may arrive
    // after the record has stalled.
    log_event(ActivateDeactivateTMGIResponseLogEvent(now(), embms_request_type::activate, responseCode, tmgi,
                                                     info ? info->_serviceId : 0));
    if (!info)
        OZU_ERROR(_logger, "activation response received for unknown tmgi: ", tmgi);
    else if (info->_state != TmgiInfo::ACTIVATING && info->_state != TmgiInfo::STALLED)
        OZU_ERROR(_logger, "activation response received in wrong state!: ", info->_state);
    else if (isActivationSuccess(responseCode))
        confirmActivation(lock, *info, responseCode);
    else
        failActivation(lock, *info, responseCode);
}

/// Releases the lock to report.
void EmbmsManagerImpl::confirmActivation(state_lock& lock, TmgiInfo& info, std::int32_t responseCode)
{
    // Whatever is needed after the unlock is copied now, since `info` must not be touched from
    // then on.
    const std::uint64_t tmgi = info._tmgi;
    const std::uint32_t handle = info._embmsHandle;
    Listener* const holder = info._callback;
    // Ends the pending time-out or retry, which would otherwise act on a bearer that is up.
    info._timer.stop();
    setTmgiState(info, TmgiInfo::ACTIVATED);
    info._oosState = TmgiInfo::OOS_CLEARED;
    if (info._serviceType == tmgi_service_type::group_call && !_cduBlockedByGcse) {
        OZU_DEBUG(_logger, "Blocking Streaming CDU on successful activation of GCSE TMGI: ", tmgi);
        // Stays set until deactivateTmgi finds no other GCSE bearer.
        _cduBlockedByGcse = true;
    }
    lock.unlock();
    if (!holder)
        return;

    // Starts as true, so a holder that leaves it alone accepts the bearer. The end of the stall is
    // reported before the confirmation.
    bool keep = true;
    report(&Listener::stalledNotification, tmgi, false);
    holder->activation_confirmation(tmgi, true, responseCode, keep);
    OZU_DEBUG(_logger, "sent activation confirmation for tmgi: ", tmgi);
    if (keep)
        return;

    // The holder may have shut the link down before it declined: the bearer is then left to nobody.
    lock.lock();
    if (isShutSinceStarted())
        return;
    // Searched by handle and not by TMGI: while the lock was free the record may have been
    // replaced by a new one for the same TMGI, which has a new handle and must not be stalled
    // here.
    TmgiInfo* const declined = findHandle(handle);
    if (!declined)
        return;
    OZU_INFO(_logger, "activation failed for TMGI, start periodic retries: ", tmgi);
    setTmgiState(*declined, TmgiInfo::STALLED);
    // Zero means that no interval has been set; one already present is used again.
    if (declined->_retryTimerInSeconds == 0)
        declined->_retryTimerInSeconds =
            static_cast<std::uint32_t>(_paramsManager->getStreamingTMGIActivationRetryTimeOut());
    announceAndSchedule(*declined, declined->_retryTimerInSeconds, csw::logging::level::error);
    lock.unlock();
    report(&Listener::stalledNotification, tmgi, true);
}

/// Releases the lock to report.
void EmbmsManagerImpl::failActivation(state_lock& lock, TmgiInfo& info, std::int32_t responseCode)
{
    // Code 1 on a file delivery stalls the record, retries at the pace of the service and reports
    // the stall. The same code on another service type retries without that report, and code 4
    // reports it for every type.
    const bool passing = isPassingFailure(responseCode);
    bool newly_stalled = false;
    // A record that is stalled already keeps the retry timer that it has.
    if (info._state == TmgiInfo::ACTIVATING) {
        setTmgiState(info, TmgiInfo::STALLED);
        scheduleRetry(info, !passing);
        newly_stalled = !passing || info._serviceType == tmgi_service_type::file_delivery;
    }
    // Applies to a record that was stalled before as well, even though its timer is left as it is.
    if (passing)
        info._oosState = TmgiInfo::OOS_CLEARED;
    const std::uint64_t tmgi = info._tmgi;
    Listener* const holder = info._callback;
    lock.unlock();

    if (newly_stalled)
        report(&Listener::stalledNotification, tmgi, true);
    if (holder)
        holder->activation_failure(tmgi, responseCode);
}

// False does not mean that nothing happened: a bearer that was stalled or still activating is
// removed too, and false is returned because it was not up. An unknown handle, or no modem,
// changes nothing.
bool EmbmsManagerImpl::deactivateTmgi(std::uint32_t embmsHandle)
{
    OZU_INFO(_logger, "deactivate tmgi received for handle: ", embmsHandle);
    const auto service = modem();
    if (!service)
        return false;

    state_lock lock(_stateMutex);
    const TmgiInfo* const found = findHandle(embmsHandle);
    if (!found) {
        OZU_ERROR(_logger, "did not find handle: ", embmsHandle, " in tmgi info map");
        return false;
    }
    const std::uint64_t tmgi = found->_tmgi;
    // Removes the record before the modem is asked. From here `found` is invalid, a late
    // activation answer meets an unknown TMGI, and a performTmgiActivation under way on another
    // thread notices that the record is gone.
    const TmgiInfo info = takeTmgi(tmgi);
    const bool disabled = _embmsState == EMBMS_DISABLED;
    const bool was_active = !disabled && info._state == TmgiInfo::ACTIVATED;
    lock.unlock();

    if (was_active) {
        deactivateAtModem(*service, info);
    } else {
        OZU_ERROR(_logger, "tmgi is not ACTIVATED! ", tmgi);
        // A bearer that is not active may still have a request at the modem, so the modem is asked
        // to drop it unless the service is disabled.
        if (!disabled) {
            OZU_ERROR(_logger, "Trying to deactivate TMGI: ", tmgi);
            const std::int32_t result = service->deactivateTmgi(tmgi);
            OZU_ERROR(_logger, "return value for deactivate TMGI: ", result);
        }
    }

    lock.lock();
    // Runs after the removal, so the bearer just dropped no longer counts, though others added
    // while the lock was free do.
    if (!isAnyOtherGcseTmgiActive() && _cduBlockedByGcse) {
        _cduBlockedByGcse = false;
        OZU_ERROR(_logger, "No other GCSE TMGI active or being retried. Resume the Streaming Services Content "
                           "Description Updates");
    }
    adjustModeForDeactivation(tmgi);
    return was_active;
}

// Takes the base type, so it serves a removed record from deactivateTmgi as well as the bare
// request of performTmgiActivation. Both call it without the lock, which matters because it
// sleeps.
void EmbmsManagerImpl::deactivateAtModem(EmbmsServiceInterface& service, const TmgiActivation& bearer)
{
    OZU_ERROR(_logger, "Trying to deactivate TMGI: ", bearer._tmgi);
    const std::int32_t result = service.deactivateTmgi(bearer._tmgi);
    const auto when = now();
    log_event(DeactivateTMGILogEvent(when, bearer._tmgi, bearer._serviceId));
    logIfRefused(when, embms_request_type::deactivate, result);
    vkosal_thread_sleep(&pause_after_deactivation);
}

// Expects the record to be gone already, so a size of 1 means that one other bearer is left. If
// that one is the SDCH, the stop timer starts, as it alone does not keep the service up.
void EmbmsManagerImpl::adjustModeForDeactivation(std::uint64_t tmgi)
{
    if (_tmgiInfoMap.size() > 1) {
        OZU_DEBUG(_logger, "There are other TMGIs active or being retried. Not starting the stop timer");
    } else if (_tmgiInfoMap.size() == 1) {
        if (findTmgi(_sdchTmgi)) {
            OZU_DEBUG(_logger, "SDCH currently active or being retried. Start the stop timer");
            restartStopTimer();
        }
    } else if (_sdchNotActivated) {
        OZU_DEBUG(_logger, "Last TMGI deactivated. Reset the stop timer");
        restartStopTimer();
    } else if (_embmsMode == ON_DEMAND_MODE) {
        OZU_DEBUG(_logger, "Last TMGI deactivated was SA tmgi. Disable embms");
        // Reached when no bearer is left and the flag still marks the SDCH as activated; on
        // demand, the service is then switched off at once and not by the timer.
        disableEmbms();
    } else {
        OZU_DEBUG(_logger, "TMGI deactivated was SA tmgi. Not resetting the timer");
    }

    // Must stay last. If the flag were reset sooner, dropping the SDCH as the last bearer on
    // demand would start the stop timer and not disable the service.
    if (tmgi == _sdchTmgi) {
        _sdchNotActivated = true;
        OZU_DEBUG(_logger, "TMGI deactivated was SA tmgi.");
    }
}

void EmbmsManagerImpl::handleDeactivateTMGIResponse(std::int32_t responseCode, std::uint64_t tmgi)
{
    OZU_DEBUG(_logger, "received deactivateTMGIResponse: response code ", responseCode, " tmgi ", tmgi);
    if (!isStarted())
        return;

    const state_lock lock(_stateMutex);
    // Uses the service id map because deactivateTmgi has already taken the record. The answer is
    // just logged, with service id 0 if the TMGI is not in the map; no state depends on it.
    const auto entry = _tmgiServiceIdMap.find(tmgi);
    const bool known = entry != _tmgiServiceIdMap.end();
    if (!known)
        OZU_ERROR(_logger, "deactivation response received for unknown tmgi: ", tmgi);
    log_event(ActivateDeactivateTMGIResponseLogEvent(now(), embms_request_type::deactivate, responseCode, tmgi,
                                                     known ? entry->second : 0));
}

} // namespace ozu
