#pragma once

#include <cstdint>

namespace csw::base::file {

/// What a look at a path tells of what stands there, without opening it: enough to see that a file was removed,
/// replaced, cut, grown or written to between two looks. A write in place that keeps the size within the clock's grain
/// may keep every field; a file system of fine-grained times (ext4, XFS, Btrfs, tmpfs on current kernels) gives a
/// write that follows a look a later change time.
struct file_state
{
    enum class kind : std::uint8_t
    {
        none,    ///< nothing stands there, or the look failed
        regular, ///< a regular file
        other    ///< a folder, a link, a FIFO, a socket or a device
    };

    kind what = kind::none;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::uint64_t modified = 0; ///< nanoseconds since the epoch
    std::uint64_t changed = 0;  ///< of the status too, which no call can set back

    /// The same file, as the same look would find it again.
    bool same_file(const file_state& other) const
    {
        return what == other.what && device == other.device && inode == other.inode;
    }
    friend bool operator==(const file_state& a, const file_state& b)
    {
        return a.same_file(b) && a.size == b.size && a.modified == b.modified && a.changed == b.changed;
    }
    friend bool operator!=(const file_state& a, const file_state& b) { return !(a == b); }
};

} // namespace csw::base::file
