/*
 * Runs one thread that sleeps in `poll` until the next timer is due, fires whatever has expired,
 * and repeats until told to stop. A pipe cuts the sleep short: setting a timer or stopping writes
 * a token to it, so that the thread works out its wait afresh. The pipe exists before the thread
 * starts and is closed only after the join, which lets the thread use `read_end` without the lock.
 */
#include "foundation/vkosal/debug.h"
#include "foundation/vkosal/thread.h"
#include "foundation/vkosal/timer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>
#include <utility>

using namespace std::chrono_literals;

namespace {

using wake_token = uint32_t;

constexpr std::chrono::milliseconds idle_wait = 5s;
constexpr uint64_t pause_after_error_ms = 5;

std::mutex lifecycle_mutex; ///< held throughout initialisation and de-initialisation
vkosal_thread_t timer_thread = 0;
std::atomic<bool> stopping{false};

std::mutex pipe_mutex; ///< keeps a wake-up from writing to a descriptor that is being closed
int read_end = -1;
int write_end = -1;

bool create_timer_interrupt()
{
    VKOSAL_PRINT(LOW, "create_timer_interrupt() Invoked ");
    int ends[2];
    // Non-blocking, so that a full pipe makes a writer that holds `pipe_mutex` fail with EAGAIN
    // instead of waiting.
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        VKOSAL_PRINT(LOW, "select::Error creating the pipe");
        return false;
    }
    const std::lock_guard lock(pipe_mutex);
    read_end = ends[0];
    write_end = ends[1];
    VKOSAL_PRINT(LOW, "create_timer_interrupt() Leaving: _readIntrFd = %d, _writeIntrFd = %d", read_end, write_end);
    return true;
}

void close_timer_interrupt()
{
    const std::lock_guard lock(pipe_mutex);
    close(std::exchange(read_end, -1));
    close(std::exchange(write_end, -1));
}

/// Sleeps until the next expiry or a wake-up.
void vkosal_timer_sleep()
{
    // Rounded up, since `poll` counts whole milliseconds: with 0.4 ms left, rounding down would
    // give 0 and the loop would spin until the expiry.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(vkosal_timer_next_wait().value_or(idle_wait));
    pollfd interrupt{read_end, POLLIN, 0};
    const int ready = poll(&interrupt, 1, static_cast<int>(std::min<int64_t>(wait.count(), INT_MAX)));
    // One token is taken per wake-up; those left in the pipe make the next `poll` return at once,
    // at the cost of an extra pass.
    wake_token token = 0;
    if (ready < 0) {
        VKOSAL_PRINT(
            ERROR, "vkosal_timer_sleep() vkosal_net_select failed and returned -1. Hence sleeping for 5 milliseconds ");
        vkosal_thread_sleep_ms(pause_after_error_ms);
    } else if (ready > 0 && read(read_end, &token, sizeof token) <= 0) {
        VKOSAL_PRINT(ERROR, "vkosal_timer_sleep() Error no read event in gInterruptSocketHandle socket .Hence sleeping "
                            "for 5 milliseconds");
        vkosal_thread_sleep_ms(pause_after_error_ms);
    }
}

void vkosal_timer_thread(void* /*argument*/)
{
    while (!stopping) {
        vkosal_timer_sleep();
        vkosal_timer_fire_expired();
    }
}

} // namespace

void vkosal_timer_wakeupTimerThread()
{
    const std::lock_guard lock(pipe_mutex);
    VKOSAL_PRINT(LOW, "vkosal_timer_wakeupTimerThread(), try write to interrupt pipe fd = %d", write_end);
    VKOSAL_PRINT(LOW, "vkosal_timer_wakeupTimerThread(): Sending the Interrupt over Pipe");
    const wake_token token = 0;
    // A full pipe holds wake-ups enough.
    if (write_end < 0 || (write(write_end, &token, sizeof token) < 0 && errno != EAGAIN)) {
        VKOSAL_PRINT(LOW, "vkosal_timer_wakeupTimerThread(): Error Sending the Interrupt over Pipe");
    }
}

int vkosal_timer_lib_init()
{
    const std::lock_guard lock(lifecycle_mutex);
    if (timer_thread != 0) {
        return 1;
    }
    if (!create_timer_interrupt()) {
        return 0;
    }
    // Cleared before the thread starts, as an earlier de-initialisation leaves it true and the
    // loop would end at once.
    stopping = false;
    if (vkosal_thread_create(&timer_thread, nullptr, vkosal_timer_thread, nullptr) != 0) {
        timer_thread = 0;
        close_timer_interrupt();
        return 0;
    }
    return 1;
}

void vkosal_timer_lib_deinit()
{
    const std::lock_guard lock(lifecycle_mutex);
    if (timer_thread == 0) {
        return;
    }
    // Set before the wake-up: in the other order the thread could use up the token, still see
    // false and sleep again, holding up the join for a whole wait.
    stopping = true;
    vkosal_timer_wakeupTimerThread();
    vkosal_thread_join(std::exchange(timer_thread, 0), nullptr);
    close_timer_interrupt();
}
