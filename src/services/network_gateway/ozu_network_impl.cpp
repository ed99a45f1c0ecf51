#include "services/network_gateway/ozu_network_impl.h"

#include "manager/interface/ozu_manager_component_interface.h"

namespace ozu {

ozu_network_impl::ozu_network_impl(ozu_manager_component_interface* manager,
                                   ComponentNotificationCallbackInterface* callback)
    : gateway_facade(manager, callback, &ozu_manager_component_interface::getNETGW,
                     {csw::logging::level::info, "New ozu_network_impl constructor called",
                      "getNETGW Failed inside ozu_network_impl :", "_NETGW pointer is nil"})
{}

bool ozu_network_impl::network_service_register(const std::string& appInstanceId,
                                                const csw::base::shared_ptr<network_callback_interface>& callback)
{
    const auto found = gateway();
    return found && found->network_service_register(appInstanceId, callback);
}

void ozu_network_impl::enable_signal_level_monitoring(const std::string& appInstanceId, const std::int32_t& periodicity)
{
    OZU_INFO(_logger, "enable_signal_level_monitoring. App = ", appInstanceId, " periodicity = ", periodicity);
    if (const auto found = gateway())
        found->enable_signal_level_monitoring(appInstanceId, periodicity);
}

void ozu_network_impl::disable_signal_level_monitoring(const std::string& appInstanceId)
{
    if (const auto found = gateway())
        found->disable_signal_level_monitoring(appInstanceId);
}

void ozu_network_impl::network_service_deregister(const std::string& appInstanceId)
{
    if (const auto found = gateway())
        found->network_service_deregister(appInstanceId);
}

} // namespace ozu
