#pragma once

#include "foundation/common/csw/file_state.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace csw::base {

/// Names an open file without owning it; `scoped_file` owns one. Numbers are never reused, so using a closed
/// handle fails and harms nothing.
class file_handle
{
public:
    constexpr file_handle(std::nullptr_t = nullptr) {}
    constexpr explicit file_handle(std::uint64_t number) : _number(number) {}

    constexpr std::uint64_t number() const { return _number; }
    constexpr explicit operator bool() const { return _number != 0; }
    friend constexpr bool operator==(file_handle a, file_handle b) { return a._number == b._number; }
    friend constexpr bool operator!=(file_handle a, file_handle b) { return a._number != b._number; }

private:
    std::uint64_t _number = 0;
};

std::ostream& operator<<(std::ostream& out, file_handle handle);

/// The one door to files and directories, for any thread.
///
/// `map_path` turns a relative path and a mount into the mapped path that every other operation takes. A mapped
/// path that begins with "/ramfs" lies in memory (`RamFileStore`), any other belongs to the operating system.
/// An `int` result is 0 or -1. A failure leaves its cause, an OS-layer error code, in `get_last_error`.
namespace file {

enum mount_type : std::uint32_t
{
    MOUNT_INTERNAL = 0,
    MOUNT_EXTERNAL = 1, ///< A named mount point. The empty name is the external root.
    MOUNT_SECONDARY = 2,
    MOUNT_RAM = 3,
    MOUNT_DESCRIPTOR = 4 ///< Has no paths, only handles from `open_fd`.
};

enum seek_origin : int
{
    FROM_START = 0,
    FROM_CURRENT = 1,
    FROM_END = 2
};

/// Root directories by the name of their mount point.
using mount_map = std::map<std::string, std::string>;

/// A path argument, given as a string or a C string. A null one is an invalid argument.
class path_ref
{
public:
    path_ref(const char* path) : _path(path) {}
    path_ref(const std::string& path) : _path(path.c_str()) {}

