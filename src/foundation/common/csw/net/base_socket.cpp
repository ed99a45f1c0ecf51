/*
 * Owns one socket descriptor, either opened here for the configured protocol or taken over from a
 * caller, and wraps the OS calls on it. Both forms of `open` go through `adopt`, which closes the
 * previous descriptor and forgets its address. The local address is cached: a successful bind or
 * query marks it known, and `get_local_address` asks the OS when it is not. Most failures are
 * printed here and returned as a result code, false or 0.
 */
#include "foundation/common/csw/net/base_socket.h"

#include "foundation/common/csw/net/socket_address.h"
#include "foundation/vkosal/debug.h"
#include "foundation/vkosal/error.h"

#include <sys/time.h>

namespace csw::net {

base_socket::~base_socket()
{
    // The qualified name picks this class's own `close`, as the derived parts are already gone
    // when a base destructor runs.
    base_socket::close();
}

socket_result base_socket::open()
{
    // Closes any earlier descriptor before the protocol check, so a refused protocol also leaves
    // the socket closed.
    adopt(-1);
    if (_protocol != PROTOCOL_TCP && _protocol != PROTOCOL_UDP && _protocol != PROTOCOL_UDP_IPV6) {
        VKOSAL_PRINT(ERROR, "[socket::open] Invalid Protocol");
        return SOCKET_INVALID_PROTOCOL;
    }
    const auto type = _protocol == PROTOCOL_TCP ? VKOSAL_SOCK_STREAM : VKOSAL_SOCK_DGRAM;
    _fd = vkosal_net_socket(family(), type, VKOSAL_IPPROTO_IP);
    VKOSAL_PRINT(MED, "opened socket with FD %d", get_fd());
    if (_fd < 0) {
        VKOSAL_PRINT(ERROR, "[socket::open] open socket error : protocol is %d", _protocol);
        return SOCKET_CANNOT_OPEN;
    }
    return SOCKET_OK;
}

socket_result base_socket::open(int fd)
{
    // Ownership passes before the checks: a descriptor refused for its type or family is still
    // held here, and a later `close` or the destructor closes it.
    adopt(fd);
    if (fd < 0) {
        VKOSAL_PRINT(ERROR, "[socket::open] BADFILEDESCRIPTOR");
        return SOCKET_CANNOT_OPEN;
    }
    const int type = vkosal_net_get_socket_type(fd);
    if (type != VKOSAL_SOCK_STREAM && type != VKOSAL_SOCK_DGRAM) {
        VKOSAL_PRINT(ERROR, "[socket::open] create socket error: %d", type);
        return SOCKET_INVALID_PROTOCOL;
    }
    _protocol = type == VKOSAL_SOCK_STREAM ? PROTOCOL_TCP : PROTOCOL_UDP;

    socket_address local;
    if (vkosal_net_getsockname(fd, local.get(), &local.length()) != 0) {
        VKOSAL_PRINT(ERROR, "[socket::open] unknown sockname ");
        return adopt_failure(vkosal_get_errno());
    }
    // A datagram socket was just recorded as `PROTOCOL_UDP`, which `family` maps to AF_INET.
    // Accepting another family here would make later binds build addresses of the wrong kind.
    if (local.family() != AF_INET) {
        VKOSAL_PRINT(ERROR, "[socket::open] unknown family ");
        return SOCKET_BAD_FAMILY;
    }
    _local_address = local.to_ipaddressport();
    _local_address_known = true;
    return SOCKET_OK;
}

void base_socket::close()
{
    // The exchange lets one caller alone obtain the descriptor, so concurrent or repeated calls
    // close it once. A second close could hit an unrelated socket that has been given the same
    // number.
    if (const int fd = _fd.exchange(-1); fd >= 0)
        vkosal_net_close(fd);
}

socket_result base_socket::Bind(const ipaddressport& local, std::uint32_t scope_id)
{
    if (_fd < 0)
        return SOCKET_NOT_OPEN;
    if (bind_to(local, scope_id))
        return SOCKET_OK;
    VKOSAL_PRINT(ERROR, "[socket::Bind] bind failed to ipport: %s, error = %d", local.to_string().c_str(),
                 vkosal_get_errno());
    return SOCKET_BIND_FAILED;
}

socket_result base_socket::Bind(std::uint16_t port)
{
    if (_fd < 0)
        return SOCKET_NOT_OPEN;
    ipaddress wildcard;
    // The wildcard has to be of the socket's own family, so an IPv6 socket gets the all-zero IPv6
    // address.
    if (family() == AF_INET6)
        wildcard.set_ipv6(0, 0);
    if (bind_to({wildcard, port}))
        return SOCKET_OK;
    VKOSAL_PRINT(ERROR, "[socket::Bind] bind failed to port: %d, error = %d", port, vkosal_get_errno());
    return SOCKET_BIND_FAILED;
}

const ipaddressport& base_socket::get_local_address()
{
    // If the OS query fails, the stored address is returned as it stands and the next call asks
    // again.
    if (!_local_address_known)
        learn_local_address();
    return _local_address;
}

bool base_socket::get_socket_options(std::uint32_t level, std::uint32_t option, void* value,
                                     std::uint32_t* length) const
{
    if (vkosal_net_getsockopt(_fd, level, option, value, length) == 0)
        return true;
    VKOSAL_PRINT(ERROR, "[socket::get_socket_options] failed with error = %d", vkosal_get_errno());
    return false;
}

bool base_socket::set_socket_options(std::uint32_t level, std::uint32_t option, const void* value, std::uint32_t length)
{
    if (_fd < 0) {
        VKOSAL_PRINT(ERROR, "[socket::set_scoket_options] failed: invalid socket");
        return false;
    }
    if (vkosal_net_setsockopt(_fd, level, option, value, length) == 0)
        return true;
    VKOSAL_PRINT(ERROR, "[socket::set_scoket_options] failed with error = %d", vkosal_get_errno());
    return false;
}

int base_socket::socket_fcntl(int command, int value) const
{
    const int result = vkosal_net_set_nonblocking(_fd, command, value);
    if (result < 0)
        VKOSAL_PRINT(ERROR, "[socket::socket_fcntl] failed with error = %d", vkosal_get_errno());
    return result;
}

int base_socket::family() const
{
    // `open` admits three protocols, so for a socket opened there the IPv6 branch means
    // `PROTOCOL_UDP_IPV6`.
    return _protocol == PROTOCOL_TCP || _protocol == PROTOCOL_UDP ? AF_INET : AF_INET6;
}

void base_socket::adopt(int fd)
{
    // Handing the socket the descriptor it already holds must not close it: with 7 held,
    // `adopt(7)` keeps 7 open and just forgets the cached address.
    if (fd != _fd)
        close();
    _fd = fd;
    _local_address_known = false;
}

bool base_socket::learn_local_address()
{
    socket_address local;
    if (vkosal_net_getsockname(_fd, local.get(), &local.length()) != 0)
        return false;
    _local_address = local.to_ipaddressport();
    _local_address_known = true;
    return true;
}

bool base_socket::set_option(vkosal_protocol level, vkosal_socket_option option, std::uint32_t value)
{
    return set_socket_options(level, option, &value, sizeof value);
}

std::uint32_t base_socket::get_option(vkosal_protocol level, vkosal_socket_option option) const
{
    std::uint32_t value = 0;
    std::uint32_t length = sizeof value;
    // A failed query gives 0, which a caller cannot tell from an option whose value is 0.
    return get_socket_options(level, option, &value, &length) ? value : 0;
}

bool base_socket::bind_to(const ipaddressport& local, std::uint32_t scope_id)
{
    _local_address = local;
    socket_address native(family(), local, scope_id);
    // After a failed bind the requested address stays stored but marked unknown, so
    // `get_local_address` asks the OS first.
    _local_address_known = vkosal_net_bind(_fd, native.get(), native.length()) == 0;
    return _local_address_known;
}

bool base_socket::set_timeout(vkosal_socket_option option, std::uint32_t ms)
{
    // Splits milliseconds into seconds and microseconds: 1500 gives 1 s and 500 * 1000 = 500000
    // us.
    const timeval span{ms / 1000, ms % 1000 * 1000};
    return set_socket_options(VKOSAL_SOL_SOCKET, option, &span, sizeof span);
}

std::uint32_t base_socket::get_timeout(vkosal_socket_option option) const
{
    timeval span{};
    std::uint32_t length = sizeof span;
    if (!get_socket_options(VKOSAL_SOL_SOCKET, option, &span, &length))
        return 0;
    // The reverse of `set_timeout`: 1 s and 500000 us give 1000 + 500 = 1500. A remainder below
    // one millisecond is dropped.
    return static_cast<std::uint32_t>(span.tv_sec * 1000 + span.tv_usec / 1000);
}

} // namespace csw::net
