#include "frontend/ozu_socket_server/messages/set_storage_location_msg.h"

#include "foundation/common/csw/logging/logger.h"
#include "frontend/ozu_socket_server/log_events/i1_fd_events.h"
#include "frontend/ozu_socket_server/messages/java_json_messages.h"
#include "frontend/ozu_socket_server/messages/json_read.h"
#include "frontend/ozu_socket_server/messages/log_excerpt.h"
#include "frontend/ozu_socket_server/messages/message_texts.h"
#include "frontend/ozu_socket_server/messages/ozu_interface.h"

#include <json/value.h>

namespace adp {

namespace {

constexpr std::int32_t storage_location = 44;
constexpr std::int32_t temp_file_root = 66;
constexpr std::uint32_t storage_location_request = 6;

} // namespace

set_storage_location_msg::set_storage_location_msg()
{
    OZU_SCOPE_TRACE(_logger, "set_storage_location_msg");
    _version.clear();
}

bool set_storage_location_msg::unpack(const Json::Value& root)
{
    const envelope received(root);
    bool result = false;
    if (read_envelope(received) && (_typeId == storage_location || _typeId == temp_file_root)) {
        OZU_DEBUG(_logger, "version", excerpt(_version), "app_id", excerpt(_appInstanceId));
        OZU_ERROR(_logger, "set stroage location  has been handled\n");
        if (!received.has_body()) {
            OZU_DEBUG(_logger, "body is not found in JSON message");
        } else {
            result = field_reader(received.body)(_typeId == temp_file_root ? "tempFileRootDirectory" : "mountPoint",
                                                 _mountPoint)
                         .ok();
        }
    }
    record<CommonFDReceiveRequestLogEvent>(storage_location_request, 0, std::string(), _mountPoint);
    return result;
}

bool set_storage_location_msg::process(ozu_interface& gateway)
{
    if (_typeId == storage_location) {
        if (!gateway.set_storage_location(_appInstanceId, _mountPoint))
            return false;
        OZU_INFO(_logger, "set storage location  ", excerpt(_appInstanceId));
        return true;
    }
    if (_typeId == temp_file_root) {
        std::string status;
        if (!gateway.set_temp_file_root_location(_appInstanceId, _mountPoint, status)) {
            OZU_DEBUG(_logger, "set temp root  message fail to process ", _serviceHandle);
            return false;
        }
        _tempRootStatus = std::move(status);
        OZU_INFO(_logger, "set temp root has processed ", _serviceHandle);
        return true;
    }
    return false;
}

csw::base::shared_ptr<std::string> set_storage_location_msg::pack_response(std::int32_t code)
{
    if (code != response_code::success)
        return standard_reply(code, _serviceHandle);
    if (_typeId == temp_file_root)
        return csw::base::make_shared<std::string>(
            to_text(SetTempFileRootDirRsp({_appInstanceId, _version}, _tempRootStatus)));
    return success_with_request_type(_serviceHandle);
}

} // namespace adp
