/*
 * Exercises the Raptor engine below the decoder: schedules, block solving, source recovery and
 * expanded programs. A schedule is built from the received IDs, `TuBuildBlock` applies it to the
 * symbols to get the intermediate symbols, and `TuRecoverSourceBlock` turns these back into the
 * source. The helper structs own the memory that the engine's records point into, so they must
 * outlive the calls that use them. Long operations work in slices, which `run_out` repeats to the
 * end.
 */
#include "tests/support/raptor/codec.h"
#include "transport/raptor/r10/expanded.h"
#include "transport/raptor/r10/parameters.h"
#include "transport/raptor/r10/records.h"
#include "transport/raptor/raptor_engine.h"

#include <gtest/gtest.h>

#include <array>

namespace tu::test {
namespace {

constexpr int version = r10::decoder_version;

// Calls `slice` while it reports work left. The result is 0 on success or the status that stopped
// it, so one comparison covers both.
template <class Slice>
int run_out(Slice slice)
{
    int remaining;
    while ((remaining = slice()) > 0) {
    }
    return remaining;
}

// Sets up and builds a schedule in one step. The constructor does not check for success: `result`
// is 0 when the schedule is complete, and some tests want one that is not.
struct built_schedule
{
    built_schedule(int K, const ids& received) : area(TuGetScheduleSize(received.size(), version))
    {
        TuInitSchedule(plan, received.size(), version);
        // The order of the IDs fixes the slots, so the block's symbols must be stored in the same
        // order.
        for (const int id : received)
            TuAddESIs(plan, id, 1);
        TuSetSchedule(plan, K);
        result = TuBuildSchedule(plan, 100);
    }

    memory area;
    // Points into `area` and therefore has to be declared after it, as members are initialised in
    // the order of their declaration.
    TuSchedule* const plan = area.as<TuSchedule>();
    int result;
};

// A block record with its memory. In place, the same buffer serves as input and as work area, and
// `work` stays empty; otherwise the received symbols and the intermediate ones are kept apart.
struct block_of
{
    block_of(int K, int T, int N, bool in_place, int code_version = version)
        : T(T), size(TuGetBlockSize(N, T, version)), symbols(size), work(in_place ? 0 : size)
    {
        TuInitBlockParams(&record, symbols.data(), in_place ? symbols.data() : work.data(), size, code_version);
        TuSetBlockParams(&record, K, T);
    }

    bytes first(int count) const { return {symbols.data(), symbols.data() + count * T}; }

    // `size` stands before the two memories because their initialisers read it.
    int T;
    int size;
    memory symbols;
    memory work;
    TuBlockParams record{};
};

// Expands a finished schedule into a program of the given kind, in steps of 7. The area depends on
// K and the kind but not on the schedule, so an expansion can run out of room; `result` then holds
// the status.
struct program
{
    program(const TuSchedule* plan, int kind) : area(TuGetExpScheduleSize(plan->code.K, kind, version))
    {
        TuInitExpSchedule(words, kind);
        result = run_out([&] { return TuExpandSchedule(plan, words, 7); });
    }

