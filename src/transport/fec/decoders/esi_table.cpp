/*
 * Keeps a list of distinct ESIs in the order of their arrival and finds them again through hash
 * chains of slot numbers. insert() looks the ESI up, grows a full table, then appends the ESI and
 * links its slot at the head of its bucket. The ESIs, the bucket heads and the links share one
 * block of memory, so growing replaces all three together.
 */
#include "transport/fec/decoders/esi_table.h"

#include <algorithm>
#include <cstring>

namespace fdc::fec {

namespace {

/// The room of a table's first allocation.
constexpr std::uint16_t first_capacity = 16;

} // namespace

void esi_table::set_limit(const csw::base::shared_ptr<common::memory_allocator_interface>& pool, std::uint16_t limit)
{
    release();
    _pool = pool;
    _limit = limit;
}

esi_table::outcome esi_table::insert(std::uint32_t esi)
{
    if (contains(esi))
        return outcome::duplicate;
    if (_size == _capacity && !grow())
        return outcome::no_room;
    _esiList[_size] = esi;
    link(_size++);
    return outcome::inserted;
}

bool esi_table::contains(std::uint32_t esi) const
{
    // Without room there are no buckets, and the modulo below would divide by zero.
    if (_capacity == 0)
        return false;
    // The capacity is no valid slot, so it marks both the end of a chain and an empty bucket. With
    // 16 slots, ESIs 5 and 21 share bucket 5.
    for (std::uint16_t slot = _hashHeads[esi % _capacity]; slot < _capacity; slot = _hashNext[slot]) {
        if (_esiList[slot] == esi)
            return true;
    }
    return false;
}

/// Doubles the room, within the limit, and chains the ESIs again in the order of their slots.
bool esi_table::grow()
{
    if (_capacity >= _limit)
        return false;
    // Reckoned in 32 bits, so that twice 32768 does not wrap to 0 before the limit cuts it. A
    // limit of 40 gives 16, 32, then 40.
    const auto capacity = static_cast<std::uint16_t>(
        std::min<std::uint32_t>(_limit, std::max<std::uint32_t>(first_capacity, 2U * _capacity)));
    const std::size_t size = capacity * (sizeof *_esiList + sizeof *_hashHeads + sizeof *_hashNext);
    std::size_t space = size + alignof(std::uint32_t) - 1;
    common::pool_block memory = common::allocate_block(_pool, space);
    if (!memory)
        return false;

    void* start = memory.get();
    auto* const esiList = static_cast<std::uint32_t*>(std::align(alignof(std::uint32_t), size, start, space));
    if (_size > 0)
        std::memcpy(esiList, _esiList, _size * sizeof *_esiList);
    // The old block may go only now that its ESIs are copied; a refusal above leaves the table as
    // it was.
    _memory = std::move(memory);
    _esiList = esiList;
    _hashHeads = reinterpret_cast<std::uint16_t*>(_esiList + capacity);
    _hashNext = _hashHeads + capacity;
    _capacity = capacity;
    std::fill_n(_hashHeads, capacity, capacity);
    for (std::uint16_t slot = 0; slot < _size; ++slot)
        link(slot);
    return true;
}

void esi_table::link(std::uint16_t slot)
{
    std::uint16_t& head = _hashHeads[_esiList[slot] % _capacity];
    _hashNext[slot] = head;
    head = slot;
}

} // namespace fdc::fec
