#include "frontend/ozu_socket_server/messages/service_start_msg.h"

#include "foundation/common/csw/logging/logger.h"
#include "frontend/ozu_socket_server/log_events/i1_fd_events.h"
#include "frontend/ozu_socket_server/log_events/i1_streaming_events.h"
#include "frontend/ozu_socket_server/messages/json_read.h"
#include "frontend/ozu_socket_server/messages/log_excerpt.h"
#include "frontend/ozu_socket_server/messages/ozu_interface.h"

#include <json/value.h>

namespace adp {

namespace {

constexpr std::int32_t start_streaming = 6;
constexpr std::int32_t start_capture = 9;
constexpr std::uint32_t streaming_start_request = 3;
constexpr std::uint32_t capture_start_request = 0;

} // namespace

start_service_msg::start_service_msg()
{
    OZU_SCOPE_TRACE(_logger, "start_service_msg");
    _typeId = start_streaming;
    OZU_DEBUG(_logger, "service start msg constructor has been called\n");
}

bool start_service_msg::unpack(const Json::Value& root)
{
    const envelope received(root);
    if (received.header.isNull() || !read_envelope(received))
        return false;
    if (_typeId != start_streaming && _typeId != start_capture)
        return true;
    std::string type;
    field_reader(received.header)(ozu::json_key::type, type);
    OZU_DEBUG(_logger, "type: ", excerpt(type));

    bool result = received.has_body();
    std::string mode;
    if (!result) {
        OZU_DEBUG(_logger, "body is not found in JSON message");
    } else {
        field_reader body(received.body);
        body(ozu::json_key::service_handle, _serviceHandle);
        if (_typeId == start_capture)
            body(ozu::json_key::uri, _uri)(ozu::json_key::opaque_data, _opaqueData)(ozu::json_key::subscription_id,
                                                                                    _subscriptionId)("mode", mode);
        result = body.ok();
    }

    if (type == "startStreamingService") {
        _serviceType = 0;
        record<StreamingRequestLogEvent>(streaming_start_request, static_cast<std::uint32_t>(_serviceHandle));
        OZU_DEBUG(_logger, "service_type : ", _serviceType);
    } else if (type == "startCapture") {
        _serviceType = 1;
        OZU_DEBUG(_logger, "service_type : ", _serviceType);
        record<FDCaptureLogEvent>(capture_start_request, static_cast<std::uint32_t>(_serviceHandle), _uri, mode);
    }
    OZU_ERROR(_logger, "start service message has been handled", _serviceType);

    if (_typeId == start_capture) {
        const std::optional<bool> progress = getReportDownloadProgress(received.body);
        if (!progress)
            return false;
        _reportDownloadProgress = *progress;
    }
    return result;
}

std::optional<bool> start_service_msg::getReportDownloadProgress(const Json::Value& body) const
{
    const Json::Value& value = json_read::member(body, ozu::json_key::report_download_progress);
    if (value.isNull()) {
        OZU_DEBUG(_logger, "start service message  - reportDownloadProgress is not present Hence taking default value "
                           "as false");
        return false;
    }
    const std::optional<bool> progress = json_read::to_bool(value);
    if (progress)
        OZU_DEBUG(_logger,
                  "start service message  - reportDownloadProgress is present Hence taking value given in message ",
                  *progress);
    return progress;
}

bool start_service_msg::process(ozu_interface& gateway)
{
    const auto handle = static_cast<std::uint32_t>(_serviceHandle);
    if (_typeId == start_streaming) {
        if (!gateway.start_dash_service(_appInstanceId, handle)) {
            OZU_DEBUG(_logger, "service start message fail to process ", _serviceHandle);
            return false;
        }
        OZU_INFO(_logger, "service start message has processed ", _serviceHandle);
        return true;
    }
    if (_typeId == start_capture) {
        if (!gateway.start_fd_service(_appInstanceId, handle, _uri, _reportDownloadProgress, _opaqueData,
                                      _subscriptionId)) {
            OZU_DEBUG(_logger, "fd service start message fail to process ", _serviceHandle);
            return false;
        }
        OZU_INFO(_logger, "fd service start message has processed ", _serviceHandle);
        return true;
    }
    return false;
}

csw::base::shared_ptr<std::string> start_service_msg::pack_response(std::int32_t code)
{
    return standard_reply(code, _serviceHandle);
}

} // namespace adp
