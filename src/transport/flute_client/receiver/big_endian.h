#pragma once

#include <cstddef>
#include <cstdint>

namespace fdc::flute {

/// The number in `size` bytes at any address. Of one that is too wide for `Number`, the low bits.
template <typename Number>
Number read_big_endian(const std::uint8_t* bytes, std::size_t size = sizeof(Number))
{
    Number value = 0;
    for (std::size_t i = 0; i < size; ++i)
        value = static_cast<Number>(value << 8 | bytes[i]);
    return value;
}

} // namespace fdc::flute
