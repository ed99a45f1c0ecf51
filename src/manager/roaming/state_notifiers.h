#pragma once

#include "control/service_manager/interface/service_manager_listener_interface.h"
#include "foundation/common/csw/observer.h"

#include <atomic>

// The notifiers remember a state and tell their monitors of each change, on the thread that brought it. Any thread may
// call. A notifier holds its lock from the test for a change until every monitor has been told, so monitors hear the
// changes in their order.

namespace ozu {

class ozu_manager_roamingstate_notificationHandler
{
public:
    void handleRoamingStateNotification(roaming_state state);

    /// The monitor stays for good, and hears nothing until the next change.
    void registerMonitor(csw::base::shared_ptr<csw::patterns::Observer<roaming_state>> monitor);

    roaming_state getRoamingState() const { return _state; }

private:
    csw::base::mutex _mutex;
    std::atomic<roaming_state> _state{UNKNOWN_NETWORK_STATE};
    csw::patterns::Subject<roaming_state> _monitors;
};

class ozu_manager_broadcastcoverage_state_notificationHandler
{
public:
    void handleBroadCastCoverageStateNotification(bc_coverage_state_enum state);

    /// The monitor stays for good, and hears nothing until the next change.
    void registerMonitor(csw::base::shared_ptr<csw::patterns::Observer<bc_coverage_state_enum>> monitor);

    bc_coverage_state_enum getBroadCastCoverageState() const { return _state; }

private:
    bool isThereChangeInBroadCastCoverageState(bc_coverage_state_enum state) const;

    csw::base::mutex _mutex;
    std::atomic<bc_coverage_state_enum> _state{UNKNOWN_COVERAGE};
    csw::patterns::Subject<bc_coverage_state_enum> _monitors;
};

/// The manager's ear at the service manager: it hands coverage and roaming to the notifiers. Set both before it is
/// registered; a notice without its notifier is dropped.
class ozu_manager_servicemanagerlistener : public ServiceManagerListenerInterface
{
public:
    void setBroadCastCoverageStateNotificationHandler(
        csw::base::shared_ptr<ozu_manager_broadcastcoverage_state_notificationHandler> notifier);
    void
    setRoamingStateNotificationHandler(csw::base::shared_ptr<ozu_manager_roamingstate_notificationHandler> notifier);

    void broadcastCoverageNotification(bc_coverage_state_enum state) override;
    void roamingNotification(roaming_state state) override;

private:
    csw::base::shared_ptr<ozu_manager_broadcastcoverage_state_notificationHandler>
        theBroadCastCoverageStateNotificationHandler;
    csw::base::shared_ptr<ozu_manager_roamingstate_notificationHandler> theRoamingStateNotificationHandler;
};

} // namespace ozu
