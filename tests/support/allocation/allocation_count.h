#pragma once

#include <cstddef>

// Counts the allocations of the whole program, as a measure of work and memory that no machine's speed changes. A
// test program that links the object library `allocation_count` has the global operator new replaced for all of its
// threads; the others keep the standard one.

namespace ozu::test {

/// The allocations since the program started.
std::size_t allocations();

/// The largest single allocation since the last `forget_largest_allocation`: what a reader held at once of its input.
std::size_t largest_allocation();
void forget_largest_allocation();

/// The bytes that the program holds through `new` now, as it asked for them.
std::size_t bytes_in_use();
/// The most bytes held at once since the last `forget_peak_bytes`: what a piece of work held at its height.
std::size_t peak_bytes();
void forget_peak_bytes();

/// Measures from now the largest block that the program asks of the heap, on any thread.
void start_measuring_blocks();
/// Returns the largest block asked for since `start_measuring_blocks`.
std::size_t stop_measuring_blocks();
/// The blocks that the program has taken from the heap through `new` and not yet given back, on every thread, since
/// it began.
long long blocks_in_use();

/// Makes the allocation that follows the next `allocations` on this thread fail, as where memory runs out: `new`
/// throws `std::bad_alloc`. Allocations that follow are served again; `grant_allocations` lifts a limit not reached.
void fail_allocation_after(std::size_t allocations);
void grant_allocations();

} // namespace ozu::test
