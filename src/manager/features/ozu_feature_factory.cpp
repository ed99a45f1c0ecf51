/*
 * Builds the object behind each optional feature and hands it back through a shared pointer. Some
 * features are a single object returned through its interface. App authentication and the carrier
 * config update agent are instead wrapper components, built around the caller's callback and given
 * their implementation before they are returned. Nothing but the logger is shared between calls,
 * so they may come in any order. Callers depend only on the returned types, so an implementation
 * can be exchanged here without touching them.
 */
#include "manager/features/ozu_feature_factory.h"

#include "control/ozu_params/config/carrier_config_null.h"
#include "control/ozu_params/config/unicast_fetch_holder.h"
#include "foundation/common/csw/logging/logger.h"
#include "manager/features/app_authentication_nullImplementation.h"
#include "manager/features/hysteresis_nullImplementation.h"
#include "manager/features/ozu_metrics_manager_nullImplementation.h"

namespace ozu {
namespace {

using csw::base::io_service;
using csw::base::make_shared;
using csw::base::shared_ptr;

csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_mgr);

} // namespace

shared_ptr<OzuCarrierConfigManagerInterface> ozu_feature_factory::create_carrierconfig_manager()
{
    OZU_DEBUG(logger, "create_carrierconfig_manager() - creating a dummy implementation");
    return make_shared<OzuCarrierConfigManager_nullImplementation>();
}

shared_ptr<OzuConfigManagerUnicastFetchHolderInterface> ozu_feature_factory::create_unicast_fetch_required_holder()
{
    OZU_DEBUG(logger, "create_unicast_fetch_required_holder");
    return make_shared<OzuConfigManagerUnicastFetchHolder>();
}

shared_ptr<ozu_metrics_interface> ozu_feature_factory::create_ozu_metric(ozu_manager_component_interface*)
{
    OZU_DEBUG(logger, "create_ozu_metric() - creating a dummy implementation");
    return make_shared<ozu_metrics_manager_nullImplementation>();
}

// The filter refers to the service manager weakly, so the service manager can own the result
// without the two keeping each other alive. The loop goes unused because this filter passes
// notices on directly.
shared_ptr<hysteresis_interface>
ozu_feature_factory::create_hysteresis(const shared_ptr<ServiceManagerInterface>& serviceManager,
                                       const shared_ptr<io_service>&)
{
    OZU_DEBUG(logger, "create_hysteresis() - creating a dummy implementation");
    return make_shared<hysteresis_nullImplementation>(serviceManager);
}

shared_ptr<app_authentication_impl>
ozu_feature_factory::create_app_authentication(ozu_manager_component_interface*, const shared_ptr<io_service>&,
                                               ComponentNotificationCallbackInterface* callback)
{
    OZU_DEBUG(logger, "create_app_authentication() - creating a dummy implementation");
    auto component = make_shared<app_authentication_impl>(callback);
    // Installed before the component is returned, so no caller ever holds a component from here
    // without an implementation.
    component->set_implementation(make_shared<app_authentication_nullImplementation>());
    return component;
}

shared_ptr<ozu_carrierconfig_update_agent_impl> ozu_feature_factory::create_carrierconfigupdate_agent_component(
    ozu_manager_component_interface*, const shared_ptr<io_service>&, ComponentNotificationCallbackInterface* callback)
{
    OZU_DEBUG(logger, "create_carrierconfigupdate_agent_component() - creating a dummy implementation");
    auto component = make_shared<ozu_carrierconfig_update_agent_impl>(callback);
    // As with app authentication, the agent is in place before anyone else can see the component.
    component->setCarrierConfigUpdateAgent(make_shared<OzuCarrierConfigUpdateAgent_nullImplementation>());
    return component;
}

} // namespace ozu
