#pragma once

// Sockets, pipes and name resolution. Families, socket addresses and flags are the platform's; types, protocols and
// options are the layer's own indices. A failure gives -1 or null, and `vkosal_get_errno` tells the cause. A missing
// argument, an index out of range and an IPv6 address shorter than VKOSAL_IPV6_ADDRESS_LENGTH are invalid arguments.

#include "foundation/vkosal/types.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

enum vkosal_socket_type : uint32_t
{
    VKOSAL_SOCK_STREAM = 0,
    VKOSAL_SOCK_DGRAM = 1,
    VKOSAL_SOCK_RAW = 2,
    VKOSAL_SOCK_UNKNOWN = 3
};

/// The protocol of a socket, and the level of an option.
enum vkosal_protocol : uint32_t
{
    VKOSAL_IPPROTO_IP = 0,
    VKOSAL_IPPROTO_IPV6 = 1,
    VKOSAL_IPPROTO_UDP = 2,
    VKOSAL_IPPROTO_TCP = 3,
    VKOSAL_IPPROTO_RAW = 4,
    VKOSAL_IPPROTO_ICMP = 5,
    VKOSAL_SOL_SOCKET = 5,
    VKOSAL_IPPROTO_UNKNOWN = 6
};

enum vkosal_socket_option : uint32_t
{
    VKOSAL_SO_DEBUG = 0,
    VKOSAL_SO_ACCEPTCONN = 1,
    VKOSAL_SO_BROADCAST = 2,
    VKOSAL_SO_REUSEADDR = 3,
    VKOSAL_SO_KEEPALIVE = 4,
    VKOSAL_SO_LINGER = 5,
    VKOSAL_SO_SNDBUF = 6,
    VKOSAL_SO_RCVBUF = 7,
    VKOSAL_SO_RCVTIMEO = 8,
    VKOSAL_SO_SNDTIMEO = 9,
    VKOSAL_SO_ERROR = 10,
    VKOSAL_TCP_NODELAY = 11,
    VKOSAL_IP_ADD_MEMBERSHIP = 12,
    VKOSAL_IP_DROP_MEMBERSHIP = 13,
    VKOSAL_IP_TTL = 14,
    VKOSAL_IP_TOS = 15,
    VKOSAL_IPV6_ADD_MEMBERSHIP = 16,
    VKOSAL_IPV6_DROP_MEMBERSHIP = 17,
    VKOSAL_IPV6_MULTICAST_IF = 18,
    VKOSAL_IPV6_MULTICAST_LOOP = 19,
    VKOSAL_IPV6_ADDRFORM = 20,
    VKOSAL_IPV6_PKTINFO = 21,
    VKOSAL_IPV6_UNICAST_HOPS = 22,
    VKOSAL_IPV6_V6ONLY = 23
};

enum vkosal_shutdown_how : uint32_t
{
    VKOSAL_SHUT_RD = 0,
    VKOSAL_SHUT_WR = 1,
    VKOSAL_SHUT_RDWR = 2
};

enum vkosal_nonblocking_command : int
{
    VKOSAL_GET_NONBLOCKING = 0,
    VKOSAL_SET_NONBLOCKING = 1
};

enum vkosal_lookup_result : int
{
    VKOSAL_EAI_OK = 0,
    VKOSAL_EAI_AGAIN = 1,
    VKOSAL_EAI_FAIL = 2,
    VKOSAL_EAI_FAMILY = 3,
    VKOSAL_EAI_NONAME = 4,
    VKOSAL_EAI_SERVICE = 5,
    VKOSAL_EAI_SOCKTYPE = 6,
    VKOSAL_EAI_OTHER = 7
};

constexpr socklen_t VKOSAL_IPV6_ADDRESS_LENGTH = 40;
constexpr size_t VKOSAL_FD_SETSIZE = 256;
constexpr size_t VKOSAL_DATAGRAM_BATCH = 64;

/// Up to 256 descriptors of any value, in the order of insertion.
struct vkosal_fd_set
{
    size_t count = 0;
    int members[VKOSAL_FD_SETSIZE] = {};
};

/// One answer of name resolution. As hints, only the family, the type and the protocol count.
struct vkosal_net_addrinfo_t
{
    uint64_t flags = 0;
    uint32_t family = AF_UNSPEC;
    uint32_t socket_type = VKOSAL_SOCK_STREAM;
    uint32_t protocol = VKOSAL_IPPROTO_IP;
    uint64_t address_length = 0;
    sockaddr_storage address = {};
    const char* canonical_name = nullptr; ///< always null
    vkosal_net_addrinfo_t* next = nullptr;
};

/// A place for one received datagram. A longer one is cut to the capacity.
struct vkosal_datagram
{
    void* buffer = nullptr;
    uint32_t capacity = 0;
    uint32_t length = 0;
};

// Sockets

