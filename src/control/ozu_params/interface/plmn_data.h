#pragma once

#include <cstdint>

namespace ozu {

/// A network's identity as two numbers, so "01" and "001" are the same MNC. {0, 0} stands for no known network.
struct PLMNData
{
    uint64_t mcc = 0;
    uint64_t mnc = 0;
};

inline bool operator==(const PLMNData& a, const PLMNData& b)
{
    return a.mcc == b.mcc && a.mnc == b.mnc;
}

inline bool operator!=(const PLMNData& a, const PLMNData& b)
{
    return !(a == b);
}

} // namespace ozu
