/*
 * Checks the JSON texts written for notifications by parsing them back with JsonCpp and comparing
 * header, body fields and values. One table runs notification_request_text over its type ids; the
 * remaining tests cover wide numbers, long texts and the functions that write other messages.
 * Parsing back is what proves the escaping: a text with a raw quote or control character would
 * fail to parse or return changed.
 */
#include "frontend/ozu_socket_server/server/notification_templates.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>

namespace adp {
namespace {

// A parse failure is recorded together with the text and the parser's errors, but the test goes on
// with whatever value resulted.
Json::Value parsed(const std::string& text)
{
    Json::CharReaderBuilder builder;
    // newCharReader hands ownership to its caller, so the reader is held in a unique_ptr.
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text << "\n" << errors;
    return value;
}

// Holds a quote, a backslash, a newline, a tab and a control character. The space after \x01 is
// needed: without it the f would be read as another hex digit and the escape would become 0x1f.
const std::string awkward = "a\"b\\c\nd\te\x01 f";

TEST(NotificationTemplates, EveryTemplateParsesWithItsHeaderAndKeepsAwkwardTextsWhole)
{
    // The body keys must be listed in alphabetical order, because getMemberNames returns them
    // sorted and the whole list is compared. An additional field in a template therefore fails as
    // surely as a missing one.
    struct row
    {
        std::int32_t typeId;
        const char* type;
        std::vector<const char*> body;
    };
    const row rows[] = {
        {19, "serviceStarted", {"serviceHandle"}},
        {20, "serviceStopped", {"serviceHandle"}},
        {21, "mpdUpdated", {"serviceHandle"}},
        {23, "serviceUpdatesAvailable", {}},
        {24, "broadcastCoverage", {"msg", "state"}},
        {25, "serviceStalled", {"errorId", "errorMsg", "serviceHandle"}},
        {26, "serviceError", {"errorId", "errorMsg", "serviceHandle"}},
        {28, "serviceInitiated", {"errorId", "errorMsg", "serviceHandle"}},
        {36, "signalLevelNotification", {"excessSNR", "serviceHandle", "signalLevel"}},
        {45, "insufficientStorage", {"mountPoint", "reasonID", "serviceHandle", "totalStorageNeeded", "uri"}},
        {46, "inaccessibleLocation", {"mountPoint", "warningMsg"}},
        {49, "fileDownloadStateUpdatesAvailable", {}},
    };
    for (const auto& [typeId, type, body] : rows) {
        // Adds the type id to failures reported from inside parsed as well, which has no knowledge
        // of the row.
        SCOPED_TRACE(typeId);
        notification_params params;
        params.appInstanceId = awkward;
        params.typeId = typeId;
        params.msg = params.errorMsg = params.uri = params.mountPoint = params.warningMsg = awkward;
        params.serviceHandle = -7;
        // Being const, the value answers a lookup of a missing key with null instead of inserting
        // the key, which would otherwise change the member names compared below.
        const auto message = parsed(notification_request_text(params))["message"];
        EXPECT_EQ(message["appInstanceId"].asString(), awkward);
        // The version field holds the literal word "string".
        EXPECT_EQ(message["header"]["version"].asString(), "string");
        EXPECT_EQ(message["header"]["typeId"].asInt(), typeId);
        EXPECT_EQ(message["header"]["type"].asString(), type);
        EXPECT_EQ(message["body"].getMemberNames(), std::vector<std::string>(body.begin(), body.end()));
        for (const char* key : {"msg", "uri", "mountPoint", "warningMsg"}) {
            if (message["body"].isMember(key)) {
                EXPECT_EQ(message["body"][key].asString(), awkward) << key;
            }
        }
    }
}

TEST(NotificationTemplates, NumbersKeepTheirRangeAndTheSignalRatioHasSixDecimals)
{
    notification_params storage;
    storage.typeId = 45;
    storage.reasonID = 3;
    // More than 32 bits can hold: cut to 32 bits it would come back as 705,032,704.
    storage.totalStorageNeeded = 5'000'000'000;
    const auto body = parsed(notification_request_text(storage))["message"]["body"];
    EXPECT_EQ(body["totalStorageNeeded"].asUInt64(), 5'000'000'000u);
    EXPECT_EQ(body["reasonID"].asInt(), 3);

    notification_params signal;
    signal.typeId = 36;
    signal.excessSNR = 1.5F;
    // Looked for in the raw text, since a parsed number no longer shows its trailing zeros. 1.5 is
    // exact in binary, so the six decimals are certain.
    EXPECT_NE(notification_request_text(signal).find("\"excessSNR\":1.500000"), std::string::npos);

    // The first number needs 45 bits. The handle lies above the largest signed 32-bit value,
    // 2,147,483,647, and would turn negative if written as signed.
    const auto tmgi = parsed(update_service_handle_text("a", 0x1234'5678'9ABCULL, 4'000'000'000U))["message"];
    EXPECT_EQ(tmgi["body"]["tmgi"].asUInt64(), 0x1234'5678'9ABCULL);
    EXPECT_EQ(tmgi["body"]["serviceHandle"].asUInt(), 4'000'000'000U);
    EXPECT_EQ(tmgi["header"]["typeId"].asInt(), 63);
}

TEST(NotificationTemplates, LongTextsAreWrittenWhole)
{
    const std::string long_uri(5000, 'u');
    // A text cut short would also lose its closing quote and braces, so the parse would already
    // fail.
    const auto body = parsed(file_failure_request_text(std::string(3000, 'a'), 5, long_uri))["message"]["body"];
    EXPECT_EQ(body["uri"].asString(), long_uri);
    EXPECT_EQ(body["serviceHandle"].asInt(), 5);
}

TEST(NotificationTemplates, TheOtherTextsParse)
{
    const auto unsupported = parsed(unsupported_notification_text(awkward, 4))["message"];
    EXPECT_EQ(unsupported["header"]["typeId"].asInt(), 27);
    EXPECT_EQ(unsupported["body"]["errorMsg"].asString(), "message not supported");

    const auto interface = parsed(interface_indication_text(awkward, awkward, 3))["message"];
    EXPECT_EQ(interface["header"]["type"].asString(), "interfaceIndication");
    EXPECT_EQ(interface["body"]["interfaceName"].asString(), awkward);
    EXPECT_EQ(interface["body"]["interfaceIndex"].asInt(), 3);

    const auto seed = parsed(sai_list_seed_text(awkward))["message"];
    EXPECT_EQ(seed["header"]["typeId"].asInt(), 62);
    EXPECT_TRUE(seed["body"].isObject());
    EXPECT_EQ(seed["appInstanceId"].asString(), awkward);

    notification_params unknown;
    // A type id without a template yields an empty text, which is no JSON and so is compared
    // directly.
    unknown.typeId = 80;
    EXPECT_EQ(notification_request_text(unknown), "");
}

} // namespace
} // namespace adp
