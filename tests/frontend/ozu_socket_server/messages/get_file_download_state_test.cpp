#include "frontend/ozu_socket_server/messages/get_file_download_state.h"
#include "tests/frontend/ozu_socket_server/messages/request_fixture.h"

namespace adp {
namespace {

using test::json;
using test::request;

TEST(GetFileDownloadStateMsg, ListsTheTrackedFilesWithStateOne)
{
    test::handled<get_file_download_state_msg> subject;
    ozu::captured_file_entry tracked;
    tracked.service_id = 5;
    tracked.uri = "f1.bin";
    subject.gateway.files = {tracked};
    const Json::Value reply = subject.answer(request(47, json(R"({"serviceHandle":"ignored"})")));

    EXPECT_EQ(subject.gateway.calls, std::vector<std::string>{"fd_get_file_download_state(app)"});
    EXPECT_EQ(reply["header"], json(R"({"version":"1.0","typeId":48,"type":"fileDownloadState"})"));
    EXPECT_EQ(reply["body"], json(R"({"FileList":[{"serviceHandle":5,"uri":"f1.bin","state":1}]})"));
    EXPECT_EQ(subject.events.sub_packet_ids(9), (std::vector<int>{0, 5}));

    test::handled<get_file_download_state_msg> none;
    EXPECT_EQ(none.answer(request(47))["body"], json(R"({"FileList":[]})"));
}

TEST(GetFileDownloadStateMsg, EchoesADownloadStatusWithTheGatewaysAnswer)
{
    for (const char* status : {"REQUEST_VALID", "REQUEST_INVALID"}) {
        test::handled<get_file_download_state_msg> subject;
        subject.gateway.status = status;
        const Json::Value reply =
            subject.answer(request(70, json(R"({"serviceHandle":-1,"sourceUri":"http://s/","fileUri":"http://s/f"})")));
        EXPECT_EQ(subject.gateway.calls,
                  std::vector<std::string>{"fd_get_file_download_state_json(app,4294967295,http://s/,http://s/f)"});
        EXPECT_EQ(reply["header"], json(R"({"version":"1.0","typeId":71,"type":"getDownloadStatusResponse"})"));
        EXPECT_EQ(reply["body"], json(std::string(R"({"serviceHandle":4294967295,"sourceUri":"http://s/",)") +
                                      R"("fileUri":"http://s/f","status":")" + status + R"("})"));
        EXPECT_TRUE(subject.events.packets().empty());
    }

    test::handled<get_file_download_state_msg> bare;
    EXPECT_EQ(bare.answer(request(70, json(R"({"serviceHandle":3})")))["body"],
              json(R"({"serviceHandle":3,"sourceUri":"","fileUri":"","status":""})"));
}

TEST(GetFileDownloadStateMsg, RefusesAStatusRequestWithoutAReadableBody)
{
    for (const Json::Value& root : {request(70), request(70, json(R"({"serviceHandle":"5"})")),
                                    request(70, json(R"({"serviceHandle":5,"fileUri":{}})")), request(48)}) {
        test::handled<get_file_download_state_msg> subject;
        EXPECT_FALSE(subject.unpack(root)) << root.toStyledString();
        const Json::Value reply = subject.reply(1000);
        EXPECT_EQ(reply["header"]["typeId"], 1000);
        EXPECT_FALSE(reply.isMember("body"));
    }
    test::handled<get_file_download_state_msg> absent;
    absent.gateway.result = false;
    ASSERT_TRUE(absent.unpack(request(70, json("{}"))));
    EXPECT_FALSE(absent.process());
    EXPECT_FALSE(absent.message.pack_response(7));
}

} // namespace
} // namespace adp
