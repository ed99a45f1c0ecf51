#include "frontend/ozu_socket_server/messages/json_read.h"
#include "tests/support/foundation/capturing_log.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <cstdint>
#include <optional>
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

/// Each number as an app may write it, and what each integer field reads of it; nullopt where it is refused.
TEST(field_reader, reads_each_number_at_and_past_the_range_of_its_field_or_refuses_it_with_a_line_that_names_it)
{
    using std::nullopt;
    using i32 = std::optional<std::int32_t>;
    using u32 = std::optional<std::uint32_t>;
    using i64 = std::optional<std::int64_t>;
    using u64 = std::optional<std::uint64_t>;
    const struct
    {
        const char* written;
        i32 as_int;
        u32 as_uint;
        i64 as_int64;
        u64 as_uint64;
    } cases[] = {
        {"0", 0, 0U, 0, 0U},
        {"-1", -1, nullopt, -1, nullopt},
        {"2147483647", 2147483647, 2147483647U, 2147483647, 2147483647U},
        {"2147483648", nullopt, 2147483648U, 2147483648, 2147483648U},
        {"-2147483649", nullopt, nullopt, -2147483649LL, nullopt},
        {"4294967296", nullopt, nullopt, 4294967296LL, 4294967296ULL},
        {"9223372036854775807", nullopt, nullopt, INT64_MAX, 9223372036854775807ULL},
        {"9223372036854775808", nullopt, nullopt, nullopt, 9223372036854775808ULL},
        {"9.223372036854775808e18", nullopt, nullopt, nullopt, 9223372036854775808ULL},
        {"-9223372036854775808", nullopt, nullopt, INT64_MIN, nullopt},
        {"18446744073709551615", nullopt, nullopt, nullopt, UINT64_MAX},
        // Past 64 bits jsoncpp keeps a double, 2^64 here, which it would take as inside the range.
        {"18446744073709551616", nullopt, nullopt, nullopt, nullopt},
        {"1e300", nullopt, nullopt, nullopt, nullopt},
        {"-1e300", nullopt, nullopt, nullopt, nullopt},
    };
    for (const auto& c : cases) {
        const Json::Value body = parsed(std::string(R"({"handle":)") + c.written + "}");
        const ozu::test::capturing_log log(ozu::log_tag::ozi_pm, csw::logging::level::error);
        const auto read = [&](auto field, const auto& expected) {
            const bool ok = field_reader{body}("handle", field).ok();
            EXPECT_EQ(ok, expected.has_value()) << c.written;
            if (ok && expected) {
                EXPECT_EQ(field, *expected) << c.written;
            }
        };
        read(std::int32_t{7}, c.as_int);
        read(std::uint32_t{7}, c.as_uint);
        read(std::int64_t{7}, c.as_int64);
        read(std::uint64_t{7}, c.as_uint64);
        const std::size_t refusals = !c.as_int + !c.as_uint + !c.as_int64 + !c.as_uint64;
        EXPECT_EQ(log.count("The member \"handle\" "), refusals) << c.written;
        EXPECT_EQ(log.count(", so the request is unreadable"), refusals) << c.written;
    }
}

} // namespace
} // namespace adp
