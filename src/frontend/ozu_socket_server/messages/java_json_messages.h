#pragma once

#include "frontend/ozu_socket_server/log_events/json_base_msg.h"
#include "services/file_delivery/interface/fd_gateway_interface.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The messages that are written as JSON trees: what the middleware starts for an app (sent over its connection, or
// to the Java side when it has none), and the replies of a few requests. Each takes the pair (app instance id,
// version) and copies what it is built from; middleware-started ones carry the version "string".

namespace adp {

/// The app instance id and the version of a message.
using JsonMsgHeader = std::pair<std::string, std::string>;

/// The outcome that the replies 74, 78 and 79 carry: the service handle, the source URI and the status.
using DwnldRspParams = ozu::fd_request_result;

/// 22 "fileAvailable": a file has arrived for the app.
class FileAvailableJsonMsg : public JsonBaseMsg
{
public:
    FileAvailableJsonMsg(JsonMsgHeader header, ozu::fd_params params);

private:
    void toJsonBody(Json::Value& body) const override;
    ozu::fd_params _params;
};

/// 39 "fileDownloadFailure": a file will not arrive.
class FileDownloadFailureJsonMsg : public JsonBaseMsg
{
public:
    FileDownloadFailureJsonMsg(JsonMsgHeader header, ozu::file_download_failure_params params);

private:
    void toJsonBody(Json::Value& body) const override;
    ozu::file_download_failure_params _params;
};

/// 64 "tempFileRequest": the app is asked for temporary files.
class TempFileRequestJsonMsg : public JsonBaseMsg
{
public:
    TempFileRequestJsonMsg(JsonMsgHeader header, ozu::TempFileRequestParams request);

private:
    void toJsonBody(Json::Value& body) const override;
    ozu::TempFileRequestParams _request;
};

/// 67 "setTempFileRootDirectoryResponse".
class SetTempFileRootDirRsp : public JsonBaseMsg
{
public:
    SetTempFileRootDirRsp(JsonMsgHeader header, std::string status);

private:
    void toJsonBody(Json::Value& body) const override;
    std::string _status;
};

/// 69 "listPendingDownloadsResponse".
class ListPendingDownloadsRspJsonMsg : public JsonBaseMsg
{
public:
    ListPendingDownloadsRspJsonMsg(JsonMsgHeader header, std::vector<ozu::PendingDownload> downloads);

private:
    void toJsonBody(Json::Value& body) const override;
    std::vector<ozu::PendingDownload> _downloads;
};

/// 71 "getDownloadStatusResponse": whether the asked download is known; its state follows in a 72.
class DownloadStatusRspJsonMsg : public JsonBaseMsg
{
public:
    DownloadStatusRspJsonMsg(JsonMsgHeader header, ozu::DwnldStatusRspParams status);

private:
    void toJsonBody(Json::Value& body) const override;
    ozu::DwnldStatusRspParams _status;
};

/// 72 "getDownloadStatusNotification": the state of one download.
class GetDwnldStatusNotifMsg : public JsonBaseMsg
{
public:
    GetDwnldStatusNotifMsg(JsonMsgHeader header, ozu::DwnldStatusRspParams status);

private:
    void toJsonBody(Json::Value& body) const override;
    ozu::DwnldStatusRspParams _status;
};

/// The replies that carry a service handle, a source URI and a status.
class DwnldRspJsonMsg : public JsonBaseMsg
{
protected:
    DwnldRspJsonMsg(JsonMsgHeader header, std::uint32_t typeId, std::string type, DwnldRspParams result);

private:
    void toJsonBody(Json::Value& body) const override;
    DwnldRspParams _result;
};

/// 74 "resetDownloadKnowledgeResponse".
class ResetDownloadKnowledgeRspJsonMsg : public DwnldRspJsonMsg
{
public:
    ResetDownloadKnowledgeRspJsonMsg(JsonMsgHeader header, DwnldRspParams result);
};

/// 78 "reportDownloadProgressResponse".
class ReportDwnldProgressRspJsonMsg : public DwnldRspJsonMsg
{
public:
    ReportDwnldProgressRspJsonMsg(JsonMsgHeader header, DwnldRspParams result);
};

/// 79 "stopCaptureResponse".
class StopCaptureRspJsonMsg : public DwnldRspJsonMsg
{
public:
    StopCaptureRspJsonMsg(JsonMsgHeader header, DwnldRspParams result);
};

/// 76 "cleanup": the app may remove the service's temporary files but those listed.
class CleanupRequestJsonMsg : public JsonBaseMsg
{
public:
    CleanupRequestJsonMsg(JsonMsgHeader header, ozu::CleanupRequestParams request);

private:
    void toJsonBody(Json::Value& body) const override;
    ozu::CleanupRequestParams _request;
};

/// 80 "streamingMethodNotification": a streaming service moved between broadcast and unicast.
class StreamingMethodUpdateMsg : public JsonBaseMsg
{
public:
    StreamingMethodUpdateMsg(JsonMsgHeader header, std::int32_t serviceHandle, std::string status);

private:
    void toJsonBody(Json::Value& body) const override;
    std::int32_t _serviceHandle;
    std::string _status;
};

/// The message's whole text, as `JsonBaseMsg::toJsonString` writes it.
std::string to_text(const JsonBaseMsg& message);

} // namespace adp
