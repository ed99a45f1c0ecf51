#pragma once

#include "foundation/common/csw/net/ipaddress.h"

#include <net/if.h>

#include <stdexcept>

namespace ozu::test {

/// Throws for a text that is no address.
inline ipaddress address_of(const std::string& text)
{
    ipaddress address;
    if (!address.from_string(text))
        throw std::invalid_argument("not an address: " + text);
    return address;
}

/// As above, with a port.
inline ipaddressport address_of(const std::string& text, std::uint16_t port)
{
    return {address_of(text), port};
}

inline ipaddressport loopback(std::uint16_t port)
{
    return {address_of("127.0.0.1"), port};
}

/// The interface by which tests join multicast groups.
inline std::uint32_t loopback_index()
{
    return if_nametoindex("lo");
}

} // namespace ozu::test
