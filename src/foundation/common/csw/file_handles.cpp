/*
 * Maps numbered handles to streams of the OS layer or to files of the RAM store, and carries out
 * the operations on open files through that mapping. Opening registers an entry in one table for
 * the whole process. An operation copies the entry out under the table's lock and does its I/O
 * after letting go of it, and closing removes the entry before it closes what stood behind it. The
 * test faults are settings of the process, and the marks that tie them to particular files are
 * made at open, because an entry does not keep its path. The whole-file functions are put together
 * from the same open, read, write, sync and close.
 */
#include "foundation/common/csw/file_internal.h"
#include "foundation/common/csw/ram_file_store.h"
#include "foundation/vkosal/debug.h"
#include "foundation/vkosal/error.h"
#include "foundation/vkosal/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace csw::base {

std::ostream& operator<<(std::ostream& out, file_handle handle)
{
    return out << handle.number();
}

namespace file {

namespace {

// In each of these codes 0 means that no fault is set, so the ordinary path costs one atomic load
// and takes `spared_mutex` only while a fault is on.
std::atomic<std::uint32_t> write_fault{0};
std::atomic<std::uint32_t> read_fault{0};
std::atomic<std::uint32_t> sync_fault{0};
std::atomic<std::uint32_t> open_fault{0};
// Guards all four lists below, not just the spared reads. The setters change a list and its code
// together under it.
std::mutex spared_mutex;
std::vector<std::string> spared_reads;   ///< Under `spared_mutex`.
std::vector<std::string> faulted_writes; ///< Under `spared_mutex`.
std::vector<std::string> faulted_syncs;  ///< Under `spared_mutex`.
std::vector<std::string> faulted_opens;  ///< Under `spared_mutex`.
/// See `set_sync_hook`.
std::atomic<bool> sync_hooked{false};
std::mutex sync_hook_mutex;
std::function<void(file_handle)> sync_hook; ///< Under `sync_hook_mutex`.

bool ends_with_one_of(std::string_view opened, const std::vector<std::string>& ends)
{
    return std::any_of(ends.begin(), ends.end(), [&](const std::string& end) {
        // The size test must come first, or the subtraction would wrap around. With "/d/a.log" (8)
        // and "a.log" (5), the comparison starts at position 3. An empty ending matches every
        // path.
        return opened.size() >= end.size() && opened.substr(opened.size() - end.size()) == end;
    });
}

/// Whether reads of a file opened at `path` pass the read fault.
bool spared_from_read_fault(path_ref path)
{
    // Asked only at open. A file opened while no fault is set is not marked as spared, so a read
    // fault set later hits it whatever its path ends with.
    if (read_fault.load() == 0)
        return false;
    const std::lock_guard lock(spared_mutex);
    return ends_with_one_of(path.c_str(), spared_reads);
}

/// Whether writes to a file opened at `path` fail while the write fault names only some files.
bool named_by_write_fault(path_ref path)
{
    if (write_fault.load() == 0)
        return false;
    const std::string_view opened(path.c_str());
    const std::lock_guard lock(spared_mutex);
    // A part may stand anywhere in the path, not only at its end, so naming a folder covers the
    // files opened below it.
    return std::any_of(faulted_writes.begin(), faulted_writes.end(),
                       [&](const std::string& part) { return opened.find(part) != std::string_view::npos; });
}

/// Whether an open of the OS file at `path` fails, with the open fault set as the last error.
bool refused_by_open_fault(path_ref path)
{
    const std::uint32_t code = open_fault.load();
    if (code == 0)
        return false;
    const std::lock_guard lock(spared_mutex);
    // An empty list refuses every path, otherwise only a path with a listed ending is refused.
    if (!faulted_opens.empty() && !ends_with_one_of(path.c_str(), faulted_opens))
        return false;
    set_last_error(code);
    return true;
}

/// Whether syncs of the file or folder at `path` fail while the sync fault is set.
bool named_by_sync_fault(path_ref path)
{
    if (sync_fault.load() == 0)
        return false;
    const std::lock_guard lock(spared_mutex);
    // An empty list names everything here, whereas in `named_by_write_fault` it names nothing and
    // `write_fault_names_every_file` covers that case.
    return faulted_syncs.empty() || ends_with_one_of(path.c_str(), faulted_syncs);
}

/// Whether the write fault fails every write, or only those to the files it names.
bool write_fault_names_every_file()
{
    // Asked at each write and not at open, so that a fault without names also reaches the files
    // that were already open when it was set.
    const std::lock_guard lock(spared_mutex);
    return faulted_writes.empty();
}

/// What a handle stands for: a stream of the OS layer, or else a RAM file.
struct open_file
{
    // In a registered entry exactly one of `stream` and `ram` is set, and the operations choose
    // their branch by it.
    std::FILE* stream = nullptr;
    RamFileHandle* ram = nullptr;
    int duplicate_fd = -1; ///< The stream's descriptor, if `open_fd` made it.
    bool spared = false;   ///< Read through the read fault.
    bool named = false;    ///< Failed by a write fault that names some files only.
    bool unsynced = false; ///< Failed by the sync fault.

