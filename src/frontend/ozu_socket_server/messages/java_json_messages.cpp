#include "frontend/ozu_socket_server/messages/java_json_messages.h"

#include <json/value.h>

#include <sstream>

namespace adp {

namespace {

namespace key = json_names;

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

namespace json_body {

void file_available(const ozu::fd_params& file, Json::Value& body)
{
    body[key::serviceHandle] = static_cast<Json::Int>(file.service_id);
    body[key::serviceId] = file.service_id_string;
    body[key::uri] = file.uri;
    body[key::sourceUri] = file.source_uri;
    body[key::subscriptionId] = as_unsigned(static_cast<std::uint32_t>(file.subscription_id));
    body[key::contentType] = file.content_type;
    body[key::opaqueData] = file.opaque_data;
    body[key::tempFileRoot] = file.temp_file_root;
    body["downloadHttpUrl"] = "";
    body["mode"] = "string";
    body["fileSize"] = static_cast<Json::UInt64>(file.file_size);
    body["fileDeleteTime"] = static_cast<Json::UInt64>(file.file_delete_time);
    body["md5"] = file.md5;
    Json::Value cache_control;
    cache_control["expires"] = as_unsigned(file.expires);
    cache_control["maxStale"] = 0;
    cache_control["noCache"] = 0;
    body["cacheControl"] = cache_control;
    body[key::downloadLocation] = file.download_location;
    body[key::undecodedFileUriList] = file_uri_list(file.undecoded_file_uri_list);
}

void file_download_failure(const ozu::file_download_failure_params& failure, Json::Value& body)
{
    body[key::serviceHandle] = as_unsigned(failure.service_handle);
    body[key::serviceId] = failure.service_id;
    body[key::sourceUri] = failure.source_uri;
    body[key::uri] = "string";
    body[key::subscriptionId] = as_unsigned(failure.subscription_id);
    body[key::failureReason] = failure.failure_reason;
    body[key::opaqueData] = failure.opaque_data;
    body[key::tempFileRoot] = failure.temp_file_root;
    body[key::undecodedFileUriList] = file_uri_list(failure.undecoded_file_uri_list);
}

void temp_file_request(const ozu::TempFileRequestParams& request, Json::Value& body)
{
    body[key::serviceId] = request.serviceId;
    body[key::tempFileRoot] = request.tempFileRoot;
    body[key::count] = as_unsigned(request.count);
    body[key::usedTempFileUriList] = file_uri_list(request.usedTempFileUriList);
}

void status_only(const std::string& status, Json::Value& body)
{
    body[key::status] = status;
}

void pending_downloads(const std::vector<ozu::PendingDownload>& downloads, Json::Value& body)
{
    Json::Value list(Json::arrayValue);
    for (const ozu::PendingDownload& download : downloads) {
        Json::Value entry;
        entry[key::serviceHandle] = as_unsigned(download.service_handle);
        entry[key::sourceUri] = download.source_uri;
        entry[key::opaqueData] = download.opaque_data;
        entry[key::subscriptionId] = as_unsigned(download.subscription_id);
        list.append(entry);
    }
    body[key::pendingDownloadsList] = list;
}

void download_status(const ozu::DwnldStatusRspParams& status, Json::Value& body)
{
    body[key::serviceHandle] = as_unsigned(status.service_handle);
    body[key::fileUri] = status.file_uri;
    body[key::sourceUri] = status.source_uri;
    body[key::status] = status.status;
}

void download_status_notice(const ozu::DwnldStatusRspParams& status, Json::Value& body)
{
    download_status(status, body);
    body[key::opaqueData] = status.opaque_data;
    body[key::subscriptionId] = as_unsigned(status.subscription_id);
}

void request_outcome(const DwnldRspParams& outcome, Json::Value& body)
{
    body[key::serviceHandle] = as_unsigned(outcome.service_id);
    body[key::sourceUri] = outcome.path;
    body[key::status] = outcome.status;
}

void cleanup(const ozu::CleanupRequestParams& request, Json::Value& body)
{
    body[key::serviceId] = request.serviceId;
    body[key::tempFileRoot] = request.tempFileRoot;
    body[key::usedTempFileUriList] = file_uri_list(request.usedTempFileUriList);
}

void streaming_method(const streaming_method_update& update, Json::Value& body)
{
    body[key::serviceHandle] = static_cast<Json::Int>(update.serviceHandle);
    body[key::status] = update.status;
}

} // namespace json_body

std::string to_text(const JsonBaseMsg& message)
{
    std::ostringstream out;
    message.toJsonString(out);
    return out.str();
}

} // namespace adp
