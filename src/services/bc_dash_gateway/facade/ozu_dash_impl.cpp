/*
 * Forwards the apps' DASH calls to the gateway that the base class supplies. Each method asks
 * `gateway()` afresh, tests the result and uses it for that one call, so no method here depends on
 * an earlier one having found a gateway.
 */
#include "services/bc_dash_gateway/facade/ozu_dash_impl.h"

#include "manager/interface/ozu_manager_component_interface.h"

namespace ozu {

// The base receives the manager's accessor as a member pointer, which is how it knows which
// gateway to fetch for this facade.
ozu_dash_impl::ozu_dash_impl(ozu_manager_component_interface* manager, ComponentNotificationCallbackInterface* callback)
    : gateway_facade(manager, callback, &ozu_manager_component_interface::getBcDashGatewayInterface,
                     {csw::logging::level::error, "New ozu_dash_impl constructor called",
                      "getBCDGW Failed inside ozu_dash_impl :", "_theBCDGW pointer is nil"})
{}

bool ozu_dash_impl::registerDashService(const std::string& appInstanceId,
                                        const csw::base::shared_ptr<bc_dash_callback_interface>& callback,
                                        const std::string& version)
{
    const auto found = gateway();
    // The test stands first so that nothing is called through an empty pointer. False can mean a
    // missing gateway or the gateway's own refusal, and the caller cannot tell which.
    return found && found->registerDashService(appInstanceId, callback, version);
}

void ozu_dash_impl::deregisterDashService(const std::string& appInstanceId)
{
    if (const auto found = gateway())
        found->deregisterDashService(appInstanceId);
}

bool ozu_dash_impl::isR12Supported(const std::string& appInstanceId)
{
    const auto found = gateway();
    return found && found->isR12Supported(appInstanceId);
}

void ozu_dash_impl::startService(const std::string& appInstanceId, const std::int32_t& serviceHandle)
{
    if (const auto found = gateway())
        found->startService(appInstanceId, serviceHandle);
}

void ozu_dash_impl::stopService(const std::string& appInstanceId, const std::int32_t& serviceHandle)
{
    // The app's interface has no cleanup argument, so `true` is fixed here.
    if (const auto found = gateway())
        found->stopService(appInstanceId, serviceHandle, true);
}

void ozu_dash_impl::getDashServices(const std::string& appInstanceId, csw::base::shared_ptr<ServiceListInfo>& services)
{
    // Without a gateway, `services` keeps whatever the caller passed in, null included.
    if (const auto found = gateway())
        found->getDashServices(appInstanceId, services);
}

void ozu_dash_impl::setOptInOptOut(const std::string& appInstanceId, const std::int32_t& option)
{
    if (const auto found = gateway())
        found->setOptInOptOut(appInstanceId, option);
}

bool ozu_dash_impl::setServiceClassFilter(const std::string& appInstanceId, const std::set<std::string>& classes)
{
    const auto found = gateway();
    return found && found->setServiceClassFilter(appInstanceId, classes);
}

} // namespace ozu
