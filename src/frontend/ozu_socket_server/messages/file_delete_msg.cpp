#include "frontend/ozu_socket_server/messages/file_delete_msg.h"

#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/utils/json_constants.h"
#include "frontend/ozu_socket_server/log_events/i1_fd_events.h"
#include "frontend/ozu_socket_server/messages/java_json_messages.h"
#include "frontend/ozu_socket_server/messages/json_read.h"
#include "frontend/ozu_socket_server/messages/log_excerpt.h"
#include "frontend/ozu_socket_server/messages/message_texts.h"
#include "frontend/ozu_socket_server/messages/ozu_interface.h"

#include <json/value.h>

namespace adp {
namespace {

constexpr std::int32_t delete_file = 12;
constexpr std::int32_t delete_service_files = 13;
constexpr std::int32_t delete_file_with_result = 73;
constexpr char remove_from_file_system_only_key[] = "removeFromFileSystemOnly";

// The capture event's request types.
constexpr std::uint32_t deletion_of_one_file = 2;
constexpr std::uint32_t deletion_of_service_files = 3;

} // namespace

file_delete_msg::file_delete_msg() : request_message("file_delete_msg") {}

bool file_delete_msg::unpack(const Json::Value& root)
{
    const envelope received(root);
    bool result = read_header_and_body(received);
    if (result) {
        field_reader read(received.body);
        read(ozu::json_key::service_handle, _serviceHandle);
        if (_typeId == delete_file || _typeId == delete_file_with_result)
            read(ozu::json_key::uri, _uri);
        if (_typeId == delete_file) {
            _removeFromFileSystemOnly = json_read::to_bool(read[remove_from_file_system_only_key]).value_or(false);
            OZU_DEBUG(_logger, "file_delete_msg::unpack _removeFromFileSystemOnly is ", _removeFromFileSystemOnly);
        }
        result = read.ok();
    }
    if (result) {
        const bool whole_service = _typeId == delete_service_files;
        record<FDCaptureLogEvent>(whole_service ? deletion_of_service_files : deletion_of_one_file,
                                  static_cast<std::uint32_t>(_serviceHandle), whole_service ? std::string() : _uri, "");
    }
    OZU_ERROR(_logger, "delete file message has been handled\n");
    return result;
}

bool file_delete_msg::process(ozu_interface& gateway)
{
    const auto handle = static_cast<std::uint32_t>(_serviceHandle);
    switch (_typeId) {
    case delete_file:
        if (!gateway.delete_file(_appInstanceId, handle, _uri, _removeFromFileSystemOnly)) {
            OZU_DEBUG(_logger, "file delete message fail to process ", _serviceHandle, excerpt(_uri));
            return false;
        }
        OZU_INFO(_logger, "file delete processed ", _serviceHandle, excerpt(_uri), "_removeFromFileSystemOnly ",
                 _removeFromFileSystemOnly ? 1 : 0);
        return true;
    case delete_service_files:
        if (!gateway.delete_files(_appInstanceId, handle)) {
            OZU_DEBUG(_logger, "delete all files message fail to process ", _serviceHandle);
            return false;
        }
        OZU_INFO(_logger, "delete all files message processed ", _serviceHandle);
        return true;
    case delete_file_with_result: {
        ozu::fd_request_result result;
        if (!gateway.delete_file_ext(_appInstanceId, handle, _uri, result)) {
            OZU_DEBUG(_logger, "file delete message fail to process ", _serviceHandle);
            return false;
        }
        _deleteResult = {handle, _uri, result.status};
        OZU_INFO(_logger, "file delete processed ", _serviceHandle);
        return true;
    }
    default:
        return false;
    }
}

csw::base::shared_ptr<std::string> file_delete_msg::pack_response(std::int32_t code)
{
    if (code == response_code::success && _typeId == delete_file_with_result)
        return build_reset_response();
    return standard_reply(code, _serviceHandle);
}

csw::base::shared_ptr<std::string> file_delete_msg::build_reset_response() const
{
    return csw::base::make_shared<std::string>(
        to_text(ResetDownloadKnowledgeRspJsonMsg({_appInstanceId, _version}, _deleteResult)));
}

} // namespace adp
