#include "frontend/ozu_socket_server/server/client_conn.h"

#include "foundation/common/csw/logging/log_tags.h"
#include "foundation/common/csw/logging/logger.h"

#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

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

/// The two ends of an accepted socket: `peer`, the other end, and `own`, this one.
struct ends
{
    sockaddr_storage peer{};
    sockaddr_storage own{};
};

std::optional<ends> ends_of(int accepted)
{
    ends found;
    socklen_t peer_length = sizeof found.peer;
    socklen_t own_length = sizeof found.own;
    if (getpeername(accepted, reinterpret_cast<sockaddr*>(&found.peer), &peer_length) != 0 ||
        getsockname(accepted, reinterpret_cast<sockaddr*>(&found.own), &own_length) != 0)
        return std::nullopt;
    return found;
}

/// Whether `candidate` is a stream socket whose own end is `accepted.peer` and whose other end is `accepted.own`.
bool is_other_end(int candidate, const ends& accepted)
{
    sockaddr_storage local{};
    sockaddr_storage remote{};
    socklen_t local_length = sizeof local;
    socklen_t remote_length = sizeof remote;
    return getsockname(candidate, reinterpret_cast<sockaddr*>(&local), &local_length) == 0 &&
           same_endpoint(local, accepted.peer) &&
           getpeername(candidate, reinterpret_cast<sockaddr*>(&remote), &remote_length) == 0 &&
           same_endpoint(remote, accepted.own) && is_stream_socket(candidate);
}

/// The inode of the socket that descriptor `fd` of this process holds, if it holds one. It is read from the
/// descriptor's name under /proc, not from the descriptor itself, so that a number that another thread is closing at
/// that moment is only named, never used.
std::optional<ino_t> socket_inode_of(int fd)
{
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    char name[64];
    const ssize_t length = readlink(path, name, sizeof name - 1);
    constexpr std::string_view prefix = "socket:[";
    if (length <= static_cast<ssize_t>(prefix.size()) || name[length - 1] != ']')
        return std::nullopt;
    const std::string_view text(name, static_cast<std::size_t>(length));
    if (text.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    ino_t inode = 0;
    const char* const first = name + prefix.size();
    const char* const last = name + length - 1;
    const auto [end, error] = std::from_chars(first, last, inode);
    if (error != std::errc{} || end != last)
        return std::nullopt;
    return inode;
}

/// Calls `each` with every descriptor number of the process but `skipped`, until it returns true; returns whether it
/// did. Walks every descriptor of the process.
template <typename Each>
bool any_descriptor(int skipped, Each each)
{
    DIR* const descriptors = opendir("/proc/self/fd");
    if (!descriptors)
        return false;
    bool found = false;
    while (const dirent* const entry = readdir(descriptors)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == skipped || fd == dirfd(descriptors))
            continue;
        if (each(static_cast<int>(fd))) {
            found = true;
            break;
        }
    }
    closedir(descriptors);
    return found;
}

/// The socket at the other end of a connection of this host, as the kernel's socket diagnostics tell it.
struct peer_socket
{
    uid_t uid = 0;
    ino_t inode = 0;
};

/// What the kernel says of the other end of `accepted`: found, gone (or on another host), or no answer.
enum class asked
{
    found,
    gone,
    unanswered
};

/// Writes an IPv4 or IPv6 endpoint as socket diagnostics take it: the port and the address in network byte order.
void put_endpoint(const sockaddr_storage& endpoint, __be16& port, __be32 (&address)[4])
{
    if (endpoint.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(endpoint);
        port = v4.sin_port;
        std::memcpy(address, &v4.sin_addr, sizeof v4.sin_addr);
        return;
    }
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(endpoint);
    port = v6.sin6_port;
    std::memcpy(address, &v6.sin6_addr, sizeof v6.sin6_addr);
}

long kernel_exchange(const void* query, std::size_t size, void* reply, std::size_t capacity)
{
    const int diagnostics = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diagnostics < 0)
        return -1;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t length = -1;
    if (sendto(diagnostics, query, size, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) ==
        static_cast<ssize_t>(size))
        length = recv(diagnostics, reply, capacity, 0);
    close(diagnostics);
    return length;
}

std::atomic<diagnostics_exchange> exchange_in_use{&kernel_exchange};
/// Set once the kernel has said that it knows not even the accepted socket itself: its socket diagnostics are missing
/// here (their handlers are modules that are not loaded), and every answer of "no such socket" means nothing.
std::atomic<bool> diagnostics_unusable{false};

/// One exact look-up of the socket whose own end is `source` and whose other end is `destination`, by the kernel's
/// socket diagnostics: the cost of one look-up in its table of connections, whatever the process holds.
asked ask_kernel_about(const sockaddr_storage& source, const sockaddr_storage& destination, peer_socket& answer)
{
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.request.sdiag_family = source.ss_family;
    query.request.sdiag_protocol = IPPROTO_TCP;
    query.request.idiag_states = ~0U;
    auto& id = query.request.id;
    id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    put_endpoint(source, id.idiag_sport, id.idiag_src);
    put_endpoint(destination, id.idiag_dport, id.idiag_dst);
    alignas(nlmsghdr) char reply[1024];
    const ssize_t length = exchange_in_use.load()(&query, sizeof query, reply, sizeof reply);
    const auto* const header = reinterpret_cast<const nlmsghdr*>(reply);
    if (length < static_cast<ssize_t>(sizeof(nlmsghdr)) || !NLMSG_OK(header, static_cast<unsigned>(length)))
        return asked::unanswered;
    if (header->nlmsg_type == NLMSG_ERROR && header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
        const auto* const error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
        return error->error == -ENOENT ? asked::gone : asked::unanswered;
    }
    if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY && header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        const auto* const message = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        answer.uid = message->idiag_uid;
        answer.inode = message->idiag_inode;
        return asked::found;
    }
    return asked::unanswered;
}

