#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ozu::ozu_utils {

/// One byte for each pair of hexadecimal digits; a last odd character is ignored. Returns false, with `bytes` empty,
/// when a pair, after any white space, does not begin with a digit.
bool hexToBytes(std::string_view text, std::string& bytes);

/// The MD5 digest as 32 lower-case hexadecimal digits.
std::string md5Hex(std::string_view bytes);

/// The alphabet and padding of RFC 4648, without line breaks. Always true.
bool base64Encode(const void* bytes, std::uint32_t size, std::string& text);

/// Decodes up to the first "=". Returns false for a length that is no multiple of 4, with `bytes` untouched, and at a
/// character outside the alphabet, with what was decoded before it.
bool base64Decode(std::string_view text, std::string& bytes);

} // namespace ozu::ozu_utils
