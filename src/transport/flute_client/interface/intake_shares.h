#pragma once

#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/net/ipaddress.h"
#include "transport/flute_client/interface/datagram.h"
#include "transport/flute_client/interface/fdc_drop_tally.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

namespace fdc::flute {

/// Bounds the datagrams that wait on a loop, shared out evenly among the flows that have some waiting. Of a batch, what
/// would take its flow past its share is dropped, as a full socket buffer would drop it, but a flow with nothing
/// waiting always gets a datagram in. Without a bound a loop that falls behind a fast sender queues packets without
/// end, and all its other work waits behind them; without the shares a sender that floods one flow would take the room
/// of all the others.
///
/// The bound is also held to what the loop takes off its queue in `max_backlog_time`: on a processor too slow for the
/// loop to keep up with a flood, a full intake of `max_waiting` would otherwise keep everything else on the loop (the
/// FEC work that the packets post, the other sessions' files) waiting for seconds. The pace is measured in windows of
/// that length on the monotonic clock, as the datagrams taken in a window through which some always waited; a window
/// in which the queue ran empty doubles the bound again, up to `max_waiting`.
///
/// A packet of the FDT (TOI 0) is never dropped for the share while the flow has data waiting: it takes the share's
/// room like any other, and past it a reserve of `fdt_reserve` of its own. A busy loop then loses data symbols, which
/// repair fetches again, but not the tables that name the files. Any thread.
class intake_shares
{
public:
    static constexpr std::chrono::milliseconds max_backlog_time{100};
    /// However slow the loop, so many may wait: a few reads of a socket.
    static constexpr std::size_t min_waiting = 512;
    /// So many packets of a flow's FDT may wait past its share: a second of instances at the rate a session parses,
    /// of several packets each.
    static constexpr std::size_t fdt_reserve = 1024;

    /// What of a batch waits: within the flow's share, and of its FDT past the share.
    struct admission
    {
        std::size_t shared = 0;
        std::size_t reserved = 0;
        std::size_t size() const { return shared + reserved; }
    };

    /// Drops are told on `logger`, at WARN once a second for each flow.
    intake_shares(std::size_t max_waiting, csw::logging::logger_iface* logger)
        : _max(max_waiting), _logger(logger), _limit(max_waiting)
    {}

    /// Leaves in `packets`, in their order, those that may wait: the first ones that fit the flow's share, and past it
    /// those of the FDT that fit its reserve. They count until they are released. Reads each packet's LCT header.
    admission admit(const ipaddressport& flow, ozu::datagram_batch& packets);

    /// What `admit` let in no longer waits: the loop has taken it.
    void release(const ipaddressport& flow, const admission& taken);

    /// How many datagrams may wait now, in all.
    std::size_t limit() const;

private:
    void measure_pace(std::size_t taken);

    /// What one flow has waiting, and how much it has had to drop.
    struct flow_account
    {
        std::size_t waiting = 0;  ///< within the share
        std::size_t reserved = 0; ///< of the FDT, past the share
        drop_tally dropped;
    };

    const std::size_t _max;
    csw::logging::logger_iface* const _logger;
    mutable std::mutex _mutex;                    ///< guards what follows
    std::map<ipaddressport, flow_account> _flows; ///< those with datagrams waiting or drops to tell of
    std::size_t _limit;                           ///< between `min_waiting` (or `_max`, if smaller) and `_max`
    std::size_t _waiting = 0;                     ///< in all flows
    std::optional<std::chrono::nanoseconds> _window_start;
    std::size_t _taken_in_window = 0;
    bool _ran_empty = false; ///< in the window so far
};

/// Whether the datagram is an LCT packet of TOI 0, that is of the FDT. A header that cannot be read is not.
bool carries_fdt(const std::string& datagram);

} // namespace fdc::flute
