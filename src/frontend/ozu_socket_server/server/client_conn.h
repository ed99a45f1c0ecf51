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

/// One connection of a client application: its client id and where it came from. Neither changes, so any thread may
/// read it. The socket-server manager holds each in its client map, by client id, while the connection lasts.
class client_conn : public client_conn_interface
{
public:
    client_conn(std::uint32_t client_id, const ipaddress& remote_address);

    std::uint32_t get_client_id() const { return _client_id; }
    /// The peer address of the accepted socket.
    const ipaddress& get_remote_address() const { return _remote_address; }

private:
    const std::uint32_t _client_id;
    const ipaddress _remote_address;
    csw::logging::logger_iface* const _logger;
};

} // namespace adp