    bool is_descriptor() const { return duplicate_fd >= 0; }
};

/// Every open handle of the process. Its lock is never held during I/O.
class handle_table
{
public:
    file_handle register_handle(const open_file& opened)
    {
        const std::lock_guard lock(_mutex);
        // Numbers only grow and start at 1, which leaves 0 to the null handle. A handle kept after
        // its close can therefore never reach a newer file.
        const file_handle handle(_next_number++);
        _files.emplace(handle.number(), opened);
        if (opened.is_descriptor()) {
            // An older handle under this number has had its descriptor closed behind its back.
            const file_handle stale = std::exchange(_fd_table[opened.duplicate_fd], handle);
            // If the descriptor number is new to the index, `std::exchange` gives back a null
            // handle. Its number 0 is never a key, so nothing is erased.
            _files.erase(stale.number());
        }
        return handle;
    }

    std::optional<open_file> release_handle(file_handle handle)
    {
        const std::lock_guard lock(_mutex);
        // Finding and removing are one step under the lock. When two threads close the same
        // handle, one gets the entry and the other nothing, so the file behind it is closed once.
        const auto entry = _files.extract(handle.number());
        if (!entry)
            return std::nullopt;
        // The system may hand the number out again as soon as the descriptor is closed, so the
        // index must forget it before that.
        if (entry.mapped().is_descriptor())
            _fd_table.erase(entry.mapped().duplicate_fd);
        return entry.mapped();
    }

    std::optional<open_file> get_handle_info(file_handle handle)
    {
        const std::lock_guard lock(_mutex);
        const auto entry = _files.find(handle.number());
        // Returns a copy, which the caller uses without the lock. The pointers in it hold only
        // until the handle is closed, so no other thread may close it during an operation.
        return entry == _files.end() ? std::nullopt : std::optional(entry->second);
    }

