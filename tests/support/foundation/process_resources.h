#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

// What the process holds, as the kernel lists it, and a limit on what it may write.

namespace ozu::test {

/// How many descriptors the process holds.
std::size_t open_descriptor_count();

/// The numbers of the descriptors that the process holds.
std::set<int> open_descriptors();

/// How many descriptors of the process name a memory file made under `name`.
std::size_t open_memory_file_count(const std::string& name);

/// How many threads the process runs. The first call makes a thread and ends it before it counts: a sanitizer's runtime
/// starts a thread of its own with the process's first, and then holds it for good, so it is in every count taken. It
/// counts once the thread it ended is no longer listed. Any thread joined just before a count may still be listed.
std::size_t thread_count();

/// The most memory that the process has had resident since it began or since the last `reset_peak_resident_bytes`.
std::uint64_t peak_resident_bytes();
void reset_peak_resident_bytes();

/// Whether a sanitizer watches the process: its allocator keeps what is freed for a while.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool sanitized = true;
#elif defined(__has_feature)
inline constexpr bool sanitized = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
inline constexpr bool sanitized = false;
#endif

/// While it lives no file grows beyond `bytes`, and writing more fails as it does on a full disk.
class file_size_limit
{
public:
    explicit file_size_limit(std::uint64_t bytes);
    file_size_limit(const file_size_limit&) = delete;
    file_size_limit& operator=(const file_size_limit&) = delete;
    ~file_size_limit();

private:
    std::uint64_t _former_limit;
};

} // namespace ozu::test
