#pragma once

#include <cstdint>

/// The layer's own error codes. Those of files equal the platform's errno values; those of the network do not.
enum vkosal_error : uint32_t
{
    VKOSAL_OK = 0,
    VKOSAL_EPERM = 1,
    VKOSAL_ENOENT = 2,
    VKOSAL_ESRCH = 3,
    VKOSAL_EINTR = 4,
    VKOSAL_EIO = 5,
    VKOSAL_ENXIO = 6,
    VKOSAL_E2BIG = 7,
    VKOSAL_ENOEXEC = 8,
    VKOSAL_EBADF = 9,
    VKOSAL_ECHILD = 10,
    VKOSAL_EDEADLK = 11,
    VKOSAL_ENOMEM = 12,
    VKOSAL_EACCES = 13,
    VKOSAL_EFAULT = 14,
    VKOSAL_ECANCELED = 15,
    VKOSAL_EBUSY = 16,
    VKOSAL_EEXIST = 17,
    VKOSAL_EXDEV = 18,
    VKOSAL_ENODEV = 19,
    VKOSAL_ENOTDIR = 20,
    VKOSAL_EISDIR = 21,
    VKOSAL_EINVAL = 22,
    VKOSAL_ENFILE = 23,
    VKOSAL_EMFILE = 24,
    VKOSAL_ENOTTY = 25,
    VKOSAL_EFBIG = 27,
    VKOSAL_ENOSPC = 28,
    VKOSAL_ESPIPE = 29,
    VKOSAL_EROFS = 30,
    VKOSAL_EPIPE = 32,
    VKOSAL_EAGAIN = 35,
    VKOSAL_EWOULDBLOCK = VKOSAL_EAGAIN,
    VKOSAL_EINPROGRESS = 36,
    VKOSAL_EALREADY = 37,
    VKOSAL_ENOTSOCK = 38,
    VKOSAL_EDESTADDRREQ = 39,
    VKOSAL_EMSGSIZE = 40,
    VKOSAL_ENOPROTOOPT = 42,
    VKOSAL_EPROTONOSUPPORT = 43,
    VKOSAL_ESOCKTNOSUPPORT = 44,
    VKOSAL_EOPNOTSUPP = 45,
    VKOSAL_EPFNOSUPPORT = 46,
    VKOSAL_EAFNOSUPPORT = 47,
    VKOSAL_EADDRINUSE = 48,
    VKOSAL_EADDRNOTAVAIL = 49,
    VKOSAL_ENETDOWN = 50,
    VKOSAL_ENETUNREACH = 51,
    VKOSAL_ENETRESET = 52,
    VKOSAL_ECONNABORTED = 53,
    VKOSAL_ECONNRESET = 54,
    VKOSAL_ENOBUFS = 55,
    VKOSAL_EISCONN = 56,
    VKOSAL_ENOTCONN = 57,
    VKOSAL_ESHUTDOWN = 58,
    VKOSAL_ETIMEDOUT = 60,
    VKOSAL_ECONNREFUSED = 61,
    VKOSAL_ELOOP = 62,
    VKOSAL_ENAMETOOLONG = 63,
    VKOSAL_EHOSTDOWN = 64,
    VKOSAL_EHOSTUNREACH = 65,
    VKOSAL_ENOTEMPTY = 66,
    VKOSAL_EOVERFLOW = 67,
    VKOSAL_EOTHER = 69 ///< any errno value without a code of its own
};

/// The code of the calling thread's errno.
uint32_t vkosal_get_errno();
void vkosal_set_errno(uint32_t code);

/// -2 for a code that has no errno value.
int vkosal_error_to_errno(uint32_t code);
uint32_t vkosal_errno_to_error(int value);

/// Sets errno to `code` and returns -1, the way most of the layer's functions fail.
int vkosal_fail(uint32_t code);
