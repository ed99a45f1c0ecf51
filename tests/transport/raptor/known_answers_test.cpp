// A decoder and an encoder written side by side agree even when both are wrong. These repair symbols come from a
// separate encoder, written from RFC 5053 and RFC 6330, for the blocks of `sample_source`.

#include "tests/support/raptor/codec.h"

#include <gtest/gtest.h>

#include <array>

namespace tu::test {
namespace {

constexpr int T = 8;

// One block with the repair symbols expected for it. The order of `symbols` is that of
// `repair_ids`, and both uses rely on it.
struct known_block
{
    code kind;
    int K;
    // Each string has 16 digits, two for each of the T = 8 bytes.
    std::array<const char*, 4> symbols; ///< in hexadecimal

    // Three IDs follow the source directly. The fourth lies near the top of the range, which is 16
    // bits wide for Raptor and 24 bits for RaptorQ, so that large IDs are covered too.
    ids repair_ids() const { return {K, K + 1, K + 2, kind == code::raptor ? 65000 : 16000000}; }

    bytes repair_symbols() const
    {
        bytes all;
        for (const std::string hex : symbols)
            for (int i = 0; i < T; ++i)
                all.push_back(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
        return all;
    }
};

// For both codes the list runs from the smallest to the largest K that the standard allows.
const known_block known_blocks[] = {
    {code::raptor, 4, {"d890084bcf7affe9", "6efb1ae1465705c5", "2957f59ffb51a52c", "e434869bc3e6eea4"}},
    {code::raptor, 10, {"282d70897e05b062", "8c5a78cf3f1fab84", "dd7eaede651600ae", "45ae476f477b4ce4"}},
    {code::raptor, 101, {"f643bbfb76099d49", "ab92ce8da9533ca5", "6988645aff810686", "b754389e7ef83788"}},
    {code::raptor, 1000, {"e45f2fb717324be4", "a93366a52cd1d554", "c74fc4ee261a280c", "b1b100573b060fd5"}},
    {code::raptor, 8192, {"9ec2d24e5e28e0c3", "47299156f1c9d97a", "4263b67125eed06e", "fe34da68fa1d337d"}},
    {code::raptorq, 1, {"3c5e81b40c5ec68e", "e1d3979d35d3e3e8", "3d451db3ab45b955", "c3a2d8733fa24621"}},
    {code::raptorq, 10, {"d03b78444bb66a4b", "257fbc9ea175e0c9", "746e1d82866b5c55", "be07ed0fc450897b"}},
    {code::raptorq, 11, {"cce49c7c36da10a4", "268139a6add201c8", "a969fefcf120de58", "1ddf9e0705d22be8"}},
    {code::raptorq, 101, {"289025a1ce4930f4", "fd97aa8e96b93df0", "88333a713ef7a4ee", "c58bfc82d1713a40"}},
    {code::raptorq, 1000, {"5835aa5aea060a27", "3230b3fce4c7959e", "b9966f3ce8b8ba36", "5de68a713ca68a57"}},
    {code::raptorq, 10000, {"ea38f0f28c9e739f", "d83b2e7cca0bb88f", "92b89b2b58b7feb6", "123d21df3a049bae"}},
    {code::raptorq, 56403, {"8ffb79d14fc4f36b", "d74f46a5491414d9", "b01d54b687e4a266", "5c6e9cff178f3d1f"}},
};

TEST(known_answers, the_encoders_give_them)
{
    for (const known_block& known : known_blocks) {
        // Four symbols of 8 bytes, written one after another in the order of the IDs.
        bytes symbols(known.symbols.size() * T);
        encoder(known.kind, known.K, T, sample_source(known.K, T)).write(known.repair_ids(), symbols.data());
        EXPECT_EQ(symbols, known.repair_symbols()) << "K = " << known.K;
    }
}

TEST(known_answers, they_stand_in_for_a_lost_source_symbol)
{
    for (const known_block& known : known_blocks) {
        const bytes source = sample_source(known.K, T);
        const bytes repair = known.repair_symbols();
        for (const flavour way : all_flavours()) {
            if (way.kind != known.kind)
                continue;
            SCOPED_TRACE(testing::Message() << way << ", K = " << known.K);
            // Four repair symbols and K - 1 source symbols take K + 3 slots. Source symbol 0 is
            // the one missing, so it has to come out of the repair symbols.
            decoder receiver(way, known.K, T, known.K + 3);
            receiver.add_all(known.repair_ids());
            receiver.add_all(id_range(1, known.K - 1));
            // The inner copy fills the first four slots and returns where they end; the outer one
            // continues there with source symbol 1. This matches the order in which the IDs were
            // added. For K = 1 the outer copy has nothing to add, and the block consists of repair
            // symbols alone.
            std::copy(source.begin() + T, source.end(), std::copy(repair.begin(), repair.end(), receiver.block()));

            ASSERT_EQ(receiver.prepare(known.K), 0);
            ASSERT_EQ(receiver.attach(), 0);
            ASSERT_EQ(receiver.recover(), 0);
            // Recovery leaves the source at the start of the block, over the slots that held the
            // repair symbols.
            EXPECT_TRUE(std::equal(source.begin(), source.end(), receiver.block()));
        }
    }
}

} // namespace
} // namespace tu::test
