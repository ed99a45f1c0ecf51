/*
 * Follows requests from parsed JSON to their reply: handle_message picks a class by typeId and
 * unpacks into it, process calls the gateway, and pack_response writes the answer. The result of
 * handle_message tells whether unpacking worked, while the message it hands out is needed in both
 * cases, because a refused request is answered too. A fake gateway and a captured binary log stand
 * in for the surroundings.
 */
#include "frontend/ozu_socket_server/messages/deregister_msg.h"
#include "frontend/ozu_socket_server/messages/download_progress_request.h"
#include "frontend/ozu_socket_server/messages/file_available_rsp.h"
#include "frontend/ozu_socket_server/messages/file_delete_msg.h"
#include "frontend/ozu_socket_server/messages/get_captured_file_list.h"
#include "frontend/ozu_socket_server/messages/get_dash_service_msg.h"
#include "frontend/ozu_socket_server/messages/get_fd_running_service_list.h"
#include "frontend/ozu_socket_server/messages/get_file_download_state.h"
#include "frontend/ozu_socket_server/messages/json_parse_mgr.h"
#include "frontend/ozu_socket_server/messages/msg_handler.h"
#include "tests/frontend/ozu_socket_server/messages/request_fixture.h"

#include <typeinfo>

namespace adp {
namespace {

using test::json;
using test::request;

// Compares the exact dynamic type, so an object of a class derived from Message does not count. A
// null message gives false before it is dereferenced.
template <typename Message>
bool is(const csw::base::shared_ptr<base_message>& message)
{
    return message && typeid(*message) == typeid(Message);
}

TEST(RequestDispatch, CreatesTheRequestClassOfEachTypeId)
{
    // Several typeIds share a class, so each row pairs a list of them with the check for that
    // class. The message keeps the typeId it was created for, which tells such requests apart.
    const std::pair<std::vector<std::int32_t>, bool (*)(const csw::base::shared_ptr<base_message>&)> rows[] = {
        {{2, 4, 38, 57}, is<deregister_msg>},
        {{5, 8}, is<get_dash_services_msg>},
        {{11}, is<get_captured_file_msg>},
        {{12, 13, 73}, is<file_delete_msg>},
        {{32, 68}, is<get_fd_running_services_msg>},
        {{47, 70}, is<get_file_download_state_msg>},
        {{75}, is<file_available_rsp>},
        {{77}, is<download_progress_request>},
    };
    const msg_handler handler;
    for (const auto& [typeIds, created] : rows)
        for (const std::int32_t typeId : typeIds) {
            csw::base::shared_ptr<base_message> message;
            EXPECT_TRUE(handler.handle_message(request(typeId, json(R"({"serviceHandle":1})")), message)) << typeId;
            EXPECT_TRUE(created(message)) << typeId;
            EXPECT_EQ(message->getTypeId(), typeId);
        }
}

// An app id with a quote in it passes through parsing, the gateway call and the reply. The gateway
// must see the plain character, and the reply must escape it again.
TEST(RequestDispatch, CarriesAnAppsTextThroughToItsReply)
{
    const json_parse_mgr parser;
    const msg_handler handler;
    testing::fake_ozu_interface gateway;
    ozu::test::capturing_binary_logger events;
    const auto text = csw::base::make_shared<std::string>(
        R"({"message":{"appInstanceId":"a\"b","header":{"version":"1.0","typeId":4},"body":{"timeToLive":0}}})");

    Json::Value root;
    ASSERT_TRUE(parser.parse(text, root));
    csw::base::shared_ptr<base_message> message;
    ASSERT_TRUE(handler.handle_message(root, message));
    ASSERT_TRUE(message->process(gateway));
    EXPECT_EQ(gateway.calls, std::vector<std::string>{"deregister_fd_service(a\"b,0)"});

    Json::Value reply;
    ASSERT_TRUE(parser.parse(message->pack_response(30), reply));
    EXPECT_EQ(reply["message"]["appInstanceId"], "a\"b");
    // The success reply names the request it belongs to, here 4, in its body, as its header is
    // taken up by the reply's own typeId.
    EXPECT_EQ(reply["message"]["body"]["requestTypeId"], 4);
}

TEST(RequestDispatch, AnUnreadableRequestStillGetsItsParseErrorReply)
{
    const msg_handler handler;
    ozu::test::capturing_binary_logger events;
    for (const std::int32_t typeId : {12, 70, 77}) {
        csw::base::shared_ptr<base_message> message;
        // The handle is text where a number is expected, so unpacking fails after the class has
        // been chosen, and message is set all the same.
        EXPECT_FALSE(handler.handle_message(request(typeId, json(R"({"serviceHandle":"text"})")), message));
        ASSERT_TRUE(message) << typeId;
        EXPECT_TRUE(test::reply_of(message->pack_response(1000)).isObject()) << typeId;
    }
}

} // namespace
} // namespace adp
