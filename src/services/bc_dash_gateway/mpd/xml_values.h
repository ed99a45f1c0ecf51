#pragma once

#include <cstdint>
#include <string>

// The xs:dateTime, xs:duration and number values of MPD attributes. Parsing is lenient: a text is refused only for
// a few structural faults, and otherwise gives what the fixed positions and designators yield.

namespace ozu {

namespace xml_types {

/// Removes blanks (space, tab, CR, LF) at both ends; returns the new length.
std::size_t trimWhitespace(std::string& text);
/// The index of the nearest duration designator (S, T, P, M, Y, D, H) at or before `index`, or -1.
long findDurationDesignator(const std::string& text, long index);

} // namespace xml_types

struct XmlDateTime
{
    bool has_time_zone = false;
    std::int16_t zone_hours = 0;   ///< negative west of UTC
    std::int16_t zone_minutes = 0; ///< with the sign of the hours
    std::int32_t year = 0;
    std::uint16_t month = 0;
    std::uint16_t day = 0;
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    double seconds = 0.0;

    /// Fills the fields; a text without a zone leaves the zone as it was.
    bool parseString(const char* text);
    /// Empty for fields out of range.
    std::string toString() const;

    /// The instant in seconds since the epoch, the zone applied; no designator means UTC.
    std::int64_t to_utc_seconds() const;
    /// The UTC fields of an instant, with "Z".
    static XmlDateTime from_utc(std::int64_t seconds, double fraction);
    /// The fields of an instant in the zone of `zone`, with its designator; without one (UTC) when `zone` has none,
    /// and in UTC with "Z" when its zone cannot be written.
    static XmlDateTime in_zone_of(const XmlDateTime& zone, std::int64_t seconds, double fraction);
};

struct XmlDuration
{
    bool negative = false;
    std::uint32_t years = 0;
    std::uint32_t months = 0;
    std::uint32_t days = 0;
    std::uint32_t hours = 0;
    std::uint32_t minutes = 0;
    double seconds = 0.0;

    bool parseString(const char* text);
    /// "P0Y" for a zero duration.
    std::string toString() const;
    /// A year counts 365 days and a month 365/12 days; the sign is ignored.
    std::int64_t totalSeconds() const;
    /// The same, with the fraction, and without a bound.
    double exact_seconds() const;
    bool is_zero() const;
};

struct XmlInteger
{
    std::int64_t value = 0;

    bool parseString(const char* text);
    std::string toString() const;
};

struct XmlDouble
{
    double value = 0.0;

    bool parseString(const char* text);
    std::string toString() const;
};

} // namespace ozu
