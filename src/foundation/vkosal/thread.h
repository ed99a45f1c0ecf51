#pragma once

#include "foundation/vkosal/types.h"

#include <cstddef>

// Functions that return a uint32_t give 0 or an error code, VKOSAL_EINVAL for a null argument.

/// The layer's own number for a thread, from 1; valid until the thread is joined.
using vkosal_thread_t = uint64_t;
using vkosal_thread_entry = void (*)(void* argument);

struct vkosal_thread_attr;
using vkosal_thread_attr_t = vkosal_thread_attr*;

/// Priority classes run from 0, the most urgent, to 5.
constexpr uint32_t VKOSAL_THREAD_DEFAULT_PRIORITY = 3;

/// Allocates attributes: no name, the platform's stack size, the default priority, not suspended.
uint32_t vkosal_thread_attr_init(vkosal_thread_attr_t* attr);
uint32_t vkosal_thread_attr_destroy(vkosal_thread_attr_t* attr);

uint32_t vkosal_thread_attr_set_priority(vkosal_thread_attr_t* attr, uint32_t priority_class);
uint32_t vkosal_thread_attr_get_priority(vkosal_thread_attr_t* attr, uint32_t* priority_class);

/// The size is raised to at least 32768 bytes.
uint32_t vkosal_thread_attr_set_stack_size(vkosal_thread_attr_t* attr, uint64_t size);
uint32_t vkosal_thread_attr_get_stack_size(vkosal_thread_attr_t* attr, uint64_t* size);

/// At most 128 characters are kept. The name is not given to the operating system.
uint32_t vkosal_thread_attr_set_name(vkosal_thread_attr_t* attr, const char* name, size_t length);

/// Copies at most `length` characters, and a NUL after them if there is room.
uint32_t vkosal_thread_attr_get_name(vkosal_thread_attr_t* attr, char* buffer, size_t length);

/// With 1, the thread waits for `vkosal_thread_resume` before it runs its entry.
uint32_t vkosal_thread_attr_set_suspended(vkosal_thread_attr_t* attr, uint32_t suspended);
uint32_t vkosal_thread_attr_get_suspended(vkosal_thread_attr_t* attr, uint32_t* suspended);

/// `attr` may be null and is not kept.
uint32_t vkosal_thread_create(vkosal_thread_t* handle, vkosal_thread_attr_t* attr, vkosal_thread_entry entry,
                              void* argument);

/// Waits for the thread to end and gives up its handle. A thread that joins itself gets VKOSAL_EDEADLK and runs on
/// without a handle.
uint32_t vkosal_thread_join(vkosal_thread_t handle, void** result);

/// 0 on a thread that the layer did not create.
vkosal_thread_t vkosal_thread_self();

/// Ends the calling thread; its joiner receives `value`.
[[noreturn]] void vkosal_thread_exit(vkosal_thread_t handle, void* value);

uint32_t vkosal_thread_suspend();
uint32_t vkosal_thread_resume(vkosal_thread_t handle);

/// An interrupted sleep is not resumed.
uint32_t vkosal_thread_sleep(const vkosal_timespec* span);
uint32_t vkosal_thread_sleep_ms(uint64_t milliseconds);
uint32_t vkosal_thread_busy_wait(const vkosal_timespec* span);

// Signals are 32 bits of each thread that the layer created. Functions without a handle work on the calling thread;
// on any other thread they log that and do nothing.

using vkosal_signals = uint64_t;

/// Allocated in every thread, for suspend and resume.
constexpr vkosal_signals VKOSAL_SIGNAL_RESUME = 0x80000000;

/// Allocates and returns the highest free bit; 0 when there is none.
vkosal_signals vkosal_signal_allocate();

/// Allocates the given bits and returns 0, or -1 if any of them is taken.
int vkosal_signal_reserve(vkosal_signals bits);
void vkosal_signal_release(vkosal_signals bits);
vkosal_signals vkosal_signal_get_allocated_signals();

void vkosal_signal_set(vkosal_thread_t handle, vkosal_signals bits);
void vkosal_signal_clear(vkosal_thread_t handle, vkosal_signals bits);
vkosal_signals vkosal_get_signals(vkosal_thread_t handle);

/// Waits until one of `bits` is pending, and takes and returns those that are.
vkosal_signals vkosal_signal_wait(vkosal_signals bits);

int vkosal_thread_lib_init();
void vkosal_thread_lib_cleanup();
