// The HTTP client that components are given, the local HTTP servers and the socket server.

#include "control/ozu_params/interface/ozu_params_manager_interface.h"
#include "control/platform_services/http_client_manager.h"
#include "control/service_manager/interface/service_manager_interface.h"
#include "frontend/http_server/interface/http_server_controller.h"
#include "frontend/ozu_socket_server/interface/ozs_manager_interface.h"
#include "frontend/ozu_socket_server/interface/untaken_loan.h"
#include "manager/interface/network_options.h"
#include "manager/ozu_manager.h"

namespace ozu {
namespace {

using csw::base::shared_ptr;
using HTTPServer::iHTTPServerController;

constexpr char mobile_network_only[] = "LTE";

/// A local HTTP server whose accept loop failed serves no one until it is started again; only this hears of it.
void report_http_server_event(std::uint64_t event)
{
    static const auto* const logger = csw::logging::get_logger(log_tag::ozu_mgr);
    if (event == HTTPServer::HTTP_SERVER_EVENT_ACCEPT_ERROR)
        OZU_ERROR(logger, "local HTTP server stopped accepting connections");
}

void start_server(iHTTPServerController& server)
{
    server.RegisterEventCallback(&report_http_server_event);
    server.StartServer();
}

} // namespace

shared_ptr<http_client_manager_interface> ozu_manager::getHttpClient()
{
    return _unicastAllowed ? _httpClientManager : _httpClientNullObject;
}

shared_ptr<http_client_manager_interface> ozu_manager::get_http_client(const std::string& apnName)
{
    if (!needsUnusableMobileNetwork(apnName))
        return getHttpClient();
    OZU_DEBUG(_logger, "network constraint is LTE/apn is defined, so sening null http implementation pointer ");
    return _httpClientNullObject;
}

bool ozu_manager::needsUnusableMobileNetwork(const std::string& apnName)
{
    roaming_state plmn_state = UNKNOWN_NETWORK_STATE;
    roaming_state state = UNKNOWN_NETWORK_STATE;
    if (const auto service_manager = getServiceManagerInterface())
        service_manager->getPlmnStates(plmn_state, state);
    OZU_DEBUG(_logger, "apn name is ", apnName, "plmn roaming ", plmn_state, "ozuRoaming ", state);

    const bool only_wifi = plmn_state == OUT_OF_NETWORK && state != plmn_state;
    return only_wifi && (!apnName.empty() || getNetworkConstraintForADP() == mobile_network_only);
}

shared_ptr<http_client_manager> ozu_manager::getHttpClientManager()
{
    return _httpClientManager;
}

void ozu_manager::handleUnicastRequestOptionNotification(std::uint32_t option)
{
    const bool enabled = unicastRequestOption{option} == unicastRequestOption::enabled;
    OZU_DEBUG(_logger, "handleUnicastRequestOptionNotification() unicastRequestOption is to be ",
              enabled ? "enabled" : "disabled");
    _unicastAllowed = enabled;
}

std::uint32_t ozu_manager::getFDHTTPServerListeningPort()
{
    return getListeningPort(FD_HTTP_SERVER_COMPONENT, _fdHTTPServerPort);
}

std::uint32_t ozu_manager::getDASHHTTPServerListeningPort()
{
    // A restarted DASH server may have bound another port of its range.
    return _dashHTTPServerPort = getHTTPServerListeningPortOfGivenComponent(DASH_HTTP_SERVER_COMPONENT);
}

std::uint32_t ozu_manager::getListeningPort(OZUComponentListEnum id, std::atomic<std::uint32_t>& known)
{
    if (const std::uint32_t port = known)
        return port;
    return known = getHTTPServerListeningPortOfGivenComponent(id);
}

std::uint32_t ozu_manager::getHTTPServerListeningPortOfGivenComponent(std::uint32_t id)
{
    const auto entry = _ComponentEnumMap.find(id);
    if (!entry || !*entry) {
        OZU_ERROR(_logger, "getHTTPServerListeningPortOfGivenComponent HTTP_FD ",
                  entry ? "pointer is nil" : "component is not present in the map");
        return 0;
    }
    const auto server = std::dynamic_pointer_cast<iHTTPServerController>(*entry);
    if (!server)
        return 0;

    std::uint64_t port = 0;
    if (server->GetProperty(HTTPServer::HTTP_SERVER_PROPERTY_LISTENING_PORT, port))
        return static_cast<std::uint32_t>(port);
    OZU_ERROR(_logger, "getHTTPServerListeningPortOfGivenComponent GetProperty of listening port number failed");
    return 0;
}

shared_ptr<iHTTPServerController> ozu_manager::getDASHServer()
{
    const auto entry = _ComponentEnumMap.find(DASH_HTTP_SERVER_COMPONENT);
    auto server = std::dynamic_pointer_cast<iHTTPServerController>(entry.value_or(nullptr));
    if (entry && !server)
        OZU_ERROR(_logger, "DASH server pointer is NULL ");
    return server;
}

void ozu_manager::startFDServer()
{
    const auto entry = _ComponentEnumMap.find(FD_HTTP_SERVER_COMPONENT);
    if (const auto server = std::dynamic_pointer_cast<iHTTPServerController>(entry.value_or(nullptr)))
        start_server(*server);
}

void ozu_manager::startDASHServer()
{
    if (const auto server = getDASHServer())
        start_server(*server);
}

void ozu_manager::stopDASHServer()
{
    if (const auto server = getDASHServer())
        server->StopServer();
}

std::uint32_t ozu_manager::get_ozi_port()
{
    OZU_DEBUG(_logger, "get_ozi_port called");
    if (const auto server = get_ozs_mgr_interface())
        return _oziPort = server->getPortNumber();
    OZU_ERROR(_logger, "get_ozi_port() the get_ozs_mgr_interface returned nil");
    return _oziPort;
}

void ozu_manager::jsonMessageToOZU(const std::string& json)
{
    OZU_DEBUG(_logger, "jsonMessageToOZU: received JSON message via JNI");
    if (const auto server = get_ozs_mgr_interface()) {
        server->jniJsonMessageToOzu(json);
        return;
    }
    OZU_ERROR(_logger, "jsonMessageToOZU() the get_ozs_mgr_interface returned nil");
    adp::give_up_untaken_loan(json);
}

void ozu_manager::jsonMessageFromOZU(const std::string& json)
{
    if (_ozu_manager_Notification_interface_ptr)
        _ozu_manager_Notification_interface_ptr->messageToApplication(json);
}

} // namespace ozu
