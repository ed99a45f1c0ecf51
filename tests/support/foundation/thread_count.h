#pragma once

#include <cstddef>
#include <filesystem>
#include <iterator>

namespace ozu::test {

/// How many threads this process runs now, as the kernel lists them.
inline std::size_t thread_count()
{
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

} // namespace ozu::test
