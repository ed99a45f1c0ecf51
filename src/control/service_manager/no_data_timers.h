#pragma once

#include "foundation/common/csw/loop_timer.h"

#include <map>
#include <optional>

namespace ozu {

/// An expiry may already be waiting for the service manager's mutex when its timer is stopped, so it brings its id
/// along.
struct numbered_timer
{
    csw::base::loop_timer timer;
    std::uint64_t id = 0; ///< 0 while stopped
};

/// The running no-data timer of each started service, found by service and by timer id at a logarithm of those held.
/// Its owner does the locking.
class no_data_timers
{
public:
    /// In place of the one that the service has running, which stops.
    void arm(std::uint32_t serviceId, numbered_timer timer);
    /// False when the service had none running.
    bool stop(std::uint32_t serviceId);
    /// The service whose timer that is, which is then forgotten; none for a timer stopped or replaced meanwhile.
    std::optional<std::uint32_t> take(std::uint64_t timerId);
    void clear();
    std::size_t size() const { return _byService.size(); }

private:
    std::map<std::uint32_t, numbered_timer> _byService;
    std::map<std::uint64_t, std::uint32_t> _byTimerId; ///< the services of the timers in `_byService`
};

} // namespace ozu
