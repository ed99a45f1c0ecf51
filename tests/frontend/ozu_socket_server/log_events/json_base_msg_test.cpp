#include "foundation/common/utils/json_constants.h"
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
        : JsonBaseMsg({std::move(app), notification_version}, typeId, ozu::message_type_name::file_available),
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
    body[ozu::json_key::file_uri] = nasty;
    const test_msg msg(nasty, 22, body);
    EXPECT_EQ(msg.getAppInstanceId(), nasty);

    Json::Value parsed;
    std::istringstream in(text_of(msg));
    std::string errors;
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &parsed, &errors)) << errors;
    const Json::Value& message = parsed[ozu::json_key::message];
    EXPECT_EQ(parsed.getMemberNames().size(), 1u);
    EXPECT_EQ(message[ozu::json_key::app_instance_id].asString(), nasty);
    EXPECT_EQ(message[ozu::json_key::body][ozu::json_key::file_uri].asString(), nasty);
    EXPECT_EQ(message[ozu::json_key::header][ozu::json_key::version].asString(), "string");
}

} // namespace
} // namespace adp
