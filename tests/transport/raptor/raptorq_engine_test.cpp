/*
 * Runs the RaptorQ schedule and block solver directly, without the decoder interface above them,
 * and compares results with a reference encoder. The engine fixture ties a schedule to a block:
 * build feeds it symbol IDs and computes the elimination plan, solve loads matching symbols and
 * replays that plan on them. The schedule depends on IDs alone, so one plan is solved repeatedly
 * with different methods. A build must have returned 0 before solve, and intermediate symbols must
 * be used before source recovery writes over the block.
 */
#include "tests/support/raptor/codec.h"
#include "transport/raptor/raptorq_engine.h"
#include "transport/raptor/rq/parameters.h"
#include "transport/raptor/rq/records.h"

#include <gtest/gtest.h>

namespace tu::test {
namespace {

constexpr int T = 10;

/// A schedule and a block with room for N received symbols.
struct engine
{
    // The capacity counts padding as well as received symbols: K = 11 pads to 12, so N = 13 gives
    // 14. In place, the block gets the same pointer twice and work stays empty.
    engine(int K, int N, bool in_place = true)
        : K(K),
          capacity(N + TuRQGetPaddedK(K, rq::version) - K),
          area(TuRQScheduleScratchMemSize(capacity, rq::version)),
          size(TuRQBlockMemSize(capacity, T, rq::version)),
          symbols(size),
          work(in_place ? 0 : size)
    {
        TuRQScheduleInit(plan, capacity, rq::version);
        TuRQScheduleSetupDefault(plan, K);
        TuRQBlockInit(&record, symbols.data(), in_place ? symbols.data() : work.data(), size, rq::version);
        TuRQBlockSetup(&record, K, T);
    }

    // Can be called again with further IDs, which join those already added. The received list
    // keeps the order the schedule saw, because solve lays out the symbols by it.
    int build(const ids& more)
    {
        for (const int id : more)
            TuRQScheduleAddSymbolIDs(plan, id, 1);
        received.insert(received.end(), more.begin(), more.end());
        return TuRQScheduleBuild(plan, 100);
    }

    // Loads the symbols afresh on each call, since an earlier solve or recovery may have changed
    // the memory. Solving goes in slices of 9 percent; a positive result means work remains, zero
    // is success and a negative one ends the loop as an error.
    int solve(const encoder& sender, int method = option::automatic)
    {
        sender.write(received, symbols.data());
        TuRQBlockReset(&record);
        TuRQBlockSetOption(&record, method);
        int remaining;
        while ((remaining = TuRQBlockSolve(&record, plan, 9)) > 0) {
        }
        return remaining;
    }

    bytes first(int count) const { return {symbols.data(), symbols.data() + count * T}; }

