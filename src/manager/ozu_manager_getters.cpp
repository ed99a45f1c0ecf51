/*
 * Gives the rest of the program access to the manager's components, each as the class or interface
 * that the caller needs. The components sit in _ComponentEnumMap under their ids as
 * PrylCommonInterface pointers, and most getters are generated from a table of rows that pair a
 * type with an id. A few written by hand return members kept outside the map, or pass on a
 * generated getter's result as another interface. Results are shared pointers that can be empty,
 * above all before createComponents() has filled the map, so callers have to test them.
 */
#include "control/modem_link/embms_manager_impl.h"
#include "control/modem_link/interface/coordinated_time_service.h"
#include "control/modem_link/interface/embms_manager_interface.h"
#include "control/modem_link/interface/embms_service_factory_interface.h"
#include "control/ozu_params/interface/carrier_config_update_agent_interface.h"
#include "control/platform_services/interface/telephony.h"
#include "control/platform_services/kordi_logger.h"
#include "control/service_discovery/interface/sd_manager_interface.h"
#include "control/service_discovery/update/sd_update_manager.h"
#include "control/service_manager/interface/service_manager_interface.h"
#include "foundation/component/component_communication_interface.h"
#include "frontend/ozu_socket_server/interface/ozs_manager_interface.h"
#include "manager/features/app_authentication.h"
#include "manager/ozu_manager.h"
#include "services/bc_dash_gateway/gateway/bc_dash_gateway.h"
#include "services/bc_dash_gateway/interface/bc_dash_gateway_interface.h"
#include "services/bc_dash_gateway/interface/ozu_dash_interface.h"
#include "services/bc_dash_gateway/store/ddf_file_store.h"
#include "services/consumption_reporting/consumption_reporting.h"
#include "services/file_delivery/gateway/fd_gateway.h"
#include "services/file_delivery/interface/fd_gateway_interface.h"
#include "services/file_delivery/interface/file_desc_pool_interface.h"
#include "services/file_delivery/interface/file_session_scheduler_interface.h"
#include "services/file_delivery/interface/mgmnt_interface.h"
#include "services/file_delivery/interface/ozu_fd_interface.h"
#include "services/file_delivery/store/fd_file_store.h"
#include "services/group_call/interface/group_call_service_interface.h"
#include "services/group_call/interface/ozu_group_call_service_interface.h"
#include "services/network_gateway/interface/network_gateway_interface.h"
#include "services/network_gateway/interface/ozu_network_interface.h"
#include "services/reception_reporting/interface/fdm_notification_interface.h"
#include "services/reception_reporting/reception_reporting.h"
#include "transport/file_repair/interface/file_repair_interface.h"
#include "transport/file_repair/repair/file_repair.h"
#include "transport/flute_client/interface/mcast_source_manager_interface.h"
#include "transport/flute_client/interface/service_manager_interface.h"
#include "transport/ozu_unicast_broadcast_filedownload/interface/ozu_ucbc_broadcast_fileDownload_interface.h"
#include "transport/ozu_unicast_broadcast_filedownload/interface/ozu_ucbc_unicast_fileDownload_interface.h"

