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

shared_ptr<PrylCommonInterface> ozu_manager::getGivenOZUComponent(std::uint32_t id)
{
    return _ComponentEnumMap.find(id).value_or(nullptr);
}

bool ozu_manager::getOZUComponent(std::uint32_t id, shared_ptr<PrylCommonInterface>& component) const
{
    const auto entry = _ComponentEnumMap.find(id);
    component = entry.value_or(nullptr);
    if (!entry)
        OZU_DEBUG(_logger, "getOZUComponent() given component ", id, "is not created ");
    return entry.has_value();
}

shared_ptr<ServiceManagerInterface> ozu_manager::getServiceManagerInterface()
{
    shared_ptr<PrylCommonInterface> component;
    if (!getOZUComponent(SERVICE_MANAGER_COMPONENT, component))
        OZU_ERROR(_logger, "getServiceManagerInterface() SERVICE_MANGER component is not created");
    return std::dynamic_pointer_cast<ServiceManagerInterface>(component);
}

shared_ptr<hysteresis_interface> ozu_manager::getHysteresis()
{
    return _hysteresis;
}

shared_ptr<ozu_metrics_interface> ozu_manager::getMetrics()
{
    return _metrics;
}

shared_ptr<CoordinatedTimeServiceInterface> ozu_manager::getCoordinatedTimeService()
{
    return componentAs<CoordinatedTimeServiceInterface>(COORDINATED_TIME_COMPONENT);
}

shared_ptr<EmbmsManagerInterface> ozu_manager::get_embms()
{
    return componentAs<EmbmsManagerInterface>(EMBMS_MANAGER_COMPONENT);
}

shared_ptr<EmbmsTimeInterface> ozu_manager::getEmbmsTimeInterface()
{
    return componentAs<EmbmsTimeInterface>(EMBMS_MANAGER_COMPONENT);
}

shared_ptr<embms_service_factory_interface> ozu_manager::getEmbmsServiceFactoryInterface()
{
    return componentAs<embms_service_factory_interface>(EMBMS_SERVICE_FACTORY_COMPONENT);
}

shared_ptr<telephony> ozu_manager::getTelephony()
{
    return getTelephonyComponent();
}

shared_ptr<OzuCarrierConfigUpdateAgentInterface> ozu_manager::getCarrierConfigUpdateAgent()
{
    return componentAs<OzuCarrierConfigUpdateAgentInterface>(CARRIER_CONFIG_UPDATE_COMPONENT);
}

shared_ptr<sd_manager_interface> ozu_manager::get_sd_manager()
{
    return componentAs<sd_manager_interface>(SD_MANAGER_COMPONENT);
}

shared_ptr<sd_updateManager> ozu_manager::getSdUpdateManager()
{
    return componentAs<sd_updateManager>(SD_UPDATE_MANAGER_COMPONENT);
}

shared_ptr<FDMCastSourceManagerInterface> ozu_manager::getFDMCastSourceManager()
{
    return componentAs<FDMCastSourceManagerInterface>(MCAST_SOURCE_MANAGER_COMPONENT);
}

shared_ptr<fdc::service_manager_interface> ozu_manager::getFdcServiceManager()
{
    return componentAs<fdc::service_manager_interface>(FLUTE_CLIENT_COMPONENT);
}

shared_ptr<FileRepairInterface> ozu_manager::getFileRepairInterface()
{
    return componentAs<FileRepairInterface>(FILE_REPAIR_COMPONENT);
}

shared_ptr<OzuComponentCommunicationInterface> ozu_manager::getFileRepairCommunicationInterface()
{
    return getFileRepair();
}

shared_ptr<ozu_ucbc_unicast_fileDownload_interface> ozu_manager::get_unicast_broadcast_filedowload()
{
    return componentAs<ozu_ucbc_unicast_fileDownload_interface>(FILE_DOWNLOAD_COMPONENT);
}

shared_ptr<ozu_ucbc_broadcast_fileDownload_interface> ozu_manager::get_broadcast_filedownload()
{
    return componentAs<ozu_ucbc_broadcast_fileDownload_interface>(FILE_DOWNLOAD_COMPONENT);
}

shared_ptr<FileSessionSchedulerInterface> ozu_manager::getFSS()
{
    return componentAs<FileSessionSchedulerInterface>(FILE_SESSION_SCHEDULER_COMPONENT);
}

shared_ptr<fdm_factory> ozu_manager::getFdm()
{
    return componentAs<fdm_factory>(FD_FDM_FACTORY_COMPONENT);
}

shared_ptr<fdm_factory> ozu_manager::getFdm_BCDGW()
{
    return componentAs<fdm_factory>(DASH_FDM_FACTORY_COMPONENT);
}

