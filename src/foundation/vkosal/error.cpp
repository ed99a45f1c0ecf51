#include "foundation/vkosal/error.h"

#include <cerrno>

namespace {

constexpr int no_errno_value = -2;

constexpr struct
{
    uint32_t code;
    int value;
} errors[] = {
    {VKOSAL_OK, 0},
    {VKOSAL_EPERM, EPERM},
    {VKOSAL_ENOENT, ENOENT},
    {VKOSAL_ESRCH, ESRCH},
    {VKOSAL_EINTR, EINTR},
    {VKOSAL_EIO, EIO},
    {VKOSAL_ENXIO, ENXIO},
    {VKOSAL_E2BIG, E2BIG},
    {VKOSAL_ENOEXEC, ENOEXEC},
    {VKOSAL_EBADF, EBADF},
    {VKOSAL_ECHILD, ECHILD},
    {VKOSAL_EDEADLK, EDEADLK},
    {VKOSAL_ENOMEM, ENOMEM},
    {VKOSAL_EACCES, EACCES},
    {VKOSAL_EFAULT, EFAULT},
    {VKOSAL_ECANCELED, ECANCELED},
    {VKOSAL_EBUSY, EBUSY},
    {VKOSAL_EEXIST, EEXIST},
    {VKOSAL_EXDEV, EXDEV},
    {VKOSAL_ENODEV, ENODEV},
    {VKOSAL_ENOTDIR, ENOTDIR},
    {VKOSAL_EISDIR, EISDIR},
    {VKOSAL_EINVAL, EINVAL},
    {VKOSAL_ENFILE, ENFILE},
    {VKOSAL_EMFILE, EMFILE},
    {VKOSAL_ENOTTY, ENOTTY},
    {VKOSAL_EFBIG, EFBIG},
    {VKOSAL_ENOSPC, ENOSPC},
    {VKOSAL_ESPIPE, ESPIPE},
    {VKOSAL_EROFS, EROFS},
    {VKOSAL_EPIPE, EPIPE},
    {VKOSAL_EAGAIN, EAGAIN},
    {VKOSAL_EINPROGRESS, EINPROGRESS},
    {VKOSAL_EALREADY, EALREADY},
    {VKOSAL_ENOTSOCK, ENOTSOCK},
    {VKOSAL_EDESTADDRREQ, EDESTADDRREQ},
    {VKOSAL_EMSGSIZE, EMSGSIZE},
    {VKOSAL_ENOPROTOOPT, ENOPROTOOPT},
    {VKOSAL_EPROTONOSUPPORT, EPROTONOSUPPORT},
    {VKOSAL_ESOCKTNOSUPPORT, ESOCKTNOSUPPORT},
    {VKOSAL_EOPNOTSUPP, EOPNOTSUPP},
    {VKOSAL_EPFNOSUPPORT, EPFNOSUPPORT},
    {VKOSAL_EAFNOSUPPORT, EAFNOSUPPORT},
    {VKOSAL_EADDRINUSE, EADDRINUSE},
    {VKOSAL_EADDRNOTAVAIL, EADDRNOTAVAIL},
    {VKOSAL_ENETDOWN, ENETDOWN},
    {VKOSAL_ENETUNREACH, ENETUNREACH},
    {VKOSAL_ENETRESET, ENETRESET},
    {VKOSAL_ECONNABORTED, ECONNABORTED},
    {VKOSAL_ECONNRESET, ECONNRESET},
    {VKOSAL_ENOBUFS, ENOBUFS},
    {VKOSAL_EISCONN, EISCONN},
    {VKOSAL_ENOTCONN, ENOTCONN},
    {VKOSAL_ESHUTDOWN, ESHUTDOWN},
    {VKOSAL_ETIMEDOUT, ETIMEDOUT},
    {VKOSAL_ECONNREFUSED, ECONNREFUSED},
    {VKOSAL_ELOOP, ELOOP},
    {VKOSAL_ENAMETOOLONG, ENAMETOOLONG},
    {VKOSAL_EHOSTDOWN, EHOSTDOWN},
    {VKOSAL_EHOSTUNREACH, EHOSTUNREACH},
    {VKOSAL_ENOTEMPTY, ENOTEMPTY},
    {VKOSAL_EOVERFLOW, EOVERFLOW},
};

} // namespace

uint32_t vkosal_get_errno()
{
    return vkosal_errno_to_error(errno);
}

void vkosal_set_errno(uint32_t code)
{
    errno = vkosal_error_to_errno(code);
}

int vkosal_error_to_errno(uint32_t code)
{
    for (const auto& error : errors) {
        if (error.code == code) {
            return error.value;
        }
    }
    return no_errno_value;
}

uint32_t vkosal_errno_to_error(int value)
{
    for (const auto& error : errors) {
        if (error.value == value) {
            return error.code;
        }
    }
    return VKOSAL_EOTHER;
}

int vkosal_fail(uint32_t code)
{
    vkosal_set_errno(code);
    return -1;
}
