#include "transport/raptor/support/bit_matrix.h"

#include <algorithm>

namespace tu {

u32 BitMatrixSetMemory(BitMatrix& matrix, void* memory, u32 rows, u32 columns)
{
    matrix.data = static_cast<u32*>(memory);
    BitMatrixSetSize(matrix, rows, columns);
    return rows * matrix.words_per_row * sizeof(u32);
}

void* BitMatrixGetMemory(const BitMatrix& matrix)
{
    return matrix.data;
}

void BitMatrixSetSize(BitMatrix& matrix, u32 rows, u32 columns)
{
    matrix = {rows, columns, words_for(columns), matrix.data};
}

void BitMatrixInit(BitMatrix& matrix)
{
    std::fill(matrix[0], matrix[matrix.rows], 0);
}

void BitMatrixSetZeroRow(BitMatrix& matrix, u32 row)
{
    std::fill(matrix[row], matrix[row + 1], 0);
}

void BitMatrixMakeIdentity(BitMatrix& matrix)
{
    const u32 size = std::min(matrix.rows, matrix.columns);
    BitMatrixSetSize(matrix, size, size);
    BitMatrixInit(matrix);
    for (u32 i = 0; i < size; ++i)
        flip_bit(matrix[i], i);
}

void BitMatrixEliminateRow(BitMatrix& matrix, u32 source, u32 target, u32 from, u32 to)
{
    if (to <= from)
        return;
    const u32 skipped = from / word_bits;
    add_vector(matrix[target] + skipped, matrix[source] + skipped, to - skipped * word_bits);
}

void BitMatrixXORRows(BitMatrix& matrix, u32 source, u32 target, u32 from, u32 to)
{
    if (to <= from)
        return;
    const u32 first = from / word_bits;
    matrix[target][first] ^= matrix[source][first] & ~0u << from % word_bits;
    BitMatrixEliminateRow(matrix, source, target, (first + 1) * word_bits, to);
}

} // namespace tu
