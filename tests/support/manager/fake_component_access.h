/*
 * Stands in for the manager so that a component can be tested with only the collaborators it
 * needs. A test fills public members and passes the object on; the component's calls then read
 * those members, add to counters or run hooks. The pointers, maps, strings and hooks have no lock,
 * whereas the ports, flags and counters are atomic and may change while other threads run. Two
 * lookups go through maps, by component id and by access point name, and the parameters manager
 * comes from its own class instead of a member.
 */
#pragma once

#include "control/ozu_params/interface/ozu_params_manager.h"
#include "manager/interface/ozu_manager_component_interface.h"

#include <atomic>
#include <functional>
#include <map>

namespace ozu::test {

/// The manager as a component sees it. Every getter answers with the member of its kind, which is empty until the test
/// fills it; do that before other threads ask.
///
///     test::fake_component_access manager;
///     manager.service_manager = std::make_shared<fake_service_manager>();
///     network_gateway gateway(&manager, loop, &reports);
class fake_component_access : public ozu_manager_component_interface
{
public:
    // Shortens the declarations below; it is the pointer type that the overridden getters return.
    template <typename Interface>
    using ptr = csw::base::shared_ptr<Interface>;

    // Serves `getGivenOZUComponent` alone. The typed members below are not searched for an id, so
    // a component that is reached both ways has to be entered in both places.
    std::map<std::uint32_t, ptr<PrylCommonInterface>> components;
    ptr<CoordinatedTimeServiceInterface> time_service;
    ptr<EmbmsManagerInterface> embms;
    ptr<EmbmsTimeInterface> embms_time;
    ptr<embms_service_factory_interface> embms_service_factory;
    ptr<telephony> telephony_component;
    // Answers `getServiceManagerInterface`; the similarly named `getFdcServiceManager` answers
    // with `flute_client`.
    ptr<ServiceManagerInterface> service_manager;
    ptr<hysteresis_interface> hysteresis;
    ptr<ozu_metrics_interface> metrics;
    ptr<OzuCarrierConfigUpdateAgentInterface> carrier_config_update_agent;
    ptr<sd_manager_interface> sd_manager;
    ptr<sd_updateManager> sd_update_manager;
    ptr<FDMCastSourceManagerInterface> mcast_source_manager;
    ptr<fdc::service_manager_interface> flute_client;
    ptr<FileRepairInterface> file_repair;
    // Separate from `file_repair`: an object that plays both roles must be assigned to both
    // members, as neither getter falls back on the other.
    ptr<OzuComponentCommunicationInterface> file_repair_communication;
    ptr<ozu_ucbc_unicast_fileDownload_interface> unicast_download;
    ptr<ozu_ucbc_broadcast_fileDownload_interface> broadcast_download;
    ptr<FileSessionSchedulerInterface> file_session_scheduler;
    // This and `dash_fdm_factory` have the same type, so the compiler does not notice a mix-up.
    // `getFdm` answers with this one, `getFdm_BCDGW` with the other.
    ptr<fdm_factory> fd_fdm_factory;
    ptr<fdm_factory> dash_fdm_factory;
    ptr<FileDescPoolMgrFactory> file_desc_pool_factory;
    ptr<fd_file_store> fd_store;
    ptr<ddf_file_store> dash_store;
    ptr<fd_gateway_interface> fd_gateway;
    ptr<bc_dash_gateway_interface> dash_gateway;
    ptr<network_gateway_interface> network_gateway;
    // Answers `getGroupCallServiceInterface`, while `group_call_api` answers `getGroupCallAPI`;
    // the two have different types.
    ptr<GroupCallServiceInterface> group_call_gateway;
    ptr<ozu_fd_interface> fd_api;
    ptr<ozu_dash_interface> dash_api;
    ptr<ozu_network_interface> network_api;
    ptr<OzuGroupCallServiceInterface> group_call_api;
    ptr<adp::ozs_manager_interface> socket_server;
    // Has the same type as `consumption_reporting`, so a test that checks one kind of report
    // should take care which of the two it fills.
    ptr<FDMNotificationInterface> reception_reporting;
    ptr<OzuComponentCommunicationInterface> reception_reporting_communication;
    ptr<FDMNotificationInterface> consumption_reporting;
    // Answers `getHttpClient`, and also `get_http_client` for an access point without an entry of
    // its own.
    ptr<http_client_manager_interface> http_client;
    // Only `getHttpClientManager` answers with this. Filling it leaves `http_client` empty, so
    // code that uses both getters needs both members.
    ptr<http_client_manager> real_http_client;

