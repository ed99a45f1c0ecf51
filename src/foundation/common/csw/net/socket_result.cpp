/*
 * Turns error codes of the OS layer into socket_result values. Each operation has its own table,
 * because the same code can mean different things to its callers; translate searches the table and
 * supplies the common fallbacks. No path yields SOCKET_OK, so callers can test a result as a plain
 * condition.
 */
#include "foundation/common/csw/net/socket_result.h"

#include "foundation/vkosal/error.h"

#include <initializer_list>
#include <utility>

namespace csw::net {

namespace {

socket_result translate(std::uint32_t code, std::initializer_list<std::pair<vkosal_error, socket_result>> table)
{
    // The first match wins, and the table goes before the fallbacks below. A code of 0 would not
    // become SOCKET_OK either.
    for (const auto& [error, result] : table) {
        if (error == code)
            return result;
    }
    return code == VKOSAL_EBADF || code == VKOSAL_ENOTSOCK ? SOCKET_NOT_OPEN : SOCKET_OTHER_ERROR;
}

} // namespace

socket_result adopt_failure(std::uint32_t code)
{
    return translate(code, {{VKOSAL_EFAULT, SOCKET_BAD_ADDRESS},
                            {VKOSAL_ENOBUFS, SOCKET_NO_BUFFER_SPACE},
                            {VKOSAL_ENOTCONN, SOCKET_NOT_CONNECTED}});
}

socket_result listen_failure(std::uint32_t code)
{
    // An address in use gives a value of its own here, 4, where connect_failure gives 2.
    return translate(code,
                     {{VKOSAL_EOPNOTSUPP, SOCKET_NOT_SUPPORTED}, {VKOSAL_EADDRINUSE, SOCKET_LISTEN_ADDRESS_IN_USE}});
}

socket_result blocking_connect_failure(std::uint32_t code)
{
    // These two codes are settled before connect_failure sees them. It would report
    // VKOSAL_EALREADY as SOCKET_ALREADY_IN_PROGRESS, and has no entry named for
    // VKOSAL_EWOULDBLOCK.
    if (code == VKOSAL_EWOULDBLOCK)
        return SOCKET_WOULD_BLOCK;
    return code == VKOSAL_EALREADY ? SOCKET_IN_PROGRESS : connect_failure(code);
}

socket_result connect_failure(std::uint32_t code)
{
    return translate(code, {{VKOSAL_EPERM, SOCKET_PERMISSION_DENIED},
                            {VKOSAL_EACCES, SOCKET_PERMISSION_DENIED},
                            {VKOSAL_EFAULT, SOCKET_BAD_ADDRESS},
                            {VKOSAL_EAGAIN, SOCKET_TRY_AGAIN},
                            {VKOSAL_EINPROGRESS, SOCKET_IN_PROGRESS},
                            {VKOSAL_EALREADY, SOCKET_ALREADY_IN_PROGRESS},
                            {VKOSAL_EAFNOSUPPORT, SOCKET_BAD_FAMILY},
                            {VKOSAL_EADDRINUSE, SOCKET_ADDRESS_IN_USE},
                            {VKOSAL_ENETUNREACH, SOCKET_NETWORK_UNREACHABLE},
                            {VKOSAL_EISCONN, SOCKET_ALREADY_CONNECTED},
                            {VKOSAL_ETIMEDOUT, SOCKET_TIMED_OUT},
                            {VKOSAL_ECONNREFUSED, SOCKET_CONNECTION_REFUSED}});
}

socket_result receive_failure(std::uint32_t code)
{
    // VKOSAL_ECONNRESET has no entry and ends as SOCKET_OTHER_ERROR, so a caller that wants to
    // tell a reset must test for it first.
    return translate(code, {{VKOSAL_EWOULDBLOCK, SOCKET_WOULD_BLOCK},
                            {VKOSAL_EINTR, SOCKET_INTERRUPTED},
                            {VKOSAL_ENOMEM, SOCKET_NO_MEMORY},
                            {VKOSAL_EFAULT, SOCKET_BAD_ADDRESS},
                            {VKOSAL_EINVAL, SOCKET_INVALID_ARGUMENT},
                            {VKOSAL_ENOTCONN, SOCKET_NOT_CONNECTED},
                            {VKOSAL_ECONNREFUSED, SOCKET_NOT_CONNECTED}});
}

socket_result send_failure(std::uint32_t code)
{
    // Two codes share SOCKET_NO_MEMORY here, while adopt_failure gives VKOSAL_ENOBUFS a result of
    // its own. A bad address also differs from the one that receiving reports.
    return translate(code, {{VKOSAL_EWOULDBLOCK, SOCKET_WOULD_BLOCK},
                            {VKOSAL_EINTR, SOCKET_INTERRUPTED},
                            {VKOSAL_ENOMEM, SOCKET_NO_MEMORY},
                            {VKOSAL_ENOBUFS, SOCKET_NO_MEMORY},
                            {VKOSAL_EFAULT, SOCKET_BAD_SEND_ADDRESS},
                            {VKOSAL_EINVAL, SOCKET_INVALID_ARGUMENT},
                            {VKOSAL_EPIPE, SOCKET_NOT_CONNECTED},
                            {VKOSAL_EMSGSIZE, SOCKET_MESSAGE_TOO_LONG}});
}

} // namespace csw::net
