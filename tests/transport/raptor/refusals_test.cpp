/*
 * Checks how the public Raptor and RaptorQ decoder calls turn down bad input, and which number
 * each refusal gives. The parameterized fixture repeats the common cases for every flavour of code
 * and mode, choosing the matching function where the two codes differ. Many tests go on after a
 * refusal, to show whether the state keeps its IDs, continues its preparation or becomes unusable.
 * The last tests cover memory requests, error texts and the logging hooks.
 */
#include "tests/support/raptor/codec.h"
#include "transport/raptor/decoder_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <utility>

namespace tu::test {
namespace {

class refusals : public testing::TestWithParam<flavour>
{
protected:
    static constexpr int K = 10, T = 16, N = 14;

    bool is_raptor() const { return way.kind == code::raptor; }
    // The mode numbers belong to each code, so the comparison has to pick the constant by code
    // first.
    bool two_blocks() const { return way.mode == (is_raptor() ? r10::mode_two_blocks : rq::mode_two_blocks); }

    int attach(void* block, void* work_block)
    {
        return (is_raptor() ? TuR10DecInitRcvBlock : TuRQDecInitRcvBlock)(receiver.state(), block, work_block);
    }

    // Must stay above receiver, whose initializer reads it.
    const flavour way = GetParam();
    decoder receiver{way, K, T, N};
};

INSTANTIATE_TEST_SUITE_P(each, refusals, testing::ValuesIn(all_flavours()), testing::PrintToStringParamName());

TEST_P(refusals, of_symbol_ids)
{
    const int limit = is_raptor() ? 65535 : 16777215;
    EXPECT_EQ(receiver.add(limit), -2055);
    // The whole range is checked, not just its start: limit - 1 is valid alone, but a count of 2
    // reaches limit.
    EXPECT_EQ(receiver.add(limit - 1, 2), -2055);
    // 1 + 0x7FFFFFFF does not fit in an int, so the range check has to hold without relying on
    // that sum.
    EXPECT_EQ(receiver.add(1, 0x7FFFFFFF), -2055);
    EXPECT_EQ(receiver.add(is_raptor() ? -2 : -1), -2055);
    EXPECT_EQ(receiver.add(0, 0), -2063);
    EXPECT_EQ(receiver.add(limit - 1), 0);

    // One of the 14 places is already taken by limit - 1. Of the 14 IDs asked for, 1 to 13 fit and
    // 14 does not, so the call reports an error although it has stored most of them.
    EXPECT_EQ(receiver.add(1, N), -2056);
    ASSERT_EQ(receiver.prepare(K), 0) << "the IDs that fit are kept";
    // ID 9 arrived tenth, after limit - 1 and IDs 1 to 8, so 9 is its arrival index too.
    EXPECT_EQ(receiver.position_of(K - 1), K - 1);
    // After a finished preparation the set of IDs is closed until a reset, which also clears the
    // stored error. The error is read through both codes' functions, and each accepts either kind
    // of state.
    EXPECT_EQ(receiver.add(0), status::wrong_state);
    EXPECT_EQ(TuDecErrorNumber(receiver.state()), status::wrong_state);
    ASSERT_EQ(receiver.reset(), 0);
    EXPECT_EQ(TuRQDecErrorNumber(receiver.state()), 0);
}

TEST_P(refusals, of_sizes_and_slices)
{
    const auto prepare = is_raptor() ? TuR10DecPrepare : TuRQDecPrepare;
    // The smallest K differs: 3 is too small for Raptor, while RaptorQ refuses only 0 here.
    EXPECT_EQ(receiver.prepare(is_raptor() ? 3 : 0), -2050);
    EXPECT_EQ(receiver.prepare(N + 1), -2050);
    // The values lie just outside the valid range of 1 to 65535 bytes.
    for (const int size : {0, 65536})
        EXPECT_EQ(prepare(receiver.state(), K, size, 1000), -2051);
    for (const int per_mille : {0, 1001}) {
        EXPECT_EQ(receiver.prepare(K, per_mille), -2053);
        // Nothing has been prepared at this point, so getting -2053 shows that the slice is
        // checked before the state.
        EXPECT_EQ(receiver.recover(per_mille), -2053);
    }
}

TEST_P(refusals, of_blocks)
{
    EXPECT_EQ(receiver.attach(), -2048) << "T is not known yet";
    receiver.add_all(id_range(1, N));
    // One per mille leaves the preparation unfinished, but the symbol size is now known, which is
    // enough to attach a block.
    ASSERT_GT(receiver.prepare(K, 1), 0);
    EXPECT_EQ(attach(nullptr, receiver.work_block()), -2049);
    // An offset of 8 is refused, so 8-byte alignment is not enough for the block.
    EXPECT_EQ(attach(receiver.block() + 8, receiver.work_block()), -2059);
    if (two_blocks()) {
        EXPECT_EQ(attach(receiver.block(), nullptr), -2049);
        EXPECT_EQ(attach(receiver.block(), receiver.work_block() + 1), -2059);
        // The offset is 9 * 16 = 144 bytes, which keeps the alignment but lets the work block
        // start inside the receiving block. The refusal is therefore about overlap.
        EXPECT_EQ(attach(receiver.block(), receiver.block() + (K - 1) * T), status::bad_memory);
        EXPECT_EQ(attach(receiver.block(), receiver.block()), status::bad_memory);
    }
    ASSERT_EQ(receiver.attach(), 0);
    // Attaching was allowed early, but recovery needs the complete schedule.
    EXPECT_EQ(receiver.recover(), -2048);
    EXPECT_EQ(TuDecErrorNumber(receiver.state()), status::schedule_not_complete);
}

TEST_P(refusals, of_another_K_in_the_middle_of_a_preparation)
{
    receiver.add_all(id_range(1, N));
    ASSERT_GT(receiver.prepare(K, 600), 0);
    // K + 1 = 11 would fit in the 14 places, so the refusal comes from the preparation under way,
    // which is bound to its first K.
    EXPECT_EQ(receiver.prepare(K + 1), status::wrong_state);
}

TEST(refusal, of_what_is_not_a_state)
{
    const decoder raptor({code::raptor, 0}, 10, 1), raptorq({code::raptorq, 0}, 10, 1);
    std::int64_t zeroed[64] = {};
    // Calls the six Raptor functions with the first pointer and the six RaptorQ functions with the
    // second, expecting the same number from all. Passing each code the other's state is thus a
    // matter of swapping arguments.
    const auto expect = [](void* not_raptor, void* not_raptorq, int number) {
        for (const int result : {TuR10DecReset(not_raptor), TuR10DecAddRcvSymbolIDs(not_raptor, 0, 1),
                                 TuR10DecPrepare(not_raptor, 10, 1, 1), TuR10DecInitRcvBlock(not_raptor, {}, {}),
                                 TuR10DecRecoverSource(not_raptor, 1), TuR10DecObtainSrcSymbolPosition(not_raptor, 0),
                                 TuRQDecReset(not_raptorq), TuRQDecAddRcvSymbolIDs(not_raptorq, 0, 1),
                                 TuRQDecPrepare(not_raptorq, 10, 1, 1), TuRQDecInitRcvBlock(not_raptorq, {}, {}),
                                 TuRQDecRecoverSource(not_raptorq, 1), TuRQDecObtainSrcSymbolPosition(not_raptorq, 0)})
            EXPECT_EQ(result, number);
    };
    expect(nullptr, nullptr, -2054);
    expect(zeroed, zeroed, -2061);
    expect(raptorq.state(), raptor.state(), -2061);

    TuRQDecMemRequirement requirement{};
    ASSERT_EQ(TuRQDecMemRequest(10, 1, 0, 0, &requirement), 0);
    requirement.mode = 2;
    EXPECT_EQ(TuRQDecInit(raptorq.state(), &requirement), -2060);
    EXPECT_EQ(TuR10DecInit(raptor.state(), 3, 40), -2060);
    // Each state now goes to its own code and is still refused: an init that fails on a bad mode
    // leaves a formerly valid state uninitialized.
    expect(raptor.state(), raptorq.state(), -2061);

    EXPECT_EQ(TuDecErrorNumber(nullptr), -2054);
    EXPECT_EQ(TuRQDecErrorNumber(nullptr), -2054);
}

// Whether scratch memory is lent by the caller or owned by the decoder is settled when the decoder
// is made, and a reset does not change it. A lent pointer must stay the same during one
// preparation but may be replaced after a reset.
TEST(refusal, of_a_changed_scratch_choice)
{
    for (const int mode : {rq::mode_in_place, rq::mode_two_blocks}) {
        const memory other(1 << 16);
        decoder lent({code::raptorq, mode, true}, 50, 1), own({code::raptorq, mode}, 50, 1);
        for (decoder* receiver : {&lent, &own}) {
            receiver->add_all(id_range(5, 55));
            ASSERT_GT(receiver->prepare(50, 100), 0);
            EXPECT_EQ(TuRQDecPrepareWithScratch(receiver->state(), 50, 1, other.data(), 100), -2070);
            // The refused call above must not spoil the preparation, which continues with the
            // original scratch and completes.
            EXPECT_EQ(receiver->prepare(50), 0);
            ASSERT_EQ(receiver->reset(), 0);
            receiver->add_all(id_range(5, 55));
        }
        EXPECT_EQ(TuRQDecPrepareWithScratch(own.state(), 50, 1, other.data(), 1000), -2070);
        EXPECT_EQ(TuRQDecPrepare(lent.state(), 50, 1, 1000), -2070);
        EXPECT_EQ(TuRQDecPrepareWithScratch(lent.state(), 50, 1, other.data(), 1000), 0);
    }
}

TEST(refusal, of_symbols_that_leave_no_room_for_the_padding)
{
    // K = 11 is padded to 12, and the room includes that one padding symbol. So 13 IDs are
    // accepted for N = 12, but preparation then has no place left for the padding.
    decoder receiver({code::raptorq, rq::mode_two_blocks}, 11, 1, 12);
    ASSERT_EQ(receiver.add(1, 13), 0);
    EXPECT_EQ(receiver.prepare(11), -2056);
}

TEST(refusal, of_a_block_whose_systematic_schedule_needs_more_memory_than_was_requested)
{
    // 98 and 101 share a K', 114 is the next.
    for (const bool lent : {false, true}) {
        decoder receiver({code::raptorq, rq::mode_in_place, lent}, 98, 1, 2000);
        receiver.add_all(id_range(1, 114));
        // The 113 received IDs are plenty, and N = 2000 leaves room for them, so only K is at
        // fault. The refusal also leaves the state able to prepare 101.
        EXPECT_EQ(receiver.prepare(114), -2050);
        EXPECT_EQ(receiver.prepare(101), 0);
        EXPECT_EQ(receiver.decode(101, encoder(code::raptorq, 101, 1, sample_source(101, 1))), sample_source(101, 1));
    }
}

TEST(memory_request, refusals_leave_the_sizes_zero)
{
    // The last two columns are the expected results for each code. N = 0 is accepted, while a
    // nonzero N below K is not. For T = 65535 and N = 32767 the symbols alone take 2147385345
    // bytes, less than two symbols short of the largest int, and the request is refused as -2052.
    const struct
    {
        int K, T, N, mode, raptor, raptorq;
    } cases[] = {
        {0, 8, 0, 0, -2050, -2050},    {3, 8, 0, 0, -2050, 0},           {8192, 65535, 0, 0, 0, 0},
        {8193, 8, 0, 0, -2050, 0},     {56404, 8, 0, 0, -2050, -2050},   {0x7FFFFFFF, 8, 0, 0, -2050, -2050},
        {100, 8, 99, 0, -2050, -2050}, {100, 8, 32768, 0, -2050, 0},     {100, 8, 64001, 0, -2050, -2050},
        {100, 0, 0, 0, -2051, -2051},  {100, 65536, 0, 0, -2051, -2051}, {100, 65535, 32767, 0, -2052, -2052},
        {100, 8, 0, 2, 0, -2060},      {100, 8, 0, 3, -2060, -2060},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.K << ' ' << c.T << ' ' << c.N << ' ' << c.mode);
        // The sizes start as ones so that a refusal has to clear them; zeros would pass even if
        // nothing were written.
        TuDecMemRequirement raptor{1, 1, 1, 0, 0};
        TuRQDecMemRequirement raptorq{0, 1, 1, 1, 1, 1, 0, 0, 0};
        EXPECT_EQ(TuR10DecMemRequest(c.K, c.T, c.N, c.mode, &raptor), c.raptor);
        EXPECT_EQ(TuRQDecMemRequest(c.K, c.T, c.N, c.mode, &raptorq), c.raptorq);
        EXPECT_EQ(raptor.blockSize + raptor.decoderSize == 0, c.raptor != 0);
        EXPECT_EQ(raptorq.blockSize + raptorq.decoderSize + raptorq.scratchSize == 0, c.raptorq != 0);
    }
    EXPECT_EQ(TuR10DecMemRequest(100, 8, 0, 0, nullptr), -2062);
    EXPECT_EQ(TuRQDecMemRequest(100, 8, 0, 0, nullptr), -2062);
}

TEST(error_texts, differ_between_the_codes_only_where_a_number_is_one_code_s)
{
    EXPECT_STREQ(TuR10DecErrorString(0), "Tu decoder - success");
    EXPECT_STREQ(TuR10DecErrorString(-2057), "Tu decoder - insufficient symbols");
    EXPECT_STREQ(TuR10DecErrorString(-2064), "Tu decoder - DMA not enabled");
    EXPECT_STREQ(TuRQDecErrorString(-2070), "Tu decoder - wrong usage of the scratch pointer detected");
    const std::pair<int, const char*> refusals[] = {
        {-2050, "Tu decoder - invalid number of symbols"}, {-2051, "Tu decoder - invalid symbol size"},
        {-2053, "Tu decoder - invalid per mille input"},   {-2054, "Tu decoder - null decoder memory"},
        {-2055, "Tu decoder - invalid symbol ID"},         {-2056, "Tu decoder - too many symbols"},
        {-2059, "Tu decoder - memory not aligned"},        {-2061, "Tu decoder - decoder not initialized"},
    };
    for (const auto& [number, text] : refusals) {
        EXPECT_STREQ(TuR10DecErrorString(number), text);
        EXPECT_STREQ(TuRQDecErrorString(number), text);
    }
    const std::string unknown = "Tu decoder - unrecognized error";
    // Starts and ends one number outside the known range, so both ends are tested. In between, a
    // code must have a text for every number except those listed as belonging to the other.
    for (int number = -2071; number <= -2047; ++number) {
        const bool outside = number == -2071 || number == -2047;
        EXPECT_EQ(TuR10DecErrorString(number) == unknown, outside || number == -2052 || number == -2070) << number;
        EXPECT_EQ(TuRQDecErrorString(number) == unknown, outside || (-2068 <= number && number <= -2064)) << number;
    }
}

TEST(log_hooks, get_the_latest_context_and_the_arguments)
{
    const decoder receiver({code::raptor, 0}, 10, 1);
    void* const state = receiver.state();
    const auto assign = [&](void* context, const char* name, auto* hook) {
        // Hooks have different signatures, so each is cast to one general pointer type and the
        // name alone tells which signature applies.
        return TuDecAssignLogFunction(state, context, name, reinterpret_cast<TuLogFunction>(hook));
    };
    // Without a hook, calls that return a number give -1 and the one that returns a string gives
    // null.
    EXPECT_EQ(TuDecLog(state, 1, "unheard"), -1);
    EXPECT_EQ(TuDecLogGetErrorString(state, 1), nullptr);
    EXPECT_EQ(TuDecLogSetCurrentModuleID(state, 4), -1);

    const hook::TuLog2 print = [](void* line, int level, const char* format, std::va_list arguments) {
        std::vsnprintf(static_cast<char*>(line), 32, format, arguments);
        return level;
    };
    const hook::TuLogRunFunction2 run = [](void*, int target, int level, std::va_list arguments) {
        return target + level + va_arg(arguments, int);
    };
    const hook::TuLogSetDisplayLevel subtract = [](void*, int target, int level) { return target - level; };
    const hook::TuLogGetCurrentModuleID wide = [](void*) { return 0x1FFFE; };
    const hook::TuLogSetCurrentModuleID doubled = [](void*, int module_id) { return 2 * module_id; };
    char line[32] = {};
    ASSERT_EQ(assign(nullptr, "TuLog2", print) | assign(nullptr, "TuLogRunFunction2", run) |
                  assign(nullptr, "TuLogSetDisplayLevel", subtract) | assign(nullptr, "TuLogGetCurrentModuleID", wide) |
                  assign(nullptr, "TuLogSetCurrentModuleID", doubled),
              0);
    EXPECT_EQ(assign(nullptr, nullptr, print), -2070);
    // The unknown name is refused, but its context is still taken. The hooks were assigned with a
    // null context, and print can write to line only because this call replaced it for all of
    // them.
    EXPECT_EQ(assign(line, "TuLog", print), -2070);

    EXPECT_EQ(TuDecLog(state, -3, "%s %d", "block", 7), -3);
    EXPECT_STREQ(line, "block 7");
    EXPECT_EQ(TuDecLogRunFunction(state, 100, 20, 3), 123);
    EXPECT_EQ(TuDecLogSetDisplayLevel(state, 5, -2), 7);
    EXPECT_EQ(TuDecLogSetFunctionLevel(state, 5, -2), -1);
    // The hook returns 0x1FFFE, of which the low 16 bits are kept: 0xFFFE is -2 as a signed
    // number.
    EXPECT_EQ(TuDecLogGetCurrentModuleID(state), -2);
    EXPECT_EQ(TuDecLogSetCurrentModuleID(state, -4), -8);
}

} // namespace
} // namespace tu::test
