#include "tests/support/allocation/allocation_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> counted{0};
std::atomic<std::size_t> largest{0};

} // namespace

// Every form but the aligned ones, which keep the standard pair, so that each block goes back the way it came.
void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept
{
    counted.fetch_add(1, std::memory_order_relaxed);
    for (std::size_t seen = largest; size > seen && !largest.compare_exchange_weak(seen, size);) {
    }
    return std::malloc(size == 0 ? 1 : size);
}

void* operator new(std::size_t size)
{
    if (void* memory = operator new(size, std::nothrow))
        return memory;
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

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t /*size*/) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, const std::nothrow_t& /*tag*/) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, std::size_t /*size*/) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, const std::nothrow_t& /*tag*/) noexcept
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
