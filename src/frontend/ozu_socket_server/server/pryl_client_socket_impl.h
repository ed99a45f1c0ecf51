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
class pryl_socket_client_callback_interface;
class transport_mgr;

/// The client role of the app socket: a transport with one connection, a parser and a client-connection manager.
class pryl_client_socket_impl
{
public:
    pryl_client_socket_impl();
    virtual ~pryl_client_socket_impl();

    int connect(const std::string& address, std::uint16_t port,
                const csw::base::shared_ptr<pryl_socket_client_callback_interface>& callback);
    bool send_message(const Json::Value& message, const std::uint32_t& client_id);
    bool close_client(const std::uint32_t& client_id);

private:
    csw::logging::logger_iface* const _logger;
    csw::base::shared_ptr<transport_mgr> _theTransportMgr;
    csw::base::shared_ptr<json_parse_mgr> _theJsonParseMgr;
    csw::base::shared_ptr<client_conn_mgr> _theClientConnMgr;
};

} // namespace adp
