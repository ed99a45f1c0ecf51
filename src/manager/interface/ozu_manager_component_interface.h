#pragma once

#include "foundation/common/csw/shared_ptr.h"
#include "manager/interface/component_ids.h"

#include <cstdint>
#include <string>

namespace adp {
class ozs_manager_interface;
}

namespace fdc {
class service_manager_interface;
}

namespace ozu {

class bc_dash_gateway_interface;
class CoordinatedTimeServiceInterface;
class ddf_file_store;
class embms_service_factory_interface;
class EmbmsManagerInterface;
class EmbmsTimeInterface;
class fd_file_store;
class fd_gateway_interface;
class fdm_factory;
class FDMCastSourceManagerInterface;
class FDMNotificationInterface;
class FileDescPoolMgrFactory;
class FileRepairInterface;
class FileSessionSchedulerInterface;
class GroupCallServiceInterface;
class http_client_manager;
class http_client_manager_interface;
class hysteresis_interface;
class network_gateway_interface;
class ozu_dash_interface;
class ozu_fd_interface;
class ozu_metrics_interface;
class ozu_network_interface;
class ozu_ucbc_broadcast_fileDownload_interface;
class ozu_ucbc_unicast_fileDownload_interface;
class OzuCarrierConfigUpdateAgentInterface;
class OzuComponentCommunicationInterface;
class OzuGroupCallServiceInterface;
class OzuParamsManagerInterface;
class PrylCommonInterface;
class sd_manager_interface;
class sd_updateManager;
class ServiceManagerInterface;
class telephony;

/// How components reach each other. Every component is built with a pointer to it, which outlives the component.
///
/// Any thread may call, under any lock. All components exist by the time the first `init` is called, so ask from there
/// on. An empty pointer stands for an absent component. A component that keeps a pointer releases it in `reset`, or two
/// that know each other would never be destroyed.
class ozu_manager_component_interface
{
public:
    virtual ~ozu_manager_component_interface() = default;

    /// `id` is an `OZUComponentListEnum`.
    virtual csw::base::shared_ptr<PrylCommonInterface> getGivenOZUComponent(std::uint32_t id) = 0;

    // The modem, the network and the device.
    virtual csw::base::shared_ptr<CoordinatedTimeServiceInterface> getCoordinatedTimeService() = 0;
    virtual csw::base::shared_ptr<EmbmsManagerInterface> get_embms() = 0;
    virtual csw::base::shared_ptr<EmbmsTimeInterface> getEmbmsTimeInterface() = 0;
    virtual csw::base::shared_ptr<embms_service_factory_interface> getEmbmsServiceFactoryInterface() = 0;
    virtual csw::base::shared_ptr<telephony> getTelephony() = 0;
    virtual csw::base::shared_ptr<ServiceManagerInterface> getServiceManagerInterface() = 0;
    virtual csw::base::shared_ptr<hysteresis_interface> getHysteresis() = 0;
    virtual csw::base::shared_ptr<ozu_metrics_interface> getMetrics() = 0;
    virtual csw::base::shared_ptr<OzuCarrierConfigUpdateAgentInterface> getCarrierConfigUpdateAgent() = 0;

    // Service discovery.
    virtual csw::base::shared_ptr<sd_manager_interface> get_sd_manager() = 0;
    virtual csw::base::shared_ptr<sd_updateManager> getSdUpdateManager() = 0;

    // Transport.
    virtual csw::base::shared_ptr<FDMCastSourceManagerInterface> getFDMCastSourceManager() = 0;
    virtual csw::base::shared_ptr<fdc::service_manager_interface> getFdcServiceManager() = 0;
    virtual csw::base::shared_ptr<FileRepairInterface> getFileRepairInterface() = 0;
    virtual csw::base::shared_ptr<OzuComponentCommunicationInterface> getFileRepairCommunicationInterface() = 0;
    virtual csw::base::shared_ptr<ozu_ucbc_unicast_fileDownload_interface> get_unicast_broadcast_filedowload() = 0;
    virtual csw::base::shared_ptr<ozu_ucbc_broadcast_fileDownload_interface> get_broadcast_filedownload() = 0;

