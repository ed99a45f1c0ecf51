/*
 * Tracks disjoint sets in one array of parent entries, which hold either a link to another node
 * or, for a root, the position of its component in the heap. Moving a component therefore means
 * rewriting its root's entry too. Joins before `UnionFindMakeHeap` leave the components unordered;
 * that call orders them, and later joins and removals repair the order as they go. `UnionFindInit`
 * has to follow the attaching of memory, which sets no parent entry.
 */
#include "transport/raptor/support/union_find.h"

#include <algorithm>

namespace tu {
namespace {

using component = UnionFind::component;

u32 attach(UnionFind& uf, void* memory, u32 nodes, u32 capacity, u32 alignment)
{
    // Rounding puts the components on an aligned offset: 5 nodes take 10 bytes, or 16 at an
    // alignment of 8.
    const u32 parent_bytes = round_up(nodes * sizeof(u16), alignment);
    uf.parents = static_cast<u16*>(memory);
    uf.components = reinterpret_cast<component*>(static_cast<u8*>(memory) + parent_bytes);
    uf.nodes = nodes;
    uf.count = 0;
    uf.capacity = capacity;
    return parent_bytes + round_up(capacity * sizeof(component), alignment);
}

bool has_component(const UnionFind& uf, u32 node)
{
    // `none` is itself above `first_component`, hence the second test. A node that links to
    // another one yields false.
    return uf.parents[node] >= UnionFind::first_component && uf.parents[node] != none;
}

u32 index_of(const UnionFind& uf, u32 root)
{
    return uf.parents[root] - UnionFind::first_component;
}

u8& size_of(UnionFind& uf, u32 root)
{
    return uf.components[index_of(uf, root)].size;
}

void place(UnionFind& uf, u32 index, component record)
{
    uf.components[index] = record;
    uf.parents[record.root] = UnionFind::first_component + index;
}

u32 find_root(UnionFind& uf, u32 node)
{
    u32 root = node;
    while (uf.parents[root] < UnionFind::first_component)
        root = uf.parents[root];
    // Second pass: links every node on the path straight to the root, which shortens later
    // searches.
    while (node != root) {
        const u32 parent = uf.parents[node];
        uf.parents[node] = root;
        node = parent;
    }
    return root;
}

bool outgrows_parent(const UnionFind& uf, u32 index, u8 size)
{
    return index > 0 && size > uf.components[(index - 1) / 2].size;
}

void sift_up(UnionFind& uf, u32 index)
{
    // Held in a copy, because the first move overwrites its slot.
    const component moving = uf.components[index];
    for (; outgrows_parent(uf, index, moving.size); index = (index - 1) / 2)
        place(uf, index, uf.components[(index - 1) / 2]);
    place(uf, index, moving);
}

void sift_down(UnionFind& uf, u32 index)
{
    const component moving = uf.components[index];
    for (u32 child = 2 * index + 1; child < uf.count; child = 2 * index + 1) {
        if (child + 1 < uf.count)
            child += uf.components[child + 1].size > uf.components[child].size;
        if (moving.size >= uf.components[child].size)
            break;
        place(uf, index, uf.components[child]);
        index = child;
    }
    place(uf, index, moving);
}

/// Drops the root's component and moves the last one into the gap. Returns the gap's index.
u32 drop_component(UnionFind& uf, u32 root)
{
    const u32 index = index_of(uf, root);
    // If the root's component is itself the last, this writes it back in place, and only the next
    // line detaches the root. The order of the two lines matters.
    place(uf, index, uf.components[--uf.count]);
    uf.parents[root] = none;
    return index;
}

void delete_from_heap(UnionFind& uf, u32 root)
{
    const u32 index = drop_component(uf, root);
    // The last component was the one dropped, so the gap lies outside the heap.
    if (index == uf.count)
        return;
    // The component moved in may come from another branch, so it can be larger than the gap's
    // parent as well as smaller than its children.
    if (outgrows_parent(uf, index, uf.components[index].size))
        sift_up(uf, index);
    else
        sift_down(uf, index);
}

/// Joins two roots, and returns the one that remains, or `no_node` if there was no component to grow.
template <class Drop>
u32 unite(UnionFind& uf, u32 a, u32 b, Drop drop)
{
    // Two lone nodes form a component of size 2, appended at the end. At full capacity they stay
    // separate.
    if (!has_component(uf, a) && !has_component(uf, b)) {
        if (uf.count < uf.capacity) {
            place(uf, uf.count++, {static_cast<u16>(a), 2});
            uf.parents[b] = a;
        }
        return UnionFind::no_node;
    }
    // Makes `a` the root that has a component, and the larger one if both have.
    if (!has_component(uf, a) || (has_component(uf, b) && size_of(uf, a) < size_of(uf, b)))
        std::swap(a, b);
    if (has_component(uf, b)) {
        // Has to precede the drop, after which `b` no longer leads to its size.
        size_of(uf, a) += size_of(uf, b);
        drop(uf, b);
    } else {
        ++size_of(uf, a);
    }
    // Comes after the drop, which sets this entry to `none`.
    uf.parents[b] = a;
    return a;
}

} // namespace

u32 UnionFindSetMemory(UnionFind& uf, void* memory, u32 nodes, u32 capacity)
{
    attach(uf, memory, nodes, capacity, 4);
    return nodes * sizeof(u16) + capacity * sizeof(component);
}

u32 TuRQUnionFindSetMemory(UnionFind& uf, void* memory, u32 nodes, u32 capacity)
{
    return attach(uf, memory, nodes, capacity, 8);
}

void UnionFindInit(UnionFind& uf)
{
    std::fill_n(uf.parents, uf.nodes, none);
    uf.count = 0;
}

void UnionFindJoinPreUse(UnionFind& uf, u32 a, u32 b)
{
    const u32 root_a = find_root(uf, a);
    const u32 root_b = find_root(uf, b);
    if (root_a != root_b)
        unite(uf, root_a, root_b, drop_component);
}

void UnionFindMakeHeap(UnionFind& uf)
{
    // Starts at the last component that has a child and works back, so both subtrees are already
    // heaps: with 5 components, index 1, then 0.
    for (u32 index = uf.count / 2; index-- > 0;)
        sift_down(uf, index);
}

void UnionFindJoin(UnionFind& uf, u32 a, u32 b)
{
    const u32 root_a = find_root(uf, a);
    const u32 root_b = find_root(uf, b);
    // Tells a member whose root has lost its component from a lone node, which is its own root and
    // may still join.
    const auto is_left_over = [&](u32 node, u32 root) { return node != root && !has_component(uf, root); };
    if (root_a == root_b || is_left_over(a, root_a) || is_left_over(b, root_b))
        return;
    // The index is looked up afresh, since dropping the other component may have moved this one.
    if (const u32 grown = unite(uf, root_a, root_b, delete_from_heap); grown != UnionFind::no_node)
        sift_up(uf, index_of(uf, grown));
}

void UnionFindRemoveNode(UnionFind& uf, u32 node)
{
    // Only a root reaches the heap here. Another node is just unlinked, and the component it
    // leaves keeps its size.
    if (has_component(uf, node) && !UnionFindEmpty(uf))
        delete_from_heap(uf, node);
    uf.parents[node] = none;
}

} // namespace tu
