#pragma once

#include "frontend/http_server/http_connection_pool.h"
#include "frontend/http_server/http_server_connection_handler.h"
#include "frontend/http_server/interface/http_server_controller.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace HTTPServer {

/// One local HTTP server: a listening port from its range, a server thread that hands each connection to a pooled
/// handler, and the stop. `start` binds nothing; `StartServer` does. Operations run on the caller's thread, and
/// `StopServer` waits for every connection thread.
///
/// It listens on 127.0.0.1, or on every interface when the instance's host name parameter is set
/// (DASHServerHostname for a persistent instance, FDServerHostname otherwise).
class HTTPServerIfaceController : public iHTTPServerController
{
public:
    static constexpr std::uint32_t OZU_ERROR_UNKNOWN = 10008;

    /// `store` is not owned and must outlive the server.
    HTTPServerIfaceController(iDDFInterface* store, ozu::ComponentNotificationCallbackInterface* callback,
                              std::uint64_t starting_port, std::uint64_t port_range, std::uint64_t max_connections,
                              std::uint8_t persistent);
    ~HTTPServerIfaceController() override;

    void init() override;
    void start(const ozu::corruption_set& corruptions) override;
    void shutdown() override;
    void reset() override {}

    bool StartServer() override;
    bool StopServer() override;
    bool SetProperty(std::uint64_t key, std::uint64_t value) override;
    bool GetProperty(std::uint64_t key, std::uint64_t& value) override;
    bool RegisterEventCallback(event_callback callback) override;

    /// Holds the connections to other time bounds of sending than `send_time_limit` and `min_send_rate`. Before
    /// `StartServer`.
    void SetSendBounds(send_bounds bounds) { _clients.SetSendBounds(bounds); }

private:
    /// Listens on the first free port from the port property on, up to the port range and at most port 65535.
    /// False, with a log line, when the starting port is not 1 to 65535 or no port of the range listens.
    bool ListenOnRange();
    bool createHTTPServerThread();
    void ServerThreadMain();
    std::string ListeningAddress() const;

    std::mutex _mutex; // guards the server thread's start and stop; a leaf
    std::thread _server_thread;
    std::atomic<bool> _stop_requested{false};
    std::atomic<bool> _server_running{false};
    std::uint64_t _port_property = 81;
    std::uint64_t _max_connections_property = 5;
    std::atomic<event_callback> _event_callback{nullptr};
    HTTPServerConnectionHandler _connections;
    HTTPClientIfaceController _clients;
    const std::uint64_t _starting_port;
    const std::uint64_t _port_range;
    std::atomic<std::uint64_t> _bound_port{0};
    const std::uint64_t _max_connections;
    const bool _persistent;
};

} // namespace HTTPServer
