#pragma once

#include "foundation/common/csw/time_value.h"

#include <cstdint>
#include <optional>
#include <ostream>

// What a sender controls, counted so that a flood of it costs a bounded number of log lines and of parses a second.
// Each is a plain value on the monotonic clock: its owner guards it.

namespace fdc::flute {

/// Counts what is dropped for one reason, so that a flood costs a log line a second and not one a packet.
class drop_tally
{
public:
    /// Counts `dropped` more. When a line is due, at the first drop and then at most once a second on the monotonic
    /// clock, returns how many were dropped since the last line, these included; otherwise 0.
    std::uint64_t count(std::uint64_t dropped = 1);

    /// Nothing is waiting to be told, and a line would be due at once.
    bool idle() const;

private:
    std::uint64_t _untold = 0;
    std::optional<csw::base::time_spec> _last_line;
};

/// Lets at most so many through in each second of the monotonic clock.
class per_second_budget
{
public:
    explicit per_second_budget(std::uint32_t per_second) : _per_second(per_second) {}

    /// Whether one more may pass now; if so, it is counted.
    bool take();

    /// Whether one more would pass now, counting nothing.
    bool available();

private:
    void roll();

    const std::uint32_t _per_second;
    std::uint32_t _taken = 0;
    std::optional<csw::base::time_spec> _window_start;
};

/// Lets at most `per_second` units through on average, in pieces of any size, with at most `in_hand` saved for a burst:
/// a piece passes while anything is left, and what it takes beyond that is owed and paid back before the next passes.
/// So a piece larger than what is in hand still passes, at its own rate, and none waits for a gap that smaller ones
/// never leave; and pieces of one unit that come on average within the rate all pass. Charged by the time each piece
/// came, they pass however late they are taken; charged by the time they are taken, while that lateness is within what
/// is in hand.
class rate_budget
{
public:
    /// At most 2^32 - 1 units a second; `in_hand` of 0 holds a second's worth.
    explicit rate_budget(std::uint32_t per_second, std::uint32_t in_hand = 0)
        : _rate(per_second), _in_hand(in_hand != 0 ? in_hand : per_second), _left(static_cast<std::int64_t>(_in_hand))
    {}

    /// Whether a piece of `units` may pass now; if so, they are counted.
    bool take(std::uint64_t units = 1);
    /// The same for a piece that came at `came`, on the monotonic clock. A time before one already charged gains
    /// nothing: pieces of several sources, taken out of their order, pass no faster for it.
    bool take(std::uint64_t units, csw::base::time_spec came);

    /// Whether a piece would pass now, counting nothing.
    bool available();
    /// Whether a piece that came at `came` would pass, counting nothing.
    bool available(csw::base::time_spec came);

private:
    void refill(csw::base::time_spec now);

    const std::uint64_t _rate;
    const std::uint64_t _in_hand;
    std::int64_t _left; ///< below 0 while a large piece is being paid back
    std::optional<csw::base::time_spec> _refilled;
};

/// How many lines of its kind were left out before this one, for the end of the line: nothing when none was.
struct left_out
{
    std::uint64_t lines = 0;

    friend std::ostream& operator<<(std::ostream& out, const left_out& note)
    {
        if (note.lines != 0)
            out << " (and " << note.lines << " more such lines left out)";
        return out;
    }
};

/// Lets through at most `lines_per_second` lines of one kind a second, and counts those that it holds back; the next
/// line that passes says how many. For the lines that a sender can cause once a packet: each kind of malformed packet
/// of a session has a budget of its own, so that one kind does not hide another.
class line_budget
{
public:
    static constexpr std::uint32_t default_lines_per_second = 8;

    explicit line_budget(std::uint32_t lines_per_second = default_lines_per_second) : _budget(lines_per_second) {}

    /// Empty when this line is to be left out, which is counted; else the lines left out since the last one passed.
    std::optional<left_out> take();

private:
    per_second_budget _budget;
    std::uint64_t _left_out = 0;
};

} // namespace fdc::flute

/// Writes the line, with a count of those left out before it, if its budget lets it through.
///
///     OZU_SOME_LOG(session.lines.foreign_tsi, _logger, error, "tsi ", tsi, " does not match");
#define OZU_SOME_LOG(budget, logger, line_level, ...)                                                                  \
    do {                                                                                                               \
        if (const auto ozu_left_out = (budget).take())                                                                 \
            OZU_LOG(logger, ::csw::logging::level::line_level, __VA_ARGS__, *ozu_left_out);                            \
    } while (false)