/// `variant`, 0 to 2, is checked and changes nothing.
int vkosal_net_socket(int family, uint32_t type, uint32_t protocol, uint32_t variant = 0);
/// The `vkosal_socket_type` of an open socket.
int vkosal_net_get_socket_type(int socket);
int vkosal_net_bind(int socket, const sockaddr* address, socklen_t length);
int vkosal_net_listen(int socket, int backlog);
int vkosal_net_accept(int socket, sockaddr* address, socklen_t* length);
/// Refuses a socket that has a peer, with VKOSAL_EISCONN.
int vkosal_net_connect(int socket, const sockaddr* address, socklen_t length);
/// 0 if a non-blocking connection has been established. The socket must be a member of `ready`.
int vkosal_net_connect_complete(int socket, const sockaddr* address, socklen_t length, const vkosal_fd_set* ready);
int vkosal_net_getpeername(int socket, sockaddr* address, socklen_t* length);
int vkosal_net_getsockname(int socket, sockaddr* address, socklen_t* length);
int vkosal_net_setsockopt(int socket, uint32_t level, uint32_t option, const void* value, socklen_t length);
int vkosal_net_getsockopt(int socket, uint32_t level, uint32_t option, void* value, socklen_t* length);
int vkosal_net_shutdown(int socket, uint32_t how);
int vkosal_net_close(int socket);
/// VKOSAL_SET_NONBLOCKING takes the mode from bit 0 of `value`. Any other command returns it, as 1 or 0.
int vkosal_net_set_nonblocking(int socket, int command, int value = 0);

/// Neither ever raises SIGPIPE.
ssize_t vkosal_net_send(int socket, const void* buffer, size_t length, int flags);
ssize_t vkosal_net_sendto(int socket, const void* buffer, size_t length, int flags, const sockaddr* address,
                          socklen_t address_length);

ssize_t vkosal_net_recv(int socket, void* buffer, size_t length, int flags);
ssize_t vkosal_net_recvfrom(int socket, void* buffer, size_t length, int flags, sockaddr* address,
                            socklen_t* address_length);
/// Receives up to `count` datagrams, VKOSAL_DATAGRAM_BATCH at most, in one system call, and returns how many.
/// A blocking socket waits for the first only.
int vkosal_net_recv_batch(int socket, vkosal_datagram* datagrams, size_t count, int flags);

// Descriptor sets. A null set is an empty one that stays empty.

void vkosal_net_fd_zero(vkosal_fd_set* set);
/// Appends, even a duplicate. A full set stays as it is.
void vkosal_net_fd_set(int fd, vkosal_fd_set* set);
/// The last member takes the place of the one removed.
void vkosal_net_fd_clr(int fd, vkosal_fd_set* set);
int vkosal_net_fd_isset(int fd, const vkosal_fd_set* set);

/// Waits until members are ready, leaves only those in the sets, and returns their number. A time-out gives 0, and
/// like a failure leaves the sets alone. A null `timeout` sets no limit. The first argument is not used.
int vkosal_net_select(int count, vkosal_fd_set* readable, vkosal_fd_set* writable, vkosal_fd_set* exceptional,
                      const vkosal_timeval* timeout);

// Pipes and plain descriptors

int vkosal_net_pipe(int* read_end, int* write_end);
/// Sets both to -1.
int vkosal_net_close_pipe(int* read_end, int* write_end);
ssize_t vkosal_net_read(int fd, void* buffer, size_t count);
ssize_t vkosal_net_write(int fd, const void* buffer, size_t count);

// Byte order

inline uint16_t vkosal_net_htons(uint16_t value)
{
    return htons(value);
}
inline uint16_t vkosal_net_ntohs(uint16_t value)
{
    return ntohs(value);
}
inline uint32_t vkosal_net_htonl(uint32_t value)
{
    return htonl(value);
}
inline uint32_t vkosal_net_ntohl(uint32_t value)
{
    return ntohl(value);
}

// Addresses and names. An IPv4 address in a uint32_t is in network order.

/// The text lasts until the calling thread's next call.
const char* vkosal_net_inet_ntoa(uint32_t address);
/// 0 for a null text, INADDR_NONE for one that is no address.
uint32_t vkosal_net_inet_addr(const char* text);
/// 1, or 0 for a text that is no address.
int vkosal_net_inet_pton(int family, const char* text, void* address);
const char* vkosal_net_inet_ntop(int family, const void* address, char* text, socklen_t size);

/// Returns a `vkosal_lookup_result`. The list, null on failure, is the caller's to free.
int vkosal_net_getaddrinfo(const char* node, const vkosal_net_addrinfo_t* hints, vkosal_net_addrinfo_t** list);
void vkosal_net_freeaddrinfo(vkosal_net_addrinfo_t* list);
/// The first IPv4 address of the host's own name, or 0.
uint32_t vkosal_net_get_local_address();
