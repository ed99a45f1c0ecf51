/*
 * Filters the service manager's coverage and roaming notices so that monitors hear of changes and
 * not of repeats. A notice enters through the listener at the end of the file, which hands it to
 * the notifier set for its kind. The notifier compares it with the state it keeps, and a different
 * value is stored first and then sent to the monitors. The two notifiers work alike, each with its
 * own lock, state and monitors.
 */
#include "manager/roaming/state_notifiers.h"

#include "foundation/common/csw/logging/logger.h"

namespace ozu {
namespace {

csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_mgr);

} // namespace

void ozu_manager_roamingstate_notificationHandler::handleRoamingStateNotification(roaming_state state)
{
    OZU_DEBUG(logger, "handleRoamingStateNotification() Invoked with state ", state);
    // Held across test, store and notification. Released earlier, two threads could store their
    // states in one order and tell the monitors in the other, leaving a monitor with an outdated
    // state. A monitor's own lock is therefore taken after this one, so code holding such a lock
    // must not call in here.
    const csw::base::scope_lock lock(_mutex);
    if (isThereChangeInRoamingState(state)) {
        // The store must come first: the notification sends `_state`, not the argument, and would
        // otherwise repeat the previous state.
        setRoamingState(state);
        notifyRoamingStateToAllObservers();
    } else {
        OZU_DEBUG(logger, "handleRoamingStateNotification() - No Change in Roaming State  ");
    }
    OZU_DEBUG(logger, "handleRoamingStateNotification() - leaving ");
}

bool ozu_manager_roamingstate_notificationHandler::isThereChangeInRoamingState(roaming_state state) const
{
    // `_state` starts as UNKNOWN_NETWORK_STATE, so a first notice with that value is no change and
    // reaches no monitor.
    if (state == _state)
        return false;
    OZU_DEBUG(logger, "isThereChangeInRoamingState() - There is a Change in Roaming State  ");
    return true;
}

void ozu_manager_roamingstate_notificationHandler::setRoamingState(roaming_state state)
{
    // The handling already holds `_mutex` on this thread, so the mutex must be one that its owner
    // can take again.
    const csw::base::scope_lock lock(_mutex);
    OZU_DEBUG(logger, "setRoamingState() - Invoked with value  ", state);
    _state = state;
}

void ozu_manager_roamingstate_notificationHandler::notifyRoamingStateToAllObservers()
{
    OZU_DEBUG(logger, "notifyRoamingStateToAllObservers() - Invoked");
    _monitors.notify(_state.load());
}

void ozu_manager_roamingstate_notificationHandler::registerMonitor(
    csw::base::shared_ptr<csw::patterns::Observer<roaming_state>> monitor)
{
    OZU_DEBUG(logger, "registerMonitor() - Invoked");
    // The current state is not sent here; a caller that needs it reads `getRoamingState`.
    _monitors.attach(std::move(monitor));
}

void ozu_manager_broadcastcoverage_state_notificationHandler::handleBroadCastCoverageStateNotification(
    bc_coverage_state_enum state)
{
    OZU_DEBUG(logger, "handleBroadCastCoverageStateNotification() Invoked with state ", state);
    const csw::base::scope_lock lock(_mutex);
    // If a new state is reported twice and then a different one, monitors are told twice: the
    // repeat equals `_state` and ends in the else branch.
    if (isThereChangeInBroadCastCoverageState(state)) {
        setBroadCastCoverageState(state);
        notifyBroadCastCoverageStateToAllObservers();
    } else {
        OZU_DEBUG(logger, "handleBroadCastCoverageStateNotification() - No Change in Coverage State  ");
    }
    OZU_DEBUG(logger, "handleBroadCastCoverageStateNotification() leaving ");
}

bool ozu_manager_broadcastcoverage_state_notificationHandler::isThereChangeInBroadCastCoverageState(
    bc_coverage_state_enum state) const
{
    OZU_DEBUG(logger, "isThereChangeInBroadCastCoverageState() Invoked with state ", state);
    const bool changed = state != _state;
    if (changed) {
        OZU_DEBUG(logger, "isThereChangeInBroadCastCoverageState() - There is a Change in Coverage State  ");
    }
    OZU_DEBUG(logger, "isThereChangeInBroadCastCoverageState() leaving ");
    return changed;
}

void ozu_manager_broadcastcoverage_state_notificationHandler::setBroadCastCoverageState(bc_coverage_state_enum state)
{
    const csw::base::scope_lock lock(_mutex);
    OZU_DEBUG(logger, "setBroadCastCoverageState() - Invoked with value  ", state);
    _state = state;
}

void ozu_manager_broadcastcoverage_state_notificationHandler::notifyBroadCastCoverageStateToAllObservers()
{
    OZU_DEBUG(logger, "notifyBroadCastCoverageStateToAllObservers() - Invoked");
    // The lock held by the handling keeps another notice from storing between
    // `setBroadCastCoverageState` and this load, so the value sent is the one just found to
    // differ.
    _monitors.notify(_state.load());
}

void ozu_manager_broadcastcoverage_state_notificationHandler::registerMonitor(
    csw::base::shared_ptr<csw::patterns::Observer<bc_coverage_state_enum>> monitor)
{
    OZU_DEBUG(logger, "registerMonitor() - Invoked");
    _monitors.attach(std::move(monitor));
}

void ozu_manager_servicemanagerlistener::setBroadCastCoverageStateNotificationHandler(
    csw::base::shared_ptr<ozu_manager_broadcastcoverage_state_notificationHandler_interface> notifier)
{
    // Replaced without a lock, while `broadcastCoverageNotification` reads the same pointer; hence
    // it has to be set before notices can arrive.
    theBroadCastCoverageStateNotificationHandler = std::move(notifier);
}

void ozu_manager_servicemanagerlistener::setRoamingStateNotificationHandler(
    csw::base::shared_ptr<ozu_manager_roamingstate_notificationHandler_interface> notifier)
{
    theRoamingStateNotificationHandler = std::move(notifier);
}

void ozu_manager_servicemanagerlistener::broadcastCoverageNotification(bc_coverage_state_enum state)
{
    OZU_DEBUG(logger, "broadcastCoverageNotification() Invoked with state ", state);
    // A notice dropped here is not kept for later: a notifier set afterwards learns the state from
    // the next notice.
    if (!theBroadCastCoverageStateNotificationHandler) {
        OZU_ERROR(
            logger,
            "[NIL_POINTER] broadcastCoverageNotification() - theBroadCastCoverageStateNotificationHandler is nil  ");
        return;
    }
    theBroadCastCoverageStateNotificationHandler->handleBroadCastCoverageStateNotification(state);
}

void ozu_manager_servicemanagerlistener::roamingNotification(roaming_state state)
{
    OZU_DEBUG(logger, "roamingNotification() Invoked with state ", state);
    if (!theRoamingStateNotificationHandler) {
        OZU_ERROR(logger, "[NIL_POINTER] roamingNotification() - theRoamingStateNotificationHandler is nil  ");
        return;
    }
    theRoamingStateNotificationHandler->handleRoamingStateNotification(state);
}

} // namespace ozu
