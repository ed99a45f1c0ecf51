#include "foundation/common/csw/file_internal.h"
#include "foundation/common/csw/ram_file_store.h"
#include "foundation/common/csw/sweep_guard.h"
#include "foundation/vkosal/clock.h"
#include "foundation/vkosal/debug.h"
#include "foundation/vkosal/error.h"
#include "foundation/vkosal/file.h"
#include "foundation/vkosal/utilities.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <utility>

namespace csw::base::file {

namespace {

/// Everything for the owner and the group, nothing for others.
constexpr std::uint32_t directory_mode = ~std::uint32_t{7};

thread_local std::uint32_t last_error = 0;

/// Lets at most `lines_per_second` lines of one kind through in each second of the monotonic clock, for any thread,
/// and counts those held back: the next line that passes says how many.
class line_budget
{
public:
    explicit line_budget(std::uint32_t lines_per_second) : _per_second(lines_per_second) {}

    /// Empty when this line is to be left out, which is counted; else how many were left out since the last passed.
    std::optional<std::uint64_t> take()
    {
        vkosal_timespec now;
        vkosal_time_get_monotonic(&now);
        const std::lock_guard lock(_mutex);
        if (!_window_start || now < *_window_start || !(now < *_window_start + vkosal_timespec{1, 0})) {
            _window_start = now;
            _taken = 0;
        }
        if (_taken == _per_second) {
            ++_left_out;
            return std::nullopt;
        }
        ++_taken;
        return std::exchange(_left_out, 0);
    }

private:
    std::mutex _mutex;
    const std::uint32_t _per_second;
    std::uint32_t _taken = 0;
    std::uint64_t _left_out = 0;
    std::optional<vkosal_timespec> _window_start;
};

/// A capture asks whether a symbol file of its object is left from before: a sender that repeats its files would
/// otherwise write this line many times a second.
line_budget& missing_size_lines()
{
    static line_budget lines(8);
    return lines;
}

int size_in_ram(const char* path, std::uint64_t* bytes)
{
    const std::int64_t found = RamFileStore::instance().size_of(path);
    if (found < 0) {
        if (const std::optional<std::uint64_t> left_out = missing_size_lines().take(); left_out && *left_out == 0)
            VKOSAL_PRINT(ERROR, "File Fsize RETURN AN ERROR !!!!! for %s", path);
        else if (left_out)
            VKOSAL_PRINT(ERROR, "File Fsize RETURN AN ERROR !!!!! for %s (and %llu more such lines left out)", path,
                         static_cast<unsigned long long>(*left_out));
        return fail(RamFileStore::last_error());
    }
    VKOSAL_PRINT(LOW, "File Fsize RETURN success !!!!!");
    *bytes = found;
    return 0;
}

/// `path` and its ancestors up to the first that exists, from the top down.
std::vector<std::string> with_missing_ancestors(const std::string& path)
{
    std::vector<std::string> chain{path};
    for (;;) {
        std::string parent;
        get_parent_directory(chain.front(), parent);
        VKOSAL_PRINT(LOW, "Current: %s  Parent: %s", chain.front().c_str(), parent.c_str());
        if (parent.empty())
            return chain;
        if (std::uint64_t ignored = 0; size(parent, &ignored) == 0) {
            VKOSAL_PRINT(LOW, "Found parent directory: %s", parent.c_str());
            return chain;
        }
        chain.insert(chain.begin(), std::move(parent));
    }
}

enum class depth
{
    one_level,
    whole_tree,
    every_entry ///< one level, of every kind
};

bool list(const std::string& directory, depth reach, std::vector<std::string>& files);

/// The RAM store has names, not directories: the files of a folder are the names that continue its path, and those
/// with a further "/" lie in its subfolders.
void list_in_memory(const std::string& directory, depth reach, std::vector<std::string>& files)
{
    std::string prefix = directory;
    while (!prefix.empty() && prefix.back() == '/')
        prefix.pop_back();
    prefix += '/';
    for (std::string& name : RamFileStore::instance().names_beginning_with(prefix, reach != depth::whole_tree)) {
        VKOSAL_PRINT(LOW, "Adding file %s", name.c_str());
        files.push_back(std::move(name));
    }
    VKOSAL_PRINT(MED, "within %s file: %d", directory.c_str(), static_cast<int>(files.size()));
}

void list_entry(const std::string& directory, const vkosal_dir_entry& entry, depth reach,
                std::vector<std::string>& files)
{
    const std::string_view name = entry.name;
    // Built once at its size: a listing builds one for each entry.
    std::string path;
    path.reserve(directory.size() + 1 + name.size());
    path.append(directory).append(1, '/').append(name);
    VKOSAL_PRINT(LOW, "found node:%s type:%d", path.c_str(), entry.type);
    if (entry.type & VKOSAL_S_IFREG) {
        VKOSAL_PRINT(LOW, "Adding file %s", path.c_str());
        files.push_back(std::move(path));
    } else if (name != "." && name != ".." && reach == depth::every_entry) {
        files.push_back(std::move(path));
    } else if (!(entry.type & VKOSAL_S_IFDIR)) {
        VKOSAL_PRINT(ERROR, "Ignoring unknown node type %d %s", entry.type, path.c_str());
    } else if (name == "." || name == "..") {
        VKOSAL_PRINT(LOW, "Skip entry is for current or parent dir");
    } else if (reach == depth::one_level) {
        VKOSAL_PRINT(LOW, "Skip sub directory:%s", path.c_str());
    } else {
        VKOSAL_PRINT(LOW, "Expand Subdir directory:%s", path.c_str());
        list(path, reach, files);
    }
}

/// Tells why `directory` could not be opened, and returns whether it is simply not there.
bool is_gone(const std::string& directory)
{
    const std::uint32_t code = vkosal_get_errno();
    if (code == VKOSAL_ENOTDIR || code == VKOSAL_ENOENT) {
        VKOSAL_PRINT(LOW, "Directory %s no longer exists err code:%d", directory.c_str(), code);
        return true;
    }
    VKOSAL_PRINT(ERROR, "failed to open directory %s error code %d", directory.c_str(), code);
    set_last_error(code);
    return false;
}

bool list(const std::string& directory, depth reach, std::vector<std::string>& files)
{
    VKOSAL_PRINT(LOW, "Expanding dir %s", directory.c_str());
    if (is_ram_path(directory)) {
        VKOSAL_PRINT(LOW, "expand dir called for in memory!");
        list_in_memory(directory, reach, files);
        return true;
    }
    const std::unique_ptr<vkosal_dir, int (*)(vkosal_dir*)> stream(vkosal_dir_open(directory.c_str()),
                                                                   vkosal_dir_close);
    if (!stream)
        return is_gone(directory);

    vkosal_dir_entry entry;
    vkosal_dir_entry* found = nullptr;
    while (os_result(vkosal_dir_read(stream.get(), &entry, &found)) == 0) {
        if (!found) {
            VKOSAL_PRINT(MED, "within %s file: %d", directory.c_str(), static_cast<int>(files.size()));
            return true;
        }
        list_entry(directory, entry, reach, files);
    }
    VKOSAL_PRINT(ERROR, "Error in read dir %s error code %d", directory.c_str(), last_error);
    return false;
}

void remove_unlisted_below(const std::string& directory, const std::unordered_set<std::string_view>& keep)
{
    std::vector<std::string> files;
    if (!may_sweep(directory))
        return;
    if (!list_directory_recursive(directory, files)) {
        VKOSAL_PRINT(LOW, "error reading the mount path %s ", directory.c_str());
        return;
    }
    for (const std::string& path : files) {
        VKOSAL_PRINT(LOW, "checking for file name %s ", path.c_str());
        if (keep.count(path) > 0) {
            VKOSAL_PRINT(LOW, "file found in SD card ");
            continue;
        }
        // A file on its way to its store is guarded until the store has taken it or let it go.
        if (remove_unguarded(path))
            VKOSAL_PRINT(LOW, "deleting file name %s ", path.c_str());
    }
}

/// The text before the last "/", or nothing.
std::string parent_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

/// Whether `inner`, a path with every link resolved, lies in or below `outer`, one resolved too.
bool lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer)
{
    return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
}

/// Whether the link at `path` leads to a folder of the storage: one below `top` once every link is resolved, that does
/// not hold the link itself, so that what is written or removed through it stays in the storage and no walk loops.
bool leads_to_a_folder_below(const std::string& path, const std::string& top)
{
    namespace fs = std::filesystem;
    std::error_code failed;
    if (top.empty())
        return false;
    const fs::path target = fs::canonical(path, failed);
    if (failed || !fs::is_directory(target, failed))
        return false;
    const fs::path root = fs::canonical(top, failed);
    if (failed)
        return false;
    const fs::path holder = fs::canonical(fs::path(path).parent_path(), failed);
    return !failed && lies_within(target, root) && !lies_within(holder, target);
}

/// The root of the internal storage or of the mount that holds `path`, or nothing.
std::string root_holding(const std::string& path)
{
    const auto holds = [&](const std::string& root) {
        return !root.empty() && path.size() > root.size() && path.compare(0, root.size(), root) == 0;
    };
    if (std::string root = map_path("", MOUNT_INTERNAL); holds(root))
        return root;
    mount_map mounts;
    get_mount_points(mounts);
    for (const auto& [name, ignored] : mounts) {
        if (std::string root = map_path("", MOUNT_EXTERNAL, name); holds(root))
            return root;
    }
    return {};
}

/// `path` without the "/" that may end it: a look at "link/" would look at what the link leads to.
std::string without_end_slashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool is_link(const std::string& path)
{
    std::error_code failed;
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path, failed));
}

} // namespace

