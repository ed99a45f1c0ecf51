/*
 * Converts dates with times, and durations, to and from XML text. The take_ functions each remove
 * one piece from the front of a shared view, so the order of the calls is the grammar, and
 * whatever is left at the end makes the text invalid. Dates pass has_valid_fields in both
 * directions, while the length of the month is checked only on reading. Seconds go through
 * to_double and append_fixed, which keep the locale out of the text.
 */
#include "foundation/xml_binding/lexical.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace xml {

using namespace lexical;

namespace {

constexpr int second_decimals = 6;
/// The most that does not round up to a whole minute when it is written.
constexpr double last_written_second = 59.999999;
constexpr int farthest_zone_hours = 14;

bool is_valid(const time_zone& zone)
{
    const int hours = std::abs(zone.zone_hours());
    const int minutes = std::abs(zone.zone_minutes());
    // The product is negative if hours and minutes differ in sign, so +5 with -30 is refused. The
    // sum allows 14:00 but not 14:01.
    return zone.zone_hours() * zone.zone_minutes() >= 0 && minutes < 60 &&
           hours * 60 + minutes <= farthest_zone_hours * 60;
}

/// Whether each field is in its range. Any month may have 31 days.
bool has_valid_fields(const date_time& value)
{
    // 24:00:00 is the one time allowed with hour 24.
    const bool end_of_day = value.hours() == 24 && value.minutes() == 0 && value.seconds() == 0;
    // There is no year 0. Seconds that are NaN fail both comparisons and are refused.
    return value.year() != 0 && value.month() >= 1 && value.month() <= 12 && value.day() >= 1 && value.day() <= 31 &&
           (value.hours() < 24 || end_of_day) && value.minutes() < 60 && value.seconds() >= 0 && value.seconds() < 60 &&
           is_valid(value);
}

// `month` must be from 1 to 12, as it indexes the array. By the rule for centuries, 2000 is a leap
// year and 1900 is not.
int days_in_month(std::int32_t year, int month)
{
    constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    return month == 2 && leap ? 29 : days[month - 1];
}

bool take_two_digits(std::string_view& text, std::uint16_t& value)
{
    if (text.size() < 2 || !is_digit(text[0]) || !is_digit(text[1]))
        return false;
    value = static_cast<std::uint16_t>((text[0] - '0') * 10 + (text[1] - '0'));
    text.remove_prefix(2);
    return true;
}

// The separator is gone even if the digits then fail, so a caller has to give up on failure and
// not try another form.
bool take_field(std::string_view& text, char separator, std::uint16_t& value)
{
    return take(text, separator) && take_two_digits(text, value);
}

/// Four digits, or more without a leading zero.
bool take_year(std::string_view& text, std::int32_t& year)
{
    const bool negative = take(text, '-');
    const std::string_view digits = take_digits(text);
    // Accepts "0044" and "12024" but not "02024". The sign is taken apart from the digits, so they
    // fit a positive number and can be negated without overflow.
    if (digits.size() < 4 || (digits.size() > 4 && digits.front() == '0') || !to_integer(digits, year))
        return false;
    year = negative ? -year : year;
    return true;
}

/// Digits with an optional fraction.
bool take_seconds(std::string_view& text, double& seconds)
{
    const std::string_view start = text;
    if (take_digits(text).empty() || (take(text, '.') && take_digits(text).empty()))
        return false;
    // What was taken is the difference between the two views: from "05.25Z" with "Z" left, the
    // first five characters.
    seconds = to_double(start.substr(0, start.size() - text.size()));
    return std::isfinite(seconds);
}

bool take_seconds_field(std::string_view& text, double& seconds)
{
    // Looks past the colon to count the whole digits, which must be exactly two, before anything
    // is taken. The minimum matters for empty text, where substr(1) would throw.
    std::string_view ahead = text.substr(std::min<std::size_t>(1, text.size()));
    return take(text, ':') && take_digits(ahead).size() == 2 && take_seconds(text, seconds);
}

bool read_zone(std::string_view text, time_zone& zone)
{
    // No zone is valid, and leaves `zone` as the caller made it.
    if (text.empty())
        return true;
    if (text == "Z") {
        zone = {0, 0};
        return true;
    }
    const int sign = take(text, '+') ? 1 : take(text, '-') ? -1 : 0;
    std::uint16_t hours = 0, minutes = 0;
    if (sign == 0 || !take_two_digits(text, hours) || !take_field(text, ':', minutes))
        return false;
    // Both parts carry the sign, as is_valid expects. In "-00:30" the minutes alone can hold it,
    // since the hours are 0. The range is checked later, by has_valid_fields.
    zone = {static_cast<std::int16_t>(sign * hours), static_cast<std::int16_t>(sign * minutes)};
    return text.empty();
}

bool read_date_time(std::string_view text, date_time& value)
{
    text = trimmed(text);
    std::int32_t year = 0;
    std::uint16_t month = 0, day = 0, hours = 0, minutes = 0;
    double seconds = 0;
    time_zone zone;
    if (!take_year(text, year) || !take_field(text, '-', month) || !take_field(text, '-', day) ||
        !take_field(text, 'T', hours) || !take_field(text, ':', minutes) || !take_seconds_field(text, seconds) ||
        !read_zone(text, zone))
        return false;
    value = {year, month, day, hours, minutes, seconds, zone};
    // The fields come first, so days_in_month gets a month it can index. 2023-02-29 passes them
    // and fails here, against 28 days.
    return has_valid_fields(value) && day <= days_in_month(year, month);
}

void write_zone(const time_zone& zone, std::string& text)
{
    // The sign must come from the whole offset: for 0 hours and -30 minutes it is -30, which gives
    // "-00:30".
    const int offset = zone.zone_hours() * 60 + zone.zone_minutes();
    if (offset == 0) {
        text += 'Z';
        return;
    }
    char written[32];
    std::snprintf(written, sizeof written, "%c%.2d:%.2d", offset < 0 ? '-' : '+', std::abs(zone.zone_hours()),
                  std::abs(zone.zone_minutes()));
    text += written;
}

bool write_date_time(const date_time& value, std::string& text)
{
    if (!has_valid_fields(value))
        return false;
    char written[64];
    // The precision counts digits without the sign, so year -44 becomes "-0044", which take_year
    // accepts.
    std::snprintf(written, sizeof written, "%.4d-%.2d-%.2dT%.2d:%.2d:", value.year(), value.month(), value.day(),
                  value.hours(), value.minutes());
    text += written;

    std::string seconds;
    // Negative zero passes the check of the fields, and std::abs keeps it from being written as
    // "-0".
    append_fixed(seconds, std::min(std::abs(value.seconds()), last_written_second), second_decimals);
    // append_fixed writes no leading zero, but the format needs two whole digits: "5" becomes "05"
    // and "5.25" becomes "05.25".
    if (seconds.size() == 1 || seconds[1] == '.')
        text += '0';
    text += seconds;

    if (value.zone_present())
        write_zone(value, text);
    return true;
}

/// Takes a number followed by `unit`. Leaves `text` alone when that is not what comes next, or the number is too large.
std::uint32_t take_component(std::string_view& text, char unit)
{
    std::string_view rest = text;
    std::uint32_t number = 0;
    if (!to_integer(take_digits(rest), number) || !take(rest, unit))
        return 0;
    text = rest;
    return number;
}

bool read_duration(std::string_view text, duration& value)
{
    text = trimmed(text);
    const bool negative = take(text, '-');
    if (!take(text, 'P') || text.empty())
        return false;
    // An absent component counts as 0 and stays in `text`, so a wrong order shows up later: in
    // "P1D2Y" the days are taken, and "2Y" then fails for want of a "T".
    const std::uint32_t years = take_component(text, 'Y');
    const std::uint32_t months = take_component(text, 'M');
    const std::uint32_t days = take_component(text, 'D');
    // The "T" tells minutes from months, "PT1M" from "P1M", and something must follow it.
    if (!text.empty() && (!take(text, 'T') || text.empty()))
        return false;
    const std::uint32_t hours = take_component(text, 'H');
    const std::uint32_t minutes = take_component(text, 'M');
    double seconds = 0;
    // What is left can only be seconds. In "PT1.5S" the tries for hours and minutes leave the "1"
    // alone, so all of "1.5" is read here.
    if (!text.empty() && (!take_seconds(text, seconds) || text != "S"))
        return false;
    value = {negative, years, months, days, hours, minutes, seconds};
    return true;
}

bool write_duration(const duration& value, std::string& text)
{
    // The sign of a duration is its flag alone, so negative seconds are refused, as are NaN and
    // infinity.
    if (!std::isfinite(value.seconds()) || value.seconds() < 0)
        return false;
    const auto write_component = [&text](std::uint32_t number, char unit) {
        if (number != 0)
            text += std::to_string(number) + unit;
    };
    text += value.negative() ? "-P" : "P";
    write_component(value.years(), 'Y');
    write_component(value.months(), 'M');
    write_component(value.days(), 'D');
    // Written even if all the rest is zero, together with the seconds, so that a part always
    // follows "P" and "T": an empty duration is "PT0S" and one day is "P1DT0S".
    text += 'T';
    write_component(value.hours(), 'H');
    write_component(value.minutes(), 'M');
    // Unlike in a date, seconds may reach 60 or more here, so rounding up needs no cap.
    append_fixed(text, std::abs(value.seconds()), second_decimals);
    text += 'S';
    return true;
}

} // namespace

constexpr simple_type_of<date_time> xs_dateTime =
    make_simple_type<date_time, read_date_time, write_date_time, schema_error::invalid_date_time_value>();
constexpr simple_type_of<duration> xs_duration =
    make_simple_type<duration, read_duration, write_duration, schema_error::invalid_duration_value>();

} // namespace xml
