#pragma once

#include "transport/raptor/support/numbers.h"

namespace tu {

/// A binary min-heap of fixed capacity in the caller's memory. Its order among equal keys steers the choice of pivots.
struct MinPQ
{
    struct entry
    {
        u16 item;
        u8 key;
    };

    entry* entries;
    u16 count;
    u16 capacity;
};

/// Returns the bytes needed.
u32 MinPQSetMemory(MinPQ& pq, void* memory, u32 capacity);

/// Returns the new count. A full queue drops the item.
u32 MinPQInsert(MinPQ& pq, u32 item, u8 key);

/// Removes an item of the smallest key. An empty queue is left as it is.
u32 MinPQTop(MinPQ& pq);

inline void* MinPQGetMemory(const MinPQ& pq)
{
    return pq.entries;
}

inline bool MinPQEmpty(const MinPQ& pq)
{
    return pq.count == 0;
}

} // namespace tu