    file_handle find_fd(std::uint64_t fd)
    {
        const std::lock_guard lock(_mutex);
        const auto entry = _fd_table.find(fd);
        return entry == _fd_table.end() ? nullptr : entry->second;
    }

private:
    std::mutex _mutex;
    std::uint64_t _next_number = 1;
    std::unordered_map<std::uint64_t, open_file> _files;
    // A second index, from the number of the duplicate made by `open_fd` to its handle. It must
    // change together with `_files`.
    std::unordered_map<std::uint64_t, file_handle> _fd_table;
};

/// Never destroyed: threads may still use files while the process exits.
handle_table& handles()
{
    static auto* const instance = new handle_table;
    return *instance;
}

RamFileStore& ram_store()
{
    return RamFileStore::instance();
}

constexpr char null_in_transfer[] = "File Stream is null ";
constexpr char null_in_control[] = "file stream is null";

/// Looks a handle up. If there is no such handle, says so and stores "invalid argument".
std::optional<open_file> find_or_complain(file_handle handle, const char* if_null)
{
    const auto opened = handles().get_handle_info(handle);
    if (!opened) {
        // The log text tells a null handle from a number that is not in the table; the stored
        // cause is the same for both.
        VKOSAL_PRINT(HIGH, "%s", handle ? "handle not found" : if_null);
        set_last_error(VKOSAL_EINVAL);
    }
    return opened;
}

/// Looks a handle up. If there is no such handle, only stores the cause.
std::optional<open_file> find_quietly(file_handle handle)
{
    const auto opened = handles().get_handle_info(handle);
    // Here the cause itself tells the two cases apart: `VKOSAL_EOTHER` for a number that is not in
    // the table, `VKOSAL_EINVAL` for a null handle.
    if (!opened)
        set_last_error(handle ? VKOSAL_EOTHER : VKOSAL_EINVAL);
    return opened;
}

int refuse_descriptor()
{
    VKOSAL_PRINT(ERROR, "Unknown mount point");
    return -1;
}

void store_failure_of(const open_file& opened)
{
    // The cause comes from the layer that did the I/O. Call this right after the failed operation,
    // before another call can replace the cause.
    set_last_error(opened.ram ? RamFileStore::last_error() : vkosal_get_errno());
}

std::uint64_t write_to_ram(const void* buffer, std::uint64_t bytes, RamFileHandle* ram)
{
    VKOSAL_PRINT(LOW, "File write is called !!!!!");
    // The whole buffer goes to the store as one item, so the result is either all of `bytes` or 0,
    // never a part.
    if (ram_store().write(buffer, bytes, 1, ram) == 1)
        return bytes;
    VKOSAL_PRINT(ERROR, "File write error");
    set_last_error(RamFileStore::last_error());
    return 0;
}

bool write_text(file_handle handle, std::string_view data)
{
    // A default `string_view` holds a null pointer, so an empty text is passed as "" instead. With
    // an item size of 1, the count asked for and the bytes returned compare directly.
    return write(data.empty() ? "" : data.data(), 1, data.size(), handle) == data.size();
}

/// `open`, with the OS layer's `opener` for an OS file.
file_handle open_with(path_ref path, const char* mode, std::FILE* (*opener)(const char*, const char*))
{
    // Must come before the fault checks, which build a `string_view` from the path; that is
    // undefined for a null pointer.
    if (!path.c_str() || !mode) {
        set_last_error(VKOSAL_EINVAL);
        return nullptr;
    }
    VKOSAL_PRINT(LOW, "Get  MOunt point ");
    // RAM paths branch off before any fault is looked at, so the faults touch OS files only.
    if (is_ram_path(path)) {
        if (RamFileHandle* ram = ram_store().open(path.c_str(), mode))
            return handles().register_handle({nullptr, ram});
        set_last_error(RamFileStore::last_error());
        return nullptr;
    }
    if (refused_by_open_fault(path))
        return nullptr;
    // The marks are worked out now, while the path is at hand. They stay with the handle until it
    // is closed, even if the lists change meanwhile.
    if (std::FILE* stream = opener(path.c_str(), mode))
        return handles().register_handle(
            {stream, nullptr, -1, spared_from_read_fault(path), named_by_write_fault(path), named_by_sync_fault(path)});
    // Stored before the log line, which might change errno.
    set_last_error(vkosal_get_errno());
    VKOSAL_PRINT(LOW, "Get  MOunt point ");
    return nullptr;
}

int open_and_write(const std::string& path, const char* mode, std::string_view data, bool synced = false,
                   std::FILE* (*opener)(const char*, const char*) = vkosal_file_open)
{
    scoped_file opened(open_with(path, mode, opener));
    // The steps run in this order and stop at the first failure, where the destructor of `opened`
    // closes the file. On success the result is that of `close`, since buffered bytes may fail to
    // arrive only then.
    return opened && write_text(opened, data) && (!synced || sync(opened) == 0) ? opened.close() : -1;
}

} // namespace

void set_write_fault(std::uint32_t code, std::vector<std::string> only)
{
    const std::lock_guard lock(spared_mutex);
    faulted_writes = std::move(only);
    // The code is stored after its list and under the lock, so a thread that sees the new code and
    // then takes the lock finds the list that belongs to it, or a later one.
    write_fault = code;
}

void set_read_fault(std::uint32_t code, std::vector<std::string> spared)
{
    const std::lock_guard lock(spared_mutex);
    // These names exempt files from the fault, while the lists of the other setters select the
    // files to fail.
    spared_reads = std::move(spared);
    read_fault = code;
}

void set_open_fault(std::uint32_t code, std::vector<std::string> only)
{
    const std::lock_guard lock(spared_mutex);
    faulted_opens = std::move(only);
    open_fault = code;
}

void set_sync_fault(std::uint32_t code, std::vector<std::string> only)
{
    const std::lock_guard lock(spared_mutex);
    faulted_syncs = std::move(only);
    sync_fault = code;
}

file_handle open(path_ref path, const char* mode)
{
    return open_with(path, mode, vkosal_file_open);
}

file_handle open_regular(path_ref path, bool follow_link, bool& other_kind)
{
    // Reset first, so that the early returns below do not leave an old answer of the caller's in
    // it.
    other_kind = false;
    if (!path.c_str()) {
        set_last_error(VKOSAL_EINVAL);
        return nullptr;
    }
    if (is_ram_path(path))
        return open(path, "rb");
    if (refused_by_open_fault(path))
        return nullptr;
    std::FILE* stream = vkosal_file_open_regular(path.c_str(), "rb", follow_link, &other_kind);
    if (!stream) {
        set_last_error(other_kind ? VKOSAL_EINVAL : vkosal_get_errno());
        return nullptr;
    }
    // Must make the same marks as `open_with`, or the faults would treat files opened here
    // differently.
    return handles().register_handle(
        {stream, nullptr, -1, spared_from_read_fault(path), named_by_write_fault(path), named_by_sync_fault(path)});
}

file_handle open_fd(int fd, const char* mode)
{
    // Only 0 is refused here. A negative `fd` goes on to `fcntl`, fails there, and its errno
    // becomes the cause.
    if (fd == 0 || !mode) {
        set_last_error(VKOSAL_EINVAL);
        return nullptr;
    }
    constexpr int lowest_usable_fd = 1;
    // Gives the lowest free number from 1 up, so the duplicate is never 0, even when standard
    // input is closed; 0 is refused as a descriptor throughout. The close-on-exec flag is set in
    // the same step, so a child started by another thread cannot inherit the duplicate.
    const int duplicate = fcntl(fd, F_DUPFD_CLOEXEC, lowest_usable_fd);
    std::FILE* stream = duplicate < 0 ? nullptr : vkosal_file_fdopen(duplicate, mode);
    if (!stream) {
        // Has to precede the log line and `::close`, as either may overwrite errno.
        set_last_error(vkosal_get_errno());
        VKOSAL_PRINT(HIGH, "file pointer is null ");
        // A stream would have taken over the duplicate. Without one it still belongs to this
        // function and would leak.
        if (duplicate >= 0)
            ::close(duplicate);
        return nullptr;
    }
    VKOSAL_PRINT(HIGH, "created handle for fd ");
    // There is no path to match, so the marks stay false. Read faults and write faults without
    // names still reach this handle; faults that name files do not.
    return handles().register_handle({stream, nullptr, duplicate});
}

int close_fd(int fd)
{
    if (fd <= 0 || ::close(fd) != 0) {
        // With `fd` of 0 or less `::close` was not called, so errno says nothing about this
        // failure and a fixed cause is stored.
        set_last_error(fd <= 0 ? VKOSAL_EINVAL : vkosal_get_errno());
        return -1;
    }
    return 0;
}

int duplicate_fd(int fd)
{
    constexpr int lowest_usable_fd = 1;
    const int duplicate = fd <= 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, lowest_usable_fd);
    if (duplicate < 0)
        set_last_error(fd <= 0 ? VKOSAL_EINVAL : vkosal_get_errno());
    return duplicate;
}

