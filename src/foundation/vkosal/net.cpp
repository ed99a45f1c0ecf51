#include "foundation/vkosal/net.h"

#include "foundation/vkosal/debug.h"
#include "foundation/vkosal/error.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>

namespace {

// The platform's values, by the layer's indices.
constexpr int native_types[] = {SOCK_STREAM, SOCK_DGRAM, SOCK_RAW};
constexpr int native_protocols[] = {IPPROTO_IP, IPPROTO_IPV6, IPPROTO_UDP, IPPROTO_TCP, IPPROTO_RAW, IPPROTO_ICMP};
constexpr int native_levels[] = {IPPROTO_IP, IPPROTO_IPV6, IPPROTO_UDP, IPPROTO_TCP, IPPROTO_RAW, SOL_SOCKET};
constexpr int native_shutdowns[] = {SHUT_RD, SHUT_WR, SHUT_RDWR};
constexpr int native_options[] = {
    SO_DEBUG,
    SO_ACCEPTCONN,
    SO_BROADCAST,
    SO_REUSEADDR,
    SO_KEEPALIVE,
    SO_LINGER,
    SO_SNDBUF,
    SO_RCVBUF,
    SO_RCVTIMEO,
    SO_SNDTIMEO,
    SO_ERROR,
    TCP_NODELAY,
    IP_ADD_MEMBERSHIP,
    IP_DROP_MEMBERSHIP,
    IP_TTL,
    IP_TOS,
    IPV6_ADD_MEMBERSHIP,
    IPV6_DROP_MEMBERSHIP,
    IPV6_MULTICAST_IF,
    IPV6_MULTICAST_LOOP,
    IPV6_ADDRFORM,
    IPV6_PKTINFO,
    IPV6_UNICAST_HOPS,
    IPV6_V6ONLY,
};
constexpr int native_lookup_results[] = {0, EAI_AGAIN, EAI_FAIL, EAI_FAMILY, EAI_NONAME, EAI_SERVICE, EAI_SOCKTYPE};

constexpr uint32_t last_socket_variant = 2;
constexpr size_t longest_host_name = 128;

/// The index of a platform value. One that the table lacks gets the next index, which stands for "unknown".
template <size_t Size>
int index_of(const int (&table)[Size], int native)
{
    return static_cast<int>(std::find(table, table + Size, native) - table);
}

int invalid()
{
    return vkosal_fail(VKOSAL_EINVAL);
}

bool is_valid_kind(uint32_t type, uint32_t protocol)
{
    return type < std::size(native_types) && protocol < std::size(native_protocols);
}

bool is_valid_option(uint32_t level, uint32_t option)
{
    return level < std::size(native_levels) && option < std::size(native_options);
}

bool is_valid_address(const sockaddr* address, socklen_t length)
{
    return address && (address->sa_family != AF_INET6 || length >= VKOSAL_IPV6_ADDRESS_LENGTH);
}

bool has_peer(int socket)
{
    sockaddr_storage peer;
    socklen_t length = sizeof peer;
    return getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

/// Sets errno to what is wrong with the arguments of an address conversion, or clears it.
bool can_convert(int family, const void* from, const void* to)
{
    if (family != AF_INET && family != AF_INET6)
        vkosal_set_errno(VKOSAL_EAFNOSUPPORT);
    else
        vkosal_set_errno(from && to ? VKOSAL_OK : VKOSAL_EINVAL);
    return errno == 0;
}

vkosal_net_addrinfo_t* vkosal_net_addrinfo_from_native(const addrinfo& native)
{
    auto* node = new (std::nothrow) vkosal_net_addrinfo_t;
    if (!node) {
        // No exception leaves the layer; without memory the process ends, as on a failed assertion.
        VKOSAL_PRINT(FATAL, "vkosal_net_addrinfo_from_native: Assertion `(\"osalPtr should be not be null\", "
                            "osalPtr!=NULL)' failed.");
        std::abort();
    }
    node->family = native.ai_family;
    node->socket_type = index_of(native_types, native.ai_socktype);
    node->protocol = index_of(native_protocols, native.ai_protocol);
    node->address_length = std::min<size_t>(native.ai_addrlen, sizeof node->address);
    std::memcpy(&node->address, native.ai_addr, node->address_length);
    return node;
}

} // namespace

int vkosal_net_socket(int family, uint32_t type, uint32_t protocol, uint32_t variant)
{
    if (!is_valid_kind(type, protocol) || variant > last_socket_variant)
        return invalid();
    return socket(family, native_types[type] | SOCK_CLOEXEC, native_protocols[protocol]);
}

int vkosal_net_get_socket_type(int socket)
{
    int type = 0;
    socklen_t length = sizeof type;
    return getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &length) == 0 ? index_of(native_types, type) : -1;
}

