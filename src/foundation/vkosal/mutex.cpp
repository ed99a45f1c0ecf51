#include "foundation/vkosal/mutex.h"

#include "foundation/vkosal/handle.h"

#include <algorithm>
#include <array>

using vkosal::exists;

namespace {

/// Indexed by vkosal_mutex_type.
constexpr std::array<int, 3> native_types{PTHREAD_MUTEX_NORMAL, PTHREAD_MUTEX_ERRORCHECK, PTHREAD_MUTEX_RECURSIVE};

int init_recursive(pthread_mutex_t* mutex)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    const int error = pthread_mutex_init(mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    return error;
}

} // namespace

uint32_t vkosal_mutexattr_create(vkosal_mutexattr_t* attr)
{
    return vkosal::create(attr, [](pthread_mutexattr_t* native) {
        const int error = pthread_mutexattr_init(native);
        return error != 0 ? error : pthread_mutexattr_settype(native, PTHREAD_MUTEX_NORMAL);
    });
}

uint32_t vkosal_mutexattr_destroy(vkosal_mutexattr_t* attr)
{
    return vkosal::destroy(attr, pthread_mutexattr_destroy);
}

uint32_t vkosal_mutexattr_set_type(vkosal_mutexattr_t* attr, int type)
{
    const int native = vkosal_mutexattr_type_to_native(type);
    if (!exists(attr) || native < 0) {
        return VKOSAL_EINVAL;
    }
    return vkosal_errno_to_error(pthread_mutexattr_settype(*attr, native));
}

uint32_t vkosal_mutexattr_get_type(vkosal_mutexattr_t* attr, uint32_t* type)
{
    if (!exists(attr) || type == nullptr) {
        return VKOSAL_EINVAL;
    }
    int native = 0;
    if (const int error = pthread_mutexattr_gettype(*attr, &native)) {
        return vkosal_errno_to_error(error);
    }
    *type = vkosal_mutexattr_type_from_native(native);
    return VKOSAL_OK;
}

int vkosal_mutexattr_type_to_native(int type)
{
    return type >= VKOSAL_MUTEX_NORMAL && type <= VKOSAL_MUTEX_RECURSIVE ? native_types[type] : -1;
}

int vkosal_mutexattr_type_from_native(int posix_type)
{
    const auto found = std::find(native_types.begin(), native_types.end(), posix_type);
    return found == native_types.end() ? -1 : static_cast<int>(found - native_types.begin());
}

uint32_t vkosal_mutex_create(vkosal_mutex_t* mutex, vkosal_mutexattr_t* attr)
{
    if (attr == nullptr) {
        return vkosal::create(mutex, init_recursive);
    }
    if (!exists(attr)) {
        return VKOSAL_EINVAL;
    }
    return vkosal::create(mutex, [attr](pthread_mutex_t* native) { return pthread_mutex_init(native, *attr); });
}

uint32_t vkosal_mutex_destroy(vkosal_mutex_t* mutex)
{
    return vkosal::destroy(mutex, pthread_mutex_destroy);
}

uint32_t vkosal_mutex_lock(vkosal_mutex_t* mutex)
{
    return exists(mutex) ? vkosal_errno_to_error(pthread_mutex_lock(*mutex)) : VKOSAL_EINVAL;
}

uint32_t vkosal_mutex_unlock(vkosal_mutex_t* mutex)
{
    return exists(mutex) ? vkosal_errno_to_error(pthread_mutex_unlock(*mutex)) : VKOSAL_EINVAL;
}
