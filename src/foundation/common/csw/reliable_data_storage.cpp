#include "foundation/common/csw/reliable_data_storage.h"

#include "foundation/common/csw/file.h"
#include "foundation/common/csw/file_internal.h"
#include "foundation/vkosal/debug.h"
#include "foundation/vkosal/error.h"
#include "foundation/vkosal/md5.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>

namespace csw::base {

namespace {

constexpr char items_folder[] = "reliable_data_storage/";

/// Where an item is written before it is renamed into place. Callers list the items' folders, so it lies apart.
constexpr char drafts_folder[] = "reliable_data_storage.tmp";

/// A word drawn once a process, which tells its drafts from those of every earlier life that had its pid, as every life
/// of a process that starts in a pid namespace of its own has.
std::string draw_life_word()
{
    auto word = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    try {
        std::random_device source;
        word ^= std::uint64_t{source()} << 32 | source();
    } catch (const std::exception&) {
        // The clock alone, then.
    }
    char hex[17] = {};
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(word));
    return hex;
}

/// What the names of this process's drafts begin with: its pid, which keeps a forked child's apart, and its word.
std::string own_mark()
{
    static const auto* const word = new std::string(draw_life_word());
    return std::to_string(getpid()) + '-' + *word + '.';
}

/// What the paths of this process's drafts in the drafts folder begin with.
std::string own_draft_prefix(const std::string& folder)
{
    return folder + '/' + own_mark();
}

/// Deletes what a crash of an earlier process has left in `folder`: every file that `left_over` takes for a draft
/// that this process did not begin.
template <typename LeftOver>
void sweep_drafts(const std::string& folder, const LeftOver& left_over)
{
    // A link in the folder's place leads to what is not ours: nothing there is a draft.
    if (!file::may_sweep(folder))
        return;
    std::vector<std::string> files;
    file::list_directory(folder, files);
    for (const std::string& file : files) {
        if (left_over(file))
            file::remove(file);
    }
}

/// What follows ".draft." in the name of a draft beside its item: a mark, the pid and the word of its life, and its
/// number. Empty for a name that is no such draft.
std::string_view beside_draft_tail(std::string_view path)
{
    constexpr std::string_view infix = ".draft.";
    const std::string_view name = path.substr(path.rfind('/') + 1);
    const std::size_t at = name.rfind(infix);
    if (name.size() < 2 || name[0] != '.' || at == std::string_view::npos || at == 0)
        return {};
    const std::string_view tail = name.substr(at + infix.size());
    const auto digits = [](std::string_view text) {
        return !text.empty() && std::all_of(text.begin(), text.end(),
                                            [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    };
    const std::size_t dash = tail.find('-');
    const std::size_t dot = tail.find('.');
    if (dash == std::string_view::npos || dot == std::string_view::npos || dash > dot ||
        !digits(tail.substr(0, dash)) || !digits(tail.substr(dot + 1)) || dot == dash + 1 ||
        !std::all_of(tail.begin() + static_cast<std::ptrdiff_t>(dash) + 1,
                     tail.begin() + static_cast<std::ptrdiff_t>(dot),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        return {};
    return tail;
}

/// Whether the store that runs on this thread is of an item whose last store failed too: that failure was told at
/// ERROR, and this one's line goes at MED, so that an item that keeps failing, as on a disk turned read-only, is told
/// once until it is stored again.
thread_local bool failed_before = false;

/// A line that tells why a store failed.
#define RFS_TELL_FAILURE(...) (failed_before ? VKOSAL_PRINT(MED, __VA_ARGS__) : VKOSAL_PRINT(ERROR, __VA_ARGS__))

/// The root that no folder of the storage, nor a link among them, may lead out of.
std::string storage_root()
{
    return file::map_path("", file::MOUNT_INTERNAL);
}

/// Looks every time, as folders may be removed, or replaced by files, from outside.
bool prepare_folder_of(const std::string& path)
{
    std::string folder;
    if (file::prepare_folders_of(path, storage_root(), folder))
        return true;
    RFS_TELL_FAILURE("RFS::copyFiles unable to create destination directory %s : %d", folder.c_str(),
                     file::get_last_error());
    return false;
}

/// The checksum line has this size, and is written last, over a placeholder: it covers what follows it.
constexpr std::size_t checksum_line_size = 33;

bool write_part(file_handle out, std::string_view part)
{
    return part.empty() || file::write(part.data(), 1, part.size(), out) == part.size();
}

/// Waits until the item's new entry in its folder has reached the device. The item is in place whatever comes of it,
/// but a failure, with its line, fails the store: a power loss may still bring back the earlier item, so an owner
/// must not begin a log of changes that follows this one.
bool sync_folder_of(const std::string& path)
{
    const std::string folder = path.substr(0, path.rfind('/'));
    if (file::sync_folder(folder) == 0)
        return true;
    const std::uint32_t cause = file::get_last_error();
    RFS_TELL_FAILURE("RFS: the folder of %s could not be synced to the device : %u : a power loss may bring back "
                     "the earlier item",
                     path.c_str(), cause);
    file::set_last_error(cause);
    return false;
}

/// Logs that the draft of the item at `path` could not be `what`, with the file layer's last error, which it keeps.
/// Returns false, for the failing step to return.
bool draft_failed(const std::string& path, const char* what, bool& told)
{
    const std::uint32_t cause = file::get_last_error();
    RFS_TELL_FAILURE("RFS: the draft of %s could not be %s : %u : the earlier item stays", path.c_str(), what, cause);
    told = true;
    file::set_last_error(cause);
    return false;
}

/// Logs that the draft of the item at `path` could not be opened for writing, with the file layer's last error.
bool open_failed(const std::string& path, bool& told)
{
    const std::uint32_t cause = file::get_last_error();
    RFS_TELL_FAILURE("File could not be opened in write mode :%s : %d", path.c_str(), static_cast<int>(cause));
    told = true;
    file::set_last_error(cause);
    return false;
}

/// Flushes the written draft `out` of the item at `path`, waits until it has reached the device and closes it.
bool make_durable(scoped_file& out, const std::string& path, bool& told)
{
    if (file::flush(out) != 0)
        return draft_failed(path, "flushed to its file", told);
    if (file::sync(out) != 0)
        return draft_failed(path, "synced to the device", told);
    if (out.close() != 0)
        return draft_failed(path, "flushed to its file", told);
    return true;
}

/// Renames the durable draft into place, and waits until the item's entry has reached the device. A draft on another
/// file system than its item (`VKOSAL_EXDEV`) is left untold when `across_told` is false: the caller copies it across.
bool rename_into_place(const std::string& draft, const std::string& path, bool& told, bool across_told = true)
{
    if (file::rename(draft, path) != 0) {
        if (across_told || file::get_last_error() != VKOSAL_EXDEV)
            draft_failed(path, "renamed into place", told);
        return false;
    }
    if (!sync_folder_of(path)) {
        told = true;
        return false;
    }
    return true;
}

/// Writes the draft, its data as `write` gives it, makes it durable and renames it into place, so that a power loss
/// leaves the earlier item or this one, whole. `told` tells a failure already logged, or a writer that gave up (which
/// tells why itself), from a file that failed. `across` tells a draft left whole, that could not be renamed into place
/// as it lies on another file system.
bool write_and_rename(const std::string& draft, const std::string& path, const std::string& versions,
                      const std::function<bool(const reliable_data_storage::piece_sink&)>& write, bool& told,
                      bool& across)
{
    // A draft that cannot be begun still has the writer give its pieces, to nothing: one that then gives up, as one
    // that finds its item stored already, fails no store, and goes untold.
    const auto moot = [&] {
        const std::uint32_t cause = file::get_last_error();
        const bool given = write([](std::string_view) {});
        file::set_last_error(cause);
        if (given)
            return false;
        told = true;
        return true;
    };
    scoped_file out(file::open(draft, "w"));
    if (!out)
        return !moot() && open_failed(path, told);
    if (!write_part(out, std::string(checksum_line_size, '0')) || !write_part(out, versions))
        return !moot() && draft_failed(path, "written whole", told);
    MD5_CTX context;
    MD5Init(&context);
    MD5Update(&context, versions.data(), versions.size());
    bool written = true;
    const reliable_data_storage::piece_sink sink = [&](std::string_view piece) {
        if (!written)
            return;
        MD5Update(&context, piece.data(), piece.size());
        written = write_part(out, piece);
    };
    // A writer that gives up makes the draft moot, whether or not it could be written: it goes, untold.
    if (!write(sink)) {
        told = true;
        return false;
    }
    if (!written)
        return draft_failed(path, "written whole", told);
    md5_digest digest;
    MD5Final(digest.data(), &context);
    // A full disk fails the flush of what the stream still holds, which the seek does first, before the sync.
    if (file::seek(out, 0, file::FROM_START) != 0)
        return draft_failed(path, "flushed to its file", told);
    if (!write_part(out, md5_to_hex(digest) + '\n'))
        return draft_failed(path, "written whole", told);
    if (!make_durable(out, path, told))
        return false;
    if (rename_into_place(draft, path, told, false))
        return true;
    across = file::get_last_error() == VKOSAL_EXDEV;
    return false;
}

/// Copies the whole durable draft `from` to `to`, a draft on the item's own file system, and makes the copy durable.
bool copy_draft(const std::string& from, const std::string& to, const std::string& path, bool& told)
{
    scoped_file in(file::open(from, "rb"));
    if (!in)
        return draft_failed(path, "read back to be copied beside it", told);
    scoped_file out(file::open(to, "w"));
    if (!out)
        return open_failed(path, told);
    std::vector<char> chunk(64 * 1024);
    for (;;) {
        const std::uint64_t got = file::read(chunk.data(), 1, chunk.size(), in);
        if (got == 0)
            break;
        if (!write_part(out, std::string_view(chunk.data(), got)))
            return draft_failed(path, "written whole", told);
    }
    if (file::eof(in) == 0)
        return draft_failed(path, "read back to be copied beside it", told);
    return make_durable(out, path, told);
}

/// What the drafts of the item at `path` begin with when they lie beside it, in its own folder: a dot, which no item's
/// name of a store begins with, the item's name, and a mark.
std::string beside_draft_prefix(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return path.substr(0, slash + 1) + '.' + path.substr(slash + 1) + ".draft.";
}

/// Deletes the drafts beside the items of `folder` that another process began, such as a life killed while it wrote
/// one: of every item, as one that is not stored again would keep its leftover for good.
void sweep_drafts_beside(const std::string& folder)
{
    const std::string own = own_mark();
    sweep_drafts(folder, [&](const std::string& file) {
        const std::string_view tail = beside_draft_tail(file);
        return !tail.empty() && tail.compare(0, own.size(), own) != 0;
    });
}

/// Takes the first line off `text`, if it is a whole one.
std::optional<std::string> take_line(std::string_view& text)
{
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos)
        return std::nullopt;
    std::string line(text.substr(0, end));
    text.remove_prefix(end + 1);
    return line;
}

/// Where the data begins: past the checksum and the two version lines, if they lie within `head`.
std::optional<std::size_t> data_offset(std::string_view head)
{
    std::size_t offset = 0;
    for (int line = 0; line < 3; ++line) {
        const std::size_t end = head.find('\n', offset);
        if (end == std::string_view::npos)
            return std::nullopt;
        offset = end + 1;
    }
    return offset;
}

/// What stands in an item's place.
enum class place
{
    empty,
    file,
    other ///< a folder, a FIFO, a socket or a device: never opened, as an open or a read of one may wait for good
};

/// An OS place is looked at, not opened; a link counts as what it leads to. A RAM path holds files alone, and is
/// opened.
place look_at(const std::string& path)
{
    if (path.empty())
        return place::empty;
    if (file::is_ram_path(path))
        return scoped_file(file::open(path, "r")) ? place::file : place::empty;
    namespace fs = std::filesystem;
    std::error_code failed;
    switch (fs::status(path, failed).type()) {
    case fs::file_type::regular:
        return place::file;
    case fs::file_type::not_found:
    case fs::file_type::none: // it could not be looked at, nor opened then
        return place::empty;
    default:
        return place::other;
    }
}

/// Reads the file whole into `file`, unless its data would pass `most` bytes: the size and the lines before the data
/// are read first, and a file past the bound costs one line and no more than its head. What is no regular file is
/// refused as the open finds it, before any read: a look before the open would leave a FIFO swapped in after it to hold
/// the read. An item is written by a rename, and is never a link: one in its place is refused as well.
bool read_within(const std::string& path, std::uint64_t most, std::string& file, read_fault& fault)
{
    fault = read_fault::damaged;
    bool other_kind = false;
    const scoped_file in(file::open_regular(path, false, other_kind));
    // A RAM file that does not open is not there.
    const bool gone = !in && (file::get_last_error() == VKOSAL_ENOENT || file::is_ram_path(path));
    if (other_kind || gone) {
        VKOSAL_PRINT(ERROR, "RFS: %s holds no file and is not read", path.c_str());
        return false;
    }
    std::uint64_t bytes = 0;
    const bool opened = in && file::fsize(in, &bytes) == 0;
    if (!opened || bytes == 0) {
        if (!opened)
            fault = reliable_data_storage::fault_of(file::get_last_error()); // a file cut to nothing is damaged
        VKOSAL_PRINT(ERROR, " Couldn't read the data from file :%s : %d", path.c_str(), file::get_last_error());
        return false;
    }
    std::string head(std::min(bytes, reliable_data_storage::head_room), '\0');
    if (file::read(head.data(), 1, head.size(), in) != head.size()) {
        fault = reliable_data_storage::fault_of(file::get_last_error());
        VKOSAL_PRINT(ERROR, " Couldn't read the data from file :%s : %d", path.c_str(), file::get_last_error());
        return false;
    }
    const std::optional<std::size_t> offset = data_offset(head);
    if (!offset && bytes > head.size()) {
        VKOSAL_PRINT(ERROR, " file corrupted in the internal memory MD5 doesn't match :%s : %d ", path.c_str(),
                     vkosal_get_errno());
        return false;
    }
    if (offset && bytes - *offset > most) {
        VKOSAL_PRINT(
            ERROR, "RFS: %s holds %llu bytes of data, more than the %llu bytes that its item may hold, and is not read",
            path.c_str(), static_cast<unsigned long long>(bytes - *offset), static_cast<unsigned long long>(most));
        file::set_last_error(VKOSAL_EFBIG);
        return false;
    }
    const std::uint64_t rest = bytes - head.size();
    try {
        head.resize(bytes);
    } catch (const std::exception&) {
        fault = read_fault::unreadable;
        file::set_last_error(VKOSAL_ENOMEM);
        return false;
    }
    if (rest != 0 && file::read(head.data() + (bytes - rest), 1, rest, in) != rest) {
        fault = reliable_data_storage::fault_of(file::get_last_error());
        VKOSAL_PRINT(ERROR, " Couldn't read the data from file :%s : %d", path.c_str(), file::get_last_error());
        return false;
    }
    file = std::move(head);
    fault = read_fault::none;
    return true;
}

bool take_and_check_checksum(std::string_view& text)
{
    const auto stored = take_line(text);
    if (!stored)
        return false;
    const std::string computed = reliable_data_storage::compute_md5(text);
    VKOSAL_PRINT(MED, "Stored MD5 :%s & Calculated MD5 %s ", stored->c_str(), computed.c_str());
    return *stored == computed;
}

bool remove_items_below(const std::string& folder)
{
    // A file in the folder's place, or in a place that holds it, holds no item, and a link there that leads out of the
    // storage holds none either: moved aside, it leaves the place free and what it leads to untouched.
    if (!file::clear_folder_places(folder, storage_root()))
        return false;
    // A link in the folder's place, or in a place above it, that leads to another folder of the storage stays, and
    // stores through it keep working; that folder may belong to another store, and nothing is removed through it.
    if (!file::may_sweep(folder))
        return false;
    std::vector<std::string> items;
    if (file::list_directory_recursive(folder, items) && file::delete_files(items))
        return true;
    VKOSAL_PRINT(ERROR, "RFS: Failed to deleted RFS files %d", file::get_last_error());
    return false;
}

bool remove_item(const std::string& path)
{
    // What stands in an item's place and is no file, such as a folder, is moved aside: the place is free then. So is a
    // link in the place of a folder that holds it, when it leads out of the storage.
    const std::string folder = path.substr(0, path.rfind('/'));
    if (!file::clear_folder_places(folder, storage_root()) || !file::clear_place(path, file::place_kind::file))
        return false;
    if (file::remove(path) == 0 || file::get_last_error() == VKOSAL_ENOENT)
        return true;
    VKOSAL_PRINT(ERROR, "Failed to delete file:%s : %d", path.c_str(), file::get_last_error());
    return false;
}

} // namespace

reliable_data_storage& reliable_data_storage::get_instance()
{
    static auto* const instance = new reliable_data_storage;
    return *instance;
}

std::string reliable_data_storage::path_of(const std::string& name)
{
    return file::escapes_root(name) ? std::string() : file::map_path(items_folder + name, file::MOUNT_INTERNAL);
}

read_fault reliable_data_storage::fault_of(std::uint32_t error)
{
    switch (error) {
    case VKOSAL_EIO:
    case VKOSAL_ENOMEM:
    case VKOSAL_EINTR:
    case VKOSAL_EAGAIN:
    case VKOSAL_ENFILE:
    case VKOSAL_EMFILE:
        return read_fault::unreadable;
    default:
        return read_fault::damaged;
    }
}

bool reliable_data_storage::is_draft(std::string_view path)
{
    return !beside_draft_tail(path).empty();
}

std::string reliable_data_storage::compute_md5(std::string_view bytes)
{
    return md5_to_hex(md5_of(bytes));
}

void reliable_data_storage::set_versions(const std::string& minor_version, const std::string& major_version)
{
    const std::lock_guard lock(_mutex);
    _minor_version = minor_version;
    _major_version = major_version;
}

bool reliable_data_storage::writes_major(const std::string& major_version)
{
    const std::lock_guard lock(_mutex);
    return major_version == _major_version;
}

bool reliable_data_storage::store(const std::string& name, std::string_view data)
{
    return store_pieces(name, [data](const piece_sink& out) {
        out(data);
        return true;
    });
}

bool reliable_data_storage::store_pieces(const std::string& name,
                                         const std::function<bool(const piece_sink& out)>& write)
{
    const std::string path = path_of(name);
    {
        const std::lock_guard lock(_mutex);
        if (refused_as_held(path, "stored"))
            return false;
        failed_before = _failing_items.count(path) != 0;
    }
    // A writer that gives up fails no store: the item stays as it was, and so does what its next failure tells.
    bool gave_up = false;
    const bool stored = store_at(path, [&](const piece_sink& out) { return !(gave_up = !write(out)); });
    failed_before = false;
    const std::lock_guard lock(_mutex);
    if (stored)
        _failing_items.erase(path);
    else if (!gave_up)
        _failing_items.insert(path);
    return stored;
}

bool reliable_data_storage::store_at(const std::string& path, const std::function<bool(const piece_sink& out)>& write)
{
    const std::string drafts = file::map_path(drafts_folder, file::MOUNT_INTERNAL);

    std::unique_lock lock(_mutex);
    if (std::exchange(_swept_folder, drafts) != drafts) {
        const std::string own = own_draft_prefix(drafts);
        sweep_drafts(drafts, [&](const std::string& file) { return file.compare(0, own.size(), own) != 0; });
        _drafts_beside = false;
        _swept_beside.clear();
    }
    const bool beside_before = _drafts_beside;
    const std::uint64_t number = ++_draft_count;
    const std::string minor_version = _minor_version;
    const std::string major_version = _major_version;
    lock.unlock();
    // From now on each draft lies beside its item, in its folder.
    const auto go_beside = [&] {
        const std::lock_guard held(_mutex);
        if (!std::exchange(_drafts_beside, true))
            VKOSAL_PRINT(ERROR,
                         "RFS: the drafts folder %s lies on another file system than %s: from now on each draft is "
                         "written beside its item",
                         drafts.c_str(), path.c_str());
    };
    const std::string folder = path.substr(0, path.rfind('/'));
    if (!prepare_folder_of(path) || !file::clear_place(path, file::place_kind::file))
        return false;
    // Drafts lie apart, unless the items lie on another file system than the drafts folder: a draft is renamed into
    // place, which only works within one. A look tells so before any draft is written, so that a drafts folder whose
    // own file system is full fails no store of an item whose file system has room; a rename that finds it tells so
    // too.
    bool beside = beside_before;
    // A drafts folder not made yet lies where its parent does.
    if (!beside && (file::on_other_file_systems(folder, drafts) ||
                    file::on_other_file_systems(folder, drafts.substr(0, drafts.rfind('/'))))) {
        go_beside();
        beside = true;
    }
    const std::string beside_draft = beside_draft_prefix(path) + own_mark() + std::to_string(number);
    const std::string draft = beside ? beside_draft : own_draft_prefix(drafts) + std::to_string(number);
    if (!prepare_folder_of(draft))
        return false;
    // An items' folder is swept of other lives' drafts at the first store that writes one there: once a life, as a
    // sweep lists the whole folder.
    const auto sweep_once = [&] {
        const std::lock_guard swept(_mutex);
        return _swept_beside.insert(folder).second;
    };
    if (beside && sweep_once())
        sweep_drafts_beside(folder);
    bool told = false;
    bool across = false;
    bool stored = write_and_rename(draft, path, minor_version + '\n' + major_version + '\n', write, told, across);
    if (!stored && across) {
        go_beside();
        if (sweep_once())
            sweep_drafts_beside(folder);
        stored = copy_draft(draft, beside_draft, path, told) && rename_into_place(beside_draft, path, told);
        const std::uint32_t cause = file::get_last_error();
        file::remove(draft);
        if (!stored)
            file::remove(beside_draft);
        file::set_last_error(cause);
    }
    if (!stored) {
        const std::uint32_t cause = file::get_last_error();
        if (!told)
            RFS_TELL_FAILURE("RFS: %s could not be stored : %d : the earlier item stays", path.c_str(),
                             static_cast<int>(cause));
        file::remove(draft);
        file::set_last_error(cause);
        return false;
    }
    VKOSAL_PRINT(MED, "min version and maj version stored in RFS 2 :%s : %s", minor_version.c_str(),
                 major_version.c_str());
    return true;
}

retrieve_result reliable_data_storage::retrieve(const std::string& name, std::string& data, std::string& minor_version,
                                                std::string& major_version, std::uint64_t most, read_fault* fault) const
{
    if (fault)
        *fault = read_fault::none;
    if (!exists(name)) {
        VKOSAL_PRINT(ERROR, "File doesnot exists in reliable file system:%s : %d", name.c_str(),
                     file::get_last_error());
        return retrieve_result::missing;
    }
    return read_and_verify(data, path_of(name), minor_version, major_version, most, fault) ? retrieve_result::ok
                                                                                           : retrieve_result::corrupt;
}

retrieve_result reliable_data_storage::retrieve(const std::string& name, std::string& data, std::uint64_t most,
                                                read_fault* fault) const
{
    std::string minor_version;
    std::string major_version;
    return retrieve(name, data, minor_version, major_version, most, fault);
}

bool reliable_data_storage::read_and_verify(std::string& data, const std::string& path, std::string& minor_version,
                                            std::string& major_version, std::uint64_t most, read_fault* fault) const
{
    read_fault found = read_fault::none;
    const bool read = read_within(path, most, data, found);
    if (fault)
        *fault = read ? read_fault::damaged : found;
    if (!read)
        return false;
    std::string_view rest = data;
    const bool verified = take_and_check_checksum(rest);
    const auto minor_line = take_line(rest);
    const auto major_line = take_line(rest);
    if (!verified || !minor_line || !major_line || rest.size() > most) {
        VKOSAL_PRINT(ERROR, " file corrupted in the internal memory MD5 doesn't match :%s : %d ", path.c_str(),
                     vkosal_get_errno());
        return false;
    }
    if (fault)
        *fault = read_fault::none;
    minor_version = *minor_line;
    major_version = *major_line;
    data.erase(0, data.size() - rest.size());
    VKOSAL_PRINT(MED, "RFS::Stored min_version :%s & maj_version %s ", minor_version.c_str(), major_version.c_str());
    VKOSAL_PRINT(MED, "MD5 matches so file is not corrputed ");
    return true;
}

bool reliable_data_storage::exists(const std::string& name) const
{
    return look_at(path_of(name)) != place::empty;
}

bool reliable_data_storage::remove(const std::string& name, bool is_folder)
{
    const std::string path = path_of(name);
    if (path.empty() || (!is_folder && !exists(name))) {
        VKOSAL_PRINT(ERROR, "File does not exits:%s : %d", path.c_str(), file::get_last_error());
        return false;
    }
    if (!is_folder) {
        const std::lock_guard lock(_mutex);
        if (refused_as_held(path, "removed"))
            return false;
    }
    if (!(is_folder ? remove_items_below(path) : remove_item(path)))
        return false;
    VKOSAL_PRINT(MED, "RFS: Deleted file from memory space:%s", path.c_str());
    return true;
}

void reliable_data_storage::hold(const std::string& name)
{
    const std::string path = path_of(name);
    const std::lock_guard lock(_mutex);
    if (!path.empty())
        _held_items.emplace(path, 0);
}

bool reliable_data_storage::refused_as_held(const std::string& path, const char* what)
{
    const auto held = _held_items.find(path);
    if (held == _held_items.end())
        return false;
    // Its owner tries again now and then for the whole life: the first refusal is told, and the end of the hold
    // counts the rest.
    if (held->second++ == 0)
        VKOSAL_PRINT(MED,
                     "RFS: %s is held as it is for this life, and not %s; nor is it stored or removed until the "
                     "hold ends",
                     path.c_str(), what);
    file::set_last_error(VKOSAL_EBUSY);
    return true;
}

bool reliable_data_storage::is_held(const std::string& name)
{
    const std::string path = path_of(name);
    const std::lock_guard lock(_mutex);
    return _held_items.count(path) != 0;
}

void reliable_data_storage::end_holds()
{
    const std::lock_guard lock(_mutex);
    for (const auto& [path, refused] : _held_items)
        if (refused != 0)
            VKOSAL_PRINT(MED, "RFS: %s is no longer held: %llu stores and removes of it were refused while it was held",
                         path.c_str(), static_cast<unsigned long long>(refused));
    _held_items.clear();
}

} // namespace csw::base
