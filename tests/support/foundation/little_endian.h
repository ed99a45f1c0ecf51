#pragma once

#include <cstdint>
#include <string>

namespace ozu::test {

/// The `width` low bytes of `value`, lowest first, as a stored table or a log packet lays out a number.
inline std::string le(std::uint64_t value, int width)
{
    std::string bytes;
    for (int i = 0; i < width; ++i)
        bytes += static_cast<char>((value >> (8 * i)) & 0xff);
    return bytes;
}

} // namespace ozu::test
