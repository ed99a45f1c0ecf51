#include "frontend/ozu_socket_server/messages/json_read.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <cstdint>
#include <string>
#include <utility>

namespace adp {
namespace {

Json::Value parsed(const std::string& text)
{
    Json::Value value;
    EXPECT_TRUE(Json::Reader().parse(text, value)) << text;
    return value;
}

/// Whether the member reads as a `T`.
template <typename T>
bool reads_as(field_reader& reader, const char* key)
{
    T value{};
    return reader(key, value).ok();
}

TEST(envelope, reads_every_kind_of_root_without_throwing)
{
    for (const char* text :
         {"5", R"("x")", "[1,2]", R"({"message":7})", R"({"message":{"header":"h","body":[1]}})", "null"}) {
        const Json::Value root = parsed(text);
        const envelope received(root);
        EXPECT_TRUE(received.header.isNull()) << text;
        EXPECT_FALSE(received.has_body()) << text;
    }
    const Json::Value root = parsed(R"({"message":{"header":{"typeId":3},"body":{"a":1}}})");
    const envelope received(root);
    EXPECT_EQ(received.header["typeId"].asInt(), 3);
    EXPECT_TRUE(received.has_body());
}

TEST(field_reader, converts_as_jsoncpp_and_fails_where_it_would_throw)
{
    const Json::Value body = parsed(R"({"int":-3, "cut":3.9, "true":true, "text":"12", "big":5000000000,
        "neg":-1, "obj":{}, "num":12, "float":1e300, "tmgi":281474976710655})");

    std::int32_t number = 99;
    std::string text = "kept";
    bool flag = true;
    std::uint64_t wide = 0;
    field_reader read(body);
    read("int", number)("missing", text)("missing", flag)("tmgi", wide);
    EXPECT_TRUE(read.ok());
    EXPECT_EQ(number, -3);
    EXPECT_EQ(text, "");
    EXPECT_FALSE(flag);
    EXPECT_EQ(wide, 281474976710655u);

    field_reader{body}("cut", number);
    EXPECT_EQ(number, 3);
    field_reader{body}("true", number)("true", text);
    EXPECT_EQ(number, 1);
    EXPECT_EQ(text, "true");
    // Any value reads as a boolean: a text, array or object by whether it is empty.
    for (const auto& [key, expected] : {std::pair{"text", true}, {"obj", false}, {"num", true}, {"missing", false}}) {
        flag = !expected;
        EXPECT_TRUE(field_reader{body}(key, flag).ok()) << key;
        EXPECT_EQ(flag, expected) << key;
    }

    struct
    {
        const char* key;
        bool (*read)(field_reader&, const char*);
    } refused[] = {
        {"text", reads_as<std::int32_t>}, {"big", reads_as<std::int32_t>}, {"neg", reads_as<std::uint32_t>},
        {"neg", reads_as<std::uint64_t>}, {"obj", reads_as<std::string>},  {"num", reads_as<std::string>},
        {"cut", reads_as<std::string>},   {"float", reads_as<float>},
    };
    for (const auto& c : refused) {
        field_reader reader(body);
        EXPECT_FALSE(c.read(reader, c.key)) << c.key;
    }

    // A reader of something that is no object sees every member as null.
    const Json::Value bare(5);
    number = 4;
    EXPECT_TRUE(field_reader{bare}("int", number).ok());
    EXPECT_EQ(number, 0);
}

} // namespace
} // namespace adp
