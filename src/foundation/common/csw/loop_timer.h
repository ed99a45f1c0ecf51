#pragma once

#include "foundation/common/csw/inbox.h"

#include <chrono>

namespace csw::base {

/// One expiry at a time, delivered through its owner's inbox and so on its owner's loop.
///
///     _retry_timer.start(_inbox, 5s, &link::retry_activation, tmgi);
///
/// Once the timer is stopped, started again or destroyed, the earlier work does not begin, even if it was posted
/// already. Any thread may call, under any lock. The timer can be moved, so it can live in a container.
class loop_timer
{
public:
    loop_timer() = default;
    loop_timer(loop_timer&&) = default;
    loop_timer& operator=(loop_timer&&) = default;

    /// `work` is what `inbox::post` takes; it may start the timer again. A negative delay counts as none, and any
    /// delay, in any unit, is taken to the millisecond without overflow: one too long to count waits as long as the
    /// timers can. False when there is no timer manager or no loop; the timer is then stopped.
    template <class Owner, class Rep, class Period, class... Work>
    bool start(const inbox<Owner>& target, std::chrono::duration<Rep, Period> delay, Work&&... work)
    {
        return arm(target.loop(), in_milliseconds(delay), target.prepare(std::forward<Work>(work)...));
    }

    /// True when this kept the work from running.
    bool stop();

    /// True from `start` until the work begins or the timer is stopped.
    bool is_running() const;

    /// The delay in whole milliseconds, saturated at both ends of their range.
    template <class Rep, class Period>
    static constexpr std::chrono::milliseconds in_milliseconds(std::chrono::duration<Rep, Period> delay)
    {
        using std::chrono::milliseconds;
        // In double, where no count can overflow; the largest count of milliseconds rounds up to 2 to the 63rd.
        const double count = std::chrono::duration<double, std::milli>(delay).count();
        if (!(count > 0))
            return milliseconds::zero();
        if (count >= static_cast<double>(milliseconds::max().count()))
            return milliseconds::max();
        return milliseconds(static_cast<milliseconds::rep>(count));
    }

private:
    class countdown;

    bool arm(const shared_ptr<io_service>& loop, std::chrono::milliseconds delay, shared_ptr<runnable> work);

    shared_ptr<countdown> _countdown; ///< read and replaced atomically
};

} // namespace csw::base
