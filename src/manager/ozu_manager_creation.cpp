/*
 * Builds the middleware's components from one table and stores them in _ComponentEnumMap, where
 * other code finds them by id. Each row names an id, an event loop and a maker function.
 * createComponents() walks the rows in order, hands the maker a component_context, stores the
 * result and wires it before the next row is made, so a maker may look up components of earlier
 * rows but not of later ones. createOZUComponents() is the entry point and adds the metrics,
 * observers and auxiliary objects afterwards. A maker registered through substituteComponent()
 * before that takes the place of the row's own for one creation.
 */
#include "control/modem_link/embms_manager_impl.h"
#include "control/modem_link/embms_service_factory.h"
#include "control/modem_link/interface/coordinated_time_service.h"
#include "control/ozu_params/config_update/ozu_config_update_manager.h"
#include "control/platform_services/http_client_manager.h"
#include "control/platform_services/interface/telephony.h"
#include "control/platform_services/kordi_logger.h"
#include "control/service_discovery/manager/sd_manager.h"
#include "control/service_discovery/update/sd_update_manager.h"
#include "control/service_manager/service_manager.h"
#include "frontend/http_server/interface/http_server_controller.h"
#include "frontend/ozu_socket_server/server/ozs_manager.h"
#include "manager/features/ozu_feature_factory.h"
#include "manager/ozu_manager.h"
#include "services/bc_dash_gateway/facade/ozu_dash_impl.h"
#include "services/bc_dash_gateway/gateway/bc_dash_gateway.h"
#include "services/bc_dash_gateway/store/ddf_file_store.h"
#include "services/consumption_reporting/consumption_reporting.h"
#include "services/file_delivery/gateway/fd_gateway.h"
#include "services/file_delivery/gateway/ozu_fd_impl.h"
#include "services/file_delivery/manager/fdm_factory_impl.h"
#include "services/file_delivery/scheduler/file_session_scheduler.h"
#include "services/file_delivery/store/fd_file_store.h"
#include "services/file_delivery/store/storage_manager.h"
#include "services/file_delivery/temp_files/file_desc_pool_manager_factory.h"
#include "services/group_call/gcse_gateway.h"
#include "services/group_call/ozu_group_call_impl.h"
#include "services/network_gateway/network_gateway.h"
#include "services/network_gateway/ozu_network_impl.h"
#include "services/reception_reporting/reception_reporting.h"
#include "transport/fec/agent/fec_agent_factory.h"
#include "transport/file_repair/repair/file_repair.h"
#include "transport/flute_client/capture/ff_impl.h"
#include "transport/flute_client/client/fdc_service_manager.h"
#include "transport/flute_client/mcast_source/fdc_mcast_source_manager.h"
#include "transport/ozu_unicast_broadcast_filedownload/front/ozu_ucbc_unicast_broadcast_fileDownload.h"

