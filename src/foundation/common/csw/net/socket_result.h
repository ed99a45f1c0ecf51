#pragma once

#include <cstdint>

namespace csw::net {

/// What an operation of any socket class returns.
enum socket_result : std::uint32_t
{
    SOCKET_OK = 0,
    SOCKET_ADDRESS_IN_USE = 2,
    SOCKET_ALREADY_CONNECTED = 3,
    SOCKET_LISTEN_ADDRESS_IN_USE = 4,
    SOCKET_NOT_OPEN = 5, ///< or not a socket
    SOCKET_BAD_ADDRESS = 6,
    SOCKET_PERMISSION_DENIED = 7,
    SOCKET_IN_PROGRESS = 8,
    SOCKET_BAD_SEND_ADDRESS = 10,
    SOCKET_BAD_FAMILY = 11,
    SOCKET_INTERRUPTED = 12,
    SOCKET_INVALID_ARGUMENT = 13,
    SOCKET_INVALID_PROTOCOL = 14,
    SOCKET_MESSAGE_TOO_LONG = 16,
    SOCKET_NETWORK_UNREACHABLE = 17,
    SOCKET_TRY_AGAIN = 18,
    SOCKET_CANNOT_OPEN = 19,
    SOCKET_NO_MEMORY = 20,
    SOCKET_ALREADY_IN_PROGRESS = 21,
    SOCKET_NO_BUFFER_SPACE = 22,
    SOCKET_NOT_CONNECTED = 23, ///< also: closed or reset by the peer, broken pipe
    SOCKET_CONNECTION_REFUSED = 26,
    SOCKET_NOT_SUPPORTED = 28,
    SOCKET_TIMED_OUT = 29,
    SOCKET_WOULD_BLOCK = 30,
    SOCKET_BIND_FAILED = 32,
    SOCKET_OTHER_ERROR = 34
};

// The result that stands for an error code of the OS layer, by the operation that failed.
socket_result adopt_failure(std::uint32_t code);
socket_result listen_failure(std::uint32_t code);
socket_result blocking_connect_failure(std::uint32_t code);
socket_result connect_failure(std::uint32_t code);
socket_result receive_failure(std::uint32_t code);
socket_result send_failure(std::uint32_t code);

} // namespace csw::net
