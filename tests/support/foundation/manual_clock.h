#pragma once

#include "foundation/common/csw/time_value.h"
#include "tests/support/foundation/manual_loop.h"

namespace ozu::test {

/// While it lives, the OS layer's wall and monotonic clocks stand still until the test moves them, and timers expire
/// on the test's thread, without a timer thread. It makes the timer manager, so build it before anything that owns a
/// `csw::base::timer`. One at a time.
///
///     manual_clock clock;
///     auto loop = manual_loop::create();
///     gateway subject(loop);
///     subject.start();
///     clock.advance(5s);
class manual_clock
{
public:
    /// 2023-11-14T22:13:20Z
    static constexpr int64_t default_start = 1'700'000'000;

    /// `start` is the system time in seconds since the epoch.
    explicit manual_clock(int64_t start = default_start);
    manual_clock(const manual_clock&) = delete;
    manual_clock& operator=(const manual_clock&) = delete;
    ~manual_clock();

    /// Lets time pass. It stops at each expiry on the way and runs all manual loops until they are idle, as it does
    /// at the start and the end: work sees the time it was due at, and timers that it starts expire in turn.
    void advance(std::chrono::nanoseconds span);

    /// Lets time pass at one stroke and runs the timer manager's loop alone. What expired has been posted to its
    /// owner's loop but has not run there.
    void jump(std::chrono::nanoseconds span);

    /// Steps the system time, as a user might. No timer moves.
    void set_system_time(csw::base::time_spec time);

    /// The adjusted time that the code under test reads.
    csw::base::time_spec now() const;

    /// The timer manager's loop.
    const std::shared_ptr<manual_loop>& timer_loop() const { return _timer_loop; }

private:
    const std::shared_ptr<manual_loop> _timer_loop = manual_loop::create();
};

} // namespace ozu::test
