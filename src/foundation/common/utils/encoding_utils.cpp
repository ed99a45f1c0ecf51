/*
 * Converts between raw bytes and their hexadecimal or Base64 text, and renders MD5 digests as
 * text. The functions keep no state between calls. The two Base64 directions share one alphabet
 * and the same method: bits are shifted into a 32-bit accumulator, and bit_count tells how many of
 * its low bits are still to be output.
 */
#include "foundation/common/utils/encoding_utils.h"

#include "foundation/vkosal/md5.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace ozu::ozu_utils {
namespace {

constexpr std::string_view base64_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char base64_pad = '=';
constexpr std::size_t base64_group = 4;
constexpr std::uint8_t not_base64 = 0xFF;

// Inverse of the alphabet, computed at compile time. It has an entry for all 256 byte values, so a
// lookup needs no range check.
constexpr auto base64_values = [] {
    std::array<std::uint8_t, 256> values{};
    for (std::uint8_t& value : values)
        value = not_base64;
    for (std::size_t value = 0; value < base64_alphabet.size(); ++value)
        values[static_cast<std::uint8_t>(base64_alphabet[value])] = static_cast<std::uint8_t>(value);
    return values;
}();

} // namespace

bool hexToBytes(std::string_view text, std::string& bytes)
{
    bytes.clear();
    for (std::size_t offset = 0; offset + 1 < text.size(); offset += 2) {
        const std::size_t start = std::min(text.find_first_not_of(" \t\n\v\f\r", offset), text.size());
        const std::string_view digits = text.substr(start, 2);
        std::uint8_t byte = 0;
        if (std::from_chars(digits.data(), digits.data() + digits.size(), byte, 16).ec != std::errc()) {
            bytes.clear();
            return false;
        }
        bytes += static_cast<char>(byte);
    }
    return true;
}

std::string md5Hex(std::string_view bytes)
{
    return md5_to_hex(md5_of(bytes));
}

bool base64Encode(const void* bytes, std::uint32_t size, std::string& text)
{
    text.clear();
    text.reserve((std::size_t{size} + 2) / 3 * base64_group);
    std::uint32_t bits = 0;
    unsigned bit_count = 0;
    for (const char byte : std::string_view(static_cast<const char*>(bytes), size)) {
        // Older bits fall off the top harmlessly, since at most 12 low bits are pending here.
        bits = bits << 8 | static_cast<std::uint8_t>(byte);
        for (bit_count += 8; bit_count >= 6; bit_count -= 6)
            text += base64_alphabet[bits >> (bit_count - 6) & 0x3F];
    }
    // Two or four bits remain when size is no multiple of 3; they are padded with zeros on the
    // right. The single byte 0x4D gives 19 'T', then 01 becomes 010000, 16 'Q', and the result is
    // "TQ==".
    if (bit_count > 0)
        text += base64_alphabet[bits << (6 - bit_count) & 0x3F];
    while (text.size() % base64_group != 0)
        text += base64_pad;
    return true;
}

bool base64Decode(std::string_view text, std::string& bytes)
{
    if (text.size() % base64_group != 0)
        return false;
    bytes.clear();
    bytes.reserve(text.size() / base64_group * 3);
    std::uint32_t bits = 0;
    unsigned bit_count = 0;
    // Without padding, find gives npos and substr keeps the whole text.
    for (const char character : text.substr(0, text.find(base64_pad))) {
        const std::uint8_t value = base64_values[static_cast<std::uint8_t>(character)];
        if (value == not_base64)
            return false;
        bits = bits << 6 | value;
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            // The cast drops bits already output. For "TQ==", 19 << 6 | 16 is 1232, and 1232 >> 4
            // is 0x4D; the four bits left over are discarded unchecked.
            bytes += static_cast<char>(bits >> bit_count);
        }
    }
    return true;
}

} // namespace ozu::ozu_utils
