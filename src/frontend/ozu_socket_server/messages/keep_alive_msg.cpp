#include "frontend/ozu_socket_server/messages/keep_alive_msg.h"

#include "foundation/common/csw/logging/logger.h"
#include "frontend/ozu_socket_server/log_events/i1_common_events.h"
#include "frontend/ozu_socket_server/messages/json_read.h"
#include "frontend/ozu_socket_server/messages/message_texts.h"

#include <json/value.h>

namespace adp {

namespace {

constexpr std::int32_t ping_type_id = 50;
constexpr std::int32_t pong_type_id = 51;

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

csw::base::shared_ptr<std::string> server_message_error(std::int32_t code, const std::string& appInstanceId,
                                                        const std::string& version)
{
    switch (code) {
    case response_code::request_error:
        return csw::base::make_shared<std::string>(fill_template(short_request_error, {appInstanceId, version, code}));
    case response_code::parse_error:
        return csw::base::make_shared<std::string>(fill_template(short_parse_error, {appInstanceId, version, code}));
    case response_code::not_registered:
        return csw::base::make_shared<std::string>(
            fill_template(reply_text::not_registered, {appInstanceId, version, code, 0, code}));
    default:
        return {};
    }
}

ping_msg::ping_msg(std::string appInstanceId)
{
    OZU_SCOPE_TRACE(_logger, "ping_msg");
    _typeId = ping_type_id;
    _appInstanceId = std::move(appInstanceId);
    OZU_DEBUG(_logger, "ping_msg constructor has been initialised");
}

bool ping_msg::unpack(const Json::Value& root)
{
    const envelope received(root);
    const std::optional<std::int32_t> typeId =
        json_read::to_int(json_read::member(received.header, ozu::json_key::type_id));
    if (typeId != ping_type_id)
        return false;
    read_envelope(received);
    OZU_ERROR(_logger, "ping message has been handled\n");
    return true;
}

bool ping_msg::process(ozu_interface&)
{
    return true;
}

csw::base::shared_ptr<std::string> ping_msg::pack_response(std::int32_t code)
{
    if (code != response_code::success) {
        auto text = server_message_error(code, _appInstanceId, _version);
        if (text)
            OZU_DEBUG(_logger, "Message: ", *text);
        return text;
    }
    if (_typeId != ping_type_id)
        return {};
    OZU_ERROR(_logger, "pack_request_success_for_ping_msg \n");
    const event_time time = now();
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
    if (read_envelope(received) && _typeId == pong_type_id) {
        if (!received.has_body()) {
            OZU_DEBUG(_logger, "body is not found in JSON message");
        } else {
            result = field_reader(received.body)("timestamp", _timestamp).ok();
            OZU_DEBUG(_logger, "pong timestamp: ", _timestamp);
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
