#pragma once

#include "transport/raptor/support/numbers.h"

namespace tu {

/// The two loops that all symbol arithmetic comes down to. Symbols have any size and any alignment. The target may be
/// one of the operands, but may not overlap one otherwise.
struct symbol_kernels
{
    /// target = the sum of `count` terms, at least one.
    void (*sum)(u8* target, const u8* const* terms, u32 count, u32 size);

    /// target = factor * source + addend, over GF(256). The addend may be null.
    void (*multiply_add)(u8* target, u8 factor, const u8* source, const u8* addend, u32 size);
};

/// The kernels with the widest vectors that this processor has, of at most `max_width` bytes (but at least 16).
const symbol_kernels& widest_symbol_kernels(u32 max_width = 64);

} // namespace tu
