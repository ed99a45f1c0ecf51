#pragma once

#include "foundation/common/csw/shared_ptr.h"

#include <cstdint>
#include <string>

namespace csw::logging {
class logger_iface;
}

namespace Json {
class Value;
}

namespace adp {

class client_conn_mgr;
class json_parse_mgr;
class pryl_socket_server_callback_interface;
class transport_mgr;

/// The server role of the app socket: a transport, a parser and a client-connection manager, made anew by each
/// `start`. Called by the socket-server manager; `start`, `shutdown` and destruction never run concurrently.
class pryl_server_socket_impl
{
public:
    pryl_server_socket_impl();
    /// Shuts the transport down if `shutdown` has not.
    virtual ~pryl_server_socket_impl();

    bool start(std::uint16_t port, const csw::base::shared_ptr<pryl_socket_server_callback_interface>& callback);
    bool send_message(const Json::Value& message, const std::uint32_t& client_id);
    bool close_client(const std::uint32_t& client_id);
    std::string get_local_address(std::uint32_t client_id);
    void shutdown();

private:
    csw::logging::logger_iface* const _logger;
    csw::base::shared_ptr<transport_mgr> _theTransportMgr;
    csw::base::shared_ptr<json_parse_mgr> _theJsonParseMgr;
    csw::base::shared_ptr<client_conn_mgr> _theClientConnMgr;
};

} // namespace adp
