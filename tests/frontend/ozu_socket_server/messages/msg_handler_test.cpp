#include "frontend/ozu_socket_server/messages/fd_failure_notifications.h"
#include "frontend/ozu_socket_server/messages/keep_alive_msg.h"
#include "frontend/ozu_socket_server/messages/network_service_msg.h"
#include "frontend/ozu_socket_server/messages/notify_file_available_msg.h"
#include "frontend/ozu_socket_server/messages/notify_msg.h"
#include "frontend/ozu_socket_server/messages/opt_in_out_msg.h"
#include "frontend/ozu_socket_server/messages/ozu_start_service_msg.h"
#include "frontend/ozu_socket_server/messages/pryl_info_msg.h"
#include "frontend/ozu_socket_server/messages/register_msg.h"
#include "frontend/ozu_socket_server/messages/service_class_msg.h"
#include "frontend/ozu_socket_server/messages/service_start_msg.h"
#include "frontend/ozu_socket_server/messages/set_storage_location_msg.h"
#include "frontend/ozu_socket_server/messages/stop_service_msg.h"
#include "frontend/ozu_socket_server/messages/temp_file_response_msg.h"
#include "tests/frontend/ozu_socket_server/messages/message_fixture.h"
#include "tests/support/foundation/capturing_log.h"

#include <algorithm>
#include <random>
#include <typeinfo>

namespace adp::test {
namespace {

using dispatch_test = message_test;

template <typename Message>
bool is(const csw::base::shared_ptr<base_message>& message)
{
    return message && typeid(*message) == typeid(Message);
}

TEST_F(dispatch_test, makes_the_class_of_each_typeid)
{
    struct
    {
        std::vector<int> typeIds;
        bool (*check)(const csw::base::shared_ptr<base_message>&);
    } rows[] = {
        {{1, 3, 37, 56}, is<register_msg>},
        {{6, 9}, is<start_service_msg>},
        {{7, 10, 59}, is<stop_service_msg>},
        {{15}, is<service_class_msg>},
        {{19, 20, 21, 23, 24, 25, 26, 28, 49}, is<notify_msg>},
        {{22}, is<notify_file_available_msg>},
        {{31}, is<opt_in_out_msg>},
        {{34, 35, 36}, is<network_service_msg>},
        {{39}, is<notify_file_unavailable_msg>},
        {{44, 66}, is<set_storage_location_msg>},
        {{45}, is<notify_insufficient_storage_msg>},
        {{46}, is<notify_inaccessible_location_msg>},
        {{51}, is<pong_msg>},
        {{52}, is<get_pryl_info_msg>},
        {{58, 60}, is<OzuStartServiceMsg>},
        {{65}, is<tempFileResponseMsg>},
    };
    for (const auto& row : rows)
        for (const int typeId : row.typeIds) {
            const auto message = dispatch(request(typeId, R"({"serviceHandle":1})"));
            EXPECT_TRUE(row.check(message)) << typeId;
            ASSERT_TRUE(message);
            EXPECT_EQ(message->getTypeId(), typeId);
            EXPECT_EQ(message->getAppInstanceId(), "app1");
        }
}

TEST_F(dispatch_test, gives_no_object_for_what_no_class_serves)
{
    ozu::test::capturing_log log(ozu::log_tag::ozi_mgr);
    const std::string unsupported[] = {
        request(0, ""),
        request(-1, ""),
        request(14, ""),
        request(50, ""),
        request(62, ""),
        request(78, ""),
        request(2147483647, ""),
        R"({"message":{"header":{"typeId":"3"}}})",
        R"({"message":{"header":{"typeId":{"a":1}}}})",
        R"({"message":{"header":{"typeId":5000000000}}})",
        R"({"message":{"header":[1]}})",
        R"({"message":"text"})",
        "42",
        R"("text")",
        "[]",
        "{}",
    };
    for (const std::string& text : unsupported) {
        csw::base::shared_ptr<base_message> message;
        EXPECT_FALSE(handler.handle_message(parsed(text), message)) << text;
        EXPECT_FALSE(message) << text;
    }
    EXPECT_TRUE(log.contains("[ERROR] Message id 14 not supported"));
    EXPECT_TRUE(log.contains("[ERROR] Message id -1 not supported"));

    // A typeId of a megabyte of text is quoted up to a bound.
    log.clear();
    csw::base::shared_ptr<base_message> message;
    EXPECT_FALSE(handler.handle_message(
        parsed(R"({"message":{"header":{"typeId":")" + std::string(1 << 20, 'x') + R"("}}})"), message));
    for (const std::string& line : log.lines())
        EXPECT_LT(line.size(), 400U);
    EXPECT_EQ(log.count("(1048323 more bytes) not supported"), 1U);
}

TEST_F(dispatch_test, traces_each_message_by_its_typeid_or_its_type)
{
    ozu::test::capturing_log log(ozu::log_tag::ozi_mgr);
    dispatch(request(58, "", R"(,"type":"startGroupCall")"));
    dispatch(request(39, R"({"uri":"f"})"));
    EXPECT_TRUE(log.contains("[DEBUG] Parsing is successfull 58"));
    EXPECT_TRUE(log.contains("[DEBUG] Start OZU_START_SERVICE/UPDATE message received : startGroupCall"));
    const auto lines = log.messages();
    const auto at = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    EXPECT_LT(at("[DEBUG] File unavailable message received"), at("[DEBUG] unpack the json message"));
    EXPECT_LT(at("[DEBUG] unpack the json message"), at("[DEBUG] File unavailable message received 39"));
    EXPECT_LT(at("[DEBUG] File unavailable message received 39"), static_cast<std::ptrdiff_t>(lines.size()));
}

// An app chooses how long its texts are; a log line quotes only the start of each, also where the typeId is no number.
TEST_F(dispatch_test, quotes_only_an_excerpt_of_long_texts_in_its_lines)
{
    ozu::test::capturing_log log({ozu::log_tag::ozi_mgr, ozu::log_tag::ozi_pm});
    const std::string long_text(100000, 'x');
    dispatch(R"({"message":{"header":{"typeId":")" + long_text + R"("}}})");
    dispatch(R"({"message":{"header":{"typeId":[")" + long_text + R"("]}}})");
    std::string body = R"({"serviceClassList":[{"serviceClass":")" + long_text + R"("}],"freeList":[{"fileUri":")" +
                       long_text + R"(","fileDescriptor":1}],"serviceHandle":1,"periodicity":5)";
    for (const char* key :
         {"uri", "mountPoint", "tempFileRootDirectory", "wakeupNotificationDestinationId", "opaqueData", "sourceUri",
          "fileUri", "timestamp", "enable", "mode", "msg", "errorMsg", "warningMsg"})
        body += std::string(R"(,")") + key + R"(":")" + long_text + '"';
    body += "}";
    for (int typeId = 1; typeId <= 77; ++typeId) {
        if (!msg_handler::create(typeId))
            continue;
        const auto message =
            dispatch(request(typeId, body, R"(,"serviceType":3,"type":")" + long_text + '"', long_text, long_text));
        if (message && unpacked)
            message->process(gateway);
        if (message)
            for (const int code : {30, 27, 1000, 1001})
                message->pack_response(code);
    }
    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines)
        EXPECT_LT(line.size(), 2000U) << line.substr(0, 120);
}

