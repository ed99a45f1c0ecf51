/*
 * Delivers notices to app instances and carries out the JSON requests that come from the Java
 * side. Notices built as message objects are turned into text, which goes to the app instance's
 * connection if the registry knows one and to the Java side otherwise; values built as JSON go to
 * a connection or are dropped. A long list of pending downloads skips the parsing when the app is
 * connected. In the other direction a request is parsed, turned into a message and processed, and
 * a failure on the way gives up the descriptors lent with it. A client id of 0 means no connection
 * throughout.
 */
#include "frontend/ozu_socket_server/interface/untaken_loan.h"
#include "frontend/ozu_socket_server/log_events/i1_common_events.h"
#include "frontend/ozu_socket_server/messages/base_message.h"
#include "frontend/ozu_socket_server/messages/file_list_writer.h"
#include "frontend/ozu_socket_server/messages/get_fd_running_service_list.h"
#include "frontend/ozu_socket_server/messages/java_json_messages.h"
#include "frontend/ozu_socket_server/messages/json_parse_mgr.h"
#include "frontend/ozu_socket_server/messages/log_excerpt.h"
#include "frontend/ozu_socket_server/messages/msg_handler.h"
#include "frontend/ozu_socket_server/server/client_conn.h"
#include "frontend/ozu_socket_server/server/ozs_manager.h"
#include "frontend/ozu_socket_server/server/ozu_interface_impl.h"
#include "frontend/ozu_socket_server/server/pryl_socket_interface.h"
#include "manager/interface/ozu_manager_component_interface.h"

#include <json/value.h>

#include <algorithm>

namespace adp {
namespace {

// The typeId by which `jniJsonMessageToOzu` picks out the request that it answers with a list.
constexpr std::int32_t list_pending_downloads = 68;

/// The text for the sent-message log: the styled form without any blank, tab or line end.
std::string compact(const Json::Value& value)
{
    auto text = value.toStyledString();
    // Blanks inside the values go too: a value "a b" is logged as "ab". The result therefore
    // serves the log alone, and what is sent is made from the value itself.
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n'; }),
               text.end());
    return text;
}

} // namespace

std::uint32_t ozs_manager::getClientIdForAppInstanceId(const std::string& appInstanceId) const
{
    return _registry.client_of(appInstanceId);
}

void ozs_manager::handleSendGivenJSONDataToGivenClient(const Json::Value& message, std::uint32_t client_id)
{
    if (!initialised("handleSendGivenJSONDataToGivenClient"))
        return;
    if (!_ozi_server_ptr) {
        OZU_ERROR(_logger, "handleSendGivenJSONDataToGivenClient() _ozi_server_ptr is nil");
        return;
    }
    if (client_id == 0) {
        OZU_ERROR(_logger, "handleSendGivenJSONDataToGivenClient() aClientID is zero");
        return;
    }
    // Logged before the send, whose result is not looked at, so an entry shows that the message
    // was handed over, not that it arrived.
    csw::logging::log_event(ozu::ozs_to_ui_message_event(compact(message)));
    _ozi_server_ptr->send_message(message, client_id);
}

// Has no way round by the Java side, unlike `sendJsonToAppInstanceOrJava`: a message for an app
// instance without a connection is logged and dropped.
void ozs_manager::sendGivenJSONDataToGivenAppInstance(const Json::Value& message, const std::string& appInstanceId)
{
    const auto client_id = getClientIdForAppInstanceId(appInstanceId);
    if (!_ozi_server_ptr) {
        OZU_ERROR(_logger, "sendGivenJSONDataToGivenAppInstance() _ozi_server_ptr is nil");
        return;
    }
    if (client_id == 0) {
        OZU_ERROR(_logger, "sendGivenJSONDataToGivenAppInstance() myClientSocketID is zero");
        return;
    }
    handleSendGivenJSONDataToGivenClient(message, client_id);
}

std::string ozs_manager::getLocalAddressForConnection(const std::string& appInstanceId)
{
    const auto client_id = getClientIdForAppInstanceId(appInstanceId);
    OZU_DEBUG(_logger, "getLocalAddressForConnection() Connection Handle for App Id ", excerpt(appInstanceId), ", is ",
              client_id);
    // The id is tested first, so an app instance that simply has no connection does not log an
    // initialisation error. Each of the three cases gives an empty string.
    if (client_id == 0 || !initialised("getLocalAddressForConnection") || !_ozi_server_ptr)
        return {};
    return _ozi_server_ptr->get_local_address(client_id);
}