int vkosal_net_bind(int socket, const sockaddr* address, socklen_t length)
{
    return is_valid_address(address, length) ? bind(socket, address, length) : invalid();
}

int vkosal_net_listen(int socket, int backlog)
{
    return listen(socket, backlog);
}

int vkosal_net_accept(int socket, sockaddr* address, socklen_t* length)
{
    return address && length ? accept4(socket, address, length, SOCK_CLOEXEC) : invalid();
}

int vkosal_net_connect(int socket, const sockaddr* address, socklen_t length)
{
    if (!is_valid_address(address, length))
        return invalid();
    return has_peer(socket) ? vkosal_fail(VKOSAL_EISCONN) : connect(socket, address, length);
}

int vkosal_net_connect_complete(int socket, const sockaddr* address, socklen_t length, const vkosal_fd_set* ready)
{
    if (!is_valid_address(address, length) || !vkosal_net_fd_isset(socket, ready))
        return invalid();
    return has_peer(socket) || (connect(socket, address, length) != 0 && errno == EISCONN) ? 0 : -1;
}

int vkosal_net_getpeername(int socket, sockaddr* address, socklen_t* length)
{
    return address && length ? getpeername(socket, address, length) : invalid();
}

int vkosal_net_getsockname(int socket, sockaddr* address, socklen_t* length)
{
    return address && length ? getsockname(socket, address, length) : invalid();
}

int vkosal_net_setsockopt(int socket, uint32_t level, uint32_t option, const void* value, socklen_t length)
{
    if (!is_valid_option(level, option) || !value)
        return invalid();
    return setsockopt(socket, native_levels[level], native_options[option], value, length);
}

int vkosal_net_getsockopt(int socket, uint32_t level, uint32_t option, void* value, socklen_t* length)
{
    if (!is_valid_option(level, option) || !value || !length)
        return invalid();
    return getsockopt(socket, native_levels[level], native_options[option], value, length);
}

int vkosal_net_shutdown(int socket, uint32_t how)
{
    return how < std::size(native_shutdowns) ? shutdown(socket, native_shutdowns[how]) : invalid();
}

int vkosal_net_close(int socket)
{
    return close(socket);
}