std::uint32_t get_last_error()
{
    return last_error;
}

void set_last_error(std::uint32_t code)
{
    last_error = code;
}

int fail(std::uint32_t code)
{
    last_error = code;
    return -1;
}

int os_result(int result)
{
    return result < 0 ? fail(vkosal_get_errno()) : result;
}

int ram_result(int result)
{
    return result < 0 ? fail(RamFileStore::last_error()) : result;
}

void get_parent_directory(const std::string& path, std::string& parent)
{
    VKOSAL_PRINT(LOW, "get_parent_directory of: %s", path.c_str());
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return;
    parent = path.substr(0, slash);
    VKOSAL_PRINT(LOW, "parent directory: %s ", parent.c_str());
}

int size(path_ref path, std::uint64_t* bytes)
{
    if (!path.c_str() || !bytes) {
        VKOSAL_PRINT(HIGH, "path is NULL");
        return fail(VKOSAL_EINVAL);
    }
    if (is_ram_path(path))
        return size_in_ram(path.c_str(), bytes);
    vkosal_file_status status{};
    if (os_result(vkosal_file_stat(path.c_str(), &status)) != 0)
        return -1;
    *bytes = status.size;
    return 0;
}

bool is_regular_file(path_ref path)
{
    if (!path.c_str())
        return false;
    if (is_ram_path(path))
        return RamFileStore::instance().size_of(path.c_str()) >= 0;
    std::error_code failed;
    return std::filesystem::is_regular_file(path.c_str(), failed);
}

