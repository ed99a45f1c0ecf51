#pragma once

#include "frontend/ozu_socket_server/server/socket_fwd.h"
#include "frontend/ozu_socket_server/server/transport_mgr_callback_interface.h"

#include <cstdint>
#include <functional>
#include <string>

namespace adp {

/// The base of the client-connection manager, which declares only its destructor.
class client_conn_mgr_interface
{
public:
    virtual ~client_conn_mgr_interface() = default;
};

/// The transport's events, handed to the client-connection manager that created it, which it does not own.
class transport_mgr_callback_impl : public transport_mgr_callback_interface
{
public:
    explicit transport_mgr_callback_impl(client_conn_mgr* owner);

    void message_received(const csw::base::shared_ptr<std::string>& message, const std::uint32_t& read_length,
                          const std::int32_t& client_id) override;
    void connection_established(const std::int32_t& client_id, const ipaddress& peer) override;
    void connection_teardown(const std::int32_t& client_id) override;

private:
    client_conn_mgr* const _owner;
    csw::logging::logger_iface* const _logger;
};

/// Turns the transport's texts into JSON for the callback of its role, and JSON into text for the transport. Keeps no
/// table of connections: client ids pass through unchanged. Events run on the transport's thread. The client role,
/// the first, hears of no new connection.
class client_conn_mgr : public client_conn_mgr_interface
{
public:
    /// Registers itself with the transport, which must not outlive it while it can still report.
    client_conn_mgr(csw::base::shared_ptr<transport_mgr> transport, csw::base::shared_ptr<json_parse_mgr> parser);

    /// Each selects its role and returns true.
    bool set_server_callback(const csw::base::shared_ptr<pryl_socket_server_callback_interface>& callback);
    bool set_client_callback(const csw::base::shared_ptr<pryl_socket_client_callback_interface>& callback);

    /// Writes the value as styled JSON and queues it for the client. False when it cannot be written or the
    /// transport refuses it.
    bool send_message(const Json::Value& message, const std::uint32_t& client_id);
    /// Queues a text that is already in the styled form, as it is. False when the transport refuses it; where it
    /// took it and the text then does not reach the peer whole, `on_dropped` is called (`transport_mgr::send`).
    bool send_styled(const csw::base::shared_ptr<std::string>& text, std::uint32_t client_id,
                     std::function<void()> on_dropped = {});

    void handle_connection_established(const std::int32_t& client_id, const ipaddress& peer);
    void handle_connection_teardown(const std::int32_t& client_id);
    /// Parses `text`; a text that is not JSON is dropped with a log line.
    void handle_message(const std::int32_t& client_id, const csw::base::shared_ptr<std::string>& text);

private:
    const csw::base::shared_ptr<transport_mgr> _transportMgr;
    const csw::base::shared_ptr<json_parse_mgr> _jsonParseMgr;
    const csw::base::shared_ptr<transport_mgr_callback_impl> _transportMgrCallback;
    bool _isServer = false;
    csw::base::shared_ptr<pryl_socket_client_callback_interface> _clientCallback;
    csw::base::shared_ptr<pryl_socket_server_callback_interface> _serverCallback;
    csw::logging::logger_iface* const _logger;
};

} // namespace adp
