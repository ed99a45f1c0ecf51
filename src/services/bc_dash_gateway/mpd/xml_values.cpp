/*
 * Converts the date, duration and number texts of MPD attributes to plain fields and back. Date
 * and duration parsers trim a copy of the text, fill a second value and assign it at the end, so a
 * refused text changes nothing; the number parsers refuse nothing but a null pointer. Dates are
 * read at fixed distances from the dash after the year, durations backwards from the last
 * designator. The conversions between fields and instants count days with their own calendar
 * arithmetic in one direction and use gmtime_r in the other.
 */
#include "services/bc_dash_gateway/mpd/xml_values.h"

#include "foundation/common/csw/logging/log_tags.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/utils/time_utils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace ozu {
namespace {

/// The most seconds that do not round up to 60 when written with six decimals.
constexpr double last_written_second = 59.999999;

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

csw::logging::logger_iface* logger()
{
    return csw::logging::get_logger(log_tag::ozu_bcdgw);
}

// The caller must make sure that `at + 1` lies inside the text. Digits are not checked here, so
// other characters give whatever the subtraction yields.
int two_digits(const std::string& text, std::size_t at)
{
    return 10 * (text[at] - '0') + (text[at + 1] - '0');
}

/// `text` without the trailing zeros of its fraction, and without a "." left at the end.
void drop_trailing_zeros(std::string& text)
{
    // Without this test a whole number would lose real digits: "120" would become "12".
    if (text.find('.') == std::string::npos)
        return;
    while (!text.empty() && text.back() == '0')
        text.pop_back();
    if (!text.empty() && text.back() == '.')
        text.pop_back();
}

/// Days from 1970-01-01 to the date, in the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day)
{
    // Counting years from March puts the leap day at the end of a year, so January and February
    // belong to the year before.
    year -= month <= 2 ? 1 : 0;
    // Division cuts towards zero, so negative years are shifted first: year -1 gives era -1 and
    // year 399 of that era, not era 0 with a negative remainder.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(year - era * 400);
    // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 0 for March,
    // 31 for April, 61 for May.
    const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    // For 2024-03-01 the era is 5 and the day of the era 8766, so the result is 730485 + 8766 -
    // 719468 = 19783.
    return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

} // namespace

namespace xml_types {

std::size_t trimWhitespace(std::string& text)
{
    std::size_t begin = 0;
    while (begin < text.size() && is_blank(text[begin]))
        ++begin;
    std::size_t end = text.size();
    while (end > begin && is_blank(text[end - 1]))
        --end;
    if (begin == end)
        return 0;
    text = text.substr(begin, end - begin);
    return text.size();
}

long findDurationDesignator(const std::string& text, long index)
{
    // The index is held to the last character, so an empty text or a negative index gives -1.
    // strchr also finds the terminator of its list, hence the extra test for a NUL character. In
    // "P1DT2H", a search from 4 stops at the "T" at 3.
    for (long at = std::min<long>(index, static_cast<long>(text.size()) - 1); at >= 0; --at)
        if (std::strchr("STPMYDH", text[static_cast<std::size_t>(at)]) && text[static_cast<std::size_t>(at)] != '\0')
            return at;
    return -1;
}

} // namespace xml_types

// Date and time.

bool XmlDateTime::parseString(const char* text)
{
    if (!text) {
        OZU_ERROR(logger(), "XmlDateTime::parseString(): NULL string");
        return false;
    }
    std::string trimmed = text;
    xml_types::trimWhitespace(trimmed);
    const bool minus = !trimmed.empty() && trimmed[0] == '-';
    // "2024-03-01T02:00:00" has 19 characters, the least a date and time can take; a leading minus
    // adds one.
    if (trimmed.size() < (minus ? 20u : 19u)) {
        OZU_DEBUG(logger(), "Invalid string ", csw::logging::excerpt(trimmed));
        return false;
    }
    // The search starts behind four year digits, so longer years are found too, and `p` anchors
    // every later position. More than 13 characters must follow it, which puts both digits of the
    // seconds, at p + 13 and p + 14, inside the text.
    const std::size_t p = trimmed.find('-', minus ? 5 : 4);
    if (p == std::string::npos || trimmed.size() - 1 - p <= 13) {
        OZU_DEBUG(logger(), "Invalid string ", csw::logging::excerpt(trimmed));
        return false;
    }
    // Read into a copy: a text refused below leaves the value as it was, and one without a zone keeps its zone.
    XmlDateTime read = *this;
    // Starting behind the seconds keeps the dashes of the date from being taken for a zone sign; a
    // fraction is passed over.
    const std::size_t zone = trimmed.find_first_of("+-Z", p + 15);
    if (zone != std::string::npos) {
        read.zone_hours = 0;
        read.zone_minutes = 0;
        // A designator of six characters such as "-05:30" gives -5 and -30: both parts carry the
        // sign, because to_utc_seconds() adds them up. Any other designator counts as offset zero.
        if (trimmed[zone] != 'Z' && trimmed.size() - zone == 6) {
            const int sign = trimmed[zone] == '-' ? -1 : 1;
            read.zone_hours = static_cast<std::int16_t>(sign * two_digits(trimmed, zone + 1));
            read.zone_minutes = static_cast<std::int16_t>(sign * two_digits(trimmed, zone + 4));
        }
        read.has_time_zone = true;
        trimmed.erase(zone);
    }
    read.seconds = std::strtod(trimmed.c_str() + p + 13, nullptr);
    // A leap second may reach 60; anything past it, or not a number, is no time of day.
    if (!(read.seconds >= 0.0 && read.seconds < 61.0)) {
        OZU_DEBUG(logger(), "Invalid seconds in ", csw::logging::excerpt(trimmed));
        return false;
    }
    read.month = static_cast<std::uint16_t>(two_digits(trimmed, p + 1));
    read.day = static_cast<std::uint16_t>(two_digits(trimmed, p + 4));
    read.hour = static_cast<std::uint16_t>(two_digits(trimmed, p + 7));
    read.minute = static_cast<std::uint16_t>(two_digits(trimmed, p + 10));
    const std::string year_text = trimmed.substr(minus ? 1 : 0, p - (minus ? 1 : 0));
    // Negated and cut to 32 bits in unsigned arithmetic, where any number of digits is defined.
    const unsigned long magnitude = std::strtoul(year_text.c_str(), nullptr, 10);
    // For "-0044" the magnitude is 44, and the wrapped difference converts to -44.
    read.year = static_cast<std::int32_t>(static_cast<std::uint32_t>(minus ? 0UL - magnitude : magnitude));
    *this = read;
    return true;
}

std::string XmlDateTime::toString() const
{
    // The bound on seconds is tighter than in parseString(): a leap second such as 60.5 is
    // accepted there but gives an empty text here.
    if (month > 12 || day > 31 || hour > 24 || minute > 59 || seconds < 0 || seconds >= 60) {
        OZU_ERROR(logger(), "Invalid date time format.");
        return {};
    }
    // Six decimals are written: more nines than that would round up to a second 60 of no minute.
    const double written_seconds = std::min(seconds, last_written_second);
    // The longest text is 33 characters: 11 for a year of ten digits with its sign, 13 for month,
    // day, hour, minute and separators, 9 for the seconds. The last byte holds the terminator.
    char buffer[34];
    const int length = std::snprintf(buffer, sizeof buffer, "%.4d-%.2u-%.2uT%.2u:%.2u:%09f", year,
                                     static_cast<unsigned>(month), static_cast<unsigned>(day),
                                     static_cast<unsigned>(hour), static_cast<unsigned>(minute), written_seconds);
    if (length <= 0 || length > 33) {
        OZU_ERROR(logger(), "Encoding error, cannot write string.");
        return {};
    }
    std::string text(buffer, static_cast<std::size_t>(length));
    // The seconds are padded to nine characters, so 5.5 is first "05.500000" and then "05.5",
    // while 5.0 ends as "05".
    drop_trailing_zeros(text);
    if (!has_time_zone)
        return text;
    if (zone_hours == 0 && zone_minutes == 0)
        return text + "Z";
    // Either part may carry the sign alone: 0 hours and -30 minutes are written as "-00:30".
    const bool west = zone_hours < 0 || zone_minutes < 0;
    const auto hours = static_cast<std::uint16_t>(west ? -zone_hours : zone_hours);
    const auto minutes = static_cast<std::uint16_t>(west ? -zone_minutes : zone_minutes);
    // An offset outside these bounds is left out and the text ends without a designator;
    // in_zone_of() tests the same bounds beforehand and falls back to UTC.
    if (minutes > 59 || hours > 14)
        return text;
    char zone[8];
    std::snprintf(zone, sizeof zone, west ? "-%.2u:%.2u" : "+%.2u:%.2u", static_cast<unsigned>(hours),
                  static_cast<unsigned>(minutes));
    return text + zone;
}

std::int64_t XmlDateTime::to_utc_seconds() const
{
    const std::int64_t days = days_from_civil(year, month, day);
    // The fraction of the seconds is dropped. 2024-03-01T02:00:00+05:30 gives 19783 * 86400 + 7200
    // = 1709258400 local seconds, less an offset of 19800, so 1709238600.
    const std::int64_t local = days * 86400 + hour * 3600 + minute * 60 + static_cast<std::int64_t>(seconds);
    const std::int64_t offset = has_time_zone ? zone_hours * 3600 + zone_minutes * 60 : 0;
    return local - offset;
}

XmlDateTime XmlDateTime::from_utc(std::int64_t seconds, double fraction)
{
    const auto time = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&time, &utc);
    XmlDateTime value;
    value.has_time_zone = true;
    // std::tm counts years from 1900 and months from 0. The zone fields stay 0, which toString()
    // writes as "Z".
    value.year = utc.tm_year + 1900;
    value.month = static_cast<std::uint16_t>(utc.tm_mon + 1);
    value.day = static_cast<std::uint16_t>(utc.tm_mday);
    value.hour = static_cast<std::uint16_t>(utc.tm_hour);
    value.minute = static_cast<std::uint16_t>(utc.tm_min);
    // `fraction` must be at least 0 and below 1; a larger one could lift the seconds to 60, which
    // toString() refuses.
    value.seconds = utc.tm_sec + fraction;
    return value;
}

