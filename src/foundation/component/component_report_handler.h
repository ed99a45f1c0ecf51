#pragma once

#include "foundation/component/pryl_common_interface.h"

#include <cstdint>

namespace ozu {

/// The manager as the components' reports and the start-up wait reach it.
class component_report_handler
{
public:
    virtual ~component_report_handler() = default;

    // Called on the manager's loop, in the order in which the reports were made.
    virtual void handleComponentStateNotification(std::uint32_t componentId, ComponentState state) = 0;
    virtual void handleWarningNotification(std::uint32_t warning) = 0;
    virtual void handleActiveNotification(std::uint32_t componentId) = 0;
    virtual void handleIdleNotification(std::uint32_t componentId) = 0;

    // Called on the timer manager's loop. `state` is the number of one of the manager's own states.
    virtual void setFailedReason(std::uint32_t reason) = 0;
    virtual void setCurrentState(std::uint32_t state) = 0;
};

} // namespace ozu
