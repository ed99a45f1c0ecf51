/*
 * Checks that an FDT expiry, text counting seconds from 1900, becomes seconds from 1970 by
 * subtracting 2208988800, and is held between 0 and INT64_MAX whatever the text.
 */
#include "transport/flute_client/interface/fdt_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace fdc::se {
namespace {

TEST(fdt_records, an_expiry_from_the_air_never_wraps_round)
{
    constexpr std::uint64_t latest = INT64_MAX;
    const std::pair<std::string, std::uint64_t> cases[] = {
        {"3908988800", 1700000000},
        {" 3908988800", 1700000000},
        {"2208988800", 0},
        {"2208988799", 0},
        {"0", 0},
        {"", 0},
        {"soon", 0},
        {"-1", 0},
        {"-3908988800", 0},
        {"0xe8fe6f80", 1700000000},
        {"18446744073709551615", latest},
        {"18446744073709551616", latest},
        {std::string(400, '9'), latest},
        {"9223372039063764607", latest},
        {"9223372039063764606", latest - 1},
    };
    // Unsigned arithmetic would turn 2208988799 or "-1" into a huge time, hence 0; INT64_MAX +
    // 2208988800 is the first text to reach the upper limit.
    for (const auto& [text, seconds] : cases)
        EXPECT_EQ(expires_to_utc(text), seconds) << text;
}

} // namespace
} // namespace fdc::se
