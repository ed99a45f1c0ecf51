#pragma once

// The arithmetic of RFC 5053, section 5.4.

#include "transport/raptor/constants.h"
#include "transport/raptor/engine/code.h"
#include "transport/raptor/support/gray_code.h"

namespace tu {

/// J(K) of section 5.7, at index K - 1.
extern const u16 RaptorSysIndices[r10::max_source_symbols];

/// The degree distribution: degree `M_D[j]` for the numbers from `M_F[j - 1]` up to `M_F[j]`.
inline constexpr u32 M_F[] = {0, 10241, 491582, 712794, 831695, 948446, 1032189, 1048576};
inline constexpr u8 M_D[] = {0, 1, 2, 3, 4, 10, 11, 40};

inline constexpr auto& RaptorNextPrime = next_prime;
inline constexpr auto& RaptorDegree = draw_degree<8>;
u32 RaptorRand(u16 X, u8 i, u32 m);
void RaptorCalculateSymbolNumber(u32 K, u16& S, u16& H);

namespace r10 {

constexpr bool is_version(int version)
{
    return version == encoder_version || version == decoder_version;
}

constexpr bool is_source_count(int K)
{
    return in_range(K, min_source_symbols, max_source_symbols);
}

constexpr bool is_capacity(int N)
{
    return in_range(N, min_source_symbols, max_capacity);
}

code_parameters parameters_for(u32 K);

/// A schedule fails once this many columns are inactive.
u32 max_inactive(u32 K);

/// Half row h has the columns whose word of the Gray code has bit h.
inline void start_half_code(GrayCode& gray, const code_parameters& code)
{
    GrayCodeInit(gray, code.H, ceil_div(code.H, 2));
}

/// One column of the pass that sums all half rows (`high_density.h`). A row's columns come in runs, and a run is the
/// difference of the running sums at its two ends: where the row's bit of the Gray code changes.
template <class Sums>
void add_to_half_rows(const code_parameters& code, GrayCode& gray, u32 column, Sums& sums)
{
    if (column >= code.checked_columns()) {
        const u32 h = column - code.checked_columns();
        if (gray.code >> h & 1)
            sums.spread(h);
        return sums.close(h, column);
    }
    if (column == 0) {
        start_half_code(gray, code);
        sums.start();
    } else {
        GrayCodeNextState(gray);
        sums.spread(gray.pos1);
        sums.spread(gray.pos2);
    }
    sums.take(column);
}

} // namespace r10
} // namespace tu
