#pragma once

#include "transport/raptor/support/numbers.h"

namespace tu {

/// Disjoint sets of nodes in the caller's memory, with the sets of two or more in a max-heap by size.
/// It only steers the choice of pivots, so it may be wrong: sizes wrap, and joins beyond the capacity are dropped.
struct UnionFind
{
    struct component
    {
        u16 root;
        u8 size; ///< modulo 256
    };

    /// A parent entry is a node, or this plus the index of the root's component, or `none` for a root without one.
    static constexpr u16 first_component = 0xE000;
    static constexpr u32 no_node = 0xFFFFFFFF;

    u16* parents;
    component* components;
    u16 nodes;
    u16 count;
    u16 capacity;
};

/// Returns the bytes of the two arrays. The second starts on a multiple of 4.
u32 UnionFindSetMemory(UnionFind& uf, void* memory, u32 nodes, u32 capacity);

/// As above, with each array rounded up to a multiple of 8.
u32 TuRQUnionFindSetMemory(UnionFind& uf, void* memory, u32 nodes, u32 capacity);

void UnionFindInit(UnionFind& uf);

/// Joins before `UnionFindMakeHeap`.
void UnionFindJoinPreUse(UnionFind& uf, u32 a, u32 b);
void UnionFindMakeHeap(UnionFind& uf);

/// Joins and keeps the heap. What is left of a removed component joins nothing.
void UnionFindJoin(UnionFind& uf, u32 a, u32 b);

/// Detaches the node. A root takes its component out of the heap.
void UnionFindRemoveNode(UnionFind& uf, u32 node);

inline void* UnionFindGetMemory(const UnionFind& uf)
{
    return uf.parents;
}

inline bool UnionFindEmpty(const UnionFind& uf)
{
    return uf.count == 0;
}

/// The root of the largest component, which stays in the heap.
inline u32 UnionFindDischarge(const UnionFind& uf)
{
    return UnionFindEmpty(uf) ? UnionFind::no_node : uf.components[0].root;
}

} // namespace tu