bool same_file(path_ref a, path_ref b)
{
    if (!a.c_str() || !b.c_str())
        return false;
    std::uint64_t ignored = 0;
    if (is_ram_path(a) || is_ram_path(b))
        return std::string_view(a.c_str()) == b.c_str() && size(a, &ignored) == 0;
    vkosal_file_status first{};
    vkosal_file_status second{};
    return vkosal_file_stat(a.c_str(), &first) == 0 && vkosal_file_stat(b.c_str(), &second) == 0 &&
           first.device == second.device && first.inode == second.inode;
}

namespace {

std::mutex apart_mutex;
std::vector<std::string> apart_parts; ///< Under `apart_mutex`.

/// Whether `path` lies on the file system apart that a test set up, and whether one is set up at all.
std::optional<bool> on_part_apart(std::string_view path)
{
    const std::lock_guard lock(apart_mutex);
    if (apart_parts.empty())
        return std::nullopt;
    return std::any_of(apart_parts.begin(), apart_parts.end(),
                       [&](const std::string& part) { return path.find(part) != std::string_view::npos; });
}

} // namespace

void set_file_systems_apart(std::vector<std::string> parts)
{
    const std::lock_guard lock(apart_mutex);
    apart_parts = std::move(parts);
}

bool on_other_file_systems(path_ref a, path_ref b)
{
    if (!a.c_str() || !b.c_str())
        return false;
    if (is_ram_path(a) || is_ram_path(b))
        return is_ram_path(a) != is_ram_path(b);
    vkosal_file_status first{};
    vkosal_file_status second{};
    if (vkosal_file_stat(a.c_str(), &first) != 0 || vkosal_file_stat(b.c_str(), &second) != 0)
        return false;
    if (const std::optional<bool> a_apart = on_part_apart(a.c_str()); a_apart && *a_apart != on_part_apart(b.c_str()))
        return true;
    return first.device != second.device;
}

