#pragma once

#include "transport/raptor/support/bit_matrix.h"

namespace tu {

/// A dense matrix over GF(256) in the caller's memory, its rows padded to words of 4 octets.
///
/// An operation with `from` and `to` covers the whole words that hold the columns `from` to `to` - 1. One with `from`
/// alone covers the row from exactly that column on. `e` stands for the multiplier alpha^e.
struct TuRQOctetMatrix
{
    static constexpr u32 word_octets = 4;

    u32 rows;
    u32 columns;
    u32 words_per_row;
    u8* data;

    u32 row_octets() const { return words_per_row * word_octets; }
    u8* operator[](u32 row) const { return data + row * row_octets(); }
};

/// Returns the bytes needed.
u32 TuRQOctetMatrixSetMemory(TuRQOctetMatrix& m, void* memory, u32 rows, u32 columns);
void* TuRQOctetMatrixGetMemory(const TuRQOctetMatrix& m);
void TuRQOctetMatrixSetSize(TuRQOctetMatrix& m, u32 rows, u32 columns);
void TuRQOctetMatrixInit(TuRQOctetMatrix& m);
void TuRQOctetMatrixSetZeroRow(TuRQOctetMatrix& m, u32 row);

/// Shrinks the matrix to a square first.
void TuRQOctetMatrixMakeIdentity(TuRQOctetMatrix& m);

// target += source
void TuRQOctetMatrixEliminateRow(TuRQOctetMatrix& m, u32 source, u32 target, u32 from, u32 to);
void TuRQOctetMatrixXORRows(TuRQOctetMatrix& m, u32 source, u32 target, u32 from);

// target += alpha^e source
void TuRQOctetMatrixAddScaledRow(TuRQOctetMatrix& m, u32 source, u32 target, u32 from, u32 to, u8 e);
void TuRQOctetMatrixAddScaledRowFrom(TuRQOctetMatrix& m, u32 source, u32 target, u32 from, u8 e);

// row *= alpha^e
void TuRQOctetMatrixScaleRow(TuRQOctetMatrix& m, u32 row, u32 from, u32 to, u8 e);
void TuRQOctetMatrixScaleRowFrom(TuRQOctetMatrix& m, u32 row, u32 from, u8 e);
void TuRQOctetMatrixMulAlpha(TuRQOctetMatrix& m, u32 row, u32 from, u32 to);

// Octet j of the row += 1, or `octet`, for every set bit j. The range is in whole words of bits.
void TuRQOctetMatrixAddBitWord(u32 bits, TuRQOctetMatrix& m, u32 row);
void TuRQOctetMatrixAddBitRow(const BitMatrix& bits, TuRQOctetMatrix& m, u32 bit_row, u32 row, u32 from, u32 to);
void TuRQOctetMatrixAddScaledBitRow(const BitMatrix& bits, TuRQOctetMatrix& m, u32 bit_row, u32 row, u32 from, u32 to,
                                    u8 octet);

// Octet j of the row = bit j, but only up to the word of the highest set bit of each 32: the row should be zero.
void TuRQOctetMatrixSetBitWord(u32 bits, TuRQOctetMatrix& m, u32 row);
void TuRQOctetMatrixSetBitRow(const BitMatrix& bits, TuRQOctetMatrix& m, u32 bit_row, u32 row);

} // namespace tu
