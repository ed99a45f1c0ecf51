/*
 * Builds a message envelope, compares it as exact text and reads it back, then feeds malformed
 * envelopes and single members to the readers to see what they refuse. Input enters as literal
 * JSON through one helper. A refused scalar must leave its target at the default, and some tests
 * also pin the logged lines.
 */
#include "foundation/common/utils/ozu_json_packer_unpacker_utility.h"
#include "tests/support/foundation/capturing_log.h"

#include <gmock/gmock.h>
#include <json/json.h>

#include <sstream>

namespace ozu {
namespace {

using packer = ozu_json_packer_unpacker_utility;
using testing::ElementsAre;

Json::Value parsed(const std::string& text)
{
    Json::Value json;
    std::istringstream(text) >> json;
    return json;
}

std::string compact(const Json::Value& json)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, json);
}

TEST(json_packer, writes_an_envelope_and_reads_it_back)
{
    const float reals[] = {0.5F, 2.25F};
    json_data_value::map body{
        {"int", -5}, {"uint", UINT32_MAX}, {"text", "a\"b"}, {"nested", json_data_value::map{{"on", true}}}};
    body["reals"].set_list(reals, 2);
    body["texts"].set_list(std::list<std::string>{"x", "y"});
    // A negative count, an empty map and the 64-bit setter each come out as null in the text
    // below, while their keys stay in the body.
    body["no list"].set_list(reals, -1);
    body["no map"].set_map({});
    body["wide"].set_int64(1);

    Json::Value json;
    packer::setHeaderInGivenJSONObject(json, "1.0", 7, "ping");
    packer::setAppInstanceIdInGivenJSONObject(json, "app");
    packer::setBodyInGivenJSONObject(json, body);
    // JsonCpp keeps object members sorted by key, so the expected text is alphabetical whatever
    // order the setters ran in.
    EXPECT_EQ(compact(json), R"({"message":{"appInstanceId":"app","body":{"int":-5,"nested":{"on":true},)"
                             R"("no list":null,"no map":null,"reals":[0.5,2.25],"text":"a\"b","texts":["x","y"],)"
                             R"("uint":4294967295,"wide":null},"header":{"type":"ping","typeId":7,"version":"1.0"}}})");

    EXPECT_EQ(packer::getVersionFromGivenJSONObject(json), "1.0");
    EXPECT_EQ(packer::getTypeIdFromGivenJSONObject(json), 7U);
    EXPECT_EQ(packer::getTypeFromGivenJSONObject(json), "ping");
    EXPECT_EQ(packer::getAppInstanceIdFromGivenJSONObject(json), "app");
}

TEST(json_packer, envelope_of_any_other_shape_reads_as_empty)
{
    for (const char* text : {"null", "[1]", "3", R"({"message":"x"})", R"({"message":{"header":[],"appInstanceId":1}})",
                             R"({"message":{"header":{"typeId":-1,"type":{},"version":1}}})"}) {
        const Json::Value json = parsed(text);
        EXPECT_EQ(packer::getTypeIdFromGivenJSONObject(json), 0U) << text;
        // Joined, the three strings are empty only if each one is. A numeric version or
        // appInstanceId must not be turned into "1".
        EXPECT_EQ(packer::getVersionFromGivenJSONObject(json) + packer::getTypeFromGivenJSONObject(json) +
                      packer::getAppInstanceIdFromGivenJSONObject(json),
                  "");
    }
}

// Converts the text as the value of key k. An empty optional means refusal, so EXPECT_FALSE on
// read_as<bool> tests for a refusal, not for a false value.
template <typename T>
std::optional<T> read_as(const std::string& member)
{
    T value{};
    if (packer::convertJSONValuetoData(parsed("{\"k\":" + member + "}"), "k", value))
        return value;
    EXPECT_EQ(value, T{});
    return std::nullopt;
}

TEST(json_packer, reads_a_member_only_when_it_fits_the_type)
{
    EXPECT_EQ(read_as<std::int32_t>("-2147483648"), INT32_MIN);
    EXPECT_EQ(read_as<std::uint32_t>("4294967295"), UINT32_MAX);
    EXPECT_EQ(read_as<std::uint32_t>("3.0"), 3U);
    EXPECT_EQ(read_as<double>("3"), 3.0);
    EXPECT_EQ(read_as<bool>("true"), true);
    // 2147483648 is one past INT32_MAX. A real number passes only when its value is whole: 3.0
    // reads as 3 above, 1.5 is refused.
    for (const char* member : {"2147483648", "1.5", "1e300", "\"1\"", "true", "null"})
        EXPECT_FALSE(read_as<std::int32_t>(member)) << member;
    EXPECT_FALSE(read_as<std::uint32_t>("4294967296"));
    EXPECT_FALSE(read_as<bool>("1"));
    EXPECT_FALSE(read_as<std::string>("1"));

    test::capturing_log log(log_tag::ozu_sd, csw::logging::level::error);
    EXPECT_FALSE(read_as<std::uint32_t>("-1"));
    EXPECT_THAT(log.messages(),
                ElementsAre("[ERROR] ozu_json_packer_unpacker_utility :: convertJSONValuetoUINTData () - "
                            "kis not unsigned integer\n"));
}

TEST(json_packer, list_is_appended_up_to_the_first_wrong_element)
{
    test::capturing_log log(log_tag::ozu_sd);
    // The calls share one list: good adds 1 and 2, bad adds 3 and stops at -4 without reaching 5,
    // and scalar adds nothing.
    const Json::Value json = parsed(R"({"good":[1,2],"bad":[3,-4,5],"scalar":6})");
    std::list<std::uint32_t> numbers;
    EXPECT_TRUE(packer::convertJSONValuetoList(json, "good", numbers));
    EXPECT_FALSE(packer::convertJSONValuetoList(json, "bad", numbers));
    EXPECT_FALSE(packer::convertJSONValuetoList(json, "scalar", numbers));
    // Here the array itself is passed as the object. JsonCpp throws when an array is indexed by a
    // string key, so the converter has to check the type first.
    EXPECT_FALSE(packer::convertJSONValuetoList(json["good"], "good", numbers));
    EXPECT_THAT(numbers, ElementsAre(1, 2, 3));
    EXPECT_EQ(log.count("convertJSONValuetoList () - aJsonObj[aKey][myInt].isIntegral() == false "), 1U);
    EXPECT_EQ(log.count("convertJSONValuetoUINTList () - scalaris not array\n"), 1U);
}

} // namespace
} // namespace ozu
