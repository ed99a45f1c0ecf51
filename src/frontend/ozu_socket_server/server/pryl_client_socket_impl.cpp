/*
 * Builds one client connection out of three shared parts: a transport, a JSON parser, and a
 * connection manager that is handed the other two. `connect` makes the parts anew, so until its
 * first call sends and closes answer false. Sends pass through the connection manager, while
 * closes go straight to the transport.
 */
#include "frontend/ozu_socket_server/server/pryl_client_socket_impl.h"

#include "foundation/common/csw/logging/log_tags.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/net/ipaddress.h"
#include "frontend/ozu_socket_server/messages/json_parse_mgr.h"
#include "frontend/ozu_socket_server/server/client_conn_mgr.h"
#include "frontend/ozu_socket_server/server/transport_mgr.h"

#include <iostream>

namespace adp {

pryl_client_socket_impl::pryl_client_socket_impl() : _logger(csw::logging::get_logger(ozu::log_tag::ozi_mgr))
{
    std::cout << "Constructor called pryl_client_" << std::endl;
}

pryl_client_socket_impl::~pryl_client_socket_impl()
{
    // Without an earlier `connect` there is no transport, and so no connection or thread to end.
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
    if (_theTransportMgr)
        _theTransportMgr->close_connection();
    _theTransportMgr = std::make_shared<transport_mgr>(ipaddressport(server, port));
    _theJsonParseMgr = std::make_shared<json_parse_mgr>();
    _theClientConnMgr = std::make_shared<client_conn_mgr>(_theTransportMgr, _theJsonParseMgr);
    // Set before the transport connects, so that no event of the new connection can precede its
    // callback.
    _theClientConnMgr->set_client_callback(callback);
    const int result = _theTransportMgr->connect();
    // Folds each negative result into -1 and passes the rest on: -5 becomes -1, while 0 and 7 stay
    // as they are.
    return result >= 0 ? result : -1;
}

bool pryl_client_socket_impl::send_message(const Json::Value& message, const std::uint32_t& client_id)
{
    OZU_DEBUG(_logger, "Sending message for ", client_id);
    return _theClientConnMgr && _theClientConnMgr->send_message(message, client_id);
}

bool pryl_client_socket_impl::close_client(const std::uint32_t& client_id)
{
    // The transport takes signed ids, hence the cast.
    return _theTransportMgr && _theTransportMgr->close_client(static_cast<std::int32_t>(client_id));
}

} // namespace adp
