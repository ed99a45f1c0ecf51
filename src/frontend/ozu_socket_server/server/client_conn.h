#pragma once

#include "foundation/common/csw/net/ipaddress.h"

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
/// middleware's own process. None changes, so any thread may read it. The socket-server manager holds each in its
/// client map, by client id, while the connection lasts.
class client_conn : public client_conn_interface
{
public:
    client_conn(std::uint32_t client_id, const ipaddress& remote_address, bool in_this_process);

    std::uint32_t get_client_id() const { return _client_id; }
    /// The peer address of the accepted socket.
    const ipaddress& get_remote_address() const { return _remote_address; }
    /// Whether the other end was, at the accept, a socket of this very process, which alone may name its descriptors.
    bool is_in_this_process() const { return _in_this_process; }

private:
    const std::uint32_t _client_id;
    const ipaddress _remote_address;
    const bool _in_this_process;
    csw::logging::logger_iface* const _logger;
};

} // namespace adp
