/*
 * Holds the manager's state machine, its failure reason and the timer that limits each start-up
 * wait, plus access to the event loops. A change of state passes through `setCurrentState`, which
 * ends the current wait, has `isStateChangeValid` judge the change, stores it and reports it to
 * the sink. `scheduleNotificationTimer` records a deadline that `handleStartUpTimeout` later
 * checks, so that a stale expiry fails nothing. These methods nest while holding `_stateLock`, so
 * that mutex must stay re-entrant.
 */
#include "manager/ozu_manager.h"

#include "control/modem_link/interface/coordinated_time_service.h"
#include "control/ozu_params/interface/ozu_manager_log_events.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/string_constants.h"
#include "foundation/component/state_notification_wait_timer.h"
#include "foundation/vkosal/clock.h"
#include "manager/lifecycle/ozu_statechange_timeout_timer_calculator.h"
#include "manager/mountpoint_notification_handler.h"

namespace ozu {
namespace {

using csw::base::scope_lock;

// The wait timer hands over its reason and state as plain numbers. If its failed state differed
// from FAILED, an expiry would miss the branch that leads to `handleStartUpTimeout` and its
// deadline check.
static_assert(stateNotificationWaitTimer::timed_out_reason == failed_reason::start_up_timed_out);
static_assert(OzuStateEnum{stateNotificationWaitTimer::manager_failed_state} == OzuStateEnum::FAILED);

const char* state_name(OzuStateEnum state)
{
    // Indexed by the enum's value without a range check, so the order must follow `OzuStateEnum`
    // and a new state needs its name here.
    static constexpr const char* names[] = {"BEGIN",   "CONSTRUCTED",  "INITIALIZING", "INITIALIZED", "STARTING",
                                            "STARTED", "SHUTTINGDOWN", "SHUTDOWN",     "DESTRUCTED",  "FAILED"};
    return names[static_cast<std::size_t>(state)];
}

} // namespace

ozu_manager::ozu_manager(ozu_manager_Notification_interface* sink, const std::string& dumpDirectory)
    : _ozu_manager_Notification_interface_ptr(sink),
      _crashHandler(dumpDirectory),
      _mountPointHandler(std::make_shared<ozu_manager_mountpoint_notificationHandler>())
{
    OZU_DEBUG(_logger, "ozu_manager constructor is called");
    csw::base::reliable_data_storage::get_instance().set_versions(persisted::minor_version, persisted::major_version);
}

ozu_manager::~ozu_manager()
{
    OZU_DEBUG(_logger, "ozu_manager destructor is called");
    destruct();
}

void ozu_manager::setCurrentState(OzuStateEnum state)
{
    OZU_DEBUG(_logger, "setCurrentState() called");
    const scope_lock lock(_stateLock);
    // The wait ends even if the change is then refused. A caller that wants another wait must
    // schedule it after this call.
    stopNotificationTimer();
    if (!isStateChangeValid(state)) {
        OZU_ERROR(_logger, "setCurrentState() state change is not valid");
        return;
    }

    // Stored before the sink is looked at, so a manager without a sink still changes state.
    const OzuStateEnum former = _state.exchange(state);
    if (!_ozu_manager_Notification_interface_ptr) {
        OZU_ERROR(_logger, "setCurrentState() _ozu_manager_Notification_interface_ptr is NILL");
        return;
    }
    OZU_INFO(_logger, "ozu_manager state is modified from ", state_name(former), " to ", state_name(state));
    // Called with the state lock held: no other change can slip in before the report, but the sink
    // must not wait for a thread that needs this lock.
    _ozu_manager_Notification_interface_ptr->stateChangeNotification(state);
}

bool ozu_manager::isStateChangeValid(OzuStateEnum state) const
{
    OZU_DEBUG(_logger, "isStateChangeValid() called");
    // Read once so that all the tests below judge the same value. Both callers in this file hold
    // the state lock, which keeps the answer true until they act on it.
    const OzuStateEnum current = _state;
    if (current == state) {
        OZU_ERROR(_logger, "isStateChangeValid() current state is same as new state , hence returning false");
        return false;
    }

    // A late report must not revive a middleware that has failed or is being shut down.
    if (current == OzuStateEnum::SHUTDOWN)
        return false;
    // Once shut-down has begun, even FAILED is refused.
    if (current == OzuStateEnum::FAILED || _shutdownBegun)
        return state == OzuStateEnum::SHUTDOWN;

    if (state == OzuStateEnum::STARTING) {
        if (current != OzuStateEnum::INITIALIZED)
            return false;
        OZU_ERROR(_logger, "isStateChangeValid() current state is INITIALIZED and new state is STARTING");
    }
    if (state == OzuStateEnum::STARTED) {
        if (current != OzuStateEnum::INITIALIZED && current != OzuStateEnum::STARTING)
            return false;
        OZU_ERROR(_logger, "isStateChangeValid() current state is INITIALIZED or STARTING and new state is STARTED");
    }
    // Other targets need no particular predecessor: BEGIN to INITIALIZED passes, and so does
    // STARTED to FAILED.
    return true;
}

void ozu_manager::setFailedStateReason(std::uint32_t reason)
{
    const scope_lock lock(_stateLock);
    if (_state == OzuStateEnum::FAILED) {
        OZU_ERROR(_logger, "setFailedStateReason() already FAILED with ", _failedStateReason.load(), ": the reason ",
                  reason, " is not taken");
        return;
    }
    // Until the state is FAILED a later reason replaces an earlier one. Callers set it before
    // changing the state, so the sink can already read it when FAILED is reported.
    _failedStateReason = reason;
}

void ozu_manager::enterFailedState()
{
    logManagerStateEvent(OzuStateEnum::FAILED);
    setCurrentState(OzuStateEnum::FAILED);
}

void ozu_manager::failWithReason(std::uint32_t reason)
{
    const scope_lock lock(_stateLock);
    // Checked first because the two calls below would otherwise record a reason and log a failure
    // event even during a shut-down, where the change itself is refused.
    if (!isStateChangeValid(OzuStateEnum::FAILED)) {
        OZU_ERROR(_logger, "failWithReason() the reason ", reason, " comes too late: nothing to do");
        return;
    }
    setFailedStateReason(reason);
    enterFailedState();
}

void ozu_manager::handleStartUpTimeout(std::uint32_t reason)
{
    csw::base::time_spec now;
    // Read before taking the lock, so that time spent waiting for it does not count. An expiry at
    // 100 that is held up while another thread sets a deadline of 130 still compares 100 with 130
    // and is ignored.
    vkosal_time_get_monotonic(&now);
    const scope_lock lock(_stateLock);
    // The expiry may have been on its way while the step that it waited for completed, and the next wait began.
    if (!_waitDue || now < *_waitDue || (_state != OzuStateEnum::BEGIN && _state != OzuStateEnum::STARTING) ||
        _shutdownBegun) {
        OZU_INFO(_logger, "handleStartUpTimeout() no wait has run out in state ", state_name(_state),
                 ": nothing to do");
        return;
    }
    setFailedStateReason(reason);
    // This also clears `_waitDue`, so the timer's second call, which brings the state, returns at
    // the check above.
    setCurrentState(OzuStateEnum::FAILED);
}

void ozu_manager::logManagerStateEvent(OzuStateEnum state)
{
    const auto time_service = getCoordinatedTimeService();
    // Without a time service the event is still logged, with a default time.
    const csw::base::time_spec now = time_service ? time_service->getCurrentTime() : csw::base::time_spec{};
    if (state == OzuStateEnum::FAILED)
        csw::logging::log_event(OZUCommonShutdown(now, OZUCommonShutdown::STATUS_FAILED));
    else if (state == OzuStateEnum::SHUTDOWN)
        csw::logging::log_event(OZUCommonShutdown(now, OZUCommonShutdown::STATUS_SHUTDOWN));
    else if (state == OzuStateEnum::STARTED)
        csw::logging::log_event(OZUCommonSuccessfulInitialization(now, now));
}

void ozu_manager::scheduleNotificationTimer(ozu_statechange_phase phase)
{
    if (!_stateNotificationWaitTimerPtr) {
        OZU_ERROR(_logger, "scheduleNotificationTimer() the _stateNotificationWaitTimerPtr is nil");
        return;
    }
    const std::uint32_t seconds = getStateChangeNotificationTimerValueSeconds(phase);
    const scope_lock lock(_stateLock);
    stopNotificationTimer();
    csw::base::time_spec now;
    vkosal_time_get_monotonic(&now);
    // The clock is read before the timer starts, so a full wait ends no earlier than the deadline:
    // 100 plus 115 seconds gives 215.
    _waitDue = now + csw::base::time_spec{seconds, 0};
    _stateNotificationWaitTimerPtr->startTimer(seconds);
}

void ozu_manager::stopNotificationTimer()
{
    const scope_lock lock(_stateLock);
    // Stopping the timer may come too late for an expiry already on its way; the empty deadline
    // makes `handleStartUpTimeout` ignore it.
    _waitDue.reset();
    if (_stateNotificationWaitTimerPtr)
        _stateNotificationWaitTimerPtr->stopTimer();
    else
        OZU_ERROR(_logger, "stopNotificationTimer() the _stateNotificationWaitTimerPtr is nil");
}

std::uint32_t ozu_manager::getStateChangeNotificationTimerValueSeconds(ozu_statechange_phase phase) const
{
    // A new calculator for each wait picks up the parameters as they are now.
    const std::uint32_t seconds = getStateChangeTimeOutimerCalulator(phase)->getStateChangeTimeOutimerValueSeconds();
    OZU_DEBUG(_logger, "getStateChangeNotificationTimerValueSeconds() value is  ", seconds);
    return seconds;
}

void ozu_manager::handleWarningNotification(std::uint32_t warning)
{
    OZU_ERROR(_logger, "handleWarningNotification() received");
    if (_ozu_manager_Notification_interface_ptr)
        _ozu_manager_Notification_interface_ptr->warningNotification(warning);
}

bool ozu_manager::getIOService(std::uint32_t index, ptr<csw::base::io_service>& loop) const
{
    // Assigned before the range is judged, so a bad index empties `loop` instead of leaving the
    // caller's old pointer in it.
    loop = loopAt(index);
    return index < _ioServiceVec.size();
}

csw::base::shared_ptr<csw::base::io_service> ozu_manager::loopAt(std::uint32_t index) const
{
    return index < _ioServiceVec.size() ? _ioServiceVec[index] : nullptr;
}

bool ozu_manager::postToOwnLoop(std::function<void()> work)
{
    // The local pointer keeps the loop alive while posting. True means that the work was queued,
    // not that it has run.
    const auto loop = loopAt(OZU_MANAGER_IOS);
    if (loop)
        loop->post(csw::base::make_runnable(service_event_name, std::move(work)));
    return loop != nullptr;
}

} // namespace ozu
