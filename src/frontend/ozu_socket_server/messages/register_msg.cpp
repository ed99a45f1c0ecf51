#include "frontend/ozu_socket_server/messages/register_msg.h"

#include "foundation/common/csw/logging/logger.h"
#include "frontend/ozu_socket_server/messages/json_read.h"
#include "frontend/ozu_socket_server/messages/log_excerpt.h"
#include "frontend/ozu_socket_server/messages/message_texts.h"
#include "frontend/ozu_socket_server/messages/ozu_interface.h"

#include <json/value.h>

namespace adp {

namespace {

constexpr std::int32_t dash = 1;
constexpr std::int32_t file_delivery = 3;
constexpr std::int32_t network = 37;
constexpr std::int32_t group_call = 56;

constexpr char success[] =
    R"({"message":{"appInstanceId":"%s", "header":{"version":"%s","typeId":%d,"type":"serviceSuccess" }}})";
constexpr char refused[] =
    R"({"message":{"appInstanceId":"%s", "header":{"version":"%s","typeId":%d,"type":"serviceError" },"body":{"serviceHandle":1,"errorId":1,"errorMsg":"string"}}})";

} // namespace

register_msg::register_msg()
{
    OZU_SCOPE_TRACE(_logger, "register_msg");
    OZU_DEBUG(_logger, "Register msg constructor has been initialised");
}

bool register_msg::unpack(const Json::Value& root)
{
    const envelope received(root);
    if (!read_envelope(received))
        return false;
    if (_typeId != dash && _typeId != file_delivery && _typeId != network && _typeId != group_call)
        return false;
    field_reader header(received.header);
    if (_typeId == group_call)
        header("serviceType", _serviceType);
    if (_typeId == dash || _typeId == file_delivery) {
        if (!received.has_body()) {
            OZU_DEBUG(_logger, "body is not found in JSON message");
            _timeToLive = -1;
        } else {
            field_reader body(received.body);
            body("timeToLive", _timeToLive)("wakeupNotificationDestinationId",
                                            _wakeupNotificationDestinationId)("mountPoint", _mountPoint);
            if (!body.ok())
                return false;
            if (body.has("wakeupNotificationDestinationId"))
                OZU_DEBUG(_logger, "wakeup_notification_destination_ID :", excerpt(_wakeupNotificationDestinationId));
            else
                OZU_DEBUG(_logger, "wakeup_notification_destination_ID is not found in JSON message");
            if (body.has("mountPoint"))
                OZU_DEBUG(_logger, "mountPoint :", excerpt(_mountPoint));
            else
                OZU_DEBUG(_logger, "mountPoint is not found in JSON message");
        }
    }
    OZU_DEBUG(_logger, "version :", excerpt(_version), " app_id :", excerpt(_appInstanceId));
    OZU_ERROR(_logger, "register service message has been handled\n");
    return header.ok();
}

bool register_msg::process(ozu_interface& gateway)
{
    bool done = false;
    switch (_typeId) {
    case dash:
        done = gateway.register_dash_service(_appInstanceId, _version, _taken);
        break;
    case file_delivery:
        done = gateway.register_fd_service(_appInstanceId, _wakeupNotificationDestinationId, _timeToLive, true, true,
                                           _mountPoint, _taken);
        break;
    case network:
        done = gateway.register_network_service(_appInstanceId, _taken);
        break;
    case group_call:
        if (_serviceType != group_call_service_type)
            return false;
        done = gateway.register_group_call_service(_appInstanceId, _version, _taken);
        break;
    default:
        return false;
    }
    const bool group = _typeId == group_call;
    if (!done)
        OZU_DEBUG(_logger,
                  group ? "groupCallRegister message fail to process " : "register client message fail to process ",
                  excerpt(_appInstanceId));
    else if (group)
        OZU_INFO(_logger, "groupCallRegister message has processed ", excerpt(_appInstanceId));
    else if (_typeId == file_delivery)
        OZU_INFO(_logger, "register client message has processed for FD_register", excerpt(_appInstanceId));
    else
        OZU_INFO(_logger, "register client message has processed ", excerpt(_appInstanceId));
    return done;
}

csw::base::shared_ptr<std::string> register_msg::pack_response(std::int32_t code)
{
    csw::base::shared_ptr<std::string> text;
    switch (code) {
    case response_code::success:
        text = reply(success, {_appInstanceId, _version, code});
        break;
    case response_code::request_error:
        text = reply(refused, {_appInstanceId, _version, code});
        break;
    case response_code::parse_error:
        text = standard_reply(code, _serviceHandle);
        break;
    default:
        return {};
    }
    OZU_DEBUG(_logger, "Message", excerpt(*text));
    return text;
}

} // namespace adp
