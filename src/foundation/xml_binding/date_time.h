#pragma once

#include <cstdint>

namespace xml {

/// The optional zone of a date and time. Hours and minutes both carry the zone's sign: -05:30 is (-5, -30).
class time_zone
{
public:
    constexpr time_zone() = default;
    constexpr time_zone(std::int16_t hours, std::int16_t minutes) : _present(true), _hours(hours), _minutes(minutes) {}

    constexpr bool zone_present() const { return _present; }
    constexpr std::int16_t zone_hours() const { return _hours; }
    constexpr std::int16_t zone_minutes() const { return _minutes; }

private:
    bool _present = false;
    std::int16_t _hours = 0;
    std::int16_t _minutes = 0;
};

/// An xs:dateTime, field by field as it is written. Months and days count from 1.
class date_time : public time_zone
{
public:
    constexpr date_time() = default;
    constexpr date_time(std::int32_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hours,
                        std::uint16_t minutes, double seconds, time_zone zone = {})
        : time_zone(zone), _year(year), _month(month), _day(day), _hours(hours), _minutes(minutes), _seconds(seconds)
    {}

    constexpr std::int32_t year() const { return _year; }
    constexpr std::uint16_t month() const { return _month; }
    constexpr std::uint16_t day() const { return _day; }
    constexpr std::uint16_t hours() const { return _hours; }
    constexpr std::uint16_t minutes() const { return _minutes; }
    constexpr double seconds() const { return _seconds; }

private:
    std::int32_t _year = 0;
    std::uint16_t _month = 0;
    std::uint16_t _day = 0;
    std::uint16_t _hours = 0;
    std::uint16_t _minutes = 0;
    double _seconds = 0;
};

/// An xs:duration, field by field as it is written: PT90M has 90 minutes and no hours.
class duration
{
public:
    constexpr duration() = default;
    constexpr duration(bool negative, std::uint32_t years, std::uint32_t months, std::uint32_t days,
                       std::uint32_t hours, std::uint32_t minutes, double seconds)
        : _negative(negative),
          _years(years),
          _months(months),
          _days(days),
          _hours(hours),
          _minutes(minutes),
          _seconds(seconds)
    {}

    constexpr bool negative() const { return _negative; }
    constexpr std::uint32_t years() const { return _years; }
    constexpr std::uint32_t months() const { return _months; }
    constexpr std::uint32_t days() const { return _days; }
    constexpr std::uint32_t hours() const { return _hours; }
    constexpr std::uint32_t minutes() const { return _minutes; }
    constexpr double seconds() const { return _seconds; }

private:
    bool _negative = false;
    std::uint32_t _years = 0;
    std::uint32_t _months = 0;
    std::uint32_t _days = 0;
    std::uint32_t _hours = 0;
    std::uint32_t _minutes = 0;
    double _seconds = 0;
};

/// Compares the fields, not the instants: 12:00Z differs from 13:00+01:00.
constexpr bool operator==(const date_time& a, const date_time& b)
{
    return a.year() == b.year() && a.month() == b.month() && a.day() == b.day() && a.hours() == b.hours() &&
           a.minutes() == b.minutes() && a.seconds() == b.seconds() && a.zone_present() == b.zone_present() &&
           a.zone_hours() == b.zone_hours() && a.zone_minutes() == b.zone_minutes();
}

/// Compares the fields, not the lengths: PT60M differs from PT1H.
constexpr bool operator==(const duration& a, const duration& b)
{
    return a.negative() == b.negative() && a.years() == b.years() && a.months() == b.months() && a.days() == b.days() &&
           a.hours() == b.hours() && a.minutes() == b.minutes() && a.seconds() == b.seconds();
}

} // namespace xml
