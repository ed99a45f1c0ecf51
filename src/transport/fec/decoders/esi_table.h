#pragma once

#include "transport/flute_client/interface/memory_allocator_interface.h"

#include <cstdint>

namespace fdc::fec {

/// A set of ESIs that keeps the order of their insertion: a hash table with chains, in one allocation from the pool.
/// Its room grows with the ESIs put in, doubling up to the limit that the block sets, so that what a sender announces
/// costs nothing before its symbols come.
class esi_table
{
public:
    enum class outcome
    {
        inserted,
        duplicate,
        no_room, ///< the limit is reached, or the pool refused to grow it
    };

    /// Makes it empty, for at most `limit` ESIs. Takes no memory yet.
    void set_limit(const csw::base::shared_ptr<common::memory_allocator_interface>& pool, std::uint16_t limit);

    /// Makes it empty, without room and without a limit.
    void release() { *this = {}; }

    /// Duplicates are found in constant time on average; growing moves every ESI once.
    outcome insert(std::uint32_t esi);

    std::uint16_t size() const { return _size; }
    /// The slots held in memory: the ESIs put in, rounded up to a power of two.
    std::uint16_t capacity() const { return _capacity; }

    const std::uint32_t* begin() const { return _esiList; }
    const std::uint32_t* end() const { return _esiList + _size; }

private:
    bool contains(std::uint32_t esi) const;
    bool grow();
    void link(std::uint16_t slot);

    csw::base::shared_ptr<common::memory_allocator_interface> _pool;
    common::pool_block _memory;
    std::uint32_t* _esiList = nullptr;   ///< by slot
    std::uint16_t* _hashHeads = nullptr; ///< the newest slot of each bucket
    std::uint16_t* _hashNext = nullptr;  ///< by slot, the next older slot of the same bucket
    std::uint16_t _limit = 0;
    std::uint16_t _capacity = 0; ///< of slots and of buckets; as a slot number it ends a chain
    std::uint16_t _size = 0;
};

} // namespace fdc::fec
