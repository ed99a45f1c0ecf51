#include "frontend/ozu_socket_server/server/own_connections.h"

#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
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
    std::set<std::string> ends;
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
    table.ends.erase(found->second);
    table.of_socket.erase(found);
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
        table.ends.insert(*key);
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
    sockaddr_storage peer{};
    sockaddr_storage own{};
    socklen_t peer_length = sizeof peer;
    socklen_t own_length = sizeof own;
    if (::getpeername(accepted, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0 ||
        ::getsockname(accepted, reinterpret_cast<sockaddr*>(&own), &own_length) != 0)
        return false;
    const auto key = ends_key(peer, own);
    if (!key)
        return false;
    auto& table = recorded();
    const std::lock_guard lock(table.mutex);
    return table.ends.count(*key) != 0;
}

} // namespace adp::own_connections
