#pragma once

#include "control/ozu_params/config/ozu_carrierconfig_update_agent_impl.h"
#include "control/ozu_params/interface/carrier_config_manager_interface.h"
#include "control/ozu_params/interface/unicast_fetch_holder_interface.h"
#include "control/service_manager/interface/hysteresis_interface.h"
#include "manager/features/app_authentication.h"
#include "manager/interface/ozu_metrics_interface.h"

namespace csw::base {
class io_service;
}

namespace ozu {

class ozu_manager_component_interface;
class ServiceManagerInterface;

/// The one place that chooses the implementation of each optional feature. Every call makes a new object, and at
/// present each is its feature's null implementation, which needs neither the manager nor a loop.
class ozu_feature_factory
{
public:
    ozu_feature_factory() = delete;

    static csw::base::shared_ptr<OzuCarrierConfigManagerInterface> create_carrierconfig_manager();
    static csw::base::shared_ptr<OzuConfigManagerUnicastFetchHolderInterface> create_unicast_fetch_required_holder();
    static csw::base::shared_ptr<ozu_metrics_interface> create_ozu_metric(ozu_manager_component_interface* manager);

    /// Hand the result to the service manager's `setHysteresisModule`.
    static csw::base::shared_ptr<hysteresis_interface>
    create_hysteresis(const csw::base::shared_ptr<ServiceManagerInterface>& serviceManager,
                      const csw::base::shared_ptr<csw::base::io_service>& loop);

    static csw::base::shared_ptr<app_authentication_impl>
    create_app_authentication(ozu_manager_component_interface* manager,
                              const csw::base::shared_ptr<csw::base::io_service>& loop,
                              ComponentNotificationCallbackInterface* callback);

    static csw::base::shared_ptr<ozu_carrierconfig_update_agent_impl>
    create_carrierconfigupdate_agent_component(ozu_manager_component_interface* manager,
                                               const csw::base::shared_ptr<csw::base::io_service>& loop,
                                               ComponentNotificationCallbackInterface* callback);
};

} // namespace ozu
