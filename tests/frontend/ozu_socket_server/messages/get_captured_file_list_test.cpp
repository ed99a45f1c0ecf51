#include "frontend/ozu_socket_server/messages/get_captured_file_list.h"
#include "tests/frontend/ozu_socket_server/messages/request_fixture.h"
#include "tests/support/foundation/capturing_log.h"

namespace adp {
namespace {

using test::json;
using test::request;

ozu::captured_file_entry file(std::int32_t handle, const std::string& uri, std::uint64_t size = 10)
{
    ozu::captured_file_entry entry;
    entry.service_id = handle;
    entry.uri = uri;
    entry.file_size = size;
    return entry;
}

TEST(GetCapturedFileMsg, ListsTheFilesByServiceWholeAndRecordsThem)
{
    test::handled<get_captured_file_msg> subject;
    const std::string long_uri = "http://host/" + std::string(3000, 'u');
    subject.gateway.files = {file(7, long_uri, 5ull << 30), file(3, "b"), file(7, "c")};
    const Json::Value reply = subject.answer(request(11, json(R"({"ignored":true})")));

    EXPECT_EQ(subject.gateway.calls, std::vector<std::string>{"fd_get_captured_file_list(app)"});
    EXPECT_EQ(reply["header"], json(R"({"version":"1.0","typeId":29,"type":"fileList"})"));
    const Json::Value& groups = reply["body"]["fileInfoMap"];
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0]["serviceHandle"], 3);
    EXPECT_EQ(groups[1]["serviceHandle"], 7);
    ASSERT_EQ(groups[1]["fileInfoList"].size(), 2u);
    EXPECT_EQ(groups[1]["fileInfoList"][0]["uri"], long_uri);
    EXPECT_EQ(groups[1]["fileInfoList"][0]["fileSize"], "5368709120");
    EXPECT_EQ(groups[1]["fileInfoList"][1]["uri"], "c");

    // The request's receive event, then the reply's file list.
    EXPECT_EQ(subject.events.sub_packet_ids(9), (std::vector<int>{0, 5}));
}

TEST(GetCapturedFileMsg, GivesAnEmptyMapAndBodilessRefusals)
{
    ozu::test::capturing_log log(ozu::log_tag::ozi_pm);
    test::handled<get_captured_file_msg> subject;
    EXPECT_EQ(subject.answer(request(11))["body"], json(R"({"fileInfoMap":[]})"));

    const Json::Value refused = subject.reply(27);
    EXPECT_EQ(refused["header"], json(R"({"version":"1.0","typeId":27,"type":"serviceError"})"));
    EXPECT_FALSE(refused.isMember("body"));
    const Json::Value unreadable = subject.reply(1000);
    EXPECT_EQ(unreadable["header"]["type"], "parseError");
    EXPECT_FALSE(unreadable.isMember("body"));
    EXPECT_EQ(subject.reply(1001)["body"],
              json(R"({"serviceHandle":0,"errorId":1001,"errorMsg":"client not registered"})"));
    EXPECT_FALSE(subject.message.pack_response(42));
    // Each refusal is logged as it is sent.
    EXPECT_EQ(log.count("[DEBUG] Message: {\"message\""), 3u);
}

TEST(GetCapturedFileMsg, FailsForAnotherTypeIdOrWithoutTheGateway)
{
    test::handled<get_captured_file_msg> other;
    EXPECT_FALSE(other.unpack(request(12)));
    EXPECT_FALSE(other.message.pack_response(30));

    test::handled<get_captured_file_msg> absent;
    absent.gateway.result = false;
    ASSERT_TRUE(absent.unpack(request(11)));
    EXPECT_FALSE(absent.process());
}

} // namespace
} // namespace adp
