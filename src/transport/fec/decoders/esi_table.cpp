#include "transport/fec/decoders/esi_table.h"

#include <algorithm>

namespace fdc::fec {

bool esi_table::reserve(const csw::base::shared_ptr<common::memory_allocator_interface>& pool, std::uint16_t capacity)
{
    release();
    const std::size_t size = capacity * (sizeof *_esiList + sizeof *_hashHeads + sizeof *_hashNext);
    std::size_t space = size + alignof(std::uint32_t) - 1;
    _memory = common::allocate_block(pool, space);
    if (!_memory)
        return false;

    void* start = _memory.get();
    _esiList = static_cast<std::uint32_t*>(std::align(alignof(std::uint32_t), size, start, space));
    _hashHeads = reinterpret_cast<std::uint16_t*>(_esiList + capacity);
    _hashNext = _hashHeads + capacity;
    _capacity = capacity;
    std::fill_n(_hashHeads, capacity, capacity);
    return true;
}

bool esi_table::insert(std::uint32_t esi)
{
    std::uint16_t& head = _hashHeads[esi % _capacity];
    for (std::uint16_t slot = head; slot < _capacity; slot = _hashNext[slot]) {
        if (_esiList[slot] == esi)
            return false;
    }
    _esiList[_size] = esi;
    _hashNext[_size] = head;
    head = _size++;
    return true;
}

} // namespace fdc::fec
