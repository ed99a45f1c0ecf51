#pragma once

#include "transport/raptor/support/galois_field.h"
#include "transport/raptor/support/symbol_kernels.h"

#include <cstring>

namespace tu {

/// Arithmetic on symbols of one size, with a register of that size in the caller's memory.
/// A symbol is named by its block and its index in it.
struct XorRegs
{
    const symbol_kernels* kernels;
    u32 symbol_size;
    u8* accumulator;

    template <class Byte>
    Byte* symbol(Byte* block, u32 index) const
    {
        return block + std::size_t{index} * symbol_size;
    }

    /// target = a + b
    void add(u8* target, const u8* a, const u8* b) const
    {
        const u8* const terms[] = {a, b};
        kernels->sum(target, terms, 2, symbol_size);
    }

    /// target = alpha^e source + addend, which may be null
    void add_scaled(u8* target, u8 e, const u8* source, const u8* addend) const
    {
        kernels->multiply_add(target, OCT_EXP[e], source, addend, symbol_size);
    }
};

/// Returns the bytes needed.
inline u32 XorRegsSetMemory(XorRegs& regs, void* memory, u32 symbol_size)
{
    regs.accumulator = static_cast<u8*>(memory);
    return regs.symbol_size = symbol_size;
}

inline void* XorRegsGetMemory(const XorRegs& regs)
{
    return regs.accumulator;
}

inline void XorRegsClear(const XorRegs& regs)
{
    std::memset(regs.accumulator, 0, regs.symbol_size);
}

inline void XorRegsInit(XorRegs& regs)
{
    regs.kernels = &widest_symbol_kernels();
    XorRegsClear(regs);
}

inline void XorRegsCopy(const XorRegs& regs, u8* target, u32 target_index, const u8* source, u32 source_index)
{
    std::memmove(regs.symbol(target, target_index), regs.symbol(source, source_index), regs.symbol_size);
}

inline void XorRegsLoad(const XorRegs& regs, const u8* block, u32 index)
{
    XorRegsCopy(regs, regs.accumulator, 0, block, index);
}

inline void XorRegsStore(const XorRegs& regs, u8* block, u32 index)
{
    XorRegsCopy(regs, block, index, regs.accumulator, 0);
}

/// register += symbol
inline void XorRegsAddFrom(const XorRegs& regs, const u8* block, u32 index)
{
    regs.add(regs.accumulator, regs.accumulator, regs.symbol(block, index));
}

/// symbol += register
inline void XorRegsAddTo(const XorRegs& regs, u8* block, u32 index)
{
    regs.add(regs.symbol(block, index), regs.symbol(block, index), regs.accumulator);
}

} // namespace tu
