#pragma once

#include "foundation/vkosal/error.h"

#include <new>

// The life of the POSIX objects that the layer allocates behind its handles. Private to the layer.

namespace vkosal {

template <class Object>
bool exists(Object* const* handle)
{
    return handle != nullptr && *handle != nullptr;
}

/// Allocates the object and runs `initialise`, which returns an errno value. Any failure leaves the handle null.
template <class Object, class Initialise>
uint32_t create(Object** handle, Initialise initialise)
{
    if (handle == nullptr) {
        return VKOSAL_EINVAL;
    }
    *handle = new (std::nothrow) Object{};
    if (*handle == nullptr) {
        return VKOSAL_ENOMEM;
    }
    const int error = initialise(*handle);
    if (error != 0) {
        delete *handle;
        *handle = nullptr;
    }
    return vkosal_errno_to_error(error);
}

/// Runs `finalise`, which returns an errno value, and frees the object whatever that gave.
template <class Object, class Finalise>
uint32_t destroy(Object** handle, Finalise finalise)
{
    if (!exists(handle)) {
        return VKOSAL_EINVAL;
    }
    const int error = finalise(*handle);
    delete *handle;
    *handle = nullptr;
    return vkosal_errno_to_error(error);
}

} // namespace vkosal
