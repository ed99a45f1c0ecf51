/*
 * Passes the socket's events on to the owning manager, each to one method of it. The handlers load
 * the atomic `_owner` and do no more than log once `detach` has cleared it.
 */
#include "frontend/ozu_socket_server/server/pryl_socket_server_callback_impl.h"

#include "foundation/common/csw/logging/logger.h"
#include "frontend/ozu_socket_server/server/ozs_manager.h"

namespace adp {

pryl_socket_server_callback_impl::pryl_socket_server_callback_impl(ozs_manager* owner)
    : _owner(owner), _logger(csw::logging::get_logger(ozu::log_tag::ozu_mgr))
{
    OZU_SCOPE_TRACE(_logger, "pryl_socket_server_callback_impl");
    OZU_DEBUG(_logger, "pryl_socket_server_callback_impl constructor has been called\n");
}

void pryl_socket_server_callback_impl::message_received(const Json::Value& message, const std::uint32_t& client_id)
{
    OZU_ERROR(_logger, "Received a message from Client : Remote i1 Server", client_id);
    // One load serves both the test and the call, so a `detach` in between cannot make the pointer
    // null. `detach` does not wait for a call already under way, so the manager must outlive it.
    if (auto* const owner = _owner.load())
        owner->handle_message(message, client_id);
}

void pryl_socket_server_callback_impl::message_unread(const std::uint32_t& client_id, bool may_lend)
{
    // A refused text that cannot name a descriptor is dropped here, without a log line.
    if (auto* const owner = _owner.load(); owner && may_lend)
        owner->refuse_unread(client_id);
}

void pryl_socket_server_callback_impl::connection_established(const std::uint32_t& client_id, const ipaddress& peer)
{
    OZU_ERROR(_logger, "Client Connection got established :Remote i1 Server ", client_id);
    if (auto* const owner = _owner.load())
        owner->add_client_connection(client_id, peer);
}

void pryl_socket_server_callback_impl::connection_teardown(const std::uint32_t& client_id)
{
    OZU_ERROR(_logger, "Client Connection got tear down : Remote i1 Server", client_id);
    if (auto* const owner = _owner.load())
        owner->teardown_client(client_id);
}

} // namespace adp
