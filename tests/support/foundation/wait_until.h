#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>

namespace ozu::test {

/// Long enough for a loaded machine under a sanitizer; only a failing test ever waits that long.
constexpr std::chrono::seconds generous_limit{30};

/// Waits, in real time, for another thread to make `condition` true. False when the limit passes first.
[[nodiscard]] bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = generous_limit);

/// True while the thread of this process, by its id in the kernel, waits there for a lock.
bool waits_for_a_lock(pid_t thread);

} // namespace ozu::test
