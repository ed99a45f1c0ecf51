#pragma once

#include "transport/raptor/support/numbers.h"

namespace tu {

// Bit vectors: bit j is bit j mod 32 of word j / 32.

constexpr u32 word_bits = 32;

constexpr u32 words_for(u32 bits)
{
    return ceil_div(bits, word_bits);
}

inline bool test_bit(const u32* vector, u32 bit)
{
    return vector[bit / word_bits] >> bit % word_bits & 1;
}

inline void flip_bit(u32* vector, u32 bit)
{
    vector[bit / word_bits] ^= 1u << bit % word_bits;
}

/// Adds the whole words that hold the first `bits` bits.
inline void add_vector(u32* target, const u32* source, u32 bits)
{
    for (u32 word = 0; word < words_for(bits); ++word)
        target[word] ^= source[word];
}

template <class Visit>
void for_each_bit(u32 word, Visit visit)
{
    for (; word != 0; word &= word - 1)
        visit(static_cast<u32>(__builtin_ctz(word)));
}

/// Visits the set bits from `from` up to, but not including, `to`.
template <class Visit>
void for_each_bit(const u32* vector, u32 from, u32 to, Visit visit)
{
    for (u32 base = from - from % word_bits; base < to; base += word_bits) {
        u32 word = vector[base / word_bits];
        if (base < from)
            word &= ~0u << (from - base);
        if (to - base < word_bits)
            word &= (1u << (to - base)) - 1;
        for_each_bit(word, [&](u32 bit) { visit(base + bit); });
    }
}

/// A dense matrix over GF(2) in the caller's memory. Each row is a bit vector.
struct BitMatrix
{
    u32 rows;
    u32 columns;
    u32 words_per_row;
    u32* data;

    u32* operator[](u32 row) const { return data + row * words_per_row; }
};

/// Returns the bytes needed.
u32 BitMatrixSetMemory(BitMatrix& matrix, void* memory, u32 rows, u32 columns);
void* BitMatrixGetMemory(const BitMatrix& matrix);
void BitMatrixSetSize(BitMatrix& matrix, u32 rows, u32 columns);
void BitMatrixInit(BitMatrix& matrix);
void BitMatrixSetZeroRow(BitMatrix& matrix, u32 row);

/// Shrinks the matrix to a square first.
void BitMatrixMakeIdentity(BitMatrix& matrix);

/// Adds row `source` to row `target` over the whole words that hold the columns `from` to `to` - 1.
void BitMatrixEliminateRow(BitMatrix& matrix, u32 source, u32 target, u32 from, u32 to);

/// As above, but leaves the columns below `from` alone.
void BitMatrixXORRows(BitMatrix& matrix, u32 source, u32 target, u32 from, u32 to);

} // namespace tu