ipaddress ozs_manager::getClientIPAddressForGivenAppInstanceID(const std::string& appInstanceId)
{
    const auto client_id = getClientIdForAppInstanceId(appInstanceId);
    if (client_id == 0) {
        OZU_ERROR(_logger,
                  "ozs_manager::getClientIPAddressForGivenAppInstanceID() aAPPInstanceID not found in "
                  "_app_id_client_map ",
                  excerpt(appInstanceId));
        return ipaddress();
    }
    // Two tables are read one after the other: the registry gave the id, this one gives the
    // connection. No lock spans both steps, so a teardown between them can leave an id without a
    // connection, which is answered like an unknown app instance.
    const auto connection = _client_map.find(client_id);
    if (!connection) {
        OZU_ERROR(_logger, "ozs_manager::getClientIPAddressForGivenAppInstanceID() client socket id not found");
        return ipaddress();
    }
    if (!*connection) {
        OZU_ERROR(_logger, "ozs_manager::getClientIPAddressForGivenAppInstanceID() client_conn_ptr is nil in the map");
        return ipaddress();
    }
    const auto& address = (*connection)->get_remote_address();
    OZU_DEBUG(_logger, "ozs_manager::getClientIPAddressForGivenAppInstanceID() client IP address is ",
              address.to_string());
    return address;
}

void ozs_manager::sendRoamingStateNotification(const std::string& appInstanceId, std::uint32_t state)
{
    const auto notice = createRoamingNotificationMessage(appInstanceId, state);
    // An app instance without a connection has id 0. The event is then still logged, with a
    // default address, and the send at the end drops the notice.
    const auto connection = _client_map.find(getClientIdForAppInstanceId(appInstanceId));
    const auto source = connection && *connection ? (*connection)->get_remote_address() : ipaddress();
    const auto [seconds, microseconds] = getCurrentTimeInUnixFormatSeconds();
    // Only for the log, where state 1 becomes 0 and any other state, 0 included, becomes 1. The
    // notice was built from the state as it came.
    const std::uint32_t roaming = state == 1 ? 0 : 1;
    csw::logging::log_event(NetworkNotificationLogEvent(
        source, appInstanceId, roaming,
        I1TimeStamp{static_cast<std::int64_t>(seconds), static_cast<std::int64_t>(microseconds)}));
    sendGivenJSONDataToGivenAppInstance(notice, appInstanceId);
}

void ozs_manager::file_available_to_app(const ozu::fd_params& params)
{
    // In spite of its name, `sendJsonMsgToJava` prefers the app instance's own connection, and
    // Java gets the message only when there is none. The same holds for the notices below that use
    // it.
    sendJsonMsgToJava(FileAvailableJsonMsg({params.app_instance_id, notification_version}, params));
}

void ozs_manager::download_failure_to_app(const std::string& appInstanceId,
                                          const ozu::file_download_failure_params& failure)
{
    sendJsonMsgToJava(FileDownloadFailureJsonMsg({appInstanceId, notification_version}, failure));
}

void ozs_manager::tempFileRequest(const std::string& appInstanceId, const ozu::TempFileRequestParams& request)
{
    sendJsonMsgToJava(TempFileRequestJsonMsg({appInstanceId, notification_version}, request));
}

void ozs_manager::cleanupRequest(const std::string& appInstanceId, const ozu::CleanupRequestParams& request)
{
    sendJsonMsgToJava(CleanupRequestJsonMsg({appInstanceId, notification_version}, request));
}

void ozs_manager::sendDownloadStatusNotification(const std::string& appInstanceId,
                                                 const ozu::DwnldStatusRspParams& status)
{
    sendJsonMsgToJava(GetDwnldStatusNotifMsg({appInstanceId, notification_version}, status));
}

// Before `init` the id counts as 0, so the list takes the path at the end, where
// `sendJsonToAppInstanceOrJava` logs it and then drops it.
void ozs_manager::sendListPendingDownloadsRsp(const std::string& appInstanceId,
                                              const std::vector<ozu::PendingDownload>& downloads)
{
    // A list of thousands goes to a connected app written once, in the form it is sent; the Java side, when no app
    // is connected, gets its own form.
    if (const auto client_id =
            initialised("sendListPendingDownloadsRsp") ? getClientIdForAppInstanceId(appInstanceId) : 0;
        client_id != 0) {
        // Held by a shared pointer because `send_styled` takes one, so the text is not parsed and
        // styled a second time.
        const auto text = csw::base::make_shared<std::string>(
            file_list::write_pending_downloads(appInstanceId, notification_version, downloads));
        // Logged as the Java channel logs each message that it is handed: in the message's own form, a line end and
        // then the styled text that goes out.
        csw::logging::log_event(ozu::ozs_to_ui_message_event('\n' + *text));
        OZU_DEBUG(_logger, "size of service_client_map : ", _registry.size());
        // A list that the connection refuses is logged and lost; it is not offered to the Java
        // side instead.
        if (send_styled(client_id, text))
            OZU_ERROR(_logger, "<Message Sent over socket");
        else
            OZU_ERROR(_logger, "the list of pending downloads of ", excerpt(appInstanceId), " was not sent");
        return;
    }
    sendJsonMsgToJava(ListPendingDownloadsRspJsonMsg({appInstanceId, notification_version}, downloads));
}