    /// What `get_http_client` answers for these access points in place of `http_client`.
    std::map<std::string, ptr<http_client_manager_interface>> http_client_by_apn;

    std::string guid = "guid-1";
    // Both ports stay 0 until the test stores the port of a server that it runs; starting the DASH
    // server through this class does not change them.
    std::atomic<std::uint32_t> fd_http_port{0};
    std::atomic<std::uint32_t> dash_http_port{0};
    // 1073741824 by default. The shift is done in 32 bits, so a test that wants 4294967296 or more
    // has to write a 64-bit constant.
    std::atomic<std::uint64_t> free_memory{1U << 30};
    std::atomic<bool> lifecycle_data_read{false};

    /// Gets what `jsonMessageFromOZU` is given.
    std::function<void(const std::string&)> message_to_application = [](const std::string&) {};

    // How often each was called.
    std::atomic<int> dash_server_starts{0};
    std::atomic<int> dash_server_stops{0};
    /// Runs within `stopDASHServer`, as the server's join of its connection threads does.
    std::function<void()> on_dash_server_stop;
    // Counts calls and nothing else: no member is cleared when the applications are gone.
    std::atomic<int> all_apps_deregistered{0};

    // Gives null for an unknown id. It uses `find` because `operator[]` would insert an empty
    // entry, and so change the map while other threads may be reading it.
    ptr<PrylCommonInterface> getGivenOZUComponent(std::uint32_t id) override
    {
        const auto found = components.find(id);
        return found == components.end() ? nullptr : found->second;
    }

    // With an entry for "ims" alone, "ims" gets that client and "internet" gets `http_client`. An
    // entry that holds null is still an entry: it answers null and does not fall back, which lets
    // a test take the client away from one access point.
    ptr<http_client_manager_interface> get_http_client(const std::string& apnName) override
    {
        const auto found = http_client_by_apn.find(apnName);
        return found == http_client_by_apn.end() ? http_client : found->second;
    }

