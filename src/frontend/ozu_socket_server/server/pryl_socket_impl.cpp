/*
 * Holds the work that the server and client roles share, and what each adds to it. Both roles
 * start alike: `make_parts` replaces the transport, parser and connection manager, the callback is
 * set on the manager, and only then does the transport listen or connect. Afterwards sends go
 * through the connection manager, while closes, addresses and registration go directly to the
 * transport. The pointers are null until the first start or connect, so the forwarding methods
 * test them first.
 */
#include "frontend/ozu_socket_server/server/pryl_socket_impl.h"

#include "foundation/common/csw/logging/log_tags.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/net/ipaddress.h"
#include "frontend/ozu_socket_server/messages/json_parse_mgr.h"
#include "frontend/ozu_socket_server/server/client_conn_mgr.h"
#include "frontend/ozu_socket_server/server/transport_mgr.h"

#include <utility>

namespace adp {

namespace {

/// "localhost": the server is reached from this device alone.
ipaddress localhost()
{
    ipaddress address;
    address.from_string("127.0.0.1");
    return address;
}

} // namespace

pryl_socket_impl::pryl_socket_impl() : _logger(csw::logging::get_logger(ozu::log_tag::ozi_mgr)) {}

void pryl_socket_impl::make_parts(const ipaddressport& address)
{
    // The old connection manager was handed this transport too, so replacing the pointer alone
    // need not destroy it; the explicit shutdown ends it before its successor is made.
    if (_theTransportMgr)
        _theTransportMgr->shutdown();
    _theTransportMgr = std::make_shared<transport_mgr>(address);
    _theJsonParseMgr = std::make_shared<json_parse_mgr>();
    // Made last, as it takes the two parts above.
    _theClientConnMgr = std::make_shared<client_conn_mgr>(_theTransportMgr, _theJsonParseMgr);
}

bool pryl_socket_impl::send_message(const Json::Value& message, const std::uint32_t& client_id)
{
    return _theClientConnMgr && _theClientConnMgr->send_message(message, client_id);
}

bool pryl_socket_impl::send_styled(const csw::base::shared_ptr<std::string>& text, std::uint32_t client_id,
                                   std::function<void()> on_dropped)
{
    // The checks run left to right, so `on_dropped` is moved only when there is a text and a
    // manager. Otherwise it is destroyed on return without having been called.
    return text && _theClientConnMgr && _theClientConnMgr->send_styled(text, client_id, std::move(on_dropped));
}

bool pryl_socket_impl::close_client(const std::uint32_t& client_id)
{
    return _theTransportMgr && _theTransportMgr->close_client(static_cast<std::int32_t>(client_id));
}

pryl_server_socket_impl::~pryl_server_socket_impl()
{
    OZU_ERROR(_logger, "Client conn mgr mgr destruction complete ");
    _theJsonParseMgr.reset();
    OZU_ERROR(_logger, "parser mgr mgr destruction complete ");
    // `shutdown` leaves the pointer set, so after an explicit shutdown the transport is shut down
    // here a second time; its `shutdown` has to bear being repeated.
    if (_theTransportMgr)
        _theTransportMgr->shutdown();
}

bool pryl_server_socket_impl::start(std::uint16_t port,
                                    const csw::base::shared_ptr<pryl_socket_server_callback_interface>& callback)
{
    make_parts(ipaddressport(localhost(), port));
    // Must precede `listen`, so that the first client's events find their receiver.
    _theClientConnMgr->set_server_callback(callback);
    // A failed listen leaves the new parts in place; the next `start` replaces them through
    // `make_parts`.
    return _theTransportMgr->listen();
}

std::string pryl_server_socket_impl::get_local_address(std::uint32_t client_id)
{
    return _theTransportMgr ? _theTransportMgr->get_local_address(static_cast<std::int32_t>(client_id)) : std::string();
}

bool pryl_server_socket_impl::end_client(std::uint32_t client_id)
{
    return _theTransportMgr && _theTransportMgr->end_client(static_cast<std::int32_t>(client_id));
}

void pryl_server_socket_impl::set_registered(std::uint32_t client_id, bool registered)
{
    // Before the first `start` the call has no effect, and the caller is not told.
    if (_theTransportMgr)
        _theTransportMgr->set_registered(static_cast<std::int32_t>(client_id), registered);
}

void pryl_server_socket_impl::shutdown()
{
    OZU_DEBUG(_logger, "pryl_server_socket_impl shutdown is called ");
    if (!_theTransportMgr)
        return;
    OZU_DEBUG(_logger, "_theTransportMgr->shutdown is called ");
    // The parts are kept, so later calls still reach them instead of stopping at the null checks;
    // a new `start` is what replaces them.
    _theTransportMgr->shutdown();
}

pryl_client_socket_impl::pryl_client_socket_impl()
{
    OZU_DEBUG(_logger, "Constructor called pryl_client_");
}

pryl_client_socket_impl::~pryl_client_socket_impl()
{
    // The parts belong to the base class, whose members are destroyed only after this body, so
    // they can still be used here.
    if (!_theTransportMgr)
        return;
    _theTransportMgr->close_connection();
    OZU_ERROR(_logger, "Shutting down the client");
    _theTransportMgr->stop_iomux_thread();
    OZU_ERROR(_logger, "Client conn mgr mgr shutdown complete ");
    _theJsonParseMgr.reset();
    OZU_ERROR(_logger, "parser mgr mgr shutdown complete ");
}

int pryl_client_socket_impl::connect(const std::string& address, std::uint16_t port,
                                     const csw::base::shared_ptr<pryl_socket_client_callback_interface>& callback)
{
    ipaddress server;
    server.from_string(address);
    make_parts(ipaddressport(server, port));
    _theClientConnMgr->set_client_callback(callback);
    const int result = _theTransportMgr->connect();
    // A negative result becomes -1; zero and above are passed on unchanged.
    return result >= 0 ? result : -1;
}

bool pryl_client_socket_impl::send_message(const Json::Value& message, const std::uint32_t& client_id)
{
    OZU_DEBUG(_logger, "Sending message for ", client_id);
    // The qualified name is needed: a plain `send_message` would call this same method without
    // end.
    return pryl_socket_impl::send_message(message, client_id);
}

} // namespace adp