file_handle find_fd_entry(std::uint64_t fd)
{
    const file_handle handle = handles().find_fd(fd);
    VKOSAL_PRINT(ERROR, "%s", handle ? "fd entry found " : "fd entry not found ");
    return handle;
}

int close(file_handle handle)
{
    // The entry goes first, so a failed close does not leave a usable handle, and a descriptor
    // number is out of the index before the system can reuse it.
    const auto opened = handles().release_handle(handle);
    if (!opened)
        return fail(VKOSAL_EINVAL);
    if (opened->is_descriptor())
        VKOSAL_PRINT(ERROR, "close is called for file ptr");
    return opened->ram ? ram_result(ram_store().close(opened->ram)) : os_result(vkosal_file_close(opened->stream));
}

std::uint64_t read(void* buffer, std::uint64_t size, std::uint64_t count, file_handle handle)
{
    const auto opened = find_or_complain(handle, null_in_transfer);
    if (!opened)
        return 0;
    // Loaded once, so that the test, the log line and the stored cause agree even if another
    // thread changes the fault meanwhile.
    if (const std::uint32_t fault = read_fault.load(); fault != 0 && !opened->ram && !opened->spared) {
        VKOSAL_PRINT(ERROR, "File read failed: the read fault %u is set", fault);
        set_last_error(fault);
        return 0;
    }
    const std::uint64_t bytes = opened->ram ? ram_store().read(buffer, size, count, opened->ram)
                                            : vkosal_file_read(buffer, size, count, opened->stream);
    // For 10 items of 4 bytes only a result of 40 is complete. Fewer bytes also come at the end of
    // a file, so a stored cause alone does not prove a failed read.
    if (bytes < size * count)
        store_failure_of(*opened);
    return bytes;
}

