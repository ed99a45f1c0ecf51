#pragma once

// Real multicast within the test's private network.

#include "foundation/common/csw/net/ipaddress.h"
#include "tests/support/foundation/loopback.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ozu::test {

/// Sends the datagrams in order, over IPv4 or IPv6. Throws when one cannot be sent.
void send_multicast(const ipaddressport& flow, const std::vector<std::string>& datagrams);

/// How many UDP sockets are bound to the port, as the kernel lists them.
std::size_t sockets_on_port(std::uint16_t port);

} // namespace ozu::test