    ptr<CoordinatedTimeServiceInterface> getCoordinatedTimeService() override { return time_service; }
    ptr<EmbmsManagerInterface> get_embms() override { return embms; }
    ptr<EmbmsTimeInterface> getEmbmsTimeInterface() override { return embms_time; }
    ptr<embms_service_factory_interface> getEmbmsServiceFactoryInterface() override { return embms_service_factory; }
    ptr<telephony> getTelephony() override { return telephony_component; }
    ptr<ServiceManagerInterface> getServiceManagerInterface() override { return service_manager; }
    ptr<hysteresis_interface> getHysteresis() override { return hysteresis; }
    ptr<ozu_metrics_interface> getMetrics() override { return metrics; }
    ptr<OzuCarrierConfigUpdateAgentInterface> getCarrierConfigUpdateAgent() override
    {
        return carrier_config_update_agent;
    }
    ptr<sd_manager_interface> get_sd_manager() override { return sd_manager; }
    ptr<sd_updateManager> getSdUpdateManager() override { return sd_update_manager; }
    ptr<FDMCastSourceManagerInterface> getFDMCastSourceManager() override { return mcast_source_manager; }
    ptr<fdc::service_manager_interface> getFdcServiceManager() override { return flute_client; }
    ptr<FileRepairInterface> getFileRepairInterface() override { return file_repair; }
    ptr<OzuComponentCommunicationInterface> getFileRepairCommunicationInterface() override
    {
        return file_repair_communication;
    }
    ptr<ozu_ucbc_unicast_fileDownload_interface> get_unicast_broadcast_filedowload() override
    {
        return unicast_download;
    }
    ptr<ozu_ucbc_broadcast_fileDownload_interface> get_broadcast_filedownload() override { return broadcast_download; }
    ptr<FileSessionSchedulerInterface> getFSS() override { return file_session_scheduler; }
    ptr<fdm_factory> getFdm() override { return fd_fdm_factory; }
    ptr<fdm_factory> getFdm_BCDGW() override { return dash_fdm_factory; }
    ptr<FileDescPoolMgrFactory> getFileDescPoolMgrFactory() override { return file_desc_pool_factory; }
    ptr<fd_file_store> get_fd_file_store() override { return fd_store; }
    ptr<ddf_file_store> get_ddf_file_store() override { return dash_store; }
    ptr<fd_gateway_interface> getFdGatewayInterface() override { return fd_gateway; }
    ptr<bc_dash_gateway_interface> getBcDashGatewayInterface() override { return dash_gateway; }
    ptr<network_gateway_interface> getNETGW() override { return network_gateway; }
    ptr<GroupCallServiceInterface> getGroupCallServiceInterface() override { return group_call_gateway; }
    ptr<ozu_fd_interface> getFDAPI() override { return fd_api; }
    ptr<ozu_dash_interface> getDASHAPI() override { return dash_api; }
    ptr<ozu_network_interface> getNETAPI() override { return network_api; }
    ptr<OzuGroupCallServiceInterface> getGroupCallAPI() override { return group_call_api; }
    ptr<adp::ozs_manager_interface> get_ozs_mgr_interface() override { return socket_server; }
    ptr<FDMNotificationInterface> getReceptionReportingFDMNotificationInterface() override
    {
        return reception_reporting;
    }
    ptr<OzuComponentCommunicationInterface> getReceptionReportingCommunicationInterface() override
    {
        return reception_reporting_communication;
    }
    ptr<FDMNotificationInterface> getConsumptionReportingFDMNotificationInterface() override
    {
        return consumption_reporting;
    }
    // Takes no access point name and so never looks at `http_client_by_apn`.
    ptr<http_client_manager_interface> getHttpClient() override { return http_client; }
    ptr<http_client_manager> getHttpClientManager() override { return real_http_client; }

    std::uint32_t getFDHTTPServerListeningPort() override { return fd_http_port; }
    std::uint32_t getDASHHTTPServerListeningPort() override { return dash_http_port; }
    // Only counts. A test that needs a listening server has to start one itself and store its
    // port.
    void startDASHServer() override { ++dash_server_starts; }
    void stopDASHServer() override
    {
        // Counted before the hook runs, so that the hook already sees its own call: 1 during the
        // first stop.
        ++dash_server_stops;
        // The hook is empty by default, and calling an empty `std::function` would throw. It runs
        // on the caller's thread, and the stop does not return until it has.
        if (on_dash_server_stop)
            on_dash_server_stop();
    }

    // Not replaceable through a member: parameters that a test changes belong to whatever
    // `getInstance` returns, not to this object.
    OzuParamsManagerInterface* getParamsManager() override { return OzuParamsManager::getInstance(); }
    std::string getGUID() override { return guid; }
    std::uint64_t getFreeMemoryInfo() override { return free_memory; }
    // Needs no check for an empty function, because the default does nothing. A test that replaces
    // it must assign something callable.
    void jsonMessageFromOZU(const std::string& json) override { message_to_application(json); }
    void allAppsDeregistered() override { ++all_apps_deregistered; }
    bool isLifecyclePersistedDataRead() override { return lifecycle_data_read; }
};

} // namespace ozu::test
