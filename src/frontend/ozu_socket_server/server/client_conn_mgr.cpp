#include "frontend/ozu_socket_server/server/client_conn_mgr.h"

#include "foundation/common/csw/logging/log_tags.h"
#include "foundation/common/csw/logging/logger.h"
#include "frontend/ozu_socket_server/messages/json_parse_mgr.h"
#include "frontend/ozu_socket_server/messages/log_excerpt.h"
#include "frontend/ozu_socket_server/server/pryl_socket_client_callback_interface.h"
#include "frontend/ozu_socket_server/server/pryl_socket_server_callback_interface.h"
#include "frontend/ozu_socket_server/server/transport_mgr.h"

#include <json/json.h>

#include <utility>

namespace adp {
namespace {

/// Whether a text may name a descriptor that its sender lent: one with no "fileDescriptor", spelt out or through a
/// Unicode escape, lends nothing, whatever its sender meant it to be.
bool may_name_descriptors(const std::string& text)
{
    return text.find("fileDescriptor") != std::string::npos || text.find("\\u") != std::string::npos;
}

} // namespace

transport_mgr_callback_impl::transport_mgr_callback_impl(client_conn_mgr* owner)
    : _owner(owner), _logger(csw::logging::get_logger(ozu::log_tag::ozi_tm))
{
    OZU_SCOPE_TRACE(_logger, "transport_mgr_callback_impl");
    OZU_DEBUG(_logger, "transport_mgr_callback_impl constructor has been called\n");
}

void transport_mgr_callback_impl::message_received(const csw::base::shared_ptr<std::string>& message,
                                                   const std::uint32_t& /*read_length*/, const std::int32_t& client_id)
{
    OZU_ERROR(_logger, "Received a message from Client", client_id);
    if (message)
        _owner->handle_message(client_id, message);
}

void transport_mgr_callback_impl::connection_established(const std::int32_t& client_id, const ipaddress& peer)
{
    OZU_ERROR(_logger, "Client Connection got established : ", client_id);
    _owner->handle_connection_established(client_id, peer);
}

void transport_mgr_callback_impl::connection_teardown(const std::int32_t& client_id)
{
    OZU_ERROR(_logger, "Client Connection got tear down : ", client_id);
    _owner->handle_connection_teardown(client_id);
}

client_conn_mgr::client_conn_mgr(csw::base::shared_ptr<transport_mgr> transport,
                                 csw::base::shared_ptr<json_parse_mgr> parser)
    : _transportMgr(std::move(transport)),
      _jsonParseMgr(std::move(parser)),
      _transportMgrCallback(std::make_shared<transport_mgr_callback_impl>(this)),
      _logger(csw::logging::get_logger(ozu::log_tag::ozi_cltconnmgr))
{
    OZU_SCOPE_TRACE(_logger, "client_conn_mgr");
    OZU_DEBUG(_logger, "client_con_mgr constructor has been called\n");
    _transportMgr->register_callback(_transportMgrCallback);
}

bool client_conn_mgr::set_server_callback(const csw::base::shared_ptr<pryl_socket_server_callback_interface>& callback)
{
    _serverCallback = callback;
    _isServer = true;
    return true;
}

bool client_conn_mgr::set_client_callback(const csw::base::shared_ptr<pryl_socket_client_callback_interface>& callback)
{
    _clientCallback = callback;
    _isServer = false;
    return true;
}

bool client_conn_mgr::send_message(const Json::Value& message, const std::uint32_t& client_id)
{
    csw::base::shared_ptr<std::string> text;
    if (!_jsonParseMgr->toJsonString(message, text)) {
        OZU_ERROR(_logger, "Failed to get json string from json object");
        return false;
    }
    return send_styled(text, client_id);
}

bool client_conn_mgr::send_styled(const csw::base::shared_ptr<std::string>& text, std::uint32_t client_id,
                                  std::function<void()> on_dropped)
{
    OZU_DEBUG(_logger, "Sending message to : ", client_id);
    OZU_DEBUG(_logger, "Buffer : ", excerpt(*text));
    if (!_transportMgr->send(text, static_cast<std::int32_t>(client_id), std::move(on_dropped))) {
        OZU_ERROR(_logger, "Failed to send to connection id ", client_id);
        return false;
    }
    return true;
}

void client_conn_mgr::handle_connection_established(const std::int32_t& client_id, const ipaddress& peer)
{
    if (!_isServer) {
        OZU_ERROR(_logger, "No need to notify client : ", client_id);
        return;
    }
    OZU_DEBUG(_logger, "SERVER : Connection establised : ", client_id);
    if (!_serverCallback) {
        OZU_ERROR(_logger, "SERVER : server call back is NULL : ", client_id);
        return;
    }
    OZU_DEBUG(_logger, "SERVER : Connection establised : ", client_id);
    _serverCallback->connection_established(static_cast<std::uint32_t>(client_id), peer);
}

void client_conn_mgr::handle_connection_teardown(const std::int32_t& client_id)
{
    const auto id = static_cast<std::uint32_t>(client_id);
    if (_isServer) {
        if (!_serverCallback) {
            OZU_ERROR(_logger, "SERVER: No callback provided : ", client_id);
            return;
        }
        OZU_DEBUG(_logger, "SERVER: Sending tear down to : ", client_id);
        _serverCallback->connection_teardown(id);
        return;
    }
    if (!_clientCallback) {
        OZU_ERROR(_logger, "CLIENT: No callback provided : ", client_id);
        return;
    }
    OZU_DEBUG(_logger, "CLIENT : Sending tear down to : ", client_id);
    _clientCallback->connection_teardown(id);
    OZU_DEBUG(_logger, "CLIENT : Notification send : ", client_id);
}

void client_conn_mgr::handle_message(const std::int32_t& client_id, const csw::base::shared_ptr<std::string>& text)
{
    OZU_DEBUG(_logger, "Got the Client Connection object for client_id ", client_id);
    Json::Value value;
    if (!_jsonParseMgr->parse(text, value)) {
        OZU_ERROR(_logger, "Unable to get JSON object");
        if (_isServer && _serverCallback)
            _serverCallback->message_unread(static_cast<std::uint32_t>(client_id), text && may_name_descriptors(*text));
        return;
    }
    const auto id = static_cast<std::uint32_t>(client_id);
    if (_isServer) {
        if (!_serverCallback) {
            OZU_ERROR(_logger, "SERVER: server call back is NULL");
            return;
        }
        OZU_DEBUG(_logger, "SERVER : got a message from client ", client_id);
        _serverCallback->message_received(value, id);
        return;
    }
    if (!_clientCallback) {
        OZU_ERROR(_logger, "CLIENT: client call back is NULL");
        return;
    }
    OZU_DEBUG(_logger, "CLIENT: got a message from client ", client_id);
    _clientCallback->message_received(value, id);
}

} // namespace adp