namespace ozu {

using csw::base::shared_ptr;

// Folds a missing entry into an empty pointer and logs nothing, so the caller cannot tell an
// absent id from an entry that holds an empty pointer. Use getOZUComponent() where that difference
// matters.
shared_ptr<PrylCommonInterface> ozu_manager::getGivenOZUComponent(std::uint32_t id)
{
    return _ComponentEnumMap.find(id).value_or(nullptr);
}

bool ozu_manager::getOZUComponent(std::uint32_t id, shared_ptr<PrylCommonInterface>& component) const
{
    const auto entry = _ComponentEnumMap.find(id);
    // Written before the entry is tested, so a pointer that the caller passed in does not survive
    // a failed lookup.
    component = entry.value_or(nullptr);
    if (!entry)
        OZU_DEBUG(_logger, "getOZUComponent() given component ", id, "is not created ");
    // Tells whether the id has an entry, not whether the pointer is set. If a maker returned an
    // empty pointer, createComponents() stored it all the same, and the result here is true with
    // an empty component.
    return entry.has_value();
}

// Written out by hand, outside the table of getters below, because it logs an error when the
// component is missing.
shared_ptr<ServiceManagerInterface> ozu_manager::getServiceManagerInterface()
{
    shared_ptr<PrylCommonInterface> component;
    // A missing component does not end the function: the pointer is empty then, and the cast below
    // turns it into an empty result. A component of another type also gives an empty result, but
    // without this error line.
    if (!getOZUComponent(SERVICE_MANAGER_COMPONENT, component))
        OZU_ERROR(_logger, "getServiceManagerInterface() SERVICE_MANGER component is not created");
    return std::dynamic_pointer_cast<ServiceManagerInterface>(component);
}

// Not a component: it has no id, and the member is returned as it stands, empty if nothing has
// been assigned to it.
shared_ptr<hysteresis_interface> ozu_manager::getHysteresis()
{
    return _hysteresis;
}

// Set by createOZUComponents() once the components have been made, so a constructor that asks for
// it during the first creation is too early.
shared_ptr<ozu_metrics_interface> ozu_manager::getMetrics()
{
    return _metrics;
}

// The getters that hand a component out as the class or interface asked for, one row each: what is handed out, the
// getter and the component. Each gives an empty pointer when the component is absent or not of that kind.
// clang-format off
#define OZU_COMPONENT_GETTERS(row) \
    row(CoordinatedTimeServiceInterface, getCoordinatedTimeService, COORDINATED_TIME_COMPONENT)               \
    row(EmbmsManagerInterface, get_embms, EMBMS_MANAGER_COMPONENT)                                            \
    row(EmbmsTimeInterface, getEmbmsTimeInterface, EMBMS_MANAGER_COMPONENT)                                   \
    row(embms_service_factory_interface, getEmbmsServiceFactoryInterface, EMBMS_SERVICE_FACTORY_COMPONENT)    \
    row(OzuCarrierConfigUpdateAgentInterface, getCarrierConfigUpdateAgent, CARRIER_CONFIG_UPDATE_COMPONENT)   \
    row(sd_manager_interface, get_sd_manager, SD_MANAGER_COMPONENT)                                           \
    row(sd_updateManager, getSdUpdateManager, SD_UPDATE_MANAGER_COMPONENT)                                    \
    row(FDMCastSourceManagerInterface, getFDMCastSourceManager, MCAST_SOURCE_MANAGER_COMPONENT)               \
    row(fdc::service_manager_interface, getFdcServiceManager, FLUTE_CLIENT_COMPONENT)                         \
    row(FileRepairInterface, getFileRepairInterface, FILE_REPAIR_COMPONENT)                                   \
    row(ozu_ucbc_unicast_fileDownload_interface, get_unicast_broadcast_filedowload, FILE_DOWNLOAD_COMPONENT)  \
    row(ozu_ucbc_broadcast_fileDownload_interface, get_broadcast_filedownload, FILE_DOWNLOAD_COMPONENT)       \
    row(FileSessionSchedulerInterface, getFSS, FILE_SESSION_SCHEDULER_COMPONENT)                              \
    row(fdm_factory, getFdm, FD_FDM_FACTORY_COMPONENT)                                                        \
    row(fdm_factory, getFdm_BCDGW, DASH_FDM_FACTORY_COMPONENT)                                                \
    row(FileDescPoolMgrFactory, getFileDescPoolMgrFactory, FILE_DESC_POOL_FACTORY_COMPONENT)                  \
    row(fd_file_store, get_fd_file_store, FD_FILE_STORE_COMPONENT)                                            \
    row(ddf_file_store, get_ddf_file_store, DASH_FILE_STORE_COMPONENT)                                        \
    row(fd_gateway_interface, getFdGatewayInterface, FD_GATEWAY_COMPONENT)                                    \
    row(bc_dash_gateway_interface, getBcDashGatewayInterface, DASH_GATEWAY_COMPONENT)                         \
    row(network_gateway_interface, getNETGW, NETWORK_GATEWAY_COMPONENT)                                       \
    row(GroupCallServiceInterface, getGroupCallServiceInterface, GROUP_CALL_GATEWAY_COMPONENT)                \
    row(ozu_fd_interface, getFDAPI, FD_FACADE_COMPONENT)                                                      \
    row(ozu_dash_interface, getDASHAPI, DASH_FACADE_COMPONENT)                                                \
    row(ozu_network_interface, getNETAPI, NETWORK_FACADE_COMPONENT)                                           \
    row(OzuGroupCallServiceInterface, getGroupCallAPI, GROUP_CALL_FACADE_COMPONENT)                           \
    row(adp::ozs_manager_interface, get_ozs_mgr_interface, SOCKET_SERVER_COMPONENT)                           \
    row(app_authentication_interface, getAppAuthenticationInterface, APP_AUTHENTICATION_COMPONENT)            \
    row(bc_dash_gateway, getBcDashGateway, DASH_GATEWAY_COMPONENT)                                            \
    row(EmbmsManagerImpl, getEmbmsManager, EMBMS_MANAGER_COMPONENT)                                           \
    row(telephony, getTelephonyComponent, TELEPHONY_COMPONENT)                                                \
    row(reception_reporting, getReceptionReporting, RECEPTION_REPORTING_COMPONENT)                            \
    row(ConsumptionReporting, getConsumptionReporting, CONSUMPTION_REPORTING_COMPONENT)                       \
    row(fd_gateway, getFdGateway, FD_GATEWAY_COMPONENT)                                                       \
    row(FileRepair, getFileRepair, FILE_REPAIR_COMPONENT)                                                     \
    row(logging::kordi_logger, getKordiLogger, KORDI_LOGGER_COMPONENT)
// clang-format on

#define OZU_COMPONENT_GETTER(Type, getter, id)                                                                         \
    shared_ptr<Type> ozu_manager::getter()                                                                             \
    {                                                                                                                  \
        return componentAs<Type>(id);                                                                                  \
    }

// Defines one member function per row. The row for getFSS, for example, becomes a function that
// returns componentAs<FileSessionSchedulerInterface>(FILE_SESSION_SCHEDULER_COMPONENT). A new row
// also needs a matching declaration in the class and the full type included above. Rows may repeat
// an id: getFdGatewayInterface() and getFdGateway() hand out the same gateway object under two
// types, and share its ownership.
OZU_COMPONENT_GETTERS(OZU_COMPONENT_GETTER)

#undef OZU_COMPONENT_GETTER
#undef OZU_COMPONENT_GETTERS

shared_ptr<telephony> ozu_manager::getTelephony()
{
    // Empty when the component is absent, which applyMountPoints() relies on: it then leaves the
    // handler's device id as it was.
    return getTelephonyComponent();
}

// Goes through the concrete FileRepair class and converts to its base. A substitute that
// implements only FileRepairInterface is therefore found by getFileRepairInterface() but comes
// back empty here.
shared_ptr<OzuComponentCommunicationInterface> ozu_manager::getFileRepairCommunicationInterface()
{
    return getFileRepair();
}

// The same object as getReceptionReportingCommunicationInterface() returns, seen through its
// notification interface. An empty pointer stays empty in the conversion.
shared_ptr<FDMNotificationInterface> ozu_manager::getReceptionReportingFDMNotificationInterface()
{
    return getReceptionReporting();
}

shared_ptr<OzuComponentCommunicationInterface> ozu_manager::getReceptionReportingCommunicationInterface()
{
    return getReceptionReporting();
}

// The counterpart for consumption reporting, which is a separate component with its own id and
// event loop.
shared_ptr<FDMNotificationInterface> ozu_manager::getConsumptionReportingFDMNotificationInterface()
{
    return getConsumptionReporting();
}

// A second name for the generated getFdGateway(). It returns the concrete class, so a substitute
// gateway of another class gives an empty pointer.
shared_ptr<fd_gateway> ozu_manager::getFdGatewayComponent()
{
    return getFdGateway();
}

} // namespace ozu
