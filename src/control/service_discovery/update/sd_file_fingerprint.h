#pragma once

#include "foundation/vkosal/md5.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ozu {

/// What a file held when it was looked at: its size, the time it was last written and the digest of its bytes, enough
/// to know it again without reading it as a document.
struct file_fingerprint
{
    std::uint64_t size = 0;
    /// Nanoseconds since the Unix epoch; 0 where the file system keeps no such time (files in memory).
    std::int64_t modified = 0;
    md5_digest digest{};

    bool operator==(const file_fingerprint& other) const
    {
        return size == other.size && modified == other.modified && digest == other.digest;
    }
    bool operator!=(const file_fingerprint& other) const { return !(*this == other); }
};

/// Reads the file at the mapped `path` through, `fingerprint_chunk` bytes at a time. Empty if it cannot be opened or
/// read, or changes its size while it is read.
std::optional<file_fingerprint> fingerprint_of(const std::string& path);

/// What a fingerprint holds of the file at a time.
inline constexpr std::size_t fingerprint_chunk = 16 * 1024;

} // namespace ozu
