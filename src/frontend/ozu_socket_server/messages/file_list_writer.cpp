#include "frontend/ozu_socket_server/messages/file_list_writer.h"

#include "frontend/ozu_socket_server/messages/styled_json.h"

#include <map>

namespace adp::file_list {
namespace {

/// The low 32 bits of `value` read signed, as the apps have always read handles and times.
std::int64_t signed_value(std::uint64_t value)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

std::string signed_text(std::uint64_t value)
{
    return std::to_string(signed_value(value));
}

fd_file_list_entry record_of(const ozu::captured_file_entry& file)
{
    fd_file_list_entry record;
    record.serviceHandle = static_cast<std::uint32_t>(file.service_id);
    record.numberOfFiles = 1;
    record.uri = file.uri;
    record.location = file.storage_location;
    record.mode = file.mode != ozu::DOWNLOAD_MODE_BACKGROUND ? "foreground" : "background";
    record.contentType = file.content_type;
    record.cacheControlExpires = file.cache_control.expires;
    record.maxStale = file.cache_control.max_stale;
    record.noCache = file.cache_control.no_cache;
    record.fileSize = file.file_size;
    return record;
}

// Every object's members are written in the ascending order of their keys, the order of the styled form.

/// The root, the message's "appInstanceId" and its "body" opened on its list, which the caller fills; `finish`
/// closes the list and writes the "header" behind the body.
void begin(styled_writer& out, const std::string& appInstanceId, const char* list)
{
    out.begin_object().key("message").begin_object();
    out.member("appInstanceId", appInstanceId);
    out.key("body").begin_object().key(list).begin_list();
}

std::string finish(styled_writer& out, const std::string& version, int typeId, const char* type)
{
    out.end_list().end_object();
    out.key("header").begin_object().member("type", type).number_member("typeId", typeId);
    out.member("version", version).end_object();
    return out.end_object().end_object().finish();
}

/// {"serviceHandle" : N, and the entry stays open for the members that follow the handle.
styled_writer& begin_entry(styled_writer& out, std::int32_t handle)
{
    return out.begin_object().number_member("serviceHandle", signed_value(static_cast<std::uint32_t>(handle)));
}

/// A captured file, its sizes, times, mode and cache-control values quoted.
void write_captured_file(styled_writer& out, const ozu::captured_file_entry& file)
{
    out.begin_object();
    out.key("cacheControl").begin_object();
    out.member("expires", std::to_string(file.cache_control.expires));
    out.member("maxStale", file.cache_control.max_stale ? "1" : "0");
    out.member("noCache", file.cache_control.no_cache ? "1" : "0");
    out.end_object();
    out.member("contentType", file.content_type);
    out.member("downloadHttpUrl", file.download_http_url);
    out.member("downloadLocation", file.storage_location);
    out.member("fileDeleteTime", signed_text(static_cast<std::uint32_t>(file.file_delete_time)));
    out.member("fileSize", std::to_string(file.file_size));
    out.member("md5", file.md5);
    out.member("mode", signed_text(file.mode));
    out.member("uri", file.uri);
    out.end_object();
}

} // namespace

file_list_reply write_captured_files(const std::string& appInstanceId, const std::string& version,
                                     const std::vector<ozu::captured_file_entry>& files)
{
    std::map<std::uint32_t, std::vector<const ozu::captured_file_entry*>> groups;
    for (const ozu::captured_file_entry& file : files)
        groups[static_cast<std::uint32_t>(file.service_id)].push_back(&file);

    file_list_reply reply;
    reply.files.reserve(files.size());
    styled_writer out;
    begin(out, appInstanceId, "fileInfoMap");
    for (const auto& [handle, group] : groups) {
        out.begin_object().key("fileInfoList").begin_list();
        for (const ozu::captured_file_entry* file : group) {
            write_captured_file(out, *file);
            reply.files.push_back(record_of(*file));
        }
        out.end_list().number_member("serviceHandle", signed_value(handle)).end_object();
    }
    reply.text = finish(out, version, 29, "fileList");
    return reply;
}

file_list_reply write_file_download_state(const std::string& appInstanceId, const std::string& version,
                                          const std::vector<ozu::captured_file_entry>& files)
{
    file_list_reply reply;
    reply.files.reserve(files.size());
    styled_writer out;
    begin(out, appInstanceId, "FileList");
    for (const ozu::captured_file_entry& file : files) {
        begin_entry(out, file.service_id).number_member("state", 1).member("uri", file.uri).end_object();
        reply.files.push_back(record_of(file));
    }
    reply.text = finish(out, version, 48, "fileDownloadState");
    return reply;
}

running_services_reply write_running_services(const std::string& appInstanceId, const std::string& version,
                                              const std::vector<ozu::fd_running_service>& services)
{
    running_services_reply reply;
    reply.services.reserve(services.size());
    styled_writer out;
    begin(out, appInstanceId, "serviceList");
    for (const ozu::fd_running_service& service : services) {
        begin_entry(out, service.service_id).member("uri", service.path).end_object();
        reply.services.emplace_back(static_cast<std::uint32_t>(service.service_id), service.path);
    }
    reply.text = finish(out, version, 33, "runningFdServices");
    return reply;
}

std::string write_pending_downloads(const std::string& appInstanceId, const std::string& version,
                                    const std::vector<ozu::PendingDownload>& downloads)
{
    styled_writer out;
    begin(out, appInstanceId, "pendingDownloadsList");
    for (const ozu::PendingDownload& download : downloads) {
        out.begin_object().member("opaqueData", download.opaque_data);
        out.number_member("serviceHandle", download.service_handle).member("sourceUri", download.source_uri);
        out.number_member("subscriptionId", static_cast<std::uint32_t>(download.subscription_id)).end_object();
    }
    return finish(out, version, 69, "listPendingDownloadsResponse");
}

} // namespace adp::file_list
