#include "frontend/ozu_socket_server/messages/java_json_messages.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <string>
#include <vector>

namespace adp {
namespace {

/// The message's "message" member, parsed from its text; the test fails where the text is no JSON.
Json::Value message_of(const JsonBaseMsg& message)
{
    Json::Value root;
    const std::string text = to_text(message);
    EXPECT_TRUE(Json::Reader().parse(text, root, false)) << text;
    EXPECT_EQ(root.getMemberNames(), std::vector<std::string>{"message"});
    return root["message"];
}

const JsonMsgHeader middleware{"app1", "string"};

TEST(java_json_messages, file_available_carries_every_member_of_the_file_whole)
{
    ozu::fd_params file;
    file.service_id = -2;
    file.service_id_string = "svc";
    file.uri = "u";
    file.source_uri = "s";
    file.subscription_id = 9;
    file.content_type = "c";
    file.opaque_data = "o";
    file.temp_file_root = "/t";
    file.file_size = 5'000'000'000;
    file.file_delete_time = 4'294'967'296;
    file.md5 = "m";
    file.expires = 4'294'967'295;
    file.no_cache = 1;
    file.max_stale = 1;
    file.download_location = "/d";
    file.undecoded_file_uri_list = {"a", "b"};
    const Json::Value message = message_of(FileAvailableJsonMsg(middleware, file));
    EXPECT_EQ(message["header"]["typeId"].asInt(), 22);
    EXPECT_EQ(message["header"]["type"], "fileAvailable");
    EXPECT_EQ(message["header"]["version"], "string");
    const Json::Value& body = message["body"];
    EXPECT_EQ(body.getMemberNames(),
              (std::vector<std::string>{"cacheControl", "contentType", "downloadHttpUrl", "downloadLocation",
                                        "fileDeleteTime", "fileSize", "md5", "mode", "opaqueData", "serviceHandle",
                                        "serviceId", "sourceUri", "subscriptionId", "tempFileRoot",
                                        "undecodedFileUriList", "uri"}));
    EXPECT_EQ(body["serviceHandle"].asInt(), -2);
    EXPECT_EQ(body["fileSize"].asUInt64(), 5'000'000'000u);
    EXPECT_EQ(body["fileDeleteTime"].asUInt64(), 4'294'967'296u);
    EXPECT_EQ(body["cacheControl"]["expires"].asUInt(), 4'294'967'295u);
    EXPECT_EQ(body["cacheControl"]["noCache"].asInt(), 0);
    EXPECT_EQ(body["cacheControl"]["maxStale"].asInt(), 0);
    EXPECT_EQ(body["mode"], "string");
    EXPECT_EQ(body["downloadHttpUrl"], "");
    EXPECT_EQ(body["undecodedFileUriList"][1]["fileUri"], "b");
    EXPECT_EQ(body["serviceId"], "svc");
}

TEST(java_json_messages, empty_lists_are_empty_arrays_and_counts_are_kept)
{
    const Json::Value request = message_of(TempFileRequestJsonMsg(middleware, {"svc", "/t", 0, {}}))["body"];
    EXPECT_TRUE(request["usedTempFileUriList"].isArray());
    EXPECT_EQ(request["usedTempFileUriList"].size(), 0u);
    EXPECT_TRUE(request["count"].isUInt());
    EXPECT_EQ(request["count"].asUInt(), 0u);

    EXPECT_TRUE(
        message_of(CleanupRequestJsonMsg(middleware, {"svc", "/t", {}}))["body"]["usedTempFileUriList"].isArray());
    EXPECT_TRUE(message_of(ListPendingDownloadsRspJsonMsg(middleware, {}))["body"]["pendingDownloadsList"].isArray());
    EXPECT_TRUE(message_of(FileDownloadFailureJsonMsg(middleware, {}))["body"]["undecodedFileUriList"].isArray());
}

TEST(java_json_messages, each_message_has_its_name_typeid_and_handle_signedness)
{
    const JsonMsgHeader reply{"app1", "2.1"};
    const ozu::fd_request_result result{0xFFFFFFFF, "s", "REQUEST_VALID"};
    ozu::DwnldStatusRspParams status;
    status.service_handle = 0xFFFFFFFF;
    ozu::PendingDownload pending;
    pending.service_handle = 3;
    pending.source_uri = "s";
    pending.subscription_id = -1;
    struct
    {
        Json::Value message;
        int typeId;
        const char* type;
        const char* handle; // the written "serviceHandle", empty where the body has none at its top
    } cases[] = {
        {message_of(FileDownloadFailureJsonMsg(reply, {})), 39, "fileDownloadFailure", "0"},
        {message_of(TempFileRequestJsonMsg(reply, {})), 64, "tempFileRequest", ""},
        {message_of(SetTempFileRootDirRsp(reply, "SUCCESS")), 67, "setTempFileRootDirectoryResponse", ""},
        {message_of(ListPendingDownloadsRspJsonMsg(reply, {pending})), 69, "listPendingDownloadsResponse", ""},
        {message_of(DownloadStatusRspJsonMsg(reply, status)), 71, "getDownloadStatusResponse", "4294967295"},
        {message_of(GetDwnldStatusNotifMsg(reply, status)), 72, "getDownloadStatusNotification", "4294967295"},
        {message_of(ResetDownloadKnowledgeRspJsonMsg(reply, result)), 74, "resetDownloadKnowledgeResponse", "-1"},
        {message_of(CleanupRequestJsonMsg(reply, {})), 76, "cleanup", ""},
        {message_of(ReportDwnldProgressRspJsonMsg(reply, result)), 78, "reportDownloadProgressResponse", "-1"},
        {message_of(StopCaptureRspJsonMsg(reply, result)), 79, "stopCaptureResponse", "-1"},
        {message_of(StreamingMethodUpdateMsg(reply, -1, "AVAILABLE_UC")), 80, "streamingMethodNotification", "-1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.message["header"]["typeId"].asInt(), c.typeId);
        EXPECT_EQ(c.message["header"]["type"], c.type) << c.typeId;
        EXPECT_EQ(c.message["header"]["version"], "2.1") << c.typeId;
        EXPECT_EQ(c.message["body"]["serviceHandle"].asString(), c.handle) << c.typeId;
    }
    const Json::Value& entry = cases[3].message["body"]["pendingDownloadsList"][0];
    EXPECT_EQ(entry.getMemberNames(),
              (std::vector<std::string>{"opaqueData", "serviceHandle", "sourceUri", "subscriptionId"}));
    EXPECT_EQ(entry["subscriptionId"].asUInt(), 4294967295u);
    EXPECT_EQ(cases[0].message["body"]["uri"], "string");
    EXPECT_EQ(cases[9].message["body"]["sourceUri"], "s");
    EXPECT_EQ(cases[9].message["body"]["status"], "REQUEST_VALID");
}

TEST(java_json_messages, any_text_parses_back_unchanged)
{
    const std::string nasty = "q\"b\\l\nt\t\x01";
    ozu::file_download_failure_params failure;
    failure.source_uri = nasty;
    failure.undecoded_file_uri_list = {nasty};
    const Json::Value message = message_of(FileDownloadFailureJsonMsg({nasty, nasty}, failure));
    EXPECT_EQ(message["appInstanceId"], nasty);
    EXPECT_EQ(message["header"]["version"], nasty);
    EXPECT_EQ(message["body"]["sourceUri"], nasty);
    EXPECT_EQ(message["body"]["undecodedFileUriList"][0]["fileUri"], nasty);
}

} // namespace
} // namespace adp
