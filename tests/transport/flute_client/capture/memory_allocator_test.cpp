/*
 * Checks where the pool allocator places blocks, how it joins freed ones, when it turns to system
 * memory and what an allocation costs. The fixture's take() expects a zeroed block and dirties it,
 * so a place served twice passes only if it was cleared in between. The pool size is a static
 * setting, made before an allocator is built: once for the suite, and anew for each pool that is
 * timed.
 */
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/thread_time.h"
#include "transport/flute_client/capture/memory_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace fdc::common {
namespace {

class memory_pool : public testing::Test
{
protected:
    static constexpr std::uint32_t pool_size = 6815744;

    static void SetUpTestSuite() { memory_allocator::set_pool_size(pool_size); }

    /// Checks that the block is clean, and leaves it dirty.
    std::uint8_t* take(std::size_t size)
    {
        auto* const block = static_cast<std::uint8_t*>(pool.allocate(size));
        EXPECT_EQ(std::count(block, block + size, 0), static_cast<std::ptrdiff_t>(size));
        std::fill_n(block, size, 0xA5);
        return block;
    }

    // Declared before the pool, so it exists while the pool is built and until it is destroyed.
    ozu::test::capturing_log log{ozu::log_tag::fdc_mc};
    memory_allocator pool;
};

TEST_F(memory_pool, serves_the_smallest_fit_and_among_equals_the_lowest)
{
    ASSERT_TRUE(pool.is_allocated());
    std::vector<std::uint8_t*> holes;
    for (const std::size_t size : {100, 100, 60}) {
        holes.push_back(take(size));
        // The one-byte block stays allocated and keeps the holes apart; without it the freed
        // blocks would merge.
        EXPECT_EQ(take(1), holes.back() + size);
    }
    for (std::uint8_t* const hole : holes)
        pool.deallocate(hole);

    // 50 leaves 10 of the 60-byte hole and 80 leaves 20 of the lower 100-byte hole, so 10 fits the
    // first remainder exactly and 100 goes to the untouched hole.
    EXPECT_EQ(take(50), holes[2]);
    EXPECT_EQ(take(80), holes[0]);
    EXPECT_EQ(take(10), holes[2] + 50);
    EXPECT_EQ(take(100), holes[1]);
}

TEST_F(memory_pool, merges_neighbours_and_falls_back_to_the_system)
{
    std::uint8_t* const blocks[] = {take(11), take(22), take(33)};
    // The middle block goes last, with free space on both sides: it must join both before the
    // whole pool fits again.
    for (const int index : {0, 2, 1})
        pool.deallocate(blocks[index]);
    EXPECT_EQ(take(pool_size), blocks[0]);
    EXPECT_FALSE(log.contains("Unable to find a fit"));

    pool.deallocate(take(1));
    EXPECT_TRUE(log.contains("Unable to find a fit for memory size 1"));
    EXPECT_TRUE(log.contains("freeing memory from system space "));
}

TEST_F(memory_pool, serves_nothing_after_a_double_free)
{
    EXPECT_EQ(pool.allocate(0), nullptr);
    pool.deallocate(nullptr);
    // Taken before the double free, since after it even a size beyond the pool gets nullptr.
    void* const from_system = pool.allocate(pool_size + 1);
    void* const block = take(8);
    pool.deallocate(block);
    pool.deallocate(block);

    EXPECT_TRUE(log.contains("Unable to deallocate memory for "));
    EXPECT_EQ(pool.allocate(8), nullptr);
    EXPECT_EQ(pool.allocate(pool_size + 1), nullptr);
    pool.deallocate(from_system);
}

TEST(memory_pool_gaps, one_allocation_costs_the_same_however_many_free_gaps_the_pool_holds)
{
    // Captures that end in another order than they began leave the pool in gaps; a page write then takes one page
    // that fits only the tail and gives it back.
    const auto seconds_with = [](std::size_t gaps) {
        memory_allocator::set_pool_size(static_cast<std::uint32_t>(gaps * 2 * 4096 + 65536));
        const ozu::test::capturing_log quiet{ozu::log_tag::fdc_mc, csw::logging::level::none};
        memory_allocator pool;
        std::vector<void*> blocks;
        for (std::size_t n = 0; n < 2 * gaps; ++n)
            blocks.push_back(pool.allocate(4096));
        // Freed blocks alternate with held ones, so no two gaps join and 8192 bytes never fit a
        // gap of 4096.
        for (std::size_t n = 0; n < blocks.size(); n += 2)
            pool.deallocate(blocks[n]);
        return ozu::test::least_thread_seconds(3, [&] {
            for (int write = 0; write < 2000; ++write)
                pool.deallocate(pool.allocate(8192));
        });
    };
    const ozu::test::compared_costs costs = ozu::test::costs_within(
        2, 0.005, [&] { return seconds_with(1000); }, [&] { return seconds_with(4000); });
    EXPECT_TRUE(costs.within) << "2,000 page writes: " << costs << ", beside 4,000 gaps and 1,000";
}

} // namespace
} // namespace fdc::common