void ozs_manager::sendStreamingMethodUpdate(const notification_params& params)
{
    // Goes out as a message class of its own, since the notification that carries a streaming
    // method has no request template.
    sendJsonMsgToJava(StreamingMethodUpdateMsg({params.appInstanceId, notification_version}, params.serviceHandle,
                                               params.streamingMethod));
}

void ozs_manager::sendJsonMsgToJava(const JsonBaseMsg& message)
{
    // The message itself names its app instance, so the text and the connection chosen for it
    // cannot disagree.
    sendJsonToAppInstanceOrJava(message.getAppInstanceId(), to_text(message));
}

void ozs_manager::sendJsonToAppInstanceOrJava(const std::string& appInstanceId, const std::string& json)
{
    // Logged before any test, so a text that is dropped further down also leaves an entry.
    csw::logging::log_event(ozu::ozs_to_ui_message_event(json));
    if (!initialised("sendJsonToAppInstanceOrJava"))
        return;
    Json::Value value;
    // Parsed before the receiver is chosen, so a text that does not parse reaches neither a
    // connection nor the Java side.
    if (!_jsonParseMgr || !_jsonParseMgr->parse_own(json, value)) {
        OZU_ERROR(_logger, "Unable to get JSON object");
        return;
    }
    // The choice is made once: if the send over the connection fails, the message does not go to
    // Java afterwards.
    if (const auto client_id = getClientIdForAppInstanceId(appInstanceId); client_id != 0) {
        OZU_DEBUG(_logger, "size of service_client_map : ", _registry.size());
        if (_ozi_server_ptr)
            _ozi_server_ptr->send_message(value, client_id);
        OZU_ERROR(_logger, "<Message Sent over socket");
        return;
    }
    OZU_ERROR(_logger, "error !! unable to find the app_id in the map ", excerpt(appInstanceId));
    OZU_DEBUG(_logger, "Calling JNI to send the message");
    // Java gets the text as it was passed in, not one written again from the parsed value.
    if (_componentInterface)
        _componentInterface->jsonMessageFromOZU(json);
}

// Descriptors lent by the Java side decide the shape of this method. Until a message object exists
// they can only be given up from the raw text; from then on the message gives them up itself. A
// new early return has to do one or the other, or the descriptors stay open.
void ozs_manager::jniJsonMessageToOzu(const std::string& json)
{
    OZU_DEBUG(_logger, "Received JNI-JSON message from Ozu Manager");
    // Comes first because the parser, the message handler and the interface object used below are
    // null before `init`.
    if (!initialised("jniJsonMessageToOzu")) {
        give_up_untaken_loan(json);
        return;
    }
    Json::Value value;
    if (!_jsonParseMgr || !_jsonParseMgr->parse(std::make_shared<std::string>(json), value)) {
        OZU_ERROR(_logger, "jniJsonMessageToOzu:Unable to get JSON object");
        // The Java side was told that the line was taken, so what it lends is closed here.
        give_up_untaken_loan(json);
        return;
    }
    csw::base::shared_ptr<base_message> message;
    // The Java side lets go of the descriptors that it lends as it sends them: a message not carried out closes them.
    if (!_msg_handler->handle_message(value, message) || !message) {
        OZU_ERROR(_logger, "jniJsonMessageToOzu:Failed in handle_message");
        // The handler can fail and still have made a message, so the pointer is tested apart from
        // the result.
        if (message)
            message->give_up_lent_descriptors();
        return;
    }
    // Once this succeeds, the loan is no longer given up here; only a failure hands it back.
    if (!message->process(*_ozu_interface_ptr)) {
        OZU_ERROR(_logger, "Unable to process JNI JSON message");
        message->give_up_lent_descriptors();
        return;
    }
    OZU_DEBUG(_logger, "jniJsonMessageToOzu: message processed");
    // The list of pending downloads is the one request from the Java side that is answered, as a notice.
    if (message->getTypeId() == list_pending_downloads) {
        // The cast guards against a message that has this typeId but another class: no list is
        // sent then. Either way the method returns, so `reply_not_sent` is not called for this
        // typeId.
        if (const auto* const list = dynamic_cast<const get_fd_running_services_msg*>(message.get()))
            sendListPendingDownloadsRsp(message->getAppInstanceId(), list->pendingDownloads());
        return;
    }
    // Every other request from the Java side goes unanswered: what one took for its answer goes back.
    message->reply_not_sent(*_ozu_interface_ptr);
}

} // namespace adp
