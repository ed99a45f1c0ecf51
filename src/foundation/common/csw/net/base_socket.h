#pragma once

#include "foundation/common/csw/net/ipaddress.h"
#include "foundation/common/csw/net/socket_result.h"
#include "foundation/vkosal/net.h"

#include <atomic>

namespace csw::net {

enum socket_protocol : std::uint32_t
{
    PROTOCOL_TCP = 0,
    PROTOCOL_UDP = 1,
    PROTOCOL_TCP_IPV6 = 2, ///< cannot be opened
    PROTOCOL_UDP_IPV6 = 3
};

/// Owns one descriptor. One thread uses a socket at a time, though any may ask for the descriptor.
/// A failure logs one line and leaves the socket open.
class base_socket
{
public:
    explicit base_socket(socket_protocol protocol) : _protocol(protocol) {}
    base_socket(const base_socket&) = delete;
    base_socket& operator=(const base_socket&) = delete;
    virtual ~base_socket();

    /// Closes the descriptor that was open, if any.
    socket_result open();
    /// Adopts an IPv4 socket, which is closed with this object even after a failure.
    virtual socket_result open(int fd);
    virtual void close();

    /// A link-local IPv6 address needs the index of its interface as `scope_id`; for any other it has no effect.
    socket_result Bind(const ipaddressport& local, std::uint32_t scope_id = 0);
    /// To the wildcard address.
    socket_result Bind(std::uint16_t port);

    /// -1 while closed.
    int get_fd() const { return _fd; }
    socket_protocol get_protocol() const { return _protocol; }
    /// What was given to `Bind`, port 0 included. An unbound socket asks the system.
    const ipaddressport& get_local_address();

    /// `level` is a `vkosal_protocol` and `option` a `vkosal_socket_option`.
    bool get_socket_options(std::uint32_t level, std::uint32_t option, void* value, std::uint32_t* length) const;
    bool set_socket_options(std::uint32_t level, std::uint32_t option, const void* value, std::uint32_t length);

    /// As `vkosal_net_set_nonblocking`.
    int socket_fcntl(int command, int value = 0) const;
    bool set_nonblocking() { return socket_fcntl(VKOSAL_SET_NONBLOCKING, 1) >= 0; }
    bool set_blocking() { return socket_fcntl(VKOSAL_SET_NONBLOCKING, 0) >= 0; }
    bool is_nonblocking() const { return socket_fcntl(VKOSAL_GET_NONBLOCKING) == 1; }

    // An option that cannot be read is false or 0.

    bool enable_address_reuse() { return set_option(VKOSAL_SOL_SOCKET, VKOSAL_SO_REUSEADDR, 1); }

    bool enable_broadcast() { return set_option(VKOSAL_SOL_SOCKET, VKOSAL_SO_BROADCAST, 1); }
    bool disable_broadcast() { return set_option(VKOSAL_SOL_SOCKET, VKOSAL_SO_BROADCAST, 0); }
    bool is_broadcast() const { return get_option(VKOSAL_SOL_SOCKET, VKOSAL_SO_BROADCAST) != 0; }

    bool enable_debug() { return set_option(VKOSAL_SOL_SOCKET, VKOSAL_SO_DEBUG, 1); }
    bool disable_debug() { return set_option(VKOSAL_SOL_SOCKET, VKOSAL_SO_DEBUG, 0); }
    bool is_debug() const { return get_option(VKOSAL_SOL_SOCKET, VKOSAL_SO_DEBUG) != 0; }

    bool enable_keepalive() { return set_option(VKOSAL_SOL_SOCKET, VKOSAL_SO_KEEPALIVE, 1); }
    bool disable_keepalive() { return set_option(VKOSAL_SOL_SOCKET, VKOSAL_SO_KEEPALIVE, 0); }
    bool is_keepalive() const { return get_option(VKOSAL_SOL_SOCKET, VKOSAL_SO_KEEPALIVE) != 0; }

    /// These pass the switch without a time, which Linux refuses. Give `set_socket_options` a whole `linger` there.
    bool enable_linger() { return set_option(VKOSAL_SOL_SOCKET, VKOSAL_SO_LINGER, 1); }
    bool disable_linger() { return set_option(VKOSAL_SOL_SOCKET, VKOSAL_SO_LINGER, 0); }
    bool is_linger() const { return get_option(VKOSAL_SOL_SOCKET, VKOSAL_SO_LINGER) != 0; }

    bool set_ttl(std::uint32_t hops) { return set_option(VKOSAL_IPPROTO_IP, VKOSAL_IP_TTL, hops); }
    std::uint32_t get_ttl() const { return get_option(VKOSAL_IPPROTO_IP, VKOSAL_IP_TTL); }

    bool set_send_buffer_size(std::uint32_t bytes) { return set_option(VKOSAL_SOL_SOCKET, VKOSAL_SO_SNDBUF, bytes); }
    std::uint32_t get_send_buffer_size() const { return get_option(VKOSAL_SOL_SOCKET, VKOSAL_SO_SNDBUF); }
    bool set_receive_buffer_size(std::uint32_t bytes) { return set_option(VKOSAL_SOL_SOCKET, VKOSAL_SO_RCVBUF, bytes); }
    std::uint32_t get_receive_buffer_size() const { return get_option(VKOSAL_SOL_SOCKET, VKOSAL_SO_RCVBUF); }

    bool set_send_timeout(std::uint32_t ms) { return set_timeout(VKOSAL_SO_SNDTIMEO, ms); }
    std::uint32_t get_send_timeout() const { return get_timeout(VKOSAL_SO_SNDTIMEO); }
    bool set_receive_timeout(std::uint32_t ms) { return set_timeout(VKOSAL_SO_RCVTIMEO, ms); }
    std::uint32_t get_receive_timeout() const { return get_timeout(VKOSAL_SO_RCVTIMEO); }

    bool operator==(const base_socket& other) const { return get_fd() == other.get_fd(); }
    bool operator<(const base_socket& other) const { return get_fd() < other.get_fd(); }

protected:
    /// AF_INET or AF_INET6.
    int family() const;
    /// Closes the descriptor that was open, unless it is `fd`.
    void adopt(int fd);
    /// Asks the system for the local address, and keeps it.
    bool learn_local_address();

    bool set_option(vkosal_protocol level, vkosal_socket_option option, std::uint32_t value);
    std::uint32_t get_option(vkosal_protocol level, vkosal_socket_option option) const;

private:
    bool bind_to(const ipaddressport& local, std::uint32_t scope_id = 0);
    bool set_timeout(vkosal_socket_option option, std::uint32_t ms);
    std::uint32_t get_timeout(vkosal_socket_option option) const;

    socket_protocol _protocol;
    std::atomic<int> _fd{-1};
    ipaddressport _local_address;
    bool _local_address_known = false;
};

/// What the client and the server socket share: TCP over IPv4.
class tcp_socket : public base_socket
{
public:
    bool enable_nodelay() { return set_option(VKOSAL_IPPROTO_TCP, VKOSAL_TCP_NODELAY, 1); }
    bool disable_nodelay() { return set_option(VKOSAL_IPPROTO_TCP, VKOSAL_TCP_NODELAY, 0); }
    bool is_nodelay() const { return get_option(VKOSAL_IPPROTO_TCP, VKOSAL_TCP_NODELAY) != 0; }

protected:
    tcp_socket() : base_socket(PROTOCOL_TCP) {}
};

} // namespace csw::net
