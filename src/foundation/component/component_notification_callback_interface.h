#pragma once

#include "foundation/component/pryl_common_interface.h"

#include <cstdint>

namespace ozu {

/// How a component reports to the manager. Called on the component's own thread; never waits for the manager.
class ComponentNotificationCallbackInterface
{
public:
    virtual ~ComponentNotificationCallbackInterface() = default;

    virtual void componentStateNotification(std::uint32_t componentId, ComponentState state) = 0;
    virtual void warningNotification(std::uint32_t componentId, std::uint32_t warning) = 0;

    /// The component has begun work that keeps the middleware active.
    virtual void activeNotification(std::uint32_t componentId) = 0;

    /// That work has ended.
    virtual void idleNotification(std::uint32_t componentId) = 0;
};

} // namespace ozu
