/*
 * Keeps the public socket classes apart from their implementations: each object creates its
 * implementation in its constructor and passes every operation on to it. No state or checks are
 * added here, so results such as false before a start come from the implementation.
 */
#include "frontend/ozu_socket_server/server/pryl_socket_interface.h"

#include "frontend/ozu_socket_server/server/pryl_socket_impl.h"

#include <utility>

namespace adp {

// `_impl` is set here and not replaced in this class, which is why the methods below use it
// without a null check.
pryl_server_socket_interface::pryl_server_socket_interface() : _impl(std::make_unique<pryl_server_socket_impl>()) {}

// Defaulted here rather than in the header, which only declares the implementation class:
// `unique_ptr` needs the complete type to delete it.
pryl_server_socket_interface::~pryl_server_socket_interface() = default;

bool pryl_server_socket_interface::send_message(const Json::Value& message, const std::uint32_t& client_id)
{
    return _impl->send_message(message, client_id);
}

bool pryl_server_socket_interface::send_styled(const csw::base::shared_ptr<std::string>& text, std::uint32_t client_id,
                                               std::function<void()> on_dropped)
{
    // `on_dropped` was taken by value, so it is moved on instead of copied again.
    return _impl->send_styled(text, client_id, std::move(on_dropped));
}

bool pryl_server_socket_interface::close_client(const std::uint32_t& client_id)
{
    return _impl->close_client(client_id);
}

bool pryl_server_socket_interface::start(std::uint16_t port,
                                         const csw::base::shared_ptr<pryl_socket_server_callback_interface>& callback)
{
    return _impl->start(port, callback);
}

void pryl_server_socket_interface::shutdown()
{
    // Ends the transport but keeps `_impl`, so `start` can be called on the same object again.
    _impl->shutdown();
}

std::string pryl_server_socket_interface::get_local_address(std::uint32_t client_id)
{
    return _impl->get_local_address(client_id);
}

bool pryl_server_socket_interface::end_client(std::uint32_t client_id)
{
    return _impl->end_client(client_id);
}

void pryl_server_socket_interface::set_registered(std::uint32_t client_id, bool registered)
{
    _impl->set_registered(client_id, registered);
}

pryl_client_socket_interface::pryl_client_socket_interface() : _impl(std::make_unique<pryl_client_socket_impl>()) {}

// Needs the complete type as well; deleting the implementation is what closes the connection.
pryl_client_socket_interface::~pryl_client_socket_interface() = default;

bool pryl_client_socket_interface::send_message(const Json::Value& message, const std::uint32_t& client_id)
{
    return _impl->send_message(message, client_id);
}

bool pryl_client_socket_interface::close_client(const std::uint32_t& client_id)
{
    return _impl->close_client(client_id);
}

int pryl_client_socket_interface::connect(const std::string& address, std::uint16_t port,
                                          const csw::base::shared_ptr<pryl_socket_client_callback_interface>& callback)
{
    return _impl->connect(address, port, callback);
}

} // namespace adp
