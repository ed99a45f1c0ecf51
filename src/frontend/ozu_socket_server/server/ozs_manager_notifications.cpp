/*
 * Delivers events to the client that holds an app instance. send_notification and send_file_event
 * write request text, have the message handler read it back and send the resulting message packed,
 * while the other senders pass on JSON that is parsed from text or built directly. The text routes
 * look the client up by app instance id and give up with a log line when the result is 0.
 * createRoamingNotificationMessage only builds its notice and leaves the sending to its caller.
 */
#include "foundation/common/utils/json_constants.h"
#include "frontend/ozu_socket_server/log_events/i1_fd_events.h"
#include "frontend/ozu_socket_server/messages/base_message.h"
#include "frontend/ozu_socket_server/messages/json_parse_mgr.h"
#include "frontend/ozu_socket_server/messages/log_excerpt.h"
#include "frontend/ozu_socket_server/messages/message_texts.h"
#include "frontend/ozu_socket_server/messages/msg_handler.h"
#include "frontend/ozu_socket_server/messages/sai_notification_msg.h"
#include "frontend/ozu_socket_server/server/ozs_manager.h"
#include "frontend/ozu_socket_server/server/pryl_socket_interface.h"

#include <json/value.h>

namespace adp {
namespace {

// Shared by the notices with ids 54, 55 and 43. The capital S makes it differ from the version
// text that teardown_client writes.
constexpr char progress_version[] = "String";

// Fills in the app instance id and the header but no body; callers add that through operator[],
// which creates the member on first use.
Json::Value notice_envelope(const std::string& appInstanceId, const char* version, std::uint32_t typeId,
                            const char* type)
{
    Json::Value root;
    // The reference points into root, so what is written through it ends up in the returned value.
    auto& message = root[ozu::json_key::message];
    message[ozu::json_key::app_instance_id] = appInstanceId;
    auto& header = message[ozu::json_key::header];
    header[ozu::json_key::version] = version;
    header[ozu::json_key::type_id] = typeId;
    header[ozu::json_key::type] = type;
    return root;
}

} // namespace

// True means that the text was valid JSON and the app has a client, not that the peer has received
// anything.
bool ozs_manager::send_text_to_app(const std::string& appInstanceId, const std::string& text)
{
    if (!initialised("send_text_to_app"))
        return false;
    Json::Value value;
    if (!_jsonParseMgr->parse_own(text, value)) {
        OZU_ERROR(_logger, "Unable to get JSON object");
        return false;
    }
    // 0 is the answer for an app without a client, so no connection may have 0 as its id.
    const auto client_id = getClientIdForAppInstanceId(appInstanceId);
    if (client_id == 0) {
        OZU_ERROR(_logger, "error !! unable to find the app_id in the map ", excerpt(appInstanceId));
        return false;
    }
    OZU_DEBUG(_logger, "size of service_client_map : ", _registry.size());
    // The text went to the log as it was written; the value goes out unlogged.
    if (_ozi_server_ptr)
        _ozi_server_ptr->send_message(value, client_id);
    OZU_ERROR(_logger, "<Message Sent over socket");
    return true;
}

// False means that there is nothing to work with, because the manager is not initialised or the
// text is not JSON; read then stays as the caller set it. True means only that the handler ran.
// The outcome is then in read and message together: read, not read but with a message to answer
// with, or neither.
bool ozs_manager::read_request_text(const std::string& text, csw::base::shared_ptr<base_message>& message, bool& read)
{
    // Logged ahead of the checks, so the event is written even for text that is then rejected.
    csw::logging::log_event(ozu::ozs_to_ui_message_event(text));
    if (!initialised("read_request_text"))
        return false;
    Json::Value request;
    if (!_jsonParseMgr->parse(std::make_shared<std::string>(text), request)) {
        OZU_ERROR(_logger, "Unable to get JSON object");
        return false;
    }
    read = _msg_handler->handle_message(request, message);
    return true;
}

// May change the caller's params, as the step for typeId 24 shows.
void ozs_manager::send_notification(notification_params& params)
{
    const auto text = notification_request_text(params);
    OZU_DEBUG(_logger, "buffer : ", excerpt(text));
    // Comes after the text is built, so the text is made from the handle that the caller gave,
    // while the log lines and the unsupported text below use -1. With typeId 24 and handle 7, the
    // text is built from 7 and the caller finds -1 in params afterwards, even if nothing was sent.
    if (params.typeId == 24)
        params.serviceHandle = -1;
    csw::base::shared_ptr<base_message> message;
    bool read = false;
    if (!read_request_text(text, message, read))
        return;
    const auto client_id = getClientIdForAppInstanceId(params.appInstanceId);
    if (client_id == 0) {
        OZU_ERROR(_logger, "app_id not found!! : ", excerpt(params.appInstanceId));
        return;
    }
    OZU_DEBUG(_logger, "Sending to Client: ", client_id, "service_id : ", params.serviceHandle);
    // The client is sent something in all three cases: the packed message, a parse_error, or, when
    // there is no message object to pack, a ready-made text with the app and the handle.
    if (read) {
        OZU_DEBUG(_logger, "pack the message : ", params.serviceHandle);
        send_packed_message(client_id, *message, response_code::success);
    } else if (message) {
        OZU_ERROR(_logger, "Parsing error");
        send_packed_message(client_id, *message, response_code::parse_error);
    } else {
        OZU_ERROR(_logger, "Message not supported");
        if (!send_text(client_id, unsupported_notification_text(params.appInstanceId, params.serviceHandle)))
            OZU_ERROR(_logger, "Unable to get JSON object");
    }
}

// Takes the same steps as send_notification, except that an unsupported message is only logged and
// the client is sent nothing. A parse error still goes to the client.
void ozs_manager::send_file_event(const std::string& appInstanceId, std::int32_t serviceHandle, const std::string& uri)
{
    const auto text = file_failure_request_text(appInstanceId, serviceHandle, uri);
    OZU_DEBUG(_logger, "handle the message");
    csw::base::shared_ptr<base_message> message;
    bool read = false;
    if (!read_request_text(text, message, read))
        return;
    const auto client_id = getClientIdForAppInstanceId(appInstanceId);
    if (client_id == 0) {
        OZU_ERROR(_logger, "error !! unable to find the app_id in the map ", excerpt(appInstanceId));
        return;
    }
    // Must come before the sends below, which use message whether or not read is true.
    if (!message) {
        OZU_ERROR(_logger, "Message not supported");
        return;
    }
    OZU_DEBUG(_logger, "size of service_client_map : ", _registry.size());
    if (read) {
        OZU_DEBUG(_logger, "sending out to : ", client_id);
        send_packed_message(client_id, *message, response_code::success);
        OZU_DEBUG(_logger, "sended out");
        return;
    }
    send_packed_message(client_id, *message, response_code::parse_error);
    OZU_ERROR(_logger, "parse error while sending notify file available message");
}

// Builds the notice as JSON itself, without the detour through request text and message handler.
// The log event is written first and does not depend on whether the notice can be delivered.
void ozs_manager::fileDownloadProgressNotification(const std::string& appInstanceId, std::uint32_t serviceId,
                                                   const std::string& path, const std::string& md5,
                                                   std::uint32_t receivedBytes, std::uint32_t neededBytes,
                                                   std::uint32_t decodedBytes, std::uint32_t totalBytes, bool unicast,
                                                   const std::string& sourceUri, const std::string& opaqueData,
                                                   std::int32_t subscriptionId)
{
    OZU_DEBUG(_logger, "ozs_manager::fileDownloadProgressNotification() Invoked with app_instance_id  = ",
              excerpt(appInstanceId), " aServiceID  = ", serviceId, " aPath  = ", excerpt(path), " aMD5Sum = ", md5,
              " aNumberofSymbolsReceivedInBytes = ", receivedBytes, " aNumberofSymbolsNeededInBytes  = ", neededBytes,
              " aTotalDecodedBytes  = ", decodedBytes, " aTotalNumberofBytesNeeded = ", totalBytes,
              " aUnicastSymbolCollection  = ", unicast, "aSourceUri", excerpt(sourceUri), "aSubid", subscriptionId);
    const auto [seconds, microseconds] = getCurrentTimeInUnixFormatSeconds();
    // The value after md5 is 0 here and 1 in fileDownloadProgressSuspendedNotification, which
    // otherwise writes the same kind of event.
    csw::logging::log_event(FDProgressIndicationLogEvent(
        seconds, microseconds, getClientIPAddressForGivenAppInstanceID(appInstanceId), appInstanceId, path, md5, 0,
        receivedBytes, neededBytes, decodedBytes, totalBytes, unicast ? 1 : 0));
    auto notice = notice_envelope(appInstanceId, progress_version, 54, "fileDownloadProgress");
    // Points into notice, so notice must not be replaced or moved from until the fields below are
    // set.
    auto& body = notice[ozu::json_key::message][ozu::json_key::body];
    body[ozu::json_key::service_handle] = serviceId;
    body[ozu::json_key::file_uri] = path;
    body["md5"] = md5;
    body["receivedBytes"] = receivedBytes;
    // The targets go in pairs: neededBytes belongs to receivedBytes, totalBytes to decodedBytes.
    body["receivedBytesTarget"] = neededBytes;
    body["decodedBytes"] = decodedBytes;
    body["decodedBytesTarget"] = totalBytes;
    if (decodedBytes == 0)
        OZU_DEBUG(_logger, "ozs_manager::fileDownloadProgressNotification() aTotalDecodedBytes is zero, collecting "
                           "phase  ");
    else
        OZU_DEBUG(_logger, "ozs_manager::fileDownloadProgressNotification() aTotalDecodedBytes is not zero , "
                           "Decoding phase ");
    // Depends on decodedBytes alone: 0 means collecting, any other count means decoding. With 1000
    // of 1000 needed bytes received and none decoded the phase is still 0; the first decoded byte
    // makes it 1.
    body["fileDownloadPhase"] = decodedBytes == 0 ? 0U : 1U;
    body["receptionType"] = unicast ? 1U : 0U;
    body[ozu::json_key::opaque_data] = opaqueData;
    body[ozu::json_key::source_uri] = sourceUri;
    body[ozu::json_key::subscription_id] = subscriptionId;
    sendGivenJSONDataToGivenAppInstance(notice, appInstanceId);
    OZU_DEBUG(_logger, "ozs_manager::fileDownloadProgressNotification() Leaving");
}

// Carries no progress figures: the body has only the service handle, the file and its md5, and the
// log event gets zeros for the byte counts.
void ozs_manager::fileDownloadProgressSuspendedNotification(const std::string& appInstanceId, std::uint32_t serviceId,
                                                            const std::string& path, const std::string& md5)
{
    OZU_DEBUG(_logger, "ozs_manager::fileDownloadProgressSuspendedNotification() Invoked with app_instance_id = ",
              excerpt(appInstanceId), "aServiceID  = ", serviceId, "aPath  = ", excerpt(path), "aMD5Sum = ", md5);
    const auto [seconds, microseconds] = getCurrentTimeInUnixFormatSeconds();
    csw::logging::log_event(FDProgressIndicationLogEvent(seconds, microseconds,
                                                         getClientIPAddressForGivenAppInstanceID(appInstanceId),
                                                         appInstanceId, path, md5, 1, 0, 0, 0, 0, 0));
    auto notice = notice_envelope(appInstanceId, progress_version, 55, "fileDownloadProgressSuspended");
    auto& body = notice[ozu::json_key::message][ozu::json_key::body];
    body[ozu::json_key::service_handle] = serviceId;
    body[ozu::json_key::file_uri] = path;
    body["md5"] = md5;
    sendGivenJSONDataToGivenAppInstance(notice, appInstanceId);
    OZU_DEBUG(_logger, "ozs_manager::fileDownloadProgressSuspendedNotification() Leaving");
}

// state is not checked, so a value that the legend in msg does not list is passed on as it is.
Json::Value ozs_manager::createRoamingNotificationMessage(const std::string& appInstanceId, std::uint32_t state) const
{
    OZU_DEBUG(_logger, "createRoamingNotificationMessage() invoked with state ", state);
    auto notice = notice_envelope(appInstanceId, progress_version, 43, "roamingState");
    auto& body = notice[ozu::json_key::message][ozu::json_key::body];
    body["state"] = state;
    // A fixed legend, the same for every state: with state 2 it still lists both values, so the
    // receiver must read the state from the number.
    body["msg"] = "IN_NETWORK=1,OUT_OF_NETWORK=2";
    return notice;
}

// The event is logged whether or not the app has a client. The result of send_text_to_app can be
// ignored because it logs text that does not parse and an unknown app itself.
void ozs_manager::interfaceIndication(const std::string& appInstanceId, const std::string& name, std::uint32_t index)
{
    const auto text = interface_indication_text(appInstanceId, name, index);
    OZU_DEBUG(_logger, "handle the message");
    csw::logging::log_event(ozu::ozs_to_ui_message_event(text));
    send_text_to_app(appInstanceId, text);
}

// Goes the same way as interfaceIndication: the event first, then the text, which send_text_to_app
// parses before it goes out.
void ozs_manager::updateServiceHandle(const std::string& appInstanceId, std::uint64_t tmgi, std::uint32_t handle)
{
    const auto text = update_service_handle_text(appInstanceId, tmgi, handle);
    csw::logging::log_event(ozu::ozs_to_ui_message_event(text));
    send_text_to_app(appInstanceId, text);
}

// Starts from a seed request made from the app instance id alone, lets SaiNotificationMsg unpack
// it and packs the result into the text that is sent. The logged event therefore shows the seed
// and not the lists.
void ozs_manager::saiListUpdate(const std::string& appInstanceId, const ozu::SaiList& current,
                                const ozu::SaiGroups& all)
{
    const auto seed = sai_list_seed_text(appInstanceId);
    csw::logging::log_event(ozu::ozs_to_ui_message_event(seed));
    if (!initialised("saiListUpdate"))
        return;
    Json::Value request;
    if (!_jsonParseMgr->parse(std::make_shared<std::string>(seed), request)) {
        OZU_ERROR(_logger, "Unable to get JSON object");
        return;
    }
    SaiNotificationMsg notice;
    // The lists must be set before pack_response runs, since the seed is not made from them and so
    // cannot supply them.
    notice._currentSAIGroup = current;
    notice._allSAIGroups = all;
    // Packing is tried only if unpack succeeded, and a failure of either gives a null text, so the
    // one check below covers both.
    const auto text = notice.unpack(request) ? notice.pack_response(62) : nullptr;
    if (!text) {
        OZU_ERROR(_logger, "Unable to get JSON object");
        return;
    }
    OZU_DEBUG(_logger, "String after pack : ", excerpt(*text));
    // The packed text is parsed once more there, so it must be valid JSON or nothing is sent.
    send_text_to_app(appInstanceId, *text);
}

} // namespace adp
