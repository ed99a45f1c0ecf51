#pragma once

#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/net/udpsocket.h"
#include "transport/flute_client/interface/fdc_drop_tally.h"
#include "transport/flute_client/mcast_source/fdc_mcast_source_factory_interface.h"

#include <atomic>

namespace ozu {

/// The socket of one flow. `handle_fd_event` runs on the receive thread, everything else on the factory's caller's.
class FDMCastSourceUDP final : public FDMCastSourceBase
{
public:
    /// A longer datagram is dropped.
    static constexpr std::uint32_t max_datagram_size = 4000;

    /// Opens the socket, binds it to the flow and joins the group.
    FDMCastSourceUDP(const ipaddressport& flow, std::uint32_t interface_index,
                     csw::base::shared_ptr<FDMessageVectorCallBack> callback);

    /// Empty when the socket could not be set up, and after `close`.
    const csw::base::shared_ptr<csw::net::udpsocket>& socket() const { return _socket; }

    /// Ends delivery and lets go of the socket, which closes once the receive thread holds it no more either.
    void close();

    /// Hands the waiting datagrams to the callback, in one call, with the time that this thread took them off the
    /// socket. The thread does nothing but read and hand over, so that time stays close to their arrival while the
    /// loops that take them are held up.
    void handle_fd_event(const csw::base::shared_ptr<csw::net::udpsocket>& socket, std::uint32_t events);

private:
    static constexpr std::uint32_t datagrams_per_read = 32;

    bool set_up(csw::net::udpsocket& socket, std::uint32_t interface_index) const;
    /// The waiting datagrams, and in `arrived` when the first read of them ended.
    datagram_batch receive(csw::net::udpsocket& socket, arrival_time& arrived);

    csw::logging::logger_iface* const _logger = csw::logging::get_logger(log_tag::fdc_mc);
    csw::base::shared_ptr<csw::net::udpsocket> _socket;
    std::atomic<bool> _closed{false};
    fdc::flute::drop_tally _too_long; ///< on the receive thread

    /// The one byte more shows that a datagram was too long.
    char _receive_buffers[datagrams_per_read][max_datagram_size + 1];
};

} // namespace ozu