std::uint64_t write(const void* buffer, std::uint64_t size, std::uint64_t count, file_handle handle)
{
    const auto opened = find_or_complain(handle, null_in_transfer);
    if (!opened)
        return 0;
    if (opened->ram)
        return write_to_ram(buffer, size * count, opened->ram);
    // Fails a file marked at open, or every OS file when the fault has no names. A mark alone does
    // nothing: once the code is 0 again, writes to the file go through.
    if (const std::uint32_t fault = write_fault.load();
        fault != 0 && (opened->named || write_fault_names_every_file())) {
        VKOSAL_PRINT(ERROR, "File write failed: the write fault %u is set", fault);
        set_last_error(fault);
        return 0;
    }
    const std::uint64_t bytes = vkosal_file_write(buffer, size, count, opened->stream);
    if (bytes != size * count)
        store_failure_of(*opened);
    return bytes;
}

int eof(file_handle handle)
{
    const auto opened = find_or_complain(handle, null_in_control);
    if (!opened)
        return -1;
    if (opened->ram)
        return ram_store().eof(opened->ram) == 0 ? 0 : fail(RamFileStore::last_error());
    return os_result(vkosal_file_eof(opened->stream));
}

int flush(file_handle handle)
{
    const auto opened = find_or_complain(handle, null_in_control);
    if (!opened)
        return -1;
    return opened->ram ? 0 : os_result(vkosal_file_flush(opened->stream));
}

int sync(file_handle handle)
{
    const auto opened = find_or_complain(handle, null_in_control);
    if (!opened)
        return -1;
    // A RAM file goes with the process whatever is done.
    if (opened->ram)
        return 0;
    if (const std::uint32_t fault = sync_fault.load(); fault != 0 && opened->unsynced) {
        VKOSAL_PRINT(ERROR, "File sync failed: the sync fault %u is set", fault);
        return fail(fault);
    }
    if (vkosal_file_sync(opened->stream) != 0)
        return os_result(-1);
    // The flag spares each sync the mutex while no hook is set.
    if (sync_hooked.load()) {
        std::function<void(file_handle)> hook;
        {
            const std::lock_guard lock(sync_hook_mutex);
            // Copied under the lock and called after it is released, so the hook may itself call
            // `set_sync_hook` without a deadlock. A hook replaced meanwhile may still run once.
            hook = sync_hook;
        }
        // The hook may have been removed between the look at the flag and the copy, and calling an
        // empty function would throw.
        if (hook)
            hook(handle);
    }
    return 0;
}

