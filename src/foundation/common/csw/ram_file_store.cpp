/*
 * Keeps files in memory as shared blocks of bytes and gives out handles that each have a position
 * of their own. `_files` maps names to content, `_open` owns the handles, and `_open_by_name`
 * indexes them by name; open, close and rename must keep the last two in step. A handle shares
 * ownership of its content, which therefore outlives its entry in `_files`. Handles are looked up
 * in `_open` before they are dereferenced. Public methods call one another with the lock held, so
 * the mutex has to be recursive.
 */
#include "foundation/common/csw/ram_file_store.h"

#include "foundation/vkosal/error.h"
#include "foundation/vkosal/file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace csw::base {

namespace {

constexpr std::int64_t block_size = 32768;
// 2147483647 bytes. `write` and `seek` both keep positions within it, so the differences taken
// from it are not negative.
constexpr std::int64_t largest_file = std::numeric_limits<std::int32_t>::max();

} // namespace

/// The content of one file. It grows by blocks, which never move and are kept when it shrinks.
class RamFileData
{
public:
    std::int64_t size() const { return _size; }

    /// The range lies within the size.
    void read_at(std::int64_t position, char* out, std::int64_t length)
    {
        // `copy_n` returns the end of what it wrote, which is where the next block's piece goes.
        visit(position, length, [&](const char* piece, std::size_t bytes) { out = std::copy_n(piece, bytes, out); });
    }

    // Fills any gap between the old size and `position` with zeros first. With a size of 40 and a
    // write of 10 bytes at 100, bytes 40 to 99 become zero and the size ends at 110.
    void write_at(std::int64_t position, const char* in, std::int64_t length)
    {
        extend_with_zeros(position);
        extend(position + length);
        visit(position, length, [&](char* piece, std::size_t bytes) {
            std::memcpy(piece, in, bytes);
            in += bytes;
        });
    }

    // Does nothing when `end` is not beyond the size: `extend` keeps the larger size and `visit`
    // gets a length of 0 or less. The zeros are needed in old blocks too, because a shrink leaves
    // their former bytes in place.
    void extend_with_zeros(std::int64_t end)
    {
        const std::int64_t old_end = _size;
        extend(end);
        visit(old_end, end - old_end, [](char* piece, std::size_t bytes) { std::memset(piece, 0, bytes); });
    }

    void shrink(std::int64_t end) { _size = std::min(_size, end); }

private:
    // Leaves the added bytes unset, since `new char[]` does not clear them. Each caller must fill
    // the range from the old size to `end`.
    void extend(std::int64_t end)
    {
        while (static_cast<std::int64_t>(_blocks.size()) * block_size < end)
            _blocks.push_back(std::unique_ptr<char[]>(new char[block_size]));
        _size = std::max(_size, end);
    }

    /// Calls `action` with the part of the range in each block.
    template <typename Action>
    void visit(std::int64_t position, std::int64_t length, Action action)
    {
        // Position 40000 with length 30000 gives two pieces: 25536 bytes from offset 7232 of block
        // 1, then 4464 bytes from the start of block 2. An empty range touches no block, so it is
        // valid even when there are none.
        for (const std::int64_t end = position + length; position < end;) {
            const std::int64_t offset = position % block_size;
            const std::int64_t bytes = std::min(block_size - offset, end - position);
            action(_blocks[position / block_size].get() + offset, bytes);
            position += bytes;
        }
    }

    std::int64_t _size = 0;
    std::vector<std::unique_ptr<char[]>> _blocks;
};

struct RamFileHandle
{
    // Must match the handle's key in `_open_by_name`, because `close` searches under it.
    std::string name;
    // Shared by all handles on the file, so a write or truncation through one is seen by the
    // others.
    std::shared_ptr<RamFileData> data;
    std::int64_t position = 0; ///< Beyond the size if another handle has truncated the file.
};

RamFileStore& RamFileStore::instance()
{
    // Never destroyed: threads may still use files while the process exits.
    static auto* const store = new RamFileStore;
    return *store;
}

std::uint32_t RamFileStore::last_error()
{
    return VKOSAL_EOTHER;
}

