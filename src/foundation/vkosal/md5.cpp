#include "foundation/vkosal/md5.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

using std::size_t;
using std::uint32_t;
using std::uint8_t;

constexpr size_t block_size = sizeof(MD5_CTX::buffer);
constexpr size_t length_size = 8;

/// The whole part of 2^32 * |sin(i + 1)|.
constexpr uint32_t sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

/// By round: the rotations of four successive steps, and the order in which the block's words are taken.
constexpr int rotations[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
constexpr size_t first_word[4] = {0, 1, 5, 0};
constexpr size_t word_stride[4] = {1, 5, 3, 7};

uint32_t load_little_endian(const uint8_t* bytes)
{
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

void store_little_endian(uint8_t* bytes, std::uint64_t value, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

/// Keeps the compiler from regrouping a sum across this point.
uint32_t settled(uint32_t value)
{
    __asm__("" : "+r"(value));
    return value;
}

/// Each step waits for `b`, the result of the one before, so whatever does not need `b` is summed first.
template <size_t Step>
[[gnu::always_inline]] inline void step(uint32_t (&words)[4], const uint8_t* block)
{
    constexpr size_t round = Step / 16;
    constexpr size_t word = (first_word[round] + word_stride[round] * Step) % 16;
    constexpr int rotation = rotations[round][Step % 4];
    uint32_t& a = words[(64 - Step) % 4];
    const uint32_t b = words[(65 - Step) % 4];
    const uint32_t c = words[(66 - Step) % 4];
    const uint32_t d = words[(67 - Step) % 4];

    uint32_t sum = settled(a + sines[Step] + load_little_endian(block + 4 * word));
    if constexpr (round == 0)
        sum += d ^ (b & (c ^ d));
    else if constexpr (round == 1)
        sum = settled(sum + (c & ~d)) + (b & d);
    else if constexpr (round == 2)
        sum += b ^ settled(c ^ d);
    else
        sum += c ^ (b | ~d);
    a = b + (sum << rotation | sum >> (32 - rotation));
}

template <size_t... Steps>
void compress(uint32_t (&state)[4], const uint8_t* blocks, size_t count, std::index_sequence<Steps...>)
{
    std::array<uint32_t, 4> sums{state[0], state[1], state[2], state[3]};
    for (; count > 0; --count, blocks += block_size) {
        uint32_t words[4] = {sums[0], sums[1], sums[2], sums[3]};
        (step<Steps>(words, blocks), ...);
        sums = {sums[0] + words[0], sums[1] + words[1], sums[2] + words[2], sums[3] + words[3]};
    }
    std::copy(sums.begin(), sums.end(), state);
}

void compress(MD5_CTX* context, const uint8_t* blocks, size_t count)
{
    compress(context->state, blocks, count, std::make_index_sequence<64>());
}

} // namespace

void MD5Init(MD5_CTX* context)
{
    *context = {{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}, 0, {}};
}

void MD5Update(MD5_CTX* context, const void* bytes, size_t length)
{
    if (length == 0)
        return;
    const auto* next = static_cast<const uint8_t*>(bytes);
    const size_t buffered = context->length % block_size;
    context->length += length;

    if (buffered > 0) {
        const size_t taken = std::min(length, block_size - buffered);
        std::memcpy(context->buffer + buffered, next, taken);
        if (buffered + taken < block_size)
            return;
        compress(context, context->buffer, 1);
        next += taken;
        length -= taken;
    }
    const size_t tail = length % block_size;
    compress(context, next, length / block_size);
    std::memcpy(context->buffer, next + (length - tail), tail);
}

void MD5Final(uint8_t digest[16], MD5_CTX* context)
{
    uint8_t trailer[block_size + length_size] = {0x80};
    const size_t padding = block_size - (context->length + length_size) % block_size;
    store_little_endian(trailer + padding, context->length * 8, length_size);
    MD5Update(context, trailer, padding + length_size);

    for (size_t i = 0; i < 4; ++i)
        store_little_endian(digest + 4 * i, context->state[i], 4);
    *context = {};
}

md5_digest md5_of(std::string_view bytes)
{
    MD5_CTX context;
    MD5Init(&context);
    MD5Update(&context, bytes.data(), bytes.size());
    md5_digest digest;
    MD5Final(digest.data(), &context);
    return digest;
}

std::string md5_to_hex(const md5_digest& digest)
{
    constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * digest.size());
    for (const uint8_t byte : digest)
        text += {digits[byte >> 4], digits[byte & 0xF]};
    return text;
}
