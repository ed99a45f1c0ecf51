#pragma once

#include <cstddef>

namespace ozu::test {

/// From now on, measures every block that this program asks of the heap, on any thread.
void start_measuring_blocks();

/// Stops measuring and returns the largest block asked for since the start.
std::size_t stop_measuring_blocks();

/// The blocks that the program has taken from the heap through `new` and not yet given back, on every thread, since
/// it began.
long long blocks_in_use();

} // namespace ozu::test
