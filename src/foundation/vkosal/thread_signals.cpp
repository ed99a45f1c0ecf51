/*
 * Gives each thread of the layer a set of signal bits that others can raise and it can wait for. A
 * bit is normally allocated by the thread itself, then set by a thread that knows the handle, and
 * finally taken by the wait. The allocated bits are atomic because a setter on another thread
 * reads them; the pending bits change under the record's mutex, and the condition variable wakes
 * the waiter.
 */
#include "foundation/vkosal/debug.h"
#include "foundation/vkosal/thread_record.h"

#include <cinttypes>

using vkosal::thread_record;

namespace {

/// What a function says on entry, and when it finds no thread.
struct trace
{
    const char* invoked;
    const char* no_thread;
};

/// Traces a call and finds its thread: the one of `handle`, or without one the caller.
template <class... Handle>
std::shared_ptr<thread_record> enter(const trace& lines, Handle... handle)
{
    VKOSAL_PRINT(ERROR, "%s", lines.invoked);
    std::shared_ptr<thread_record> record;
    // Chosen at compile time, because `find_thread` without an argument would not compile.
    if constexpr (sizeof...(handle) == 0) {
        record = vkosal::find_calling_thread();
    } else {
        record = vkosal::find_thread(handle...);
    }
    if (!record) {
        VKOSAL_PRINT(ERROR, "%s", lines.no_thread);
    }
    return record;
}

} // namespace

vkosal_signals vkosal_signal_allocate()
{
    const auto thread = enter({"vkosal_signal_allocate Invoked", "vkosal_signal_allocate called on a non-OSAL thread"});
    if (!thread) {
        return 0;
    }
    // Resume holds the top bit from the start, so a new thread's first allocation is 0x40000000.
    // With all 32 bits taken, the shift ends at 0, which stops the loop and is returned.
    vkosal_signals bit = VKOSAL_SIGNAL_RESUME;
    while ((thread->allocated & bit) != 0) {
        bit >>= 1;
    }
    thread->allocated |= bit;
    return bit;
}

int vkosal_signal_reserve(vkosal_signals bits)
{
    const auto thread = enter({"vkosal_signal_reserve Invoked", "vkosal_signal_reserve called on a non-OSAL thread"});
    // One taken bit refuses the whole request, and nothing is allocated.
    if (!thread || (thread->allocated & bits) != 0) {
        return -1;
    }
    thread->allocated |= bits;
    return 0;
}

void vkosal_signal_release(vkosal_signals bits)
{
    if (const auto thread =
            enter({"vkosal_signal_release Invoked", "vkosal_signal_release called on a non-OSAL thread"})) {
        thread->allocated &= ~bits;
    }
}

vkosal_signals vkosal_signal_get_allocated_signals()
{
    const auto thread = enter({"vkosal_signal_get_allocated_signals Invoked",
                               "vkosal_signal_get_allocated_signals called on a non-OSAL thread"});
    return thread ? thread->allocated.load() : 0;
}

void vkosal_signal_set(vkosal_thread_t handle, vkosal_signals bits)
{
    const auto thread = enter({"vkosal_signal_set Invoked", "vkosal_signal_set called on a non-OSAL thread"}, handle);
    if (!thread || bits == 0) {
        return;
    }
    // Only logged: the bits are set all the same.
    if ((thread->allocated & bits) == 0) {
        VKOSAL_PRINT(ERROR, "Setting unallocated signals 0x%08" PRIx64 " on thread 0x%08" PRIx64, bits, handle);
    }
    const std::lock_guard lock(thread->mutex);
    thread->pending |= bits;
    // One wake-up is enough, as a record is waited on only by its own thread.
    thread->signalled.notify_one();
}

void vkosal_signal_clear(vkosal_thread_t handle, vkosal_signals bits)
{
    if (const auto thread =
            enter({"vkosal_signal_clear Invoked", "vkosal_signal_clear called on a non-OSAL thread"}, handle)) {
        const std::lock_guard lock(thread->mutex);
        thread->pending &= ~bits;
    }
}

vkosal_signals vkosal_get_signals(vkosal_thread_t handle)
{
    VKOSAL_PRINT(ERROR, "vkosal_get_signals Invoked");
    const auto thread = vkosal::find_thread(handle);
    if (!thread) {
        return 0;
    }
    const std::lock_guard lock(thread->mutex);
    return thread->pending;
}

vkosal_signals vkosal_signal_wait(vkosal_signals bits)
{
    const auto thread = enter({"vkosal_signal_wait Invoked", "vkosal_signal_wait called on a non-OSAL thread"});
    if (!thread || bits == 0) {
        return 0;
    }
    if ((thread->allocated & bits) == 0) {
        VKOSAL_PRINT(ERROR, "vkosal_signal_wait thread 0x%08" PRIx64 " waiting on unallocated signals 0x%08" PRIx64,
                     thread->handle, bits);
    }
    std::unique_lock lock(thread->mutex);
    // The test comes before the sleep, so signals set earlier are not lost, and it is repeated
    // after a spurious wake-up.
    thread->signalled.wait(lock, [&] { return (thread->pending & bits) != 0; });
    // With 0x6 pending and 0x3 asked for, 0x2 is returned and 0x4 stays pending.
    const vkosal_signals received = thread->pending & bits;
    thread->pending &= ~bits;
    return received;
}
