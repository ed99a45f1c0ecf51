#pragma once

// The arithmetic of RFC 6330, section 5.3.

#include "transport/raptor/constants.h"
#include "transport/raptor/engine/code.h"
#include "transport/raptor/support/random_tables.h"

namespace tu {

struct systematic_row
{
    u16 padded_K;
    u16 J;
    u16 S;
    u16 H;
    u16 W;
};

/// Table 2, in section 5.6.
constexpr u32 systematic_rows = 477;
extern const systematic_row systematic_table[systematic_rows];

inline constexpr auto& TuRQNextPrime = next_prime;
inline constexpr auto& TuRQDeg = draw_degree<31>;

inline u32 TuRQRand(u32 y, u8 i, u32 m)
{
    const auto entry = [&](u32 table) { return random_tables[table][((y >> 8 * table) + i) % 256]; };
    return (entry(0) ^ entry(1) ^ entry(2) ^ entry(3)) % m;
}

namespace rq {

constexpr bool is_source_count(int K)
{
    return in_range(K, min_source_symbols, max_source_symbols);
}

constexpr bool is_capacity(int n)
{
    return in_range(n, min_source_symbols, max_capacity);
}

code_parameters parameters_for(u32 K);

/// One column of the pass that sums all HDPC rows (`high_density.h`). Their matrix is MT x GAMMA: the running sum is
/// GAMMA, by Horner's rule, and each column of MT has two ones, except the last, which has the powers of alpha.
template <class Sums>
void add_to_hdpc_rows(const code_parameters& code, u32 column, Sums& sums)
{
    if (column >= code.checked_columns()) {
        const u32 h = column - code.checked_columns();
        sums.spread(h);
        sums.scale();
        return sums.close(h, column);
    }
    if (column == 0) {
        sums.start();
    } else {
        const u32 h = TuRQRand(column, 6, code.H);
        sums.spread(h);
        sums.spread(add_modulo(h, TuRQRand(column, 7, code.H - 1) + 1, code.H));
    }
    sums.scale_and_take(column);
}

} // namespace rq
} // namespace tu
