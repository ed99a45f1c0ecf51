#pragma once

#include <cstdint>
#include <string>

namespace ozu::broadcaster {

/// Appends the low `size` bytes of the value, at most 8, in network order.
inline void put(std::string& out, std::uint64_t value, unsigned size)
{
    while (size-- > 0)
        out += static_cast<char>(value >> 8 * size);
}

} // namespace ozu::broadcaster