// Defined here, where RamFileHandle is complete, because the `unique_ptr` members need its
// destructor.
RamFileStore::RamFileStore() = default;
RamFileStore::~RamFileStore() = default;

RamFileHandle* RamFileStore::open(const char* name, const char* mode)
{
    const std::lock_guard lock(_mutex);
    const bool create = std::strchr(mode, 'w') != nullptr;
    const bool exists = _files.count(name) > 0;
    // Refuses both mismatches: 'w' for a name that exists, and any other mode for one that does
    // not. An existing file is thus never emptied by opening it.
    if (create == exists)
        return nullptr;
    if (create)
        _files.emplace(name, std::make_shared<RamFileData>());
    auto handle = std::make_unique<RamFileHandle>(RamFileHandle{name, find_data(name)});
    RamFileHandle* const key = handle.get();
    _open.emplace(key, std::move(handle));
    _open_by_name.emplace(name, key);
    return key;
}

int RamFileStore::close(RamFileHandle* handle)
{
    const std::lock_guard lock(_mutex);
    const auto found = _open.find(handle);
    // The pointer has only been compared so far, so a null or already closed handle ends here
    // without being dereferenced.
    if (found == _open.end())
        return -1;
    // Several handles may be open under one name, so the range is searched for this one.
    const auto [first, last] = _open_by_name.equal_range(found->second->name);
    for (auto named = first; named != last; ++named) {
        if (named->second == handle) {
            _open_by_name.erase(named);
            break;
        }
    }
    // Comes last, as it destroys the handle and the name used above.
    _open.erase(found);
    return 0;
}

std::uint64_t RamFileStore::read(void* buffer, std::uint64_t size, std::uint64_t count, RamFileHandle* handle)
{
    const std::lock_guard lock(_mutex);
    // `eof` gives 1 at the end and -1 for a handle that is not open; both read nothing. Past this
    // test the position is below the size, so the subtraction is positive.
    if (!buffer || eof(handle) != 0)
        return 0;
    // The result is in bytes and may end inside an item: 10 items of 4 bytes with 30 bytes left
    // return 30.
    const std::int64_t bytes = std::min<std::uint64_t>(size * count, handle->data->size() - handle->position);
    handle->data->read_at(handle->position, static_cast<char*>(buffer), bytes);
    handle->position += bytes;
    return bytes;
}

std::uint64_t RamFileStore::write(const void* buffer, std::uint64_t size, std::uint64_t count, RamFileHandle* handle)
{
    const std::lock_guard lock(_mutex);
    if (!buffer || size == 0 || count == 0 || !is_open_handle(handle))
        return 0;
    const std::uint64_t room = largest_file - handle->position;
    // Dividing avoids the overflow that `size * count` could have, and the test for a zero `size`
    // above must precede it. With room for 10 bytes, 3 items of 4 are refused whole, since 10 / 4
    // is 2.
    if (count > room / size)
        return 0;
    const auto bytes = static_cast<std::int64_t>(size * count);
    handle->data->write_at(handle->position, static_cast<const char*>(buffer), bytes);
    handle->position += bytes;
    return count;
}

int RamFileStore::seek(RamFileHandle* handle, std::int64_t offset, int origin)
{
    const std::lock_guard lock(_mutex);
    if (!is_open_handle(handle) || origin < VKOSAL_SEEK_SET || origin > VKOSAL_SEEK_END)
        return -1;
    // Indexed by `origin`, so the order must follow the values of the seek constants: start,
    // current, end.
    const std::int64_t origins[] = {0, handle->position, handle->data->size()};
    const std::int64_t base = origins[origin];
    // Written so that neither side can overflow, as `base` lies between 0 and `largest_file`. From
    // the end of a 100-byte file, -100 reaches the start and -101 is refused.
    if (offset < -base || offset > largest_file - base)
        return -1;
    handle->data->extend_with_zeros(base + offset);
    handle->position = base + offset;
    return 0;
}

std::int64_t RamFileStore::tell(RamFileHandle* handle)
{
    const std::lock_guard lock(_mutex);
    return is_open_handle(handle) ? handle->position : -1;
}

