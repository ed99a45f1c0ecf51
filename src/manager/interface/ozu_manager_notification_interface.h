#pragma once

#include "manager/interface/ozu_state.h"

#include <cstdint>
#include <string>

namespace ozu {

/// What the manager tells the application that runs it. Calls come from the manager's loop, from the timer manager's,
/// and from inside `initialize` and `shutdown`. None may wait for another thread of the middleware.
class ozu_manager_Notification_interface
{
public:
    virtual ~ozu_manager_Notification_interface() = default;

    /// Runs with the manager's state lock held, which is recursive. Answer INITIALIZED by installing the
    /// application's services and calling `startup`. STARTING is not reported.
    virtual void stateChangeNotification(OzuStateEnum state) = 0;

    virtual void warningNotification(std::uint32_t code) = 0;

    /// A component has work to do.
    virtual void activeNotification() = 0;

    /// The middleware may sleep until `nextWakeupTime`, in milliseconds of coordinated time; 0 when nothing is planned.
    virtual void idleNotification(std::uint64_t nextWakeupTime, bool wakeupInForeground) = 0;

    virtual void switchToForeground(bool forFileEvent) = 0;

    /// A JSON message for a client application that has no socket. Comes on the sender's thread.
    virtual void messageToApplication(const std::string& json) = 0;
};

} // namespace ozu
