#include "foundation/component/state_notification_wait_timer.h"

#include "foundation/common/csw/logging/logger.h"

namespace ozu {

void stateNotificationWaitTimer::startTimer(std::uint64_t seconds)
{
    csw::base::timer_id id = 0;
    _timer.schedule(this, id, seconds, 0);
}

void stateNotificationWaitTimer::stopTimer()
{
    _timer.unscheduleAllPendingTimers();
}

void stateNotificationWaitTimer::handle_timer_event(csw::base::timer_id)
{
    if (!_ozu_manager)
        return;
    OZU_ERROR(csw::logging::get_logger(log_tag::ozu_mgr), "handle_timer_event() invoked - setting state to FAILED");
    _ozu_manager->setFailedReason(timed_out_reason);
    _ozu_manager->setCurrentState(manager_failed_state);
}

} // namespace ozu
