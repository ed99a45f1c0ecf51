#include "frontend/ozu_socket_server/server/client_conn.h"

#include "foundation/common/csw/logging/log_tags.h"
#include "foundation/common/csw/logging/logger.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

namespace adp {
namespace {

/// An IPv4 endpoint as a dual-stack socket, such as a JVM's, shows it: as an IPv4-mapped IPv6 address.
sockaddr_storage unmapped(const sockaddr_storage& endpoint)
{
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(endpoint);
    if (endpoint.ss_family != AF_INET6 || !IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr))
        return endpoint;
    sockaddr_storage v4{};
    auto& plain = reinterpret_cast<sockaddr_in&>(v4);
    plain.sin_family = AF_INET;
    plain.sin_port = v6.sin6_port;
    std::memcpy(&plain.sin_addr, &v6.sin6_addr.s6_addr[12], sizeof plain.sin_addr);
    return v4;
}

bool same_endpoint(const sockaddr_storage& first, const sockaddr_storage& second)
{
    const sockaddr_storage a = unmapped(first);
    const sockaddr_storage b = unmapped(second);
    if (a.ss_family != b.ss_family)
        return false;
    if (a.ss_family == AF_INET) {
        const auto& x = reinterpret_cast<const sockaddr_in&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in&>(b);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    if (a.ss_family == AF_INET6) {
        const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in6&>(b);
        return x.sin6_port == y.sin6_port && std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
    }
    return false;
}

bool is_stream_socket(int fd)
{
    int type = 0;
    socklen_t length = sizeof type;
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
}

/// Whether the other end of the accepted socket `client_id` is a socket of this very process. Both ends are compared,
/// so that a process elsewhere that binds the address of one of this process's sockets is not taken for it. Walks
/// every descriptor of the process.
bool peer_is_in_this_process(std::uint32_t client_id)
{
    const int accepted = static_cast<int>(client_id);
    sockaddr_storage peer{};
    sockaddr_storage own{};
    socklen_t peer_length = sizeof peer;
    socklen_t own_length = sizeof own;
    if (getpeername(accepted, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0 ||
        getsockname(accepted, reinterpret_cast<sockaddr*>(&own), &own_length) != 0)
        return false;
    DIR* const descriptors = opendir("/proc/self/fd");
    if (!descriptors)
        return false;
    bool found = false;
    while (const dirent* const entry = readdir(descriptors)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == accepted || fd == dirfd(descriptors))
            continue;
        sockaddr_storage local{};
        sockaddr_storage remote{};
        socklen_t local_length = sizeof local;
        socklen_t remote_length = sizeof remote;
        const int candidate = static_cast<int>(fd);
        if (getsockname(candidate, reinterpret_cast<sockaddr*>(&local), &local_length) == 0 &&
            same_endpoint(local, peer) &&
            getpeername(candidate, reinterpret_cast<sockaddr*>(&remote), &remote_length) == 0 &&
            same_endpoint(remote, own) && is_stream_socket(candidate)) {
            found = true;
            break;
        }
    }
    closedir(descriptors);
    return found;
}

} // namespace

client_conn::client_conn(std::uint32_t client_id, const ipaddress& remote_address)
    : _client_id(client_id),
      _remote_address(remote_address),
      _logger(csw::logging::get_logger(ozu::log_tag::ozi_cltconnmgr))
{
    OZU_SCOPE_TRACE(_logger, "client_conn");
    OZU_DEBUG(_logger, "client conn constructor has been called\n");
}

bool client_conn::is_in_this_process() const
{
    auto known = _in_this_process.load(std::memory_order_acquire);
    if (known != peer::unknown)
        return known == peer::ours;
    const auto found = peer_is_in_this_process(_client_id) ? peer::ours : peer::elsewhere;
    // Two first questions at once both walk; the first answer stored is the one every caller gets.
    if (_in_this_process.compare_exchange_strong(known, found, std::memory_order_acq_rel))
        return found == peer::ours;
    return known == peer::ours;
}

} // namespace adp
