/*
 * Replaces the program's global `operator new` and `operator delete` with versions built on
 * `malloc` and `free` that keep two measures. The other forms of `new` end in the nothrow one,
 * which notes the requested size while measuring is on and counts the block it hands out. Each
 * `delete` form ends in `give_back`, which takes the block off the count. The state is atomic
 * because allocations come from many threads at once.
 */
#include "tests/support/allocation/largest_block.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> measuring{false};
std::atomic<std::size_t> largest_block{0};
std::atomic<long long> live_blocks{0};

void* taken(void* block) noexcept
{
    // A failed `malloc` adds nothing, so the count covers only blocks that a later `delete` can
    // give back.
    if (block)
        live_blocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void give_back(void* block) noexcept
{
    // Deleting null is legal and was never counted by `taken`, so it must leave the count alone.
    if (!block)
        return;
    live_blocks.fetch_sub(1, std::memory_order_relaxed);
    std::free(block);
}

} // namespace

namespace ozu::test {

void start_measuring_blocks()
{
    // The old maximum goes before the flag is raised; the other way round, a block noted in
    // between would be wiped.
    largest_block = 0;
    measuring = true;
}

std::size_t stop_measuring_blocks()
{
    measuring = false;
    return largest_block;
}

long long blocks_in_use()
{
    return live_blocks.load(std::memory_order_relaxed);
}

} // namespace ozu::test

#if defined(__GNUC__) && !defined(__clang__)
// Optimised, g++ sees the replaced operators' malloc and free meet the pointers of new-expressions, which they serve.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept
{
    if (measuring) {
        std::size_t seen = largest_block;
        // A failed exchange reloads `seen`, so the loop ends once another thread has stored
        // something as large. With 100 stored, a request for 40 skips the loop and one for 300
        // replaces it.
        while (size > seen && !largest_block.compare_exchange_weak(seen, size)) {
        }
    }
    // `malloc(0)` may return null, which the throwing form would take for exhausted memory, so an
    // empty request asks for one byte.
    return taken(std::malloc(size != 0 ? size : 1));
}

void* operator new(std::size_t size)
{
    if (void* block = operator new(size, std::nothrow))
        return block;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}

void operator delete(void* block) noexcept
{
    give_back(block);
}

void operator delete(void* block, std::size_t /*size*/) noexcept
{
    give_back(block);
}

void operator delete(void* block, const std::nothrow_t& /*tag*/) noexcept
{
    give_back(block);
}

void operator delete[](void* block) noexcept
{
    give_back(block);
}

void operator delete[](void* block, std::size_t /*size*/) noexcept
{
    give_back(block);
}

void operator delete[](void* block, const std::nothrow_t& /*tag*/) noexcept
{
    give_back(block);
}
