#pragma once

// GF(256) as in RFC 6330, section 5.7. A multiplier is usually given as its exponent: a power of alpha.

#include "transport/raptor/support/numbers.h"

#include <array>

namespace tu {

constexpr u8 alpha = 2;
constexpr u32 alpha_order = 255;
constexpr u8 alpha_to_the_8th = 0x1D; ///< by the polynomial x^8 + x^4 + x^3 + x^2 + 1

constexpr u8 times_alpha(u8 octet)
{
    return static_cast<u8>(octet << 1 ^ (octet & 0x80 ? alpha_to_the_8th : 0));
}

/// Multiplies every octet of a `Lane`, or of a vector of them, by alpha.
template <class Lane, class Word>
[[gnu::always_inline]] inline void multiply_octets_by_alpha(Word& octets)
{
    constexpr Lane each_octet = static_cast<Lane>(~Lane{}) / 0xFF;
    const Word carries = octets & each_octet * 0x80;
    octets = (octets ^ carries) << 1 ^ ((carries - (carries >> 7)) & each_octet * alpha_to_the_8th);
}

/// Runs twice through the powers of alpha, so that a sum of two logarithms needs no reduction.
inline constexpr auto OCT_EXP = [] {
    std::array<u8, 512> powers{1};
    for (u32 e = 1; e < powers.size(); ++e)
        powers[e] = times_alpha(powers[e - 1]);
    return powers;
}();

inline constexpr auto OCT_LOG = [] {
    std::array<u8, 256> logarithms{alpha_order};
    for (u32 e = 0; e < alpha_order; ++e)
        logarithms[OCT_EXP[e]] = static_cast<u8>(e);
    return logarithms;
}();

constexpr u8 scaled(u8 octet, u8 exponent)
{
    return octet == 0 ? 0 : OCT_EXP[OCT_LOG[octet] + exponent];
}

/// The exponent of a / b. Neither is zero.
constexpr u8 exponent_of_quotient(u8 a, u8 b)
{
    return (OCT_LOG[a] + alpha_order - OCT_LOG[b]) % alpha_order;
}

} // namespace tu
