#include "transport/raptor/support/symbol_kernels.h"

#include "transport/raptor/support/galois_field.h"

#include <cstring>

// Each kernel is written once, for the compiler's generic vectors, and inlined into one function for each instruction
// set. It covers as much of the symbol as it can with its widest step and leaves the rest to narrower ones.

namespace tu {
namespace {

/// The vector width that every processor has: SSE2, NEON.
constexpr u32 narrowest = 16;

template <u32 Width>
struct word_of
{
    using lane = u64;
    using type [[gnu::vector_size(Width)]] = u64;
};

template <>
struct word_of<sizeof(u64)>
{
    using lane = u64;
    using type = u64;
};

template <>
struct word_of<1>
{
    using lane = u8;
    using type = u8;
};

/// Keeps a stretch of the sum in `Words` registers while all terms pass, so that the target is written only once.
template <u32 Width, u32 Words>
[[gnu::always_inline]] inline void sum_stretches(u8* target, const u8* const* terms, u32 count, std::size_t size,
                                                 std::size_t& at)
{
    using word = typename word_of<Width>::type;
    for (; at + Width * Words <= size; at += Width * Words) {
        word sum[Words] = {};
        for (u32 term = 0; term < count; ++term) {
            const u8* const stretch = terms[term] + at;
#pragma GCC unroll 16
            for (u32 i = 0; i < Words; ++i) {
                word operand;
                std::memcpy(&operand, stretch + i * Width, Width);
                sum[i] ^= operand;
            }
        }
#pragma GCC unroll 16
        for (u32 i = 0; i < Words; ++i) {
            const word result = sum[i];
            std::memcpy(target + at + i * Width, &result, Width);
        }
    }
}

template <u32 Width>
[[gnu::always_inline]] inline void sum(u8* target, const u8* const* terms, u32 count, u32 size)
{
    std::size_t at = 0;
    // A block is aligned only to 16. If all its slots are off by the same amount, a short first step keeps every wide
    // access within one cache line.
    if (size > 0 && size % Width == 0)
        sum_stretches<narrowest, 1>(target, terms, count, -reinterpret_cast<std::uintptr_t>(target) % Width, at);
    sum_stretches<Width, 8>(target, terms, count, size, at);
    sum_stretches<Width, 4>(target, terms, count, size, at);
    sum_stretches<Width, 2>(target, terms, count, size, at);
    sum_stretches<Width, 1>(target, terms, count, size, at);
    sum_stretches<narrowest, 1>(target, terms, count, size, at);
    sum_stretches<sizeof(u64), 1>(target, terms, count, size, at);
    sum_stretches<1, 1>(target, terms, count, size, at);
}

/// Multiplies by shifting and adding, which needs no table.
template <u32 Width>
[[gnu::always_inline]] inline void multiply_add_words(u8* target, u8 factor, const u8* source, const u8* addend,
                                                      std::size_t size, std::size_t& at)
{
    using word = typename word_of<Width>::type;
    for (; at + Width <= size; at += Width) {
        word power;
        word result = {};
        std::memcpy(&power, source + at, Width);
        if (addend)
            std::memcpy(&result, addend + at, Width);
        for (u32 bits = factor;; multiply_octets_by_alpha<typename word_of<Width>::lane>(power)) {
            if (bits & 1)
                result ^= power;
            if ((bits >>= 1) == 0)
                break;
        }
        std::memcpy(target + at, &result, Width);
    }
}

template <u32 Width>
[[gnu::always_inline]] inline void multiply_add(u8* target, u8 factor, const u8* source, const u8* addend, u32 size)
{
    std::size_t at = 0;
    if (factor == alpha) // by far the commonest, and worth a copy of the loop with the factor folded in
        multiply_add_words<Width>(target, alpha, source, addend, size, at);
    multiply_add_words<Width>(target, factor, source, addend, size, at);
    multiply_add_words<sizeof(u64)>(target, factor, source, addend, size, at);
    multiply_add_words<1>(target, factor, source, addend, size, at);
}

#if defined(__x86_64__)

[[gnu::target("avx2")]] void sum_avx2(u8* target, const u8* const* terms, u32 count, u32 size)
{
    sum<32>(target, terms, count, size);
}

[[gnu::target("avx2")]] void multiply_add_avx2(u8* target, u8 factor, const u8* source, const u8* addend, u32 size)
{
    multiply_add<32>(target, factor, source, addend, size);
}

[[gnu::target("avx512f")]] void sum_avx512(u8* target, const u8* const* terms, u32 count, u32 size)
{
    sum<64>(target, terms, count, size);
}

[[gnu::target("avx512f")]] void multiply_add_avx512(u8* target, u8 factor, const u8* source, const u8* addend, u32 size)
{
    multiply_add<64>(target, factor, source, addend, size);
}

#endif

} // namespace

const symbol_kernels& widest_symbol_kernels([[maybe_unused]] u32 max_width)
{
#if defined(__x86_64__)
    static constexpr symbol_kernels avx512{sum_avx512, multiply_add_avx512};
    static constexpr symbol_kernels avx2{sum_avx2, multiply_add_avx2};
    if (max_width >= 64 && __builtin_cpu_supports("avx512f"))
        return avx512;
    if (max_width >= 32 && __builtin_cpu_supports("avx2"))
        return avx2;
#endif
    static constexpr symbol_kernels portable{sum<narrowest>, multiply_add<narrowest>};
    return portable;
}

} // namespace tu
