#include "frontend/ozu_socket_server/messages/get_fd_running_service_list.h"
#include "tests/frontend/ozu_socket_server/messages/request_fixture.h"

namespace adp {
namespace {

using test::json;
using test::request;

TEST(GetFdRunningServicesMsg, ListsTheRunningServices)
{
    test::handled<get_fd_running_services_msg> subject;
    subject.gateway.running = {{4, "http://s/\"last\""}};
    const Json::Value reply = subject.answer(request(32));

    EXPECT_EQ(subject.gateway.calls, std::vector<std::string>{"fd_get_running_service_list(app)"});
    EXPECT_EQ(reply["header"], json(R"({"version":"1.0","typeId":33,"type":"runningFdServices"})"));
    EXPECT_EQ(reply["body"], json(R"({"serviceList":[{"serviceHandle":4,"uri":"http://s/\"last\""}]})"));
    EXPECT_EQ(subject.events.sub_packet_ids(9), (std::vector<int>{0, 6}));
}

TEST(GetFdRunningServicesMsg, ListsThePendingDownloadsAsAJavaSideMessage)
{
    test::handled<get_fd_running_services_msg> subject;
    subject.gateway.pending = {{4, "s4", "f", "http://s/a", "o\"1", -1}, {0xFFFFFFFF, "", "", "http://s/b", "", 2}};
    const Json::Value reply = subject.answer(request(68));

    EXPECT_EQ(subject.gateway.calls, std::vector<std::string>{"fd_get_running_service_list_json(app)"});
    EXPECT_EQ(reply["appInstanceId"], "app");
    EXPECT_EQ(reply["header"], json(R"({"version":"1.0","typeId":69,"type":"listPendingDownloadsResponse"})"));
    EXPECT_EQ(reply["body"], json(R"({"pendingDownloadsList":[
        {"serviceHandle":4,"sourceUri":"http://s/a","opaqueData":"o\"1","subscriptionId":4294967295},
        {"serviceHandle":4294967295,"sourceUri":"http://s/b","opaqueData":"","subscriptionId":2}]})"));
    EXPECT_EQ(subject.events.sub_packet_ids(9), (std::vector<int>{0}));
}

TEST(GetFdRunningServicesMsg, GivesEmptyListsAndBodilessRefusals)
{
    test::handled<get_fd_running_services_msg> running;
    EXPECT_EQ(running.answer(request(32))["body"], json(R"({"serviceList":[]})"));
    test::handled<get_fd_running_services_msg> pending;
    EXPECT_EQ(pending.answer(request(68))["body"], json(R"({"pendingDownloadsList":[]})"));

    EXPECT_FALSE(running.reply(27).isMember("body"));
    EXPECT_FALSE(running.reply(1000).isMember("body"));
    EXPECT_EQ(running.reply(1001)["body"]["errorId"], 1001);

    test::handled<get_fd_running_services_msg> absent;
    absent.gateway.result = false;
    ASSERT_TRUE(absent.unpack(request(68)));
    EXPECT_FALSE(absent.process());
    EXPECT_FALSE(absent.unpack(request(33)));
}

} // namespace
} // namespace adp
