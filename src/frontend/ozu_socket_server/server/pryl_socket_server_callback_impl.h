#pragma once

#include "frontend/ozu_socket_server/server/pryl_socket_server_callback_interface.h"

#include <atomic>

namespace csw::logging {
class logger_iface;
}

namespace adp {

class ozs_manager;

/// Hands the socket's events to the socket-server manager that made it. Inert once `detach` has been called.
class pryl_socket_server_callback_impl : public pryl_socket_server_callback_interface
{
public:
    explicit pryl_socket_server_callback_impl(ozs_manager* owner);

    void detach() { _owner = nullptr; }

    void message_received(const Json::Value& message, const std::uint32_t& client_id) override;
    void message_unread(const std::uint32_t& client_id, bool may_lend) override;
    void connection_established(const std::uint32_t& client_id, const ipaddress& peer) override;
    void connection_teardown(const std::uint32_t& client_id) override;

private:
    std::atomic<ozs_manager*> _owner;
    csw::logging::logger_iface* const _logger;
};

} // namespace adp
