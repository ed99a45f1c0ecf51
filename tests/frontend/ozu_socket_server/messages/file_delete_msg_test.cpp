#include "frontend/ozu_socket_server/messages/file_delete_msg.h"
#include "tests/frontend/ozu_socket_server/messages/request_fixture.h"

#include <cstring>

namespace adp {
namespace {

using test::json;
using test::request;

TEST(FileDeleteMsg, DeletesOneFileReadingTheFlagAsABoolean)
{
    const std::pair<const char*, bool> cases[] = {
        {"absent", false}, {"true", true}, {"false", false}, {R"("false")", true}, {R"("")", false}, {"0", false},
        {"2", true},       {"0.5", true},  {"[]", false},    {"[0]", true},        {"{}", false},    {"null", false},
    };
    for (const auto& [flag, passed] : cases) {
        SCOPED_TRACE(flag);
        test::handled<file_delete_msg> subject;
        Json::Value body = json(R"({"serviceHandle":5,"uri":"http://f/1"})");
        if (std::string(flag) != "absent")
            body["removeFromFileSystemOnly"] = json(flag);
        const Json::Value reply = subject.answer(request(12, body));
        EXPECT_EQ(subject.gateway.calls, std::vector<std::string>{std::string("delete_file(app,5,http://f/1,") +
                                                                  (passed ? "true" : "false") + ")"});
        EXPECT_EQ(reply["header"]["type"], "serviceSuccess");
        EXPECT_EQ(reply["body"], json(R"({"serviceHandle":5})"));
    }
}

TEST(FileDeleteMsg, DeletesTheServicesFilesOrReportsTheOutcome)
{
    test::handled<file_delete_msg> all;
    const Json::Value cleared = all.answer(request(13, json(R"({"serviceHandle":5,"uri":"ignored"})")));
    EXPECT_EQ(all.gateway.calls, std::vector<std::string>{"delete_files(app,5)"});
    EXPECT_EQ(cleared["body"], json(R"({"serviceHandle":5})"));

    test::handled<file_delete_msg> reset;
    reset.gateway.request_result = {5, "", "REQUEST_INVALID"};
    const Json::Value outcome = reset.answer(request(73, json(R"({"serviceHandle":5})")));
    EXPECT_EQ(reset.gateway.calls, std::vector<std::string>{"delete_file_ext(app,5,)"});
    EXPECT_EQ(outcome["header"], json(R"({"version":"1.0","typeId":74,"type":"resetDownloadKnowledgeResponse"})"));
    EXPECT_EQ(outcome["body"], json(R"({"serviceHandle":5,"sourceUri":"","status":"REQUEST_INVALID"})"));
    EXPECT_EQ(reset.reply(27)["body"], json(R"({"serviceHandle":5,"errorId":1,"errorMsg":"request error"})"));
}

TEST(FileDeleteMsg, RecordsTheDeletionsAsCaptureEvents)
{
    // One file is request type 2 with its URI, a service's files type 3 without one.
    const std::pair<std::int32_t, const char*> cases[] = {{12, "u"}, {73, "u"}, {13, ""}};
    for (const auto& [typeId, uri] : cases) {
        test::handled<file_delete_msg> subject;
        ASSERT_TRUE(subject.unpack(request(typeId, json(R"({"serviceHandle":5,"uri":"u"})"))));
        const std::vector<std::string> payloads = subject.events.payloads(9, 1);
        ASSERT_EQ(payloads.size(), 1u) << typeId;
        const std::size_t own = 13 + std::strlen(uri);
        ASSERT_GT(payloads[0].size(), own);
        // The type, the 64-bit handle, the URI after its 16-bit length, and the empty mode.
        const std::string expected = std::string(typeId == 13 ? "03" : "02") + " 05 00 00 00 00 00 00 00 " +
                                     (*uri ? "01 00 75 00 00" : "00 00 00 00");
        EXPECT_EQ(ozu::test::hex_of(payloads[0].substr(payloads[0].size() - own)), expected) << typeId;
    }
}

TEST(FileDeleteMsg, RefusesAMissingBodyOrAnUnreadableMember)
{
    for (const Json::Value& root : {request(12), request(12, json(R"({"serviceHandle":"5"})")),
                                    request(73, json(R"({"serviceHandle":5,"uri":[]})"))}) {
        test::handled<file_delete_msg> subject;
        EXPECT_FALSE(subject.unpack(root)) << root.toStyledString();
        const Json::Value reply = subject.reply(1000);
        EXPECT_EQ(reply["header"]["type"], "parseError");
        EXPECT_TRUE(reply["body"]["serviceHandle"].isInt());
    }
    test::handled<file_delete_msg> absent;
    absent.gateway.result = false;
    for (const std::int32_t typeId : {12, 13, 73}) {
        ASSERT_TRUE(absent.unpack(request(typeId, json(R"({"serviceHandle":5})"))));
        EXPECT_FALSE(absent.process()) << typeId;
    }
}

} // namespace
} // namespace adp
