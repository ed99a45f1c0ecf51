#pragma once

#include "transport/raptor/support/numbers.h"

namespace tu {

/// Generates, in constant time each, the n-bit words with k ones in the order of the reflected Gray code.
struct GrayCode
{
    static constexpr int max_bits = 16;

    int n;
    int k;
    u8 focus[max_bits + 1]; ///< a stack of the positions that change next, linked through the array from entry 0
    u32 code;
    int pos1; ///< the higher of the two bits that the last step changed
    int pos2;
    int run; ///< the number of ones that the next step moves among
};

/// Returns the first word.
u32 GrayCodeInit(GrayCode& gray, int n, int k);

/// Changes nothing after the last word.
void GrayCodeNextState(GrayCode& gray);

} // namespace tu
