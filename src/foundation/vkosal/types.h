/*
 * Gives the layer its time values. Sums, differences and conversions all normalise through `from`,
 * which keeps the nanoseconds from going negative even in a negative span, so that comparison can
 * go by seconds first.
 */
#pragma once

#include <chrono>
#include <cstdint>

/// A point in time or a span.
struct vkosal_timespec
{
    int64_t seconds = 0;
    int64_t nanoseconds = 0; ///< from 0 to 999,999,999

    static constexpr vkosal_timespec from(std::chrono::nanoseconds span)
    {
        // Floor, unlike truncation, leaves a remainder that is never negative: -1 ns becomes -1 s
        // and 999,999,999 ns.
        const auto whole = std::chrono::floor<std::chrono::seconds>(span);
        return {whole.count(), (span - whole).count()};
    }

    /// The microseconds within the second; drops the fraction of a microsecond.
    constexpr int64_t microseconds() const { return nanoseconds / 1000; }

    /// Drops the fraction of a millisecond.
    constexpr std::chrono::milliseconds to_milliseconds() const
    {
        // A negative span is thereby rounded down: -1 ns, held as {-1, 999,999,999}, gives -1000 +
        // 999 = -1 ms.
        return std::chrono::milliseconds(seconds * 1000 + nanoseconds / 1'000'000);
    }

    friend constexpr bool operator==(vkosal_timespec a, vkosal_timespec b)
    {
        return a.seconds == b.seconds && a.nanoseconds == b.nanoseconds;
    }
    friend constexpr bool operator<(vkosal_timespec a, vkosal_timespec b)
    {
        return a.seconds != b.seconds ? a.seconds < b.seconds : a.nanoseconds < b.nanoseconds;
    }
    friend constexpr bool operator!=(vkosal_timespec a, vkosal_timespec b) { return !(a == b); }
    friend constexpr bool operator>(vkosal_timespec a, vkosal_timespec b) { return b < a; }
    friend constexpr bool operator<=(vkosal_timespec a, vkosal_timespec b) { return !(b < a); }
    friend constexpr bool operator>=(vkosal_timespec a, vkosal_timespec b) { return !(a < b); }

    friend constexpr vkosal_timespec operator+(vkosal_timespec a, vkosal_timespec b)
    {
        const auto carried = from(std::chrono::nanoseconds(a.nanoseconds + b.nanoseconds));
        return {a.seconds + b.seconds + carried.seconds, carried.nanoseconds};
    }
    friend constexpr vkosal_timespec operator-(vkosal_timespec a, vkosal_timespec b)
    {
        // The negated nanoseconds lie outside the range until the sum carries them: 2.1 s - 1.9 s
        // has -800,000,000 ns, carried as {-1, 200,000,000}, so 2 - 1 - 1 = 0 s and 200,000,000 ns
        // remain.
        return a + vkosal_timespec{-b.seconds, -b.nanoseconds};
    }
};

struct vkosal_timeval
{
    int64_t seconds = 0;
    int64_t microseconds = 0;
};