file_state look_at(path_ref path)
{
    file_state state;
    if (!path.c_str())
        return state;
    if (is_ram_path(path)) {
        if (const std::int64_t bytes = RamFileStore::instance().size_of(path.c_str()); bytes >= 0) {
            state.what = file_state::kind::regular;
            state.size = static_cast<std::uint64_t>(bytes);
        }
        return state;
    }
    vkosal_file_status status{};
    return vkosal_file_lstat(path.c_str(), &status) == 0 ? state_of(status) : state;
}

file_state state_of(const vkosal_file_status& status)
{
    file_state state;
    state.what = status.regular ? file_state::kind::regular : file_state::kind::other;
    state.device = status.device;
    state.inode = status.inode;
    state.size = status.size;
    state.modified = status.modification_time;
    state.changed = status.change_time;
    return state;
}

namespace {

/// A fault of one operation on OS files, set by a test, for the paths that hold one of its parts, or for every path.
struct path_fault
{
    std::atomic<std::uint32_t> code{0};
    std::mutex mutex;
    std::vector<std::string> parts; ///< Under `mutex`.

    void set(std::uint32_t cause, std::vector<std::string> only)
    {
        const std::lock_guard lock(mutex);
        parts = std::move(only);
        code = cause;
    }

    bool names(std::string_view path)
    {
        if (code.load() == 0)
            return false;
        const std::lock_guard lock(mutex);
        return parts.empty() || std::any_of(parts.begin(), parts.end(), [&](const std::string& part) {
                   return path.find(part) != std::string_view::npos;
               });
    }
};

path_fault rename_fault;
path_fault remove_fault;

/// See `set_rename_hook`.
std::atomic<bool> rename_hooked{false};
std::mutex rename_hook_mutex;
std::function<void(std::string_view to)> rename_hook; ///< Under `rename_hook_mutex`.

/// Calls the test's rename hook, if one is set, outside its lock.
void call_rename_hook(path_ref to)
{
    if (!rename_hooked.load() || !to.c_str())
        return;
    std::function<void(std::string_view)> hook;
    {
        const std::lock_guard lock(rename_hook_mutex);
        hook = rename_hook;
    }
    if (hook)
        hook(to.c_str());
}

} // namespace

void set_remove_fault(std::uint32_t code, std::vector<std::string> only)
{
    remove_fault.set(code, std::move(only));
}

int remove(path_ref path)
{
    if (is_ram_path(path))
        return ram_result(RamFileStore::instance().remove(path.c_str()));
    if (path.c_str() && remove_fault.names(path.c_str()))
        return fail(remove_fault.code.load());
    return os_result(vkosal_file_remove(path.c_str()));
}

void set_rename_fault(std::uint32_t code, std::vector<std::string> only)
{
    rename_fault.set(code, std::move(only));
}

