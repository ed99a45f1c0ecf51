/*
 * Does row arithmetic over GF(256), where addition is XOR and multiplication goes through
 * logarithm tables or, for alpha alone, through shifts on whole words. Operations with a range
 * pass through `for_each_word`, which widens it to word bounds; those with only a start run from
 * that exact column to the end of the padding. Attaching memory or changing the size clears
 * nothing, so rows need zeroing before anything accumulates in them.
 */
#include "transport/raptor/support/octet_matrix.h"

#include "transport/raptor/support/galois_field.h"

#include <algorithm>
#include <cstring>

namespace tu {
namespace {

constexpr u32 word_octets = TuRQOctetMatrix::word_octets;

/// Visits the first column of each word that holds one of the columns `from` to `to` - 1.
template <class Visit>
void for_each_word(u32 from, u32 to, Visit visit)
{
    // Without this test an empty range could still touch a word: from 6 to 6 would start at column
    // 4, which is below 6.
    if (to <= from)
        return;
    // From 5 to 9 visits 4 and 8, so columns 4 to 11 are covered.
    for (u32 column = from - from % word_octets; column < to; column += word_octets)
        visit(column);
}

u32 load_word(const u8* octets)
{
    // Copying through memcpy keeps the access free of alignment and aliasing rules.
    u32 word;
    std::memcpy(&word, octets, sizeof word);
    return word;
}

void store_word(u8* octets, u32 word)
{
    std::memcpy(octets, &word, sizeof word);
}

void add_scaled(TuRQOctetMatrix& m, u32 source, u32 target, u32 from, u32 to, u8 e)
{
    for (u32 column = from; column < to; ++column)
        m[target][column] ^= scaled(m[source][column], e);
}

void scale(TuRQOctetMatrix& m, u32 row, u32 from, u32 to, u8 e)
{
    for (u32 column = from; column < to; ++column)
        m[row][column] = scaled(m[row][column], e);
}

void write_bits(u32 bits, u8* octets)
{
    // Goes on to the end of the word after the last set bit. If bit 5 is the highest, octets 0 to
    // 7 are written; if no bit is set, none are.
    for (u32 column = 0; bits != 0 || column % word_octets != 0; ++column, bits >>= 1)
        octets[column] = bits & 1;
}

} // namespace

u32 TuRQOctetMatrixSetMemory(TuRQOctetMatrix& m, void* memory, u32 rows, u32 columns)
{
    // Must come first, since setting the size carries the pointer over.
    m.data = static_cast<u8*>(memory);
    TuRQOctetMatrixSetSize(m, rows, columns);
    return rows * m.row_octets();
}

void* TuRQOctetMatrixGetMemory(const TuRQOctetMatrix& m)
{
    return m.data;
}

void TuRQOctetMatrixSetSize(TuRQOctetMatrix& m, u32 rows, u32 columns)
{
    // Ten columns give 3 words, a stride of 12 octets. The octets stay where they are, so a new
    // stride changes which row and column each belongs to.
    m = {rows, columns, ceil_div(columns, word_octets), m.data};
}

void TuRQOctetMatrixInit(TuRQOctetMatrix& m)
{
    std::fill(m[0], m[m.rows], 0);
}

void TuRQOctetMatrixSetZeroRow(TuRQOctetMatrix& m, u32 row)
{
    std::fill(m[row], m[row + 1], 0);
}

void TuRQOctetMatrixMakeIdentity(TuRQOctetMatrix& m)
{
    const u32 size = std::min(m.rows, m.columns);
    // The new size fixes the stride, so it has to be set before the rows are cleared and the
    // diagonal is written.
    TuRQOctetMatrixSetSize(m, size, size);
    TuRQOctetMatrixInit(m);
    for (u32 i = 0; i < size; ++i)
        m[i][i] = 1;
}

void TuRQOctetMatrixEliminateRow(TuRQOctetMatrix& m, u32 source, u32 target, u32 from, u32 to)
{
    const u8* const term = m[source];
    u8* const sum = m[target];
    for_each_word(from, to, [=](u32 at) { store_word(sum + at, load_word(sum + at) ^ load_word(term + at)); });
}

void TuRQOctetMatrixXORRows(TuRQOctetMatrix& m, u32 source, u32 target, u32 from)
{
    // Exponent 0 is the multiplier 1, which makes this a plain XOR.
    TuRQOctetMatrixAddScaledRowFrom(m, source, target, from, 0);
}

void TuRQOctetMatrixAddScaledRow(TuRQOctetMatrix& m, u32 source, u32 target, u32 from, u32 to, u8 e)
{
    for_each_word(from, to, [&](u32 at) { add_scaled(m, source, target, at, at + word_octets, e); });
}

void TuRQOctetMatrixAddScaledRowFrom(TuRQOctetMatrix& m, u32 source, u32 target, u32 from, u8 e)
{
    add_scaled(m, source, target, from, m.row_octets(), e);
}

void TuRQOctetMatrixScaleRow(TuRQOctetMatrix& m, u32 row, u32 from, u32 to, u8 e)
{
    for_each_word(from, to, [&](u32 at) { scale(m, row, at, at + word_octets, e); });
}

void TuRQOctetMatrixScaleRowFrom(TuRQOctetMatrix& m, u32 row, u32 from, u8 e)
{
    scale(m, row, from, m.row_octets(), e);
}

void TuRQOctetMatrixMulAlpha(TuRQOctetMatrix& m, u32 row, u32 from, u32 to)
{
    u8* const octets = m[row];
    // Multiplies four octets at a time without a table, with the same result as scaling by
    // exponent 1.
    for_each_word(from, to, [=](u32 at) {
        u32 word = load_word(octets + at);
        multiply_octets_by_alpha<u32>(word);
        store_word(octets + at, word);
    });
}

void TuRQOctetMatrixAddBitWord(u32 bits, TuRQOctetMatrix& m, u32 row)
{
    u8* const octets = m[row];
    for_each_bit(bits, [=](u32 column) { octets[column] ^= 1; });
}

void TuRQOctetMatrixAddBitRow(const BitMatrix& bits, TuRQOctetMatrix& m, u32 bit_row, u32 row, u32 from, u32 to)
{
    // The final 1 is the octet itself, not an exponent.
    TuRQOctetMatrixAddScaledBitRow(bits, m, bit_row, row, from, to, 1);
}

void TuRQOctetMatrixAddScaledBitRow(const BitMatrix& bits, TuRQOctetMatrix& m, u32 bit_row, u32 row, u32 from, u32 to,
                                    u8 octet)
{
    for_each_bit(bits[bit_row], from, round_up(to, word_bits), [&](u32 column) { m[row][column] ^= octet; });
}

void TuRQOctetMatrixSetBitWord(u32 bits, TuRQOctetMatrix& m, u32 row)
{
    write_bits(bits, m[row]);
}

void TuRQOctetMatrixSetBitRow(const BitMatrix& bits, TuRQOctetMatrix& m, u32 bit_row, u32 row)
{
    for (u32 word = 0; word < bits.words_per_row; ++word)
        write_bits(bits[bit_row][word], m[row] + word * word_bits);
}

} // namespace tu
