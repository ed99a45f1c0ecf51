/*
 * Converts between ipaddressport and the native socket structures. The native form is built in a
 * local sockaddr_in or sockaddr_in6 and copied to or from `_storage`, whose family field later
 * tells which of the two it holds.
 */
#include "foundation/common/csw/net/socket_address.h"

#include <cstring>

namespace csw::net {

socket_address::socket_address(int family, const ipaddressport& address, std::uint32_t scope_id)
{
    if (family == AF_INET) {
        sockaddr_in native{};
        native.sin_family = AF_INET;
        // Ports travel in network order: on a little-endian machine 80, 0x0050, is stored as
        // 0x5000.
        native.sin_port = vkosal_net_htons(address.get_port());
        native.sin_addr.s_addr = vkosal_net_htonl(address.get_ipaddress().get_ipv4());
        std::memcpy(&_storage, &native, sizeof native);
        _length = sizeof native;
    } else {
        sockaddr_in6 native{};
        native.sin6_family = AF_INET6;
        native.sin6_port = vkosal_net_htons(address.get_port());
        native.sin6_scope_id = scope_id;
        // An IPv6 address is a string of bytes, so it needs no swapping.
        std::memcpy(&native.sin6_addr, address.get_ipaddress().get_ipv6().data(), sizeof native.sin6_addr);
        std::memcpy(&_storage, &native, sizeof native);
        _length = VKOSAL_IPV6_ADDRESS_LENGTH;
    }
}

ipaddressport socket_address::to_ipaddressport() const
{
    ipaddress address;
    // Any family but AF_INET6 is read as IPv4. The scope id is not carried over.
    if (family() == AF_INET6) {
        sockaddr_in6 native;
        std::memcpy(&native, &_storage, sizeof native);
        address.set_ipv6(native.sin6_addr.s6_addr);
        return {address, vkosal_net_ntohs(native.sin6_port)};
    }
    sockaddr_in native;
    std::memcpy(&native, &_storage, sizeof native);
    address.set_ipv4(native.sin_addr.s_addr);
    return {address, vkosal_net_ntohs(native.sin_port)};
}

} // namespace csw::net
