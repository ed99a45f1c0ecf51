#include "frontend/ozu_socket_server/messages/temp_file_response_msg.h"

#include "foundation/common/csw/logging/logger.h"
#include "frontend/ozu_socket_server/messages/json_read.h"
#include "frontend/ozu_socket_server/messages/log_excerpt.h"
#include "frontend/ozu_socket_server/messages/message_texts.h"
#include "frontend/ozu_socket_server/messages/ozu_interface.h"

#include <json/value.h>

namespace adp {

namespace {

constexpr char success[] =
    R"({"message":{"appInstanceId":"%s", "header":{"version":"%s","typeId":%d,"type":"serviceSuccess" },"body":{"serviceHandle":"%s"}}})";
constexpr char request_error[] =
    R"({"message":{"appInstanceId":"%s", "header":{"version":"%s","typeId":%d,"type":"serviceError" },"body":{"serviceHandle":"%s","errorId":1,"errorMsg":"request error"}}})";
constexpr char parse_error[] =
    R"({"message":{"appInstanceId":"%s", "header":{"version":"%s","typeId":%d,"type":"parseError" },"body":{"serviceHandle":"%s","errorId":%d,"errorMsg":"parsing error"}}})";
constexpr char not_registered[] =
    R"({"message":{"appInstanceId":"%s", "header":{"version":"%s","typeId":%d,"type":"serviceError" },"body":{"serviceHandle":"%s","errorId":%d,"errorMsg":"client not registered"}}})";

/// Appends one file per element of `list`, when it is an array.
bool read_files(const Json::Value& list, std::vector<ozu::FileUriDescPair>& out,
                const csw::logging::logger_iface* logger, const char* name)
{
    if (!list.isArray())
        return true;
    OZU_DEBUG(logger, "size of the array ", name, ": ", list.size());
    for (const Json::Value& element : list) {
        ozu::FileUriDescPair file;
        std::int32_t descriptor = 0;
        if (!field_reader(element)(ozu::json_key::file_uri, file.fileUri)("fileDescriptor", descriptor).ok())
            return false;
        file.fileDescriptor = static_cast<std::uint32_t>(descriptor);
        OZU_DEBUG(logger, "fileUri: ", file.fileUri, " fileDescriptor: ", descriptor);
        out.push_back(std::move(file));
    }
    return true;
}

} // namespace

tempFileResponseMsg::tempFileResponseMsg()
{
    OZU_SCOPE_TRACE(_logger, "tempFileResponseMsg");
}

bool tempFileResponseMsg::unpack(const Json::Value& root)
{
    const envelope received(root);
    if (!read_envelope(received))
        return false;
    bool result = true;
    if (_typeId == type_id) {
        OZU_DEBUG(_logger, "version : ", excerpt(_version), "app_id : ", excerpt(_appInstanceId));
        if (!received.has_body()) {
            OZU_DEBUG(_logger, "body is not found in JSON message");
        } else {
            result =
                field_reader(received.body)(ozu::json_key::service_id, _response.serviceId).ok() &&
                read_files(json_read::member(received.body, "freeList"), _response.freeList, _logger, "freeList") &&
                read_files(json_read::member(received.body, "usedList"), _response.usedList, _logger, "usedList");
        }
    }
    OZU_INFO(_logger, " Message ", _typeId, " has been handled");
    return result;
}

bool tempFileResponseMsg::process(ozu_interface& gateway)
{
    if (_typeId != type_id)
        return false;
    return gateway.temp_file_response(_appInstanceId, _response);
}

csw::base::shared_ptr<std::string> tempFileResponseMsg::pack_response(std::int32_t code)
{
    switch (code) {
    case response_code::success:
        return reply(success, {_appInstanceId, _version, code, _response.serviceId});
    case response_code::request_error:
        return reply(request_error, {_appInstanceId, _version, code, _response.serviceId});
    case response_code::parse_error:
        return reply(parse_error, {_appInstanceId, _version, code, _response.serviceId, code});
    case response_code::not_registered:
        return reply(not_registered, {_appInstanceId, _version, code, _response.serviceId, code});
    default:
        return {};
    }
}

} // namespace adp
