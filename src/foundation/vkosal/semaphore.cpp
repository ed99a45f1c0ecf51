/*
 * Wraps POSIX semaphores in handles and turns failures into the layer's convention of -1 and
 * errno. Semaphores made by `vkosal_sem_init` end with `vkosal_sem_destroy`; those from
 * `vkosal_sem_open` end with `vkosal_sem_close`. Both blocking waits share one loop that starts
 * again when a signal handler interrupts them.
 */
#include "foundation/vkosal/semaphore.h"

#include "foundation/vkosal/handle.h"
#include "foundation/vkosal/utilities.h"

#include <cerrno>
#include <ctime>
#include <string>
#include <utility>

using vkosal::exists;

namespace {

constexpr size_t max_name_length = 254;

int result_of(uint32_t code)
{
    return code == VKOSAL_OK ? 0 : vkosal_fail(code);
}

template <class Wait>
int wait_through_signals(vkosal_sem_t* sem, Wait wait)
{
    if (!exists(sem)) {
        return vkosal_fail(VKOSAL_EINVAL);
    }
    // An interrupted wait took nothing from the semaphore, so it is simply tried again.
    while (wait(*sem) != 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return 0;
}

int wait_one_second(sem_t* sem)
{
    // The call takes a point in time, not a span, hence now plus one second.
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    ++deadline.tv_sec;
    return sem_clockwait(sem, CLOCK_MONOTONIC, &deadline);
}

bool is_name(const char* name)
{
    return name != nullptr && *name != '\0';
}

// The slash is added before the cut, so it counts towards the limit: "jobs" becomes "/jobs".
std::string native_name(const char* name)
{
    return (std::string(*name == '/' ? "" : "/") + name).substr(0, max_name_length);
}

} // namespace

int vkosal_sem_init(vkosal_sem_t* sem, int shared, unsigned value)
{
    return result_of(
        vkosal::create(sem, [=](sem_t* native) { return sem_init(native, shared, value) == 0 ? 0 : errno; }));
}

int vkosal_sem_destroy(vkosal_sem_t* sem)
{
    return result_of(vkosal::destroy(sem, [](sem_t* native) { return sem_destroy(native) == 0 ? 0 : errno; }));
}

int vkosal_sem_post(vkosal_sem_t* sem)
{
    return exists(sem) ? sem_post(*sem) : vkosal_fail(VKOSAL_EINVAL);
}

int vkosal_sem_wait(vkosal_sem_t* sem)
{
    return wait_through_signals(sem, sem_wait);
}

int vkosal_sem_trywait(vkosal_sem_t* sem)
{
    return exists(sem) ? sem_trywait(*sem) : vkosal_fail(VKOSAL_EINVAL);
}

int vkosal_sem_getvalue(vkosal_sem_t* sem, int* value)
{
    return exists(sem) && value != nullptr ? sem_getvalue(*sem, value) : vkosal_fail(VKOSAL_EINVAL);
}

int vkosal_sem_timedwait(vkosal_sem_t* sem)
{
    const int result = wait_through_signals(sem, wait_one_second);
    // errno is read only after a failure, since a success may leave an older value in it.
    return result != 0 && errno == ETIMEDOUT ? VKOSAL_SEM_TIMED_OUT : result;
}

vkosal_sem_t vkosal_sem_open(const char* name, uint32_t flags, uint32_t mode, unsigned value)
{
    if (!is_name(name)) {
        vkosal_set_errno(VKOSAL_EINVAL);
        return nullptr;
    }
    sem_t* sem =
        sem_open(native_name(name).c_str(), vkosal_open_flags_to_native(flags), vkosal_mode_to_native(mode), value);
    // SEM_FAILED becomes null, which the other functions reject.
    return sem == SEM_FAILED ? nullptr : sem;
}

int vkosal_sem_close(vkosal_sem_t* sem)
{
    // The handle is nulled before the close, so a second close gets VKOSAL_EINVAL.
    return exists(sem) ? sem_close(std::exchange(*sem, nullptr)) : vkosal_fail(VKOSAL_EINVAL);
}

int vkosal_sem_unlink(const char* name)
{
    return is_name(name) ? sem_unlink(native_name(name).c_str()) : vkosal_fail(VKOSAL_EINVAL);
}
