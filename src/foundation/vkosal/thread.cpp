/*
 * Creates, joins, suspends and puts to sleep threads that callers know by number. One table,
 * guarded by one mutex, maps each number to a shared record. Creation enters the record, and the
 * new thread passes through `trampoline`, which keeps its number in `own_handle` and runs the
 * caller's entry. Joining waits for the thread and then removes the record. Suspend and resume are
 * a wait for, and the setting of, one signal bit in that record.
 */
#include "foundation/vkosal/thread.h"

#include "foundation/vkosal/debug.h"
#include "foundation/vkosal/handle.h"
#include "foundation/vkosal/thread_record.h"

#include <cinttypes>
#include <ctime>
#include <map>

using vkosal::thread_record;

namespace {

struct thread_table
{
    std::mutex mutex; ///< never held while waiting for a thread
    // Shared, so that a record in use outlives its removal from the table.
    std::map<vkosal_thread_t, std::shared_ptr<thread_record>> records;
    vkosal_thread_t next_handle = 1;
    bool initialised = false;

    /// Threads may outlive a restart of the library, which counts from 1 again.
    vkosal_thread_t take_handle()
    {
        // With 1 and 2 still in use after a restart, the next handle is 3.
        while (records.count(next_handle) != 0) {
            ++next_handle;
        }
        return next_handle++;
    }
};

/// Never destroyed: threads may still run while the process exits.
thread_table& table()
{
    static auto& instance = *new thread_table;
    return instance;
}

// Stays 0 on threads made elsewhere; handles start at 1, so looking up 0 finds nothing.
thread_local vkosal_thread_t own_handle = 0;

std::shared_ptr<thread_record> look_up(vkosal_thread_t handle)
{
    const std::lock_guard lock(table().mutex);
    const auto found = table().records.find(handle);
    return found == table().records.end() ? nullptr : found->second;
}

/// The table's mutex is held.
void clean_up(vkosal_thread_t handle)
{
    VKOSAL_PRINT(ERROR, "vkosal_thread_cleanup Invoked");
    table().records.erase(handle);
}

void* trampoline(void* argument)
{
    // A plain reference is enough, since the table keeps the record until the join. Nothing here
    // reads the record once the entry runs, because a thread that joins itself removes it there.
    const auto& record = *static_cast<thread_record*>(argument);
    own_handle = record.handle;
    if (record.start_suspended) {
        vkosal_thread_suspend();
    }
    record.entry(record.argument);
    return nullptr;
}

uint32_t failed(uint32_t code)
{
    vkosal_set_errno(code);
    return code;
}

uint32_t join_native(pthread_t thread, void** result)
{
    const bool is_self = pthread_equal(thread, pthread_self()) != 0;
    if (is_self) {
        pthread_detach(thread); // its handle goes, so nobody else could ever join it
    }
    // The error is set by hand, because a detached thread must not be passed to pthread_join.
    const int error = is_self ? EDEADLK : pthread_join(thread, result);
    if (error == 0) {
        return VKOSAL_OK;
    }
    VKOSAL_PRINT(ERROR, "Error %d joining thread", error);
    return failed(error == EINVAL || error == EDEADLK || error == ESRCH ? vkosal_errno_to_error(error) : VKOSAL_EOTHER);
}

} // namespace

std::shared_ptr<thread_record> vkosal::find_thread(vkosal_thread_t handle)
{
    VKOSAL_PRINT(ERROR, "vkosal_thread_find-2 Invoked");
    auto record = look_up(handle);
    if (!record) {
        VKOSAL_PRINT(ERROR, "Invalid thread handle 0x%" PRIx64, handle);
    }
    return record;
}

std::shared_ptr<thread_record> vkosal::find_calling_thread()
{
    VKOSAL_PRINT(ERROR, "vkosal_thread_find Invoked");
    auto record = look_up(own_handle);
    if (!record) {
        VKOSAL_PRINT(ERROR, "Invalid operation on non-OSAL thread");
    }
    return record;
}