XmlDateTime XmlDateTime::in_zone_of(const XmlDateTime& zone, std::int64_t seconds, double fraction)
{
    const bool writable = std::abs(zone.zone_hours) <= 14 && std::abs(zone.zone_minutes) <= 59;
    if (!zone.has_time_zone || !writable) {
        XmlDateTime value = from_utc(seconds, fraction);
        value.has_time_zone = zone.has_time_zone;
        return value;
    }
    // Moving the instant by the offset makes the UTC fields read as local time, the reverse of
    // to_utc_seconds(): 1709238600 in +05:30 becomes 1709258400, shown as 02:00 on 2024-03-01.
    XmlDateTime value = from_utc(seconds + zone.zone_hours * 3600 + zone.zone_minutes * 60, fraction);
    value.zone_hours = zone.zone_hours;
    value.zone_minutes = zone.zone_minutes;
    return value;
}

// Durations.

bool XmlDuration::parseString(const char* text)
{
    if (!text) {
        OZU_ERROR(logger(), "XmlDuration::parseString(): NULL string");
        return false;
    }
    std::string trimmed = text;
    xml_types::trimWhitespace(trimmed);
    const bool minus = !trimmed.empty() && trimmed[0] == '-';
    if (trimmed.size() < 3 || trimmed[minus ? 1 : 0] != 'P') {
        OZU_DEBUG(logger(), "Invalid string:", csw::logging::excerpt(trimmed));
        return false;
    }
    // Starts from zeros rather than from the present value, so a part missing from the text
    // becomes 0.
    XmlDuration read;
    const std::size_t t = trimmed.find('T');
    long cur = static_cast<long>(trimmed.size()) - 1;
    char c = trimmed[static_cast<std::size_t>(cur)];
    // The number in front of the designator at `cur`; moves `cur` and `c` to the designator before it.
    const auto number = [&]() -> std::string {
        const long previous = xml_types::findDurationDesignator(trimmed, cur - 1);
        std::string digits =
            trimmed.substr(static_cast<std::size_t>(previous + 1), static_cast<std::size_t>(cur - previous - 1));
        cur = previous;
        c = previous >= 0 ? trimmed[static_cast<std::size_t>(previous)] : '\0';
        return digits;
    };
    // A number past 32 bits is held at the largest, never cut to its low bits.
    const auto whole = [](const std::string& digits) {
        const unsigned long long value = std::strtoull(digits.c_str(), nullptr, 10);
        return static_cast<std::uint32_t>(std::min<unsigned long long>(value, UINT32_MAX));
    };
    // The tests below run in the reverse of the written order, each acting on the designator the
    // last number() call stopped at. "P1DT2H" gives 2 hours, steps over "T", then gives 1 day. A
    // designator out of order ends the reading: "P1D2Y" gives 2 years and no days.
    if (c == 'S')
        read.seconds = std::strtod(number().c_str(), nullptr);
    bool months_read = false;
    // "M" means minutes behind a "T" and months elsewhere: "PT5M" is five minutes, "P5M" five
    // months.
    if (c == 'M' && t != std::string::npos && static_cast<long>(t) < cur)
        read.minutes = whole(number());
    else if (c == 'M') {
        read.months = whole(number());
        months_read = true;
    }
    if (!months_read) {
        if (c == 'H')
            read.hours = whole(number());
        // Nothing stands between "T" and the designator before it, so the result is dropped; the
        // call is made to step back.
        if (c == 'T')
            number();
        if (c == 'D')
            read.days = whole(number());
        if (c == 'M')
            read.months = whole(number());
    }
    if (c == 'Y')
        read.years = whole(number());
    read.negative = minus;
    *this = read;
    return true;
}

