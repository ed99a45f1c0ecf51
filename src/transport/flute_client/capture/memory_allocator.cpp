/*
 * Hands out zeroed memory from one pool reserved at construction, and from the system when no free
 * block is large enough. Free blocks are kept twice, by start address for merging neighbours and
 * by length for finding the best fit, and each change must reach both. Blocks handed out are
 * remembered with their lengths, so that a pointer alone is enough to give one back.
 */
#include "transport/flute_client/capture/memory_allocator.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

namespace fdc::common {

// If the pool cannot be reserved, the allocator stays inactive and allocate returns null without
// trying the system.
memory_allocator::memory_allocator() : _pool(new (std::nothrow) std::uint8_t[_pool_size])
{
    if (!_pool) {
        OZU_ERROR(_logger, "Unable to allocate memory of size ", _pool_size);
        return;
    }
    OZU_INFO(_logger, "Pre-allocated memory of size ", _pool_size);
    _free.emplace(_pool.get(), _pool_size);
    _free_by_length.emplace(_pool_size, _pool.get());
    _active = true;
}

memory_allocator::~memory_allocator()
{
    OZU_INFO(_logger, "memory allocator destructor called");
}

void* memory_allocator::allocate(std::size_t size)
{
    if (!_active) {
        OZU_ERROR(_logger, "allocate failed ", size, " not active");
        return nullptr;
    }
    if (size == 0) {
        OZU_ERROR(_logger, "allocate failed: size is 0");
        return nullptr;
    }
    const auto block = best_fit(size);
    if (block == _free.end())
        return allocate_from_system(size);

    OZU_INFO(_logger, "memory allocated of size ", size);
    std::uint8_t* const start = block->first;
    const auto length = static_cast<std::uint32_t>(size);
    take_free_block(block, length);
    _allocated.emplace(start, length);
    return std::memset(start, 0, size);
}

void memory_allocator::deallocate(void* pointer)
{
    if (!pointer) {
        OZU_INFO(_logger, "deallocating a NULL pointer: ignoring");
        return;
    }
    OZU_INFO(_logger, "deallocating pointer: ", pointer);
    // The address alone tells where the memory came from, so system blocks need no record.
    if (!is_in_pool(pointer)) {
        OZU_INFO(_logger, "freeing memory from system space ");
        std::free(pointer);
        return;
    }
    const auto block = _allocated.extract(static_cast<std::uint8_t*>(pointer));
    if (block) {
        insert_free_block(block.key(), block.mapped());
    } else {
        OZU_ERROR(_logger, "Unable to deallocate memory for ", pointer);
        // A pool address that is not the start of a block handed out, as in a second release,
        // turns the allocator off: later allocations return null.
        _active = false;
    }
    OZU_INFO(_logger, "deallocated pointer of size ", block ? block.mapped() : 0);
}

/// Among equal lengths the lowest address wins.
memory_allocator::length_by_start::iterator memory_allocator::best_fit(std::size_t size)
{
    // Checked before the cast below, which would cut a larger size down to 32 bits.
    if (size > _pool_size)
        return _free.end();
    // Every start lies in the pool, so none comes before its first byte.
    const auto best = _free_by_length.lower_bound({static_cast<std::uint32_t>(size), _pool.get()});
    // With free lengths 64, 256 and 512, a request for 100 takes the 256.
    return best == _free_by_length.end() ? _free.end() : _free.find(best->second);
}

void* memory_allocator::allocate_from_system(std::size_t size) const
{
    OZU_INFO(_logger, "Unable to find a fit for memory size ", size);
    // Zeroed like the pool's blocks, and released with std::free in deallocate.
    void* const memory = std::calloc(1, size);
    if (!memory)
        OZU_ERROR(_logger, "Unable to allocate system memory of size ", size);
    return memory;
}

bool memory_allocator::is_in_pool(const void* pointer) const
{
    // std::less orders unrelated pointers too, which the built-in comparison does not promise. The
    // pool's end is outside.
    const std::less<const void*> before;
    return _pool && !before(pointer, _pool.get()) && before(pointer, _pool.get() + _pool_size);
}

void memory_allocator::take_free_block(length_by_start::iterator block, std::uint32_t size)
{
    // Erased while `block` still holds the old pair. Taking 200 from 500 bytes at offset 1000
    // leaves 300 at 1200; an exact fit leaves nothing to put back.
    _free_by_length.erase({block->second, block->first});
    auto rest = _free.extract(block);
    rest.key() += size;
    rest.mapped() -= size;
    if (rest.mapped() > 0) {
        _free_by_length.emplace(rest.mapped(), rest.key());
        _free.insert(std::move(rest));
    }
}

void memory_allocator::insert_free_block(std::uint8_t* start, std::uint32_t length)
{
    // Touching free blocks are always joined, so one look at each side is enough. Releasing 50
    // bytes at offset 100 between free blocks 0-99 and 150-199 gives one block of 200 at 0.
    auto block = _free.emplace(start, length).first;
    if (const auto next = std::next(block); next != _free.end() && next->first == start + length) {
        _free_by_length.erase({next->second, next->first});
        block->second += next->second;
        OZU_INFO(_logger, "next item can be removed: new size ", block->second);
        _free.erase(next);
    }
    if (block != _free.begin()) {
        OZU_INFO(_logger, "found previous ");
        if (const auto previous = std::prev(block); previous->first + previous->second == start) {
            OZU_INFO(_logger, "current can be removed!");
            _free_by_length.erase({previous->second, previous->first});
            previous->second += block->second;
            _free.erase(block);
            block = previous;
        }
    }
    // The new block enters the length index only here, with its final size, so the merges above
    // erase only the neighbours' entries.
    _free_by_length.emplace(block->second, block->first);
}

} // namespace fdc::common