shared_ptr<FileDescPoolMgrFactory> ozu_manager::getFileDescPoolMgrFactory()
{
    return componentAs<FileDescPoolMgrFactory>(FILE_DESC_POOL_FACTORY_COMPONENT);
}

shared_ptr<fd_file_store> ozu_manager::get_fd_file_store()
{
    return componentAs<fd_file_store>(FD_FILE_STORE_COMPONENT);
}

shared_ptr<ddf_file_store> ozu_manager::get_ddf_file_store()
{
    return componentAs<ddf_file_store>(DASH_FILE_STORE_COMPONENT);
}

shared_ptr<fd_gateway_interface> ozu_manager::getFdGatewayInterface()
{
    return componentAs<fd_gateway_interface>(FD_GATEWAY_COMPONENT);
}

shared_ptr<bc_dash_gateway_interface> ozu_manager::getBcDashGatewayInterface()
{
    return componentAs<bc_dash_gateway_interface>(DASH_GATEWAY_COMPONENT);
}

shared_ptr<network_gateway_interface> ozu_manager::getNETGW()
{
    return componentAs<network_gateway_interface>(NETWORK_GATEWAY_COMPONENT);
}

shared_ptr<GroupCallServiceInterface> ozu_manager::getGroupCallServiceInterface()
{
    return componentAs<GroupCallServiceInterface>(GROUP_CALL_GATEWAY_COMPONENT);
}

shared_ptr<ozu_fd_interface> ozu_manager::getFDAPI()
{
    return componentAs<ozu_fd_interface>(FD_FACADE_COMPONENT);
}

shared_ptr<ozu_dash_interface> ozu_manager::getDASHAPI()
{
    return componentAs<ozu_dash_interface>(DASH_FACADE_COMPONENT);
}

shared_ptr<ozu_network_interface> ozu_manager::getNETAPI()
{
    return componentAs<ozu_network_interface>(NETWORK_FACADE_COMPONENT);
}

shared_ptr<OzuGroupCallServiceInterface> ozu_manager::getGroupCallAPI()
{
    return componentAs<OzuGroupCallServiceInterface>(GROUP_CALL_FACADE_COMPONENT);
}

shared_ptr<adp::ozs_manager_interface> ozu_manager::get_ozs_mgr_interface()
{
    return componentAs<adp::ozs_manager_interface>(SOCKET_SERVER_COMPONENT);
}

shared_ptr<FDMNotificationInterface> ozu_manager::getReceptionReportingFDMNotificationInterface()
{
    return getReceptionReporting();
}

shared_ptr<OzuComponentCommunicationInterface> ozu_manager::getReceptionReportingCommunicationInterface()
{
    return getReceptionReporting();
}

shared_ptr<FDMNotificationInterface> ozu_manager::getConsumptionReportingFDMNotificationInterface()
{
    return getConsumptionReporting();
}

shared_ptr<app_authentication_interface> ozu_manager::getAppAuthenticationInterface()
{
    return componentAs<app_authentication_interface>(APP_AUTHENTICATION_COMPONENT);
}

shared_ptr<bc_dash_gateway> ozu_manager::getBcDashGateway()
{
    return componentAs<bc_dash_gateway>(DASH_GATEWAY_COMPONENT);
}

shared_ptr<EmbmsManagerImpl> ozu_manager::getEmbmsManager()
{
    return componentAs<EmbmsManagerImpl>(EMBMS_MANAGER_COMPONENT);
}

shared_ptr<telephony> ozu_manager::getTelephonyComponent()
{
    return componentAs<telephony>(TELEPHONY_COMPONENT);
}

shared_ptr<reception_reporting> ozu_manager::getReceptionReporting()
{
    return componentAs<reception_reporting>(RECEPTION_REPORTING_COMPONENT);
}

shared_ptr<ConsumptionReporting> ozu_manager::getConsumptionReporting()
{
    return componentAs<ConsumptionReporting>(CONSUMPTION_REPORTING_COMPONENT);
}

shared_ptr<fd_gateway> ozu_manager::getFdGateway()
{
    return componentAs<fd_gateway>(FD_GATEWAY_COMPONENT);
}

shared_ptr<FileRepair> ozu_manager::getFileRepair()
{
    return componentAs<FileRepair>(FILE_REPAIR_COMPONENT);
}

shared_ptr<fd_gateway> ozu_manager::getFdGatewayComponent()
{
    return getFdGateway();
}

shared_ptr<logging::kordi_logger> ozu_manager::getKordiLogger()
{
    return componentAs<logging::kordi_logger>(KORDI_LOGGER_COMPONENT);
}

} // namespace ozu
