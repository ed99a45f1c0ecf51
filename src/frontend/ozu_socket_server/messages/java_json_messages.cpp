/*
 * Fills the JSON bodies of the messages that are built as trees, and turns a finished message into
 * text. Each function in `json_body` is a template argument of a `json_record_msg`, whose
 * `toJsonBody` hands it the stored record, so a key changed here changes what the receiver of that
 * message reads. The writers keep no state and add their keys to the body they are given;
 * `to_text` is the way from such a message to a string.
 */
#include "frontend/ozu_socket_server/messages/java_json_messages.h"

#include <json/value.h>

#include <sstream>

namespace adp {

namespace {

namespace key = ozu::json_key;

// Starting from an explicit array makes an empty list come out as [], where a default
// `Json::Value` would be null. URIs "a" and "b" give [{"fileUri": "a"}, {"fileUri": "b"}], in the
// order of the vector.
Json::Value file_uri_list(const std::vector<std::string>& uris)
{
    Json::Value list(Json::arrayValue);
    for (const std::string& uri : uris) {
        Json::Value entry;
        entry[key::file_uri] = uri;
        list.append(entry);
    }
    return list;
}

Json::Value as_unsigned(std::uint32_t number)
{
    // The unsigned type decides how the number prints: a handle with all bits set goes out as
    // 4294967295, not as -1.
    return Json::Value(static_cast<Json::UInt>(number));
}

// Lets signed record fields print as the unsigned ones do. The conversion wraps modulo 2^32, so -2
// becomes 4294967294.
Json::Value as_unsigned(std::int32_t number)
{
    return as_unsigned(static_cast<std::uint32_t>(number));
}

} // namespace

namespace json_body {

void file_available(const ozu::fd_params& file, Json::Value& body)
{
    // Signed here but unsigned in `file_download_failure`: a handle with all bits set is -1 in
    // this message and 4294967295 in that one, so a receiver that matches the two must compare the
    // bits.
    body[key::service_handle] = static_cast<Json::Int>(file.service_id);
    body[key::service_id] = file.service_id_string;
    body[key::uri] = file.uri;
    body[key::source_uri] = file.source_uri;
    body[key::subscription_id] = as_unsigned(static_cast<std::uint32_t>(file.subscription_id));
    body[key::content_type] = file.content_type;
    body[key::opaque_data] = file.opaque_data;
    body[key::temp_file_root] = file.temp_file_root;
    body["downloadHttpUrl"] = "";
    body["mode"] = "string";
    // The 64-bit type keeps a size such as 5000000000 whole, which 32 bits could not hold.
    body["fileSize"] = static_cast<Json::UInt64>(file.file_size);
    body["fileDeleteTime"] = static_cast<Json::UInt64>(file.file_delete_time);
    body["md5"] = file.md5;
    Json::Value cache_control;
    cache_control["expires"] = as_unsigned(file.expires);
    cache_control["maxStale"] = 0;
    cache_control["noCache"] = 0;
    body["cacheControl"] = cache_control;
    body[key::download_location] = file.download_location;
    body[key::undecoded_file_uri_list] = file_uri_list(file.undecoded_file_uri_list);
}

void file_download_failure(const ozu::file_download_failure_params& failure, Json::Value& body)
{
    body[key::service_handle] = as_unsigned(failure.service_handle);
    body[key::service_id] = failure.service_id;
    body[key::source_uri] = failure.source_uri;
    body[key::uri] = "string";
    body[key::subscription_id] = as_unsigned(failure.subscription_id);
    body[key::failure_reason] = failure.failure_reason;
    body[key::opaque_data] = failure.opaque_data;
    body[key::temp_file_root] = failure.temp_file_root;
    body[key::undecoded_file_uri_list] = file_uri_list(failure.undecoded_file_uri_list);
}

void temp_file_request(const ozu::TempFileRequestParams& request, Json::Value& body)
{
    body[key::service_id] = request.serviceId;
    body[key::temp_file_root] = request.tempFileRoot;
    body[key::count] = as_unsigned(request.count);
    body[key::used_temp_file_uri_list] = file_uri_list(request.usedTempFileUriList);
}

void status_only(const std::string& status, Json::Value& body)
{
    body[key::status] = status;
}

void pending_downloads(const std::vector<ozu::PendingDownload>& downloads, Json::Value& body)
{
    // With nothing pending the key is still written, with [] as its value.
    Json::Value list(Json::arrayValue);
    for (const ozu::PendingDownload& download : downloads) {
        Json::Value entry;
        entry[key::service_handle] = as_unsigned(download.service_handle);
        entry[key::source_uri] = download.source_uri;
        entry[key::opaque_data] = download.opaque_data;
        entry[key::subscription_id] = as_unsigned(download.subscription_id);
        list.append(entry);
    }
    body[key::pending_downloads_list] = list;
}

void download_status(const ozu::DwnldStatusRspParams& status, Json::Value& body)
{
    body[key::service_handle] = as_unsigned(status.service_handle);
    body[key::file_uri] = status.file_uri;
    body[key::source_uri] = status.source_uri;
    body[key::status] = status.status;
}

void download_status_notice(const ozu::DwnldStatusRspParams& status, Json::Value& body)
{
    // The notice is the body of the status reply plus two keys, so a key added to
    // `download_status` shows up in both messages 71 and 72.
    download_status(status, body);
    body[key::opaque_data] = status.opaque_data;
    body[key::subscription_id] = as_unsigned(status.subscription_id);
}

void request_outcome(const DwnldRspParams& outcome, Json::Value& body)
{
    // The handle of the request that this answers, which an app sends as a signed number; the gateway carries its
    // bits unsigned. So -1 comes back as -1.
    body[key::service_handle] = static_cast<Json::Int>(static_cast<std::int32_t>(outcome.service_id));
    // The record's names differ from the keys: `path` holds the source URI, as `service_id` holds
    // the service handle.
    body[key::source_uri] = outcome.path;
    body[key::status] = outcome.status;
}

void cleanup(const ozu::CleanupRequestParams& request, Json::Value& body)
{
    body[key::service_id] = request.serviceId;
    body[key::temp_file_root] = request.tempFileRoot;
    body[key::used_temp_file_uri_list] = file_uri_list(request.usedTempFileUriList);
}

void streaming_method(const streaming_method_update& update, Json::Value& body)
{
    body[key::service_handle] = static_cast<Json::Int>(update.serviceHandle);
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
