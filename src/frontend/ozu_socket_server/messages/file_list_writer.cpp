#include "frontend/ozu_socket_server/messages/file_list_writer.h"

#include "frontend/ozu_socket_server/messages/list_reply_text.h"
#include "frontend/ozu_socket_server/messages/styled_json.h"

#include <map>

namespace adp::file_list {
namespace {

using namespace list_text;

/// "key":"value" with the number in quotes.
void append_quoted_number(std::string& out, const char* key, const std::string& number)
{
    out += '"';
    out += key;
    out += "\":\"";
    out += number;
    out += '"';
}

std::string signed_text(std::uint64_t value)
{
    std::string text;
    append_signed(text, value);
    return text;
}

/// {"serviceHandle":N,"uri":"..." and the object stays open.
void append_handle_and_uri(std::string& out, std::int32_t handle, const std::string& uri)
{
    out += '{';
    append_number_member(out, "serviceHandle", static_cast<std::uint32_t>(handle));
    out += ',';
    append_member(out, "uri", uri);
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

/// Each element of the range as `write` writes it, separated by commas.
template <typename Range, typename Write>
void append_elements(std::string& out, const Range& elements, Write write)
{
    separator comma;
    for (const auto& element : elements) {
        comma.append_to(out);
        write(element);
    }
}

void append_captured_file(std::string& out, const ozu::captured_file_entry& file)
{
    out += '{';
    append_member(out, "uri", file.uri);
    out += ',';
    append_member(out, "downloadLocation", file.storage_location);
    out += ',';
    append_member(out, "downloadHttpUrl", file.download_http_url);
    out += ',';
    append_member(out, "md5", file.md5);
    out += ',';
    append_quoted_number(out, "fileSize", std::to_string(file.file_size));
    out += ',';
    append_quoted_number(out, "fileDeleteTime", signed_text(static_cast<std::uint32_t>(file.file_delete_time)));
    out += ',';
    append_quoted_number(out, "mode", signed_text(file.mode));
    out += ',';
    append_member(out, "contentType", file.content_type);
    out += ",\"cacheControl\":{";
    append_quoted_number(out, "expires", std::to_string(file.cache_control.expires));
    out += ',';
    append_quoted_number(out, "maxStale", std::to_string(file.cache_control.max_stale ? 1 : 0));
    out += ',';
    append_quoted_number(out, "noCache", std::to_string(file.cache_control.no_cache ? 1 : 0));
    out += "}}";
}

std::int64_t signed_value(std::uint64_t value)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

/// The root, the message's "appInstanceId", its "body" opened on its list, which the caller fills, then
/// `finish_styled` closes and writes the "header".
void begin_styled(styled_writer& out, const std::string& appInstanceId, const char* list)
{
    out.begin_object().key("message").begin_object();
    out.member("appInstanceId", appInstanceId);
    out.key("body").begin_object().key(list).begin_list();
}

std::string finish_styled(styled_writer& out, const std::string& version, int typeId, const char* type)
{
    out.end_list().end_object();
    out.key("header").begin_object().member("type", type).number_member("typeId", typeId);
    out.member("version", version).end_object();
    return out.end_object().end_object().finish();
}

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

file_list_reply write_styled_captured_files(const std::string& appInstanceId, const std::string& version,
                                            const std::vector<ozu::captured_file_entry>& files)
{
    std::map<std::uint32_t, std::vector<const ozu::captured_file_entry*>> groups;
    for (const ozu::captured_file_entry& file : files)
        groups[static_cast<std::uint32_t>(file.service_id)].push_back(&file);

    file_list_reply reply;
    reply.files.reserve(files.size());
    styled_writer out;
    begin_styled(out, appInstanceId, "fileInfoMap");
    for (const auto& [handle, group] : groups) {
        out.begin_object().key("fileInfoList").begin_list();
        for (const ozu::captured_file_entry* file : group) {
            write_captured_file(out, *file);
            reply.files.push_back(record_of(*file));
        }
        out.end_list().number_member("serviceHandle", signed_value(handle)).end_object();
    }
    reply.text = finish_styled(out, version, 29, "fileList");
    return reply;
}

file_list_reply write_styled_file_download_state(const std::string& appInstanceId, const std::string& version,
                                                 const std::vector<ozu::captured_file_entry>& files)
{
    file_list_reply reply;
    reply.files.reserve(files.size());
    styled_writer out;
    begin_styled(out, appInstanceId, "FileList");
    for (const ozu::captured_file_entry& file : files) {
        out.begin_object().number_member("serviceHandle", signed_value(static_cast<std::uint32_t>(file.service_id)));
        out.number_member("state", 1).member("uri", file.uri).end_object();
        reply.files.push_back(record_of(file));
    }
    reply.text = finish_styled(out, version, 48, "fileDownloadState");
    return reply;
}

running_services_reply write_styled_running_services(const std::string& appInstanceId, const std::string& version,
                                                     const std::vector<ozu::fd_running_service>& services)
{
    running_services_reply reply;
    reply.services.reserve(services.size());
    styled_writer out;
    begin_styled(out, appInstanceId, "serviceList");
    for (const ozu::fd_running_service& service : services) {
        out.begin_object().number_member("serviceHandle", signed_value(static_cast<std::uint32_t>(service.service_id)));
        out.member("uri", service.path).end_object();
        reply.services.emplace_back(static_cast<std::uint32_t>(service.service_id), service.path);
    }
    reply.text = finish_styled(out, version, 33, "runningFdServices");
    return reply;
}

file_list_reply write_captured_files(const std::string& appInstanceId, const std::string& version,
                                     const std::vector<ozu::captured_file_entry>& files)
{
    std::map<std::uint32_t, std::vector<const ozu::captured_file_entry*>> groups;
    for (const ozu::captured_file_entry& file : files)
        groups[static_cast<std::uint32_t>(file.service_id)].push_back(&file);

    file_list_reply reply;
    append_head(reply.text, appInstanceId, version, 29, "fileList", "fileInfoMap");
    append_elements(reply.text, groups, [&reply](const auto& entry) {
        reply.text += '{';
        append_number_member(reply.text, "serviceHandle", entry.first);
        reply.text += ",\"fileInfoList\":[";
        append_elements(reply.text, entry.second, [&reply](const ozu::captured_file_entry* file) {
            append_captured_file(reply.text, *file);
            reply.files.push_back(record_of(*file));
        });
        reply.text += "]}";
    });
    reply.text += "]}}}";
    return reply;
}

file_list_reply write_file_download_state(const std::string& appInstanceId, const std::string& version,
                                          const std::vector<ozu::captured_file_entry>& files)
{
    file_list_reply reply;
    append_head(reply.text, appInstanceId, version, 48, "fileDownloadState", "FileList");
    append_elements(reply.text, files, [&reply](const ozu::captured_file_entry& file) {
        append_handle_and_uri(reply.text, file.service_id, file.uri);
        reply.text += ",\"state\": 1}";
        reply.files.push_back(record_of(file));
    });
    reply.text += "]}}}";
    return reply;
}

running_services_reply write_running_services(const std::string& appInstanceId, const std::string& version,
                                              const std::vector<ozu::fd_running_service>& services)
{
    running_services_reply reply;
    append_head(reply.text, appInstanceId, version, 33, "runningFdServices", "serviceList");
    append_elements(reply.text, services, [&reply](const ozu::fd_running_service& service) {
        append_handle_and_uri(reply.text, service.service_id, service.path);
        reply.text += '}';
        reply.services.emplace_back(static_cast<std::uint32_t>(service.service_id), service.path);
    });
    reply.text += "]}}}";
    return reply;
}

} // namespace adp::file_list
