#pragma once

#include "control/service_manager/interface/service_manager_listener_interface.h"
#include "foundation/common/csw/observer.h"

#include <atomic>

// The notifiers remember a state and tell their monitors of each change, on the thread that brought it. Any thread may
// call. A notifier holds its lock from the test for a change until every monitor has been told, so monitors hear the
// changes in their order.

namespace ozu {

/// Where the roaming state goes from the service manager's notices.
class ozu_manager_roamingstate_notificationHandler_interface
{
public:
    virtual ~ozu_manager_roamingstate_notificationHandler_interface() = default;

    virtual void handleRoamingStateNotification(roaming_state state) = 0;
    /// The monitor stays for good, and hears nothing until the next change.
    virtual void registerMonitor(csw::base::shared_ptr<csw::patterns::Observer<roaming_state>> monitor) = 0;
    virtual roaming_state getRoamingState() const = 0;
};

/// Where the broadcast coverage state goes from the service manager's notices.
class ozu_manager_broadcastcoverage_state_notificationHandler_interface
{
public:
    virtual ~ozu_manager_broadcastcoverage_state_notificationHandler_interface() = default;

    virtual void handleBroadCastCoverageStateNotification(bc_coverage_state_enum state) = 0;
    /// The monitor stays for good, and hears nothing until the next change.
    virtual void registerMonitor(csw::base::shared_ptr<csw::patterns::Observer<bc_coverage_state_enum>> monitor) = 0;
    virtual bc_coverage_state_enum getBroadCastCoverageState() const = 0;
};

class ozu_manager_roamingstate_notificationHandler : public ozu_manager_roamingstate_notificationHandler_interface
{
public:
    void handleRoamingStateNotification(roaming_state state) override;
    void registerMonitor(csw::base::shared_ptr<csw::patterns::Observer<roaming_state>> monitor) override;
    roaming_state getRoamingState() const override { return _state; }

private:
    // Under `_mutex`, which the handling holds throughout.
    bool isThereChangeInRoamingState(roaming_state state) const;
    void setRoamingState(roaming_state state);
    void notifyRoamingStateToAllObservers();

    csw::base::mutex _mutex;
    std::atomic<roaming_state> _state{UNKNOWN_NETWORK_STATE};
    csw::patterns::Subject<roaming_state> _monitors;
};

class ozu_manager_broadcastcoverage_state_notificationHandler
    : public ozu_manager_broadcastcoverage_state_notificationHandler_interface
{
public:
    void handleBroadCastCoverageStateNotification(bc_coverage_state_enum state) override;
    void registerMonitor(csw::base::shared_ptr<csw::patterns::Observer<bc_coverage_state_enum>> monitor) override;
    bc_coverage_state_enum getBroadCastCoverageState() const override { return _state; }

private:
    // Under `_mutex`, which the handling holds throughout.
    bool isThereChangeInBroadCastCoverageState(bc_coverage_state_enum state) const;
    void setBroadCastCoverageState(bc_coverage_state_enum state);
    void notifyBroadCastCoverageStateToAllObservers();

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
        csw::base::shared_ptr<ozu_manager_broadcastcoverage_state_notificationHandler_interface> notifier);
    void setRoamingStateNotificationHandler(
        csw::base::shared_ptr<ozu_manager_roamingstate_notificationHandler_interface> notifier);

    void broadcastCoverageNotification(bc_coverage_state_enum state) override;
    void roamingNotification(roaming_state state) override;

private:
    csw::base::shared_ptr<ozu_manager_broadcastcoverage_state_notificationHandler_interface>
        theBroadCastCoverageStateNotificationHandler;
    csw::base::shared_ptr<ozu_manager_roamingstate_notificationHandler_interface> theRoamingStateNotificationHandler;
};

} // namespace ozu
