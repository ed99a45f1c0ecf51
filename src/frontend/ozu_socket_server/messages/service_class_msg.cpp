#include "frontend/ozu_socket_server/messages/service_class_msg.h"

#include "foundation/common/csw/logging/logger.h"
#include "frontend/ozu_socket_server/log_events/i1_common_events.h"
#include "frontend/ozu_socket_server/messages/json_read.h"
#include "frontend/ozu_socket_server/messages/log_excerpt.h"
#include "frontend/ozu_socket_server/messages/message_texts.h"
#include "frontend/ozu_socket_server/messages/ozu_interface.h"

#include <json/value.h>

#include <vector>

namespace adp {

namespace {

constexpr std::int32_t service_class_filter = 15;
constexpr std::uint32_t filter_request = 4;

} // namespace

service_class_msg::service_class_msg()
{
    OZU_SCOPE_TRACE(_logger, "service_class_msg");
    // The base's time service is never empty, so its absence has no line here.
    _version.clear();
    OZU_DEBUG(_logger, "set service class msg constructor has been initialised\n");
}

bool service_class_msg::unpack(const Json::Value& root)
{
    const envelope received(root);
    bool result = read_envelope(received) && _typeId == service_class_filter;
    if (result) {
        OZU_DEBUG(_logger, "version", excerpt(_version), "app_id", excerpt(_appInstanceId));
        OZU_ERROR(_logger, "service class message has been handled\n");
    }
    const Json::Value& list = json_read::member(received.body, "serviceClassList");
    if (!json_read::within_list_bound(list, "serviceClassList")) {
        result = false;
    } else if (list.isArray()) {
        OZU_DEBUG(_logger, "size of the array: ", list.size());
        for (Json::ArrayIndex index = 0; index < list.size(); ++index) {
            std::string serviceClass;
            if (!field_reader(list[index])("serviceClass", serviceClass).ok()) {
                result = false;
                continue;
            }
            OZU_DEBUG(_logger, "Element ", index, " in array: ", excerpt(serviceClass));
            _serviceClassList.insert(serviceClass);
        }
    }
    record<CommonReceiveRequestLogEvent>(filter_request,
                                         std::vector<std::string>(_serviceClassList.begin(), _serviceClassList.end()));
    return result;
}

bool service_class_msg::process(ozu_interface& gateway)
{
    return gateway.set_service_class_filter(_appInstanceId, _serviceClassList);
}

csw::base::shared_ptr<std::string> service_class_msg::pack_response(std::int32_t code)
{
    if (code == response_code::success)
        return success_with_request_type(_serviceHandle);
    return standard_reply(code, _serviceHandle);
}

} // namespace adp
