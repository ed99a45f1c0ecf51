#include "frontend/ozu_socket_server/messages/json_parse_mgr.h"
#include "tests/support/foundation/capturing_log.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <string>

namespace adp {
namespace {

csw::base::shared_ptr<std::string> text(std::string value)
{
    return csw::base::make_shared<std::string>(std::move(value));
}

TEST(json_parse_mgr, accepts_what_the_protocol_has_always_accepted)
{
    const json_parse_mgr parser;
    struct
    {
        std::string text;
        const char* member; // read back from the result; null for a bare root
    } cases[] = {
        {R"({"a":1})", "a"},
        {R"({"a":1} {"b":2} trailing words)", "a"},
        {"/* before */ {\"a\": // inside\n 1}", "a"},
        {std::string("{\"a\":1}\0{garbage", 15), "a"},
        {"42", nullptr},
        {R"("bare text")", nullptr},
    };
    for (const auto& c : cases) {
        Json::Value value;
        ASSERT_TRUE(parser.parse(text(c.text), value)) << c.text;
        if (c.member)
            EXPECT_EQ(value[c.member].asInt(), 1) << c.text;
        else
            EXPECT_FALSE(value.isObject());
    }
}

TEST(json_parse_mgr, refuses_malformed_and_deep_text_without_throwing)
{
    ozu::test::capturing_log log(ozu::log_tag::ozi_pm);
    const json_parse_mgr parser;
    const std::string deep_arrays = std::string(5000, '[') + std::string(5000, ']');
    const std::string deep_objects = [] {
        std::string out;
        for (int i = 0; i < 100000; ++i)
            out += "{\"a\":";
        return out + "1" + std::string(100000, '}');
    }();
    // A quote inside a comment hides the brackets after it from a scan that skips strings.
    const std::string deep_behind_a_comment = "/* \" */" + deep_arrays;
    for (const std::string& bad : {std::string(R"({"a":)"), std::string("}"), std::string(""), deep_arrays,
                                   deep_objects, deep_behind_a_comment, std::string(R"({"a":"unterminated)")}) {
        Json::Value value;
        EXPECT_FALSE(parser.parse(text(bad), value)) << bad.substr(0, 40);
    }
    EXPECT_TRUE(log.contains("[ERROR] Failed to parse JSON"));
    Json::Value value;
    EXPECT_FALSE(parser.parse(nullptr, value));

    // As deep as the protocol allows still parses, and brackets inside strings do not count.
    const std::string allowed =
        std::string(json_parse_mgr::max_depth, '[') + std::string(json_parse_mgr::max_depth, ']');
    EXPECT_TRUE(parser.parse(text(allowed), value));
    EXPECT_TRUE(parser.parse(text("{\"a\":\"" + std::string(5000, '[') + "\"}"), value));
}

TEST(json_parse_mgr, refuses_text_of_more_values_or_longer_numbers_than_its_bounds_before_reading_it)
{
    ozu::test::capturing_log log(ozu::log_tag::ozi_pm);
    const json_parse_mgr parser;
    const auto list_of = [](std::size_t entries, const std::string& entry) {
        std::string out = "[" + entry;
        for (std::size_t more = 1; more < entries; ++more)
            out += "," + entry;
        return out + "]";
    };
    const std::size_t most = json_parse_mgr::max_values;
    const std::string digits(json_parse_mgr::max_number_length, '9');
    struct
    {
        std::string text;
        bool read;
        const char* logged; // on a refusal
    } cases[] = {
        {list_of(most - 1, "1"), true, nullptr}, // the list itself is a value
        {list_of(most, "1"), false, "Failed to parse JSON: more than 16384 values"},
        {list_of(most / 2 - 1, R"({"a":1})"), true, nullptr},
        {list_of(most / 2, R"({"a":1})"), false, "Failed to parse JSON: more than 16384 values"},
        {list_of(most - 1, R"("a,{[")"), true, nullptr}, // what strings hold does not count
        {"[" + digits + "]", true, nullptr},
        {"[-" + digits + "]", false, "Failed to parse JSON: a number longer than 64 characters"},
        {"[1" + digits + "e5]", false, "Failed to parse JSON: a number longer than 64 characters"},
        {"\"" + digits + digits + "\"", true, nullptr},
    };
    for (const auto& c : cases) {
        Json::Value value;
        EXPECT_EQ(parser.parse(text(c.text), value), c.read) << c.text.substr(0, 40);
        EXPECT_EQ(json_parse_mgr::within_bounds(c.text.data(), c.text.size()), c.read) << c.text.substr(0, 40);
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << c.text.substr(0, 40);
        }
    }
}

TEST(json_parse_mgr, writes_the_styled_form_into_a_new_string)
{
    const json_parse_mgr parser;
    Json::Value value;
    value["s"] = "a\"b\\c\nd";
    auto out = text("old");
    const auto held_elsewhere = out;
    ASSERT_TRUE(parser.toJsonString(value, out));
    EXPECT_EQ(*out, "{\n\t\"s\" : \"a\\\"b\\\\c\\nd\"\n}\n");
    EXPECT_EQ(*held_elsewhere, "old");

    for (const Json::Value& empty : {Json::Value(), Json::Value(Json::objectValue)}) {
        ASSERT_TRUE(parser.toJsonString(empty, out));
        EXPECT_FALSE(out->empty());
    }
}

} // namespace
} // namespace adp
