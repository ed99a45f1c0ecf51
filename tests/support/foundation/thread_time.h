// The processor time of the calling thread, for tests that compare the cost of two inputs.
#pragma once

#include <time.h>

namespace ozu::test {

/// Seconds of processor time that the calling thread has used: what a busy machine's preemptions of it do not add
/// to, unlike the wall clock. Only work done on the calling thread counts.
inline double thread_processor_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

} // namespace ozu::test
