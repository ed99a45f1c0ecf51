/*
 * Polls a condition about once a millisecond against a steady-clock deadline, and asks /proc
 * whether a thread sits in the futex call.
 */
#include "tests/support/foundation/wait_until.h"

#include <sys/syscall.h>

#include <fstream>
#include <string>
#include <thread>

namespace ozu::test {

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // Checked after the condition, so even a limit of zero tries it once.
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool waits_for_a_lock(pid_t thread)
{
    std::ifstream call("/proc/self/task/" + std::to_string(thread) + "/syscall");
    // A running thread's entry holds a word, not a number, so the extraction fails and the answer
    // is false.
    long number = -1;
    return call >> number && number == SYS_futex;
}

} // namespace ozu::test
