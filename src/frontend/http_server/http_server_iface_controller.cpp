/*
 * Runs the HTTP server's lifecycle: it binds the first port of a range that can be had, then one
 * server thread takes connections from the waiting room and hands them to client handlers.
 * StartServer reads its port and connection limit from the properties, so init has to copy the
 * constructor's values there first. StartServer and StopServer share a mutex and manage the
 * thread. After a failed accept the thread ends by itself, and the next StartServer or StopServer
 * clears up behind it.
 */
#include "frontend/http_server/http_server_iface_controller.h"

#include "control/ozu_params/interface/ozu_params_manager.h"
#include "foundation/common/csw/logging/logger.h"
#include "frontend/http_server/http_types.h"

#include <algorithm>
#include <limits>

namespace HTTPServer {
namespace {

constexpr char loopback[] = "127.0.0.1";
constexpr char any_address[] = "0.0.0.0";
constexpr std::uint64_t highest_port = 65535;
/// Ports whose failure is logged one by one, as many as the default range tries; one line counts the rest.
constexpr std::uint64_t logged_port_failures = 11;

} // namespace

csw::base::shared_ptr<iHTTPServerController>
iHTTPServerController::create(iDDFInterface* store, ozu::ComponentNotificationCallbackInterface* callback,
                              std::uint64_t starting_port, std::uint64_t port_range, std::uint64_t max_connections,
                              std::uint8_t persistent)
{
    return std::make_shared<HTTPServerIfaceController>(store, callback, starting_port, port_range, max_connections,
                                                       persistent);
}

HTTPServerIfaceController::HTTPServerIfaceController(iDDFInterface* store,
                                                     ozu::ComponentNotificationCallbackInterface* callback,
                                                     std::uint64_t starting_port, std::uint64_t port_range,
                                                     std::uint64_t max_connections, std::uint8_t persistent)
    : iHTTPServerController(callback),
      _clients(store),
      _starting_port(starting_port),
      _port_range(port_range),
      _max_connections(max_connections),
      _persistent(persistent != 0)
{
    OZU_INFO(http_logger(), "HTTPServerIfaceController constructor... ");
}

HTTPServerIfaceController::~HTTPServerIfaceController()
{
    // Destroying a std::thread that is still joinable would end the process, so the server is
    // stopped first.
    StopServer();
}

void HTTPServerIfaceController::init()
{
    if (SetProperty(HTTP_SERVER_PROPERTY_PORT, _starting_port))
        SetProperty(HTTP_SERVER_PROPERTY_MAX_CONNECTIONS, _max_connections);
    setStateInitialized();
}

void HTTPServerIfaceController::start(const ozu::corruption_set&)
{
    OZU_DEBUG(http_logger(), "Start of http server component");
    setStateStarted();
}

void HTTPServerIfaceController::shutdown()
{
    StopServer();
    setStateShut();
}

std::string HTTPServerIfaceController::ListeningAddress() const
{
    const auto* params = ozu::OzuParamsManager::getInstance();
    if (!params)
        return loopback;
    // The host name only decides between loopback and all interfaces; it is not bound itself. An
    // empty one means loopback.
    const std::string host = _persistent ? params->getDASHServerHostname() : params->getFDServerHostname();
    return host.empty() ? loopback : any_address;
}

bool HTTPServerIfaceController::StartServer()
{
    const std::lock_guard lock(_mutex);
    if (_server_running)
        return true;                 // already serving
    // The ended thread must be joined before _server_thread is assigned again, as assigning over a
    // joinable std::thread ends the process. Its handlers may still be at work, so they are closed
    // before the new run.
    if (_server_thread.joinable()) { // ended by an accept failure
        _server_thread.join();
        _clients.CloseAllConnections();
    }
    const bool listening = ListenOnRange();
    if (listening && createHTTPServerThread()) {
        OZU_INFO(http_logger(),
                 "Initializing HTTP Server on port with max concurrent Client Connection: ", _bound_port.load(),
                 _max_connections_property);
        return true;
    }
    // Gives up the bound socket when the thread could not be created, and the old one when an
    // ended run left it open and the starting port was refused.
    _connections.CloseConnection();
    OZU_ERROR(http_logger(), "Start of http server Failed Setting OZU to Failed state OZU_ERROR_UNKNOWN");
    setStateFailed(OZU_ERROR_UNKNOWN);
    return false;
}

bool HTTPServerIfaceController::ListenOnRange()
{
    const std::uint64_t first = _port_property;
    if (first == 0 || first > highest_port) {
        OZU_ERROR(http_logger(), "StartServer() starting port out of range 1 to 65535, refused: ", first);
        return false;
    }
    // Both ends are tried: port 8080 with range 10 gives 8080 to 8090, eleven ports. Capping the
    // range first keeps the sum from wrapping for huge values. Port 65530 with range 10 gives
    // 65540, which is cut to 65535 below.
    std::uint64_t last = first + std::min(_port_range, highest_port);
    if (last > highest_port) {
        OZU_ERROR(http_logger(), "StartServer() port range ", _port_range, " from port ", first,
                  " passes port 65535; no port above it is tried");
        last = highest_port;
    }
    const std::string address = ListeningAddress();
    const auto backlog = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(_max_connections_property, std::numeric_limits<std::int32_t>::max()));
    std::uint64_t failed = 0;
    for (std::uint64_t port = first; port <= last; ++port, ++failed) {
        // When 21 ports fail, the first 11 get their own lines and the summary after the loop
        // counts the other 10.
        const bool logged = failed < logged_port_failures;
        if (_connections.StartListening(address, static_cast<std::uint32_t>(port), backlog, logged) == 0) {
            _bound_port = port;
            return true;
        }
        if (logged)
            OZU_ERROR(http_logger(), "StartServer() Failed Starting http server on port number : ", port);
    }
    if (failed > logged_port_failures)
        OZU_ERROR(http_logger(), "StartServer() Failed Starting http server on ", failed - logged_port_failures,
                  " more ports, up to port number : ", last);
    return false;
}