int RamFileStore::eof(RamFileHandle* handle)
{
    const std::lock_guard lock(_mutex);
    if (!is_open_handle(handle))
        return -1;
    // Not a plain equality, because a truncation through another handle can leave this position
    // beyond the size.
    return handle->position >= handle->data->size() ? 1 : 0;
}

std::int64_t RamFileStore::size(RamFileHandle* handle)
{
    const std::lock_guard lock(_mutex);
    return is_open_handle(handle) ? handle->data->size() : -1;
}

std::int64_t RamFileStore::size_of(const char* name)
{
    const std::lock_guard lock(_mutex);
    const auto data = find_data(name);
    return data ? data->size() : -1;
}

int RamFileStore::truncate(RamFileHandle* handle, std::int64_t length)
{
    const std::lock_guard lock(_mutex);
    if (!is_open_handle(handle) || length < 0)
        return -1;
    if (length < handle->data->size()) {
        handle->data->shrink(length);
        // Only this handle is pulled back; others on the same file keep their positions.
        handle->position = std::min(handle->position, length);
    }
    return 0;
}

int RamFileStore::remove(const char* name)
{
    const std::lock_guard lock(_mutex);
    if (find_handle(name))
        return -1;
    _files.erase(name);
    return 0;
}

int RamFileStore::rename(const char* from, const char* to)
{
    const std::lock_guard lock(_mutex);
    const auto entry = _files.extract(from);
    if (!entry)
        return -1;
    // Content formerly under `to` leaves the map but lives on while a handle shares it.
    _files[to] = entry.mapped();
    const auto [first, last] = _open_by_name.equal_range(from);
    // Collected before any is added again: if `from` equals `to`, new entries would land in the
    // range being walked.
    std::vector<RamFileHandle*> renamed;
    for (auto named = first; named != last; ++named)
        renamed.push_back(named->second);
    _open_by_name.erase(first, last);
    for (RamFileHandle* const handle : renamed) {
        handle->name = to;
        _open_by_name.emplace(to, handle);
    }
    return 0;
}

int RamFileStore::stat(RamFileHandle* handle, struct ::stat* status)
{
    const std::int64_t bytes = size(handle);
    if (bytes < 0 || !status)
        return -1;
    *status = {};
    status->st_size = bytes;
    return 0;
}

int RamFileStore::stat_of(const char* name, struct ::stat* status)
{
    const std::lock_guard lock(_mutex);
    // The outer lock keeps the handle open between the look-up and its use. A file that is not
    // open gives a null handle, which `stat` answers with -1.
    return stat(find_handle(name), status);
}

std::shared_ptr<RamFileData> RamFileStore::find_data(const char* name)
{
    const std::lock_guard lock(_mutex);
    const auto file = _files.find(name);
    return file == _files.end() ? nullptr : file->second;
}

RamFileHandle* RamFileStore::find_handle(const char* name)
{
    const std::lock_guard lock(_mutex);
    const auto found = _open_by_name.find(name);
    return found == _open_by_name.end() ? nullptr : found->second;
}

std::vector<std::string> RamFileStore::names_beginning_with(std::string_view prefix, bool level_alone)
{
    const std::lock_guard lock(_mutex);
    std::vector<std::string> names;
    auto file = _files.lower_bound(std::string(prefix));
    // Names are sorted, so those with the prefix are adjacent and the first mismatch ends the
    // search.
    while (file != _files.end() && file->first.compare(0, prefix.size(), prefix) == 0) {
        const std::size_t slash = level_alone ? file->first.find('/', prefix.size()) : std::string::npos;
        if (slash == std::string::npos) {
            names.push_back(file->first);
            ++file;
            continue;
        }
        // The names below that subfolder all sort before its path followed by the character after '/'.
        std::string past = file->first.substr(0, slash);
        past += static_cast<char>('/' + 1);
        // With prefix "a/", the name "a/c/x" leads to a look-up of "a/c0", which skips "a/c/y" as
        // well and lands on "a/d".
        file = _files.lower_bound(past);
    }
    return names;
}

bool RamFileStore::is_open_handle(RamFileHandle* handle)
{
    const std::lock_guard lock(_mutex);
    return _open.count(handle) > 0;
}

} // namespace csw::base