std::string XmlDuration::toString() const
{
    std::string text = negative ? "-P" : "P";
    const auto part = [&](std::uint32_t value, char designator) {
        if (value != 0)
            text += std::to_string(value) + designator;
    };
    if (years == 0 && months == 0 && days == 0 && hours == 0 && minutes == 0 && seconds == 0.0) {
        text += "0Y";
    } else {
        part(years, 'Y');
        part(months, 'M');
        part(days, 'D');
        // The "T" must precede the first time part, or minutes would read as months. One hour and
        // 30.5 seconds give "PT1H30.5S".
        if (hours != 0)
            text += "T" + std::to_string(hours) + "H";
        else if (minutes != 0 || seconds != 0.0)
            text += "T";
        part(minutes, 'M');
        if (seconds > 0.0) {
            char buffer[128];
            const int length = std::snprintf(buffer, sizeof buffer, "%f", seconds);
            if (length > 0 && static_cast<std::size_t>(length) < sizeof buffer) {
                std::string number(buffer, static_cast<std::size_t>(length));
                drop_trailing_zeros(number);
                text += number + "S";
            }
        }
    }
    // To the log: standard output carries the middleware's messages to the host.
    OZU_TRACE(logger(), "duration string = ", text);
    return text;
}

double XmlDuration::exact_seconds() const
{
    // The factors are doubles, so large counts cannot overflow in integer arithmetic. Twelve
    // months of 2628000 seconds equal one year.
    return years * 31536000.0 + months * 2628000.0 + days * 86400.0 + hours * 3600.0 + minutes * 60.0 + seconds;
}