uint32_t vkosal_thread_create(vkosal_thread_t* handle, vkosal_thread_attr_t* attr, vkosal_thread_entry entry,
                              void* argument)
{
    if (handle == nullptr || entry == nullptr) {
        return failed(VKOSAL_EINVAL);
    }
    const std::shared_ptr<thread_record> record(new (std::nothrow) thread_record);
    if (!record) {
        return failed(VKOSAL_ENOMEM);
    }
    const bool has_attributes = vkosal::exists(attr);
    record->entry = entry;
    record->argument = argument;
    record->start_suspended = has_attributes && (*attr)->start_suspended;

    // Held across pthread_create: nobody can find the record, and so join the thread, before
    // `native` is written. The new thread's own look-ups wait for it too.
    const std::lock_guard lock(table().mutex);
    *handle = record->handle = table().take_handle();
    table().records.emplace(record->handle, record);
    const int error =
        pthread_create(&record->native, has_attributes ? &(*attr)->native : nullptr, trampoline, record.get());
    if (error != 0) {
        VKOSAL_PRINT(ERROR, "Error %d creating thread", error);
        clean_up(record->handle);
        return failed(vkosal_errno_to_error(error));
    }
    return VKOSAL_OK;
}

uint32_t vkosal_thread_join(vkosal_thread_t handle, void** result)
{
    VKOSAL_PRINT(ERROR, "vkosal_thread_join Invoked");
    const auto record = handle == 0 ? nullptr : vkosal::find_thread(handle);
    // The first caller sets the flag and goes on; a second join of the same handle fails at once
    // instead of joining the native thread twice.
    if (!record || record->being_joined.exchange(true)) {
        return failed(VKOSAL_EINVAL);
    }
    const uint32_t code = join_native(record->native, result);
    // Locked only after the wait, because the ending thread may itself need the table, for example
    // to look up its own record.
    const std::lock_guard lock(table().mutex);
    clean_up(handle);
    if (handle == own_handle) {
        own_handle = 0;
    }
    return code;
}

vkosal_thread_t vkosal_thread_self()
{
    VKOSAL_PRINT(ERROR, "vkosal_thread_self Invoked");
    const auto record = vkosal::find_calling_thread();
    return record ? record->handle : 0;
}

void vkosal_thread_exit(vkosal_thread_t /*handle*/, void* value)
{
    VKOSAL_PRINT(ERROR, "vkosal_thread_exit Invoked");
    pthread_exit(value);
}

uint32_t vkosal_thread_suspend()
{
    // A resume that came first is still pending, so this returns at once. Two resumes before one
    // suspend count as one.
    vkosal_signal_wait(VKOSAL_SIGNAL_RESUME);
    return VKOSAL_OK;
}

uint32_t vkosal_thread_resume(vkosal_thread_t handle)
{
    vkosal_signal_set(handle, VKOSAL_SIGNAL_RESUME);
    return VKOSAL_OK;
}

uint32_t vkosal_thread_sleep(const vkosal_timespec* span)
{
    if (span == nullptr) {
        return failed(VKOSAL_EINVAL);
    }
    const timespec native{span->seconds, span->nanoseconds};
    return nanosleep(&native, nullptr) == 0 ? VKOSAL_OK : vkosal_get_errno();
}

uint32_t vkosal_thread_sleep_ms(uint64_t milliseconds)
{
    // 1500 ms become 1 s and 500,000,000 ns, as nanosleep takes less than a full second of
    // nanoseconds.
    const vkosal_timespec span{static_cast<int64_t>(milliseconds / 1000),
                               static_cast<int64_t>(milliseconds % 1000 * 1'000'000)};
    return vkosal_thread_sleep(&span);
}

uint32_t vkosal_thread_busy_wait(const vkosal_timespec* span)
{
    using namespace std::chrono;
    if (span == nullptr) {
        return failed(VKOSAL_EINVAL);
    }
    // Spins on the processor without yielding; the steady clock keeps changes of the wall clock
    // out.
    const auto end = steady_clock::now() + seconds(span->seconds) + microseconds(span->microseconds());
    while (steady_clock::now() < end) {
    }
    return VKOSAL_OK;
}

int vkosal_thread_lib_init()
{
    const std::lock_guard lock(table().mutex);
    if (!table().initialised) {
        table().initialised = true;
        table().next_handle = 1;
    }
    return 1;
}

void vkosal_thread_lib_cleanup()
{
    VKOSAL_PRINT(ERROR, "vkosal_thread_lib_cleanup Invoked");
    const std::lock_guard lock(table().mutex);
    if (!table().initialised) {
        VKOSAL_PRINT(ERROR, "vkosal_thread_lib_cleanup() invoked LibInit is FALSE ");
        return;
    }
    // The records stay, so threads that still run can be found and joined after this.
    table().initialised = false;
    VKOSAL_PRINT(ERROR, "vkosal_thread_lib_cleanup() before invoking vkosal_mutex_destroy ");
}