int vkosal_net_set_nonblocking(int socket, int command, int value)
{
    const int flags = fcntl(socket, F_GETFL);
    if (flags < 0)
        return -1;
    if (command != VKOSAL_SET_NONBLOCKING)
        return (flags & O_NONBLOCK) ? 1 : 0;
    return fcntl(socket, F_SETFL, (value & 1) ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

ssize_t vkosal_net_send(int socket, const void* buffer, size_t length, int flags)
{
    return buffer ? send(socket, buffer, length, flags | MSG_NOSIGNAL) : invalid();
}

ssize_t vkosal_net_sendto(int socket, const void* buffer, size_t length, int flags, const sockaddr* address,
                          socklen_t address_length)
{
    if (!buffer || !is_valid_address(address, address_length))
        return invalid();
    return sendto(socket, buffer, length, flags | MSG_NOSIGNAL, address, address_length);
}

ssize_t vkosal_net_recv(int socket, void* buffer, size_t length, int flags)
{
    return buffer ? recv(socket, buffer, length, flags) : invalid();
}

ssize_t vkosal_net_recvfrom(int socket, void* buffer, size_t length, int flags, sockaddr* address,
                            socklen_t* address_length)
{
    if (!buffer || !address || !address_length)
        return invalid();
    return recvfrom(socket, buffer, length, flags, address, address_length);
}

int vkosal_net_recv_batch(int socket, vkosal_datagram* datagrams, size_t count, int flags)
{
    if (!datagrams)
        return invalid();
    count = std::min(count, VKOSAL_DATAGRAM_BATCH);
    iovec buffers[VKOSAL_DATAGRAM_BATCH];
    mmsghdr messages[VKOSAL_DATAGRAM_BATCH];
    for (size_t i = 0; i < count; ++i) {
        buffers[i] = {datagrams[i].buffer, datagrams[i].capacity};
        messages[i] = {};
        messages[i].msg_hdr.msg_iov = &buffers[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int received = recvmmsg(socket, messages, count, flags | MSG_WAITFORONE, nullptr);
    for (int i = 0; i < received; ++i)
        datagrams[i].length = messages[i].msg_len;
    return received;
}

int vkosal_net_pipe(int* read_end, int* write_end)
{
    if (!read_end || !write_end)
        return invalid();
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    *read_end = ends[0];
    *write_end = ends[1];
    return 0;
}

int vkosal_net_close_pipe(int* read_end, int* write_end)
{
    if (!read_end || !write_end)
        return invalid();
    const int first = close(std::exchange(*read_end, -1));
    return close(std::exchange(*write_end, -1)) == 0 ? first : -1;
}

ssize_t vkosal_net_read(int fd, void* buffer, size_t count)
{
    return read(fd, buffer, count);
}

ssize_t vkosal_net_write(int fd, const void* buffer, size_t count)
{
    return write(fd, buffer, count);
}

const char* vkosal_net_inet_ntoa(uint32_t address)
{
    thread_local char text[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &address, text, sizeof text);
}

uint32_t vkosal_net_inet_addr(const char* text)
{
    return text ? inet_addr(text) : 0;
}

int vkosal_net_inet_pton(int family, const char* text, void* address)
{
    return can_convert(family, text, address) ? inet_pton(family, text, address) : -1;
}

const char* vkosal_net_inet_ntop(int family, const void* address, char* text, socklen_t size)
{
    return can_convert(family, address, text) ? inet_ntop(family, address, text, size) : nullptr;
}

int vkosal_net_getaddrinfo(const char* node, const vkosal_net_addrinfo_t* hints, vkosal_net_addrinfo_t** list)
{
    if (list)
        *list = nullptr;
    if (!node || !list || (hints && !is_valid_kind(hints->socket_type, hints->protocol))) {
        vkosal_set_errno(VKOSAL_EINVAL);
        return VKOSAL_EAI_FAIL;
    }
    addrinfo native_hints{};
    if (hints) {
        native_hints.ai_family = static_cast<int>(hints->family);
        native_hints.ai_socktype = native_types[hints->socket_type];
        native_hints.ai_protocol = native_protocols[hints->protocol];
    }
    addrinfo* answers = nullptr;
    if (const int error = getaddrinfo(node, nullptr, hints ? &native_hints : nullptr, &answers))
        return index_of(native_lookup_results, error);
    for (const addrinfo* answer = answers; answer; answer = answer->ai_next) {
        *list = vkosal_net_addrinfo_from_native(*answer);
        list = &(*list)->next;
    }
    freeaddrinfo(answers);
    return VKOSAL_EAI_OK;
}

void vkosal_net_freeaddrinfo(vkosal_net_addrinfo_t* list)
{
    while (list)
        delete std::exchange(list, list->next);
}

uint32_t vkosal_net_get_local_address()
{
    char name[longest_host_name + 1] = {};
    vkosal_net_addrinfo_t hints;
    hints.family = AF_INET;
    vkosal_net_addrinfo_t* answers = nullptr;
    if (gethostname(name, longest_host_name) != 0 || vkosal_net_getaddrinfo(name, &hints, &answers) != 0 || !answers)
        return 0;
    sockaddr_in address;
    std::memcpy(&address, &answers->address, sizeof address);
    vkosal_net_freeaddrinfo(answers);
    return address.sin_addr.s_addr;
}