bool HTTPServerIfaceController::createHTTPServerThread()
{
    OZU_DEBUG(http_logger(), "createHTTPServerThread() Invoked ");
    _stop_requested = false;
    // Set before the thread exists: set afterwards, it could overwrite the false of a thread that
    // had already ended, and StartServer would take a dead server for a running one.
    _server_running = true;
    try {
        _server_thread = std::thread(&HTTPServerIfaceController::ServerThreadMain, this);
    } catch (const std::system_error&) {
        _server_running = false;
        return false;
    }
    return true;
}

void HTTPServerIfaceController::ServerThreadMain()
{
    while (!_stop_requested) {
        OZU_TRACE(http_logger(), "Listening for Client Connections");
        int socket = 0;
        const std::uint32_t result = _connections.WaitForConnections(socket, _clients);
        if (result == 2)
            continue; // the wait took what came, and has no connection for a handler yet
        if (result == 1) {
            OZU_ERROR(http_logger(), "Error while waiting for incoming Connections, Reporting Error");
            // The callback runs on the server thread, so it must not call StopServer, which joins
            // that thread.
            if (const auto callback = _event_callback.load())
                callback(HTTP_SERVER_EVENT_ACCEPT_ERROR);
            break;
        }
        // An interrupted wait leaves the socket at 0, which leads back to the loop condition that
        // StopServer has already made false.
        if (socket < 1)
            continue;
        if (_clients.HandleConnection(socket, _persistent) != 0) {
            OZU_ERROR(http_logger(), "Failed to handle Client Connection with connFD ", socket);
            _connections.CloseSocket(socket);
        }
    }
    // After an accept failure the handlers are left alone here, and may finish their work until
    // StartServer or StopServer closes them.
    if (_stop_requested) {
        OZU_DEBUG(http_logger(), "HTTPServer Close Requested, waiting for client threads to close");
        _clients.CloseAllConnections();
    }
    // What waits in the room is closed at once, at a stop as after an accept failure.
    _connections.CloseWaiting();
    OZU_DEBUG(http_logger(), "HTTPServer Thread Exiting");
    _server_running = false;
}

bool HTTPServerIfaceController::StopServer()
{
    OZU_DEBUG(http_logger(), "In HTTPServerIfaceController::StopServer Function called");
    const std::lock_guard lock(_mutex);
    // Not joinable means not started or already stopped, so a repeated call simply succeeds.
    if (!_server_thread.joinable())
        return true;
    // Set before the interrupt, so that the woken thread finds it and leaves its loop.
    _stop_requested = true;
    if (!_connections.SendInterrupt())
        OZU_DEBUG(http_logger(), "HTTPServer Exiting forcibly...");
    _server_thread.join();
    OZU_DEBUG(http_logger(), "In HTTPServerIfaceController::StopServer Function : Thread Join function is called");
    // After an accept failure the thread has left its handlers; they go now.
    _clients.CloseAllConnections();
    // Only after the join, since the thread polls these descriptors until it ends.
    _connections.CloseConnection();
    _stop_requested = false;
    return true;
}

bool HTTPServerIfaceController::SetProperty(std::uint64_t key, std::uint64_t value)
{
    if (key == HTTP_SERVER_PROPERTY_PORT) {
        _port_property = value;
        return true;
    }
    if (key == HTTP_SERVER_PROPERTY_MAX_CONNECTIONS) {
        // A value of 0 or above the signed 32-bit maximum is stored and can be read back, but is
        // not passed on to _clients. The listen backlog and the room size follow a change only at
        // the next StartServer that opens a socket.
        _max_connections_property = value;
        if (value > 0 && value <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
            _clients.SetMaxConnections(static_cast<std::int32_t>(value));
        return true;
    }
    return false;
}

bool HTTPServerIfaceController::GetProperty(std::uint64_t key, std::uint64_t& value)
{
    switch (key) {
    case HTTP_SERVER_PROPERTY_PORT:
        value = _port_property;
        return true;
    case HTTP_SERVER_PROPERTY_MAX_CONNECTIONS:
        value = _max_connections_property;
        return true;
    case HTTP_SERVER_PROPERTY_LISTENING_PORT:
        // The port actually bound, which may lie above the configured one; StopServer does not
        // clear it.
        value = _bound_port;
        return true;
    default:
        return false;
    }
}

bool HTTPServerIfaceController::RegisterEventCallback(event_callback callback)
{
    // As null is refused, a registered callback can be replaced but not removed.
    if (!callback)
        return false;
    _event_callback = callback;
    return true;
}

} // namespace HTTPServer
