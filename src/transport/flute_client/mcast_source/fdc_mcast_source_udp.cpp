#include "transport/flute_client/mcast_source/fdc_mcast_source_udp.h"

#include "foundation/vkosal/clock.h"

#include <utility>

namespace ozu {
namespace {

using csw::net::SOCKET_OK;
using csw::net::udpsocket;

/// Bridges bursts, and stalls of the receive thread. The system may grant less.
constexpr std::uint32_t wanted_receive_buffer = 4 * 1024 * 1024;

/// Ends a batch even under a flood, so that it is delivered and the other flows get their turn.
constexpr std::size_t max_reads_per_batch = 128;

} // namespace

FDMCastSourceUDP::FDMCastSourceUDP(const ipaddressport& flow, std::uint32_t interface_index,
                                   csw::base::shared_ptr<FDMessageVectorCallBack> callback)
    : FDMCastSourceBase(flow, std::move(callback))
{
    OZU_SCOPE_TRACE(_logger, "FDMCastSourceUDP");
    const auto type = flow.get_ipaddress().get_type();
    OZU_INFO(_logger, "Protocol that has been set : ", type);
    auto socket = std::make_shared<udpsocket>(type);
    if (set_up(*socket, interface_index))
        _socket = std::move(socket);
}

bool FDMCastSourceUDP::set_up(udpsocket& socket, std::uint32_t interface_index) const
{
    if (socket.open() != SOCKET_OK) {
        OZU_ERROR(_logger, "open failed on socket ");
        return false;
    }
    if (!socket.set_nonblocking()) {
        OZU_ERROR(_logger, "setting non blocking failed!");
        return false;
    }
    if (!socket.enable_address_reuse()) {
        OZU_ERROR(_logger, "set socket options failed!");
        return false;
    }
    socket.set_receive_buffer_size(wanted_receive_buffer);

    // Bound to the group, not the wildcard, it gets nothing of other groups on the same port.
    if (socket.Bind(_flow, interface_index) != SOCKET_OK) {
        OZU_ERROR(_logger, "Bind Failed to ipPort ", _flow);
        return false;
    }
    OZU_INFO(_logger, "*******Bind Succeeded to ipPort ", _flow);

    if (!socket.addToGroupWithIFIndex(_flow.get_ipaddress(), interface_index))
        OZU_ERROR(_logger, "addToGroupWithIFIndex failed! ifIndex=", interface_index);
    return true;
}

void FDMCastSourceUDP::close()
{
    _closed = true;
    _socket.reset();
}

void FDMCastSourceUDP::handle_fd_event(const csw::base::shared_ptr<udpsocket>& socket, std::uint32_t /*events*/)
{
    arrival_time arrived;
    datagram_batch bufVec = receive(*socket, arrived);
    // Once closed, the flow may have a new socket, which receives the same datagrams.
    if (bufVec.empty() || _closed)
        return;
    OZU_DEBUG(_logger, "bufVec.size() = ", bufVec.size(), " Sending data to callback methods");
    _callback->on_packets(std::move(bufVec), _flow, arrived);
}

datagram_batch FDMCastSourceUDP::receive(udpsocket& socket, arrival_time& arrived)
{
    vkosal_datagram slots[datagrams_per_read];
    for (std::uint32_t i = 0; i < datagrams_per_read; ++i)
        slots[i] = {_receive_buffers[i], sizeof _receive_buffers[i], 0};

    datagram_batch batch;
    batch.reserve(datagrams_per_read);
    std::uint64_t too_long = 0;
    std::uint32_t count = datagrams_per_read;
    for (std::size_t reads = 0; count == datagrams_per_read && reads < max_reads_per_batch; ++reads) {
        if (socket.recv_batch(slots, &count, _flow) != SOCKET_OK)
            break;
        if (!arrived) {
            csw::base::time_spec now;
            vkosal_time_get_monotonic(&now);
            arrived = now;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            if (slots[i].length > max_datagram_size)
                ++too_long;
            else if (slots[i].length > 0)
                batch.push_back(std::make_shared<std::string>(_receive_buffers[i], slots[i].length));
        }
    }
    if (const std::uint64_t dropped = too_long == 0 ? 0 : _too_long.count(too_long))
        OZU_ERROR(_logger, "Dropped ", dropped, " datagrams of more than ", max_datagram_size, " bytes on ", _flow);
    return batch;
}

} // namespace ozu
