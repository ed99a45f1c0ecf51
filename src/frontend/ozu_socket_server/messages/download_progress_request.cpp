#include "frontend/ozu_socket_server/messages/download_progress_request.h"

#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/utils/json_constants.h"
#include "frontend/ozu_socket_server/log_events/json_base_msg.h"
#include "frontend/ozu_socket_server/messages/json_read.h"
#include "frontend/ozu_socket_server/messages/list_reply_text.h"
#include "frontend/ozu_socket_server/messages/message_texts.h"
#include "frontend/ozu_socket_server/messages/ozu_interface.h"

#include <json/value.h>

namespace adp {
namespace {

constexpr std::int32_t download_progress = 77;
constexpr std::uint32_t report_download_progress_response = 78;
constexpr char enable_key[] = "enable";

class ReportDwnldProgressRspJsonMsg : public JsonBaseMsg
{
public:
    ReportDwnldProgressRspJsonMsg(std::pair<std::string, std::string> ids, std::int32_t serviceHandle,
                                  std::string sourceUri, std::string status)
        : JsonBaseMsg(std::move(ids), report_download_progress_response,
                      ozu::message_type_name::report_download_progress_response),
          _serviceHandle(serviceHandle),
          _sourceUri(std::move(sourceUri)),
          _status(std::move(status))
    {}

private:
    void toJsonBody(Json::Value& body) const override
    {
        body[ozu::json_key::service_handle] = static_cast<Json::UInt>(static_cast<std::uint32_t>(_serviceHandle));
        body[ozu::json_key::source_uri] = _sourceUri;
        body[ozu::json_key::status] = _status;
    }

    std::int32_t _serviceHandle;
    std::string _sourceUri;
    std::string _status;
};

/// A boolean as "true" or "false", any other value as jsoncpp converts it to a text.
std::optional<std::string> enable_text(const Json::Value& value)
{
    if (value.isBool())
        return value.asBool() ? "true" : "false";
    return json_read::to_string(value);
}

} // namespace

download_progress_request::download_progress_request()
{
    OZU_SCOPE_TRACE(_logger, "download_progress_request");
    if (!_coordinatedTimeService)
        OZU_ERROR(_logger, "Coordinated Time Service is not received correctly");
}

bool download_progress_request::unpack(const Json::Value& root)
{
    const envelope received(root);
    if (received.header.isNull()) {
        OZU_DEBUG(_logger, "header is null in the message");
        return false;
    }
    bool result = read_envelope(received);
    if (result && !received.has_body()) {
        OZU_DEBUG(_logger, "body is not found in JSON message");
        result = false;
    } else if (result) {
        field_reader read(received.body);
        read(ozu::json_key::service_handle, _serviceHandle)(ozu::json_key::source_uri, _sourceUri);
        const std::optional<std::string> enable = enable_text(read[enable_key]);
        if (enable)
            _enable = *enable;
        result = read.ok() && enable;
    }
    OZU_ERROR(_logger, "download progress request has been handled\n");
    return result;
}

bool download_progress_request::process(ozu_interface& gateway)
{
    if (_typeId != download_progress)
        return false;
    if (!gateway.download_progress_request(_appInstanceId, static_cast<std::uint32_t>(_serviceHandle), _sourceUri,
                                           _enable)) {
        OZU_DEBUG(_logger, "downlaod progress request message fail to process ", _serviceHandle);
        return false;
    }
    OZU_INFO(_logger, "downlaod progress request mesasge is processed ", _serviceHandle);
    return true;
}

csw::base::shared_ptr<std::string> download_progress_request::pack_response(std::int32_t code)
{
    std::string status;
    switch (code) {
    case response_code::success:
        status = "REQUEST_VALID";
        break;
    case response_code::request_error:
    case response_code::parse_error:
    case response_code::not_registered:
        OZU_INFO(_logger, "downlaod progress request mesasge is failed with reason ", code);
        status = "REQUEST_INVALID";
        break;
    default:
        break;
    }
    return build_report_response(status);
}

csw::base::shared_ptr<std::string> download_progress_request::build_report_response(const std::string& status) const
{
    return list_text::text_of(
        ReportDwnldProgressRspJsonMsg({_appInstanceId, _version}, _serviceHandle, _sourceUri, status));
}

} // namespace adp
