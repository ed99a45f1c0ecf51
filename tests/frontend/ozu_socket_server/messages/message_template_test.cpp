#include "frontend/ozu_socket_server/messages/message_template.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <cstdint>
#include <string>

namespace adp {
namespace {

TEST(message_template, fills_each_placeholder_by_its_value)
{
    EXPECT_EQ(
        fill_template(R"({"a":"%s","b":%d,"c":%u,"d":%lld,"e":%llu,"f":%f,"g":"%%"})",
                      {"x", -1, 4294967295u, std::int64_t{-5000000000}, std::uint64_t{18446744073709551615u}, 0.5f}),
        R"({"a":"x","b":-1,"c":4294967295,"d":-5000000000,"e":18446744073709551615,"f":0.500000,"g":"%"})");
    EXPECT_EQ(fill_template("%d and %s", {7}), "7 and ");
    EXPECT_EQ(fill_template("%-5d|%.2f|%08llu", {1, 2.5, std::uint64_t{3}}), "1|2.500000|3");
    EXPECT_EQ(fill_template("100%! %", {}), "100%! %");
}

TEST(message_template, keeps_any_text_one_json_string)
{
    std::string nasty = "q\"b\\l\nt\tc\x01 ";
    nasty += '\0';
    nasty += "\xc3\xa9 %s";
    const std::string filled = fill_template(R"({"t":"%s","n":%d})", {nasty, 3});
    Json::Value value;
    ASSERT_TRUE(Json::Reader().parse(filled, value)) << filled;
    EXPECT_EQ(value["t"].asString(), nasty);
    EXPECT_EQ(value["n"].asInt(), 3);
    EXPECT_EQ(value.size(), 2u);
}

TEST(message_template, writes_long_texts_whole)
{
    const std::string uri(3000, 'u');
    EXPECT_EQ(fill_template(R"("%s")", {uri}).size(), 3002u);
}

} // namespace
} // namespace adp
