#pragma once

#include "control/service_discovery/interface/sd_serviceDescription.h"
#include "control/service_manager/interface/service_manager_types.h"

#include <cstdint>
#include <map>
#include <vector>

namespace ozu {

/// A service, and whether it can be received now. Its session times are in the description's schedule.
struct UserServiceInfo
{
    ServiceAvailabilityState availabilityState = VALID;
    sd_serviceDescription description;
};

/// Service areas that can be heard together, and the services that are broadcast in them.
struct ServiceGroup
{
    SaiList serviceAreaIds; ///< empty in a network that reports none
    std::vector<std::uint32_t> serviceIds;
};

/// The streaming or the file-delivery services, as applications are told of them. The map and the descriptions are the
/// caller's own; the descriptions' fragments are shared with other lists, so a caller that changes one changes a copy.
struct ServiceListInfo
{
    std::map<std::uint32_t, UserServiceInfo> services; ///< by service id
    ServiceGroup currentGroup;                         ///< the one that the device is camped on
    std::vector<ServiceGroup> groups;
};

} // namespace ozu
