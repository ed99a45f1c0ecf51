#pragma once

#include "foundation/common/csw/observer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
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

/// What a monitor is told: what has changed, and in which services. One notice, services and all, is shared by every
/// monitor that hears it, and an observer that keeps the services keeps the pointer, not a copy.
struct sd_notice
{
    using service_set = std::set<std::int32_t>;

    /// A change that may touch any service, as an announcement does.
    sd_notice(MONITOR_TYPE_ENUM what) : type(what) {} // NOLINT(google-explicit-constructor): a kind alone is a notice

    /// A change of those services alone, by handle.
    sd_notice(MONITOR_TYPE_ENUM what, std::shared_ptr<const service_set> named) : type(what), services(std::move(named))
    {}

    operator MONITOR_TYPE_ENUM() const { return type; } // NOLINT(google-explicit-constructor): switched on by kind

    /// Whether it names the services it changes: a monitor then looks at those alone.
    bool names_services() const { return services != nullptr; }

    /// Whether the service may have changed.
    bool touches(std::int32_t handle) const { return !services || services->count(handle) != 0; }

    MONITOR_TYPE_ENUM type;
    std::shared_ptr<const service_set> services; ///< Null when any service may have changed.
};

/// The service discovery manager as other components know it. Any thread may call.
class sd_manager_interface
{
public:
    using monitor_ptr = csw::base::shared_ptr<csw::patterns::Observer<sd_notice>>;

    virtual ~sd_manager_interface() = default;

    /// Removes a received envelope for the store that holds it, which keeps a file that a later capture has put in
    /// its place since, and forgets the envelope's record with its file.
    using inband_remover = std::function<void()>;
    /// Whether the store that holds a received envelope has put a later capture in its place since: false where it
    /// cannot tell. Any thread.
    using inband_replaced = std::function<bool()>;

    /// Hands over a metadata envelope that came in a service's own session and is stored at `location`. The file is
    /// applied and removed later, on the manager's loop: by `remove` where it is given, else by the manager itself.
    /// Bytes of another digest are those of a later capture where `replaced` says so. `md5` is lower-case hexadecimal.
    /// Always true.
    virtual bool processInbandUpdate(std::uint32_t serviceId, const std::string& location, const std::string& uri,
                                     const std::string& md5, inband_remover remove, inband_replaced replaced) = 0;

    // Monitors are told in the order of registration, under a lock that these two take as well. So a monitor is not
    // called once it has been deregistered, and neither may be called under a lock that a monitor takes.

    virtual std::uint32_t registerMonitor(monitor_ptr monitor) = 0;

    /// An unknown handle changes nothing.
    virtual void deregisterMonitor(std::uint32_t handle) = 0;

    /// Empty before the manager's `init` and after its `reset`.
    virtual csw::base::shared_ptr<sd_serviceDescription_database_interface> getServiceDescriptionDatabase() = 0;

    /// Told by reception reporting or file repair that the last of their pending work for `service` has ended. Any
    /// thread: it only posts. An expired service kept for that work is removed then, once neither has any left, and so
    /// is one that an earlier start kept, before a whole pass of this start has looked at it; a service still valid,
    /// or one told after the stop, changes nothing.
    virtual void pendingActivityEnded(std::uint32_t service) = 0;
};

} // namespace ozu