std::int64_t XmlDuration::totalSeconds() const
{
    return ozu_utils::whole_int64(exact_seconds());
}

bool XmlDuration::is_zero() const
{
    // A minus sign alone makes the duration non-zero here: "-P0D" gives false.
    return !negative && years == 0 && months == 0 && days == 0 && hours == 0 && minutes == 0 && seconds == 0.0;
}

// Numbers.

bool XmlInteger::parseString(const char* text)
{
    if (!text) {
        OZU_ERROR(logger(), "Invalid string");
        return false;
    }
    // As atoi reads it, but cut to 32 bits where atoi would overflow.
    const char* at = text;
    // The range from tab to carriage return also covers line feed, vertical tab and form feed.
    while (*at == ' ' || (*at >= '\t' && *at <= '\r'))
        ++at;
    const bool minus = *at == '-';
    if (*at == '-' || *at == '+')
        ++at;
    std::uint32_t low = 0;
    for (; *at >= '0' && *at <= '9'; ++at)
        low = low * 10u + static_cast<std::uint32_t>(*at - '0');
    // Reading stops at the first character that is no digit, and no digits at all give 0 with
    // success. The 32 bits are then taken as signed: "4294967295" becomes -1.
    value = static_cast<std::int32_t>(minus ? 0u - low : low);
    return true;
}

std::string XmlInteger::toString() const
{
    char buffer[50];
    // Written from the low 32 bits too, so a `value` of 4294967297 set directly appears as "1".
    std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(static_cast<std::int32_t>(value)));
    return buffer;
}

bool XmlDouble::parseString(const char* text)
{
    if (!text) {
        OZU_ERROR(logger(), "Invalid string");
        return false;
    }
    // A text that does not start with a number gives 0 and still counts as read.
    value = std::atof(text);
    return true;
}

std::string XmlDouble::toString() const
{
    // A value past 1e42 takes more than 50 characters: written whole, not cut to another number.
    const int length = std::snprintf(nullptr, 0, "%f", value);
    // One extra character takes the terminator snprintf writes and is removed afterwards. Unlike
    // in durations, trailing zeros stay: 2.5 gives "2.500000".
    std::string text(static_cast<std::size_t>(std::max(length, 0)) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%f", value);
    text.pop_back();
    return text;
}

} // namespace ozu
