/*
 * Reads and writes values through the schema simple types and compares the outcome with tables of
 * cases. Three helpers carry the tests: one for texts that must be read, one for texts that must
 * be refused with an error naming the type, and one for values that give either a text or an
 * error. Reading and writing mostly have separate tables because their rules differ, while dates
 * share one table for both directions.
 */
#include "foundation/xml_binding/simple_type.h"

#include <gtest/gtest.h>

#include <cmath>

namespace xml {
namespace {

// Naming the type through a member keeps it out of template argument deduction: the helpers take
// Value from the simple type alone, and the cases convert to it.
template <class Value>
struct same
{
    using type = Value;
};

template <class Value>
using cases_of = std::initializer_list<std::pair<std::string, typename same<Value>::type>>;

template <class Value>
void expect_read(const simple_type_of<Value>& type, cases_of<Value> cases)
{
    for (const auto& [text, expected] : cases) {
        Value value{};
        EXPECT_EQ(type.read(text, &value), schema_error::none) << text;
        EXPECT_TRUE(value == expected) << text;
    }
}

template <class Value>
void expect_refused(const simple_type_of<Value>& type, const std::string& name, std::vector<const char*> texts)
{
    // Every list also gets the empty text and one of whitespace alone, so the helper fits only
    // types that refuse both. xs_anyURI, which reads " " as an empty value, could not use it.
    texts.insert(texts.end(), {"", " \n"});
    for (const char* text : texts) {
        Value value{};
        EXPECT_EQ(text_of(type.read(text, &value)), "invalid " + name + " value") << text;
    }
}

/// Each value gives its text, or that of an error.
template <class Value>
void expect_written(const simple_type_of<Value>& type, cases_of<Value> cases)
{
    for (const auto& [expected, value] : cases) {
        std::string text;
        const schema_error error = type.write(&value, text);
        EXPECT_EQ(error == schema_error::none ? text : text_of(error), expected);
    }
}

TEST(simple_type, integers_are_refused_and_never_wrapped)
{
    expect_read(xs_unsignedInt, {{" +0042\n", 42}, {"4294967295", UINT32_MAX}, {"000000000000000000000001", 1}});
    // 4294967296 is 2^32 and would wrap to 0 in 32 bits. A minus sign is refused even before zero.
    expect_refused(xs_unsignedInt, "unsignedInt", {"4294967296", "-1", "-0", "+", "++1", "1 2", "1.0", "0x1", "1e1"});
    expect_read(xs_byte, {{"-128", -128}, {"+127", 127}});
    expect_refused(xs_byte, "byte", {"128", "-129", "+-1", "-+1", "-"});
    expect_refused(xs_unsignedByte, "unsignedByte", {"256"});
    expect_refused(xs_unsignedShort, "unsignedShort", {"65536"});
    expect_refused(xs_int, "int", {"2147483648", "-2147483649"});
    expect_read(xs_integer, {{"-9223372036854775808", INT64_MIN}});
    expect_refused(xs_integer, "integer", {"9223372036854775808"});
    expect_refused(xs_unsignedLong, "unsignedLong", {"18446744073709551616"});
    expect_refused(xs_nonNegativeInteger, "nonNegativeInteger", {"-1"});
    expect_refused(xs_positiveInteger, "positiveInteger", {"0", "+00"});

    expect_written(xs_byte, {{"-128", -128}});
    expect_written(xs_unsignedLong, {{"18446744073709551615", UINT64_MAX}});
    expect_written(xs_positiveInteger, {{"1", 1}, {"invalid positiveInteger value", 0}});
}

TEST(simple_type, booleans)
{
    expect_read(xs_boolean, {{" true ", true}, {"1", true}, {"false", false}, {"0", false}});
    expect_refused(xs_boolean, "boolean", {"TRUE", "yes", "01", "2"});
}

TEST(simple_type, fractions)
{
    expect_read(xs_decimal, {{" 12.5 ", 12.5}, {"-.25", -0.25}, {"+3.", 3}, {"100", 100}, {"0.1", 0.1}});
    expect_refused(xs_decimal, "decimal", {".", "1e2", "INF", "NaN", "1,5", "1.2.3"});
    expect_read(xs_double, {{"1.5E+2", 150}, {"25e-2", 0.25}, {"INF", HUGE_VAL}, {"-INF", -HUGE_VAL}});
    expect_refused(xs_double, "double", {"1e", "e1", "inf", "nan", "0x10", "1e999", "1.5f"});
    expect_refused(xs_float, "float", {"1e39"});

    // One third shows the precision written: 15 significant digits here, 6 for a float below.
    // Infinity and NaN are errors for a decimal, which reads neither, but have a text as a float.
    expect_written(xs_decimal, {{"2.5", 2.5}, {"100", 100}, {"0", 0}, {"0.333333333333333", 1.0 / 3}});
    expect_written(xs_decimal, {{"invalid decimal value", HUGE_VAL}, {"invalid decimal value", std::nan("")}});
    expect_written(xs_float, {{"0.333333", 1.0f / 3}, {"1e+10", 1e10f}, {"-INF", -HUGE_VALF}, {"NaN", NAN}});
}

TEST(simple_type, texts)
{
    expect_read(xs_string, {{" a\n b ", " a\n b "}});
    expect_read(xs_anyURI, {{"\n http://a/b \t c  d\r", "http://a/b c d"}, {" ", ""}});
    expect_read(xs_language, {{" en-GB ", "en-GB"}, {"es-419", "es-419"}});
    expect_refused(xs_language, "language", {"en_GB", "en-", "-en", "en--GB", "e1", "ninechars", "en GB"});

    const char* const refused = "invalid token value";
    // A value with whitespace that collapsing would change is refused, since it could not read
    // back as the same text.
    expect_written(xs_token, {{"a b", "a b"}, {refused, "a "}, {refused, "a  b"}, {refused, "a\tb"}});
    expect_written(xs_language, {{"en-GB", "en-GB"}, {"invalid language value", "en_GB"}});
}

TEST(simple_type, base64)
{
    expect_read(xs_base64Binary,
                {{"Zg==", {'f'}}, {" Zm\n8= ", {'f', 'o'}}, {"Zm9v+/8A", {'f', 'o', 'o', 0xfb, 0xff, 0x00}}});
    expect_refused(xs_base64Binary, "base64Binary", {"Zg", "Zm9vY", "Z===", "====", "Zg==Zg==", "Zg=A", "Zm-v"});

    // 57 zero bytes are 19 groups of three and so 76 characters, one full line; the 58th byte
    // opens a second line as "AA==". Each line ends in a newline, and an empty buffer gives no
    // line.
    const std::string line = std::string(76, 'A') + '\n';
    expect_written(xs_base64Binary,
                   {{"", {}}, {"Zm8=\n", {'f', 'o'}}, {line, buffer(57)}, {line + "AA==\n", buffer(58)}});
}

TEST(simple_type, dates_and_times)
{
    // Each text here must be exactly what the writer gives. Hour 24 is not moved to the next day,
    // a missing zone stays apart from a zero one, and both parts of an offset carry its sign:
    // -00:30 is {0, -30}.
    const cases_of<date_time> both_ways = {
        {"2024-03-05T07:04:09", {2024, 3, 5, 7, 4, 9}},
        {"2024-02-29T23:59:12.5Z", {2024, 2, 29, 23, 59, 12.5, {0, 0}}},
        {"2000-02-29T24:00:00+14:00", {2000, 2, 29, 24, 0, 0, {14, 0}}},
        {"-0044-03-15T00:00:00.25-05:30", {-44, 3, 15, 0, 0, 0.25, {-5, -30}}},
        {"12345-01-01T00:00:50-00:30", {12345, 1, 1, 0, 0, 50, {0, -30}}},
    };
    expect_read(xs_dateTime, both_ways);
    expect_written(xs_dateTime, both_ways);

    expect_refused(xs_dateTime, "dateTime",
                   {"2024-03-05", "2024-3-05T07:04:09", "2024-03-05 07:04:09", "2024-03-05T07:04", "2024-03-05T07:04:9",
                    "2024-03-05T07:04:009", "2024-03-05T07:04:09.", "2024-03-05T07:04:60", "2024-03-05T24:00:01",
                    "2023-02-29T00:00:00", "2100-02-29T00:00:00", "2024-00-01T00:00:00", "2024-13-01T00:00:00",
                    "0000-01-01T00:00:00", "02024-01-01T00:00:00", "99999999999-01-01T00:00:00",
                    "2024-03-05T07:04:09+14:01", "2024-03-05T07:04:09+0200", "2024-03-05T07:04:09Zx"});
    // Seconds are cut to six decimals, not rounded: 59.9999999 would round to 60, which the reader
    // refuses.
    expect_written(xs_dateTime, {{"2024-01-01T00:00:59.999999", {2024, 1, 1, 0, 0, 59.9999999}},
                                 {"invalid dateTime value", {2024, 1, 32, 0, 0, 0}},
                                 {"invalid dateTime value", {2024, 1, 1, 0, 0, 0, {1, -30}}}});
}

TEST(simple_type, durations)
{
    // Nothing is carried between fields: PT90M stays 90 minutes. Seconds are a floating-point
    // number, so 4294967296 fits there but is refused as days or minutes.
    expect_read(xs_duration, {{" PT90M ", {false, 0, 0, 0, 0, 90, 0}},
                              {"P1M", {false, 0, 1, 0, 0, 0, 0}},
                              {"P0D", {}},
                              {"-P1Y2M3DT4H5M6.5S", {true, 1, 2, 3, 4, 5, 6.5}},
                              {"PT4294967296S", {false, 0, 0, 0, 0, 0, 4294967296.0}}});
    expect_refused(xs_duration, "duration",
                   {"P", "PT", "P1H", "P1DT", "P1S", "1D", "+P1D", "P-1D", "P1D1Y", "P1.5D", "PT1S1M", "PT1",
                    "P4294967296D", "PT4294967296M"});
    expect_written(xs_duration, {{"PT0S", {}}, {"-P1Y2M3DT4H5M6.5S", {true, 1, 2, 3, 4, 5, 6.5}}});
}

} // namespace
} // namespace xml
