#include "frontend/ozu_socket_server/messages/request_message.h"

#include "foundation/common/csw/logging/logger.h"
#include "frontend/ozu_socket_server/messages/json_read.h"
#include "frontend/ozu_socket_server/messages/log_excerpt.h"
#include "frontend/ozu_socket_server/messages/message_texts.h"

namespace adp {
namespace {

constexpr char request_error_reply[] =
    R"({"message":{"appInstanceId":"%s", "header":{"version":"%s","typeId":%d,"type":"serviceError" }}})";
constexpr char parse_error_reply[] =
    R"({"message":{"appInstanceId":"%s", "header":{"version":"%s","typeId":%d,"type":"parseError" }}})";

} // namespace

request_message::request_message(const char* name)
{
    OZU_SCOPE_TRACE(_logger, name);
    if (!_coordinatedTimeService)
        OZU_ERROR(_logger, "Coordinated Time Service is not received correctly");
}

bool request_message::read_request(const envelope& received, std::int32_t first, std::int32_t second)
{
    return read_envelope(received) && (_typeId == first || _typeId == second);
}

bool request_message::read_header_and_body(const envelope& received)
{
    if (received.header.isNull()) {
        OZU_DEBUG(_logger, "header is null in the message");
        return false;
    }
    if (!read_envelope(received))
        return false;
    if (!received.has_body()) {
        OZU_DEBUG(_logger, "body is not found in JSON message");
        return false;
    }
    return true;
}

csw::base::shared_ptr<std::string> request_message::error_reply_without_body(std::int32_t code)
{
    switch (code) {
    case response_code::request_error:
        return logged(reply(request_error_reply, {_appInstanceId, _version, code}));
    case response_code::parse_error:
        log_service_error(static_cast<std::uint32_t>(_serviceHandle), static_cast<std::uint32_t>(code));
        return logged(reply(parse_error_reply, {_appInstanceId, _version, code}));
    case response_code::not_registered:
        return logged(standard_reply(code, _serviceHandle));
    default:
        OZU_ERROR(_logger, "message_id not supported ", code);
        return {};
    }
}

csw::base::shared_ptr<std::string> request_message::logged(csw::base::shared_ptr<std::string> text) const
{
    if (text)
        OZU_DEBUG(_logger, "Message: ", excerpt(*text));
    return text;
}

} // namespace adp
