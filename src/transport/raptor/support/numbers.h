#pragma once

#include <cstddef>
#include <cstdint>

namespace tu {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i64 = std::int64_t;

/// No row, column or slot.
constexpr u16 none = 0xFFFF;

constexpr bool in_range(i64 value, i64 lowest, i64 highest)
{
    return lowest <= value && value <= highest;
}

constexpr u32 ceil_div(u32 value, u32 divisor)
{
    return (value + divisor - 1) / divisor;
}

constexpr u32 round_up(u32 value, u32 unit)
{
    return ceil_div(value, unit) * unit;
}

/// (a + b) mod m, where both are below m.
constexpr u32 add_modulo(u32 a, u32 b, u32 m)
{
    return a + b >= m ? a + b - m : a + b;
}

} // namespace tu
