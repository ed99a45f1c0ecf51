#pragma once

#include "foundation/common/csw/shared_ptr.h"
#include "frontend/ozu_socket_server/server/socket_fwd.h"

#include <cstdint>
#include <functional>
#include <string>

class ipaddressport;

namespace adp {

/// What both roles of the app socket hold: a transport, a parser and a client-connection manager, made anew by each
/// start or connect. Before that, sends and closes answer false.
class pryl_socket_impl
{
public:
    virtual ~pryl_socket_impl() = default;

    bool send_message(const Json::Value& message, const std::uint32_t& client_id);
    bool send_styled(const csw::base::shared_ptr<std::string>& text, std::uint32_t client_id,
                     std::function<void()> on_dropped);
    bool close_client(const std::uint32_t& client_id);

protected:
    pryl_socket_impl();

    /// Ends the transport of an earlier start, then makes the three parts for `address`.
    void make_parts(const ipaddressport& address);

    csw::logging::logger_iface* const _logger;
    csw::base::shared_ptr<transport_mgr> _theTransportMgr;
    csw::base::shared_ptr<json_parse_mgr> _theJsonParseMgr;
    csw::base::shared_ptr<client_conn_mgr> _theClientConnMgr;
};

/// The server role. Called by the socket-server manager; `start`, `shutdown` and destruction never run concurrently.
class pryl_server_socket_impl : public pryl_socket_impl
{
public:
    /// Shuts the transport down if `shutdown` has not.
    ~pryl_server_socket_impl() override;

    bool start(std::uint16_t port, const csw::base::shared_ptr<pryl_socket_server_callback_interface>& callback);
    std::string get_local_address(std::uint32_t client_id);
    bool end_client(std::uint32_t client_id);
    void set_registered(std::uint32_t client_id, bool registered);
    void shutdown();
};

/// The client role: one connection.
class pryl_client_socket_impl : public pryl_socket_impl
{
public:
    pryl_client_socket_impl();
    /// Closes the connection, if any.
    ~pryl_client_socket_impl() override;

    int connect(const std::string& address, std::uint16_t port,
                const csw::base::shared_ptr<pryl_socket_client_callback_interface>& callback);
    bool send_message(const Json::Value& message, const std::uint32_t& client_id);
};

} // namespace adp
