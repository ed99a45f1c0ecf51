#include "frontend/ozu_socket_server/messages/stop_service_msg.h"

#include "foundation/common/csw/logging/logger.h"
#include "frontend/ozu_socket_server/log_events/i1_fd_events.h"
#include "frontend/ozu_socket_server/log_events/i1_streaming_events.h"
#include "frontend/ozu_socket_server/messages/java_json_messages.h"
#include "frontend/ozu_socket_server/messages/json_read.h"
#include "frontend/ozu_socket_server/messages/message_texts.h"
#include "frontend/ozu_socket_server/messages/ozu_interface.h"
#include "frontend/ozu_socket_server/messages/ozu_start_service_msg.h"

#include <json/value.h>

namespace adp {

namespace {

constexpr std::int32_t stop_streaming = 7;
constexpr std::int32_t stop_capture = 10;
constexpr std::int32_t stop_group_call = 59;
constexpr std::uint32_t streaming_stop_request = 4;
constexpr std::uint32_t capture_stop_request = 1;

} // namespace

stop_service_msg::stop_service_msg()
{
    OZU_SCOPE_TRACE(_logger, "stop_service_msg");
}

bool stop_service_msg::unpack(const Json::Value& root)
{
    OZU_DEBUG(_logger, "Unpack the json message");
    const envelope received(root);
    if (received.header.isNull()) {
        OZU_DEBUG(_logger, "header is null in the message");
        return false;
    }
    if (!read_envelope(received))
        return false;
    OZU_DEBUG(_logger, "parsing the JSON message");
    field_reader header(received.header);
    if (_typeId == stop_group_call)
        header("serviceType", _serviceType);
    bool result = header.ok();
    if (!received.has_body()) {
        OZU_DEBUG(_logger, "body is not found in JSON message");
        result = false;
    } else {
        result = field_reader(received.body)(ozu::json_key::service_handle, _serviceHandle).ok() && result;
        if (_typeId == stop_group_call)
            result = read_tmgi(json_read::member(received.body, "tmgi"), _tmgi) && result;
    }
    std::string type;
    header(ozu::json_key::type, type);
    if (type == "stopStreamingService") {
        _serviceType = 0;
        record<StreamingRequestLogEvent>(streaming_stop_request, static_cast<std::uint32_t>(_serviceHandle));
        OZU_DEBUG(_logger, "service_type : ", _serviceType);
    } else if (type == "stopCapture") {
        _serviceType = 1;
        if (!field_reader(received.body)(ozu::json_key::uri, _uri).ok())
            result = false;
        record<FDCaptureLogEvent>(capture_stop_request, static_cast<std::uint32_t>(_serviceHandle), _uri,
                                  std::string());
        OZU_DEBUG(_logger, "service_type : ", _serviceType);
    }
    OZU_ERROR(_logger, "stop service message has been handled");
    return result;
}

bool stop_service_msg::process(ozu_interface& gateway)
{
    const auto handle = static_cast<std::uint32_t>(_serviceHandle);
    switch (_typeId) {
    case stop_streaming:
        if (!gateway.stop_dash_service(_appInstanceId, handle)) {
            OZU_DEBUG(_logger, "stop servuce message fail to process ", _serviceHandle);
            return false;
        }
        OZU_INFO(_logger, "stop service message has processed ", _serviceHandle);
        return true;
    case stop_capture: {
        ozu::fd_request_result result;
        if (!gateway.stop_fd_service(_appInstanceId, handle, _uri, result)) {
            OZU_DEBUG(_logger, "stop fd service message fail to process ", _serviceHandle);
            return false;
        }
        _stopCaptureResult = std::move(result);
        OZU_INFO(_logger, "stop fd service message has processed ", _serviceHandle);
        return true;
    }
    case stop_group_call:
        if (_serviceType != group_call_service_type ||
            !gateway.stop_group_call_service(_appInstanceId, _tmgi, handle)) {
            OZU_DEBUG(_logger, "stop Group Call service message fail to process ", _serviceHandle);
            return false;
        }
        OZU_INFO(_logger, "stop Group Call service message has processed ", _serviceHandle);
        return true;
    default:
        return false;
    }
}

csw::base::shared_ptr<std::string> stop_service_msg::pack_response(std::int32_t code)
{
    if (code == response_code::success && _typeId == stop_capture)
        return csw::base::make_shared<std::string>(
            to_text(StopCaptureRspJsonMsg({_appInstanceId, _version}, _stopCaptureResult)));
    return standard_reply(code, _serviceHandle);
}

} // namespace adp
