#pragma once

#include "control/service_manager/interface/service_manager_types.h"
#include "manager/interface/roaming_state.h"

#include <cstdint>
#include <string>

namespace ozu {

/// What the service manager observes. A listener overrides the notices that it cares for.
///
/// A notice runs on the thread that brought the change, often with the service manager's lock held: post the work and
/// return. One that is under way still reaches a listener that is removed meanwhile.
class ServiceManagerListenerInterface
{
public:
    virtual ~ServiceManagerListenerInterface() = default;

    // These reach every listener.

    virtual void broadcastCoverageNotification(bc_coverage_state_enum /*state*/) {}
    virtual void roamingNotification(roaming_state /*state*/) {}

    /// Comes after every rebuild of the lists, changed or not: from the service manager once, for
    /// `ServiceTypeEnum::all`; through the hysteresis filter once for streaming and once for file delivery. `named`
    /// holds the services whose entries the rebuild may have changed, or is null when it may have changed any: a
    /// listener need look again only at those.
    virtual void serviceListUpdate(ServiceTypeEnum /*type*/, service_list_update_state /*reason*/,
                                   const named_service_ids& /*named*/)
    {}

    virtual void mpdUpdate(mpd_update_enum /*kind*/) {}

    /// `reason` is a `stall_reason`.
    virtual void stalledNotification(std::uint32_t /*serviceId*/, bool /*stalled*/, std::uint32_t /*reason*/) {}

    virtual void signalLevelNotification(const signal_level_map& /*levels*/) {}

    // These do not pass the hysteresis filter; see `ServiceManagerInterface::addListener`.

    /// The activation results go to the listeners that asked for the service, and to consumption reporting.
    virtual void activationConfirmation(std::uint32_t /*serviceId*/) {}
    virtual void activationFailure(std::uint32_t /*serviceId*/, std::uint32_t /*reason*/) {}

    /// The network interface on which broadcast data arrives.
    virtual void interfaceUpdate(const std::string& /*name*/, std::uint32_t /*index*/) {}

    /// The modem has reported other groups than before.
    virtual void saiListUpdate(const SaiList& /*currentGroup*/, const SaiGroups& /*allGroups*/) {}

    /// Comes before each `saiListUpdate`, and when the network stops being one of the operator's. `areas` is the
    /// service manager's own record, which it changes after the call: a listener copies what it keeps.
    virtual void saiChangeNotification(const SaiListsData& /*areas*/) {}

    virtual void serviceAvailabilityChangeNotification(std::uint32_t /*serviceId*/, ServiceAvailabilityState /*state*/)
    {}
};

} // namespace ozu
