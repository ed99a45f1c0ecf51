#include "frontend/ozu_socket_server/server/own_connections.h"

#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace adp::own_connections {
namespace {

/// An endpoint as a key: its family, port and address. An IPv4 endpoint of a dual-stack socket, such as a JVM's,
/// shows as an IPv4-mapped IPv6 address, and is keyed as the plain IPv4 one that the other end sees.
std::optional<std::string> key_of(const sockaddr_storage& endpoint)
{
    if (endpoint.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(endpoint);
        std::string key(1, '4');
        key.append(reinterpret_cast<const char*>(&v4.sin_port), sizeof v4.sin_port);
        return key.append(reinterpret_cast<const char*>(&v4.sin_addr), sizeof v4.sin_addr);
    }
    if (endpoint.ss_family != AF_INET6)
        return std::nullopt;
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(endpoint);
    const bool mapped = IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr);
    std::string key(1, mapped ? '4' : '6');
    key.append(reinterpret_cast<const char*>(&v6.sin6_port), sizeof v6.sin6_port);
    const auto* const address = reinterpret_cast<const char*>(&v6.sin6_addr);
    return mapped ? key.append(address + 12, 4) : key.append(address, sizeof v6.sin6_addr);
}

/// Both ends of a connection, from the connecting side.
std::optional<std::string> ends_key(const sockaddr_storage& local, const sockaddr_storage& remote)
{
    const auto near = key_of(local);
    const auto far = key_of(remote);
    if (!near || !far)
        return std::nullopt;
    return *near + *far;
}

struct registry
{
    std::mutex mutex;
    /// Both ends of each connection, with the socket that holds the connecting one.
    std::map<std::string, int> ends;
    std::map<int, std::string> of_socket;
};

/// Lives for the process: sockets may be forgotten as late as static destruction.
registry& recorded()
{
    static registry* const everything = new registry;
    return *everything;
}

void erase(registry& table, int fd)
{
    const auto found = table.of_socket.find(fd);
    if (found == table.of_socket.end())
        return;
    // The ends may since be those of another socket, which bound the port once this one had been closed unforgotten.
    const auto ends = table.ends.find(found->second);
    if (ends != table.ends.end() && ends->second == fd)
        table.ends.erase(ends);
    table.of_socket.erase(found);
}

/// Both ends of the connection that `fd` now holds, from the connecting side (`connecting`) or the accepting one.
std::optional<std::string> ends_of(int fd, bool connecting)
{
    sockaddr_storage local{};
    sockaddr_storage remote{};
    socklen_t local_length = sizeof local;
    socklen_t remote_length = sizeof remote;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remote_length) != 0)
        return std::nullopt;
    return connecting ? ends_key(local, remote) : ends_key(remote, local);
}

} // namespace

int connect(int fd, const sockaddr* server, socklen_t length)
{
    sockaddr_storage remote{};
    if (length > sizeof remote || length < sizeof(sa_family_t)) {
        errno = EINVAL;
        return -1;
    }
    std::memcpy(&remote, server, length);
    // A port of its own on the server's address, before the connect: the server may accept before connect returns.
    sockaddr_storage local = remote;
    if (local.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in&>(local).sin_port = 0;
    else if (local.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6&>(local).sin6_port = 0;
    // Without address reuse no other socket can bind the same address and port while this one is open.
    const int off = 0;
    socklen_t local_length = length;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &off, sizeof off) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &off, sizeof off) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&local), length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0)
        return -1;
    const auto key = ends_key(local, remote);
    if (!key) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    {
        auto& table = recorded();
        const std::lock_guard lock(table.mutex);
        erase(table, fd); // a number closed without being forgotten, now another socket's
        table.ends.insert_or_assign(*key, fd);
        table.of_socket.emplace(fd, *key);
    }
    if (::connect(fd, server, length) == 0)
        return 0;
    const int error = errno;
    forget(fd);
    errno = error;
    return -1;
}

void forget(int fd)
{
    auto& table = recorded();
    const std::lock_guard lock(table.mutex);
    erase(table, fd);
}

bool is_peer_of_this_process(int accepted)
{
    const auto key = ends_of(accepted, false);
    if (!key)
        return false;
    auto& table = recorded();
    const std::lock_guard lock(table.mutex);
    const auto found = table.ends.find(*key);
    if (found == table.ends.end())
        return false;
    // A socket closed without being forgotten left its ends here, and once its port is free any process may bind it
    // and connect from the same ends: the recorded socket must still hold them.
    if (ends_of(found->second, true) == *key)
        return true;
    const auto socket = table.of_socket.find(found->second);
    if (socket != table.of_socket.end() && socket->second == *key)
        table.of_socket.erase(socket);
    table.ends.erase(found);
    return false;
}

} // namespace adp::own_connections
