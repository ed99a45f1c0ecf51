/*
 * Tests the building blocks under the decoders: the two heaps, the bit and octet matrices, the
 * Gray code and the symbol arithmetic. Expected values are worked out by hand or by slow, plain
 * loops. Several cases start or stop in the middle of a machine word, to fix which operations
 * respect an exact column and which round to whole words.
 */
#include "transport/raptor/rq/structures.h"
#include "transport/raptor/support/gray_code.h"
#include "transport/raptor/support/octet_matrix.h"
#include "transport/raptor/support/symbol_ops.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace tu {
namespace {

using bytes = std::vector<u8>;

/// Multiplication as the polynomial defines it.
u8 product(u32 a, u32 b)
{
    u32 result = 0;
    for (; b != 0; b >>= 1, a = a & 0x80 ? a << 1 ^ 0x11D : a << 1)
        result ^= b & 1 ? a : 0;
    return result;
}

TEST(min_pq, breaks_ties_by_place_and_drops_what_does_not_fit)
{
    MinPQ::entry entries[5];
    MinPQ pq;
    ASSERT_EQ(MinPQSetMemory(pq, entries, 5), 20u);
    u32 item = 0;
    for (const u8 key : {3, 3, 3, 1, 3})
        MinPQInsert(pq, item++, key);
    // Key 0 would be the smallest, but a full queue drops it and returns the unchanged count of 5.
    EXPECT_EQ(MinPQInsert(pq, item, 0), 5u);

    std::vector<u32> order;
    while (!MinPQEmpty(pq))
        order.push_back(MinPQTop(pq));
    // Item 3 has the smallest key. The rest is the order of a binary heap that moves its last
    // entry to the root and does not swap equal keys, so ties do not come out in order of
    // insertion.
    EXPECT_EQ(order, (std::vector<u32>{3, 4, 1, 2, 0}));
}

class union_find : public testing::Test
{
protected:
    union_find()
    {
        UnionFindSetMemory(uf, memory, 400, 3);
        UnionFindInit(uf);
    }

    void chain(u32 first, u32 count, void (*join)(UnionFind&, u32, u32))
    {
        for (u32 node = first + 1; node < first + count; ++node)
            join(uf, node - 1, node);
    }

    // Discharge only names the top root; removing it is a separate step, done in the loop header.
    // An empty heap answers 0xFFFFFFFF.
    std::vector<u32> drain()
    {
        std::vector<u32> roots;
        for (; !UnionFindEmpty(uf); UnionFindRemoveNode(uf, roots.back()))
            roots.push_back(UnionFindDischarge(uf));
        EXPECT_EQ(UnionFindDischarge(uf), 0xFFFFFFFF);
        return roots;
    }

