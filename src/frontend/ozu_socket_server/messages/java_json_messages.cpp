#include "frontend/ozu_socket_server/messages/java_json_messages.h"

#include <json/value.h>

#include <sstream>

namespace adp {

namespace {

namespace key = json_names;

/// An array of {"fileUri": uri}, one per URI in order; [] when there are none.
Json::Value file_uri_list(const std::vector<std::string>& uris)
{
    Json::Value list(Json::arrayValue);
    for (const std::string& uri : uris) {
        Json::Value entry;
        entry[key::fileUri] = uri;
        list.append(entry);
    }
    return list;
}

Json::Value as_unsigned(std::uint32_t number)
{
    return Json::Value(static_cast<Json::UInt>(number));
}

Json::Value as_unsigned(std::int32_t number)
{
    return as_unsigned(static_cast<std::uint32_t>(number));
}

} // namespace

FileAvailableJsonMsg::FileAvailableJsonMsg(JsonMsgHeader header, ozu::fd_params params)
    : JsonBaseMsg(std::move(header), 22, key::fileAvailable), _params(std::move(params))
{}

void FileAvailableJsonMsg::toJsonBody(Json::Value& body) const
{
    body[key::serviceHandle] = static_cast<Json::Int>(_params.service_id);
    body[key::serviceId] = _params.service_id_string;
    body[key::uri] = _params.uri;
    body[key::sourceUri] = _params.source_uri;
    body[key::subscriptionId] = as_unsigned(static_cast<std::uint32_t>(_params.subscription_id));
    body[key::contentType] = _params.content_type;
    body[key::opaqueData] = _params.opaque_data;
    body[key::tempFileRoot] = _params.temp_file_root;
    body["downloadHttpUrl"] = "";
    body["mode"] = "string";
    body["fileSize"] = static_cast<Json::UInt64>(_params.file_size);
    body["fileDeleteTime"] = static_cast<Json::UInt64>(_params.file_delete_time);
    body["md5"] = _params.md5;
    Json::Value cache_control;
    cache_control["expires"] = as_unsigned(_params.expires);
    cache_control["maxStale"] = 0;
    cache_control["noCache"] = 0;
    body["cacheControl"] = cache_control;
    body[key::downloadLocation] = _params.download_location;
    body[key::undecodedFileUriList] = file_uri_list(_params.undecoded_file_uri_list);
}

FileDownloadFailureJsonMsg::FileDownloadFailureJsonMsg(JsonMsgHeader header, ozu::file_download_failure_params params)
    : JsonBaseMsg(std::move(header), 39, key::fileDownloadFailure), _params(std::move(params))
{}

void FileDownloadFailureJsonMsg::toJsonBody(Json::Value& body) const
{
    body[key::serviceHandle] = as_unsigned(_params.service_handle);
    body[key::serviceId] = _params.service_id;
    body[key::sourceUri] = _params.source_uri;
    body[key::uri] = "string";
    body[key::subscriptionId] = as_unsigned(_params.subscription_id);
    body[key::failureReason] = _params.failure_reason;
    body[key::opaqueData] = _params.opaque_data;
    body[key::tempFileRoot] = _params.temp_file_root;
    body[key::undecodedFileUriList] = file_uri_list(_params.undecoded_file_uri_list);
}

TempFileRequestJsonMsg::TempFileRequestJsonMsg(JsonMsgHeader header, ozu::TempFileRequestParams request)
    : JsonBaseMsg(std::move(header), 64, key::tempFileRequest), _request(std::move(request))
{}

void TempFileRequestJsonMsg::toJsonBody(Json::Value& body) const
{
    body[key::serviceId] = _request.serviceId;
    body[key::tempFileRoot] = _request.tempFileRoot;
    body[key::count] = as_unsigned(_request.count);
    body[key::usedTempFileUriList] = file_uri_list(_request.usedTempFileUriList);
}

SetTempFileRootDirRsp::SetTempFileRootDirRsp(JsonMsgHeader header, std::string status)
    : JsonBaseMsg(std::move(header), 67, key::setTempFileRootDirectoryResponse), _status(std::move(status))
{}

void SetTempFileRootDirRsp::toJsonBody(Json::Value& body) const
{
    body[key::status] = _status;
}

ListPendingDownloadsRspJsonMsg::ListPendingDownloadsRspJsonMsg(JsonMsgHeader header,
                                                               std::vector<ozu::PendingDownload> downloads)
    : JsonBaseMsg(std::move(header), 69, key::listPendingDownloadsResponse), _downloads(std::move(downloads))
{}

void ListPendingDownloadsRspJsonMsg::toJsonBody(Json::Value& body) const
{
    Json::Value list(Json::arrayValue);
    for (const ozu::PendingDownload& download : _downloads) {
        Json::Value entry;
        entry[key::serviceHandle] = as_unsigned(download.service_handle);
        entry[key::sourceUri] = download.source_uri;
        entry[key::opaqueData] = download.opaque_data;
        entry[key::subscriptionId] = as_unsigned(download.subscription_id);
        list.append(entry);
    }
    body[key::pendingDownloadsList] = list;
}

DownloadStatusRspJsonMsg::DownloadStatusRspJsonMsg(JsonMsgHeader header, ozu::DwnldStatusRspParams status)
    : JsonBaseMsg(std::move(header), 71, key::getDownloadStatusResponse), _status(std::move(status))
{}

void DownloadStatusRspJsonMsg::toJsonBody(Json::Value& body) const
{
    body[key::serviceHandle] = as_unsigned(_status.service_handle);
    body[key::fileUri] = _status.file_uri;
    body[key::sourceUri] = _status.source_uri;
    body[key::status] = _status.status;
}

GetDwnldStatusNotifMsg::GetDwnldStatusNotifMsg(JsonMsgHeader header, ozu::DwnldStatusRspParams status)
    : JsonBaseMsg(std::move(header), 72, key::getDownloadStatusNotification), _status(std::move(status))
{}

void GetDwnldStatusNotifMsg::toJsonBody(Json::Value& body) const
{
    body[key::serviceHandle] = as_unsigned(_status.service_handle);
    body[key::sourceUri] = _status.source_uri;
    body[key::fileUri] = _status.file_uri;
    body[key::opaqueData] = _status.opaque_data;
    body[key::subscriptionId] = as_unsigned(_status.subscription_id);
    body[key::status] = _status.status;
}

DwnldRspJsonMsg::DwnldRspJsonMsg(JsonMsgHeader header, std::uint32_t typeId, std::string type, DwnldRspParams result)
    : JsonBaseMsg(std::move(header), typeId, std::move(type)), _result(std::move(result))
{}

void DwnldRspJsonMsg::toJsonBody(Json::Value& body) const
{
    body[key::serviceHandle] = as_unsigned(_result.service_id);
    body[key::sourceUri] = _result.path;
    body[key::status] = _result.status;
}

ResetDownloadKnowledgeRspJsonMsg::ResetDownloadKnowledgeRspJsonMsg(JsonMsgHeader header, DwnldRspParams result)
    : DwnldRspJsonMsg(std::move(header), 74, key::resetDownloadKnowledgeResponse, std::move(result))
{}

ReportDwnldProgressRspJsonMsg::ReportDwnldProgressRspJsonMsg(JsonMsgHeader header, DwnldRspParams result)
    : DwnldRspJsonMsg(std::move(header), 78, key::reportDownloadProgressResponse, std::move(result))
{}

StopCaptureRspJsonMsg::StopCaptureRspJsonMsg(JsonMsgHeader header, DwnldRspParams result)
    : DwnldRspJsonMsg(std::move(header), 79, key::stopCaptureResponse, std::move(result))
{}

CleanupRequestJsonMsg::CleanupRequestJsonMsg(JsonMsgHeader header, ozu::CleanupRequestParams request)
    : JsonBaseMsg(std::move(header), 76, key::cleanup), _request(std::move(request))
{}

void CleanupRequestJsonMsg::toJsonBody(Json::Value& body) const
{
    body[key::serviceId] = _request.serviceId;
    body[key::tempFileRoot] = _request.tempFileRoot;
    body[key::usedTempFileUriList] = file_uri_list(_request.usedTempFileUriList);
}

StreamingMethodUpdateMsg::StreamingMethodUpdateMsg(JsonMsgHeader header, std::int32_t serviceHandle, std::string status)
    : JsonBaseMsg(std::move(header), 80, key::streamingMethodNotification),
      _serviceHandle(serviceHandle),
      _status(std::move(status))
{}

void StreamingMethodUpdateMsg::toJsonBody(Json::Value& body) const
{
    body[key::serviceHandle] = static_cast<Json::Int>(_serviceHandle);
    body[key::status] = _status;
}

std::string to_text(const JsonBaseMsg& message)
{
    std::ostringstream out;
    message.toJsonString(out);
    return out.str();
}

} // namespace adp