void set_rename_hook(std::function<void(std::string_view to)> hook)
{
    const std::lock_guard lock(rename_hook_mutex);
    rename_hooked = static_cast<bool>(hook);
    rename_hook = std::move(hook);
}

int rename(path_ref from, path_ref to)
{
    // Between memory and the operating system only the name would move, and no path would reach the file again.
    if (from.c_str() && to.c_str() && is_ram_path(from) != is_ram_path(to))
        return fail(VKOSAL_EXDEV);
    if (is_ram_path(from) && to.c_str())
        return ram_result(RamFileStore::instance().rename(from.c_str(), to.c_str()));
    call_rename_hook(to);
    if (from.c_str() && rename_fault.names(from.c_str()))
        return fail(rename_fault.code.load());
    return os_result(vkosal_file_rename(from.c_str(), to.c_str()));
}

int truncate_file(path_ref path, std::int64_t length)
{
    if (!is_ram_path(path))
        return os_result(vkosal_file_truncate_path(path.c_str(), length));
    const scoped_file opened(open(path, "a"));
    return opened ? truncate(opened, length) : -1;
}

int make_directory(path_ref path, std::uint32_t mode)
{
    if (!is_ram_path(path))
        return os_result(vkosal_dir_create(path.c_str(), mode));
    last_error = VKOSAL_EEXIST;
    return 0;
}

int remove_directory(path_ref path)
{
    return is_ram_path(path) ? 0 : os_result(vkosal_dir_remove(path.c_str()));
}

bool ensure_directory(const std::string& path)
{
    if (make_directory(path, directory_mode) == 0 || last_error == VKOSAL_EEXIST)
        return true;
    VKOSAL_PRINT(ERROR, "Directory %s could not be created, error %lu", path.c_str(),
                 static_cast<unsigned long>(last_error));
    return false;
}

bool create_directory(const std::string& path)
{
    // Below a storage's root, a link in a folder's place that leads out of it is moved aside first: nothing is made,
    // and later written, where it leads.
    if (const std::string top = root_holding(path);
        !top.empty() && !is_ram_path(path) &&
        !clear_folder_places(without_end_slashes(path), top, clearing::links_alone))
        return false;
    std::string mount_name;
    VKOSAL_PRINT(LOW, "mount type : %d  Parent: %s", get_mount_type(path, mount_name), path.c_str());
    for (const std::string& directory : with_missing_ancestors(path)) {
        if (!ensure_directory(directory)) {
            VKOSAL_PRINT(ERROR, "Failed to create directory : %s  ", directory.c_str());
            return false;
        }
    }
    return true;
}

bool create_parent_directory(const std::string& path, std::string& parent)
{
    parent.clear();
    get_parent_directory(path, parent);
    return create_directory(parent);
}

bool get_free_space(const std::string& path, std::int64_t* bytes)
{
    if (is_ram_path(path)) {
        last_error = VKOSAL_EEXIST;
        return false;
    }
    if (os_result(vkosal_fs_free_space(path.c_str(), bytes)) != 0)
        return false;
    VKOSAL_PRINT(ERROR, "available free storage : %lld ", static_cast<long long>(*bytes));
    return true;
}

bool list_directory(const std::string& directory, std::vector<std::string>& files)
{
    return list(directory, depth::one_level, files);
}

bool list_directory_recursive(const std::string& directory, std::vector<std::string>& files)
{
    return list(directory, depth::whole_tree, files);
}

bool list_directory_entries(const std::string& directory, std::vector<std::string>& entries)
{
    return list(directory, depth::every_entry, entries);
}

