#pragma once

// The arithmetic of block partitioning. All of it is modulo 2^32, and none of it fails.

#include "transport/flute_client/interface/datagram.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fdc::fec {

/// 0 for a divisor of 0.
constexpr std::uint32_t floor_div(std::uint32_t a, std::uint32_t b)
{
    return b == 0 ? 0 : a / b;
}

/// For a divisor of 0 it is 1, or 0 when `a` is 0 too.
constexpr std::uint32_t ceil_div(std::uint32_t a, std::uint32_t b)
{
    const std::uint32_t quotient = floor_div(a, b);
    return a == quotient * b ? quotient : quotient + 1;
}

/// An exact half is rounded up.
constexpr std::uint32_t round_div(std::uint32_t a, std::uint32_t b)
{
    const std::uint32_t below = floor_div(a, b);
    const std::uint32_t above = ceil_div(a, b);
    return a - below * b < above * b - a ? below : above;
}

/// The low 32 bits of the magnitude.
constexpr std::uint32_t abs_value(std::int64_t x)
{
    const auto low = static_cast<std::uint32_t>(x);
    return x < 0 ? 0U - low : low;
}

/// `JL` parts of `IL` items, then `JS` parts of `IS` items.
struct partitioning
{
    std::uint32_t IL;
    std::uint32_t IS;
    std::uint32_t JL;
    std::uint32_t JS;
};

/// Partition[I, J] of RFC 5052: `const auto [KL, KS, ZL, ZS] = partition(Kt, Z)`.
constexpr partitioning partition(std::uint32_t items, std::uint32_t parts)
{
    const std::uint32_t small_size = floor_div(items, parts);
    const std::uint32_t large_parts = items - small_size * parts;
    return {ceil_div(items, parts), small_size, large_parts, parts - large_parts};
}

/// Copies `count` bytes from `offset` on. False, with nothing copied, when they are not all within the packet.
inline bool read_packet_bytes(const ozu::datagram_buffer& packet, void* destination, std::size_t count,
                              std::size_t offset)
{
    if (offset > packet->size() || count > packet->size() - offset)
        return false;
    std::memcpy(destination, packet->data() + offset, count);
    return true;
}

} // namespace fdc::fec
