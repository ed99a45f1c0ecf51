/*
 * Replaces the global operator new and delete with versions on malloc and free, and keeps the
 * number of allocations and the largest size in two atomics that any thread may update.
 */
#include "tests/support/foundation/allocation_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> counted{0};
std::atomic<std::size_t> largest{0};

} // namespace

void* operator new(std::size_t size)
{
    counted.fetch_add(1, std::memory_order_relaxed);
    // A failed exchange reloads `seen`, so the loop ends when this size is stored or another
    // thread has stored one at least as large.
    for (std::size_t seen = largest; size > seen && !largest.compare_exchange_weak(seen, size);) {
    }
    // malloc may return null for 0 bytes, which would be taken for exhausted memory.
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

namespace ozu::test {

std::size_t allocations()
{
    return counted;
}

std::size_t largest_allocation()
{
    return largest;
}

void forget_largest_allocation()
{
    largest = 0;
}

} // namespace ozu::test
