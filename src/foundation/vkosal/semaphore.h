#pragma once

#include <semaphore.h>

#include <cstdint>

// Unless told otherwise, functions return 0, or -1 with errno set (VKOSAL_EINVAL for a null handle).

using vkosal_sem_t = sem_t*;

constexpr int VKOSAL_SEM_TIMED_OUT = 1;

/// On failure the handle is null.
int vkosal_sem_init(vkosal_sem_t* sem, int shared, unsigned value);
int vkosal_sem_destroy(vkosal_sem_t* sem);

int vkosal_sem_post(vkosal_sem_t* sem);
int vkosal_sem_wait(vkosal_sem_t* sem);
int vkosal_sem_trywait(vkosal_sem_t* sem);
int vkosal_sem_getvalue(vkosal_sem_t* sem, int* value);

/// Waits at most one second of the monotonic clock, then returns VKOSAL_SEM_TIMED_OUT.
int vkosal_sem_timedwait(vkosal_sem_t* sem);

/// Opens a named semaphore; null on failure. A name gets a leading "/" if it has none. `flags` and `mode` are the
/// layer's; `mode` and `value` count only with VKOSAL_O_CREAT.
vkosal_sem_t vkosal_sem_open(const char* name, uint32_t flags, uint32_t mode = 0, unsigned value = 0);
int vkosal_sem_close(vkosal_sem_t* sem);
int vkosal_sem_unlink(const char* name);