bool clear_place(const std::string& path, place_kind belongs, const std::string& top)
{
    if (is_ram_path(path))
        return true;
    namespace fs = std::filesystem;
    std::error_code failed;
    // A link in a file's place is no file of the storage, whatever it points to: a write through it would leave the
    // storage. In a folder's place it is the folder it leads to, when that lies in the storage.
    const fs::file_type type = fs::symlink_status(path, failed).type();
    const fs::file_type wanted = belongs == place_kind::folder ? fs::file_type::directory : fs::file_type::regular;
    // A place that cannot be looked at is left to the write, which tells its own failure.
    if (type == wanted || type == fs::file_type::not_found || type == fs::file_type::none)
        return true;
    if (type == fs::file_type::symlink && belongs == place_kind::folder && leads_to_a_folder_below(path, top))
        return true;
    const std::string aside = path + ".aside";
    fs::remove_all(aside, failed);
    if (rename(path, aside) == 0) {
        VKOSAL_PRINT(ERROR, "%s held no %s of the storage and is moved aside to %s", path.c_str(),
                     belongs == place_kind::folder ? "folder" : "file", aside.c_str());
        return true;
    }
    VKOSAL_PRINT(ERROR, "%s holds no %s of the storage and cannot be moved aside: %lu", path.c_str(),
                 belongs == place_kind::folder ? "folder" : "file", static_cast<unsigned long>(last_error));
    return false;
}

bool clear_folder_places(const std::string& folder, const std::string& top, clearing which)
{
    // Cleared from the top down: below a place that was cleared or missing, every other is missing.
    std::vector<std::string> places;
    for (std::string place = folder; place.size() > top.size() && place.compare(0, top.size(), top) == 0;
         place = parent_of(place))
        places.push_back(place);
    for (auto place = places.rbegin(); place != places.rend(); ++place) {
        std::error_code failed;
        if (which == clearing::links_alone &&
            !std::filesystem::is_symlink(std::filesystem::symlink_status(*place, failed)))
            continue;
        if (!clear_place(*place, place_kind::folder, top))
            return false;
    }
    return true;
}

bool may_sweep(const std::string& folder)
{
    if (is_ram_path(folder))
        return true;
    const std::string place = without_end_slashes(folder);
    const std::string top = root_holding(place);
    if (top.empty()) {
        if (!is_link(place))
            return true;
        VKOSAL_PRINT(ERROR, "%s is a link: nothing where it leads is swept", place.c_str());
        return false;
    }
    if (!clear_folder_places(place, top, clearing::links_alone))
        return false;
    for (std::string above = place; above.size() > top.size(); above = parent_of(above)) {
        if (is_link(above)) {
            if (above == place)
                VKOSAL_PRINT(ERROR, "%s is a link to another folder of the storage: nothing is swept there",
                             place.c_str());
            else
                VKOSAL_PRINT(ERROR,
                             "%s lies behind the link %s to another folder of the storage: nothing is swept there",
                             place.c_str(), above.c_str());
            return false;
        }
    }
    return true;
}

bool prepare_folders_of(const std::string& path, const std::string& top, std::string& parent)
{
    parent = parent_of(path);
    return clear_folder_places(parent, top) && create_directory(parent);
}

bool delete_files(const std::vector<std::string>& files)
{
    for (const std::string& path : files) {
        if (remove(path) != 0 && last_error != VKOSAL_ENOENT) {
            VKOSAL_PRINT(ERROR, "Failed to delete file:%s : %d", path.c_str(), last_error);
            return false;
        }
        VKOSAL_PRINT(MED, "Deleted file from scratch space:%s", path.c_str());
    }
    return true;
}

void remove_unlisted_files(const std::string& folder, const std::vector<std::string>& keep)
{
    mount_map mounts;
    get_mount_points(mounts);
    remove_unlisted_files(folder, keep, mounts);
}

void remove_unlisted_files(const std::string& folder, const std::vector<std::string>& keep, const mount_map& mounts)
{
    std::unordered_set<std::string_view> kept;
    kept.reserve(keep.size());
    kept.insert(keep.begin(), keep.end());
    for (const auto& [name, root] : mounts)
        remove_unlisted_below(map_path(folder, MOUNT_EXTERNAL, name, mounts), kept);
}

void remove_unlisted_files_in(const std::string& directory, const std::vector<std::string>& keep)
{
    const std::unordered_set<std::string_view> kept(keep.begin(), keep.end());
    remove_unlisted_below(directory, kept);
}

} // namespace csw::base::file
