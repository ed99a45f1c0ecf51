#include "frontend/ozu_socket_server/messages/list_request.h"

#include "foundation/common/csw/logging/logger.h"
#include "frontend/ozu_socket_server/messages/message_texts.h"

namespace adp {
namespace {

constexpr char request_error_reply[] =
    R"({"message":{"appInstanceId":"%s", "header":{"version":"%s","typeId":%d,"type":"serviceError" }}})";
constexpr char parse_error_reply[] =
    R"({"message":{"appInstanceId":"%s", "header":{"version":"%s","typeId":%d,"type":"parseError" }}})";

} // namespace

csw::base::shared_ptr<std::string> list_request::error_reply(std::int32_t code)
{
    switch (code) {
    case response_code::request_error:
        return reply(request_error_reply, {_appInstanceId, _version, code});
    case response_code::parse_error:
        log_service_error(static_cast<std::uint32_t>(_serviceHandle), static_cast<std::uint32_t>(code));
        return reply(parse_error_reply, {_appInstanceId, _version, code});
    case response_code::not_registered:
        return standard_reply(code, _serviceHandle);
    default:
        OZU_ERROR(_logger, "message_id not supported ", code);
        return {};
    }
}

bool list_request::read_request(const envelope& received, std::int32_t first, std::int32_t second)
{
    return read_envelope(received) && (_typeId == first || _typeId == second);
}

} // namespace adp
