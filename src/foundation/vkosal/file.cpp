#include "foundation/vkosal/file.h"

#include "foundation/vkosal/debug.h"
#include "foundation/vkosal/error.h"
#include "foundation/vkosal/utilities.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <memory>
#include <string_view>

struct vkosal_dir
{
    DIR* stream;
};

namespace {

constexpr int longest_entry_name = 254;
constexpr int entry_type_to_mode_shift = 12;

/// Returns `result`, leaving "invalid argument" as the cause.
template <typename Result = int>
Result invalid(Result result = -1)
{
    errno = EINVAL;
    return result;
}

int report_status(int result, const struct stat& native, vkosal_file_status* status)
{
    if (result == 0)
        vkosal_file_stat_from_native(status, &native);
    return result;
}

/// Some file systems do not tell the type in the entry itself.
mode_t type_of(DIR* stream, const dirent& entry)
{
    struct stat native = {};
    if (entry.d_type == DT_UNKNOWN && fstatat(dirfd(stream), entry.d_name, &native, AT_SYMLINK_NOFOLLOW) == 0)
        return native.st_mode & S_IFMT;
    return mode_t{entry.d_type} << entry_type_to_mode_shift;
}

/// The stream of `fd`, opened without waiting, if it is a regular file: it then blocks as a stream does. Anything
/// else is closed, and fails with EISDIR for a directory or ENXIO for another kind, which `other_kind` tells.
std::FILE* stream_of_regular(int fd, const char* mode, bool* other_kind)
{
    struct stat native = {};
    const bool looked = fstat(fd, &native) == 0;
    int cause = !looked ? errno : S_ISDIR(native.st_mode) ? EISDIR : ENXIO;
    std::FILE* stream = nullptr;
    if (looked && S_ISREG(native.st_mode)) {
        const int blocking = fcntl(fd, F_GETFL);
        stream = blocking >= 0 && fcntl(fd, F_SETFL, blocking & ~O_NONBLOCK) == 0 ? fdopen(fd, mode) : nullptr;
        cause = errno;
    } else if (other_kind) {
        *other_kind = looked;
    }
    if (!stream) {
        close(fd);
        errno = cause;
    }
    return stream;
}

} // namespace

namespace {

/// Opens to write as fopen would, but a FIFO in the file's place fails at once (ENXIO without a reader) instead of
/// waiting for one, and a link there is refused (ELOOP) instead of leading the write to wherever it points.
std::FILE* open_to_write(const char* path, const char* mode, int create)
{
    const std::string_view modes(mode);
    const bool update = modes.find('+') != std::string_view::npos;
    const int access = update ? O_RDWR : O_WRONLY;
    const int how = mode[0] == 'w' ? O_TRUNC : O_APPEND;
    const int exclusive = modes.find('x') != std::string_view::npos ? O_EXCL : 0;
    constexpr mode_t created = 0666; // less the process's umask, as fopen leaves it
    const int fd =
        open(path, access | how | exclusive | create | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, created);
    return fd < 0 ? nullptr : stream_of_regular(fd, mode, nullptr);
}

} // namespace

std::FILE* vkosal_file_open(const char* path, const char* mode)
{
    if (!path || !mode)
        return invalid(nullptr);
    if (mode[0] == 'r')
        return vkosal_file_open_regular(path, mode, true, nullptr);
    if (mode[0] != 'w' && mode[0] != 'a')
        return invalid(nullptr);
    return open_to_write(path, mode, O_CREAT);
}

std::FILE* vkosal_file_open_existing(const char* path, const char* mode)
{
    if (!path || !mode || (mode[0] != 'w' && mode[0] != 'a'))
        return invalid(nullptr);
    return open_to_write(path, mode, 0);
}

