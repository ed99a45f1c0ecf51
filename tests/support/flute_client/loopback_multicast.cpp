#include "tests/support/flute_client/loopback_multicast.h"

#include "foundation/common/csw/net/socket_address.h"
#include "foundation/common/csw/net/udpsocket.h"

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

namespace ozu::test {

void send_multicast(const ipaddressport& flow, const std::vector<std::string>& datagrams)
{
    const auto type = flow.get_ipaddress().get_type();
    csw::net::udpsocket socket(type);
    socket.open();
    csw::net::socket_address to(type == ipaddress::IPV6 ? AF_INET6 : AF_INET, flow, loopback_index());
    for (const std::string& datagram : datagrams) {
        // A busy machine's loopback queue may be full for a moment ("No buffer space available"): the datagram waits
        // for room, as a sender's kernel would let it, for two seconds at most.
        for (int waited = 0;; ++waited) {
            if (sendto(socket.get_fd(), datagram.data(), datagram.size(), 0, to.get(), to.length()) >= 0)
                break;
            if ((errno != ENOBUFS && errno != EAGAIN) || waited == 2'000)
                throw std::system_error(errno, std::generic_category(), "sending to " + flow.to_string());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

std::size_t sockets_on_port(std::uint16_t port)
{
    std::size_t count = 0;
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream lines(table);
        for (std::string line, slot, local; std::getline(lines, line);) {
            std::istringstream(line) >> slot >> local;
            const std::size_t colon = local.find(':');
            count += colon != std::string::npos && std::stoul(local.substr(colon + 1), nullptr, 16) == port;
        }
    }
    return count;
}

} // namespace ozu::test
