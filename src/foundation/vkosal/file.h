#pragma once

/// Stream files, directories and file systems.
///
/// An `int` result is 0 or -1, a pointer is null on failure, and `vkosal_get_errno` tells the cause. A missing
/// argument is an invalid one. A stream or a directory is used by one thread at a time.

#include <cstdint>
#include <cstdio>

struct stat;
struct vkosal_dir;

struct vkosal_file_status
{
    std::uint64_t device;
    std::uint64_t inode;
    std::uint64_t mode; ///< In this layer's mode bits.
    std::uint64_t link_count;
    std::uint64_t owner;
    std::uint64_t group;
    std::uint64_t special_device;
    std::uint64_t size;
    std::uint64_t access_time;       ///< Never filled.
    std::uint64_t modification_time; ///< In nanoseconds since the epoch, as the file system keeps it.
    std::uint64_t change_time;       ///< Of the status too, which no call can set back; in nanoseconds.
    std::uint64_t block_size;
    std::uint64_t block_count;
    bool regular; ///< A regular file: not a link, a folder, a FIFO, a socket or a device.
};

struct vkosal_dir_entry
{
    std::uint64_t inode;
    char name[256];     ///< Cut to 254 characters.
    std::uint32_t type; ///< In this layer's mode bits.
};

enum vkosal_seek_origin : int
{
    VKOSAL_SEEK_SET = 0,
    VKOSAL_SEEK_CUR = 1,
    VKOSAL_SEEK_END = 2
};

enum vkosal_fs_kind : std::uint32_t
{
    VKOSAL_FS_EXT = 1,
    VKOSAL_FS_OLD_EXT2 = 2,
    VKOSAL_FS_NFS = 4,
    VKOSAL_FS_FAT = 5,
    VKOSAL_FS_EXT2 = 6,
    VKOSAL_FS_JFFS2 = 7,
    VKOSAL_FS_UNKNOWN = 0x7FFFFFFE
};

/// Opens a regular file alone, and never waits: a directory fails with EISDIR, anything else that is no file (a FIFO,
/// a device, a socket) with ENXIO. A mode that writes ("w", "a", with "+" or "b") creates the file as fopen does, but
/// refuses a link in its place (ELOOP), so that a write never goes where a link points; a mode that reads follows one.
/// The descriptor is closed on exec.
std::FILE* vkosal_file_open(const char* path, const char* mode);
/// As `vkosal_file_open` in a mode that writes, but a missing file fails (ENOENT) instead of being created.
std::FILE* vkosal_file_open_existing(const char* path, const char* mode);
/// Opens to read, in a mode that reads, only a regular file, and never waits: what stands at `path` is opened without
/// waiting and judged through the open descriptor. A link at `path` is refused too unless `follow_link`. On failure,
/// `other_kind`, when given, tells whether something other than a regular file stood there.
std::FILE* vkosal_file_open_regular(const char* path, const char* mode, bool follow_link, bool* other_kind);
/// The stream takes over `fd`, which must not be 0.
std::FILE* vkosal_file_fdopen(int fd, const char* mode);
int vkosal_file_close(std::FILE* stream);

/// Returns the bytes read, of `size * count`.
std::uint64_t vkosal_file_read(void* buffer, std::uint64_t size, std::uint64_t count, std::FILE* stream);
/// Returns `size * count`, or 0 if not all of it was written.
std::uint64_t vkosal_file_write(const void* buffer, std::uint64_t size, std::uint64_t count, std::FILE* stream);
/// A negative origin counts from the start.
int vkosal_file_seek(std::FILE* stream, std::int64_t offset, int origin);
std::int64_t vkosal_file_tell(std::FILE* stream);
/// -1 once a read has hit the end.
int vkosal_file_eof(std::FILE* stream);
int vkosal_file_flush(std::FILE* stream);
/// Flushes the stream and waits until what it wrote has reached the device, so that it outlives a power loss.
int vkosal_file_sync(std::FILE* stream);

/// These three flush the stream first, so that they count what it had buffered.
int vkosal_file_fstat(std::FILE* stream, vkosal_file_status* status);
int vkosal_file_truncate(std::FILE* stream, std::int64_t length);
int vkosal_file_truncate_fd(int fd, std::FILE* stream, std::int64_t length);
/// The generation of the inode of the regular file that `fd` has open, which tells it from a file made after its
/// deletion under the same inode number, as a file system may give it again at once; 0 where the file system keeps
/// none. One ioctl: call it for a regular file alone, which a device would read as a request of its own.
std::uint64_t vkosal_file_generation(int fd);

int vkosal_file_stat(const char* path, vkosal_file_status* status);
/// As `vkosal_file_stat`, of what stands at `path` itself: a link there is told as a link, not as what it leads to.
int vkosal_file_lstat(const char* path, vkosal_file_status* status);
void vkosal_file_stat_from_native(vkosal_file_status* status, const struct stat* native);
/// Creates a missing file. A path that cannot be opened is an invalid argument.
int vkosal_file_truncate_path(const char* path, std::int64_t length);
int vkosal_file_remove(const char* path);
int vkosal_file_rename(const char* from, const char* to);

/// `mode` is in this layer's mode bits.
int vkosal_dir_create(const char* path, std::uint32_t mode);
int vkosal_dir_remove(const char* path);
/// Waits until the directory's entries (a file created, renamed or removed in it) have reached the device. A link in
/// its place is followed. A file system that syncs no directory (EINVAL) has nothing to wait for: 0.
int vkosal_dir_sync(const char* path);
vkosal_dir* vkosal_dir_open(const char* path);
int vkosal_dir_close(vkosal_dir* directory);
/// Sets `*result` to `entry`, or to null at the end of the directory and on failure.
int vkosal_dir_read(vkosal_dir* directory, vkosal_dir_entry* entry, vkosal_dir_entry** result);
void vkosal_dir_rewind(vkosal_dir* directory);

/// The free bytes of the file system that holds `path`, those reserved for the superuser included.
int vkosal_fs_free_space(const char* path, std::int64_t* bytes);
/// The `vkosal_fs_kind` of a file system's magic number.
std::uint32_t vkosal_fs_type(std::uint64_t magic);

/// Both write `path` to `out` so that it begins with the prefix of its volume, 0 to 3. They return an error code.
std::uint32_t vkosal_path_to_volume(std::uint32_t volume, const char* path, char* out, std::uint16_t size);
std::uint32_t vkosal_path_from_volume(std::uint32_t volume, const char* path, char* out, std::uint16_t size);
