#pragma once

#include "control/service_manager/interface/hysteresis_interface.h"
#include "control/service_manager/interface/service_manager_interface.h"

#include <optional>

namespace ozu {

class hysteresis_nullImplementation_ServiceManagerListener;

/// The filter that holds nothing back: a notice reaches its listeners at once, on the thread that delivered it.
///
/// It passes on coverage, roaming, MPD and signal-level notices as they are, each service-list update as one for
/// streaming and one for file delivery, and each stall as `stall_reason::bearer_unavailable`. It passes on no others.
class hysteresis_nullImplementation : public hysteresis_interface
{
public:
    /// The service manager owns its filter, so it is not kept alive. Once it has gone the service groups are empty.
    explicit hysteresis_nullImplementation(const csw::base::shared_ptr<ServiceManagerInterface>& serviceManager);
    hysteresis_nullImplementation(const hysteresis_nullImplementation&) = delete;
    hysteresis_nullImplementation& operator=(const hysteresis_nullImplementation&) = delete;
    ~hysteresis_nullImplementation() override;

    std::uint32_t registerListener(csw::base::shared_ptr<ServiceManagerListenerInterface> listener) override;
    void unregisterListener(std::uint32_t handle) override;
    void init() override;
    csw::base::shared_ptr<ServiceListInfo> getStreamingServiceGroup() override;
    csw::base::shared_ptr<ServiceListInfo> getSecondServiceGroup() override;

private:
    const std::weak_ptr<ServiceManagerInterface> _serviceManager;
    const csw::base::shared_ptr<hysteresis_nullImplementation_ServiceManagerListener> _ownListener;
    std::optional<std::uint32_t> _ownHandle;
};

} // namespace ozu
