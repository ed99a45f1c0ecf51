#include "frontend/ozu_socket_server/messages/opt_in_out_msg.h"

#include "foundation/common/csw/logging/logger.h"
#include "frontend/ozu_socket_server/log_events/i1_streaming_events.h"
#include "frontend/ozu_socket_server/messages/json_read.h"
#include "frontend/ozu_socket_server/messages/log_excerpt.h"
#include "frontend/ozu_socket_server/messages/message_texts.h"
#include "frontend/ozu_socket_server/messages/ozu_interface.h"

#include <json/value.h>

namespace adp {

namespace {

constexpr std::int32_t opt_in_out = 31;
constexpr std::uint32_t opt_in_request = 5;
constexpr std::uint32_t opt_out_request = 6;

constexpr char success[] =
    R"({"message":{"appInstanceId":"%s", "header":{"version":"%s","typeId":%d,"type":"serviceSuccess" }}})";

} // namespace

opt_in_out_msg::opt_in_out_msg()
{
    OZU_SCOPE_TRACE(_logger, "opt_in_out_msg");
    _version.clear();
    OZU_DEBUG(_logger, "set opt in out msg constructor has been initialised\n");
}

bool opt_in_out_msg::unpack(const Json::Value& root)
{
    const envelope received(root);
    if (!read_envelope(received) || _typeId != opt_in_out)
        return false;
    OZU_DEBUG(_logger, "version", excerpt(_version), "app_id", excerpt(_appInstanceId));
    OZU_ERROR(_logger, "opt in/out message has been handled\n");
    if (!received.has_body()) {
        OZU_DEBUG(_logger, "body is not found in JSON message");
        return false;
    }
    if (!field_reader(received.body)("optIn", _optIn).ok())
        return false;
    record<StreamingRequestLogEvent>(_optIn != 0 ? opt_in_request : opt_out_request, 0u);
    return true;
}

bool opt_in_out_msg::process(ozu_interface& gateway)
{
    return gateway.set_opt_in(_appInstanceId, _optIn);
}

csw::base::shared_ptr<std::string> opt_in_out_msg::pack_response(std::int32_t code)
{
    if (code == response_code::success)
        return reply(success, {_appInstanceId, _version, code});
    return standard_reply(code, _serviceHandle);
}

} // namespace adp