// A text of an app's that holds a line break or a control byte is quoted on the line that quotes it.
TEST_F(dispatch_test, quotes_an_apps_line_breaks_escaped)
{
    ozu::test::capturing_log log({ozu::log_tag::ozi_mgr, ozu::log_tag::ozi_pm});
    dispatch("{\"message\":{\"header\":{\"typeId\":\"1\\n[ERROR] forged\\u0007\"}}}");
    ASSERT_FALSE(log.lines().empty());
    std::size_t quoting = 0;
    for (const std::string& line : log.lines()) {
        if (line.find("forged") == std::string::npos)
            continue;
        ++quoting;
        EXPECT_EQ(line.find_first_of("\n\a"), std::string::npos) << line;
        EXPECT_EQ(line.rfind("[ERROR] forged", 0), std::string::npos) << line;
    }
    EXPECT_GT(quoting, 0U);
}

// Whatever shape a member takes, each class reads or refuses it, and writes replies that parse.
TEST_F(dispatch_test, survives_every_kind_of_member_in_every_class)
{
    const std::string values[] = {
        "null",
        "true",
        "-1",
        "4294967296",
        "1e300",
        "-1e300",
        "3.7",
        R"("x")",
        R"("12")",
        "[]",
        "[1,[2]]",
        "{}",
        R"({"a":{"b":1}})",
        R"([{"saiNumber":"x","freqNumber":{},"serviceClass":[],"fileUri":1,"fileDescriptor":"y"}])"};
    const char* keys[] = {"serviceHandle",
                          "uri",
                          "tmgi",
                          "saiList",
                          "freqList",
                          "serviceClassList",
                          "optIn",
                          "periodicity",
                          "timeToLive",
                          "mountPoint",
                          "reportDownloadProgress",
                          "subscriptionId",
                          "freeList",
                          "usedList",
                          "cacheControl",
                          "fileSize",
                          "signalLevel",
                          "excessSNR",
                          "reasonID",
                          "totalStorageNeeded",
                          "timestamp",
                          "errorId",
                          "state",
                          "msg"};
    std::mt19937 random(7);
    for (int typeId = 1; typeId <= 77; ++typeId) {
        if (!msg_handler::create(typeId))
            continue;
        for (int round = 0; round < 40; ++round) {
            std::string body = "{";
            for (const char* key : keys) {
                if (random() % 3 == 0)
                    continue;
                body +=
                    std::string(body.size() > 1 ? "," : "") + '"' + key + "\":" + values[random() % std::size(values)];
            }
            body += "}";
            const std::string header = R"(,"serviceType":)" + values[random() % std::size(values)] + R"(,"type":)" +
                                       values[random() % std::size(values)];
            std::string text = request(typeId, body, header);
            if (round % 4 == 0) // the envelope's own texts of the wrong kind too
                text = R"({"message":{"appInstanceId":)" + values[random() % std::size(values)] +
                       R"(,"header":{"typeId":)" + std::to_string(typeId) + R"(,"version":)" +
                       values[random() % std::size(values)] + header + R"(},"body":)" + body + "}}";
            const auto message = dispatch(text);
            ASSERT_TRUE(message) << typeId;
            if (unpacked)
                message->process(gateway);
            for (const int code : {30, 27, 1000, 1001}) {
                const auto reply = message->pack_response(code);
                if (reply)
                    parsed(*reply);
            }
        }
    }
}

} // namespace
} // namespace adp::test