    int K;
    int capacity;
    memory area;
    // Points into area, so it must be declared after it: members are initialized in the order of
    // declaration.
    TuRQSchedule* const plan = area.as<TuRQSchedule>();
    i64 size;
    memory symbols;
    memory work;
    TuRQBlockParams record{};
    ids received;
};

// Needs a receiver whose build has succeeded. It runs each option from automatic to deferred on
// the same schedule.
void expect_every_method_decodes(engine& receiver)
{
    const int K = receiver.K;
    const bytes source = sample_source(K, T);
    const encoder sender(code::raptorq, K, T, source);
    engine systematic(K, K);
    ASSERT_EQ(systematic.build(id_range(0, K)), 0);
    const bool in_place = receiver.record.in_place();
    for (int method = option::automatic; method <= option::deferred; ++method) {
        SCOPED_TRACE(testing::Message() << "K = " << K << ", option " << method << (in_place ? " in place" : ""));
        ASSERT_EQ(receiver.solve(sender, method), 0);
        bytes symbol(T);
        // 16777215 is 2^24 - 1, far beyond the source IDs, so this symbol has to be computed from
        // the intermediate symbols. It comes before recovery, which puts the source symbols at the
        // start of the block.
        ASSERT_EQ(TuRQBlockGetSymbols(&receiver.record, 16777215, 1, symbol.data()), 0);
        EXPECT_EQ(symbol, sender.symbol(16777215));
        // In place, recovery takes the plan built from the source IDs 0 to K - 1; with two blocks
        // it takes the receiver's own plan.
        ASSERT_EQ(TuRQBlockRecoverSource(&receiver.record, in_place ? systematic.plan : receiver.plan, 100), 0);
        EXPECT_EQ(receiver.first(K), source);
    }
}

TEST(raptorq_engine, parameters)
{
    for (const auto& [K, padded_K] : {std::pair{1, 10}, {10, 10}, {11, 12}, {56403, 56403}, {56404, -3}, {0, -3}})
        EXPECT_EQ(TuRQGetPaddedK(K, rq::version), padded_K);
    EXPECT_EQ(TuRQGetPaddedK(10, r10::decoder_version), status::bad_version);
    int S, H, W, P;
    TuRQGetSystematicParams(10, &S, &H, &W, &P);
    EXPECT_EQ(std::tuple(S, H, W, P), std::tuple(7, 10, 17, 10));
    // 27 is K' + S + H = 10 + 7 + 10, and equally W + P = 17 + 10.
    EXPECT_EQ(TuRQGetIntermediateCount(10, rq::version), 27);
    for (const auto& [n, D] : {std::pair{10, 64}, {999, 128}, {1000, 160}, {9999, 448}, {10000, 480}, {64000, 1248}})
        EXPECT_EQ(TuRQGetMaxInactive(n), D);
    // Steps are not spread evenly over the percentages: the first 50 percent covers 130 of 155
    // steps, the last 10 percent only two.
    for (const auto& [percent, steps] :
         {std::pair{0, 0}, {1, 4}, {20, 80}, {50, 130}, {70, 145}, {90, 153}, {100, 155}})
        EXPECT_EQ(TuRQStepsForPercent(155, percent), steps);
}

// Every K', as the benchmarks take them too. A sanitizer makes the whole a matter of minutes, so it runs as shares that
// run side by side: share i takes every row of the table that is i past a multiple of their number, so that each holds
// small and large blocks alike.
constexpr u32 schedule_shares = 16;

class the_source_ids_of_every_padded_K : public testing::TestWithParam<u32>
{};

TEST_P(the_source_ids_of_every_padded_K, make_a_complete_schedule)
{
    // Share 3, for example, takes rows 3, 19, 35 and so on.
    for (u32 row = GetParam(); row < systematic_rows; row += schedule_shares) {
        const int K = systematic_table[row].padded_K;
        ASSERT_EQ(engine(K, K).build(id_range(0, K)), 0) << K;
    }
}

INSTANTIATE_TEST_SUITE_P(raptorq_engine, the_source_ids_of_every_padded_K, testing::Range(u32{0}, schedule_shares));

TEST(raptorq_engine, every_method_gives_the_same_symbols_with_and_without_hdpc_rows)
{
    std::mt19937 random(5);
    for (const int K : {1, 40, 900}) {
        // The pairs run from nothing lost to every source symbol lost. For K = 1, K / 2 is 0, so
        // those pairs lose nothing.
        for (const auto& [lost, surplus] : {std::pair{0, 0}, {0, 40}, {K, 2}, {K / 2, 7}, {K / 2, 40}}) {
            for (const bool in_place : {true, false}) {
                engine receiver(K, K + surplus, in_place);
                ASSERT_EQ(receiver.build(lossy_ids(K, lost, surplus, random)), 0);
                // Surpluses of 0, 2 and 7 need the HDPC rows, while 40 extra symbols do without
                // them.
                EXPECT_EQ(receiver.plan->has_hdpc_rows, surplus < 10);
                expect_every_method_decodes(receiver);
            }
        }
    }
}

TEST(raptorq_engine, a_late_row_completes_what_the_hdpc_rows_could_not)
{
    // With K symbols, about one block in 200 fails only over GF(256).
    constexpr int K = 21;
    std::mt19937 random(9);
    for (const bool in_place : {true, false, true, false}) {
        for (int trial = 0;; ++trial) {
            ASSERT_LT(trial, 20000);
            engine receiver(K, K + 2, in_place);
            // Skips blocks that succeed at once and failures that did not involve the HDPC rows.
            // The generator is shared by all rounds, so each goes on with new losses.
            if (receiver.build(lossy_ids(K, K / 2, 0, random)) == 0 || !receiver.plan->has_hdpc_rows)
                continue;
            // A repeated ID brings no new equation, so the build still fails, but it takes one of
            // the two spare places. The new ID below takes the other.
            ASSERT_EQ(receiver.build({receiver.received.front()}), status::too_few_symbols);
            ASSERT_EQ(receiver.build({100000}), 0);
            expect_every_method_decodes(receiver);
            break;
        }
    }
}

TEST(raptorq_engine, a_block_given_its_memory_again_refuses_too_little_and_decodes_with_enough)
{
    constexpr int K = 40;
    for (const bool in_place : {true, false}) {
        engine receiver(K, K + 5, in_place);
        ASSERT_EQ(receiver.build(id_range(3, K + 3)), 0);
        void* const work = in_place ? receiver.symbols.data() : receiver.work.data();
        // This is the size for K alone, so one byte less must be refused; receiver.size also
        // covers the surplus and padding.
        const i64 needed = TuRQBlockMemSize(K, T, rq::version);
        EXPECT_EQ(TuRQBlockSetMemory(&receiver.record, receiver.symbols.data(), work, needed - 1), status::bad_memory);
        EXPECT_LT(TuRQBlockSetMemory(&receiver.record, nullptr, work, receiver.size), 0);
        ASSERT_EQ(TuRQBlockSetMemory(&receiver.record, receiver.symbols.data(), work, receiver.size), 0);
        expect_every_method_decodes(receiver);
    }
}

TEST(raptorq_engine, the_automatic_method_follows_K)
{
    for (const auto& [K, method] : {std::pair{150, option::direct}, {151, option::byte_tables}}) {
        engine receiver(K, K + 2);
        ASSERT_EQ(receiver.build(id_range(1, K + 2)), 0);
        // The option passed is deferred, yet record.method must end up naming the method chosen by
        // K, which changes between 150 and 151.
        ASSERT_EQ(receiver.solve(encoder(code::raptorq, K, T, sample_source(K, T)), option::deferred), 0);
        EXPECT_EQ(receiver.record.method, method);
    }
}

TEST(raptorq_engine, a_systematic_schedule_encodes_for_every_K_of_its_row)
{
    engine sender(99, 99);
    ASSERT_EQ(sender.build(id_range(0, 99)), 0);
    for (const int K : {101, 98}) {
        const encoder reference(code::raptorq, K, T, sample_source(K, T));
        // The schedule built for 99 is not built again: 98, 99 and 101 share K' = 101, whereas 102
        // needs the next row. The | gives 0 only if both calls return 0.
        ASSERT_EQ(TuRQScheduleSetupDefault(sender.plan, K) | TuRQBlockSetup(&sender.record, K, T), 0);
        sender.received = id_range(0, K);
        ASSERT_EQ(sender.solve(reference), 0);
        bytes symbol(T);
        ASSERT_EQ(TuRQBlockGetSymbols(&sender.record, K, 1, symbol.data()), 0);
        EXPECT_EQ(symbol, reference.symbol(K));
    }
    EXPECT_EQ(TuRQScheduleSetupDefault(sender.plan, 102), status::bad_symbol_count);
}

TEST(raptorq_engine, the_hdpc_symbols_are_checked_in_slices)
{
    constexpr int K = 70;
    engine receiver(K, K + 2);
    ASSERT_EQ(receiver.build(id_range(9, K + 2)), 0);
    ASSERT_EQ(receiver.solve(encoder(code::raptorq, K, T, sample_source(K, T))), 0);
    const int L = receiver.record.code.L;
    const bytes intermediate = receiver.first(L);
    // The result is the number of symbols still to check, 70 - 50 = 20. The second slice asks for
    // 50 but finds only those 20 and returns 0.
    EXPECT_EQ(TuRQBlockVerifyIntegrity(&receiver.record, 0, 50), K - 50);
    EXPECT_EQ(TuRQBlockVerifyIntegrity(&receiver.record, 50, 50), 0);
    EXPECT_EQ(receiver.first(L), intermediate);
    // One flipped bit in the third symbol from the end must be noticed, after the check above has
    // been shown to leave the block unchanged.
    receiver.symbols.data()[(L - 3) * T] ^= 1;
    EXPECT_EQ(TuRQBlockVerifyIntegrity(&receiver.record, 0, K), status::integrity_failure);
}

} // namespace
} // namespace tu::test
