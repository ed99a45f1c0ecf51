#pragma once

#include "foundation/component/gateway_facade.h"
#include "services/bc_dash_gateway/interface/bc_dash_gateway_interface.h"
#include "services/bc_dash_gateway/interface/ozu_dash_interface.h"

namespace ozu {

class ozu_manager_component_interface;

/// The DASH facade: hands each app request unchanged to the DASH gateway that it found at `init`, a stop with
/// cleanup. Without a gateway a call does nothing and answers false.
class ozu_dash_impl final : public ozu_dash_interface,
                            public gateway_facade<bc_dash_gateway_interface, ozu_manager_component_interface>
{
public:
    ozu_dash_impl(ozu_manager_component_interface* manager, ComponentNotificationCallbackInterface* callback);

    bool registerDashService(const std::string& appInstanceId,
                             const csw::base::shared_ptr<bc_dash_callback_interface>& callback,
                             const std::string& version) override;
    void deregisterDashService(const std::string& appInstanceId) override;
    bool isR12Supported(const std::string& appInstanceId) override;
    void startService(const std::string& appInstanceId, const std::int32_t& serviceHandle) override;
    void stopService(const std::string& appInstanceId, const std::int32_t& serviceHandle) override;
    void getDashServices(const std::string& appInstanceId, csw::base::shared_ptr<ServiceListInfo>& services) override;
    void setOptInOptOut(const std::string& appInstanceId, const std::int32_t& option) override;
    bool setServiceClassFilter(const std::string& appInstanceId, const std::set<std::string>& classes) override;
};

} // namespace ozu