void set_sync_hook(std::function<void(file_handle synced)> hook)
{
    const std::lock_guard lock(sync_hook_mutex);
    // Has to be read before the move below, which leaves `hook` in an unspecified state.
    sync_hooked = static_cast<bool>(hook);
    sync_hook = std::move(hook);
}

int sync_folder(path_ref path)
{
    if (!path.c_str())
        return fail(VKOSAL_EINVAL);
    if (is_ram_path(path))
        return 0;
    // A folder has no handle to carry a mark, so its path is matched at each call.
    if (const std::uint32_t fault = sync_fault.load(); fault != 0 && named_by_sync_fault(path)) {
        VKOSAL_PRINT(ERROR, "Folder sync failed: the sync fault %u is set", fault);
        return fail(fault);
    }
    return os_result(vkosal_dir_sync(path.c_str()));
}

int seek(file_handle handle, std::int64_t offset, int origin)
{
    const auto opened = find_or_complain(handle, null_in_control);
    if (!opened || origin > FROM_END)
        return fail(VKOSAL_EINVAL);
    // A negative origin passes the test above; for a RAM file it is raised to `FROM_START`, so -1
    // acts as 0.
    if (opened->ram)
        return ram_result(ram_store().seek(opened->ram, offset, std::max<int>(origin, FROM_START)));
    return os_result(vkosal_file_seek(opened->stream, offset, origin));
}

std::int64_t tell(file_handle handle)
{
    const auto opened = find_quietly(handle);
    if (!opened)
        return -1;
    if (opened->is_descriptor())
        return refuse_descriptor();
    const std::int64_t position = opened->ram ? ram_store().tell(opened->ram) : vkosal_file_tell(opened->stream);
    if (position < 0)
        store_failure_of(*opened);
    return position;
}

int identity(file_handle handle, std::uint64_t* device, std::uint64_t* inode, std::uint64_t* generation)
{
    if (!handle || !device || !inode)
        return fail(VKOSAL_EINVAL);
    const auto opened = find_or_complain(handle, null_in_control);
    // A RAM file has no stream and so no inode to tell of; it ends here with `VKOSAL_EINVAL`, an
    // unknown handle with `VKOSAL_EOTHER`.
    if (!opened || !opened->stream)
        return fail(opened ? VKOSAL_EINVAL : VKOSAL_EOTHER);
    vkosal_file_status status{};
    // The results are written only after this succeeds, so a failure leaves the caller's values
    // alone.
    if (os_result(vkosal_file_fstat(opened->stream, &status)) != 0)
        return -1;
    *device = status.device;
    *inode = status.inode;
    if (generation)
        *generation = status.regular ? vkosal_file_generation(fileno(opened->stream)) : 0;
    return 0;
}

file_state look_at(file_handle handle)
{
    // Returned unchanged when the look fails, so the caller sees the default state and gets no
    // separate error result.
    file_state state;
    const auto opened = find_quietly(handle);
    if (!opened)
        return state;
    if (opened->ram) {
        std::uint64_t bytes = 0;
        if (fsize(handle, &bytes) == 0) {
            state.what = file_state::kind::regular;
            state.size = bytes;
        }
        return state;
    }
    vkosal_file_status status{};
    return opened->stream && vkosal_file_fstat(opened->stream, &status) == 0 ? state_of(status) : state;
}

int fsize(file_handle handle, std::uint64_t* bytes)
{
    if (!handle || !bytes) {
        VKOSAL_PRINT(HIGH, " file_stream is NULL");
        return fail(VKOSAL_EINVAL);
    }
    const auto opened = find_or_complain(handle, null_in_control);
    if (!opened)
        return fail(VKOSAL_EOTHER);
    if (opened->stream) {
        vkosal_file_status status{};
        if (os_result(vkosal_file_fstat(opened->stream, &status)) != 0)
            return -1;
        *bytes = status.size;
        return 0;
    }
    const std::int64_t found = ram_store().size(opened->ram);
    if (found < 0) {
        VKOSAL_PRINT(ERROR, "File Fsize RETURN AN ERROR !!!!!");
        return fail(RamFileStore::last_error());
    }
    VKOSAL_PRINT(LOW, "File Fsize RETURN success !!!!!");
    *bytes = found;
    return 0;
}

