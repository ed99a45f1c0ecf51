#pragma once

#include "foundation/common/csw/net/ipaddress.h"
#include "foundation/common/csw/time_value.h"
#include "transport/flute_client/interface/datagram.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ozu {

/// When the receive thread took a batch off its socket (the end of the batch's first read), on the monotonic clock.
/// Empty where that is not known, as of a batch made by hand: the loop's time of handling it then stands in.
using arrival_time = std::optional<csw::base::time_spec>;

/// Receives the datagrams of a multicast flow.
class FDMessageVectorCallBack
{
public:
    virtual ~FDMessageVectorCallBack() = default;

    /// Must return quickly, and must neither start nor cancel a monitor. The batch is the callee's, to keep or move on.
    /// `arrived` is when it was taken off its socket.
    virtual void on_packets(datagram_batch packets, const ipaddressport& flow, arrival_time arrived) = 0;
};

/// One batch on its way from one thread to the next.
struct MCastData
{
    datagram_batch _packets;
    ipaddressport _ipPort;
    arrival_time _arrived;
};

/// Names one monitor.
struct MCastFlowHandle
{
    ipaddressport _ipPort;
    std::uint64_t _flowHandle = 0;
};

/// The multicast sockets of FLUTE reception. A flow is a group address and a port; its monitors share one socket.
/// Both operations run on the caller's thread.
class FDMCastSourceManagerInterface
{
public:
    virtual ~FDMCastSourceManagerInterface() = default;

    /// Hands every batch of the flow to `callback`, on the source manager's loop. The first monitor of a flow joins
    /// the group on the interface with that index. The handle is valid even when no socket could be opened.
    virtual MCastFlowHandle monitor(const ipaddressport& flow, const std::string& interface_name,
                                    std::uint32_t interface_index,
                                    const csw::base::shared_ptr<FDMessageVectorCallBack>& callback) = 0;

    /// No batch reaches the monitor's callback after this returns. The last monitor of a flow closes its socket.
    /// An unknown handle is ignored.
    virtual void cancel_monitor(const MCastFlowHandle& handle) = 0;
};

} // namespace ozu
