#include "frontend/ozu_socket_server/messages/pryl_info_msg.h"

#include "foundation/common/csw/logging/logger.h"
#include "frontend/ozu_socket_server/log_events/i1_common_events.h"
#include "frontend/ozu_socket_server/messages/json_read.h"
#include "frontend/ozu_socket_server/messages/log_excerpt.h"

#include <json/value.h>

namespace adp {

namespace {

constexpr std::int32_t information_type_id = 53;

constexpr char information[] =
    R"({"message":{"appInstanceId":"%s","header":{"version":"%s","typeId":%d,"type":"prylInfo"},"body":{"version":"%s","networkIdentifier":"%s"}}})";

} // namespace

get_pryl_info_msg::get_pryl_info_msg()
{
    OZU_SCOPE_TRACE(_logger, "get_pryl_info_msg");
    OZU_DEBUG(_logger, "get_pryl_info_msg constructor has been Initialised");
}

bool get_pryl_info_msg::unpack(const Json::Value& root)
{
    OZU_DEBUG(_logger, "Unpack the json message");
    const envelope received(root);
    if (received.header.isNull()) {
        OZU_DEBUG(_logger, "header is null in the message");
        return false;
    }
    if (!read_envelope(received) || _typeId != get_pryl_info_msg::type_id)
        return false;
    OZU_DEBUG(_logger, "get_pryl_info_msg message has been handled\n");
    return true;
}

bool get_pryl_info_msg::process(ozu_interface&)
{
    return true;
}

csw::base::shared_ptr<std::string> get_pryl_info_msg::pack_response(std::int32_t code)
{
    return standard_reply(code, _serviceHandle);
}

pryl_info_msg::pryl_info_msg(std::string appInstanceId)
    : server_message(std::move(appInstanceId), information_type_id, "pryl_info_msg has been handled\n")
{
    OZU_SCOPE_TRACE(_logger, "pryl_info_msg");
    OZU_DEBUG(_logger, "pryl_info_msg constructor has been initialised");
}

csw::base::shared_ptr<std::string> pryl_info_msg::message_text()
{
    OZU_ERROR(_logger, "pack_request_success_for_pryl_info_msg \n");
    OZU_DEBUG(_logger, "message_id : ", _typeId);
    auto text = reply(information, {_appInstanceId, _version, _typeId, middleware_version, middleware_version});
    record<GetPRYLInfoNotificationLogEvent>(std::string(middleware_version), std::string(middleware_version));
    OZU_DEBUG(_logger, "Message", excerpt(*text));
    return text;
}

} // namespace adp
