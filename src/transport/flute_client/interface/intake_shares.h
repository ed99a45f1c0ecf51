#pragma once

#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/net/ipaddress.h"
#include "transport/flute_client/interface/fdc_drop_tally.h"

#include <cstddef>
#include <map>
#include <mutex>

namespace fdc::flute {

/// Bounds the datagrams that wait on a loop, shared out evenly among the flows that have some waiting. A batch that
/// would take a flow past its share is refused, as a full socket buffer would drop it, but a flow with nothing waiting
/// always gets its batch in. Without a bound a loop that falls behind a fast sender queues packets without end, and all
/// its other work waits behind them; without the shares a sender that floods one flow would take the room of all the
/// others. Any thread.
class intake_shares
{
public:
    /// Drops are told on `logger`, at WARN once a second for each flow.
    intake_shares(std::size_t max_waiting, csw::logging::logger_iface* logger) : _max(max_waiting), _logger(logger) {}

    /// Whether the batch of `count` datagrams may wait; if so, it counts until it is released.
    bool admit(const ipaddressport& flow, std::size_t count);

    /// The batch no longer waits.
    void release(const ipaddressport& flow, std::size_t count);

private:
    /// What one flow has waiting, and how much it has had to drop.
    struct flow_account
    {
        std::size_t waiting = 0;
        drop_tally dropped;
    };

    const std::size_t _max;
    csw::logging::logger_iface* const _logger;
    std::mutex _mutex;                            ///< guards `_flows`
    std::map<ipaddressport, flow_account> _flows; ///< those with datagrams waiting or drops to tell of
};

} // namespace fdc::flute
