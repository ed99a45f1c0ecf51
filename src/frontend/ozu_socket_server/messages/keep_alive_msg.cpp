#include "frontend/ozu_socket_server/messages/keep_alive_msg.h"

#include "foundation/common/csw/logging/logger.h"
#include "frontend/ozu_socket_server/log_events/i1_common_events.h"
#include "frontend/ozu_socket_server/messages/json_read.h"
#include "frontend/ozu_socket_server/messages/log_excerpt.h"
#include "frontend/ozu_socket_server/messages/message_texts.h"

#include <json/value.h>

namespace adp {

namespace {

constexpr std::int32_t ping_type_id = 50;

constexpr char ping[] =
    R"({"message":{"appInstanceId":"%s","header":{"version":"%s","typeId":%d,"type":"ping"},"body":{"timestamp":"%llu","pingPeriodicity":%d,"timeoutDuration":%d}}})";
constexpr char short_request_error[] =
    R"({"message":{"appInstanceId":"%s", "header":{"version":"%s","typeId":%d,"type":"serviceError" }}})";
constexpr char short_parse_error[] =
    R"({"message":{"appInstanceId":"%s", "header":{"version":"%s","typeId":%d,"type":"parseError" }}})";

I1TimeStamp stamp(const event_time& time)
{
    return {static_cast<std::int64_t>(time.seconds), static_cast<std::int64_t>(time.microseconds)};
}

} // namespace

ipaddress address_in_app_id(const std::string& appInstanceId)
{
    ipaddress address;
    ipaddress parsed;
    const std::string head = appInstanceId.substr(0, appInstanceId.find(':'));
    if (parsed.from_string(head) && parsed.get_type() == ipaddress::IPV4)
        address = parsed;
    return address;
}

server_message::server_message(std::string appInstanceId, std::int32_t typeId, const char* handled)
    : _ownTypeId(typeId), _handled(handled)
{
    _typeId = typeId;
    _appInstanceId = std::move(appInstanceId);
}

bool server_message::unpack(const Json::Value& root)
{
    if (!read_own_envelope(root, _ownTypeId))
        return false;
    OZU_ERROR(_logger, _handled);
    return true;
}

bool server_message::process(ozu_interface&)
{
    return true;
}

csw::base::shared_ptr<std::string> server_message::pack_response(std::int32_t code)
{
    csw::base::shared_ptr<std::string> text;
    switch (code) {
    case response_code::success:
        return _typeId == _ownTypeId ? message_text() : nullptr;
    case response_code::request_error:
        text = reply(short_request_error, {_appInstanceId, _version, code});
        break;
    case response_code::parse_error:
        text = reply(short_parse_error, {_appInstanceId, _version, code});
        break;
    case response_code::not_registered:
        text = reply(reply_text::not_registered, {_appInstanceId, _version, code, _serviceHandle, code});
        break;
    default:
        return {};
    }
    OZU_DEBUG(_logger, "Message: ", excerpt(*text));
    return text;
}

ping_msg::ping_msg(std::string appInstanceId)
    : server_message(std::move(appInstanceId), ping_type_id, "ping message has been handled\n")
{
    OZU_SCOPE_TRACE(_logger, "ping_msg");
    OZU_DEBUG(_logger, "ping_msg constructor has been initialised");
}

csw::base::shared_ptr<std::string> ping_msg::message_text()
{
    OZU_ERROR(_logger, "pack_request_success_for_ping_msg \n");
    const event_time time = now();
    OZU_DEBUG(_logger, "message_id : ", _typeId);
    const std::uint64_t milliseconds = time.seconds * 1000 + time.microseconds / 1000;
    auto text = reply(ping, {_appInstanceId, _version, _typeId, milliseconds, ping_periodicity, pong_timeout});
    csw::logging::log_event(IssuingPingLogEvent(time.seconds, time.microseconds, address_in_app_id(_appInstanceId),
                                                _appInstanceId, stamp(time), I1TimeStamp{ping_periodicity, 0},
                                                I1TimeStamp{pong_timeout, 0}));
    return text;
}

pong_msg::pong_msg()
{
    OZU_SCOPE_TRACE(_logger, "pong_msg");
    OZU_DEBUG(_logger, "pong msg constructor has been Initialised");
}

bool pong_msg::unpack(const Json::Value& root)
{
    OZU_DEBUG(_logger, "Unpack the json message");
    const envelope received(root);
    if (received.header.isNull()) {
        OZU_DEBUG(_logger, "header is null in the message");
        return false;
    }
    const event_time time = now();
    bool result = false;
    if (read_envelope(received) && _typeId == pong_msg::type_id) {
        OZU_DEBUG(_logger, "parsing the JSON message");
        if (!received.has_body()) {
            OZU_DEBUG(_logger, "body is not found in JSON message");
        } else {
            result = field_reader(received.body)("timestamp", _timestamp).ok();
            OZU_DEBUG(_logger, "pong timestamp: ", excerpt(_timestamp));
        }
        OZU_ERROR(_logger, "pong message has been handled\n");
    }
    csw::logging::log_event(ReceivingPongLogEvent(time.seconds, time.microseconds, address_in_app_id(_appInstanceId),
                                                  _appInstanceId, stamp(time)));
    return result;
}

bool pong_msg::process(ozu_interface&)
{
    return true;
}

csw::base::shared_ptr<std::string> pong_msg::pack_response(std::int32_t code)
{
    return standard_reply(code, _serviceHandle);
}

} // namespace adp
