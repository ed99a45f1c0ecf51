#pragma once

#include "foundation/common/csw/net/ipaddress.h"
#include "foundation/vkosal/net.h"

namespace csw::net {

/// An address in the form that the OS layer takes and gives.
class socket_address
{
public:
    /// Room for the OS layer to write an address into.
    socket_address() = default;

    /// `family`, AF_INET or AF_INET6, says which value of `address` is used. `scope_id` is for IPv6 alone.
    socket_address(int family, const ipaddressport& address, std::uint32_t scope_id = 0);

    sockaddr* get() { return reinterpret_cast<sockaddr*>(&_storage); }
    socklen_t& length() { return _length; }
    int family() const { return _storage.ss_family; }

    ipaddressport to_ipaddressport() const;

private:
    sockaddr_storage _storage = {};
    socklen_t _length = sizeof _storage;
};

} // namespace csw::net
