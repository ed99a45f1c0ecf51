#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace csw::base {

/// Inflates gzip data; what follows the first member is ignored. It has no state and logs nothing.
///
/// Inflating returns 0 or one of zlib's codes: -3 for input that is unreadable, corrupt, cut short or not gzip, -4 for
/// a lack of memory, -2 or -5 for anything else. Paths are mapped paths of the file layer.
class zlib_inflate
{
public:
    /// Appends to `out`, which after a failure holds what had been inflated.
    static int uncompress(std::string_view in, std::string& out);

    /// Holds neither file in memory. Gives -2 when the result is empty, cannot be written or would pass `max_output`
    /// bytes (0: no limit). A failure creates no file, and leaves one that was at `out_path` as it was.
    static int file_uncompress(const std::string& in_path, const std::string& out_path, std::uint64_t max_output = 0);

    // Both return 0 or -1, which an empty file gives too, and a file of more than `most` bytes, which is not read.
    static int read_file(const std::string& path, std::string& out, std::uint64_t most);
    static int write_file(const std::string& path, std::string_view data);
};

} // namespace csw::base
