#include "frontend/ozu_socket_server/messages/network_service_msg.h"

#include "foundation/common/csw/logging/logger.h"
#include "frontend/ozu_socket_server/log_events/i1_common_events.h"
#include "frontend/ozu_socket_server/messages/json_read.h"
#include "frontend/ozu_socket_server/messages/log_excerpt.h"
#include "frontend/ozu_socket_server/messages/message_texts.h"
#include "frontend/ozu_socket_server/messages/ozu_interface.h"

#include <json/value.h>

#include <vector>

namespace adp {

namespace {

constexpr std::int32_t start_monitoring = 34;
constexpr std::int32_t stop_monitoring = 35;
constexpr std::int32_t signal_level = 36;
constexpr std::uint32_t start_monitoring_request = 0;
constexpr std::uint32_t stop_monitoring_request = 1;

constexpr char notice[] =
    R"({"message":{"appInstanceId":"%s", "header":{"version":"%s","typeId":%d,"type":"signalLevelNotification" },"body":{"serviceHandle":%d,"signalLevel":%d,"excessSNR":%f}}})";
constexpr char request_error[] =
    R"({"message":{"appInstanceId":"%s", "header":{"version":"%s","typeId":%d,"type":"serviceError" },"body":{"errorId":1,"errorMsg":"request error"}}})";
constexpr char parse_error[] =
    R"({"message":{"appInstanceId":"%s", "header":{"version":"%s","typeId":%d,"type":"parseError" },"body":{"errorId":%d,"errorMsg":"parsing error"}}})";
constexpr char not_registered[] =
    R"({"message":{"appInstanceId":"%s", "header":{"version":"%s","typeId":%d,"type":"serviceError" },"body":{"errorId":%d,"errorMsg":"client not registered"}}})";

} // namespace

network_service_msg::network_service_msg()
{
    OZU_SCOPE_TRACE(_logger, "network_service_msg");
    _typeId = start_monitoring;
}

bool network_service_msg::unpack(const Json::Value& root)
{
    const envelope received(root);
    if (received.header.isNull())
        return false;
    const event_time time = now();
    if (!read_envelope(received))
        return false;
    std::string type;
    field_reader(received.header)(ozu::json_key::type, type);
    OZU_DEBUG(_logger, "type: ", type);
    bool result = true;
    if (_typeId == start_monitoring || _typeId == stop_monitoring) {
        if (_typeId == start_monitoring) {
            if (!received.has_body()) {
                OZU_DEBUG(_logger, "body is not found in JSON message");
                result = false;
            } else {
                std::int32_t periodicity = 0;
                result = field_reader(received.body)("periodicity", periodicity).ok();
                _periodicity = periodicity;
            }
        }
        csw::logging::log_event(CommonReceiveRequestLogEvent(
            time.seconds, time.microseconds, getClientIpAddress(), _appInstanceId,
            _typeId == start_monitoring ? start_monitoring_request : stop_monitoring_request, {}));
    } else if (_typeId == signal_level) {
        if (!received.has_body()) {
            OZU_DEBUG(_logger, "body is not found in JSON message");
            result = false;
        } else {
            result = field_reader(received.body)(ozu::json_key::service_handle,
                                                 _serviceHandle)("signalLevel", _signalLevel)("excessSNR", _excessSNR)
                         .ok();
        }
        csw::logging::log_event(SignalLevelNotificationLogEvent(time.seconds, time.microseconds, getClientIpAddress(),
                                                                _appInstanceId, _signalLevel, _excessSNR));
    } else {
        return true;
    }
    OZU_DEBUG(_logger, "signal level monitoring message has been handled for app:", excerpt(_appInstanceId),
              ". Periodicity = ", _periodicity);
    return result;
}

bool network_service_msg::process(ozu_interface& gateway)
{
    if (_typeId == start_monitoring) {
        if (!gateway.start_signal_level_monitoring(_appInstanceId, static_cast<std::int32_t>(_periodicity))) {
            OZU_DEBUG(_logger,
                      "enable signal level monitoring message has failed processing for app:", excerpt(_appInstanceId));
            return false;
        }
        OZU_INFO(_logger,
                 "enable signal level monitoring message has been processed for app:", excerpt(_appInstanceId));
        return true;
    }
    if (_typeId == stop_monitoring) {
        if (!gateway.stop_signal_level_monitoring(_appInstanceId)) {
            OZU_DEBUG(_logger, "disable signal level monitoring message has failed processing for app:",
                      excerpt(_appInstanceId));
            return false;
        }
        OZU_INFO(_logger,
                 "disable signal level monitoring message has been processed for app:", excerpt(_appInstanceId));
        return true;
    }
    return false;
}

csw::base::shared_ptr<std::string> network_service_msg::pack_response(std::int32_t code)
{
    csw::base::shared_ptr<std::string> text;
    switch (code) {
    case response_code::success:
        if (_typeId == signal_level)
            text = reply(notice, {_appInstanceId, _version, _typeId, _serviceHandle, _signalLevel, _excessSNR});
        else
            text = reply(reply_text::success, {_appInstanceId, _version, code, _serviceHandle});
        break;
    case response_code::request_error:
        text = reply(request_error, {_appInstanceId, _version, code});
        break;
    case response_code::parse_error:
        log_service_error(static_cast<std::uint32_t>(_serviceHandle), code);
        text = reply(parse_error, {_appInstanceId, _version, code, code});
        break;
    case response_code::not_registered:
        log_service_error(static_cast<std::uint32_t>(_serviceHandle), code);
        text = reply(not_registered, {_appInstanceId, _version, code, code});
        break;
    default:
        return {};
    }
    OZU_DEBUG(_logger, "response : ", excerpt(*text));
    return text;
}

} // namespace adp
