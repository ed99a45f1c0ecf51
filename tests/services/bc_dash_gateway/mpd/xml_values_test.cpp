/*
 * Checks how the XML Schema values of an MPD are read from text and written back: dates,
 * durations, integers and doubles. Most tests run a table of texts through parseString and compare
 * the fields, the text that toString gives, or a count of seconds. The written text is often a
 * normal form and not the input, so the tables hold both. Parsing is lenient in places and strict
 * in others, and the tables fix which: a number without digits reads as 0, while a date with
 * seconds out of range is refused. Reusing a value matters too, since parseString can leave fields
 * from an earlier text in place.
 */
#include "foundation/common/csw/logging/log_tags.h"
#include "services/bc_dash_gateway/mpd/xml_values.h"
#include "tests/support/foundation/capturing_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>
#include <tuple>

namespace ozu::test {
namespace {

TEST(xml_date_time, reads_and_writes_dates_with_and_without_a_zone)
{
    struct scenario
    {
        const char* text;
        // Differs from `text` where the value has a shorter or cut form: a zone of +00:00 becomes
        // Z, outer blanks go, and 07.0 seconds become 07.
        const char* written;
        // Tells a text without a zone from one in UTC; the hours and minutes are 0 for both.
        bool zone;
        int zone_hours;
        // Carries the sign of the zone just as the hours do: -03:30 is held as -3 and -30, so the
        // offset is the plain sum of the two.
        int zone_minutes;
    };
    // Two rows are easy to misread. A zone without its colon, +0530, is accepted but counts as
    // zero, so it is written as Z. And 59.9999999 is cut to six decimals, not rounded, since
    // rounding would give 60, which toString refuses.
    for (const scenario& s : {
             scenario{"2020-01-02T03:04:05.5+05:30", "2020-01-02T03:04:05.5+05:30", true, 5, 30},
             scenario{"2021-06-01T00:00:00", "2021-06-01T00:00:00", false, 0, 0},
             scenario{"2021-06-01T00:00:00Z", "2021-06-01T00:00:00Z", true, 0, 0},
             scenario{"2021-06-01T00:00:00+00:00", "2021-06-01T00:00:00Z", true, 0, 0},
             scenario{"2021-06-01T10:20:30-03:30", "2021-06-01T10:20:30-03:30", true, -3, -30},
             scenario{"2021-06-01T10:20:30+0530", "2021-06-01T10:20:30Z", true, 0, 0},
             scenario{"  2021-06-01T10:20:59.999999Z\n", "2021-06-01T10:20:59.999999Z", true, 0, 0},
             scenario{"2021-06-01T10:20:59.9999999Z", "2021-06-01T10:20:59.999999Z", true, 0, 0},
             scenario{"0005-01-01T00:00:07.0Z", "0005-01-01T00:00:07Z", true, 0, 0},
         }) {
        XmlDateTime value;
        ASSERT_TRUE(value.parseString(s.text)) << s.text;
        EXPECT_EQ(value.has_time_zone, s.zone) << s.text;
        EXPECT_EQ(value.zone_hours, s.zone_hours) << s.text;
        EXPECT_EQ(value.zone_minutes, s.zone_minutes) << s.text;
        EXPECT_EQ(value.toString(), s.written) << s.text;
    }
}

TEST(xml_date_time, refuses_short_texts_and_fields_out_of_range)
{
    XmlDateTime value;
    // The second text is 19 characters long, as many as a full date and time, but one of them is
    // the sign, so it is still too short. 1e400 overflows a double and nan compares false with
    // every limit, so both need refusing along with 61 and -1.
    for (const char* text : {"2021-06-01T00:00", "-2021-06-01T00:00:0", "20210601T00:00:00Z", "2021-06-01T00:00:61Z",
                             "2021-06-01T00:00:1e400Z", "2021-06-01T00:00:nanZ", "2021-06-01T00:00:-1Z"})
        EXPECT_FALSE(value.parseString(text)) << text;
    EXPECT_FALSE(value.parseString(nullptr));
    // Starts from a good value, so that the empty text below can only come from the field that was
    // changed.
    ASSERT_TRUE(value.parseString("2021-06-01T00:00:00Z"));
    // The first value past the range, as seconds must stay below 60 to be written.
    value.seconds = 60.0;
    EXPECT_EQ(value.toString(), "");
    // Put back in range, leaving the month as the only reason for the second empty text.
    value.seconds = 0;
    value.month = 13;
    EXPECT_EQ(value.toString(), "");
}

TEST(xml_date_time, a_refused_text_leaves_the_value_as_it_was_and_one_without_a_zone_keeps_the_zone)
{
    XmlDateTime value;
    ASSERT_TRUE(value.parseString("2021-06-01T10:20:30-03:30"));
    // The date and the minutes here are good and only the seconds are out of range, yet none of
    // the new fields may show in the value afterwards.
    EXPECT_FALSE(value.parseString("2022-07-02T01:02:99+05:00"));
    EXPECT_EQ(value.toString(), "2021-06-01T10:20:30-03:30");
    // The text names no zone, so -03:30 from the first parse stays and is written with the new
    // date. A caller that reuses a value has to reckon with this.
    ASSERT_TRUE(value.parseString("2022-07-02T01:02:03"));
    EXPECT_EQ(value.toString(), "2022-07-02T01:02:03-03:30");

    // A year of any length is cut to 32 bits, whatever its sign.
    for (const auto& [text, year] : {std::pair<const char*, std::int32_t>{"-9223372036854775808-01-01T00:00:00", 0},
                                     {"-4294967297-01-01T00:00:00", -1},
                                     {"4294967297-01-01T00:00:00", 1},
                                     {"-0044-03-15T12:00:00", -44}}) {
        // 4294967297 is 2^32 + 1, so its low 32 bits are 1, and the negative one gives -1. The
        // lowest 64-bit number has only zeros in its low half and gives 0.
        ASSERT_TRUE(value.parseString(text)) << text;
        EXPECT_EQ(value.year, year) << text;
    }
}

TEST(xml_date_time, gives_the_instant_in_utc_with_the_zone_applied)
{
    struct scenario
    {
        const char* text;
        std::int64_t seconds;
    };
    // The first four texts are one instant. The zone is subtracted: 00:13:20 at +02:00 is 22:13:20
    // the day before, and 18:43:20 at -03:30 is also 22:13:20. A text without a zone counts as
    // UTC. The last row is the final second of a leap day.
    for (const scenario& s :
         {scenario{"2023-11-14T22:13:20Z", 1700000000}, scenario{"2023-11-14T22:13:20", 1700000000},
          scenario{"2023-11-15T00:13:20+02:00", 1700000000}, scenario{"2023-11-14T18:43:20-03:30", 1700000000},
          scenario{"2024-02-29T23:59:59Z", 1709251199}}) {
        XmlDateTime value;
        ASSERT_TRUE(value.parseString(s.text));
        EXPECT_EQ(value.to_utc_seconds(), s.seconds) << s.text;
    }
    // Two seconds after the leap day row above, so the date rolls over to 1 March; the second
    // argument is added as a fraction, making 1 + 0.5 = 1.5 seconds.
    EXPECT_EQ(XmlDateTime::from_utc(1709251201, 0.5).toString(), "2024-03-01T00:00:01.5Z");
}

TEST(xml_duration, reads_each_designator_and_writes_them_back)
{
    struct scenario
    {
        const char* text;
        XmlDuration expected;
        const char* written;
    };
    // Builds the expected value field by field; the sign is kept apart from the amounts, so -PT10S
    // is 10 seconds with `negative` set.
    const auto duration = [](std::uint32_t y, std::uint32_t mo, std::uint32_t d, std::uint32_t h, std::uint32_t mi,
                             double s, bool negative = false) {
        XmlDuration value;
        value.years = y;
        value.months = mo;
        value.days = d;
        value.hours = h;
        value.minutes = mi;
        value.seconds = s;
        value.negative = negative;
        return value;
    };
    // M means months before the T and minutes after it, hence P5M and PT5M. Fields are written as
    // they were read, without carrying: 90 seconds stay PT90S and do not become a minute and a
    // half. A duration of zero is written P0Y, whichever field the zero came from.
    for (const scenario& s : {
             scenario{"P1Y2M3DT4H5M6.5S", duration(1, 2, 3, 4, 5, 6.5), "P1Y2M3DT4H5M6.5S"},
             scenario{"PT90S", duration(0, 0, 0, 0, 0, 90), "PT90S"},
             scenario{"P5M", duration(0, 5, 0, 0, 0, 0), "P5M"},
             scenario{"PT5M", duration(0, 0, 0, 0, 5, 0), "PT5M"},
             scenario{"-PT10S", duration(0, 0, 0, 0, 0, 10, true), "-PT10S"},
             scenario{" PT30S\t", duration(0, 0, 0, 0, 0, 30), "PT30S"},
             scenario{"PT0S", duration(0, 0, 0, 0, 0, 0), "P0Y"},
             scenario{"P1DT30.25S", duration(0, 0, 1, 0, 0, 30.25), "P1DT30.25S"},
             scenario{"PT-5S", duration(0, 0, 0, 0, 0, -5), "PT"},
         }) {
        XmlDuration value;
        ASSERT_TRUE(value.parseString(s.text)) << s.text;
        EXPECT_EQ(value.years, s.expected.years) << s.text;
        EXPECT_EQ(value.months, s.expected.months) << s.text;
        EXPECT_EQ(value.days, s.expected.days) << s.text;
        EXPECT_EQ(value.hours, s.expected.hours) << s.text;
        EXPECT_EQ(value.minutes, s.expected.minutes) << s.text;
        EXPECT_DOUBLE_EQ(value.seconds, s.expected.seconds) << s.text;
        EXPECT_EQ(value.negative, s.expected.negative) << s.text;
        EXPECT_EQ(value.toString(), s.written) << s.text;
    }
    XmlDuration value;
    // A lone P names no field, and a T without the P before it is refused with or without a sign.
    for (const char* text : {"P", "T1S", "-T1S"})
        EXPECT_FALSE(value.parseString(text)) << text;
}

TEST(xml_duration, counts_whole_seconds)
{
    // A year counts as 365 days, and a month as a twelfth of that: 31,536,000 / 12 = 2,628,000
    // seconds. Fractions are cut, so 1.9 seconds count as 1.
    for (const auto& [text, seconds] : {std::pair<const char*, std::int64_t>{"P1Y", 31536000},
                                        {"P1M", 2628000},
                                        {"PT1.9S", 1},
                                        {"PT1H30M", 5400},
                                        {"P1D", 86400},
                                        {"PT60.5S", 60}}) {
        XmlDuration value;
        ASSERT_TRUE(value.parseString(text));
        EXPECT_EQ(value.totalSeconds(), seconds) << text;
    }
    // Seconds past what 64 bits hold count as the most they hold.
    XmlDuration huge;
    // 400 digits exceed the range of a double, and converting such a value to an integer is
    // undefined in C++, so the limit has to be applied before the conversion.
    ASSERT_TRUE(huge.parseString(("PT" + std::string(400, '9') + "S").c_str()));
    EXPECT_EQ(huge.totalSeconds(), std::numeric_limits<std::int64_t>::max());
}

TEST(xml_numbers, read_as_the_c_library_does)
{
    XmlInteger integer;
    // Leading blanks are skipped and reading stops at the first character that is not a digit.
    EXPECT_TRUE(integer.parseString(" -42x"));
    EXPECT_EQ(integer.value, -42);
    EXPECT_EQ(integer.toString(), "-42");
    // A bandwidth beyond 32 bits is cut to them, not left to an overflow.
    EXPECT_TRUE(integer.parseString("\t+5000000000"));
    // 5,000,000,000 - 4,294,967,296 = 705,032,704.
    EXPECT_EQ(integer.value, 705032704);
    EXPECT_TRUE(integer.parseString("-2147483649"));
    // One below the lowest 32-bit number wraps round to the highest.
    EXPECT_EQ(integer.value, 2147483647);
    EXPECT_TRUE(integer.parseString("x1"));
    // A text without digits still succeeds and gives 0, so the result alone does not show that a
    // number was there; only the null pointer is refused.
    EXPECT_EQ(integer.value, 0);
    EXPECT_FALSE(integer.parseString(nullptr));
    XmlDouble number;
    EXPECT_TRUE(number.parseString("2.5"));
    EXPECT_EQ(number.toString(), "2.500000");
    // Longer than the usual 50 characters: written whole, not cut to a smaller number.
    EXPECT_TRUE(number.parseString("1e60"));
    // With six decimals this takes 68 characters: 61 digits, the point and six zeros. Reading it
    // back shows that none were lost.
    EXPECT_EQ(std::strtod(number.toString().c_str(), nullptr), 1e60);
}

TEST(xml_types, trim_blanks_and_find_designators)
{
    // A text of blanks alone returns 0 but keeps its blanks, as the last row shows, so the
    // returned length and not the string tells that nothing is left.
    for (const auto& [text, trimmed, length] : {std::tuple<const char*, const char*, std::size_t>{"", "", 0},
                                                {"PT1S", "PT1S", 4},
                                                {" \t\r\nPT1S \n", "PT1S", 4},
                                                {" \t ", " \t ", 0}}) {
        std::string value = text;
        EXPECT_EQ(xml_types::trimWhitespace(value), length) << text;
        EXPECT_EQ(value, trimmed) << text;
    }
    // Searches backwards from the given index, which is itself included: from the digit at 4 it
    // finds the T at 3, and from 5 it finds the H right there. With digits alone it runs off the
    // front and gives -1.
    EXPECT_EQ(xml_types::findDurationDesignator("P1DT2H", 4), 3);
    EXPECT_EQ(xml_types::findDurationDesignator("P1DT2H", 5), 5);
    EXPECT_EQ(xml_types::findDurationDesignator("12", 1), -1);
}

TEST(xml_duration, logs_each_text_that_it_writes)
{
    // Created before the first toString, so that the line of that call is captured too.
    capturing_log log(log_tag::ozu_bcdgw);
    XmlDuration value;
    EXPECT_EQ(value.toString(), "P0Y");
    // An hour given as seconds is written as seconds, in the log as in the result.
    value.seconds = 3600;
    EXPECT_EQ(value.toString(), "PT3600S");
    EXPECT_TRUE(log.contains("duration string = P0Y"));
    EXPECT_TRUE(log.contains("duration string = PT3600S"));
}

} // namespace
} // namespace ozu::test
