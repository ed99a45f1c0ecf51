#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ozu::test {

/// One IPv4 TCP socket of the network namespace, as the kernel's table shows it.
struct tcp_socket
{
    std::uint16_t local_port = 0;
    int state = 0;                   ///< the kernel's number: 1 established, 3 SYN received, 10 listening
    std::uint64_t send_queue = 0;    ///< unsent or unacknowledged; of a listener, nothing
    std::uint64_t receive_queue = 0; ///< not yet read; of a listener, the connections not yet accepted
};

/// Every IPv4 TCP socket of the namespace (`/proc/net/tcp`); reads the table once.
inline std::vector<tcp_socket> tcp_sockets()
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    std::vector<tcp_socket> sockets;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        const auto colon = local.rfind(':');
        const auto split = queues.find(':');
        if (colon == std::string::npos || split == std::string::npos)
            continue;
        tcp_socket socket;
        socket.local_port = static_cast<std::uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16));
        socket.state = static_cast<int>(std::stoul(state, nullptr, 16));
        socket.send_queue = std::stoull(queues.substr(0, split), nullptr, 16);
        socket.receive_queue = std::stoull(queues.substr(split + 1), nullptr, 16);
        sockets.push_back(socket);
    }
    return sockets;
}

} // namespace ozu::test
