#include "tests/support/allocation/allocation_count.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> counted{0};
std::atomic<std::size_t> largest{0};
std::atomic<std::size_t> in_use{0};
std::atomic<std::size_t> peak{0};
std::atomic<long long> live_blocks{0};
/// How many more allocations this thread is granted before one fails; none while it is not limited.
thread_local std::size_t granted = 0;
thread_local bool limited = false;

/// Each block begins with its size, ahead of what the caller gets, so that it is counted off as it goes.
constexpr std::size_t header = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
static_assert(header >= sizeof(std::size_t));

void raise_to(std::atomic<std::size_t>& most, std::size_t value)
{
    for (std::size_t seen = most; value > seen && !most.compare_exchange_weak(seen, value);) {
    }
}

void give_back(void* memory) noexcept
{
    if (!memory)
        return;
    void* block = static_cast<char*>(memory) - header;
    in_use.fetch_sub(*static_cast<std::size_t*>(block), std::memory_order_relaxed);
    live_blocks.fetch_sub(1, std::memory_order_relaxed);
    std::free(block);
}

} // namespace

#if defined(__GNUC__) && !defined(__clang__)
// Optimised, g++ sees the replaced operators' malloc and free meet the pointers of new-expressions, which they serve.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// Every form but the aligned ones, which keep the standard pair, so that each block goes back the way it came.
void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept
{
    if (limited && granted-- == 0) {
        limited = false;
        return nullptr;
    }
    counted.fetch_add(1, std::memory_order_relaxed);
    raise_to(largest, size);
    void* block = size <= SIZE_MAX - header ? std::malloc(header + size) : nullptr;
    if (!block)
        return nullptr;
    *static_cast<std::size_t*>(block) = size;
    raise_to(peak, in_use.fetch_add(size, std::memory_order_relaxed) + size);
    live_blocks.fetch_add(1, std::memory_order_relaxed);
    return static_cast<char*>(block) + header;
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
    give_back(memory);
}

void operator delete(void* memory, std::size_t /*size*/) noexcept
{
    give_back(memory);
}

void operator delete(void* memory, const std::nothrow_t& /*tag*/) noexcept
{
    give_back(memory);
}

void operator delete[](void* memory) noexcept
{
    give_back(memory);
}

void operator delete[](void* memory, std::size_t /*size*/) noexcept
{
    give_back(memory);
}

void operator delete[](void* memory, const std::nothrow_t& /*tag*/) noexcept
{
    give_back(memory);
}

namespace ozu::test {

void fail_allocation_after(std::size_t allocations)
{
    granted = allocations;
    limited = true;
}

void grant_allocations()
{
    limited = false;
}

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

std::size_t bytes_in_use()
{
    return in_use;
}

std::size_t peak_bytes()
{
    return peak;
}

void forget_peak_bytes()
{
    peak = in_use.load();
}

void start_measuring_blocks()
{
    forget_largest_allocation();
}

std::size_t stop_measuring_blocks()
{
    return largest_allocation();
}

long long blocks_in_use()
{
    return live_blocks.load(std::memory_order_relaxed);
}

} // namespace ozu::test
