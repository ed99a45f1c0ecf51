/*
 * Finds the next prime by trial division of odd candidates.
 */
#include "transport/raptor/engine/code.h"

namespace tu {
namespace {

constexpr u32 largest_searched = 999'999'999;

bool is_odd_prime(u32 odd)
{
    for (u32 divisor = 3; divisor * divisor <= odd; divisor += 2)
        if (odd % divisor == 0)
            return false;
    return true;
}

} // namespace

u32 next_prime(u32 n)
{
    if (n > largest_searched)
        return ~0u;
    if (n <= 2)
        return 2;
    // Makes an even n odd: 14 starts at 15, which 3 divides, and ends at 17.
    u32 candidate = n | 1;
    while (!is_odd_prime(candidate))
        candidate += 2;
    return candidate;
}

} // namespace tu
