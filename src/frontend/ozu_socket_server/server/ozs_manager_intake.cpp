/*
 * Takes a JSON value from a client connection through to the gateway interface and answers it.
 * handle_message turns the value into a message, lets admit decide whether this client may send
 * it, has the message process itself and then queues the reply. admit changes the registry before
 * the gateway is asked, so handle_message undoes that change when the gateway does not go along.
 * teardown_client sends deregistrations that it builds itself down the same path, which works only
 * while the client is still in _client_map.
 */
#include "foundation/common/utils/json_constants.h"
#include "frontend/ozu_socket_server/log_events/i1_common_events.h"
#include "frontend/ozu_socket_server/log_events/i1_fd_events.h"
#include "frontend/ozu_socket_server/log_events/i1_streaming_events.h"
#include "frontend/ozu_socket_server/messages/base_message.h"
#include "frontend/ozu_socket_server/messages/keep_alive_msg.h"
#include "frontend/ozu_socket_server/messages/log_excerpt.h"
#include "frontend/ozu_socket_server/messages/message_texts.h"
#include "frontend/ozu_socket_server/messages/msg_handler.h"
#include "frontend/ozu_socket_server/messages/pryl_info_msg.h"
#include "frontend/ozu_socket_server/messages/register_msg.h"
#include "frontend/ozu_socket_server/messages/temp_file_response_msg.h"
#include "frontend/ozu_socket_server/server/client_conn.h"
#include "frontend/ozu_socket_server/server/ozs_manager.h"
#include "frontend/ozu_socket_server/server/ozu_interface_impl.h"
#include "frontend/ozu_socket_server/server/pryl_socket_interface.h"

#include <json/value.h>

#include <functional>
#include <utility>

