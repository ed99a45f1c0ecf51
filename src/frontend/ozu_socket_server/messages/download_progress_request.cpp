/*
 * Hands an app's choice about progress reports to the gateway and answers with a status text.
 * `unpack` reads the service handle, the source URI and the switch; `process` passes them on.
 * `pack_response` maps the code to a status and builds the reply from the same fields, so the
 * handle and URI that were read come back to the app. A code without a status still gets a reply,
 * not an empty pointer.
 */
#include "frontend/ozu_socket_server/messages/download_progress_request.h"

#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/utils/json_constants.h"
#include "frontend/ozu_socket_server/messages/java_json_messages.h"
#include "frontend/ozu_socket_server/messages/json_read.h"
#include "frontend/ozu_socket_server/messages/message_texts.h"
#include "frontend/ozu_socket_server/messages/ozu_interface.h"

#include <json/value.h>

namespace adp {
namespace {

constexpr std::int32_t download_progress = 77;
constexpr char enable_key[] = "enable";

/// A boolean as "true" or "false", any other value as jsoncpp converts it to a text.
std::optional<std::string> enable_text(const Json::Value& value)
{
    // The boolean true and the text "true" both end as "true", whereas the number 1 becomes "1"
    // and does not switch the reports on.
    if (value.isBool())
        return value.asBool() ? "true" : "false";
    return json_read::to_string(value);
}

} // namespace

download_progress_request::download_progress_request() : request_message("download_progress_request") {}

bool download_progress_request::unpack(const Json::Value& root)
{
    const envelope received(root);
    bool result = read_header_and_body(received);
    if (result) {
        field_reader read(received.body);
        read(ozu::json_key::service_handle, _serviceHandle)(ozu::json_key::source_uri, _sourceUri);
        // Read even when the handle or the URI has failed. A value that does not convert leaves
        // `_enable` as it was and makes the result false.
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
    // Tested before the gateway is called, so a message of another type changes nothing there.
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
    // The three refusals share one status; the code that tells them apart goes only to the log.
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
    // The handle has the same unsigned form here as in the gateway call: -1 becomes 4294967295 in
    // both.
    const DwnldRspParams result{static_cast<std::uint32_t>(_serviceHandle), _sourceUri, status};
    return csw::base::make_shared<std::string>(
        to_text(ReportDwnldProgressRspJsonMsg({_appInstanceId, _version}, result)));
}

} // namespace adp
