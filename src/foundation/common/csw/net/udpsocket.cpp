/*
 * Moves datagrams and changes multicast membership through the vkosal calls, on the descriptor
 * that the base class holds. Each transfer takes a negative return as failure, fetches the error
 * code and maps it with `connect_failure`, `send_failure` or `receive_failure`. `connect` leaves
 * behind the peer address that `send` and `recv` print when they fail, while `sendto` takes its
 * destination with the call. The group methods choose by protocol between an IPv4 and an IPv6
 * request, which two private helpers fill and hand to `set_socket_options`.
 */
#include "foundation/common/csw/net/udpsocket.h"

#include "foundation/common/csw/net/socket_address.h"
#include "foundation/vkosal/debug.h"
#include "foundation/vkosal/error.h"

#include <cstring>

namespace csw::net {

namespace {

/// Turns what a receive has returned, bytes or datagrams, into `*count` and a result.
socket_result finish_recvfrom(ssize_t received, std::uint32_t* count, const ipaddressport& from)
{
    VKOSAL_PRINT(LOW, "[udpsocket::recvfrom] returned = %d", static_cast<int>(received));
    *count = received < 0 ? 0 : static_cast<std::uint32_t>(received);
    // Zero is a success: UDP allows an empty datagram. A failure leaves 0 in `*count` too, so only
    // the result tells the two apart.
    if (received >= 0)
        return SOCKET_OK;
    const std::uint32_t code = vkosal_get_errno();
    VKOSAL_PRINT(HIGH, "[udpsocket::recvfrom] recvfrom failed to ipport: %s, error = %d", from.to_string().c_str(),
                 code);
    return receive_failure(code);
}

} // namespace

// Fixes the peer in the system, so that `send` and `recv` need no address. No packet is exchanged
// for a datagram socket, so success does not show that the peer exists or listens.
socket_result udpsocket::connect(const ipaddressport& peer)
{
    socket_address native(AF_INET, peer);
    if (vkosal_net_connect(get_fd(), native.get(), native.length()) != 0) {
        // Fetched before the log call, whose own work could overwrite the code.
        const std::uint32_t code = vkosal_get_errno();
        VKOSAL_PRINT(ERROR, "[udpsocket::connect] connect failed to ipport: %s, error = %d", peer.to_string().c_str(),
                     code);
        return connect_failure(code);
    }
    // Stored only after success, so a failed call leaves the earlier peer and flag as they were.
    _peer_address = peer;
    _connected = true;
    return SOCKET_OK;
}

socket_result udpsocket::send(const void* buffer, std::uint32_t length, int flags)
{
    if (vkosal_net_send(get_fd(), buffer, length, flags) >= 0)
        return SOCKET_OK;
    const std::uint32_t code = vkosal_get_errno();
    VKOSAL_PRINT(ERROR, "[udpsocket::send] send failed to ipport: %s, error = %d", _peer_address.to_string().c_str(),
                 code);
    return send_failure(code);
}

socket_result udpsocket::sendto(const void* buffer, std::uint32_t length, const ipaddressport& to, int flags)
{
    // Built for the socket's own family, unlike in `connect`, which is fixed to AF_INET.
    socket_address native(family(), to);
    const ssize_t sent = vkosal_net_sendto(get_fd(), buffer, length, flags, native.get(), native.length());
    VKOSAL_PRINT(ERROR, "[udpsocket::sendto] returned = %d", static_cast<int>(sent));
    if (sent >= 0)
        return SOCKET_OK;
    const std::uint32_t code = vkosal_get_errno();
    VKOSAL_PRINT(ERROR, "[udpsocket::sendto] sendto failed to ipport: %s, error = %d", to.to_string().c_str(), code);
    return send_failure(code);
}

socket_result udpsocket::recv(void* buffer, std::uint32_t* length, int flags)
{
    const ssize_t received = vkosal_net_recv(get_fd(), buffer, *length, flags);
    *length = received < 0 ? 0 : static_cast<std::uint32_t>(received);
    if (received >= 0)
        return SOCKET_OK;
    const std::uint32_t code = vkosal_get_errno();
    VKOSAL_PRINT(LOW, "[udpsocket::recv] recvfrom failed to ipport: %s, error = %d", _peer_address.to_string().c_str(),
                 code);
    return receive_failure(code);
}

socket_result udpsocket::recvfrom(void* buffer, std::uint32_t* length, const ipaddressport& from, int flags)
{
    // The receive has finished, with `*length` read as the buffer's size, before `finish_recvfrom`
    // overwrites `*length` with the bytes received.
    return finish_recvfrom(vkosal_net_recv(get_fd(), buffer, *length, flags), length, from);
}

socket_result udpsocket::recv_batch(vkosal_datagram* datagrams, std::uint32_t* count, const ipaddressport& from,
                                    int flags)
{
    // Here the return counts datagrams, not bytes: with 8 asked for and 3 waiting, `*count`
    // becomes 3 and the result is SOCKET_OK.
    return finish_recvfrom(vkosal_net_recv_batch(get_fd(), datagrams, *count, flags), count, from);
}

bool udpsocket::addToGroup(const ipaddress& group, std::uint32_t interface_address)
{
    // The interface is named by its address, so the index is passed as 0. An IPv6 request has no
    // field for such an address, hence the refusal below.
    if (get_protocol() == PROTOCOL_UDP)
        return set_ipv4_membership(VKOSAL_IP_ADD_MEMBERSHIP, group, interface_address, 0);
    VKOSAL_PRINT(ERROR,
                 "[udpsocket::addToGroup] returned false. addToGroupWithIFIndex should be called for IPv6 protocol");
    return false;
}

bool udpsocket::removeFromGroup(const ipaddress& group, std::uint32_t interface_address)
{
    if (get_protocol() == PROTOCOL_UDP)
        return set_ipv4_membership(VKOSAL_IP_DROP_MEMBERSHIP, group, interface_address, 0);
    VKOSAL_PRINT(
        ERROR,
        "[udpsocket::removeFromGroup] returned false. removeFromGroupWithIFIndex should be called for IPv6 protocol");
    return false;
}

bool udpsocket::addToGroupWithIFIndex(const ipaddress& group, std::uint32_t interface_index)
{
    // For IPv4 the address is passed as 0 and the index alone names the interface.
    return get_protocol() == PROTOCOL_UDP ? set_ipv4_membership(VKOSAL_IP_ADD_MEMBERSHIP, group, 0, interface_index)
                                          : set_ipv6_membership(VKOSAL_IPV6_ADD_MEMBERSHIP, group, interface_index);
}

bool udpsocket::removeFromGroupWithIFIndex(const ipaddress& group, std::uint32_t interface_index)
{
    return get_protocol() == PROTOCOL_UDP ? set_ipv4_membership(VKOSAL_IP_DROP_MEMBERSHIP, group, 0, interface_index)
                                          : set_ipv6_membership(VKOSAL_IPV6_DROP_MEMBERSHIP, group, interface_index);
}

// Joins and leaves share this code, as the request is the same and only the option differs.
// Callers give either an address or an index for the interface and 0 for the other.
bool udpsocket::set_ipv4_membership(vkosal_socket_option change, const ipaddress& group,
                                    std::uint32_t interface_address, std::uint32_t interface_index)
{
    ip_mreqn request{};
    request.imr_multiaddr.s_addr = vkosal_net_htonl(group.get_ipv4());
    request.imr_address.s_addr = interface_address;
    request.imr_ifindex = static_cast<int>(interface_index);
    return set_socket_options(VKOSAL_IPPROTO_IP, change, &request, sizeof request);
}

bool udpsocket::set_ipv6_membership(vkosal_socket_option change, const ipaddress& group, std::uint32_t interface_index)
{
    ipv6_mreq request{};
    // An IPv6 address is a string of bytes with no host order, so it is copied without conversion.
    std::memcpy(&request.ipv6mr_multiaddr, group.get_ipv6().data(), sizeof request.ipv6mr_multiaddr);
    request.ipv6mr_interface = interface_index;
    return set_socket_options(VKOSAL_IPPROTO_IPV6, change, &request, sizeof request);
}

} // namespace csw::net
