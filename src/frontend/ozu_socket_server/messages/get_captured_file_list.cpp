#include "frontend/ozu_socket_server/messages/get_captured_file_list.h"

#include "foundation/common/csw/logging/logger.h"
#include "frontend/ozu_socket_server/log_events/i1_fd_events.h"
#include "frontend/ozu_socket_server/messages/file_list_writer.h"
#include "frontend/ozu_socket_server/messages/json_read.h"
#include "frontend/ozu_socket_server/messages/log_excerpt.h"
#include "frontend/ozu_socket_server/messages/message_texts.h"
#include "frontend/ozu_socket_server/messages/ozu_interface.h"

#include <map>
#include <utility>

namespace adp {
namespace {

constexpr std::int32_t captured_file_list = 11;
constexpr std::uint32_t captured_files_request = 3; ///< the request type of the receive event

} // namespace

get_captured_file_msg::get_captured_file_msg() : request_message("get_captured_file_msg")
{
    OZU_DEBUG(_logger, "get_captured_file_list constructor has been initialised\n");
}

bool get_captured_file_msg::unpack(const Json::Value& root)
{
    if (!read_request(envelope(root), captured_file_list, captured_file_list))
        return false;
    OZU_ERROR(_logger, "get_captured_file_list message has been handled\n");
    record<CommonFDReceiveRequestLogEvent>(captured_files_request, 0, _wakeupNotificationDestinationId, "");
    return true;
}

bool get_captured_file_msg::process(ozu_interface& gateway)
{
    if (_typeId != captured_file_list)
        return false;
    std::vector<ozu::captured_file_entry> files;
    if (!gateway.fd_get_captured_file_list(_appInstanceId, files)) {
        OZU_DEBUG(_logger, "fd_get_captured_file_list fail to process ", excerpt(_appInstanceId), "\n");
        return false;
    }
    _capturedFiles = std::move(files);
    OZU_INFO(_logger, "fd_get_captured_file_list has processed ", excerpt(_appInstanceId), "\n");
    return true;
}

void get_captured_file_msg::reply_not_sent(ozu_interface& gateway)
{
    if (_capturedFiles.empty())
        return;
    // The gateway took them out of the background as it listed them: unsent, they would never be listed again.
    std::map<std::int32_t, std::vector<ozu::captured_file_entry>> by_service;
    for (auto& file : std::exchange(_capturedFiles, {}))
        by_service[file.service_id].push_back(std::move(file));
    OZU_ERROR(_logger, "the captured-file list of ", excerpt(_appInstanceId),
              " was not sent: its files go back to be listed again");
    for (const auto& [service, files] : by_service)
        gateway.fd_return_captured_files(_appInstanceId, static_cast<std::uint32_t>(service), files);
}

bool get_captured_file_msg::response_is_styled(std::int32_t code) const
{
    return code == response_code::success && _typeId == captured_file_list;
}

csw::base::shared_ptr<std::string> get_captured_file_msg::pack_response(std::int32_t code)
{
    if (code != response_code::success)
        return error_reply_without_body(code);
    if (_typeId != captured_file_list)
        return {};
    return pack_request_success_for_captured_files();
}

csw::base::shared_ptr<std::string> get_captured_file_msg::pack_request_success_for_captured_files() const
{
    OZU_ERROR(_logger, "pack_request_success_for_captured_files \n");
    OZU_DEBUG(_logger, "message_id : ", _typeId);
    file_list::file_list_reply reply = file_list::write_captured_files(_appInstanceId, _version, _capturedFiles);
    record<FDFileListLogEvent>(reply.files);
    OZU_DEBUG(_logger, "message size : ", reply.text.size());
    OZU_DEBUG(_logger, "Message", excerpt(reply.text), "\n");
    return csw::base::make_shared<std::string>(std::move(reply.text));
}

} // namespace adp
