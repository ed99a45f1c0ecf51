#pragma once

// RaptorQ's names for the support structures, which the two codes share.

#include "transport/raptor/support/bit_matrix.h"
#include "transport/raptor/support/min_pq.h"
#include "transport/raptor/support/union_find.h"

namespace tu {

using TuRQMinPQ = MinPQ;
inline constexpr auto& TuRQMinPQSetMemory = MinPQSetMemory;
inline constexpr auto& TuRQMinPQGetMemory = MinPQGetMemory;
inline constexpr auto& TuRQMinPQEmpty = MinPQEmpty;
inline constexpr auto& TuRQMinPQInsert = MinPQInsert;
inline constexpr auto& TuRQMinPQTop = MinPQTop;

using TuRQUnionFind = UnionFind;
inline constexpr auto& TuRQUnionFindGetMemory = UnionFindGetMemory;
inline constexpr auto& TuRQUnionFindInit = UnionFindInit;
inline constexpr auto& TuRQUnionFindEmpty = UnionFindEmpty;
inline constexpr auto& TuRQUnionFindDischarge = UnionFindDischarge;
inline constexpr auto& TuRQUnionFindJoinPreUse = UnionFindJoinPreUse;
inline constexpr auto& TuRQUnionFindJoin = UnionFindJoin;
inline constexpr auto& TuRQUnionFindMakeHeap = UnionFindMakeHeap;
inline constexpr auto& TuRQUnionFindRemoveNode = UnionFindRemoveNode;

using TuRQBitMatrix = BitMatrix;
inline constexpr auto& TuRQBitMatrixSetMemory = BitMatrixSetMemory;
inline constexpr auto& TuRQBitMatrixGetMemory = BitMatrixGetMemory;
inline constexpr auto& TuRQBitMatrixSetSize = BitMatrixSetSize;
inline constexpr auto& TuRQBitMatrixInit = BitMatrixInit;
inline constexpr auto& TuRQBitMatrixEliminateRow = BitMatrixEliminateRow;
inline constexpr auto& TuRQBitMatrixXORRows = BitMatrixXORRows;
inline constexpr auto& TuRQBitMatrixMakeIdentity = BitMatrixMakeIdentity;
inline constexpr auto& TuRQBitMatrixSetZeroRow = BitMatrixSetZeroRow;

} // namespace tu
