/*
 * Wraps an OS-layer mutex whose type is chosen at construction or later through `init`, and a
 * scope guard that locks and unlocks it. Constructors and destructors cannot return the OS error
 * code, so they print it.
 */
#include "foundation/common/csw/mutex.h"

#include "foundation/vkosal/debug.h"
#include "foundation/vkosal/error.h"

namespace csw::base {

mutex::mutex(vkosal_mutex_type type)
{
    if (const uint32_t error = init(type)) {
        VKOSAL_PRINT(FATAL, "mutex::mutex Error while initializing Mutex. %d", error);
    }
}

mutex::~mutex()
{
    vkosal_mutex_destroy(&_handle);
}

uint32_t mutex::init(vkosal_mutex_type type)
{
    vkosal_mutexattr_t attributes = nullptr;
    vkosal_mutex_t created = nullptr;
    uint32_t error = vkosal_mutexattr_create(&attributes);
    if (error == VKOSAL_OK) {
        error = vkosal_mutexattr_set_type(&attributes, type);
    }
    if (error == VKOSAL_OK) {
        error = vkosal_mutex_create(&created, &attributes);
    }
    // The old mutex is destroyed once its replacement exists, so a failure in any earlier step
    // leaves `_handle` as it was. Each step runs only if the one before it succeeded.
    if (error == VKOSAL_OK) {
        vkosal_mutex_destroy(&_handle);
        _handle = created;
    }
    vkosal_mutexattr_destroy(&attributes);
    return error;
}

scope_lock::scope_lock(mutex& locked) : _mutex(locked)
{
    if (const uint32_t error = _mutex.lock()) {
        VKOSAL_PRINT(ERROR, "scope_lock::scope_lock  Error while Locking mutex: Error No= %d", error);
    }
}

scope_lock::~scope_lock()
{
    if (const uint32_t error = _mutex.unlock()) {
        VKOSAL_PRINT(ERROR, "scope_lock::~scope_lock  Error while Un Locking mutex: Error No= %d", error);
    }
}

} // namespace csw::base
