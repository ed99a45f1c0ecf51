#pragma once

#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/net/ipaddress.h"
#include "transport/flute_client/interface/fdc_drop_tally.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

namespace fdc::flute {

/// Bounds the datagrams that wait on a loop, shared out evenly among the flows that have some waiting. A batch that
/// would take a flow past its share is refused, as a full socket buffer would drop it, but a flow with nothing waiting
/// always gets its batch in. Without a bound a loop that falls behind a fast sender queues packets without end, and all
/// its other work waits behind them; without the shares a sender that floods one flow would take the room of all the
/// others. Where the loop tells how long its batches take, the datagrams that wait are also held to what it handles in
/// `max_backlog_time`: on a slow processor a full intake would keep all its other work waiting for seconds. Any thread.
class intake_shares
{
public:
    static constexpr std::chrono::milliseconds max_backlog_time{100};
    /// However slow the loop, so many may wait: a few reads of a socket.
    static constexpr std::size_t min_waiting = 512;

    /// Drops are told on `logger`, at WARN once a second for each flow.
    intake_shares(std::size_t max_waiting, csw::logging::logger_iface* logger) : _max(max_waiting), _logger(logger) {}

    /// Whether the batch of `count` datagrams may wait; if so, it counts until it is released.
    bool admit(const ipaddressport& flow, std::size_t count);

    /// The batch no longer waits.
    void release(const ipaddressport& flow, std::size_t count);

    /// The loop took `took` to handle `count` datagrams. A moving average of the time a datagram takes sets how many
    /// may wait.
    void handled(std::size_t count, std::chrono::nanoseconds took);

    /// How many datagrams may wait now, in all.
    std::size_t limit() const;

private:
    std::size_t limit_locked() const;

    /// What one flow has waiting, and how much it has had to drop.
    struct flow_account
    {
        std::size_t waiting = 0;
        drop_tally dropped;
    };

    const std::size_t _max;
    csw::logging::logger_iface* const _logger;
    mutable std::mutex _mutex;                    ///< guards what follows
    std::map<ipaddressport, flow_account> _flows; ///< those with datagrams waiting or drops to tell of
    std::int64_t _nanoseconds_per_datagram = 0;   ///< 0 until a batch is handled
};

} // namespace fdc::flute
