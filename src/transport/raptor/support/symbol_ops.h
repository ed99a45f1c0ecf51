#pragma once

// The register of `XorRegs` as RaptorQ knows it, with multiplication over GF(256). `e` stands for alpha^e.

#include "transport/raptor/support/xor_regs.h"

namespace tu {

using TuRQSymbolOps = XorRegs;

constexpr u32 accumulator_offset = 256;

/// The accumulator lies `accumulator_offset` bytes after `base`. Returns its size.
inline u32 TuRQSymbolOpsSetMemory(TuRQSymbolOps& ops, void* base, u32 symbol_size)
{
    return XorRegsSetMemory(ops, static_cast<u8*>(base) + accumulator_offset, symbol_size);
}

inline constexpr auto& TuRQSymbolOpsGetMemory = XorRegsGetMemory;
inline constexpr auto& TuRQSymbolOpsInit = XorRegsInit;
inline constexpr auto& TuRQSymbolCopy = XorRegsCopy;
inline constexpr auto& TuRQSymbolClearAcc = XorRegsClear;
inline constexpr auto& TuRQSymbolLoadAcc = XorRegsLoad;
inline constexpr auto& TuRQSymbolStoreAcc = XorRegsStore;
inline constexpr auto& TuRQSymbolAddToAcc = XorRegsAddFrom;
inline constexpr auto& TuRQSymbolAddAcc = XorRegsAddTo;

inline void TuRQSymbolScaleAcc(const TuRQSymbolOps& ops, u8 e)
{
    ops.add_scaled(ops.accumulator, e, ops.accumulator, nullptr);
}

inline void TuRQSymbolAlphaAcc(const TuRQSymbolOps& ops)
{
    TuRQSymbolScaleAcc(ops, 1);
}

inline void TuRQSymbolLoadScaledAcc(const TuRQSymbolOps& ops, u8 e, const u8* block, u32 index)
{
    ops.add_scaled(ops.accumulator, e, ops.symbol(block, index), nullptr);
}

/// accumulator += alpha^e symbol
inline void TuRQSymbolAddScaledToAcc(const TuRQSymbolOps& ops, u8 e, const u8* block, u32 index)
{
    ops.add_scaled(ops.accumulator, e, ops.symbol(block, index), ops.accumulator);
}

/// symbol += alpha^e accumulator
inline void TuRQSymbolAddScaledAcc(const TuRQSymbolOps& ops, u8 e, u8* block, u32 index)
{
    ops.add_scaled(ops.symbol(block, index), e, ops.accumulator, ops.symbol(block, index));
}

} // namespace tu
