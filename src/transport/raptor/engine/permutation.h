#pragma once

#include "transport/raptor/support/xor_regs.h"

#include <algorithm>

namespace tu {

/// Finds the chains of moves that give each slot below `count` the content of slot `source_of(slot)`. No slot is the
/// source of two; one whose source is `none` wants nothing. `marks` is `count` bytes to work in.
///
/// For each chain it calls `mover.begin(first, is_cycle)`, `mover.pull(to, from)` for each move, and
/// `mover.end(last, is_cycle)`. In a cycle, the last slot wants what the first one held.
template <class Source, class Mover>
void for_each_chain(u32 count, Source source_of, u8* marks, Mover&& mover)
{
    enum : u8
    {
        unwanted,
        wanted,
        settled,
    };
    std::fill_n(marks, count, unwanted);
    for (u32 slot = 0; slot < count; ++slot)
        if (const u32 source = source_of(slot); source < count)
            marks[source] = source == slot ? settled : wanted;

    const auto follow = [&](u32 first, bool is_cycle) {
        mover.begin(first, is_cycle);
        u32 slot = first;
        while (slot < count) {
            marks[slot] = settled;
            const u32 source = source_of(slot);
            if (source == none || source == first)
                break;
            mover.pull(slot, source);
            slot = source;
        }
        mover.end(slot, is_cycle);
    };
    // An open chain starts at a slot whose content nobody wants. Whatever those leave over is cycles.
    for (u32 slot = 0; slot < count; ++slot)
        if (marks[slot] == unwanted && source_of(slot) != none)
            follow(slot, false);
    for (u32 slot = 0; slot < count; ++slot)
        if (marks[slot] == wanted)
            follow(slot, true);
}

/// Carries out chains on the symbols of a memory. Only a cycle needs the register.
struct symbol_mover
{
    const XorRegs& regs;
    u8* memory;

    void begin(u32 first, bool is_cycle) const
    {
        if (is_cycle)
            XorRegsLoad(regs, memory, first);
    }

    void pull(u32 to, u32 from) const { XorRegsCopy(regs, memory, to, memory, from); }

    void end(u32 last, bool is_cycle) const
    {
        if (is_cycle)
            XorRegsStore(regs, memory, last);
    }
};

} // namespace tu