namespace adp {
namespace {

/// The deregistration typeId of each service type, with its "type" text.
struct deregistration
{
    // Key for teardown_client, which knows the service type and needs the id; incoming messages
    // are looked up the other way, by typeId.
    service_type type;
    std::int32_t typeId;
    const char* name;
    const char* log_line;
};

// Rows are found by type or by typeId and the first match wins, so both columns must stay free of
// duplicates. A type without a row, such as unknown, is skipped at teardown. A new service needs a
// row here and its registration id in is_registration.
constexpr deregistration deregistrations[] = {
    {service_type::dash, 2, "deregisterStreamingApp", "tear down for dash service"},
    {service_type::file_delivery, 4, "deregisterFdApp", "tear down for fd service"},
    {service_type::network, 38, "deregisterNetworkService", "tear down for network service"},
    {service_type::group_call, 57, "deregisterService", "tear down for GROUP_CALL_SERVICE"},
};

// Gives nullptr for a type without a row. The pointer refers to the constant table, so callers may
// keep it and never own it.
const deregistration* deregistration_of_type(service_type type)
{
    for (const auto& entry : deregistrations)
        if (entry.type == type)
            return &entry;
    return nullptr;
}

// Doubles as the test for whether a message is a deregistration at all: 57 gives the group_call
// row, 56 gives nullptr.
const deregistration* deregistration_of_typeId(std::int32_t typeId)
{
    for (const auto& entry : deregistrations)
        if (entry.typeId == typeId)
            return &entry;
    return nullptr;
}

// Each id is one below a deregistration id in the table: 1 and 2, 3 and 4, 37 and 38, 56 and 57.
// An id left out here would be handled by admit as an ordinary request and refused for an app that
// the client does not hold yet.
bool is_registration(std::int32_t typeId)
{
    return typeId == 1 || typeId == 3 || typeId == 37 || typeId == 56;
}

/// Ids that belong to the middleware's own components, which no app may take.
bool is_reserved_app_id(const std::string& app)
{
    return app == "serviceDiscovery" || app == "ConfigupdateOTA" || app == "unicast_broadcast_client";
}

} // namespace

// A second call with the same id keeps the existing connection object and ignores the new address.
void ozs_manager::add_client_connection(std::uint32_t client_id, const ipaddress& remote)
{
    if (_client_map.contains(client_id))
        return;
    OZU_DEBUG(_logger, "Adding to client map ", client_id);
    _client_map.set(client_id, std::make_shared<client_conn>(client_id, remote));
}

void ozs_manager::handle_message(const Json::Value& value, std::uint32_t client_id)
{
    OZU_DEBUG(_logger, "ozu_socket_server::handle_message called from receive callback  ");
    if (!_client_map.contains(client_id)) {
        OZU_DEBUG(_logger, "client does not exist << _client_map.size()", _client_map.size());
        return;
    }
    OZU_DEBUG(_logger, "Got the Client Connection object for client_id ", client_id, "\n");
    csw::logging::log_event(ozu::ui_to_ozs_message_event(client_id));

    csw::base::shared_ptr<base_message> message;
    // The flag says whether the value was read, the pointer whether there is a message to answer
    // with. False with a message is answered with parse_error, false without one with
    // not_supported. True has to come with a message, as the code below relies on it.
    const bool read = _msg_handler->handle_message(value, message);
    // Only a connection of this process lends descriptors of its own, which a refusal then closes.
    const bool lent_here = message && lends_descriptors_here(client_id, *message);
    if (!read) {
        if (!message) {
            if (!send_text(client_id, reply_text::not_supported))
                OZU_ERROR(_logger, "Unable to get JSON object");
        } else {
            send_packed_message(client_id, *message, response_code::parse_error);
            if (lent_here)
                message->give_up_lent_descriptors();
        }
        return;
    }
    OZU_DEBUG(_logger, "Got message_id ", message->getTypeId());
    // held and registered_before must be read before admit, which removes or adds the registration
    // itself. Afterwards they would show the new state, not the one to go back to.
    const auto* const deregistration = deregistration_of_typeId(message->getTypeId());
    // Example: an app registered for group_call sends 57. held is true, admit removes the entry,
    // and if process then returns false the entry is added back. For an app registered only for
    // dash, held is false and no entry is made up.
    const bool held = deregistration && _registry.holds(client_id, message->getAppInstanceId(), deregistration->type);
    const auto type = get_service_type(message->getTypeId());
    const bool registered_before = _registry.holds(client_id, message->getAppInstanceId(), type);
    // admit has already sent the refusal, so all that is left is to give up what was lent.
    if (!admit(client_id, *message)) {
        if (lent_here)
            message->give_up_lent_descriptors();
        return;
    }
    OZU_DEBUG(_logger, " Client data has been handled correctly : ", 0);
    if (message->process(*_ozu_interface_ptr)) {
        // The cast gives null for anything but a registration, so taken() is asked only of those.
        // If the gateway refuses a repeated registration, the earlier entry stays, because
        // registered_before is true; only a first one is removed. Both are answered with
        // request_error.
        const auto* const registration = dynamic_cast<const register_msg*>(message.get());
        if (registration && !registration->taken()) {
            // The gateway holds its bound of apps and logged the refusal: the app instance is not registered here.
            if (!registered_before && _registry.remove(client_id, message->getAppInstanceId(), type))
                tell_registration(client_id);
            send_packed_message(client_id, *message, response_code::request_error);
            return;
        }
        // The app stays registered: what the request took for an answer that it never gets goes back, whether the
        // connection refuses the reply or drops it later, unwritten, cut short or not all acknowledged by the peer.
        // Only a message that took something is kept until then: every other goes once its reply is queued.
        std::function<void()> on_dropped;
        if (message->holds_for_reply())
            on_dropped = [message, gateway = _ozu_interface_ptr] { message->reply_not_sent(*gateway); };
        if (!send_packed_message(client_id, *message, response_code::success, std::move(on_dropped)))
            message->reply_not_sent(*_ozu_interface_ptr);
        return;
    }
    message->give_up_lent_descriptors(); // admitted, so lent from within the process
    // A deregistration that did not reach its gateway leaves the app registered there, so the closing teardown must
    // still find it here.
    if (held) {
        _registry.add(client_id, message->getAppInstanceId(), deregistration->type);
        // The server was told of the removal during admit, so it has to hear that the entry is
        // back.
        tell_registration(client_id);
    }
    // The branches differ only in the log line: when process returns false, no reply is sent from
    // here.
    if (message->getTypeId() == 15) {
        OZU_DEBUG(_logger, "same service class filter set by two app_instance_id");
    } else {
        OZU_DEBUG(_logger, "Process message returns false for object other than SET_FILTER");
    }
}

void ozs_manager::refuse_unread(std::uint32_t client_id)
{
    // Only a peer in this process can have lent descriptors, so only it needs to hear that they
    // are still its own to close.
    if (!from_this_process(client_id))
        return;
    // The reader's own line names the refusal; this one says only who closes.
    OZU_DEBUG(_logger, "client ", client_id, " is told that its text was not read, and closes what it lent");
    send_text(client_id, reply_text::not_read);
}

bool ozs_manager::lends_descriptors_here(std::uint32_t client_id, const base_message& message) const
{
    // Numbers from a peer outside the process name none of its descriptors: closing them would close another
    // file's.
    return message.getTypeId() == tempFileResponseMsg::type_id && from_this_process(client_id);
}

bool ozs_manager::from_this_process(std::uint32_t client_id) const
{
    // Both the lookup and the stored pointer are tested, so an id that is not in the map counts as
    // outside the process and its descriptor numbers are left alone.
    const auto connection = _client_map.find(client_id);
    return connection && *connection && (*connection)->is_in_this_process();
}

// The order of the checks matters: pongs and info requests pass without a registration,
// registrations create one, and everything else needs an app that this client holds. On false the
// refusal has already been sent, so the caller must not send another. On true the registry may
// have changed although the gateway has not been asked yet.
bool ozs_manager::admit(std::uint32_t client_id, base_message& message)
{
    const auto typeId = message.getTypeId();
    const auto& app = message.getAppInstanceId();
    if (typeId == pong_msg::type_id) {
        const auto* const received = dynamic_cast<const pong_msg*>(&message);
        // A message with this id that is not a pong_msg is still passed on, with an empty
        // timestamp.
        _pingPongHandler->handle_pong(client_id, app, received ? received->getTimestamp() : std::string());
        return true;
    }
    if (typeId == get_pryl_info_msg::type_id) {
        handle_get_pryl_info(client_id, message);
        return true;
    }
    if (is_registration(typeId)) {
        if (is_reserved_app_id(app)) {
            OZU_SOME_LOG(_refused_lines, _logger, error, "app instance id is reserved: ", excerpt(app));
            send_packed_message(client_id, message, response_code::request_error);
            return false;
        }
        // The bound counts app instances, not service types: an app that the client already holds
        // may register for a further type even at the limit. With max_apps_per_connection apps
        // held a new one is refused; with one fewer it is taken and fills the last place.
        if (!_registry.holds(client_id, app) &&
            _registry.app_count(client_id) >= app_registry::max_apps_per_connection) {
            OZU_SOME_LOG(_refused_lines, _logger, error, "registration of app instance ", excerpt(app),
                         " dropped: client ", client_id, " holds ", app_registry::max_apps_per_connection,
                         " app instances already");
            send_packed_message(client_id, message, response_code::request_error);
            return false;
        }
        handle_register_message(client_id, message);
        return true;
    }
    // Names no service type, unlike the checks in handle_message. Whether a deregistration fits
    // the type that the app holds is found out later, in handle_deregister_message.
    if (!_registry.holds(client_id, app)) {
        OZU_DEBUG(_logger, "client not registered!!!");
        send_packed_message(client_id, message, response_code::not_registered);
        OZU_DEBUG(_logger, "Client not registered");
        send_packed_message(client_id, message, response_code::request_error);
        return false;
    }
    // Applies even to a registered app. handle_message then leaves the numbers unclosed, because
    // lends_descriptors_here is false for the same client.
    if (typeId == tempFileResponseMsg::type_id && !from_this_process(client_id)) {
        OZU_ERROR(_logger, "temporary files may be lent only from within the process, client ", client_id);
        send_packed_message(client_id, message, response_code::request_error);
        return false;
    }
    // The entry goes before the gateway has processed the message. A deregistration that finds no
    // entry is logged and still admitted, so it reaches process all the same.
    if (deregistration_of_typeId(typeId)) {
        OZU_DEBUG(_logger, "Deregistering the client", typeId);
        handle_deregister_message(client_id, message);
    } else {
        OZU_DEBUG(_logger, "coming out end Connection size of client_app_id_map : ", _registry.size());
    }
    return true;
}

void ozs_manager::handle_register_message(std::uint32_t client_id, const base_message& message)
{
    OZU_DEBUG(_logger, "ozu_socket_server::handle_register_message called  ");
    const auto& app = message.getAppInstanceId();
    if (_client_map.contains(client_id)) {
        OZU_DEBUG(_logger, "size of client_app_id_map : ", _registry.size());
        const auto type = get_service_type(message.getTypeId());
        OZU_DEBUG(_logger, "register client service type ", type);
        // Read before add, which may move the app to this client; afterwards the former holder
        // could no longer be looked up. 0 stands for no holder.
        const std::uint32_t earlier = _registry.client_of(app);
        if (_registry.add(client_id, app, type) == app_registry::added::unchanged)
            OZU_DEBUG(_logger, "client is already registered", client_id, " : ", excerpt(app));
        tell_registration(client_id);
        // If the app was held by client 5 and client 9 registers it, 9 is told first and then 5,
        // whose state may have changed with the loss of the app.
        if (earlier != 0 && earlier != client_id)
            tell_registration(earlier);
    }
    // Written before the gateway has decided, so the event records the request and not its
    // outcome.
    log_register_request(message);
}

void ozs_manager::handle_deregister_message(std::uint32_t client_id, const base_message& message)
{
    OZU_DEBUG(_logger, "ozu_socket_server::handle_deregister_message called  ");
    OZU_DEBUG(_logger, "remove the client id from the client_app_id map");
    const auto* const entry = deregistration_of_typeId(message.getTypeId());
    // The null test comes first because the type is read from the entry. When remove finds
    // nothing, the registry is unchanged and the server need not be told.
    if (!entry || !_registry.remove(client_id, message.getAppInstanceId(), entry->type)) {
        OZU_ERROR(_logger, "Error!! Cannot handle deregister message from client ", client_id, " app id not present ",
                  excerpt(message.getAppInstanceId()));
        return;
    }
    tell_registration(client_id);
    OZU_DEBUG(_logger, "size of client_app_id size ", _registry.size());
}

// Passes on the state that the registry has now, so it must be called after the registry has been
// updated, never before.
void ozs_manager::tell_registration(std::uint32_t client_id)
{
    if (_ozi_server_ptr)
        _ozi_server_ptr->set_registered(client_id, _registry.is_registered(client_id));
}

void ozs_manager::log_register_request(const base_message& message) const
{
    const auto& app = message.getAppInstanceId();
    const auto address = message.getClientIpAddress();
    const auto [seconds, microseconds] = getCurrentTimeInUnixFormatSeconds();
    // For file_delivery the event is written only if the message really is a register_msg, which
    // has the extra fields. group_call writes no event.
    switch (get_service_type(message.getTypeId())) {
    case service_type::dash:
        csw::logging::log_event(StreamingRequestLogEvent(seconds, microseconds, address, app, 0, 0));
        break;
    case service_type::file_delivery:
        if (const auto* const request = dynamic_cast<const register_msg*>(&message))
            csw::logging::log_event(CommonFDReceiveRequestLogEvent(
                seconds, microseconds, address, app, 0, request->getTimeToLive(),
                request->getWakeupNotificationDestinationId(), request->getMountPoint()));
        break;
    case service_type::network:
        csw::logging::log_event(CommonReceiveRequestLogEvent(seconds, microseconds, address, app, 2, {}));
        break;
    case service_type::group_call:
        break;
    case service_type::unknown:
        OZU_ERROR(_logger, "Not a valid service");
        break;
    }
}

void ozs_manager::handle_get_pryl_info(std::uint32_t client_id, const base_message& message)
{
    OZU_DEBUG(_logger, "handle_get_pryl_info: client_id ", client_id);
    pryl_info_msg reply(message.getAppInstanceId());
    const auto [seconds, microseconds] = getCurrentTimeInUnixFormatSeconds();
    csw::logging::log_event(CommonReceiveRequestLogEvent(seconds, microseconds, message.getClientIpAddress(),
                                                         message.getAppInstanceId(), 5, {}));
    send_packed_message(client_id, reply, response_code::success);
}

// The client must stay in _client_map until the loop is done: handle_message drops messages of
// unknown clients, and the gateway would then never see the deregistrations.
void ozs_manager::teardown_client(std::uint32_t client_id)
{
    // Held as a separate copy, since the deregistrations below remove entries from the registry
    // while the loop runs.
    const auto apps = _registry.apps_of(client_id);
    // Also a connection that never registered may have asked for the keep-alive, and its id may come back.
    _pingPongHandler->remove_client(client_id);
    for (const auto& [app, types] : apps) {
        for (const auto type : types) {
            const auto* const entry = deregistration_of_type(type);
            if (!entry)
                continue;
            OZU_DEBUG(_logger, entry->log_line);
            // Has the shape of a client's own request, so it passes through the same checks. An
            // app held for dash and group_call gives two requests, with typeId 2 and 57, and only
            // the second carries serviceType.
            Json::Value request;
            auto& message = request[ozu::json_key::message];
            message[ozu::json_key::app_instance_id] = app;
            auto& header = message[ozu::json_key::header];
            header[ozu::json_key::version] = "string";
            header[ozu::json_key::type_id] = entry->typeId;
            header[ozu::json_key::type] = entry->name;
            if (type == service_type::group_call)
                header["serviceType"] = 3;
            handle_message(request, client_id);
        }
    }
    // What a refused deregistration left behind would name a connection that is gone.
    _registry.forget(client_id);
    OZU_DEBUG(_logger, "Erase the client_id from the Client map", client_id);
    _client_map.erase(client_id);
}

} // namespace adp