namespace ozu {
namespace {

using component = csw::base::shared_ptr<PrylCommonInterface>;

/// Holds the id of a component that the middleware does not have. It completes each step of the lifecycle at once.
component placeholder(const component_context& context)
{
    // It is given no manager and no loop, only the reports callback. The id still gets an entry in
    // the map, so a lookup by id finds a component instead of nothing.
    return std::make_shared<OZUComponent>(context.reports);
}

// Fits a class whose constructor takes the manager, the loop and the reports callback in exactly
// this order. Each instantiation is an ordinary function whose address a row can hold; a class
// with another constructor needs a maker of its own.
template <typename Component>
component on_loop(const component_context& context)
{
    return std::make_shared<Component>(context.manager, context.loop, context.reports);
}

// For classes that take no event loop. The context's loop is ignored, so the rows that use this
// maker carry NO_IOS.
template <typename Component>
component without_loop(const component_context& context)
{
    return std::make_shared<Component>(context.manager, context.reports);
}

component app_authentication(const component_context& context)
{
    return ozu_feature_factory::create_app_authentication(context.manager, context.loop, context.reports);
}

component http_client(const component_context& context)
{
    return std::make_shared<http_client_manager>(context.loop, context.reports);
}

// The constructor takes the reports callback before the loop, the reverse of on_loop, and no
// manager.
component mcast_sources(const component_context& context)
{
    return std::make_shared<FDMCastSourceManager>(context.reports, context.loop);
}

/// The delivery client, with its capture layer and its FEC agents.
component flute_client(const component_context& context)
{
    fdc::sm::layer_makers makers;
    // Neither lambda captures anything, so both can still be called after this function has
    // returned and the context is gone.
    makers.capture_layer = [](const fdc::ff::ff_handles& handles, std::uint32_t ttl_seconds) {
        return std::make_shared<fdc::ff::ff_impl>(handles, ttl_seconds);
    };
    makers.agent_factory = [] { return std::make_shared<fdc::fec::AgentFactory>(); };
    return std::make_shared<fdc::fdc_service_manager>(context.manager, context.loop, context.reports, context.params,
                                                      std::move(makers));
}

component carrier_config_update_agent(const component_context& context)
{
    return ozu_feature_factory::create_carrierconfigupdate_agent_component(context.manager, context.loop,
                                                                           context.reports);
}

// The storage kind is a template argument because a row holds a bare function pointer, which
// cannot carry a value. The DASH and file-delivery rows each instantiate it with their own kind.
template <std::uint32_t StorageKind>
component fdm_factory_of(const component_context& context)
{
    return std::make_shared<fdm_factory_impl>(context.manager, context.loop, context.reports, StorageKind);
}

/// The DASH store's local HTTP server; it keeps connections open between requests.
component dash_http_server(const component_context& context)
{
    const auto* params = OzuParamsManager::getInstance();
    // The DASH store's row stands before this server's row, so the store is already in the map.
    // With the rows the other way round, the lookup on a first creation would yield an empty
    // pointer.
    const auto store =
        std::dynamic_pointer_cast<iDDFInterface>(context.manager->getGivenOZUComponent(DASH_FILE_STORE_COMPONENT));
    // The server receives a bare pointer, and the local shared pointer ends on return. The store's
    // entry in the component map has to keep it alive for as long as the server uses it.
    return HTTPServer::iHTTPServerController::create(store.get(), context.reports, params->getDASHStreamingPort(),
                                                     params->getDASHStreamingPortRange(),
                                                     params->getMaxNumberOfHttpClient(), 1);
}

/// The file-delivery store's local HTTP server, when file delivery over HTTP is on.
component createFDoverHTTPServerComponent(const component_context& context)
{
    static const auto* const logger = csw::logging::get_logger(log_tag::ozu_mgr);
    OZU_DEBUG(logger, "createFDoverHTTPServerComponent()  Invoked");
    const auto* params = OzuParamsManager::getInstance();
    component server;
    // The pointer is tested before the setting is read through it. The first two branches fall
    // back to the placeholder, so the id still has a component when no server is created.
    if (!params) {
        OZU_ERROR(logger, "[NIL_POINTER] createFDoverHTTPServerComponent() _theParamsMgr is nil . Hence not creating "
                          "the actual FD HTTP Server ");
        server = placeholder(context);
    } else if (!params->getHttpFileDeliveryPresent()) {
        OZU_DEBUG(logger, "createFDoverHTTPServerComponent() FD over HTTP is not enabled. Hence not creating the "
                          "actual FD HTTP Server ");
        server = placeholder(context);
    } else {
        OZU_DEBUG(logger,
                  "createFDoverHTTPServerComponent() FD over HTTP is enabled. Hence creating the FD HTTP Server ");
        const auto store = context.manager->get_fd_file_store();
        server =
            HTTPServer::iHTTPServerController::create(store.get(), context.reports, params->getStartingPortNumber(),
                                                      params->getPortRange(), params->getMaxNumberHTTPConnections(), 0);
    }
    OZU_DEBUG(logger, "createFDoverHTTPServerComponent()  Leaving");
    return server;
}

/// The gateway, with the store of the files that it hands to applications.
component fd_gateway_with_store(const component_context& context)
{
    auto gateway = std::make_shared<fd_gateway>(context.manager, context.loop, context.reports);
    // The store must exist by now, which the table ensures by listing FD_FILE_STORE_COMPONENT
    // before FD_GATEWAY_COMPONENT.
    gateway->set_fd_file_store(context.manager->get_fd_file_store());
    return gateway;
}

// One row of the creation table. The static_assert below the table compares the number of rows
// with number_of_component_ids, so a new id that raises that number without a row fails to
// compile; an id listed twice in place of another is not noticed. createComponents() unpacks the
// members by position, so their order matters.
struct recipe
{
    OZUComponentListEnum id;
    // Index passed to loopAt(). Rows may share a loop: the two file stores and the DASH,
    // file-delivery and network gateways all use GATEWAYS_IOS.
    event_loop_index loop;
    component (*make)(const component_context&);
};

// Every component, in the order of creation.
// clang-format off
constexpr recipe recipes[] = {
    {APP_AUTHENTICATION_COMPONENT,      APP_AUTHENTICATION_IOS,     app_authentication},
    {MCAST_SOURCE_MANAGER_COMPONENT,    MCAST_SOURCE_IOS,           mcast_sources},
    {GROUP_CALL_GATEWAY_COMPONENT,      GROUP_CALL_IOS,             on_loop<GroupCallGateway>},
    {SD_MANAGER_COMPONENT,              SERVICE_DISCOVERY_IOS,      on_loop<sd_manager>},
    {FILE_SESSION_SCHEDULER_COMPONENT,  FILE_SESSION_SCHEDULER_IOS, on_loop<FileSessionScheduler>},
    {COORDINATED_TIME_COMPONENT,        COORDINATED_TIME_IOS,       on_loop<CoordinatedTimeService>},
    {EMBMS_MANAGER_COMPONENT,           SERVICE_MANAGER_IOS,        on_loop<EmbmsManagerImpl>},
    {SERVICE_MANAGER_COMPONENT,         SERVICE_MANAGER_IOS,        on_loop<ServiceManager>},
    {HTTP_CLIENT_COMPONENT,             HTTP_CLIENT_IOS,            http_client},
    {TELEPHONY_COMPONENT,               NO_IOS,                     without_loop<telephony>},
    {FLUTE_CLIENT_COMPONENT,            FLUTE_CLIENT_IOS,           flute_client},
    {RECEPTION_REPORTING_COMPONENT,     RECEPTION_REPORTING_IOS,    on_loop<reception_reporting>},
    {DASH_FDM_FACTORY_COMPONENT,        DASH_FDM_IOS,               fdm_factory_of<STORAGE_KIND_DASH>},
    {FD_FDM_FACTORY_COMPONENT,          FD_FDM_IOS,                 fdm_factory_of<STORAGE_KIND_FILE_DELIVERY>},
    {DASH_FILE_STORE_COMPONENT,         GATEWAYS_IOS,               on_loop<ddf_file_store>},
    {FD_FILE_STORE_COMPONENT,           GATEWAYS_IOS,               on_loop<fd_file_store>},
    {DASH_GATEWAY_COMPONENT,            GATEWAYS_IOS,               on_loop<bc_dash_gateway>},
    {FD_GATEWAY_COMPONENT,              GATEWAYS_IOS,               fd_gateway_with_store},
    {NETWORK_GATEWAY_COMPONENT,         GATEWAYS_IOS,               on_loop<network_gateway>},
    {DASH_FACADE_COMPONENT,             NO_IOS,                     without_loop<ozu_dash_impl>},
    {FD_FACADE_COMPONENT,               NO_IOS,                     without_loop<ozu_fd_impl>},
    {NETWORK_FACADE_COMPONENT,          NO_IOS,                     without_loop<ozu_network_impl>},
    {GROUP_CALL_FACADE_COMPONENT,       NO_IOS,                     without_loop<OzuGroupCallImpl>},
    {FILE_DESC_POOL_FACTORY_COMPONENT,  FILE_DESC_POOL_IOS,         on_loop<FileDescPoolMgrFactoryImpl>},
    {FILE_REPAIR_COMPONENT,             FILE_REPAIR_IOS,            on_loop<FileRepair>},
    {SOCKET_SERVER_COMPONENT,           NO_IOS,                     without_loop<adp::ozs_manager>},
    {SD_UPDATE_MANAGER_COMPONENT,       SERVICE_DISCOVERY_IOS,      on_loop<sd_updateManager>},
    {DASH_HTTP_SERVER_COMPONENT,        NO_IOS,                     dash_http_server},
    {FD_HTTP_SERVER_COMPONENT,          NO_IOS,                     createFDoverHTTPServerComponent},
    {CONFIG_UPDATE_MANAGER_COMPONENT,   RECEPTION_REPORTING_IOS,    on_loop<OzuConfigUpdateManager>},
    {KORDI_LOGGER_COMPONENT,            NO_IOS,                     without_loop<logging::kordi_logger>},
    {FILE_DOWNLOAD_COMPONENT,           FILE_DOWNLOAD_IOS,          on_loop<ozu_ucbc_unicast_broadcast_fileDownload>},
    {CARRIER_CONFIG_UPDATE_COMPONENT,   RECEPTION_REPORTING_IOS,    carrier_config_update_agent},
    {EMBMS_SERVICE_FACTORY_COMPONENT,   NO_IOS,                     without_loop<embms_service_factory>},
    {CONSUMPTION_REPORTING_COMPONENT,   CONSUMPTION_REPORTING_IOS,  on_loop<ConsumptionReporting>},
};
// clang-format on

static_assert(std::size(recipes) == number_of_component_ids);

} // namespace

// Takes effect only if called before createComponents() reaches the id. The substitute gets the
// same context as the row's own maker, and its component is stored and wired the same way. A
// second call for one id replaces the first.
void ozu_manager::substituteComponent(OZUComponentListEnum id, component_maker maker)
{
    _substitutes[id] = std::move(maker);
}

// Returns false only when the manager's own loop is missing. No component has been created then,
// and registered substitutes stay in place for a later call.
bool ozu_manager::createOZUComponents(const init_params& params)
{
    OZU_DEBUG(_logger, "createOZUComponents called");
    if (!loopAt(OZU_MANAGER_IOS)) {
        OZU_ERROR(_logger, "createOZUComponents() OZU_MANAGER_IOS IOService is not found");
        saveCELLPLMNValue(latestNetworkState().cellPLMN);
        return false;
    }

    createComponents(params);
    // Kept in _metrics, outside the component map, so no lookup by id finds it. The makers have
    // already run, so they cannot count on getMetrics().
    _metrics = ozu_feature_factory::create_ozu_metric(this);
    registerMountPointObservers();
    wirePendingActivityNotices();
    setKordiLoggerInLogEvents();
    // Ids are handed out only if the components are still in COMPONENT_BEGIN. Otherwise the step
    // is skipped, and creation goes on and still returns true.
    if (checkIfAllComponentsInGivenState(COMPONENT_BEGIN))
        assignComponentIds();
    createAuxiliaryObjects();
    wireAuxiliaryObjects();
    saveCELLPLMNValue(latestNetworkState().cellPLMN);
    return true;
}

void ozu_manager::createComponents(const init_params& params)
{
    for (const auto& [id, loop, make] : recipes) {
        const component_context context{this, loopAt(loop), _componentNotificationCallback.get(), params};
        const auto substitute = _substitutes.find(id);
        _ComponentEnumMap.insertOrReplace(id, substitute == _substitutes.end() ? make(context)
                                                                               : substitute->second(context));
        // Wiring can look up this component and those of earlier rows. When FD_GATEWAY_COMPONENT
        // is wired, for example, the file stores exist, but on a first creation the facades do
        // not.
        wireCreatedComponent(id);
    }
    // Substitutes serve a single creation; the next one uses the table's makers unless they are
    // registered again.
    _substitutes.clear();
}

void ozu_manager::assignComponentIds()
{
    // Walks what copy() returns, not the map itself, so a setComponentId() that reaches back into
    // the map does not disturb the loop.
    for (const auto& [id, created] : _ComponentEnumMap.copy())
        created->setComponentId(id);
}

} // namespace ozu
