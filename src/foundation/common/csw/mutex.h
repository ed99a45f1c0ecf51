#pragma once

#include "foundation/vkosal/mutex.h"

namespace csw::base {

/// Recursive unless told otherwise: the thread that holds it may lock it again. Operations return 0 or an error code
/// of the OS layer.
class mutex
{
public:
    mutex() : mutex(VKOSAL_MUTEX_RECURSIVE) {}
    explicit mutex(vkosal_mutex_type type);
    mutex(const mutex&) = delete;
    mutex& operator=(const mutex&) = delete;
    ~mutex();

    /// Replaces the OS mutex, which nobody may be using, by one of the given type. A failure keeps the old one.
    uint32_t init(vkosal_mutex_type type);

    uint32_t lock() { return vkosal_mutex_lock(&_handle); }
    uint32_t unlock() { return vkosal_mutex_unlock(&_handle); }

private:
    vkosal_mutex_t _handle = nullptr;
};

/// Holds a mutex from its construction to the end of its scope.
class scope_lock
{
public:
    [[nodiscard]] explicit scope_lock(mutex& locked);
    scope_lock(const scope_lock&) = delete;
    scope_lock& operator=(const scope_lock&) = delete;
    ~scope_lock();

private:
    mutex& _mutex;
};

} // namespace csw::base