    memory area;
    TuExpSchedule* const words = area.as<TuExpSchedule>();
    int result;
};

TEST(raptor_engine, parameters)
{
    // K, S and H add up to the number of intermediate symbols: for K = 4 it is 4 + 5 + 5 = 14.
    for (const auto& [K, S, H] : {std::array{4, 5, 5}, {100, 17, 9}, {1000, 59, 13}, {8192, 211, 16}}) {
        const code_parameters code = r10::parameters_for(K);
        EXPECT_EQ(std::pair(int{code.S}, int{code.H}), std::pair(S, H));
        EXPECT_EQ(TuGetIntermediateSymbolNumber(K, version), K + S + H);
    }
    // The answer is the smallest prime that is not below n, so 3 gives 3 and 24 gives 29. Beyond
    // the range of the function the answer has all bits set.
    for (const auto& [n, prime] : {std::pair{0u, 2u}, {2, 2}, {3, 3}, {4, 5}, {9, 11}, {24, 29}, {1000000000, ~0u}})
        EXPECT_EQ(RaptorNextPrime(n), prime);
    // The values sit on the edges of the degree table: 10240 is the last that gives degree 1, and
    // 1048576 = 2^20, one past the 20-bit range, falls back to 1.
    for (const auto& [v, degree] : {std::pair{0u, 1u}, {10240, 1}, {10241, 2}, {1048575, 40}, {1048576, 1}})
        EXPECT_EQ(RaptorDegree(v, M_D, M_F), degree);
}

// Every K, as the benchmarks take them too. A sanitizer makes the whole a matter of minutes, so it runs as shares that
// run side by side: share i takes every K that is i past a multiple of their number, so that each holds small and
// large blocks alike.
constexpr int schedule_shares = 16;

class the_source_ids_of_every_K : public testing::TestWithParam<int>
{};

TEST_P(the_source_ids_of_every_K, make_a_complete_schedule)
{
    // With a smallest K of 4, share 0 takes 4, 20, 36 and so on, and share 15 starts at 19.
    for (int K = r10::min_source_symbols + GetParam(); K <= r10::max_source_symbols; K += schedule_shares)
        ASSERT_EQ(built_schedule(K, id_range(0, K)).result, 0) << K;
}

INSTANTIATE_TEST_SUITE_P(raptor_engine, the_source_ids_of_every_K, testing::Range(0, schedule_shares));

TEST(raptor_engine, every_method_gives_the_same_symbols)
{
    constexpr int T = 10;
    std::mt19937 random(3);
    for (const int K : {4, 40, 900}) {
        const bytes source = sample_source(K, T);
        const encoder sender(code::raptor, K, T, source);
        // The schedule of the source IDs 0 to K - 1. A block solved in place needs it to compute
        // the source again from the intermediate symbols.
        const built_schedule systematic(K, id_range(0, K));
        for (const auto& [lost, surplus] : {std::pair{0, 0}, {K / 2, 24}, {K / 2, 3 * K}}) {
            const ids received = lossy_ids(K, lost, surplus, random);
            const built_schedule schedule(K, received);
            for (int method = option::automatic; method <= option::deferred; ++method) {
                // 0 is in place, 1 is in place with the recovery flag set, and 2 has a work area
                // of its own.
                for (const int way : {0, 1, 2}) {
                    SCOPED_TRACE(testing::Message() << K << ", lost " << lost << ", option " << method << ", " << way);
                    const bool in_place = way < 2;
                    block_of block(K, T, received.size(), in_place);
                    sender.write(received, block.symbols.data());
                    // The option and the flag are set before the first slice of the build.
                    TuSetPrecomputationOption(&block.record, method);
                    TuSetInplaceRecoveryFlag(&block.record, way == 1);
                    ASSERT_EQ(run_out([&] { return TuBuildBlock(&block.record, schedule.plan, 9); }), 0);

                    bytes symbol(T);
                    ASSERT_EQ(TuGetSymbols(&block.record, 65535, 1, symbol.data()), 0);
                    EXPECT_EQ(symbol, sender.symbol(65535));
                    // In place, the received symbols have been overwritten and the systematic
                    // schedule is needed; with a work area, the schedule of the received symbols
                    // serves for recovery too.
                    const TuSchedule* const plan = in_place ? systematic.plan : schedule.plan;
                    ASSERT_EQ(run_out([&] { return TuRecoverSourceBlock(&block.record, plan, 9); }), 0);
                    EXPECT_EQ(block.first(K), source);
                    EXPECT_EQ(TuGetSymbols(&block.record, 1, 1, symbol.data()), 0);
                    EXPECT_EQ(symbol, sender.symbol(1));
                    // Recovering in place puts the source where the intermediate symbols were.
                    // Source symbols can still be read after that, but repair symbols can no
                    // longer be computed. A separate work area keeps the intermediate symbols, so
                    // the call succeeds there.
                    EXPECT_EQ(TuGetSymbols(&block.record, K, 1, symbol.data()),
                              in_place ? status::block_not_solved : 0);
                }
            }
        }
    }
}

TEST(raptor_engine, the_automatic_method_is_chosen_for_each_block)
{
    // At T = 65535 the costs need more than 32 bits.
    const std::array<int, 3> cases[] = {{600, 4, option::group_sums},
                                        {601, 4, option::byte_tables},
                                        {601, 65535, option::byte_tables},
                                        {8192, 64, option::undo_and_redo}};
    for (const auto& [K, T, method] : cases) {
        block_of block(K, T, K, true);
        // One slice leaves the build unfinished, but the method is already settled by then. The
        // choice goes to `method`, while `option` keeps saying automatic, so that the next block
        // can get another method.
        ASSERT_GT(TuBuildBlock(&block.record, built_schedule(K, id_range(0, K)).plan, 1), 0);
        EXPECT_EQ(block.record.method, method) << K;
        EXPECT_EQ(block.record.option, option::automatic);
    }
}

TEST(raptor_engine, the_pre_code_is_computed_and_checked_in_slices)
{
    constexpr int K = 75, T = 12;
    const built_schedule schedule(K, id_range(0, K));
    block_of solved(K, T, K, true);
    const bytes source = sample_source(K, T);
    std::copy(source.begin(), source.end(), solved.symbols.data());
    EXPECT_EQ(TuVerifyBlockIntegrity(&solved.record, 0, K), status::block_not_solved);
    ASSERT_EQ(TuBuildBlock(&solved.record, schedule.plan, 100), 0);
    const int L = solved.record.code.L;
    const bytes intermediate = solved.first(L);
    // `solved` carries the decoder's version, and this function takes a record of the encoder's.
    EXPECT_EQ(TuCalculateStaticData(&solved.record, 0, K), status::bad_version);
    EXPECT_EQ(TuVerifyBlockIntegrity(&solved.record, K + 1, 1), status::bad_range);

    for (const int count : {1, 20, 0x7FFFFFFF}) {
        // The calls answer with what is left of K, so K - left is where the next slice starts.
        // With K = 75 and a count of 20 the slices start at 0, 20, 40 and 60, and the last one has
        // 15 to do. A count far beyond K does everything in one call.
        const auto in_slices = [&](auto call, TuBlockParams& record) {
            int left = K;
            return run_out([&] { return left = call(&record, K - left, count); });
        };
        block_of encoded(K, T, K, true, r10::encoder_version);
        // The first K intermediate symbols are given; the remaining L - K are computed and must
        // equal those of the solved block.
        std::copy_n(intermediate.begin(), K * T, encoded.symbols.data());
        EXPECT_EQ(in_slices(TuCalculateStaticData, encoded.record), 0);
        EXPECT_EQ(encoded.first(L), intermediate);

        EXPECT_EQ(in_slices(TuVerifyBlockIntegrity, solved.record), 0);
        // A single bit of the last intermediate symbol is flipped and has to be noticed. Flipping
        // it again below restores the block for the next count.
        solved.symbols.data()[L * T - 1] ^= 4;
        EXPECT_EQ(in_slices(TuVerifyBlockIntegrity, solved.record), status::integrity_failure);
        solved.symbols.data()[L * T - 1] ^= 4;
        EXPECT_EQ(solved.first(L), intermediate);
    }
}

TEST(raptor_engine, refuses_what_does_not_belong_together)
{
    constexpr int K = 20, T = 8;
    // `lossy` lacks source symbol 0, `too_short` has K slots that all hold ID 0, and `other`
    // belongs to a block of K + 1.
    const built_schedule lossy(K, id_range(1, K + 24)), too_short(K, ids(K, 0)), other(K + 1, id_range(0, K + 1));
    block_of block(K, T, K + 24, true);
    TuBlockParams* const record = &block.record;
    const bytes before = block.first(K);
    EXPECT_EQ(TuBuildBlock(record, other.plan, 100), status::mismatch);
    EXPECT_EQ(TuBuildBlock(record, too_short.plan, 100), status::schedule_not_complete);
    EXPECT_EQ(TuBuildBlock(record, lossy.plan, 101), status::bad_budget);
    EXPECT_EQ(TuReOrderSourceBlock(record, lossy.plan), status::mismatch);
    EXPECT_EQ(TuRecoverSourceBlock(record, lossy.plan, 100), status::block_not_solved);
    EXPECT_EQ(TuGetSymbols(record, 65535, 2, block.symbols.data()), status::bad_symbol_id);
    EXPECT_EQ(TuSetPrecomputationOption(record, 6), status::bad_option);
    EXPECT_EQ(TuSetSchedule(too_short.plan, K - 1), status::wrong_state);
    // The refused calls must not have touched the symbols, not even TuGetSymbols, which was given
    // this block as its destination.
    EXPECT_EQ(block.first(K), before);
    // The same record still builds after all these refusals.
    ASSERT_EQ(TuBuildBlock(record, lossy.plan, 100), 0);
    // An in-place block cannot be recovered with the schedule of a lossy reception, even the one
    // it was built with.
    EXPECT_EQ(TuRecoverSourceBlock(record, lossy.plan, 100), status::mismatch);

    block_of small(K, T, K, true);
    // The schedule counts K + 24 received symbols, but this block has memory for K.
    EXPECT_EQ(TuBuildBlock(&small.record, lossy.plan, 100), status::bad_memory);
    EXPECT_EQ(TuSetBlockParams(&small.record, K + 1, T), status::bad_memory);
}

/// Decodes stripes of 8, 12 and 3 bytes with one record. Returns the schedule's flag for many half rows.
bool expect_stripes_decode(int K, const ids& received)
{
    constexpr int T = 23;
    const int N = received.size();
    const bytes source = sample_source(K, T);
    bytes symbols(N * T), decoded(K * T);
    encoder(code::raptor, K, T, source).write(received, symbols.data());
    const built_schedule schedule(K, received);
    // Both programs come from one schedule and do not depend on the symbol size, so they serve
    // stripes of each width.
    const program build(schedule.plan, r10::build_program), recovery(schedule.plan, r10::recovery_program);
    EXPECT_EQ(std::pair(build.result, recovery.result), std::pair(0, 0)) << K;

    // The record and its work area are made for 12 bytes, the widest stripe, and serve the
    // narrower ones as well.
    block_of stripe(K, 12, N, false);
    for (const auto& [offset, width] : {std::pair{0, 8}, {8, 12}, {20, 3}}) {
        const memory block(N * width);
        for (int slot = 0; slot < N; ++slot)
            std::copy_n(&symbols[slot * T + offset], width, block.data() + slot * width);
        TuSetBlockAddress(&stripe.record, block.data(), stripe.work.data(), stripe.size);
        TuSetBlockParams(&stripe.record, K, width);
        // The record still stands at the end of the previous stripe, so its progress is reset
        // before the next build.
        TuResetBlockPct(&stripe.record);
        EXPECT_EQ(TuBuildBlockStripe(&stripe.record, recovery.words, 100), status::mismatch);
        EXPECT_EQ(run_out([&] { return TuBuildBlockStripe(&stripe.record, build.words, width); }), 0);
        EXPECT_EQ(run_out([&] { return TuRecoverSourceBlockStripe(&stripe.record, recovery.words, 1); }), 0);
        for (int slot = 0; slot < K; ++slot)
            std::copy_n(block.data() + slot * width, width, &decoded[slot * T + offset]);
    }
    EXPECT_TRUE(decoded == source) << K;
    return schedule.plan->many_half_rows;
}

TEST(expanded_schedule, decodes_stripe_by_stripe)
{
    std::mt19937 random(11);
    int with_many_half_rows = 0, blocks = 0;
    for (const int K : {4, 9, 33, 300, 2000}) {
        for (const int surplus : {4, 9, 12, 30, 4 * K}) {
            const ids received = lossy_ids(K, K / 3, surplus, random);
            // With a small surplus the symbols may not determine the block. Such a draw is passed
            // over, since there is no complete schedule to expand.
            if (built_schedule(K, received).result == 0) {
                with_many_half_rows += expect_stripes_decode(K, received);
                ++blocks;
            }
        }
    }
    // Both layouts of the half rows must have come up several times, or the random draws would
    // have left one of them untested.
    EXPECT_GT(with_many_half_rows, 3);
    EXPECT_GT(blocks - with_many_half_rows, 3);
}

TEST(expanded_schedule, splits_records_that_are_too_long)
{
    // One chain moves all source symbols, and a half row that is summed alone has half of all columns.
    constexpr int K = r10::max_source_symbols;
    const ids received = id_range(1, K + 14);
    const built_schedule schedule(K, received);
    // Makes sure that the schedule really uses a half row; without one the long record would not
    // occur and the test would prove nothing.
    ASSERT_TRUE(std::any_of(&schedule.plan->rows[schedule.plan->high_density_row(0)],
                            &schedule.plan->rows[schedule.plan->row_count()],
                            [](const row_record& row) { return row.used; }));
    EXPECT_FALSE(expect_stripes_decode(K, received));
}

TEST(expanded_schedule, refuses_a_program_that_does_not_fit_or_has_no_end)
{
    constexpr int K = 500;
    // No source symbol was received, so the recovery program has to compute all 500 and does not
    // fit in the memory meant for it.
    const built_schedule schedule(K, id_range(K, K + 24));
    EXPECT_EQ(program(schedule.plan, r10::recovery_program).result, status::bad_memory);

    const program build(schedule.plan, r10::build_program);
    block_of block(K, 8, K + 24, false);
    // Dropping the last record leaves a program without its end, which the engine must report and
    // not run past.
    --build.words->records;
    EXPECT_EQ(TuBuildBlockStripe(&block.record, build.words, 100), status::wrong_state);
}

} // namespace
} // namespace tu::test
