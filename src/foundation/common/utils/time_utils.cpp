/*
 * Turns parsed XML dates and durations into whole seconds, prints a broken-down time, and converts
 * doubles to integers that saturate instead of overflowing. A date goes through timegm as if it
 * were UTC, and its zone offset is then subtracted. Seconds fields and duration sums share one
 * helper that drops the fraction and caps at the signed 32-bit maximum. Each double is compared
 * with its bounds before the cast, because casting a value out of range is undefined.
 */
#include "foundation/common/utils/time_utils.h"

#include "foundation/common/csw/logging/logger.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

namespace ozu::ozu_utils {
namespace {

constexpr int base_year = 1900;
constexpr int first_year = 1970;
constexpr int last_year = 2037;

constexpr std::uint32_t seconds_per_minute = 60;
constexpr std::uint32_t seconds_per_hour = 3600;
constexpr std::uint32_t seconds_per_day = 86400;
constexpr std::uint32_t seconds_per_month = 2628000;
constexpr std::uint32_t seconds_per_year = 31536000;

const auto* const _logger = csw::logging::get_logger(log_tag::ozu_sd);

std::int32_t whole_seconds(double seconds)
{
    constexpr double most = std::numeric_limits<std::int32_t>::max();
    // NaN fails the comparison and so gives 0, as negative values do.
    return seconds > 0 ? static_cast<std::int32_t>(std::min(seconds, most)) : 0;
}

std::int64_t zone_offset(const xml::time_zone& zone)
{
    if (!zone.zone_present()) {
        OZU_DEBUG(_logger, "setVkosalTime() -- Zone not present");
        return 0;
    }
    // Signed 64-bit operands keep a negative offset negative although the constants are unsigned.
    // Hours and minutes are simply added, so both must carry the sign: -5 and -30 give -19800.
    const std::int64_t offset =
        std::int64_t{zone.zone_hours()} * seconds_per_hour + std::int64_t{zone.zone_minutes()} * seconds_per_minute;
    OZU_TRACE(_logger, "setVkosalTime() -- Zone  present -- parsed_time.zone_hours () ", zone.zone_hours());
    OZU_TRACE(_logger, "setVkosalTime() -- Zone  present -- parsed_time.zone_minutes () ", zone.zone_minutes());
    OZU_TRACE(_logger, "setVkosalTime() -- Zone  present -- parsed_zone_time converted into sec  () ", offset);
    return offset;
}

} // namespace

void setVkosalTime(const xml::date_time& parsed_time, std::uint64_t& seconds)
{
    std::tm fields{};
    fields.tm_year = std::clamp(parsed_time.year(), first_year, last_year) - base_year;
    // Months count from 0 in tm, and a month of 0 is taken as January.
    fields.tm_mon = std::max(parsed_time.month() - 1, 0);
    fields.tm_mday = parsed_time.day();
    fields.tm_hour = parsed_time.hours();
    fields.tm_min = parsed_time.minutes();
    fields.tm_sec = whole_seconds(parsed_time.seconds());

    // Read as UTC, so that the device's own zone and its daylight saving play no part.
    const std::int64_t wall_clock = timegm(&fields);
    // A zone ahead of UTC has a positive offset, so it is subtracted: 12:00 at +02:00 is 10:00
    // UTC.
    const std::int64_t instant = wall_clock - zone_offset(parsed_time);
    // The clamp has to come before the cast: midnight of 1 January 1970 at +01:00 is -3600, which
    // would turn into a huge unsigned number.
    seconds = static_cast<std::uint64_t>(std::max<std::int64_t>(instant, 0));
    OZU_TRACE(_logger, "setVkosalTime() -- _time =  ", wall_clock, " _int_time = ", instant,
              " tz.tz_gmtoff = ", fields.tm_gmtoff, " tz.tz_isdst = ", fields.tm_isdst, " tz.unixTime = ", seconds);
}

void formatDateTime(const vkosal_tm& time, std::string& text)
{
    // The year is held as an offset from 1900 and the month from 0, while the day is printed as it
    // is.
    text = csw::base::concat(time.year + base_year, '-', time.month + 1, '-', time.day_of_month, ' ', time.hour, ':',
                             time.minute, ':', time.second);
}

std::uint32_t durationToSeconds(const xml::duration& duration)
{
    // In double, where no field can wrap: each is below 2 to the 32nd, and so each product below 2 to the 57th.
    const double whole = static_cast<double>(duration.years()) * seconds_per_year +
                         static_cast<double>(duration.months()) * seconds_per_month +
                         static_cast<double>(duration.days()) * seconds_per_day +
                         static_cast<double>(duration.hours()) * seconds_per_hour +
                         static_cast<double>(duration.minutes()) * seconds_per_minute;
    // The fraction is dropped once, from the sum. One month and two days give 2628000 + 172800 =
    // 2800800; 69 years would be 2175984000 and are capped at 2147483647.
    return static_cast<std::uint32_t>(whole_seconds(whole + duration.seconds()));
}

std::uint32_t whole_uint32(double value)
{
    constexpr auto most = std::numeric_limits<std::uint32_t>::max();
    // Written as a negated comparison so that NaN, for which every ordering is false, ends here
    // too.
    if (!(value >= 1.0))
        return 0;
    return value >= static_cast<double>(most) ? most : static_cast<std::uint32_t>(value);
}

std::uint64_t whole_uint64(double value)
{
    // The largest 64-bit number rounds up to 2 to the 64th as a double, the first value out of range.
    constexpr auto most = std::numeric_limits<std::uint64_t>::max();
    if (!(value >= 1.0))
        return 0;
    // The test must include equality, or 2 to the 64th itself would reach the cast.
    return value >= static_cast<double>(most) ? most : static_cast<std::uint64_t>(value);
}

std::int64_t whole_int64(double value)
{
    // Both bounds are powers of two, exact as doubles: the least is in range, the largest plus one is not.
    constexpr auto least = std::numeric_limits<std::int64_t>::min();
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    // NaN would pass both bound checks below and reach the cast, so it is sorted out first.
    if (std::isnan(value))
        return 0;
    if (value <= static_cast<double>(least))
        return least;
    return value >= static_cast<double>(most) ? most : static_cast<std::int64_t>(value);
}

} // namespace ozu::ozu_utils