    u32 memory[203];
    UnionFind uf;
};

TEST_F(union_find, ranks_components_by_size_modulo_256_and_drops_those_beyond_its_capacity)
{
    chain(0, 3, UnionFindJoinPreUse);
    chain(10, 5, UnionFindJoinPreUse);
    chain(100, 260, UnionFindJoinPreUse);
    chain(20, 9, UnionFindJoinPreUse);
    UnionFindMakeHeap(uf);
    // The 260 nodes count as 260 - 256 = 4, so that chain falls between those of 5 and 3. The
    // chain of nine was joined last and finds no room among three, although it is the largest.
    EXPECT_EQ(drain(), (std::vector<u32>{10, 100, 0}));
}

TEST_F(union_find, keeps_its_heap_through_joins_and_ignores_what_is_left_of_a_removed_component)
{
    chain(0, 5, UnionFindJoin);
    chain(10, 3, UnionFindJoin);
    chain(20, 4, UnionFindJoin);
    // Joins the chains of 3 and 4 into one of 7, which overtakes the chain of 5. Only one root may
    // remain for it in the heap.
    UnionFindJoin(uf, 11, 21);
    EXPECT_EQ(drain(), (std::vector<u32>{20, 0}));
    UnionFindJoin(uf, 1, 30);
    EXPECT_TRUE(UnionFindEmpty(uf));
}

TEST(bit_matrix, adds_rows_from_an_exact_column_to_the_end_of_a_word)
{
    u32 words[] = {~0u, ~0u, ~0u, 0, 0, 0};
    BitMatrix matrix;
    ASSERT_EQ(BitMatrixSetMemory(matrix, words, 2, 70), sizeof words);
    BitMatrixXORRows(matrix, 0, 1, 35, 40);
    // Column 35 is bit 3 of the second word, so bits 0 to 2 stay clear. The end, 40, is rounded up
    // to the end of that word.
    EXPECT_EQ(std::vector<u32>(matrix[1], matrix[2]), (std::vector<u32>{0, 0xFFFFFFF8, 0}));
    BitMatrixEliminateRow(matrix, 0, 1, 35, 65);
    // Row 1 has column 35 set, so row 0 is added, this time with the whole second word: 0xFFFFFFF8
    // ^ 0xFFFFFFFF = 7.
    EXPECT_EQ(std::vector<u32>(matrix[1], matrix[2]), (std::vector<u32>{0, 7, ~0u}));

    BitMatrixSetSize(matrix, 5, 3);
    BitMatrixMakeIdentity(matrix);
    // The range ends at matrix[matrix.rows], so three words also mean that the five rows have
    // become three, as many as the columns.
    EXPECT_EQ(std::vector<u32>(matrix[0], matrix[matrix.rows]), (std::vector<u32>{1, 2, 4}));
}

TEST(gray_code, visits_the_words_of_one_weight_in_the_reflected_order)
{
    for (int n = 1; n <= GrayCode::max_bits; ++n) {
        for (int k = 0; k <= n; ++k) {
            GrayCode gray;
            u32 previous = GrayCodeInit(gray, n, k);
            for (u32 i = 0; i < 1u << n; ++i) {
                // Consecutive values of this expression differ in one bit; keeping only those of
                // weight k gives the expected order. For n = 3 and k = 2 it is 3, 6, 5, where each
                // step swaps one set bit for another.
                const u32 word = i ^ i / 2;
                if (__builtin_popcount(word) != k)
                    continue;
                ASSERT_EQ(gray.code, word) << n << " choose " << k;
                ASSERT_TRUE(word == previous ||
                            (gray.pos1 > gray.pos2 && (word ^ previous) == (1u << gray.pos1 | 1u << gray.pos2)));
                previous = word;
                GrayCodeNextState(gray);
            }
            // Stepping past the last word must leave the code unchanged.
            ASSERT_EQ(gray.code, previous);
        }
    }
}

TEST(symbol_kernels, of_every_width_agree_with_plain_arithmetic)
{
    std::mt19937 random(7);
    for (const u32 width : {16, 32, 64}) {
        const symbol_kernels& kernels = widest_symbol_kernels(width);
        for (const u32 size : {1, 7, 8, 10, 16, 63, 64, 255, 256, 1023, 1280}) {
            SCOPED_TRACE(testing::Message() << size << " bytes by " << width);
            // The extra first byte makes the symbols start at an odd offset, and the fourth
            // symbol's space after c shows any write past the end, as whole blocks are compared.
            bytes block(1 + 4 * size);
            for (u8& byte : block)
                byte = random();
            u8 *const a = &block[1], *const b = a + size, *const c = b + size;

            bytes expected = block;
            for (u32 i = 0; i < size; ++i)
                expected[1 + size + i] = a[i] ^ b[i] ^ c[i];
            const u8* const terms[] = {a, b, c};
            // The target b is also one of the terms, so the kernel must read it before overwriting
            // it.
            kernels.sum(b, terms, 3, size);
            ASSERT_EQ(block, expected);

            for (const u8 factor : {1, 2, 3, 0x80, 0xB7}) {
                // The expected bytes are computed before the kernels run, because the first call
                // overwrites a, its own input.
                for (u32 i = 0; i < size; ++i) {
                    expected[1 + i] = product(factor, a[i]) ^ b[i];
                    expected[1 + 2 * size + i] = product(factor, b[i]);
                }
                kernels.multiply_add(a, factor, a, b, size);
                kernels.multiply_add(c, factor, b, nullptr, size);
                ASSERT_EQ(block, expected);
            }
        }
    }
}

TEST(symbol_ops, scale_by_powers_of_alpha)
{
    u8 memory[accumulator_offset + 3];
    u8 block[] = {0x80, 0x01, 0x00, 0x10, 0x10, 0x10};
    TuRQSymbolOps ops;
    TuRQSymbolOpsSetMemory(ops, memory, 3);
    TuRQSymbolOpsInit(ops);
    TuRQSymbolAddToAcc(ops, block, 0);
    TuRQSymbolAlphaAcc(ops);
    EXPECT_EQ(bytes(memory + accumulator_offset, std::end(memory)), (bytes{0x1D, 0x02, 0x00}));
    // Alpha has order 255, so scaling by its power 254 undoes the single step above and restores
    // 0x80, 1, 0. The 2 in the next call is an exponent too: alpha squared is 4, giving 0x10 ^
    // 0x3A = 0x2A and 0x10 ^ 4 = 0x14.
    TuRQSymbolScaleAcc(ops, 254);
    TuRQSymbolAddScaledAcc(ops, 2, block, 1);
    EXPECT_EQ(bytes(block + 3, std::end(block)), (bytes{0x2A, 0x14, 0x10}));
}

TEST(octet_matrix, works_on_whole_words_or_from_an_exact_column)
{
    bytes data = {1, 2, 3, 4, 5, 6, 0x80, 0, /**/ 0, 0, 0, 0, 0, 0, 0, 0};
    TuRQOctetMatrix m;
    ASSERT_EQ(TuRQOctetMatrixSetMemory(m, data.data(), 2, 7), data.size());
    const auto row = [&](u32 index) { return bytes(m[index], m[index + 1]); };

    TuRQOctetMatrixXORRows(m, 0, 1, 3);
    EXPECT_EQ(row(1), (bytes{0, 0, 0, 4, 5, 6, 0x80, 0}));
    TuRQOctetMatrixScaleRowFrom(m, 1, 6, 1);
    EXPECT_EQ(row(1), (bytes{0, 0, 0, 4, 5, 6, 0x1D, 0}));
    TuRQOctetMatrixScaleRow(m, 0, 1, 2, 2);
    TuRQOctetMatrixMulAlpha(m, 0, 5, 6);
    // Both calls round to words of four columns. The first multiplies columns 0 to 3 by 4; the
    // second doubles columns 4 to 7, including column 4, which lies before its start.
    EXPECT_EQ(row(0), (bytes{4, 8, 12, 16, 10, 12, 0x1D, 0}));

    u32 word = 0b0000101;
    BitMatrix bits;
    BitMatrixSetMemory(bits, &word, 1, 7);
    TuRQOctetMatrixSetBitRow(bits, m, 0, 1);
    EXPECT_EQ(row(1), (bytes{1, 0, 1, 0, 5, 6, 0x1D, 0}));
    word = 0b0010001;
    TuRQOctetMatrixAddBitRow(bits, m, 0, 1, 0, 1);
    TuRQOctetMatrixAddScaledBitRow(bits, m, 0, 1, 0, 7, 0x40);
    // Column 4 becomes 5 ^ 1 ^ 0x40 = 0x44: the plain addition reaches it although its last
    // arguments are 0 and 1. In column 0 the ones cancel and 0x40 remains.
    EXPECT_EQ(row(1), (bytes{0x40, 0, 1, 0, 0x44, 6, 0x1D, 0}));
}

} // namespace
} // namespace tu
