#include "frontend/ozu_socket_server/log_events/json_base_msg.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <sstream>

namespace adp {
namespace {

/// A message whose body is whatever the test sets.
class test_msg : public JsonBaseMsg
{
public:
    test_msg(std::string app, std::uint32_t typeId, Json::Value body = Json::Value())
        : JsonBaseMsg({std::move(app), json_names::notification_version}, typeId, json_names::fileAvailable),
          _body(std::move(body))
    {}

protected:
    void toJsonBody(Json::Value& body) const override
    {
        if (!_body.isNull())
            body = _body;
    }

private:
    Json::Value _body;
};

std::string text_of(const JsonBaseMsg& msg)
{
    std::ostringstream out;
    msg.toJsonString(out);
    return out.str();
}

TEST(JsonBaseMsg, WritesTheEnvelopeInKeyOrderTabIndentedWithANullBody)
{
    EXPECT_EQ(text_of(test_msg("app", 22)), "\n{\n"
                                            "\t\"message\" : \n"
                                            "\t{\n"
                                            "\t\t\"appInstanceId\" : \"app\",\n"
                                            "\t\t\"body\" : null,\n"
                                            "\t\t\"header\" : \n"
                                            "\t\t{\n"
                                            "\t\t\t\"type\" : \"fileAvailable\",\n"
                                            "\t\t\t\"typeId\" : 22,\n"
                                            "\t\t\t\"version\" : \"string\"\n"
                                            "\t\t}\n"
                                            "\t}\n"
                                            "}\n");
}

TEST(JsonBaseMsg, SortsTheBodyAndWritesTheTypeIdSigned)
{
    Json::Value body;
    body["uri"] = "u";
    body["count"] = 2;
    body["empty"] = Json::Value(Json::objectValue);
    const std::string text = text_of(test_msg("", 0x80000000u, body));
    EXPECT_NE(text.find("\t\t\"appInstanceId\" : \"\",\n"
                        "\t\t\"body\" : \n"
                        "\t\t{\n"
                        "\t\t\t\"count\" : 2,\n"
                        "\t\t\t\"empty\" : {},\n"
                        "\t\t\t\"uri\" : \"u\"\n"
                        "\t\t},\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"typeId\" : -2147483648,"), std::string::npos) << text;
}

TEST(JsonBaseMsg, TextsWithQuotesBackslashesAndLineEndsParseBackUnchanged)
{
    const std::string nasty = "a\"b\\c\nd\t\x01}";
    Json::Value body;
    body[json_names::fileUri] = nasty;
    const test_msg msg(nasty, 22, body);
    EXPECT_EQ(msg.getAppInstanceId(), nasty);

    Json::Value parsed;
    std::istringstream in(text_of(msg));
    std::string errors;
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &parsed, &errors)) << errors;
    const Json::Value& message = parsed[json_names::message];
    EXPECT_EQ(parsed.getMemberNames().size(), 1u);
    EXPECT_EQ(message[json_names::appInstanceId].asString(), nasty);
    EXPECT_EQ(message[json_names::body][json_names::fileUri].asString(), nasty);
    EXPECT_EQ(message[json_names::header][json_names::version].asString(), "string");
}

} // namespace
} // namespace adp
