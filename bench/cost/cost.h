// What a reader of outside input costs, by the shape of what it was sent.
//
// Each reader is fed an ordinary input and, beside it, each hostile shape known for it, at a quarter, a half and
// all of its bound. The time and the peak memory of every hostile input are reported as a ratio to the ordinary
// input of the same size (at most 5 x), and the cost of each shape at twice the size as a ratio to its cost at the
// size before (at most 2.5 x). Every input is read in a child process of its own, so that one that runs away is
// stopped at a time limit and counted as failed, and so that its peak memory is its own; each is read a few rounds
// over, every shape and size in turn, so that the machine's load weighs on all alike. Its time is the median of the
// same number of runs at every size, its memory the least peak of its rounds.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace ozu::bench::cost {

/// Makes an input of `bytes` bytes, give or take a line.
using maker = std::function<std::string(std::size_t bytes)>;

/// One hostile shape: a name without blanks or dots (it ends up in a figure's name), and how to make it.
struct shape
{
    std::string name;
    maker make;
};

/// A reader of outside input, as the system reads it.
struct reader
{
    /// The largest input, in bytes, that the system lets this reader be sent.
    std::size_t bound = 0;
    /// An ordinary input: what a sender that means well would send at that size.
    maker plain;
    std::vector<shape> hostile;
    /// Reads one input the way the system does, with everything it feeds (a parse, then the update it drives).
    /// Runs in a child process; may be called a few times with the same input.
    std::function<void(const std::string& input)> read;
};

/// Registers the benchmark "cost/<name>", which measures the reader that `make` returns (called in the benchmark,
/// not at registration). For use through OZU_COST_READER at namespace scope.
int add(const char* name, reader (*make)());

} // namespace ozu::bench::cost

/// Adds a reader to the cost benchmark: `OZU_COST_READER(mpd, mpd_reader);` with `reader mpd_reader()`.
#define OZU_COST_READER(name, make)                                                                                    \
    [[maybe_unused]] static const int ozu_cost_reader_##name = ::ozu::bench::cost::add(#name, make)