/// What the kernel says of the socket at the other end of `accepted`. The kernel answers "no such socket" also where it
/// has no socket diagnostics for the family or protocol, so that answer counts only once the kernel has found the
/// accepted socket itself, which is there; where it does not, the kernel is not asked again.
asked ask_kernel(const ends& accepted, peer_socket& answer)
{
    const sockaddr_storage peer = unmapped(accepted.peer);
    const sockaddr_storage own = unmapped(accepted.own);
    if (peer.ss_family != own.ss_family || (peer.ss_family != AF_INET && peer.ss_family != AF_INET6) ||
        diagnostics_unusable.load())
        return asked::unanswered;
    const asked result = ask_kernel_about(peer, own, answer);
    if (result != asked::gone)
        return result;
    peer_socket itself;
    switch (ask_kernel_about(own, peer, itself)) {
    case asked::found:
        return asked::gone;
    case asked::gone:
        diagnostics_unusable.store(true);
        return asked::unanswered;
    case asked::unanswered:
        break;
    }
    return asked::unanswered;
}

/// The socket inodes of this process, by the descriptor that held each when they were last read. It is read again
/// only for a connection accepted before its last reading began, and only when the descriptors next to the accepted
/// one do not hold the peer, so that a connection costs at most one walk of the process's descriptors, and the
/// connections that came before one reading share it.
class socket_index
{
public:
    /// The number of the readings begun so far.
    std::uint64_t readings() const
    {
        const std::lock_guard lock(_mutex);
        return _readings;
    }

    /// Whether `inode` is the socket at the other end of `accepted` and held by this process. A connection recorded
    /// when `readings` was `before` reads the descriptors again only if no reading has begun since.
    bool holds(ino_t inode, const ends& accepted, int accepted_fd, std::uint64_t before)
    {
        if (held_nearby(inode, accepted, accepted_fd))
            return true;
        const std::lock_guard lock(_mutex);
        if (holds_now(inode, accepted))
            return true;
        if (_readings > before)
            return false; // the socket was there, of some process, when the last reading began after the accept
        read_descriptors(accepted_fd);
        return holds_now(inode, accepted);
    }

private:
    /// Descriptors go to the lowest free number, so a socket of this process that connects and is accepted at once
    /// mostly holds a number next to the accepted one: those few are looked at first.
    static constexpr int nearby = 16;

    static bool is_socket(int fd, ino_t inode, const ends& accepted)
    {
        return socket_inode_of(fd) == inode && is_other_end(fd, accepted);
    }

    static bool held_nearby(ino_t inode, const ends& accepted, int accepted_fd)
    {
        for (int fd = std::max(0, accepted_fd - nearby); fd <= accepted_fd + nearby; ++fd)
            if (fd != accepted_fd && is_socket(fd, inode, accepted))
                return true;
        return false;
    }

    bool holds_now(ino_t inode, const ends& accepted) const
    {
        const auto found = _fds.find(inode);
        return found != _fds.end() && is_socket(found->second, inode, accepted);
    }

    void read_descriptors(int skipped)
    {
        ++_readings;
        _fds.clear();
        any_descriptor(skipped, [this](int fd) {
            if (const auto inode = socket_inode_of(fd))
                _fds[*inode] = fd;
            return false;
        });
    }

    mutable std::mutex _mutex;
    std::uint64_t _readings = 0;
    std::unordered_map<ino_t, int> _fds;
};

socket_index& this_process_sockets()
{
    static socket_index index;
    return index;
}

/// Whether the other end of the accepted socket `client_id` is a socket of this very process. Both ends are compared,
/// so that a process elsewhere that binds the address of one of this process's sockets is not taken for it. The kernel
/// names the other end's socket and its owner's user at once; a socket of another user, or one that the kernel does
/// not find, is elsewhere. Otherwise the index of this process's sockets answers, read again at most once for the
/// connection; where the kernel does not answer, every descriptor of the process is walked.
bool peer_is_in_this_process(std::uint32_t client_id, std::uint64_t readings_before)
{
    const int accepted = static_cast<int>(client_id);
    const auto both = ends_of(accepted);
    if (!both)
        return false;
    peer_socket peer;
    switch (ask_kernel(*both, peer)) {
    case asked::gone:
        return false;
    case asked::found:
        if (peer.uid != geteuid())
            return false;
        return this_process_sockets().holds(peer.inode, *both, accepted, readings_before);
    case asked::unanswered:
        break;
    }
    return any_descriptor(accepted, [&](int fd) { return socket_inode_of(fd) && is_other_end(fd, *both); });
}

} // namespace

diagnostics_exchange use_diagnostics_exchange(diagnostics_exchange exchange)
{
    diagnostics_unusable.store(false);
    return exchange_in_use.exchange(exchange ? exchange : &kernel_exchange);
}

client_conn::client_conn(std::uint32_t client_id, const ipaddress& remote_address)
    : _client_id(client_id),
      _remote_address(remote_address),
      _readings_at_accept(this_process_sockets().readings()),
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
    const auto found = peer_is_in_this_process(_client_id, _readings_at_accept) ? peer::ours : peer::elsewhere;
    // Two first questions at once both walk; the first answer stored is the one every caller gets.
    if (_in_this_process.compare_exchange_strong(known, found, std::memory_order_acq_rel))
        return found == peer::ours;
    return known == peer::ours;
}

} // namespace adp
