#pragma once

#include "foundation/common/csw/file.h"

#include <cstdint>
#include <string>

namespace ozu {

/// The device and inode of a lent file, as the descriptor that the app lent showed them when its link was made, with
/// the generation of the inode where the file system keeps one. The path that the app sent beside the descriptor is
/// its own word: it is measured, listed or served only while it names this file. All zero, unknown, where the link
/// holds no lent file of the app's.
struct lent_file_identity
{
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    /// Tells a file from one made after its deletion under the same inode number, which a file system may give again
    /// at once. 0 where it is not known: the file system keeps none, or the identity was taken from a path or stored
    /// without it, as the pools' records and the element table's links of earlier versions are.
    std::uint64_t generation = 0;

    bool known() const { return device != 0 || inode != 0; }
    /// The same device and inode, and the same generation where both know one.
    bool operator==(const lent_file_identity& other) const
    {
        return device == other.device && inode == other.inode &&
               (generation == 0 || other.generation == 0 || generation == other.generation);
    }
    /// Unknown for a number of 0 or below, which names no lent file, and for one that names no open file. One fstat,
    /// and one ioctl for the generation.
    static lent_file_identity of_descriptor(std::int32_t descriptor);
    /// Of the regular file that `path` names now, following links; unknown where it names none. One stat.
    static lent_file_identity of_path(const std::string& path);
    /// Whether `path` names this file now, following links as an opening would, with its size into `bytes`. False
    /// while unknown. Where the generation is known, one open of the file to read its generation (fstats and an
    /// ioctl), closed before this returns, and a stat in its place where the file cannot be opened; one stat
    /// otherwise.
    bool names(const std::string& path, std::uint64_t* bytes = nullptr) const;
    /// As `names`, by device and inode alone, whatever the generation: one stat, nothing opened. For a path that
    /// `names` found this file at moments before, which only a deletion and a new file under the same number since
    /// would have changed unseen.
    bool names_by_number(const std::string& path, std::uint64_t* bytes = nullptr) const;
    /// Whether the file that `handle` has open is this one, by its generation too where both know one. False while
    /// unknown. One fstat and one ioctl.
    bool is_open_in(csw::base::file_handle handle) const;
};

/// An app's lent copy of an element, as its link in the element table or the pool's record of its pair names it: the
/// first path and the handle of the element, and the final file of the pair that holds the copy, by name and by
/// identity (unknown where the link holds none).
struct lent_copy_link
{
    std::string path;
    std::uint32_t handle = 0;
    std::string final_uri;
    lent_file_identity pair;
};

} // namespace ozu
