#pragma once

#include "foundation/common/csw/net/ipaddress.h"

#include <atomic>
#include <cstdint>

namespace csw::logging {
class logger_iface;
}

namespace adp {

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
    /// Whether the other end is a socket of this very process, which alone may name its descriptors. The first call
    /// walks every descriptor of the process and the answer is kept: it is asked only of a connection that lends, at
    /// its first loan, so that a connection that never lends costs nothing of what the process holds. A peer that has
    /// let go of its end by then is not found, and its loan is refused.
    bool is_in_this_process() const;

private:
    const std::uint32_t _client_id;
    const ipaddress _remote_address;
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
