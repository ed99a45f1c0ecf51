/*
 * Runs the time helpers through tables of inputs and expected results. Dates, durations and
 * doubles that lie outside the target type must come out at its nearest limit, not wrap round.
 * Outputs start with a value that no case expects, so a helper that leaves its output untouched
 * fails. The date test also changes the zone of the whole process and has to undo that before it
 * ends.
 */
#include "foundation/common/utils/time_utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace ozu::ozu_utils {
namespace {

TEST(time_utils, date_and_time_give_the_instant_whatever_the_zone_of_the_device)
{
    // A zone with daylight saving exposes a conversion through local time, which would be off by
    // hours. The C library takes up the new TZ at tzset().
    setenv("TZ", "EST5EDT", 1);
    tzset();
    // Years are held within 1970 to 2037: 1960 with month 0 and day 2 gives 86400, which is 2
    // January 1970, and 2040 gives the start of 2037. The zone is then subtracted, so -5:30 adds
    // 19800 seconds, and a result before 1970 becomes 0.
    const std::pair<xml::date_time, std::uint64_t> cases[] = {
        {{2024, 3, 5, 7, 4, 9, {0, 0}}, 1709622249},
        {{2024, 3, 5, 7, 4, 9.9}, 1709622249},
        {{2024, 3, 5, 9, 4, 9, {2, 0}}, 1709622249},
        {{2024, 3, 5, 7, 4, 9, {-5, -30}}, 1709622249 + 19800},
        {{2024, 3, 10, 2, 30, 0}, 1710037800}, // an hour that the device's zone skips
        {{1960, 0, 2, 0, 0, 0}, 86400},
        {{2040, 1, 1, 0, 0, 0}, 2114380800},
        {{1970, 1, 1, 0, 0, 0, {2, 0}}, 0},
        // The farthest years that a document may write, and the farthest zones.
        {{INT32_MAX, 12, 31, 23, 59, 59.999999, {-14, 0}}, 2145916799 + 14 * 3600},
        {{-INT32_MAX, 1, 1, 0, 0, 0, {14, 0}}, 0},
        {{2024, 3, 5, 7, 4, 9, {INT16_MAX, INT16_MAX}}, 1709622249 - 32767LL * 3660},
        {{2024, 3, 5, 7, 4, 9, {INT16_MIN, INT16_MIN}}, 1709622249 + 32768LL * 3660},
        {{1970, 1, 1, 0, 0, 0, {INT16_MAX, 0}}, 0},
    };
    for (const auto& [time, expected] : cases) {
        // Starts at 1 because several cases expect 0, which has to be written.
        std::uint64_t seconds = 1;
        setVkosalTime(time, seconds);
        EXPECT_EQ(seconds, expected);
    }
    unsetenv("TZ");
    tzset();
}

TEST(time_utils, date_and_time_print_without_leading_zeros)
{
    std::string text = "stale";
    // The fields run from seconds up to years, with months counted from 0 and years from 1900, so
    // 0 and 124 print as 1 and 2024.
    formatDateTime({5, 4, 3, 2, 0, 124}, text);
    EXPECT_EQ(text, "2024-1-2 3:4:5");
}

TEST(time_utils, duration_counts_whole_seconds_without_its_sign)
{
    // A year counts 365 days and a month a twelfth of that, 2628000 seconds. 100 years are
    // 3153600000 seconds, past INT32_MAX yet within 32 unsigned bits, so the limit must be tested
    // apart from overflow. 137 years are 4320432000, which would wrap to 25464704.
    const std::pair<xml::duration, std::uint32_t> cases[] = {
        {{false, 1, 1, 0, 0, 0, 0}, 31536000 + 2628000},
        {{true, 0, 0, 1, 1, 0, 0}, 90000},
        {{false, 0, 0, 0, 0, 1, 30.5}, 90},
        {{false, 100, 0, 0, 0, 0, 0}, INT32_MAX},
        {{false, 0, 0, 0, 0, 0, 1e300}, INT32_MAX},
        // Past 2 to the 32nd seconds in one field or in their sum, where 32-bit arithmetic wraps to a short time.
        {{false, 137, 0, 0, 0, 0, 0}, INT32_MAX},
        {{false, 0, 1635, 0, 0, 0, 0}, INT32_MAX},
        {{false, 100, 500, 0, 0, 0, 0}, INT32_MAX},
        {{false, UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX, 0}, INT32_MAX},
        {{false, 0, 0, 0, 0, UINT32_MAX, 0}, INT32_MAX},
    };
    for (const auto& [duration, seconds] : cases)
        EXPECT_EQ(durationToSeconds(duration), seconds);
}

TEST(time_utils, a_double_becomes_a_whole_uint32_within_its_range)
{
    // The fraction is cut off, not rounded, and NaN counts as 0. The range has to be tested before
    // the cast, since converting a double outside the target's range is undefined in C++.
    const std::pair<double, std::uint32_t> cases[] = {
        {0.0, 0},
        {0.99, 0},
        {-5302.16, 0},
        {-1e300, 0},
        {std::nan(""), 0},
        {1.9, 1},
        {4294967294.5, 4294967294u},
        {4294967295.0, 4294967295u},
        {1.38e11, 4294967295u},
        {std::numeric_limits<double>::infinity(), 4294967295u},
    };
    for (const auto& [value, whole] : cases)
        EXPECT_EQ(whole_uint32(value), whole) << value;
}

TEST(time_utils, a_double_becomes_a_whole_int64_within_its_range)
{
    constexpr auto least = std::numeric_limits<std::int64_t>::min();
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    // A double cannot hold the largest int64: the nearest values are 2 to the 63rd, which is
    // already too large, and 1024 less, which must pass unchanged.
    const std::pair<double, std::int64_t> cases[] = {
        {0.0, 0},
        {std::nan(""), 0},
        {1.9, 1},
        {-1.9, -1},
        {-9223372036854775808.0, least},
        {9223372036854774784.0, 9223372036854774784},
        {9223372036854775808.0, most},
        {1e300, most},
        {-1e300, least},
        {std::numeric_limits<double>::infinity(), most},
        {-std::numeric_limits<double>::infinity(), least},
    };
    for (const auto& [value, whole] : cases)
        EXPECT_EQ(whole_int64(value), whole) << value;
}

TEST(time_utils, a_double_becomes_a_whole_uint64_within_its_range)
{
    constexpr auto most = std::numeric_limits<std::uint64_t>::max();
    // The literal 9007199254740993 is 2 to the 53rd plus 1 and becomes the even neighbour before
    // the call. The last double below 2 to the 64th is 2048 less than it.
    const std::pair<double, std::uint64_t> cases[] = {
        {0.0, 0},
        {0.99, 0},
        {-1e300, 0},
        {std::nan(""), 0},
        {1.9, 1},
        {1.38e11, 138000000000u},
        {9007199254740993.0, 9007199254740992u},
        {18446744073709549568.0, 18446744073709549568u},
        {18446744073709551616.0, most},
        {3.4e38, most},
        {std::numeric_limits<double>::infinity(), most},
    };
    for (const auto& [value, whole] : cases)
        EXPECT_EQ(whole_uint64(value), whole) << value;
}

} // namespace
} // namespace ozu::ozu_utils
