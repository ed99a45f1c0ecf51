#pragma once

#include "foundation/component/gateway_facade.h"
#include "services/network_gateway/interface/network_gateway_interface.h"
#include "services/network_gateway/interface/ozu_network_interface.h"

namespace ozu {

class ozu_manager_component_interface;

/// The network facade: hands each app request unchanged to the network gateway that it found at `init`. Without a
/// gateway a call does nothing.
class ozu_network_impl final : public ozu_network_interface,
                               public gateway_facade<network_gateway_interface, ozu_manager_component_interface>
{
public:
    ozu_network_impl(ozu_manager_component_interface* manager, ComponentNotificationCallbackInterface* callback);

    bool network_service_register(const std::string& appInstanceId,
                                  const csw::base::shared_ptr<network_callback_interface>& callback) override;
    void enable_signal_level_monitoring(const std::string& appInstanceId, const std::int32_t& periodicity) override;
    void disable_signal_level_monitoring(const std::string& appInstanceId) override;
    void network_service_deregister(const std::string& appInstanceId) override;
};

} // namespace ozu
