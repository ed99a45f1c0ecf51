#pragma once

#include <pthread.h>

#include <cstdint>

// Every operation returns 0 or an error code, VKOSAL_EINVAL for a null handle. `create` allocates the object behind
// a handle; `destroy` frees it and sets the handle to null.

enum vkosal_mutex_type : int
{
    VKOSAL_MUTEX_NORMAL = 0,
    VKOSAL_MUTEX_ERRORCHECK = 1,
    VKOSAL_MUTEX_RECURSIVE = 2
};

using vkosal_mutexattr_t = pthread_mutexattr_t*;
using vkosal_mutex_t = pthread_mutex_t*;

/// New attributes are of the normal type.
uint32_t vkosal_mutexattr_create(vkosal_mutexattr_t* attr);
uint32_t vkosal_mutexattr_destroy(vkosal_mutexattr_t* attr);
uint32_t vkosal_mutexattr_set_type(vkosal_mutexattr_t* attr, int type);
uint32_t vkosal_mutexattr_get_type(vkosal_mutexattr_t* attr, uint32_t* type);

/// Both give -1 for an unknown type.
int vkosal_mutexattr_type_to_native(int type);
int vkosal_mutexattr_type_from_native(int posix_type);

/// Without attributes the mutex is recursive.
uint32_t vkosal_mutex_create(vkosal_mutex_t* mutex, vkosal_mutexattr_t* attr);
uint32_t vkosal_mutex_destroy(vkosal_mutex_t* mutex);
uint32_t vkosal_mutex_lock(vkosal_mutex_t* mutex);
uint32_t vkosal_mutex_unlock(vkosal_mutex_t* mutex);