int truncate(file_handle handle, std::int64_t length)
{
    const auto opened = find_quietly(handle);
    if (!opened)
        return -1;
    if (opened->is_descriptor())
        return refuse_descriptor();
    return opened->ram ? ram_result(ram_store().truncate(opened->ram, length))
                       : os_result(vkosal_file_truncate(opened->stream, length));
}

int truncate_fd(int fd, file_handle handle, std::int64_t length)
{
    const auto opened = find_quietly(handle);
    if (!opened)
        return -1;
    // For a RAM file `fd` plays no part, and the handle alone decides what is cut.
    return opened->ram ? truncate(handle, length) : os_result(vkosal_file_truncate_fd(fd, opened->stream, length));
}

int read_all(file_handle handle, std::string& data, std::uint64_t most)
{
    if (!handle) {
        VKOSAL_PRINT(LOW, "Unable to read a file %d", 0);
        return -1;
    }
    std::uint64_t bytes = 0;
    if (fsize(handle, &bytes) != 0 || bytes == 0)
        return -1;
    // The bound is inclusive: with `most` at 4096, a file of 4096 bytes is read and one of 4097
    // fails. Testing it before `resize` keeps an oversized file from costing any memory.
    if (bytes > most)
        return fail(VKOSAL_EFBIG);
    // Read into a string of its own, so that `data` keeps its old value if a later step fails.
    std::string content;
    try {
        // Throws when the size is beyond what a string can hold or memory runs out. Either becomes
        // an ordinary failure.
        content.resize(bytes);
    } catch (const std::exception&) {
        return fail(VKOSAL_ENOMEM);
    }
    // A file that has shrunk since its size was taken gives too few bytes and fails. One that has
    // grown is read only up to the size taken.
    if (read(content.data(), 1, bytes, handle) != bytes)
        return -1;
    data = std::move(content);
    return 0;
}

int write_all(file_handle handle, std::string_view data)
{
    if (!handle) {
        VKOSAL_PRINT(ERROR, "file pointer is null ");
        return -1;
    }
    if (!write_text(handle, data))
        return -1;
    VKOSAL_PRINT(ERROR, "successfully copied the contents ");
    // The bytes may still sit in the stream's buffer, so a writer must also check the result of
    // `close`, or of `flush` or `sync`.
    return 0;
}

int read_whole_file(const std::string& path, std::string& data, std::uint64_t most)
{
    // Closed on every way out by its destructor. The result of that close is dropped, which loses
    // nothing for a file opened only to read.
    const scoped_file opened(open(path, "rb"));
    if (!opened) {
        VKOSAL_PRINT(LOW, "Unable to read a file %s", path.c_str());
        return -1;
    }
    return read_all(opened, data, most);
}

int write_whole_file(const std::string& path, std::string_view data)
{
    // Mode "w" empties an existing OS file at open, so a write that fails afterwards does not
    // bring the old content back.
    return open_and_write(path, "w", data);
}

int write_whole_file_synced(const std::string& path, std::string_view data)
{
    // Syncs the file but not its folder; a new name that must outlive a power loss also needs
    // `sync_folder`.
    return open_and_write(path, "w", data, true);
}

int append_whole_file(const std::string& path, std::string_view data)
{
    return open_and_write(path, "a", data);
}

int append_to_existing_file(const std::string& path, std::string_view data)
{
    // Only the opener differs from `append_whole_file`. It refuses a missing file, so the call
    // ends with -1 before anything is written.
    return open_and_write(path, "a", data, false, vkosal_file_open_existing);
}

} // namespace file

} // namespace csw::base