    // File delivery and streaming.
    virtual csw::base::shared_ptr<FileSessionSchedulerInterface> getFSS() = 0;
    virtual csw::base::shared_ptr<fdm_factory> getFdm() = 0;
    virtual csw::base::shared_ptr<fdm_factory> getFdm_BCDGW() = 0;
    virtual csw::base::shared_ptr<FileDescPoolMgrFactory> getFileDescPoolMgrFactory() = 0;
    virtual csw::base::shared_ptr<fd_file_store> get_fd_file_store() = 0;
    virtual csw::base::shared_ptr<ddf_file_store> get_ddf_file_store() = 0;

    // The gateways.
    virtual csw::base::shared_ptr<fd_gateway_interface> getFdGatewayInterface() = 0;
    virtual csw::base::shared_ptr<bc_dash_gateway_interface> getBcDashGatewayInterface() = 0;
    virtual csw::base::shared_ptr<network_gateway_interface> getNETGW() = 0;
    virtual csw::base::shared_ptr<GroupCallServiceInterface> getGroupCallServiceInterface() = 0;

    // Their facades, and the socket server that calls them.
    virtual csw::base::shared_ptr<ozu_fd_interface> getFDAPI() = 0;
    virtual csw::base::shared_ptr<ozu_dash_interface> getDASHAPI() = 0;
    virtual csw::base::shared_ptr<ozu_network_interface> getNETAPI() = 0;
    virtual csw::base::shared_ptr<OzuGroupCallServiceInterface> getGroupCallAPI() = 0;
    virtual csw::base::shared_ptr<adp::ozs_manager_interface> get_ozs_mgr_interface() = 0;

    // Reporting.
    virtual csw::base::shared_ptr<FDMNotificationInterface> getReceptionReportingFDMNotificationInterface() = 0;
    virtual csw::base::shared_ptr<OzuComponentCommunicationInterface> getReceptionReportingCommunicationInterface() = 0;
    virtual csw::base::shared_ptr<FDMNotificationInterface> getConsumptionReportingFDMNotificationInterface() = 0;

    /// The HTTP client, or its null object while unicast must not be used. Ask anew for each request.
    virtual csw::base::shared_ptr<http_client_manager_interface> getHttpClient() = 0;

    /// The same, but also the null object if the request needs the mobile network and only Wi-Fi may be used.
    virtual csw::base::shared_ptr<http_client_manager_interface> get_http_client(const std::string& apnName) = 0;

    /// The real client whatever the network, for those who install its service and hand in its answers.
    virtual csw::base::shared_ptr<http_client_manager> getHttpClientManager() = 0;

    // The local HTTP servers. A port is 0 while its server has none.
    virtual std::uint32_t getFDHTTPServerListeningPort() = 0;
    virtual std::uint32_t getDASHHTTPServerListeningPort() = 0;
    virtual void startDASHServer() = 0;
    virtual void stopDASHServer() = 0;

    virtual OzuParamsManagerInterface* getParamsManager() = 0;

    /// Identifies the device, and stays the same across restarts. The first call may ask the application.
    virtual std::string getGUID() = 0;

    /// Asks the application how many bytes of memory are free; 0 when unknown.
    virtual std::uint64_t getFreeMemoryInfo() = 0;

    /// Hands a JSON message to the application that runs the middleware, on the caller's thread.
    virtual void jsonMessageFromOZU(const std::string& json) = 0;

    /// The last client application has deregistered. Does not wait for the manager.
    virtual void allAppsDeregistered() = 0;

    /// Whether the previous run left a wake-up plan. Known from `start` on.
    virtual bool isLifecyclePersistedDataRead() = 0;
};

} // namespace ozu
