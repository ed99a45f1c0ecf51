#include "frontend/ozu_socket_server/messages/download_progress_request.h"
#include "tests/frontend/ozu_socket_server/messages/request_fixture.h"

namespace adp {
namespace {

using test::json;
using test::request;

TEST(DownloadProgressRequest, PassesEnableAsTextAndAnswersValid)
{
    const std::pair<const char*, const char*> cases[] = {
        {"true", "true"},        {R"("true")", "true"}, {"false", "false"},
        {R"("false")", "false"}, {R"("TRUE")", "TRUE"}, {"null", ""},
    };
    for (const auto& [enable, passed] : cases) {
        SCOPED_TRACE(enable);
        test::handled<download_progress_request> subject;
        Json::Value body = json(R"({"serviceHandle":7,"sourceUri":"http://s/\"a\""})");
        if (std::string(enable) != "null")
            body["enable"] = json(enable);
        const Json::Value reply = subject.answer(request(77, body));
        EXPECT_EQ(
            subject.gateway.calls,
            std::vector<std::string>{std::string("download_progress_request(app,7,http://s/\"a\",") + passed + ")"});
        EXPECT_EQ(reply["appInstanceId"], "app");
        EXPECT_EQ(reply["header"], json(R"({"version":"1.0","typeId":78,"type":"reportDownloadProgressResponse"})"));
        EXPECT_EQ(reply["body"], json(R"({"serviceHandle":7,"sourceUri":"http://s/\"a\"","status":"REQUEST_VALID"})"));
    }
}

TEST(DownloadProgressRequest, AnswersInvalidWhenRefusedOrUnreadable)
{
    test::handled<download_progress_request> unregistered;
    ASSERT_TRUE(unregistered.unpack(request(77, json(R"({"serviceHandle":7,"sourceUri":"s","enable":true})"))));
    for (const std::int32_t code : {1001, 27}) {
        const Json::Value reply = unregistered.reply(code);
        EXPECT_EQ(reply["header"]["typeId"], 78);
        EXPECT_EQ(reply["body"]["status"], "REQUEST_INVALID");
        EXPECT_EQ(reply["body"]["serviceHandle"], 7);
    }

    for (const Json::Value& root :
         {request(77), request(77, json(R"({"serviceHandle":"seven","enable":true})")),
          request(77, json(R"({"serviceHandle":7,"enable":{}})")), json(R"({"message":{"body":{}}})")}) {
        test::handled<download_progress_request> subject;
        EXPECT_FALSE(subject.unpack(root)) << root.toStyledString();
        const Json::Value reply = subject.reply(1000);
        EXPECT_EQ(reply["header"]["type"], "reportDownloadProgressResponse");
        EXPECT_EQ(reply["body"]["status"], "REQUEST_INVALID");
    }
}

TEST(DownloadProgressRequest, FailsWithoutTheGatewayAndRecordsNoEvent)
{
    test::handled<download_progress_request> subject;
    subject.gateway.result = false;
    ASSERT_TRUE(subject.unpack(request(77, json(R"({"serviceHandle":1})"))));
    EXPECT_FALSE(subject.process());
    EXPECT_TRUE(subject.events.packets().empty());
}

} // namespace
} // namespace adp
