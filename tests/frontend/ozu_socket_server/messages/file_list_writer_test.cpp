#include "frontend/ozu_socket_server/messages/file_list_writer.h"
#include "tests/frontend/ozu_socket_server/messages/request_fixture.h"

namespace adp::file_list {
namespace {

ozu::captured_file_entry file(std::int32_t handle, const std::string& uri)
{
    ozu::captured_file_entry entry;
    entry.service_id = handle;
    entry.uri = uri;
    entry.storage_location = "/store/" + uri;
    return entry;
}

TEST(FileListWriter, GroupsCapturedFilesByAscendingHandleKeepingTheirOrder)
{
    ozu::captured_file_entry big = file(7, "http://host/" + std::string(3000, 'x'));
    big.file_size = 5ull << 30;
    big.mode = ozu::DOWNLOAD_MODE_FOREGROUND;
    big.md5 = "md5";
    big.content_type = "video/mp4";
    big.download_http_url = "http://127.0.0.1:8080/f";
    big.file_delete_time = -2;
    big.cache_control = {true, false, 4000000000u};
    const std::vector<ozu::captured_file_entry> files{big, file(3, "three"), file(7, "seven"),
                                                      file(static_cast<std::int32_t>(0x80000000u), "high")};

    const file_list_reply reply = write_captured_files("app", "v1", files);
    const Json::Value root = test::json(reply.text);
    EXPECT_EQ(root["message"]["header"]["typeId"], 29);
    EXPECT_EQ(root["message"]["header"]["type"], "fileList");
    EXPECT_EQ(root["message"]["header"]["version"], "v1");
    const Json::Value& groups = root["message"]["body"]["fileInfoMap"];
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0]["serviceHandle"], 3);
    EXPECT_EQ(groups[1]["serviceHandle"], 7);
    EXPECT_EQ(groups[2]["serviceHandle"], -2147483647 - 1) << "sorted unsigned, written signed";
    ASSERT_EQ(groups[1]["fileInfoList"].size(), 2u);
    EXPECT_EQ(groups[1]["fileInfoList"][1]["uri"], "seven");

    const Json::Value& first = groups[1]["fileInfoList"][0];
    EXPECT_EQ(first["uri"], big.uri);
    EXPECT_EQ(first["downloadLocation"], big.storage_location);
    EXPECT_EQ(first["downloadHttpUrl"], "http://127.0.0.1:8080/f");
    EXPECT_EQ(first["md5"], "md5");
    EXPECT_EQ(first["fileSize"], "5368709120");
    EXPECT_EQ(first["fileDeleteTime"], "-2");
    EXPECT_EQ(first["mode"], "1");
    EXPECT_EQ(first["contentType"], "video/mp4");
    EXPECT_EQ(first["cacheControl"]["expires"], "4000000000");
    EXPECT_EQ(first["cacheControl"]["maxStale"], "0");
    EXPECT_EQ(first["cacheControl"]["noCache"], "1");
    EXPECT_EQ(groups[0]["fileInfoList"][0]["mode"], "0");

    ASSERT_EQ(reply.files.size(), 4u);
    EXPECT_EQ(reply.files[0].uri, "three");
    EXPECT_EQ(reply.files[0].mode, "background");
    EXPECT_EQ(reply.files[1].mode, "foreground");
    EXPECT_EQ(reply.files[1].fileSize, 5ull << 30);
    EXPECT_EQ(reply.files[1].numberOfFiles, 1);
    EXPECT_EQ(reply.files[3].serviceHandle, 0x80000000u);
}

TEST(FileListWriter, WritesEmptyListsAsEmptyArrays)
{
    EXPECT_EQ(test::json(write_captured_files("a", "v", {}).text)["message"]["body"]["fileInfoMap"],
              Json::Value(Json::arrayValue));
    EXPECT_EQ(test::json(write_file_download_state("a", "v", {}).text)["message"]["body"]["FileList"],
              Json::Value(Json::arrayValue));
    const running_services_reply running = write_running_services("a", "v", {});
    EXPECT_EQ(test::json(running.text)["message"]["body"]["serviceList"], Json::Value(Json::arrayValue));
    EXPECT_TRUE(running.services.empty());
}

TEST(FileListWriter, WritesTheDownloadStateWithStateOne)
{
    const file_list_reply reply = write_file_download_state("app1", "1.0", {file(5, "f1.bin"), file(5, "f2.bin")});
    // Written by hand: the tab-styled form, keys in ascending order, each member's object on the line below it.
    EXPECT_EQ(reply.text, "{\n"
                          "\t\"message\" : \n"
                          "\t{\n"
                          "\t\t\"appInstanceId\" : \"app1\",\n"
                          "\t\t\"body\" : \n"
                          "\t\t{\n"
                          "\t\t\t\"FileList\" : \n"
                          "\t\t\t[\n"
                          "\t\t\t\t{\n"
                          "\t\t\t\t\t\"serviceHandle\" : 5,\n"
                          "\t\t\t\t\t\"state\" : 1,\n"
                          "\t\t\t\t\t\"uri\" : \"f1.bin\"\n"
                          "\t\t\t\t},\n"
                          "\t\t\t\t{\n"
                          "\t\t\t\t\t\"serviceHandle\" : 5,\n"
                          "\t\t\t\t\t\"state\" : 1,\n"
                          "\t\t\t\t\t\"uri\" : \"f2.bin\"\n"
                          "\t\t\t\t}\n"
                          "\t\t\t]\n"
                          "\t\t},\n"
                          "\t\t\"header\" : \n"
                          "\t\t{\n"
                          "\t\t\t\"type\" : \"fileDownloadState\",\n"
                          "\t\t\t\"typeId\" : 48,\n"
                          "\t\t\t\"version\" : \"1.0\"\n"
                          "\t\t}\n"
                          "\t}\n"
                          "}\n");
    ASSERT_EQ(reply.files.size(), 2u);
    EXPECT_EQ(reply.files[1].uri, "f2.bin");
    EXPECT_EQ(reply.files[1].location, "/store/f2.bin");
}

TEST(FileListWriter, WritesRunningServicesAndEscapesEveryText)
{
    const std::string awkward = "a\"b\\c\nd";
    const running_services_reply reply =
        write_running_services(awkward, awkward, {{4, "http://x/" + std::string(2500, 'p')}, {9, awkward}});
    const Json::Value root = test::json(reply.text);
    EXPECT_EQ(root["message"]["appInstanceId"], awkward);
    EXPECT_EQ(root["message"]["header"]["version"], awkward);
    EXPECT_EQ(root["message"]["header"]["typeId"], 33);
    EXPECT_EQ(root["message"]["header"]["type"], "runningFdServices");
    const Json::Value& list = root["message"]["body"]["serviceList"];
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["serviceHandle"], 4);
    EXPECT_EQ(list[0]["uri"].asString().size(), 2509u);
    EXPECT_EQ(list[1]["uri"], awkward);
    EXPECT_EQ(reply.services,
              (std::vector<std::pair<std::uint32_t, std::string>>{{4, list[0]["uri"].asString()}, {9, awkward}}));

    ozu::captured_file_entry entry = file(1, awkward);
    entry.md5 = entry.content_type = entry.download_http_url = entry.storage_location = awkward;
    const Json::Value captured = test::json(write_captured_files("a", "v", {entry}).text);
    const Json::Value& written = captured["message"]["body"]["fileInfoMap"][0]["fileInfoList"][0];
    for (const char* key : {"uri", "downloadLocation", "downloadHttpUrl", "md5", "contentType"})
        EXPECT_EQ(written[key], awkward) << key;
}

} // namespace
} // namespace adp::file_list
