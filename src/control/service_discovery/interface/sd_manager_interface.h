#pragma once

#include "foundation/common/csw/observer.h"

#include <cstdint>
#include <string>

namespace ozu {

class sd_serviceDescription_database_interface;

/// What has changed in the service description database.
enum MONITOR_TYPE_ENUM : std::uint32_t
{
    MONITOR_ADP_UPDATE = 1,
    MONITOR_SCHEDULE_UPDATE = 2,
    MONITOR_SERVICE_UPDATE = 3,
    MONITOR_MPD_CHANGED_IN_SA = 4, ///< Through the announcement.
    MONITOR_MPD_CHANGED_IN_INBAND = 5
};

/// The service discovery manager as other components know it. Any thread may call.
class sd_manager_interface
{
public:
    using monitor_ptr = csw::base::shared_ptr<csw::patterns::Observer<MONITOR_TYPE_ENUM>>;

    virtual ~sd_manager_interface() = default;

    /// Hands over a metadata envelope that came in a service's own session and is stored at `location`. The file is
    /// applied and removed later, on the manager's loop. `md5` is lower-case hexadecimal. Always true.
    virtual bool processInbandUpdate(std::uint32_t serviceId, const std::string& location, const std::string& uri,
                                     const std::string& md5) = 0;

    // Monitors are told in the order of registration, under a lock that these two take as well. So a monitor is not
    // called once it has been deregistered, and neither may be called under a lock that a monitor takes.

    virtual std::uint32_t registerMonitor(monitor_ptr monitor) = 0;

    /// An unknown handle changes nothing.
    virtual void deregisterMonitor(std::uint32_t handle) = 0;

    /// Empty before the manager's `init` and after its `reset`.
    virtual csw::base::shared_ptr<sd_serviceDescription_database_interface> getServiceDescriptionDatabase() = 0;
};

} // namespace ozu
