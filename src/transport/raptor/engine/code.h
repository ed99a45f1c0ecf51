#pragma once

// The shape of the two codes. Both describe a block by L intermediate symbols, the columns, and by equations over
// them, the rows. Raptor is the case without permanently inactive columns: W = L and P = 0.
//
//     |<------------------ W LT columns ------------------>|<---- P PI columns ---->|
//     |<---- B columns that the LDPC rows check ---->| S |   ...   | H half or HDPC |

#include "transport/raptor/support/numbers.h"

namespace tu {

/// No code has more half or HDPC symbols.
constexpr u32 max_H = 16;

/// The columns start, start + step, ... modulo a prime.
struct progression
{
    u16 start;
    u16 step;
    u8 degree;
};

/// The columns whose sum is one encoding symbol.
struct tuple
{
    progression lt;
    progression pi;
};

/// The numbers below `size`, walked modulo the next prime by stepping over the rest.
struct ring
{
    u32 size;
    u32 prime;

    u32 first(u32 start, u32 step) const { return start < size ? start : next(start, step); }

    u32 next(u32 at, u32 step) const
    {
        do
            at = add_modulo(at, step, prime);
        while (at >= size);
        return at;
    }

    template <class Visit>
    void for_each(progression walk, Visit visit) const
    {
        u32 at = first(walk.start, walk.step);
        for (u32 left = walk.degree; left > 0; --left, at = next(at, walk.step))
            visit(at);
    }
};

/// What follows from the number of source symbols, named as in the RFCs.
struct code_parameters
{
    u16 K;
    u16 padded_K; ///< K'
    u16 J;
    u16 S;
    u16 H;
    u16 L;
    u16 W;
    u16 P;
    u16 B;
    u16 W_prime;
    u16 P1;
    tuple (*tuple_of)(const code_parameters& code, u32 internal_index);

    ring lt_ring() const { return {W, W_prime}; }
    ring pi_ring() const { return {P, P1}; }

    /// The half and HDPC rows check the columns below this one, and have the rest as their own.
    u32 checked_columns() const { return padded_K + S; }

    /// The padding symbols take the indices between those of the source and of the repair symbols.
    u32 internal_index(u32 id) const { return id < K ? id : id + (padded_K - K); }
};

/// The smallest prime not below n; all bits set above 999,999,999.
u32 next_prime(u32 n);

/// The degree under the first threshold that the low 20 bits of v lie below.
template <u32 Entries>
u32 draw_degree(u32 v, const u8 (&degrees)[Entries], const u32 (&thresholds)[Entries])
{
    u32 passed = 0; // counted, not searched for: a branch on a random number is mispredicted
    for (const u32 threshold : thresholds)
        passed += v % (1u << 20) >= threshold;
    return degrees[passed];
}

template <class Visit>
void for_each_column(const code_parameters& code, const tuple& columns, Visit visit)
{
    code.lt_ring().for_each(columns.lt, visit);
    if (columns.pi.degree > 0)
        code.pi_ring().for_each(columns.pi, [&, W = code.W](u32 index) { visit(W + index); });
}

// The first B columns form cycles of S. Column b of cycle t is in the LDPC rows b, b + (t + 1) and b + 2 (t + 1),
// modulo S. No block has so many cycles that t + 1 would reach S.

constexpr u32 ldpc_rows_per_column = 3;

template <class Visit>
void for_each_ldpc_row(const code_parameters& code, u32 column, Visit visit)
{
    const u32 S = code.S;
    if (column >= code.B) {
        if (column - code.B < S)
            visit(column - code.B);
        return;
    }
    const u32 step = 1 + column / S;
    for (u32 i = 0, row = column % S; i < ldpc_rows_per_column; ++i, row = add_modulo(row, step, S))
        visit(row);
}

template <class Visit>
void for_each_ldpc_lt_column(const code_parameters& code, u32 row, Visit visit)
{
    const u32 S = code.S;
    const u32 B = code.B;
    visit(B + row);
    for (u32 drift = 0; drift < ldpc_rows_per_column; ++drift) {
        u32 place = row;
        for (u32 cycle = 0; cycle < B; cycle += S) {
            place = place >= drift ? place - drift : place + S - drift;
            if (cycle + place < B)
                visit(cycle + place);
        }
    }
}

template <class Visit>
void for_each_ldpc_column(const code_parameters& code, u32 row, Visit visit)
{
    for_each_ldpc_lt_column(code, row, visit);
    if (code.P == 0)
        return;
    visit(code.W + row % code.P);
    visit(code.W + (row + 1) % code.P);
}

} // namespace tu
