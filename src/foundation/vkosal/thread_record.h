#pragma once

#include "foundation/vkosal/thread.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

// What the sources of the threading library share. Private to the layer.

/// The attributes a thread is made with. Its owner is whoever called `vkosal_thread_attr_init`, until
/// `vkosal_thread_attr_destroy`; it is not guarded, so one thread at a time uses it.
struct vkosal_thread_attr
{
    std::string name;
    uint64_t stack_size = 0;
    uint32_t priority_class = VKOSAL_THREAD_DEFAULT_PRIORITY;
    bool start_suspended = false;
    pthread_attr_t native;
};

namespace vkosal {

/// One thread that the layer made. The layer's table holds it from `vkosal_thread_create` until the thread is joined;
/// whoever finds it holds a copy of the pointer while it works on it, and the thread's own start reads the fields that
/// its maker filled in before it started.
struct thread_record
{
    vkosal_thread_t handle = 0;
    pthread_t native{};
    vkosal_thread_entry entry = nullptr;
    void* argument = nullptr;
    bool start_suspended = false;
    std::atomic<bool> being_joined{false};

    /// Changed by the thread itself only.
    std::atomic<vkosal_signals> allocated{VKOSAL_SIGNAL_RESUME};

    std::mutex mutex;
    std::condition_variable signalled;
    vkosal_signals pending = 0; ///< guarded by `mutex`
};

/// Both log and return null when the table has no such thread.
std::shared_ptr<thread_record> find_thread(vkosal_thread_t handle);
std::shared_ptr<thread_record> find_calling_thread();

} // namespace vkosal
