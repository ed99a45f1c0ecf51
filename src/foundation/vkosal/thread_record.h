#pragma once

#include "foundation/vkosal/thread.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

// What the sources of the threading library share. Private to the layer.

struct vkosal_thread_attr
{
    std::string name;
    uint64_t stack_size = 0;
    uint32_t priority_class = VKOSAL_THREAD_DEFAULT_PRIORITY;
    bool start_suspended = false;
    pthread_attr_t native;
};

namespace vkosal {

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
