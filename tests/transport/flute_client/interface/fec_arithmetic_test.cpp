/*
 * Checks the 32-bit divisions, the partition and the bounded packet read at the values where they
 * would divide by zero, overflow or run past the end.
 */
#include "transport/flute_client/interface/fec_arithmetic.h"

#include <gmock/gmock.h>

namespace fdc::fec {
namespace {

TEST(fec_arithmetic, divides_even_by_zero)
{
    const struct
    {
        std::uint32_t a, b, floor, ceiling, rounded;
    } cases[] = {{0, 0, 0, 0, 0}, {5, 0, 0, 1, 0}, {7, 7, 1, 1, 1},
                 {5, 4, 1, 2, 1}, {6, 4, 1, 2, 2}, {0xFFFFFFFF, 2, 0x7FFFFFFF, 0x80000000, 0x80000000}};
    for (const auto& [a, b, floor, ceiling, rounded] : cases) {
        EXPECT_EQ(std::tuple(floor_div(a, b), ceil_div(a, b), round_div(a, b)), std::tuple(floor, ceiling, rounded))
            << a << " / " << b;
    }
    EXPECT_EQ(abs_value(-5), 5U);
    EXPECT_EQ(abs_value(0x100000003), 3U);
}

TEST(fec_arithmetic, partitions_into_large_and_small_parts)
{
    // Ten in three parts give one large part of 4 and two small ones of 3: 1 * 4 + 2 * 3 = 10.
    EXPECT_THAT(partition(10, 3), testing::FieldsAre(4, 3, 1, 2));
    EXPECT_THAT(partition(12, 4), testing::FieldsAre(3, 3, 0, 4));
}

TEST(fec_arithmetic, reads_only_within_a_packet)
{
    const auto packet = std::make_shared<std::string>("abcd");
    char bytes[] = "..";
    EXPECT_FALSE(read_packet_bytes(packet, bytes, 2, 3));
    // The sum 2 + SIZE_MAX wraps round to 1, so a check of the sum alone would let this read
    // through.
    EXPECT_FALSE(read_packet_bytes(packet, bytes, 2, SIZE_MAX));
    EXPECT_TRUE(read_packet_bytes(packet, bytes, 2, 2));
    EXPECT_STREQ(bytes, "cd");
}

} // namespace
} // namespace fdc::fec
