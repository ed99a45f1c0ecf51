#include "tests/support/flute_client/loopback_multicast.h"

#include "foundation/common/csw/net/socket_address.h"
#include "foundation/common/csw/net/udpsocket.h"

#include <fstream>
#include <sstream>
#include <system_error>

namespace ozu::test {

void send_multicast(const ipaddressport& flow, const std::vector<std::string>& datagrams)
{
    const auto type = flow.get_ipaddress().get_type();
    csw::net::udpsocket socket(type);
    socket.open();
    csw::net::socket_address to(type == ipaddress::IPV6 ? AF_INET6 : AF_INET, flow, loopback_index());
    for (const std::string& datagram : datagrams) {
        if (sendto(socket.get_fd(), datagram.data(), datagram.size(), 0, to.get(), to.length()) < 0)
            throw std::system_error(errno, std::generic_category(), "sending to " + flow.to_string());
    }
}

namespace {

/// Calls `each` with the fields of every UDP socket that the kernel lists as bound to the port.
template <typename Each>
void for_sockets_on_port(std::uint16_t port, Each each)
{
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream lines(table);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string slot;
            std::string local;
            fields >> slot >> local;
            const std::size_t colon = local.find(':');
            if (colon != std::string::npos && std::stoul(local.substr(colon + 1), nullptr, 16) == port)
                each(fields);
        }
    }
}

} // namespace

std::size_t sockets_on_port(std::uint16_t port)
{
    std::size_t count = 0;
    for_sockets_on_port(port, [&](std::istream&) { ++count; });
    return count;
}

std::size_t drops_on_port(std::uint16_t port)
{
    std::size_t drops = 0;
    for_sockets_on_port(port, [&](std::istream& fields) {
        // After the local address: the remote one, state, queues, timer, retransmits, uid, timeout, inode,
        // references, pointer, then the drops.
        std::string skipped;
        for (int field = 0; field < 10; ++field)
            fields >> skipped;
        std::size_t dropped = 0;
        if (fields >> dropped)
            drops += dropped;
    });
    return drops;
}

} // namespace ozu::test
