#include "frontend/ozu_socket_server/messages/file_available_rsp.h"

#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/utils/json_constants.h"
#include "frontend/ozu_socket_server/messages/json_read.h"
#include "frontend/ozu_socket_server/messages/log_excerpt.h"
#include "frontend/ozu_socket_server/messages/message_texts.h"
#include "frontend/ozu_socket_server/messages/ozu_interface.h"

#include <json/value.h>

namespace adp {
namespace {

constexpr std::int32_t file_available_response = 75;
constexpr char service_type_key[] = "serviceType";
constexpr char result_key[] = "result";

// The standard replies, with the service id as a text.
constexpr char parse_error_reply[] =
    R"({"message":{"appInstanceId":"%s", "header":{"version":"%s","typeId":%d,"type":"parseError" },"body":{"serviceHandle":"%s","errorId":%d,"errorMsg":"parsing error"}}})";
constexpr char success_reply[] =
    R"({"message":{"appInstanceId":"%s", "header":{"version":"%s","typeId":%d,"type":"serviceSuccess" },"body":{"serviceHandle":"%s"}}})";
constexpr char request_error_reply[] =
    R"({"message":{"appInstanceId":"%s", "header":{"version":"%s","typeId":%d,"type":"serviceError" },"body":{"serviceHandle":"%s","errorId":1,"errorMsg":"request error"}}})";
constexpr char not_registered_reply[] =
    R"({"message":{"appInstanceId":"%s", "header":{"version":"%s","typeId":%d,"type":"serviceError" },"body":{"serviceHandle":"%s","errorId":%d,"errorMsg":"client not registered"}}})";

} // namespace

file_available_rsp::file_available_rsp() : request_message("file_available_rsp") {}

bool file_available_rsp::unpack(const Json::Value& root)
{
    const envelope received(root);
    bool result = read_header_and_body(received);
    if (result && _typeId == file_available_response)
        result = field_reader(received.header)(service_type_key, _serviceType).ok();
    if (result) {
        field_reader read(received.body);
        read(ozu::json_key::service_id, _serviceId)(ozu::json_key::file_uri, _fileUri);
        read(ozu::json_key::source_uri, _sourceUri)(result_key, _result);
        result = read.ok();
    }
    OZU_ERROR(_logger, "file avaialbale response has been handled\n");
    return result;
}

bool file_available_rsp::process(ozu_interface& gateway)
{
    if (_typeId != file_available_response)
        return false;
    const ozu::FileAvailableAck ack{_serviceId, _sourceUri, _fileUri, _result};
    if (!gateway.file_available_response(_appInstanceId, ack)) {
        OZU_DEBUG(_logger, "file available response fail to process for service ", excerpt(_serviceId));
        return false;
    }
    OZU_INFO(_logger, "file available response processed for service ", excerpt(_serviceId));
    return true;
}

csw::base::shared_ptr<std::string> file_available_rsp::pack_response(std::int32_t code)
{
    switch (code) {
    case response_code::parse_error:
        return reply(parse_error_reply, {_appInstanceId, _version, code, _serviceId, code});
    case response_code::success:
        return reply(success_reply, {_appInstanceId, _version, code, _serviceId});
    case response_code::request_error:
        return reply(request_error_reply, {_appInstanceId, _version, code, _serviceId});
    case response_code::not_registered:
        return reply(not_registered_reply, {_appInstanceId, _version, code, _serviceId, code});
    default:
        return csw::base::make_shared<std::string>();
    }
}

} // namespace adp