    const char* c_str() const { return _path; }

private:
    const char* _path;
};

/// The cause of the calling thread's last failure.
std::uint32_t get_last_error();
void set_last_error(std::uint32_t code);

/// For tests of a failing disk: while `code` is not 0, every write to an OS file, from any thread, writes nothing and
/// fails with that cause; with `only` given, only the writes to the files opened meanwhile at a path that holds one
/// of them.
void set_write_fault(std::uint32_t code, std::vector<std::string> only = {});
/// For tests of a failing disk: while `code` is not 0, every read of an OS file, from any thread, reads nothing and
/// fails with that cause, but for the files opened meanwhile at a path that ends with one of `spared`.
void set_read_fault(std::uint32_t code, std::vector<std::string> spared = {});
/// For tests of a failing disk: while `code` is not 0, every `sync` of an OS file and every `sync_folder`, from any
/// thread, fails with that cause; with `only` given, only those of the files opened meanwhile, and of the folders, at a
/// path that ends with one of them.
void set_sync_fault(std::uint32_t code, std::vector<std::string> only = {});
/// For tests of a process out of descriptors: while `code` is not 0, every `open` and `open_regular` of an OS file,
/// from any thread, fails with that cause, opening nothing; with `only` given, only those at a path that ends with one
/// of them.
void set_open_fault(std::uint32_t code, std::vector<std::string> only = {});
/// For tests of a storage laid over several file systems: while `code` is not 0, every `rename` of an OS file, from any
/// thread, fails with that cause; with `only` given, only those from a path that holds one of them.
void set_rename_fault(std::uint32_t code, std::vector<std::string> only = {});
/// For tests of a slow disk: while set, every `rename` of an OS file, from any thread, first calls `hook` on the
/// renaming thread with the path renamed to, before the rename fault is looked at. An empty one is none.
void set_rename_hook(std::function<void(std::string_view to)> hook);
/// For tests of a read-only disk: while `code` is not 0, every `remove` of an OS file, from any thread, fails with that
/// cause; with `only` given, only those at a path that holds one of them.
void set_remove_fault(std::uint32_t code, std::vector<std::string> only = {});
/// For tests of a storage laid over several file systems: while `parts` is not empty, `on_other_file_systems` finds a
/// path that holds one of them on another file system than a path that holds none.
void set_file_systems_apart(std::vector<std::string> parts);

// Roots and mount points

/// The internal root.
void set_base_path(const std::string& root);
void get_base_path(std::string& root);
void set_secondary_base_path(const std::string& root);
/// Also registers `root` under the empty name.
void set_external_base_path(const std::string& root);
/// Replaces the registered mount points by the external root and `mounts`, and creates their directories.
void update_mount_points(const mount_map& mounts);
/// Unregisters every mount point, the external root's too, as in a new process.
void forget_mount_points();
void get_mount_points(mount_map& mounts);
/// Empty if `name` is not registered.
std::string get_mount_root(const std::string& name);
/// The directory whose file system holds a mount's storage: the internal root, or the external mount's root; failing
/// those, the mapped path of the mount itself (empty for descriptors).
std::string get_storage_root(mount_type type, const std::string& name);
/// Whether the storage is there. An external mount must be registered, and its root is created if need be.
bool check_mount_points(const std::string& name, mount_type type);
/// False if `name` is not registered or its root cannot be created.
bool create_mount_root(const std::string& name);
/// Whether two mounts are one storage: an external mount by its name, whether or not it is registered now; any other
/// by its type alone, whatever name it is given. Descriptors are one storage of their own.
bool same_storage(mount_type type, const std::string& name, mount_type other_type, const std::string& other_name);

// Mapping

/// The mount's root + "/drv/" + `path`, or "/ramfs/" + `path`. Empty for an unregistered `name` and for
/// descriptors. This is plain concatenation: check a path from outside with `escapes_root` first.
std::string map_path(const std::string& path, mount_type type, const std::string& name = {});
/// As `map_path`, with a named mount's root taken from `mounts`, a snapshot of the registry, rather than from the
/// registry as it stands: a sweep maps what it keeps and walks the mounts of one snapshot, whatever is registered
/// meanwhile.
std::string map_path(const std::string& path, mount_type type, const std::string& name, const mount_map& mounts);
/// `path` mapped on the internal storage, in memory and on each mount registered now, in that order.
std::vector<std::string> map_on_every_storage(const std::string& path);
/// Whether `path` could lead out of a folder that it is put under: it has a ".." segment or a NUL byte.
bool escapes_root(std::string_view path);
/// Writes `name` for `MOUNT_EXTERNAL` only, which is also the answer for a path below no root at all.
mount_type get_mount_type(path_ref path, std::string& name);
/// The name of the mount with the longest root that occurs in `path`; empty if there is none.
std::string find_mount_for_path(const std::string& path);
bool is_unmounted_path(path_ref path);
/// The text before the last "/". Without one, `parent` is left alone.
void get_parent_directory(const std::string& path, std::string& parent);

// Files and directories by path

int size(path_ref path, std::uint64_t* bytes);
/// Whether `path` names a regular file, a link counting as what it leads to; in memory, whether the file exists. Opens
/// nothing.
bool is_regular_file(path_ref path);
/// Whether both paths name one file that exists: for OS files the same device and inode, whatever the spelling or
/// the links between; in memory, the same name.
bool same_file(path_ref a, path_ref b);
/// Whether both paths are there and lie on different file systems, links followed, so that no `rename` moves a file
/// from one to the other: memory and the operating system are two. False where either cannot be looked at.
bool on_other_file_systems(path_ref a, path_ref b);
/// What stands at `path` itself, a link told as one and not followed: one look at the path (`lstat`), nothing opened.
/// In memory, a regular file of its size, or nothing.
file_state look_at(path_ref path);
int remove(path_ref path);
/// Within one file system, so never between memory and the OS (VKOSAL_EXDEV). Replaces `to`.
int rename(path_ref from, path_ref to);
/// Creates a missing OS file.
int truncate_file(path_ref path, std::int64_t length);
/// `mode` is in the OS layer's permission bits.
int make_directory(path_ref path, std::uint32_t mode);
int remove_directory(path_ref path);
/// Creates one directory, unless it exists.
bool ensure_directory(const std::string& path);
/// Creates a directory and its missing parents, unless it exists. Below the root of the internal storage or of a
/// mount, a link in the place of one of them that leads out of the root is moved aside first, as
/// `clear_folder_places` does with `clearing::links_alone`.
bool create_directory(const std::string& path);
/// Creates the directory that is to hold the file `path`, and names it in `parent`.
bool create_parent_directory(const std::string& path, std::string& parent);
/// Fails for a RAM path.
bool get_free_space(const std::string& path, std::int64_t* bytes);
/// Appends `directory` + "/" + name for each file, unsorted. A missing directory is an empty one. In memory, where
/// paths are names, a file is one whose name continues the directory's path after a "/", with no further "/".
bool list_directory(const std::string& directory, std::vector<std::string>& files);
/// The same for a whole tree. Subdirectories that cannot be read are passed over.
bool list_directory_recursive(const std::string& directory, std::vector<std::string>& files);
/// As `list_directory`, for every entry of one level, whatever it is: a folder, a link, a socket as well as a file.
bool list_directory_entries(const std::string& directory, std::vector<std::string>& entries);
/// What a path may hold.
enum class place_kind
{
    file,
    folder
};
/// Leaves `path` free for what belongs there: anything of another kind (a folder or a socket where a file belongs, a
/// file where a folder does) is moved to `path` + ".aside", replacing what an earlier call moved there, with one ERROR
/// line. A link where a file belongs is of another kind, whatever it leads to. A link where a folder belongs is that
/// folder when it leads, once every link is resolved, to a folder below the storage's root `top` that does not hold
/// the link; one that leads out of `top`, to no folder or to a folder that holds it is of another kind, and so is
/// every link without a `top`. False only when something of another kind stays. A RAM path holds files alone and is
/// left as it is. Costs a look at the path, and for a link in a folder's place the resolving of three paths.
bool clear_place(const std::string& path, place_kind belongs, const std::string& top = {});
/// What `clear_folder_places` moves aside: anything of another kind, or only the links that `clear_place` refuses,
/// for a writer that is no store and fails where a file takes a folder's place.
enum class clearing
{
    every_kind,
    links_alone
};
/// Clears with `clear_place` the place of `folder` and of each folder that holds it below `top`, from the top down, so
/// that nothing written or removed below `folder` goes out of `top`. Creates nothing. Costs a look at each place.
bool clear_folder_places(const std::string& folder, const std::string& top, clearing which = clearing::every_kind);
/// Whether the files below `folder` may be listed to be deleted, as a sweep of unlisted files or a clearing does. Below
/// the root of the internal storage or of a mount, a link in the place of the folder or of one that holds it that
/// leads out of the root is moved aside first, as `clear_folder_places` does, and the folder is then missing; one that
/// leads to another folder of the root counts as that folder for what is written, but what lies there may belong to
/// another store, and nothing there is swept (false, with one ERROR line). Elsewhere only a link at `folder` itself is
/// refused so. Costs a look at each place.
bool may_sweep(const std::string& folder);
/// Creates the folders that are to hold the file `path`, as `create_directory` does, after clearing their places with
/// `clear_folder_places`, so that a file, a folder or a link that took one costs the next write nothing and no write
/// goes out of `top`. Names the innermost in `parent`.
bool prepare_folders_of(const std::string& path, const std::string& top, std::string& parent);
/// Stops at the first file that exists and cannot be deleted.
bool delete_files(const std::vector<std::string>& files);
/// On every registered mount, deletes the files below `folder` whose mapped paths are not in `keep`, but for those
/// that a `sweep_guard` keeps (`sweep_guard.h`).
void remove_unlisted_files(const std::string& folder, const std::vector<std::string>& keep);
/// As `remove_unlisted_files`, on the mounts of `mounts` alone, the snapshot that `keep` was mapped against
/// (`map_path`): a mount registered since is left to the sweep of its own notice, which follows its registration.
void remove_unlisted_files(const std::string& folder, const std::vector<std::string>& keep, const mount_map& mounts);
/// As `remove_unlisted_files`, in the one folder `directory`, a complete path: the scratch folder of a storage that
/// is no mount, the internal one.
void remove_unlisted_files_in(const std::string& directory, const std::vector<std::string>& keep);

// Whole files

/// Fails for an empty file too. `data` changes only on success. A file of more than `most` bytes fails with
/// `VKOSAL_EFBIG` before anything is set aside or read, so that a reader's bound on what it takes from outside holds
/// before the cost is paid. Every reader names its bound: what the file may hold, never more.
int read_whole_file(const std::string& path, std::string& data, std::uint64_t most);
/// Fails for a RAM file that exists.
int write_whole_file(const std::string& path, std::string_view data);
/// As `write_whole_file`, and the bytes have reached the device (`sync`) before it returns 0.
int write_whole_file_synced(const std::string& path, std::string_view data);
/// A RAM file must exist, and is overwritten from its start.
int append_whole_file(const std::string& path, std::string_view data);
/// As `append_whole_file`, but a missing OS file fails (`VKOSAL_ENOENT`) instead of being begun empty: for a file whose
/// first bytes say what the rest follows.
int append_to_existing_file(const std::string& path, std::string_view data);

// Open files. One thread uses a handle at a time.

/// `mode` is that of fopen. Null on failure. Give the result to a `scoped_file`. Every mode opens an OS file only if it
/// is a regular one, and never waits: a FIFO, a device or a folder in its place fails at once. A mode that writes
/// refuses a link in the file's place, so that no write goes where the link points.
[[nodiscard]] file_handle open(path_ref path, const char* mode);
/// Opens a file to read, as "rb" does, only when a regular file stands at `path`: what stands there is opened without
/// waiting and looked at through the open descriptor, so that a FIFO, a socket, a device or a folder, even one put in
/// the place after an earlier look, is refused before any read can wait on it. A link at `path` is refused too unless
/// `follow_link`. Null on failure; `other_kind` then tells whether something other than a regular file stood there
/// (the last error is then `VKOSAL_EINVAL`). A RAM path holds files alone, and is opened as `open` does.
[[nodiscard]] file_handle open_regular(path_ref path, bool follow_link, bool& other_kind);
/// Opens a duplicate of `fd`, which shares its position. `fd` stays the caller's, and no mode truncates it.
[[nodiscard]] file_handle open_fd(int fd, const char* mode);
/// The handle whose duplicate has the number `fd`. The descriptor given to `open_fd` finds nothing.
file_handle find_fd_entry(std::uint64_t fd);
/// The handle is gone whatever the result. A failure means that written data may be lost.
int close(file_handle handle);
/// Closes a bare descriptor, such as one given to `open_fd`.
int close_fd(int fd);
/// A new descriptor on the same open file, closed on exec; -1 on failure.
int duplicate_fd(int fd);

/// Both return the number of bytes, of `size * count`.
std::uint64_t read(void* buffer, std::uint64_t size, std::uint64_t count, file_handle handle);
std::uint64_t write(const void* buffer, std::uint64_t size, std::uint64_t count, file_handle handle);
/// Reads as many bytes as the file has, so the position must be its start. Fails for an empty file, and with
/// `VKOSAL_EFBIG` for one of more than `most` bytes, before reading. The handle stays open.
int read_all(file_handle handle, std::string& data, std::uint64_t most);
int write_all(file_handle handle, std::string_view data);
/// -1 at the end, which an OS file notices only when a read hits it.
int eof(file_handle handle);
int flush(file_handle handle);
/// Flushes the file and waits until its bytes have reached the device, so that they outlive a power loss: before a
/// rename puts it in another file's place. Costs a write to the device, some milliseconds. 0 for a RAM file.
int sync(file_handle handle);
/// For tests of a power loss, which keeps of a file what its syncs took: while set, every `sync` of an OS file that
/// reached the device, from any thread, then calls `hook` on the syncing thread with the handle synced. An empty one is
/// none.
void set_sync_hook(std::function<void(file_handle synced)> hook);
/// Waits until the entries of the folder at `path` (a file renamed into it above all) have reached the device. 0 for a
/// RAM path, and on a file system that syncs no folder.
int sync_folder(path_ref path);
/// `origin` is a `seek_origin`. Seeking beyond the end of a RAM file fills it with zeros.
int seek(file_handle handle, std::int64_t offset, int origin);
/// -1 on failure, and for a handle from `open_fd`.
std::int64_t tell(file_handle handle);
int fsize(file_handle handle, std::uint64_t* bytes);
/// The device and inode of the OS file that the handle has open, whatever has taken its path since, and into
/// `generation`, where given, the generation of a regular file's inode (0 where the file system keeps none; one ioctl
/// more). Fails for a RAM file.
int identity(file_handle handle, std::uint64_t* device, std::uint64_t* inode, std::uint64_t* generation = nullptr);
/// What the handle has open, as `look_at` tells of a path, whatever has taken its path since: one look at the open
/// descriptor (`fstat`). A RAM file tells its size alone; a closed handle or a failed look, nothing.
file_state look_at(file_handle handle);
/// Fails for a handle from `open_fd`, which needs `truncate_fd`. A RAM file only shrinks.
int truncate(file_handle handle, std::int64_t length);
int truncate_fd(int fd, file_handle handle, std::int64_t length);

} // namespace file

/// Owns an open file and closes it. Stands wherever a `file_handle` is wanted:
///
///     scoped_file out(file::open(path, "w"));
///     return out && file::write_all(out, text) == 0 && out.close() == 0;
class scoped_file
{
public:
    scoped_file() = default;
    explicit scoped_file(file_handle handle) : _handle(handle) {}
    scoped_file(scoped_file&& other) noexcept : _handle(other.release()) {}
    scoped_file& operator=(scoped_file&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    ~scoped_file() { close(); }

    explicit operator bool() const { return static_cast<bool>(_handle); }
    file_handle get() const { return _handle; }
    operator file_handle() const& { return _handle; }
    operator file_handle() && = delete;

    /// As `file::close`, and 0 if nothing is open. A writer calls this to learn whether its data arrived.
    int close() { return _handle ? file::close(release()) : 0; }
    void reset(file_handle handle = nullptr)
    {
        close();
        _handle = handle;
    }
    [[nodiscard]] file_handle release() { return std::exchange(_handle, nullptr); }

private:
    file_handle _handle;
};

} // namespace csw::base
