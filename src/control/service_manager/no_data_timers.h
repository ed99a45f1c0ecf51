#pragma once

#include "foundation/common/csw/loop_timer.h"

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <tuple>

namespace ozu {

/// An expiry may already be waiting for the service manager's mutex when its timer is stopped, so it brings its id
/// along.
struct numbered_timer
{
    csw::base::loop_timer timer;
    std::uint64_t id = 0; ///< 0 while stopped
};

/// The running no-data timer of each started service, by service and by the time it is due, at a logarithm of those
/// held. They all share one loop timer, which its owner keeps armed for the earliest: arming, stopping and expiring one
/// costs no timer of the operating system's. Its owner does the locking.
class no_data_timers
{
public:
    /// On the monotonic clock.
    using due_time = std::chrono::milliseconds;

    struct due_timer
    {
        std::uint32_t serviceId;
        std::uint64_t id;
    };

    /// In place of the one that the service has running, which stops. `id` numbers it in the log.
    void arm(std::uint32_t serviceId, std::uint64_t id, due_time due);
    /// False when the service had none running.
    bool stop(std::uint32_t serviceId);
    /// The earliest timer due at `now`, which is then forgotten; those due together come in the order they were
    /// armed. None when none is due.
    std::optional<due_timer> takeDue(due_time now);
    /// When the earliest one is due; none while none runs.
    std::optional<due_time> next() const;
    void clear();
    std::size_t size() const { return _byService.size(); }

private:
    std::map<std::uint32_t, std::pair<due_time, std::uint64_t>> _byService;
    std::set<std::tuple<due_time, std::uint64_t, std::uint32_t>> _byDue; ///< the timers of `_byService`
};

} // namespace ozu
