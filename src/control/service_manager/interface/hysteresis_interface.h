#pragma once

#include "foundation/common/csw/shared_ptr.h"

#include <cstdint>

namespace ozu {

struct ServiceListInfo;
class ServiceManagerListenerInterface;

/// A filter between the service manager and its listeners, which may hold back changes that do not last. Any thread
/// may call.
class hysteresis_interface
{
public:
    virtual ~hysteresis_interface() = default;

    /// The handles are the filter's own, not the service manager's. Null gives `invalid_listener_handle`.
    virtual std::uint32_t registerListener(csw::base::shared_ptr<ServiceManagerListenerInterface> listener) = 0;
    virtual void unregisterListener(std::uint32_t handle) = 0;

    /// Begins to listen to the service manager, which calls this once, when it is given the filter.
    virtual void init() = 0;

    // The streaming and the file-delivery services, as the filter's listeners know them. The caller owns the copy.

    virtual csw::base::shared_ptr<ServiceListInfo> getStreamingServiceGroup() = 0;
    virtual csw::base::shared_ptr<ServiceListInfo> getSecondServiceGroup() = 0;
};

} // namespace ozu
