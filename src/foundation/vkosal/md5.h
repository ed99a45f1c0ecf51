#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

/// The running state of one MD5 digest (RFC 1321).
struct MD5_CTX
{
    std::uint32_t state[4];
    std::uint64_t length; ///< Bytes taken in so far.
    std::uint8_t buffer[64];
};

using md5_digest = std::array<std::uint8_t, 16>;

void MD5Init(MD5_CTX* context);

/// Whole blocks are read in place, at any alignment.
void MD5Update(MD5_CTX* context, const void* bytes, std::size_t length);

/// Writes the 16 bytes of the digest and clears the context.
void MD5Final(std::uint8_t digest[16], MD5_CTX* context);

/// The digest of `bytes` in one call.
md5_digest md5_of(std::string_view bytes);

/// The digest as 32 lower-case hexadecimal digits.
std::string md5_to_hex(const md5_digest& digest);
