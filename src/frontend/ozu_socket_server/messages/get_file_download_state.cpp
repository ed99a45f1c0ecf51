/*
 * Answers both of an app's questions about its downloads with one message object, `_typeId`
 * choosing the branch at each step. `unpack` fills the members that `process` passes to the
 * gateway, `process` keeps the gateway's answer in `_fileList` or `_statusResponse`, and
 * `pack_response` writes the reply from the one that belongs to the type. The order matters: a
 * success reply packed before `process` would show an empty file list or an unfilled status.
 */
#include "frontend/ozu_socket_server/messages/get_file_download_state.h"

#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/utils/json_constants.h"
#include "frontend/ozu_socket_server/log_events/i1_fd_events.h"
#include "frontend/ozu_socket_server/messages/file_list_writer.h"
#include "frontend/ozu_socket_server/messages/java_json_messages.h"
#include "frontend/ozu_socket_server/messages/json_read.h"
#include "frontend/ozu_socket_server/messages/log_excerpt.h"
#include "frontend/ozu_socket_server/messages/message_texts.h"
#include "frontend/ozu_socket_server/messages/ozu_interface.h"

#include <json/value.h>

namespace adp {
namespace {

constexpr std::int32_t file_download_state = 47;
constexpr std::int32_t download_status = 70;
constexpr std::uint32_t download_state_request = 3; ///< the request type of the receive event

} // namespace

get_file_download_state_msg::get_file_download_state_msg() : request_message("get_file_download_state_msg") {}

bool get_file_download_state_msg::unpack(const Json::Value& root)
{
    const envelope received(root);
    if (!read_request(received, file_download_state, download_status))
        return false;
    if (_typeId == file_download_state) {
        record<CommonFDReceiveRequestLogEvent>(download_state_request, 0, "", "");
        return true;
    }
    // Without this test a request with no body would pass: each member would read as null, which
    // converts to handle 0 and empty URIs with no error.
    if (!received.has_body()) {
        OZU_DEBUG(_logger, "body is not found in JSON message");
        return false;
    }
    field_reader read(received.body);
    // A source URI sent as the number 5 makes `ok()` false, while an absent one becomes empty text
    // and is accepted.
    read(ozu::json_key::service_handle, _serviceHandle)(ozu::json_key::source_uri, _sourceUri);
    read(ozu::json_key::file_uri, _fileUri);
    return read.ok();
}

bool get_file_download_state_msg::process(ozu_interface& gateway)
{
    bool done = false;
    if (_typeId == file_download_state) {
        // A local list takes the gateway's output, so a failed call leaves `_fileList` as it was.
        std::vector<ozu::captured_file_entry> files;
        done = gateway.fd_get_file_download_state(_appInstanceId, files);
        if (done) {
            _fileList = std::move(files);
            OZU_INFO(_logger, "get_file_download_state_msg has processed ", excerpt(_appInstanceId));
        }
    } else if (_typeId == download_status) {
        std::string status;
        // The cast keeps the handle's bits: -1 reaches the gateway as 4294967295, and the reply to
        // 70 carries that unsigned number too.
        done = gateway.fd_get_file_download_state_json(_appInstanceId, static_cast<std::uint32_t>(_serviceHandle),
                                                       _sourceUri, _fileUri, status);
        if (done)
            _statusResponse = {static_cast<std::uint32_t>(_serviceHandle), _fileUri, _sourceUri, "", 0, status};
    } else
        return false;

    if (!done)
        OZU_DEBUG(_logger, "get_file_download_state_msg fail to process ", excerpt(_appInstanceId));
    return done;
}

bool get_file_download_state_msg::response_is_styled(std::int32_t code) const
{
    return code == response_code::success && _typeId == file_download_state;
}

csw::base::shared_ptr<std::string> get_file_download_state_msg::pack_response(std::int32_t code)
{
    if (code != response_code::success)
        return error_reply_without_body(code);
    if (_typeId == file_download_state)
        return pack_file_list();
    if (_typeId == download_status)
        return csw::base::make_shared<std::string>(
            to_text(DownloadStatusRspJsonMsg({_appInstanceId, _version}, _statusResponse)));
    // An empty pointer stands for a type that neither branch knows.
    return {};
}

csw::base::shared_ptr<std::string> get_file_download_state_msg::pack_file_list() const
{
    file_list::file_list_reply reply = file_list::write_file_download_state(_appInstanceId, _version, _fileList);
    record<FDFileListLogEvent>(reply.files);
    OZU_DEBUG(_logger, "message size : ", reply.text.size());
    OZU_DEBUG(_logger, "Message", excerpt(reply.text));
    // The move comes last because the log calls above still read the text.
    return csw::base::make_shared<std::string>(std::move(reply.text));
}

} // namespace adp
