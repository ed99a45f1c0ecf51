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

    /// `work` is what `inbox::post` takes; it may start the timer again. A negative delay counts as none.
    /// False when there is no timer manager or no loop; the timer is then stopped.
    template <class Owner, class... Work>
    bool start(const inbox<Owner>& target, std::chrono::milliseconds delay, Work&&... work)
    {
        return arm(target.loop(), delay, target.prepare(std::forward<Work>(work)...));
    }

    /// True when this kept the work from running.
    bool stop();

    /// True from `start` until the work begins or the timer is stopped.
    bool is_running() const;

private:
    class countdown;

    bool arm(const shared_ptr<io_service>& loop, std::chrono::milliseconds delay, shared_ptr<runnable> work);

    shared_ptr<countdown> _countdown; ///< read and replaced atomically
};

} // namespace csw::base
