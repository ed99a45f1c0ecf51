#pragma once

#include "foundation/common/csw/net/base_socket.h"

namespace csw::net {

/// A datagram socket. A receive takes the size of the buffer in `*length` and leaves there the bytes received, 0
/// after a failure. What does not fit is lost.
class udpsocket : public base_socket
{
public:
    explicit udpsocket(socket_protocol protocol = PROTOCOL_UDP) : base_socket(protocol) {}
    /// For the address family of the address that it will serve.
    explicit udpsocket(ipaddress::address_type type)
        : base_socket(type == ipaddress::IPV6 ? PROTOCOL_UDP_IPV6 : PROTOCOL_UDP)
    {}

    /// To an IPv4 peer, once.
    socket_result connect(const ipaddressport& peer);
    bool is_connected() const { return _connected; }

    socket_result send(const void* buffer, std::uint32_t length, int flags = 0);
    socket_result sendto(const void* buffer, std::uint32_t length, const ipaddressport& to, int flags = 0);

    socket_result recv(void* buffer, std::uint32_t* length, int flags = 0);
    /// Takes a datagram of any sender, and does not report which. `from` only names the flow in the log.
    socket_result recvfrom(void* buffer, std::uint32_t* length, const ipaddressport& from, int flags = 0);
    /// As `recvfrom`, for up to `*count` datagrams (VKOSAL_DATAGRAM_BATCH at most) in one system call. Leaves in
    /// `*count` how many came: fewer than asked means that no more were waiting.
    socket_result recv_batch(vkosal_datagram* datagrams, std::uint32_t* count, const ipaddressport& from,
                             int flags = 0);

    /// IPv4 only. `interface_address` is in network order.
    bool addToGroup(const ipaddress& group, std::uint32_t interface_address);
    bool removeFromGroup(const ipaddress& group, std::uint32_t interface_address);

    bool addToGroupWithIFIndex(const ipaddress& group, std::uint32_t interface_index);
    bool removeFromGroupWithIFIndex(const ipaddress& group, std::uint32_t interface_index);

private:
    bool set_ipv4_membership(vkosal_socket_option change, const ipaddress& group, std::uint32_t interface_address,
                             std::uint32_t interface_index);
    bool set_ipv6_membership(vkosal_socket_option change, const ipaddress& group, std::uint32_t interface_index);

    ipaddressport _peer_address;
    bool _connected = false;
};

} // namespace csw::net
