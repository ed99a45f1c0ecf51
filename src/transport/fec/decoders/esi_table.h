#pragma once

#include "transport/flute_client/interface/memory_allocator_interface.h"

#include <cstdint>

namespace fdc::fec {

/// A set of ESIs that keeps the order of their insertion: a hash table with chains, in one allocation from the pool.
class esi_table
{
public:
    /// Makes it empty, with room for `capacity` ESIs, which is not 0. False when the pool refuses.
    bool reserve(const csw::base::shared_ptr<common::memory_allocator_interface>& pool, std::uint16_t capacity);

    /// Makes it empty, without room.
    void release() { *this = {}; }

    /// False for an ESI that is there already. There must be room.
    bool insert(std::uint32_t esi);

    const std::uint32_t* begin() const { return _esiList; }
    const std::uint32_t* end() const { return _esiList + _size; }

private:
    common::pool_block _memory;
    std::uint32_t* _esiList = nullptr;   ///< by slot
    std::uint16_t* _hashHeads = nullptr; ///< the newest slot of each bucket
    std::uint16_t* _hashNext = nullptr;  ///< by slot, the next older slot of the same bucket
    std::uint16_t _capacity = 0;         ///< of slots and of buckets; as a slot number it ends a chain
    std::uint16_t _size = 0;
};

} // namespace fdc::fec
