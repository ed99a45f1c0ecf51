#pragma once

#include "foundation/common/csw/timer.h"
#include "foundation/component/component_report_handler.h"

namespace ozu {

/// The manager's watchdog for a step of its start-up: when the wait runs out, the whole middleware fails.
/// Any thread may start and stop it. Its destructor waits for an expiry under way, so must hold no lock of the manager.
class stateNotificationWaitTimer final : public csw::base::timer_callback
{
public:
    /// The manager's failed reason after an expiry.
    static constexpr std::uint32_t timed_out_reason = 10000;

    /// The manager's state FAILED.
    static constexpr std::uint32_t manager_failed_state = 9;

    /// `manager` is not owned. With null, an expiry does nothing.
    explicit stateNotificationWaitTimer(component_report_handler* manager) : _ozu_manager(manager) {}

    /// Stop a running wait first.
    void startTimer(std::uint64_t seconds);
    void stopTimer();

    void handle_timer_event(csw::base::timer_id id) override;

private:
    component_report_handler* const _ozu_manager;
    csw::base::timer _timer;
};

} // namespace ozu
