#pragma once

#include "foundation/common/utils/json_constants.h"
#include "frontend/ozu_socket_server/log_events/json_base_msg.h"
#include "services/file_delivery/interface/fd_gateway_interface.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The messages that are written as JSON trees: what the middleware starts for an app (sent over its connection, or
// to the Java side when it has none), and the replies of a few requests. Each takes the pair (app instance id,
// version) and a copy of what it is built from; middleware-started ones carry the version "string".

namespace adp {

/// The app instance id and the version of a message.
using JsonMsgHeader = std::pair<std::string, std::string>;

/// The outcome that the replies 74, 78 and 79 carry: the service handle, the source URI and the status.
using DwnldRspParams = ozu::fd_request_result;

/// What a streaming-method notice tells.
struct streaming_method_update
{
    std::int32_t serviceHandle = 0;
    std::string status; ///< "AVAILABLE_BC", "AVAILABLE_UC"
};

/// The bodies, each written from its record. Handles are unsigned unless a line says otherwise; lists of URIs are
/// arrays of {"fileUri": uri}, [] when empty.
namespace json_body {
/// The handle signed; sizes and times whole; "downloadHttpUrl" "", "mode" "string", "maxStale" and "noCache" 0.
void file_available(const ozu::fd_params& file, Json::Value& body);
/// "uri" is always "string".
void file_download_failure(const ozu::file_download_failure_params& failure, Json::Value& body);
void temp_file_request(const ozu::TempFileRequestParams& request, Json::Value& body);
void status_only(const std::string& status, Json::Value& body);
void pending_downloads(const std::vector<ozu::PendingDownload>& downloads, Json::Value& body);
void download_status(const ozu::DwnldStatusRspParams& status, Json::Value& body);
void download_status_notice(const ozu::DwnldStatusRspParams& status, Json::Value& body);
void request_outcome(const DwnldRspParams& outcome, Json::Value& body);
void cleanup(const ozu::CleanupRequestParams& request, Json::Value& body);
/// The handle signed.
void streaming_method(const streaming_method_update& update, Json::Value& body);
} // namespace json_body

/// A message of a fixed typeId and name whose body `Write` fills from one record.
template <typename Record, std::uint32_t TypeId, const char* Type, void (*Write)(const Record&, Json::Value&)>
class json_record_msg : public JsonBaseMsg
{
public:
    json_record_msg(JsonMsgHeader header, Record record)
        : JsonBaseMsg(std::move(header), TypeId, Type), _record(std::move(record))
    {}

private:
    void toJsonBody(Json::Value& body) const override { Write(_record, body); }

    Record _record;
};

/// 22: a file has arrived for the app, which answers with 75.
using FileAvailableJsonMsg =
    json_record_msg<ozu::fd_params, 22, ozu::message_type_name::file_available, json_body::file_available>;
/// 39: a file will not arrive.
using FileDownloadFailureJsonMsg =
    json_record_msg<ozu::file_download_failure_params, 39, ozu::message_type_name::file_download_failure,
                    json_body::file_download_failure>;
/// 64: the app is asked for temporary files, and answers with 65.
using TempFileRequestJsonMsg = json_record_msg<ozu::TempFileRequestParams, 64,
                                               ozu::message_type_name::temp_file_request, json_body::temp_file_request>;
/// 67: the reply of 66, with the gateway's status.
using SetTempFileRootDirRsp =
    json_record_msg<std::string, 67, ozu::message_type_name::set_temp_file_root_directory_response,
                    json_body::status_only>;
/// 69: the downloads still to come, the reply of 68.
using ListPendingDownloadsRspJsonMsg =
    json_record_msg<std::vector<ozu::PendingDownload>, 69, ozu::message_type_name::list_pending_downloads_response,
                    json_body::pending_downloads>;
/// 71: whether the asked download is known, the reply of 70; its state follows in a 72.
using DownloadStatusRspJsonMsg =
    json_record_msg<ozu::DwnldStatusRspParams, 71, ozu::message_type_name::get_download_status_response,
                    json_body::download_status>;
/// 72: the state of one download.
using GetDwnldStatusNotifMsg =
    json_record_msg<ozu::DwnldStatusRspParams, 72, ozu::message_type_name::get_download_status_notification,
                    json_body::download_status_notice>;
/// 74: the reply of 73.
using ResetDownloadKnowledgeRspJsonMsg =
    json_record_msg<DwnldRspParams, 74, ozu::message_type_name::reset_download_knowledge_response,
                    json_body::request_outcome>;
/// 76: the app may remove the service's temporary files but those listed.
using CleanupRequestJsonMsg =
    json_record_msg<ozu::CleanupRequestParams, 76, ozu::message_type_name::cleanup, json_body::cleanup>;
/// 78: the reply of 77.
using ReportDwnldProgressRspJsonMsg =
    json_record_msg<DwnldRspParams, 78, ozu::message_type_name::report_download_progress_response,
                    json_body::request_outcome>;
/// 79: the reply of a stopped capture (10).
using StopCaptureRspJsonMsg =
    json_record_msg<DwnldRspParams, 79, ozu::message_type_name::stop_capture_response, json_body::request_outcome>;

/// 80: a streaming service moved between broadcast and unicast.
class StreamingMethodUpdateMsg
    : public json_record_msg<streaming_method_update, 80, ozu::message_type_name::streaming_method_notification,
                             json_body::streaming_method>
{
public:
    StreamingMethodUpdateMsg(JsonMsgHeader header, std::int32_t serviceHandle, std::string status)
        : json_record_msg(std::move(header), {serviceHandle, std::move(status)})
    {}
};

/// The message's whole text, as `JsonBaseMsg::toJsonString` writes it.
std::string to_text(const JsonBaseMsg& message);

} // namespace adp