std::FILE* vkosal_file_open_regular(const char* path, const char* mode, bool follow_link, bool* other_kind)
{
    if (other_kind)
        *other_kind = false;
    if (!path || !mode || mode[0] != 'r')
        return invalid(nullptr);
    // Without O_NONBLOCK the open of a FIFO waits for a writer; with it, only the kind seen through the descriptor
    // decides, whatever took the place since it was last looked at.
    const bool update = std::string_view(mode).find('+') != std::string_view::npos;
    const int flags = (update ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
    const int fd = open(path, flags);
    if (fd < 0) {
        if (other_kind)
            *other_kind = !follow_link && errno == ELOOP; // a link, which O_NOFOLLOW refuses so
        return nullptr;
    }
    return stream_of_regular(fd, mode, other_kind);
}

std::FILE* vkosal_file_fdopen(int fd, const char* mode)
{
    return fd != 0 && mode ? fdopen(fd, mode) : invalid(nullptr);
}

int vkosal_file_close(std::FILE* stream)
{
    if (!stream)
        return invalid();
    return std::fclose(stream) == 0 ? 0 : -1;
}

std::uint64_t vkosal_file_read(void* buffer, std::uint64_t size, std::uint64_t count, std::FILE* stream)
{
    if (!buffer || !stream)
        return invalid(0);
    const std::uint64_t read = std::fread(buffer, 1, size * count, stream);
    if (read < size * count && !std::feof(stream))
        VKOSAL_PRINT(ERROR, "File read error number %d", std::ferror(stream));
    return read;
}

std::uint64_t vkosal_file_write(const void* buffer, std::uint64_t size, std::uint64_t count, std::FILE* stream)
{
    if (!buffer || !stream)
        return invalid(0);
    const std::uint64_t bytes = size * count;
    if (bytes == 0 || std::fwrite(buffer, bytes, 1, stream) == 1)
        return bytes;
    VKOSAL_PRINT(ERROR, "File write error number %d", std::ferror(stream));
    return 0;
}

int vkosal_file_seek(std::FILE* stream, std::int64_t offset, int origin)
{
    if (!stream || origin > VKOSAL_SEEK_END)
        return invalid();
    constexpr int native_origins[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    return fseeko(stream, offset, origin < 0 ? SEEK_SET : native_origins[origin]);
}

std::int64_t vkosal_file_tell(std::FILE* stream)
{
    return stream ? ftello(stream) : invalid();
}

int vkosal_file_eof(std::FILE* stream)
{
    if (!stream)
        return invalid();
    return std::feof(stream) ? -1 : 0;
}

int vkosal_file_flush(std::FILE* stream)
{
    if (!stream)
        return invalid();
    return std::fflush(stream) == 0 ? 0 : -1;
}

int vkosal_file_sync(std::FILE* stream)
{
    if (vkosal_file_flush(stream) != 0)
        return -1;
    int result = 0;
    do
        result = fsync(fileno(stream));
    while (result != 0 && errno == EINTR);
    return result;
}

int vkosal_file_fstat(std::FILE* stream, vkosal_file_status* status)
{
    if (!status)
        return invalid();
    if (vkosal_file_flush(stream) != 0)
        return -1;
    struct stat native = {};
    return report_status(fstat(fileno(stream), &native), native, status);
}

std::uint64_t vkosal_file_generation(int fd)
{
    // The file systems that keep one write 32 bits of it; one that keeps none refuses the call.
    long generation = 0; // NOLINT(google-runtime-int): the width that the call names
    return ioctl(fd, FS_IOC_GETVERSION, &generation) == 0 ? static_cast<std::uint32_t>(generation) : 0;
}

int vkosal_file_truncate(std::FILE* stream, std::int64_t length)
{
    return stream ? vkosal_file_truncate_fd(fileno(stream), stream, length) : invalid();
}

int vkosal_file_truncate_fd(int fd, std::FILE* stream, std::int64_t length)
{
    return vkosal_file_flush(stream) == 0 ? ftruncate(fd, length) : -1;
}

int vkosal_file_stat(const char* path, vkosal_file_status* status)
{
    if (!path || !status)
        return invalid();
    struct stat native = {};
    return report_status(stat(path, &native), native, status);
}

int vkosal_file_lstat(const char* path, vkosal_file_status* status)
{
    if (!path || !status)
        return invalid();
    struct stat native = {};
    return report_status(lstat(path, &native), native, status);
}

void vkosal_file_stat_from_native(vkosal_file_status* status, const struct stat* native)
{
    if (!status || !native) {
        errno = EINVAL;
        return;
    }
    status->device = native->st_dev;
    status->inode = native->st_ino;
    status->mode = vkosal_mode_from_native(native->st_mode);
    status->link_count = native->st_nlink;
    status->owner = native->st_uid;
    status->group = native->st_gid;
    status->special_device = native->st_rdev;
    status->size = native->st_size;
    status->block_size = native->st_blksize;
    status->block_count = native->st_blocks;
    constexpr std::uint64_t nanoseconds = 1000000000;
    status->modification_time = static_cast<std::uint64_t>(native->st_mtim.tv_sec) * nanoseconds +
                                static_cast<std::uint64_t>(native->st_mtim.tv_nsec);
    status->change_time = static_cast<std::uint64_t>(native->st_ctim.tv_sec) * nanoseconds +
                          static_cast<std::uint64_t>(native->st_ctim.tv_nsec);
    status->regular = S_ISREG(native->st_mode);
}

int vkosal_file_truncate_path(const char* path, std::int64_t length)
{
    // The open leaves its own cause.
    std::FILE* stream = vkosal_file_open(path, "a");
    if (!stream)
        return -1;
    const int truncated = vkosal_file_truncate(stream, length);
    return vkosal_file_close(stream) == 0 ? truncated : -1;
}

int vkosal_file_remove(const char* path)
{
    return path ? unlink(path) : invalid();
}

int vkosal_file_rename(const char* from, const char* to)
{
    return from && to ? std::rename(from, to) : invalid();
}

int vkosal_dir_create(const char* path, std::uint32_t mode)
{
    return path ? mkdir(path, vkosal_mode_to_native(mode) & ~S_IFMT) : invalid();
}

int vkosal_dir_remove(const char* path)
{
    return path ? rmdir(path) : invalid();
}

int vkosal_dir_sync(const char* path)
{
    if (!path)
        return invalid();
    const int folder = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return -1;
    int result = 0;
    do
        result = fsync(folder);
    while (result != 0 && errno == EINTR);
    const int cause = errno;
    close(folder);
    if (result != 0 && cause == EINVAL)
        return 0;
    errno = cause;
    return result;
}

vkosal_dir* vkosal_dir_open(const char* path)
{
    if (!path)
        return invalid(nullptr);
    auto directory = std::make_unique<vkosal_dir>();
    directory->stream = opendir(path);
    return directory->stream ? directory.release() : nullptr;
}

int vkosal_dir_close(vkosal_dir* directory)
{
    const std::unique_ptr<vkosal_dir> owner(directory);
    return directory ? closedir(directory->stream) : invalid();
}

int vkosal_dir_read(vkosal_dir* directory, vkosal_dir_entry* entry, vkosal_dir_entry** result)
{
    if (!directory || !entry || !result)
        return invalid();
    *result = nullptr;
    errno = 0;
    const dirent* native = readdir(directory->stream);
    if (!native)
        return errno == 0 ? 0 : -1;
    entry->inode = native->d_ino;
    std::snprintf(entry->name, sizeof entry->name, "%.*s", longest_entry_name, native->d_name);
    entry->type = vkosal_mode_from_native(type_of(directory->stream, *native));
    *result = entry;
    return 0;
}

void vkosal_dir_rewind(vkosal_dir* directory)
{
    if (directory)
        rewinddir(directory->stream);
    else
        errno = EINVAL;
}

int vkosal_fs_free_space(const char* path, std::int64_t* bytes)
{
    if (!path || !bytes)
        return invalid();
    struct statfs native = {};
    if (statfs(path, &native) != 0)
        return -1;
    *bytes = static_cast<std::int64_t>(native.f_bfree * native.f_bsize);
    VKOSAL_PRINT(ERROR, "available free space %lld path : %s", static_cast<long long>(*bytes), path);
    return 0;
}

std::uint32_t vkosal_fs_type(std::uint64_t magic)
{
    constexpr std::pair<std::uint64_t, vkosal_fs_kind> kinds[] = {
        {0x137D, VKOSAL_FS_EXT}, {0xEF51, VKOSAL_FS_OLD_EXT2}, {0x6969, VKOSAL_FS_NFS},
        {0x4D44, VKOSAL_FS_FAT}, {0xEF53, VKOSAL_FS_EXT2},     {0x72B6, VKOSAL_FS_JFFS2},
    };
    for (const auto& [number, kind] : kinds) {
        if (number == magic)
            return kind;
    }
    return VKOSAL_FS_UNKNOWN;
}

std::uint32_t vkosal_path_to_volume(std::uint32_t volume, const char* path, char* out, std::uint16_t size)
{
    constexpr std::string_view prefixes[] = {"/pavn/", "/pavn/", "/card0/", "/card1/"};
    if (volume >= std::size(prefixes) || !path || !out)
        return invalid(VKOSAL_EINVAL);
    const std::string_view prefix = prefixes[volume];
    if (std::string_view(path).substr(0, prefix.size()) == prefix)
        path += prefix.size();
    else if (*path == '/')
        ++path;
    return std::snprintf(out, size, "%s%s", prefix.data(), path) < size ? 0 : std::uint32_t{VKOSAL_EINVAL};
}

std::uint32_t vkosal_path_from_volume(std::uint32_t volume, const char* path, char* out, std::uint16_t size)
{
    return vkosal_path_to_volume(volume, path, out, size);
}
