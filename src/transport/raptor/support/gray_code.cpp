#include "transport/raptor/support/gray_code.h"

namespace tu {

u32 GrayCodeInit(GrayCode& gray, int n, int k)
{
    gray = {n, k, {}, (1u << k) - 1, 0, 0, k};
    gray.focus[0] = k + 1;
    for (int i = 1; i <= n; ++i)
        gray.focus[i] = i + 2;
    return gray.code;
}

// Each step swaps the bit at the top of the focus stack with the one at the edge of the run of ones below it.
void GrayCodeNextState(GrayCode& gray)
{
    const int high = gray.focus[0] - 1;
    if (high >= gray.n || gray.k == 0)
        return;
    gray.focus[0] = gray.focus[high];
    gray.focus[high] = high + 2;

    const bool one_moves_down = gray.code >> high & 1;
    const int ones_below = one_moves_down ? gray.run : gray.run - 1;
    const int low = ones_below == 0 ? high - 1 : ones_below - 1;
    gray.run += one_moves_down ? 1 : -1;
    gray.code ^= 1u << high | 1u << low;
    gray.pos1 = high;
    gray.pos2 = low;

    if (gray.run == high || gray.run == 0) {
        ++gray.run;
        return;
    }
    gray.run -= gray.code >> (high - 1) & 1;
    gray.focus[high - 1] = gray.focus[0];
    gray.focus[0] = gray.run != 0 ? gray.run + 1 : high;
}

} // namespace tu
