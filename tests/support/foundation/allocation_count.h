#pragma once

#include <cstddef>

// Counts the allocations of the whole program, as a measure of work and memory that no machine's speed changes. A
// test program that calls these replaces the global operator new for all of its threads; one that does not, keeps
// the standard one.

namespace ozu::test {

/// The allocations since the program started.
std::size_t allocations();

/// The largest single allocation since the last `forget_largest_allocation`: what a reader held at once of its input.
std::size_t largest_allocation();
void forget_largest_allocation();

} // namespace ozu::test
