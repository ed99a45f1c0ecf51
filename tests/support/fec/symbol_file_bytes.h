/*
 * Serves page and metadata reads from the string `bytes`, both through the bounds-checked `read`.
 * `word` and `set_word` let a test inspect or alter single 32-bit values in place.
 */
#pragma once

#include "transport/fec/storage/fec_rod_format.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace ozu::test {

/// A symbol file in memory, read as the symbol storage reads one from disk. A read past its end fails.
struct symbol_file_bytes final : fdc::fec::RODReaderInterface
{
    bool readPages(std::uint32_t first, std::uint32_t count, std::uint8_t* buffer) override
    {
        // Widened before multiplying, so that high page numbers do not wrap in 32 bits.
        return read(std::uint64_t{first} * fdc::fec::rod_page_size, std::uint64_t{count} * fdc::fec::rod_page_size,
                    buffer);
    }
    bool readMetadata(std::uint32_t length, std::uint8_t* buffer) override { return read(0, length, buffer); }

    bool read(std::uint64_t offset, std::uint64_t length, std::uint8_t* buffer) const
    {
        // Subtracting avoids an overflow in offset plus length. With 10 bytes, offset 8 and length
        // 3 fails, as 3 exceeds 2.
        if (offset > bytes.size() || length > bytes.size() - offset)
            return false;
        std::memcpy(buffer, bytes.data() + offset, length);
        return true;
    }

    // The four bytes at `offset` must lie within `bytes`; they are in the host's byte order.
    void set_word(std::size_t offset, std::uint32_t value) { std::memcpy(&bytes[offset], &value, sizeof value); }
    std::uint32_t word(std::size_t offset) const
    {
        std::uint32_t value;
        std::memcpy(&value, &bytes[offset], sizeof value);
        return value;
    }

    std::string bytes;
};

} // namespace ozu::test
