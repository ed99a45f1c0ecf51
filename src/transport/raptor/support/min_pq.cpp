/*
 * Keeps the entries in an array heap, where the children of slot i are slots 2i + 1 and 2i + 2.
 * Insertion and removal both move a hole along one path and write the displaced entry once, where
 * the hole ends.
 */
#include "transport/raptor/support/min_pq.h"

namespace tu {

u32 MinPQSetMemory(MinPQ& pq, void* memory, u32 capacity)
{
    pq = {static_cast<MinPQ::entry*>(memory), 0, static_cast<u16>(capacity)};
    return capacity * sizeof(MinPQ::entry);
}

u32 MinPQInsert(MinPQ& pq, u32 item, u8 key)
{
    if (pq.count == pq.capacity)
        return pq.capacity;
    u32 hole = pq.count;
    // Strictly smaller, so a new item stays below an equal key. With keys 3 and 5 stored, key 1
    // starts at slot 2, pulls 3 down and lands in slot 0.
    for (; hole > 0 && key < pq.entries[(hole - 1) / 2].key; hole = (hole - 1) / 2)
        pq.entries[hole] = pq.entries[(hole - 1) / 2];
    pq.entries[hole] = {static_cast<u16>(item), key};
    return ++pq.count;
}

u32 MinPQTop(MinPQ& pq)
{
    MinPQ::entry* const entries = pq.entries;
    const u32 top = entries[0].item;
    if (MinPQEmpty(pq))
        return top;

    const u32 count = --pq.count;
    const MinPQ::entry moving = entries[count];
    u32 hole = 0;
    for (u32 child = 1; child < count; child = 2 * hole + 1) {
        // A missing right child reads as the moving entry, which stops the descent only where it would stop anyway.
        child += entries[child + 1].key < entries[child].key;
        if (moving.key <= entries[child].key)
            break;
        entries[hole] = entries[child];
        hole = child;
    }
    entries[hole] = moving;
    return top;
}

} // namespace tu
