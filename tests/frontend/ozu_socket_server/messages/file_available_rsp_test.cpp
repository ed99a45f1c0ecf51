#include "frontend/ozu_socket_server/messages/file_available_rsp.h"
#include "tests/frontend/ozu_socket_server/messages/request_fixture.h"

namespace adp {
namespace {

using test::json;
using test::request;

TEST(FileAvailableRsp, HandsTheAcknowledgementOnWithItsFourTexts)
{
    test::handled<file_available_rsp> subject;
    const Json::Value reply = subject.answer(
        request(75, json(R"({"serviceId":"svc \"1\"","fileUri":"f","sourceUri":"s","result":"FAILURE"})"),
                json(R"({"serviceType":2})")));
    EXPECT_EQ(subject.gateway.calls, std::vector<std::string>{"file_available_response(app,svc \"1\",f,s,FAILURE)"});
    EXPECT_EQ(reply["header"]["type"], "serviceSuccess");
    EXPECT_EQ(reply["body"], json(R"({"serviceHandle":"svc \"1\""})"));
    EXPECT_TRUE(subject.events.packets().empty());
}

TEST(FileAvailableRsp, WritesTheServiceIdAsATextInEveryReply)
{
    test::handled<file_available_rsp> subject;
    ASSERT_TRUE(subject.unpack(request(75, json(R"({"serviceId":"12"})"))));
    EXPECT_EQ(subject.reply(27)["body"], json(R"({"serviceHandle":"12","errorId":1,"errorMsg":"request error"})"));
    EXPECT_EQ(subject.reply(1001)["body"],
              json(R"({"serviceHandle":"12","errorId":1001,"errorMsg":"client not registered"})"));
    EXPECT_EQ(subject.reply(1000)["body"], json(R"({"serviceHandle":"12","errorId":1000,"errorMsg":"parsing error"})"));
    EXPECT_EQ(subject.reply(1000)["header"]["typeId"], 1000);
    EXPECT_EQ(*subject.message.pack_response(42), "");
}

TEST(FileAvailableRsp, RefusesAMissingBodyOrAnUnreadableMember)
{
    for (const Json::Value& root :
         {request(75), request(75, json(R"({"serviceId":{"a":1}})")),
          request(75, Json::Value(), json(R"({"serviceType":"x"})")), json(R"({"message":{"body":{}}})")}) {
        test::handled<file_available_rsp> subject;
        EXPECT_FALSE(subject.unpack(root)) << root.toStyledString();
        EXPECT_EQ(subject.reply(1000)["header"]["type"], "parseError");
    }
    test::handled<file_available_rsp> absent;
    absent.gateway.result = false;
    ASSERT_TRUE(absent.unpack(request(75, json("{}"))));
    EXPECT_FALSE(absent.process());
}

} // namespace
} // namespace adp
