#include "frontend/ozu_socket_server/messages/deregister_msg.h"
#include "tests/frontend/ozu_socket_server/messages/request_fixture.h"

namespace adp {
namespace {

using test::json;
using test::request;

TEST(DeregisterMsg, ReachesTheGatewayOfItsFamilyWithTheTimeToLive)
{
    struct test_case
    {
        std::int32_t typeId;
        const char* body;
        const char* header;
        const char* call; ///< empty: nothing is carried out
        int packet;       ///< the receive event's family, 0 for none
    };
    const test_case cases[] = {
        {2, "null", "{}", "deregister_dash_service(app)", 7},
        {2, R"({"timeToLive":30})", "{}", "deregister_dash_service(app)", 7},
        {4, "null", "{}", "deregister_fd_service(app,-1)", 9},
        {4, "{}", "{}", "deregister_fd_service(app,-1)", 9},
        {4, R"({"timeToLive":null})", "{}", "deregister_fd_service(app,-1)", 9},
        {4, R"({"timeToLive":{}})", "{}", "deregister_fd_service(app,-1)", 9},
        {4, R"({"timeToLive":0})", "{}", "deregister_fd_service(app,0)", 9},
        {4, R"({"timeToLive":3600})", "{}", "deregister_fd_service(app,3600)", 9},
        {38, "null", "{}", "deregister_network_service(app)", 6},
        {57, "null", R"({"serviceType":3})", "deregister_group_call_service(app)", 0},
        {57, R"({"serviceType":3})", "{}", "", 0},
        {57, "null", R"({"serviceType":2})", "", 0},
    };
    for (const test_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.typeId) + " " + c.body + " " + c.header);
        test::handled<deregister_msg> subject;
        ASSERT_TRUE(subject.unpack(request(c.typeId, json(c.body), json(c.header))));
        EXPECT_EQ(subject.process(), *c.call != '\0');
        EXPECT_EQ(subject.gateway.calls, *c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{});

        const auto packets = subject.events.packets();
        ASSERT_EQ(packets.size(), c.packet ? 1u : 0u);
        if (c.packet) {
            EXPECT_EQ(packets[0].id, c.packet);
        }
    }
}

TEST(DeregisterMsg, RecordsTheTimeToLiveAsReadWhileTheGatewayGetsMinusOne)
{
    // The event's own bytes: request type 1, the 64-bit time to live, two empty texts.
    const std::pair<const char*, const char*> cases[] = {
        {"null", "01 00 00 00 00 00 00 00 00 00 00 00 00"},
        {R"({"timeToLive":3600})", "01 10 0e 00 00 00 00 00 00 00 00 00 00"},
    };
    for (const auto& [body, own_hex] : cases) {
        test::handled<deregister_msg> subject;
        ASSERT_TRUE(subject.unpack(request(4, json(body))));
        const std::vector<std::string> payloads = subject.events.payloads(9, 0);
        ASSERT_EQ(payloads.size(), 1u);
        ASSERT_GT(payloads[0].size(), 13u);
        EXPECT_EQ(ozu::test::hex_of(payloads[0].substr(payloads[0].size() - 13)), own_hex) << body;
    }
}

TEST(DeregisterMsg, AnswersWithItsFixedReplies)
{
    test::handled<deregister_msg> subject;
    ASSERT_TRUE(subject.unpack(request(4)));
    ASSERT_TRUE(subject.process());

    const Json::Value success = subject.reply(30);
    EXPECT_EQ(success["appInstanceId"], "app");
    EXPECT_EQ(success["header"]["version"], "1.0");
    EXPECT_EQ(success["header"]["typeId"], 30);
    EXPECT_EQ(success["header"]["type"], "serviceSuccess");
    EXPECT_EQ(success["body"]["serviceHandle"], -1);
    EXPECT_EQ(success["body"]["requestTypeId"], 4);

    const Json::Value refused = subject.reply(27);
    EXPECT_EQ(refused["header"]["typeId"], 27);
    EXPECT_EQ(refused["header"]["type"], "serviceError");
    EXPECT_EQ(refused["body"], json(R"({"serviceHandle":1,"errorId":1,"errorMsg":"string"})"));

    const Json::Value unregistered = subject.reply(1001);
    EXPECT_EQ(unregistered["header"]["typeId"], 1001);
    EXPECT_EQ(unregistered["body"], json(R"({"serviceHandle":0,"errorId":1001,"errorMsg":"client not registered"})"));

    const Json::Value unreadable = subject.reply(1000);
    EXPECT_EQ(unreadable["header"]["type"], "parseError");
    EXPECT_EQ(unreadable["body"], json(R"({"serviceHandle":0,"errorId":1000,"errorMsg":"parsing error"})"));
}

TEST(DeregisterMsg, RefusesWhatItCannotRead)
{
    for (const Json::Value& root :
         {request(3), request(4, json(R"({"timeToLive":"soon"})")), request(4, json(R"({"timeToLive":[1]})")),
          request(57, Json::Value(), json(R"({"serviceType":"3"})")), json(R"({"message":{"header":{"typeId":"x"}}})"),
          json("7")}) {
        test::handled<deregister_msg> subject;
        EXPECT_FALSE(subject.unpack(root)) << root.toStyledString();
        EXPECT_EQ(subject.reply(1000)["header"]["type"], "parseError");
    }
}

TEST(DeregisterMsg, FailsWithoutTheGatewayAndWritesAwkwardIdsWhole)
{
    test::handled<deregister_msg> subject;
    subject.gateway.result = false;
    Json::Value root = request(2, Json::Value(), json(R"({"version":"v\"1\\\n"})"));
    const std::string app = "a\"pp\\" + std::string(2500, 'x');
    root["message"]["appInstanceId"] = app;
    ASSERT_TRUE(subject.unpack(root));
    EXPECT_FALSE(subject.process());
    for (const std::int32_t code : {30, 27, 1000, 1001}) {
        const Json::Value reply = subject.reply(code);
        EXPECT_EQ(reply["appInstanceId"], app) << code;
        EXPECT_EQ(reply["header"]["version"], "v\"1\\\n") << code;
    }
}

} // namespace
} // namespace adp
