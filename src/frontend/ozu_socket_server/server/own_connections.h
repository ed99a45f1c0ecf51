#pragma once

#include <sys/socket.h>

namespace adp::own_connections {

// The connections that this process opens to its own app socket server. Only such a connection may lend the
// process's descriptors in a temporary-file response, and the server tells one from the outside by asking here at
// its accept: one look-up, whatever the process holds. A connection is recorded, both its ends, from before it
// connects until it is forgotten just before it closes, so the server finds it whenever its peer still has its end.
// Process-wide behind one mutex; every call costs a logarithm of the connections recorded, and any thread may call.

/// Binds `fd`, a stream socket that is neither bound nor connected, to a port of its own on the address of `server`,
/// records it as a connection of this process to `server`, and then connects it, blocking. Returns what connect
/// returns: 0, or -1 with errno set (and the socket forgotten again). It takes SO_REUSEADDR and SO_REUSEPORT off the
/// socket, which must not have them back: while it is open, no other socket can then bind its address and port, so
/// no other process can pass for it.
int connect(int fd, const sockaddr* server, socklen_t length);

/// Forgets the connection of `fd`; to be called before `fd` is closed. A socket that is not recorded is left alone.
void forget(int fd);

/// Whether the other end of `accepted`, a socket that a server of this process accepted, is a recorded connection of
/// this process to that very server.
bool is_peer_of_this_process(int accepted);

} // namespace adp::own_connections
