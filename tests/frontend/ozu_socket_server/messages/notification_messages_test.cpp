/*
 * Puts messages that the server writes of its own accord through reading, processing and packing,
 * and compares the JSON that comes out. Most tests build an envelope as text, hand it to the
 * fixture's dispatch, which returns the message and leaves the outcome of reading in unpacked, and
 * then pack it with a code: 30 for success, 1000 for a parse error. Ping, information and the
 * service area update are also constructed directly, since the server starts those without a
 * request. The gateway records its calls, so an empty list shows that nothing was carried out. As
 * unpacked describes the latest dispatch, it is checked before the next one.
 */
#include "frontend/ozu_socket_server/messages/keep_alive_msg.h"
#include "frontend/ozu_socket_server/messages/pryl_info_msg.h"
#include "frontend/ozu_socket_server/messages/sai_notification_msg.h"
#include "tests/frontend/ozu_socket_server/messages/message_fixture.h"
#include "tests/support/foundation/capturing_log.h"

namespace adp::test {
namespace {

using notification_test = message_test;

/// An envelope as the server writes it for an event: version "string".
std::string notice(int typeId, const std::string& body, const std::string& app = "app1")
{
    // The empty third argument means no extra header members. An empty body text stands for a
    // missing body, which the tests of unreadable notices rely on.
    return request(typeId, body, "", app, "string");
}

// Packing with 30 writes the notice itself: the header keeps the typeId that was read, such as 19,
// and gains the matching type name, such as serviceStarted.
TEST_F(notification_test, write_the_notice_of_their_typeid_and_carry_nothing_out)
{
    // Several rows differ between input and output. 23 loses its body, 25 and 26 replace the
    // gateway's errorMsg with a constant text, and 28 drops errorId and errorMsg. 45 turns the
    // numbers 1 and 3000000000 into strings, and 36 writes 2.5 with six decimals. 22 writes mode
    // "m" as "string", adds an empty downloadHttpUrl and turns true and false into 1 and 0.
    struct
    {
        std::string text;
        // The complete reply, spacing included: the uneven blanks after commas and before braces
        // are part of what is compared.
        std::string expected;
    } cases[] = {
        {notice(19, R"({"serviceHandle":3})"),
         R"({"message":{"appInstanceId":"app1", "header":{"version":"string","typeId":19,"type":"serviceStarted"},"body":{"serviceHandle":3}}})"},
        {notice(20, R"({"serviceHandle":3})"),
         R"({"message":{"appInstanceId":"app1", "header":{"version":"string","typeId":20,"type":"serviceStopped"},"body":{"serviceHandle":3}}})"},
        {notice(21, R"({"serviceHandle":3})"),
         R"({"message":{"appInstanceId":"app1", "header":{"version":"string","typeId":21,"type":"mpdUpdated"},"body":{"serviceHandle":3}}})"},
        {notice(23, R"({"serviceHandle":3})"),
         R"({"message":{"appInstanceId":"app1", "header":{"version":"string","typeId":23,"type":"serviceUpdatesAvailable"}}})"},
        {notice(49, ""),
         R"({"message":{"appInstanceId":"app1", "header":{"version":"string","typeId":49,"type":"fileDownloadStateUpdatesAvailable"}}})"},
        {notice(24, R"({"state":5,"msg":"m"})"),
         R"({"message":{"appInstanceId":"app1", "header":{"version":"string","typeId":24,"type":"broadcastCoverage"},"body":{"state":5,"msg":"m"}}})"},
        {notice(25, R"({"serviceHandle":3,"errorId":4,"errorMsg":"gateway's"})"),
         R"({"message":{"appInstanceId":"app1", "header":{"version":"string","typeId":25,"type":"serviceStalled"},"body":{"serviceHandle":3,"errorId":4,"errorMsg":"service stalled"}}})"},
        {notice(26, R"({"serviceHandle":3,"errorId":4,"errorMsg":"gateway's"})"),
         R"({"message":{"appInstanceId":"app1", "header":{"version":"string","typeId":26,"type":"serviceError"},"body":{"serviceHandle":3,"errorId":4,"errorMsg":"service error"}}})"},
        {notice(28, R"({"serviceHandle":3,"errorId":1,"errorMsg":"string"})"),
         R"({"message":{"appInstanceId":"app1", "header":{"version":"string","typeId":28,"type":"serviceInitiated"},"body":{"serviceHandle":3}}})"},
        {notice(36, R"({"serviceHandle":0,"signalLevel":3,"excessSNR":2.5})"),
         R"({"message":{"appInstanceId":"app1", "header":{"version":"string","typeId":36,"type":"signalLevelNotification" },"body":{"serviceHandle":0,"signalLevel":3,"excessSNR":2.500000}}})"},
        {notice(39, R"({"serviceHandle":7,"uri":"f1.bin"})"),
         R"({"message":{"appInstanceId":"app1", "header":{"version":"string","typeId":39,"type":"fileDownloadFailure" },"body":{"serviceHandle":7,"uri":"f1.bin"}}})"},
        {notice(45, R"({"serviceHandle":7,"uri":"f","reasonID":1,"mountPoint":"/m","totalStorageNeeded":3000000000})"),
         R"({"message":{"appInstanceId":"app1", "header":{"version":"string","typeId":45,"type":"insufficientStorage" },"body":{"serviceHandle":7,"uri":"f","reasonID":"1", "mountPoint":"/m", "totalStorageNeeded":"3000000000"}}})"},
        {notice(46, R"({"warningMsg":"w","mountPoint":"/m"})"),
         R"({"message":{"appInstanceId":"app1", "header":{"version":"string","typeId":46,"type":"inaccessibleLocation" },"body":{"warningMsg":"w","mountPoint":"/m"}}})"},
        {request(22, R"({"serviceHandle":7,"uri":"file1.bin","downloadLocation":"/data/app1/file1.bin","mode":"m",)"
                     R"("contentType":"application/octet-stream","fileSize":1024,"fileDeleteTime":3600,)"
                     R"("cacheControl":{"expires":60,"maxStale":true,"noCache":false},"md5":"abc"})"),
         R"({"message":{"appInstanceId":"app1", "header":{"version":"1.0","typeId":22,"type":"fileAvailable" },"body":{"serviceHandle":7,"uri":"file1.bin","downloadLocation":"/data/app1/file1.bin","downloadHttpUrl":"","mode":"string", "contentType":"application/octet-stream", "fileSize":1024,"fileDeleteTime":3600,"cacheControl": {"expires":60, "maxStale":1, "noCache":0},"md5":"abc"}}})"},
    };
    for (const auto& c : cases) {
        const auto message = dispatch(c.text);
        // Both halves are needed, because dispatch also returns a message when its content could
        // not be read.
        ASSERT_TRUE(message && unpacked) << c.text;
        // False here means that there is no operation to carry out, not that the message is
        // unusable: packing it afterwards still works.
        EXPECT_FALSE(message->process(gateway)) << c.text;
        const auto text = message->pack_response(30);
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, c.expected);
        // Matching the expected text does not prove that the text is valid JSON, so it goes
        // through the parser as well.
        parsed(*text);
    }
    // Checked once after the loop, as the recorded calls accumulate over all rows.
    EXPECT_TRUE(gateway.calls.empty());
}

TEST_F(notification_test, write_whole_values_and_read_the_reason_by_its_name)
{
    // The older name of the reason still reads; whole sizes and large expiries come out unchanged.
    const auto storage = dispatch(notice(45, R"({"warningId":3,"totalStorageNeeded":4096})"));
    // Reading succeeds although the handle, uri and mountPoint are absent, so a notice of this
    // kind needs a body but not each of its members.
    ASSERT_TRUE(storage && unpacked);
    const Json::Value body = parsed(*storage->pack_response(30))["message"]["body"];
    // The number given as warningId, 3, comes out as the text "3" under reasonID, and the older
    // name is not repeated in the reply.
    EXPECT_EQ(body["reasonID"], "3");
    EXPECT_EQ(body["totalStorageNeeded"], "4096");
    EXPECT_FALSE(body.isMember("warningId"));

    // The values sit where narrower or differently signed integers would break: 5000000000 does
    // not fit in 32 bits, 4294967295 is the largest unsigned 32-bit value, and -1 must stay
    // negative.
    const auto file =
        dispatch(request(22, R"({"fileSize":5000000000,"fileDeleteTime":-1,"cacheControl":{"expires":4294967295}})"));
    ASSERT_TRUE(file && unpacked);
    const Json::Value fields = parsed(*file->pack_response(30))["message"]["body"];
    EXPECT_EQ(fields["fileSize"].asInt64(), 5000000000);
    EXPECT_EQ(fields["fileDeleteTime"].asInt(), -1);
    EXPECT_EQ(fields["cacheControl"]["expires"].asUInt(), 4294967295u);
    // The request leaves noCache out, and the reply still writes it, as 0.
    EXPECT_EQ(fields["cacheControl"]["noCache"].asInt(), 0);
}

// A missing body stops reading but not replying: the message object survives so that the parse
// error can be sent to the app that the envelope names.
TEST_F(notification_test, missing_bodies_are_unreadable_and_answered_with_the_parse_error)
{
    for (const int typeId : {19, 20, 21, 24, 25, 26, 28, 36, 39, 45, 46, 22}) {
        // A new capture for each typeId keeps a line logged by an earlier one from satisfying the
        // check below.
        const ozu::test::capturing_log log(ozu::log_tag::ozi_pm);
        const auto message = dispatch(notice(typeId, ""));
        ASSERT_TRUE(message) << typeId;
        EXPECT_FALSE(unpacked) << typeId;
        // The service notices say which handle they read, none here, also when the body is missing.
        if (typeId <= 28) {
            // The limit of 28 also takes in 22, which stands last in the list, and 24, whose body
            // has no handle in the other tests.
            EXPECT_TRUE(log.contains("Unpack the message service_id")) << typeId;
        }
        const Json::Value reply = answer(*message, 1000);
        // With 1000 the header carries the error code in place of the notice's own typeId. The app
        // id is still there because the envelope was read before the body was found missing.
        EXPECT_EQ(reply["message"]["header"]["typeId"].asInt(), 1000) << typeId;
        EXPECT_EQ(reply["message"]["appInstanceId"], "app1") << typeId;
    }
    // No body is needed where the notice has none.
    for (const int typeId : {23, 49}) {
        dispatch(notice(typeId, ""));
        // The result of dispatch is ignored, as unpacked alone tells whether the notice was
        // accepted.
        EXPECT_TRUE(unpacked) << typeId;
    }
}

// Text that needs escaping must be escaped again when it is written. Otherwise a quote inside it
// would end the JSON string early and change the structure of the reply.
TEST_F(notification_test, texts_from_the_broadcast_stay_one_json_string)
{
    // The escapes as they stand in the JSON source: a quote, a backslash, a newline and the
    // control character 1. The raw literal keeps C++ from resolving them first.
    const std::string nasty = R"(q\"b\\l\n\u0001)";
    // The same text after a JSON parser has resolved the escapes, which is what both the app id
    // and the body member must equal.
    const std::string as_read = "q\"b\\l\n\x01";
    struct
    {
        std::string text;
        // The body member compared for this row. The app id carries the same difficult text in
        // each row and is checked separately.
        const char* member;
    } cases[] = {
        {notice(24, R"({"state":1,"msg":")" + nasty + R"("})", nasty), "msg"},
        {notice(39, R"({"uri":")" + nasty + R"("})", nasty), "uri"},
        {notice(45, R"({"uri":")" + nasty + R"(","mountPoint":")" + nasty + R"("})", nasty), "mountPoint"},
        {notice(46, R"({"warningMsg":")" + nasty + R"("})", nasty), "warningMsg"},
        {request(22, R"({"uri":")" + std::string(3000, 'u') + nasty + R"(","md5":")" + nasty + R"("})", "", nasty),
         "md5"},
    };
    for (const auto& c : cases) {
        const auto message = dispatch(c.text);
        ASSERT_TRUE(message && unpacked) << c.text;
        const Json::Value reply = answer(*message, 30);
        EXPECT_EQ(reply["message"]["appInstanceId"], as_read);
        EXPECT_EQ(reply["message"]["body"][c.member], as_read) << c.text;
    }
    // The table compares one member per row, so the long uri of the last row is checked here: 3000
    // letters must arrive uncut, with the escaped characters still behind them. The index 4
    // depends on the order of the rows.
    const auto file = dispatch(cases[4].text);
    EXPECT_EQ(answer(*file, 30)["message"]["body"]["uri"], std::string(3000, 'u') + as_read);
}

TEST_F(notification_test, ping_announces_the_keep_alive_in_milliseconds_as_text)
{
    // Seconds and nanoseconds: 1700000123 s gives 1700000123000 ms, and 456789000 ns adds 456 ms,
    // which makes the expected 1700000123456. The remaining 789000 ns are dropped, not rounded up.
    clock.set_system_time({1'700'000'123, 456'789'000});
    ping_msg ping("10.0.0.1:app");
    const Json::Value message = answer(ping, 30)["message"];
    EXPECT_EQ(message["header"]["typeId"].asInt(), 50);
    EXPECT_EQ(message["header"]["version"], "string");
    EXPECT_EQ(message["body"]["timestamp"], "1700000123456");
    EXPECT_EQ(message["body"]["pingPeriodicity"].asInt(), 10);
    EXPECT_EQ(message["body"]["timeoutDuration"].asInt(), 20);
    // Packing the ping once has left exactly one such binary record. The count is taken before the
    // calls below pack the same ping again.
    EXPECT_EQ(binary.payloads(6, 7).size(), 1u);
    // The address is the part of the app id before the colon; an id without that part yields
    // 0.0.0.0.
    EXPECT_EQ(address_in_app_id("10.0.0.1:app").to_string(), "10.0.0.1");
    EXPECT_EQ(address_in_app_id("app").to_string(), "0.0.0.0");

    // Other codes turn the ping into a reply of that code, whereas 30 produces the ping itself
    // with typeId 50.
    for (const int code : {27, 1000, 1001})
        EXPECT_EQ(answer(ping, code)["message"]["header"]["typeId"].asInt(), code);
    // A ping accepts an envelope of its own typeId, 50, and refuses 51. Accepting one replaces the
    // app id given to the constructor.
    EXPECT_FALSE(ping.unpack(parsed(notice(51, "{}"))));
    ASSERT_TRUE(ping.unpack(parsed(notice(50, "{}", "other"))));
    EXPECT_EQ(ping.getAppInstanceId(), "other");

    const auto pong = dispatch(request(51, R"({"timestamp":"123"})"));
    ASSERT_TRUE(pong && unpacked);
    // The cast relies on typeId 51 creating a pong_msg. The timestamp stays text, as it was sent.
    EXPECT_EQ(static_cast<pong_msg&>(*pong).getTimestamp(), "123");
    // The request names no handle, so the reply writes 0.
    EXPECT_EQ(answer(*pong, 30)["message"]["body"]["serviceHandle"].asInt(), 0);
    EXPECT_EQ(binary.payloads(6, 8).size(), 1u);
}

// One version text fills both version and networkIdentifier in the body, while the version in the
// header is that of the envelope.
TEST_F(notification_test, information_carries_the_middleware_version_twice)
{
    pryl_info_msg information("app1");
    const Json::Value message = answer(information, 30)["message"];
    EXPECT_EQ(message["header"]["typeId"].asInt(), 53);
    EXPECT_EQ(message["header"]["version"], "string");
    EXPECT_EQ(message["body"]["version"], "20.08.02");
    EXPECT_EQ(message["body"]["networkIdentifier"], "20.08.02");

    const auto asked = dispatch(request(52, ""));
    ASSERT_TRUE(asked && unpacked);
    // A request's own version, 1.0, is echoed; the message built by the server above has "string"
    // instead.
    EXPECT_EQ(answer(*asked, 30)["message"]["header"]["version"], "1.0");
    // Without a header there is no typeId to choose a message by, so reading fails.
    dispatch(R"({"message":{"appInstanceId":"a"}})");
    EXPECT_FALSE(unpacked);
}

TEST_F(notification_test, sai_update_names_every_group_release_9)
{
    SaiNotificationMsg update;
    // The groups are set before unpack and must still be there when packing, so unpack may not
    // clear them.
    update._currentSAIGroup = {101, 102};
    update._allSAIGroups = {{101, 102}, {201}};
    ASSERT_TRUE(update.unpack(parsed(notice(62, "{}"))));
    // The header version is "123" even though the notice came with "string". Each inner list of
    // _allSAIGroups becomes one entry of groupList, under the same group name as the current
    // group.
    EXPECT_EQ(
        *update.pack_response(62),
        R"({"message":{"appInstanceId":"app1","header":{"version":"123","typeId":62,"type":"saiListUpdate"},"body":{"groupInfo":{"currentGroup": {"groupName" : "RELEASE_9","serviceAreaIdList" : [101,102]},"groupList": [{"groupName" : "RELEASE_9","serviceAreaIdList" : [101,102]},{"groupName" : "RELEASE_9","serviceAreaIdList" : [201]}]}}}})");

    SaiNotificationMsg empty;
    // Typeid 61 is refused, yet the message can still be packed. An empty current group has to
    // appear as an empty array, not as null.
    EXPECT_FALSE(empty.unpack(parsed(notice(61, "{}"))));
    const Json::Value info = parsed(*empty.pack_response(30))["message"]["body"]["groupInfo"];
    EXPECT_TRUE(info["currentGroup"]["serviceAreaIdList"].isArray());
    EXPECT_EQ(info["groupList"].size(), 0u);

    SaiNotificationMsg many;
    // A 3000-letter app id together with 500 areas makes a long reply, which must still parse and
    // hold all its entries.
    ASSERT_TRUE(many.unpack(parsed(notice(62, "{}", std::string(3000, 'a')))));
    many._currentSAIGroup.assign(500, 0xFFFFFFFF);
    const Json::Value big = parsed(*many.pack_response(62));
    EXPECT_EQ(big["message"]["body"]["groupInfo"]["currentGroup"]["serviceAreaIdList"].size(), 500u);
    // The areas are written as signed 32-bit numbers, so 0xFFFFFFFF appears as -1.
    EXPECT_EQ(big["message"]["body"]["groupInfo"]["currentGroup"]["serviceAreaIdList"][0].asInt(), -1);
}

// These typeIds describe events, so a client that sends one as a request, with version 1.0, must
// not cause any gateway operation.
TEST_F(notification_test, a_notice_sent_by_a_client_is_not_carried_out)
{
    for (const int typeId : {19, 22, 24, 36, 39, 45, 46}) {
        // Whether the short body could be read is left open here; process has to refuse in either
        // case.
        const auto message = dispatch(request(typeId, R"({"serviceHandle":1})"));
        ASSERT_TRUE(message);
        EXPECT_FALSE(message->process(gateway)) << typeId;
    }
    EXPECT_TRUE(gateway.calls.empty());
}

} // namespace
} // namespace adp::test
