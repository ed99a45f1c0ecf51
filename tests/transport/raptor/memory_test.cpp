/*
 * Pins the memory sizes that the engines and decoders report, and checks that the reported sizes
 * are large enough. The first two tests compare with fixed numbers, so a change of a record's
 * layout shows up here. The last two lay out a schedule for each permitted size in an area made
 * for the largest one and measure how far its arrays reach.
 */
#include "tests/support/raptor/codec.h"
#include "transport/raptor/r10/records.h"
#include "transport/raptor/raptor_engine.h"
#include "transport/raptor/raptorq_engine.h"
#include "transport/raptor/rq/records.h"

#include <gtest/gtest.h>

namespace tu::test {
namespace {

constexpr int T = 100;

TEST(memory_sizes, of_the_engines)
{
    const int raptor[][3] = {{4, 3048, 27200},    {130, 8640, 41800},     {499, 26630, 81500},
                             {500, 33152, 81600}, {8192, 536424, 876100}, {32767, 2095990, 3396300}};
    for (const auto& [N, schedule_size, block_size] : raptor) {
        EXPECT_EQ(TuGetScheduleSize(N, r10::decoder_version), schedule_size);
        EXPECT_EQ(TuGetBlockSize(N, T, r10::decoder_version), block_size);
    }
    const int raptorq[][4] = {{10, 2904, 2152, 28500},           {131, 8976, 3688, 41900},
                              {999, 52432, 19768, 133600},       {1000, 54024, 19784, 133700},
                              {3000, 151520, 73256, 340900},     {10000, 507456, 351632, 1083600},
                              {20000, 1005440, 965464, 2125900}, {64000, 3264008, 4936664, 6682200}};
    for (const auto& [n, schedule_size, scratch_size, block_size] : raptorq) {
        EXPECT_EQ(TuRQScheduleMemSize(n, rq::version), schedule_size);
        EXPECT_EQ(TuRQScratchMemSize(n, rq::version), scratch_size);
        EXPECT_EQ(TuRQBlockMemSize(n, T, rq::version), block_size);
    }
    // The table gives 3396300 bytes at T = 100, which is 33963 symbols. At T = 65535 they would
    // need 2225765205 bytes, more than a signed 32-bit size can hold, and the answer is negative.
    EXPECT_LT(TuGetBlockSize(32767, 65535, r10::decoder_version), 0);
    // RaptorQ sizes are 64 bits wide: 66822 symbols of 65535 bytes come to about 4.38 billion,
    // above 2^32.
    EXPECT_GT(TuRQBlockMemSize(64000, 65535, rq::version), i64{1} << 32);
}

TEST(memory_sizes, of_the_decoders)
{
    TuDecMemRequirement raptor{};
    ASSERT_EQ(TuR10DecMemRequest(2000, T, 0, r10::mode_in_place, &raptor), 0);
    // With 0 as the third argument the request chooses the surplus itself: 60 slots at K = 2000,
    // 30 at K = 100.
    EXPECT_EQ(raptor.maxReceivedSymbols, 2060);
    ASSERT_EQ(TuR10DecMemRequest(100, T, 0, r10::mode_two_blocks, &raptor), 0);
    EXPECT_EQ(raptor.maxReceivedSymbols, 130);
    EXPECT_EQ(raptor.blockSize, 130 * T);
    // The second block and the schedule, the 8640 in the next line, have the sizes listed above
    // for N = 130.
    EXPECT_EQ(raptor.secondBlockSize, 41800);
    EXPECT_EQ(raptor.decoderSize, 268u + TuGetBlockParamsSize(r10::decoder_version) + 8640);

    TuRQDecMemRequirement raptorq{};
    ASSERT_EQ(TuRQDecMemRequest(100, T, 0, rq::mode_in_place, &raptorq), 0);
    EXPECT_EQ(raptorq.maxReceivedSymbols, 130);
    EXPECT_EQ(raptorq.capacity, 131);
    EXPECT_EQ(raptorq.secondBlockSize, 0);
    EXPECT_EQ(raptorq.decoderSizeWithoutScratch, 16972u);
    // The difference of 3688 bytes is the scratch size listed above for n = 131.
    EXPECT_EQ(raptorq.decoderSize, 20660u);

    // Blocks are aligned as both codes say, and no platform offers DMA.
    EXPECT_EQ(raptor.alignment, TuGetMaximumAlignment());
    EXPECT_EQ(raptorq.alignment, TuRQGetAlignment());
    EXPECT_EQ(TuGetMaximumAlignment(), 16);
    EXPECT_STREQ(TuR10DecVersion(), "2.2.1.linux_arm64");
    const decoder receiver({code::raptor, r10::mode_in_place}, 10, T);
    EXPECT_EQ(TuR10DecEnableDMA(receiver.state(), nullptr), error::unsupported_mode);
    EXPECT_EQ(TuR10DecDisableDMA(receiver.state()), error::unsupported_mode);
}

/// The queue of ready rows is the last array of either code.
std::ptrdiff_t bytes_up_to_queue_end(const void* from, const schedule& plan)
{
    // Both pointers must lie in one allocation. The end follows from the queue's capacity and not
    // from its present fill, so the result covers the greatest use.
    return reinterpret_cast<const u8*>(plan.ready.entries + plan.ready.capacity) - static_cast<const u8*>(from);
}

TEST(memory_sizes, hold_the_raptor_schedule_of_every_K)
{
    // The area fits the largest K, so a size that is too small for some K is reported by the
    // comparison and does not lead to a write past the end.
    const memory area(TuGetScheduleSize(r10::max_source_symbols, r10::decoder_version));
    auto* const plan = area.as<TuSchedule>();
    for (int K = r10::min_source_symbols; K <= r10::max_source_symbols; ++K) {
        ASSERT_EQ(TuInitSchedule(plan, K, r10::decoder_version), 0);
        ASSERT_EQ(TuSetSchedule(plan, K), 0);
        ASSERT_LE(bytes_up_to_queue_end(plan, *plan), TuGetScheduleSize(K, r10::decoder_version)) << K;
    }
}

TEST(memory_sizes, hold_the_raptorq_schedule_of_every_capacity)
{
    const memory area(TuRQScheduleMemSize(rq::max_capacity, rq::version));
    const memory scratch(TuRQScratchMemSize(rq::max_capacity, rq::version));
    auto* const plan = area.as<TuRQSchedule>();
    for (int n = 10, K = 10; n <= rq::max_capacity; ++n) {
        // K stays at the largest padded size that fits in n. 10 and 12 are such sizes and 11 is
        // not, so n = 11 is set up with K = 10 and n = 12 with K = 12.
        K = TuRQGetPaddedK(n, rq::version) == n ? n : K;
        ASSERT_EQ(TuRQScheduleInit(plan, n, rq::version), 0);
        ASSERT_EQ(TuRQScheduleSetup(plan, K, scratch.data()), 0);
        // RaptorQ spreads its arrays over two areas, so each is measured by itself: the masks in
        // the schedule, the queue in the scratch memory.
        ASSERT_LE(reinterpret_cast<u8*>(plan->masks + plan->code.L) - area.data(), TuRQScheduleMemSize(n, rq::version));
        ASSERT_LE(bytes_up_to_queue_end(scratch.data(), *plan), TuRQScratchMemSize(n, rq::version)) << n;
    }
}

} // namespace
} // namespace tu::test
