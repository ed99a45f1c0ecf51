#include "frontend/ozu_socket_server/messages/file_list_writer.h"
#include "frontend/ozu_socket_server/messages/java_json_messages.h"
#include "frontend/ozu_socket_server/messages/json_parse_mgr.h"
#include "tests/frontend/ozu_socket_server/messages/request_fixture.h"

#include <functional>
#include <map>
#include <random>

namespace adp::file_list {
namespace {

/// The bytes that the socket has always sent for a reply: its tree, styled by the JSON library.
std::string styled(const Json::Value& tree)
{
    json_parse_mgr parser;
    csw::base::shared_ptr<std::string> text;
    EXPECT_TRUE(parser.toJsonString(tree, text));
    return text ? *text : std::string();
}

/// The tree of a list reply, its list left for the caller to fill.
Json::Value reply_tree(const std::string& app, const std::string& version, int typeId, const char* type,
                       const char* list, Json::Value*& entries)
{
    Json::Value root;
    Json::Value& message = root["message"];
    message["appInstanceId"] = app;
    message["header"]["version"] = version;
    message["header"]["typeId"] = typeId;
    message["header"]["type"] = type;
    entries = &(message["body"][list] = Json::Value(Json::arrayValue));
    return root;
}

Json::Int signed32(std::uint64_t value)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

std::string captured_before(const std::string& app, const std::string& version,
                            const std::vector<ozu::captured_file_entry>& files)
{
    Json::Value* groups = nullptr;
    Json::Value root = reply_tree(app, version, 29, "fileList", "fileInfoMap", groups);
    std::map<std::uint32_t, Json::Value> by_handle;
    for (const auto& file : files) {
        Json::Value& group = by_handle[static_cast<std::uint32_t>(file.service_id)];
        group["serviceHandle"] = signed32(static_cast<std::uint32_t>(file.service_id));
        Json::Value entry;
        entry["uri"] = file.uri;
        entry["downloadLocation"] = file.storage_location;
        entry["downloadHttpUrl"] = file.download_http_url;
        entry["md5"] = file.md5;
        entry["fileSize"] = std::to_string(file.file_size);
        entry["fileDeleteTime"] = std::to_string(signed32(static_cast<std::uint32_t>(file.file_delete_time)));
        entry["mode"] = std::to_string(signed32(file.mode));
        entry["contentType"] = file.content_type;
        entry["cacheControl"]["expires"] = std::to_string(file.cache_control.expires);
        entry["cacheControl"]["maxStale"] = file.cache_control.max_stale ? "1" : "0";
        entry["cacheControl"]["noCache"] = file.cache_control.no_cache ? "1" : "0";
        group["fileInfoList"].append(entry);
    }
    for (auto& [handle, group] : by_handle)
        groups->append(group);
    return styled(root);
}

/// The download states (48), each entry with "state" 1, and the running services (33), of the same handles and URIs.
std::string handles_and_uris_before(const std::string& app, const std::string& version,
                                    const std::vector<ozu::fd_running_service>& entries, bool states)
{
    Json::Value* list = nullptr;
    Json::Value root = states ? reply_tree(app, version, 48, "fileDownloadState", "FileList", list)
                              : reply_tree(app, version, 33, "runningFdServices", "serviceList", list);
    for (const auto& [handle, uri] : entries) {
        Json::Value& entry = list->append(Json::Value());
        entry["serviceHandle"] = handle;
        entry["uri"] = uri;
        if (states)
            entry["state"] = 1;
    }
    return styled(root);
}

/// What an app was sent for its pending downloads: the Java side's form of the message, read back and styled.
std::string pending_before(const std::string& app, const std::string& version,
                           const std::vector<ozu::PendingDownload>& downloads)
{
    json_parse_mgr parser;
    Json::Value tree;
    EXPECT_TRUE(parser.parse_own(to_text(ListPendingDownloadsRspJsonMsg({app, version}, downloads)), tree));
    return styled(tree);
}

/// Texts that every escape of the styled form meets: quotes, backslashes, every control character, DEL, two-, three-
/// and four-byte characters, and bytes that begin or continue no well-formed character.
std::vector<std::string> awkward_texts()
{
    std::vector<std::string> texts{"",
                                   "a\"b\\c/d",
                                   "\xc3\xa9t\xc3\xa9",
                                   "\xe2\x82\xac",
                                   "\xf0\x9f\x8e\xac",
                                   "\xf4\x90\x80\x80",
                                   "\xed\xa0\x80",
                                   "\xc0\xaf",
                                   "\xe0\x80\xaf",
                                   "\xf0\x80\x80\xaf",
                                   "\x80",
                                   "\xbf\xc3",
                                   "x\xe2\x82",
                                   "\xf8\x88\x80\x80\x80",
                                   "\xff\xfe",
                                   "\x7f"};
    std::string controls;
    for (int c = 0; c < 0x20; ++c)
        controls += static_cast<char>(c);
    texts.push_back(controls);
    std::mt19937 random(45);
    for (int n = 0; n < 64; ++n) {
        std::string text(random() % 24, '\0');
        for (char& c : text)
            c = static_cast<char>(random());
        texts.push_back(text);
    }
    return texts;
}

ozu::captured_file_entry captured(std::size_t n, const std::string& text)
{
    ozu::captured_file_entry file;
    file.service_id = static_cast<std::int32_t>(n % 3 == 0 ? 0x80000000u + n : n % 5);
    file.uri = "http://example.com/day/" + std::to_string(n) + text;
    file.storage_location = "/store/" + text;
    file.download_http_url = text;
    file.md5 = text;
    file.content_type = text;
    file.file_size = n * 0x100000007ull;
    file.file_delete_time = n % 2 ? -static_cast<std::int64_t>(n) : static_cast<std::int64_t>(n) << 31;
    file.mode = n % 2 ? ozu::DOWNLOAD_MODE_FOREGROUND : ozu::DOWNLOAD_MODE_BACKGROUND;
    file.cache_control = {n % 2 == 0, n % 3 == 0, static_cast<std::uint32_t>(n * 2654435761u)};
    return file;
}

struct reply_case
{
    std::string name;
    std::function<std::string()> before;
    std::function<std::string()> now;
};

// A list reply was read back into a tree and styled on its way out; it is now written once, in the form sent. The
// bytes are those that its tree styled into, every escape and the longest lists alike.
TEST(StyledReply, EachListReplyIsWrittenAsTheBytesThatItsTreeWasStyledInto)
{
    const std::vector<std::string> texts = awkward_texts();
    std::vector<reply_case> cases;
    const auto add = [&cases](std::string name, const std::string& app, const std::string& version,
                              const std::vector<ozu::captured_file_entry>& files) {
        std::vector<ozu::fd_running_service> services;
        std::vector<ozu::PendingDownload> downloads;
        for (const auto& file : files) {
            services.push_back({file.service_id, file.uri});
            downloads.push_back({static_cast<std::uint32_t>(file.service_id), file.md5, file.storage_location, file.uri,
                                 file.content_type, static_cast<std::int32_t>(file.file_size)});
        }
        cases.push_back({name + " captured", [=] { return captured_before(app, version, files); },
                         [=] { return write_captured_files(app, version, files).text; }});
        cases.push_back({name + " state", [=] { return handles_and_uris_before(app, version, services, true); },
                         [=] { return write_file_download_state(app, version, files).text; }});
        cases.push_back({name + " running", [=] { return handles_and_uris_before(app, version, services, false); },
                         [=] { return write_running_services(app, version, services).text; }});
        cases.push_back({name + " pending", [=] { return pending_before(app, version, downloads); },
                         [=] { return write_pending_downloads(app, version, downloads); }});
    };
    add("empty", "app", "1.0", {});
    add("one", "app", "1.0", {captured(1, "f")});
    for (std::size_t n = 0; n < texts.size(); ++n)
        add("text " + std::to_string(n), texts[n], texts[(n + 1) % texts.size()], {captured(n, texts[n])});
    for (const std::size_t count : {2048u, 16384u}) {
        std::vector<ozu::captured_file_entry> files;
        for (std::size_t n = 0; n < count; ++n)
            files.push_back(captured(n, texts[n % texts.size()]));
        add(std::to_string(count) + " files", "keeper", "1.0", files);
    }

    for (const reply_case& reply : cases) {
        const std::string before = reply.before();
        const std::string now = reply.now();
        ASSERT_FALSE(before.empty()) << reply.name;
        ASSERT_EQ(now, before) << reply.name;
    }
}

} // namespace
} // namespace adp::file_list
