#pragma once

#include "foundation/common/csw/net/ipaddress.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace csw::logging {
class logger_iface;
}

namespace adp {

/// Sends one query of the kernel's socket diagnostics and reads its answer into `reply`: the answer's length, or -1.
using diagnostics_exchange = long (*)(const void* query, std::size_t size, void* reply, std::size_t capacity);
/// Puts `exchange` in the kernel's place (the kernel again for null) and forgets what the last one said of its
/// diagnostics; returns the one it replaced. For tests, which stand in for a kernel.
diagnostics_exchange use_diagnostics_exchange(diagnostics_exchange exchange);

/// The base of a client record, which declares only its destructor.
class client_conn_interface
{
public:
    virtual ~client_conn_interface() = default;
};

/// One connection of a client application: its client id, where it came from and whether its peer is a socket of the
/// middleware's own process. Any thread may read it. The socket-server manager holds each in its client map, by
/// client id, while the connection lasts.
class client_conn : public client_conn_interface
{
public:
    client_conn(std::uint32_t client_id, const ipaddress& remote_address);

    std::uint32_t get_client_id() const { return _client_id; }
    /// The peer address of the accepted socket.
    const ipaddress& get_remote_address() const { return _remote_address; }
    /// Whether the other end is a socket of this very process, which alone may name its descriptors. Asked of a
    /// connection that lends, at its first loan, and kept. The kernel names the other end's socket and its user by
    /// one exact look-up: a peer of another user, or on another host, is elsewhere at once (the kernel's "no such
    /// socket" counts only where it finds the accepted socket itself; without its diagnostics every descriptor is
    /// walked). A peer of this user is
    /// looked for among the few descriptors next to the accepted one, then in an index of the process's sockets,
    /// which is read again (a walk of every descriptor of the process) only when it misses and no reading has begun
    /// since the connection was made, so at most once for the connection. A peer that has let go of its end by then is
    /// not found, and its loan is refused.
    bool is_in_this_process() const;

private:
    const std::uint32_t _client_id;
    const ipaddress _remote_address;
    /// How many readings of the process's socket index had begun when the connection was recorded, after its accept.
    const std::uint64_t _readings_at_accept;
    enum class peer : std::uint8_t
    {
        unknown,
        ours,
        elsewhere
    };
    mutable std::atomic<peer> _in_this_process{peer::unknown};
    csw::logging::logger_iface* const _logger;
};

} // namespace adp
